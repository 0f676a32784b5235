/*
 * Runs simulated boots under gdb, forwards and backwards. Hooks before each instruction, on
 * accesses and around each boot keep the current Position (boot, instruction count) and decide
 * whether to stop; stop() then serves gdb until it resumes the run. Going back restores no saved
 * state: a reverse request sets mode_ and target_ and throws Rerun, begin_run clears the run's
 * records, and the boots execute again up to the target. This needs reruns to repeat the same
 * execution, so what gdb changed is kept in edits_ and applied again at the same positions.
 */
#include "emu/debug_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace emu {

namespace {

// Signal numbers as gdb's remote protocol counts them, written out so that they do not depend on
// the host's own signal header.
constexpr int kSigInt = 2, kSigTrap = 5, kSigAbrt = 6, kSigSegv = 11, kSigAlrm = 14;
// Instructions between two looks at the socket while a boot runs (an
// interrupt from gdb, a debugger that connects).
constexpr std::uint64_t kPollEvery = 1u << 14;
constexpr unsigned kMaxTraceLines = 1000;

// Both ranges are half open, so ranges that merely touch do not overlap. The ends are 64 bits wide
// because a range may reach the top of the address space: 0xFFFFFFFC plus 4 must give 0x100000000,
// not 0.
bool overlaps(std::uint32_t a, std::uint32_t alen, std::uint32_t b, std::uint32_t blen) {
  const std::uint64_t a_end = std::uint64_t{a} + alen, b_end = std::uint64_t{b} + blen;
  return a < b_end && b < a_end;
}

bool is_progress(const sim::Access& a) {
  return a.kind == sim::Access::out && a.width == 1 && a.addr == 0x80;
}

// Splits at spaces only, and runs of spaces give no empty words. The results are views into s, so
// the text behind it must outlive them.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> w;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t from = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > from) w.push_back(s.substr(from, i - from));
  }
  return w;
}

// Decimal, or hexadecimal after 0x. The whole text must be the number: "12x", "-1", a bare "0x"
// and a value above 32 bits all give nullopt.
std::optional<std::uint32_t> number(std::string_view s) {
  int base = 10;
  if (s.starts_with("0x") || s.starts_with("0X")) {
    s.remove_prefix(2);
    base = 16;
  }
  std::uint32_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

// Tells the session where each boot starts and ends.
class DebugSession::BootWatch final : public sim::Device {
 public:
  explicit BootWatch(DebugSession& s) : s_(s) {}
  void on_boot_start(sim::Machine& m) override { s_.boot_started(m.boot_number()); }
  void on_boot_end(sim::Machine&, sim::BootResult& r) override { s_.boot_ended(r); }

 private:
  DebugSession& s_;
};

DebugSession::DebugSession(gdb::Listener& listener, bool wait_at_start, DebugTexts texts,
                           std::string elf)
    : listener_(listener), wait_at_start_(wait_at_start), texts_(std::move(texts)), elf_(std::move(elf)) {}

DebugSession::~DebugSession() = default;

// Has to come before the boots of every run, repeated ones included. Only what one run records is
// cleared here; totals_, edits_, mode_, target_ and gdb's points stay, because a rerun finds its
// way by them.
void DebugSession::begin_run(sim::Machine& m, Emulator& e) {
  machine_ = &m;
  emulator_ = &e;
  e.clear_history();
  e.set_debug_hooks(this);
  // The device keeps a reference to this session, which must therefore outlive the machine's use
  // of it.
  m.add_device(std::make_unique<BootWatch>(*this));
  boot_ = 0;
  count_ = 0;
  hits_.clear();
  // A rerun begins at the first instruction, so the edits are gone through from the first one
  // again.
  edit_next_ = 0;
  labels_.clear();
  ends_.clear();
  trace_.clear();
  notes_.clear();
  boot_first_.clear();
}

void DebugSession::end_run(int status) {
  if (server_) {
    server_->exited(status);
    // The server was built on *conn_, so it goes before the connection does.
    server_.reset();
    conn_.reset();
    return;
  }
  // There is nothing to hold for a debugger that was already here or has detached, nor for a run
  // in which no boot ended, since totals_ then has no end position to go to.
  if (ever_attached_ || detached_ || totals_.empty()) return;
  // Nobody attached while the boots ran: hold the run at its end for the
  // debugger that connects.
  attach();
  mode_ = Mode::replay;
  // The position after the last boot's last instruction. target_stop_ needs no value for it, as
  // boot_ended passes reached() the stop that describes the end.
  target_ = {static_cast<unsigned>(totals_.size()), totals_.back()};
  throw Rerun{};
}

// Puts the notes back between the accesses. A note's number is how many accesses had been recorded
// when it came, so one with 3 is written after the third access. The loop runs one step past the
// last access to bring out the notes that follow it.
void DebugSession::write_trace(sim::TraceSink& out) const {
  std::size_t note = 0;
  for (std::size_t i = 0; i <= trace_.size(); ++i) {
    while (note < notes_.size() && notes_[note].first <= i) out.note(notes_[note++].second);
    if (i < trace_.size()) out.access(trace_[i]);
  }
}

void DebugSession::attach() {
  conn_ = listener_.accept();
  server_ = std::make_unique<gdb::Server>(*conn_, *this);
  // Stays set once the debugger has gone, which keeps end_run from holding the run a second time.
  ever_attached_ = true;
}

// Lets the run go on without a debugger. With detached_ set, before_instruction no longer looks
// for a connection, and clearing the points and returning to live mode leaves nothing that could
// stop the boots. The edits stay in edits_.
void DebugSession::detach() {
  server_.reset();
  conn_.reset();
  detached_ = true;
  listener_.close();
  soft_breaks_.clear();
  hard_breaks_.clear();
  watches_.clear();
  mode_ = Mode::live;
}

// ---- the run ---------------------------------------------------------------------

void DebugSession::boot_started(unsigned boot) {
  boot_ = boot;
  count_ = 0;
  hits_.clear();
  // Boots count from 1, so boot n has its entry at n - 1: the index in trace_ of its first access.
  // Numbers of accesses within a boot are worked out from it.
  boot_first_.resize(boot, trace_.size());
  boot_first_[boot - 1] = trace_.size();
}

// The instruction at pc has not run yet, and count is the number that ran before it in this boot.
// Edits come first, so that a replay that stops here shows the registers and memory as gdb had
// left them.
void DebugSession::before_instruction(std::uint32_t pc, std::uint64_t count) {
  count_ = count;
  const Position at{boot_, count};
  apply_edits(at);
  switch (mode_) {
    // Breakpoints and watchpoints on the way are passed over; only the target position ends a
    // replay.
    case Mode::replay: reached(at, target_stop_); return;
    case Mode::scan:
      // Comes before the breakpoint test: at the target it throws, so a breakpoint at the place
      // gdb is going back from is not found again. Each later find overwrites found_, which leaves
      // the last one before the target.
      reached(at, {});
      if (soft_breaks_.contains(pc) || hard_breaks_.contains(pc)) {
        found_ = at;
        found_stop_ = {kSigTrap, soft_breaks_.contains(pc) ? "swbreak:;" : "hwbreak:;", ""};
      }
      return;
    case Mode::live: break;
  }
  if (!server_) {
    if (detached_) return;
    // True at the very first instruction of the run at most; attach() then holds the boot until
    // gdb connects. Otherwise a debugger is looked for only every 16384 instructions.
    const bool first = !ever_attached_ && boot_ == 1 && count == 0 && wait_at_start_;
    if (first || (count % kPollEvery == 0 && listener_.pending())) {
      attach();
      here_ = at;
      stop({kSigTrap, "",
            first ? "" : fmt::format("gdb attached during boot {}, at its instruction {}", boot_, count)});
    }
    return;
  }
  here_ = at;
  // These hits come from the instruction before this one, which has now finished, so gdb sees the
  // state after the access. The return means one stop per position: once gdb resumes, the
  // instruction at pc runs without a further test for breakpoints.
  if (!hits_.empty()) {
    const std::vector<Hit> h = std::move(hits_);
    hits_.clear();
    stop(watch_stop(h));
    return;
  }
  const bool soft = soft_breaks_.contains(pc), hard = hard_breaks_.contains(pc);
  switch (resume_.kind) {
    // resume_ was set at an earlier stop, so arriving here means that one instruction has run
    // since.
    case gdb::Resume::step: stop({kSigTrap, "", ""}); return;
    case gdb::Resume::range_step:
      // The end is exclusive: with the range 0x100 to 0x108, a pc of 0x104 goes on and 0x108
      // stops. Inside the range the breakpoint test below still applies.
      if (pc < resume_.range_start || pc >= resume_.range_end) {
        stop({kSigTrap, "", ""});
        return;
      }
      break;
    default: break;
  }
  if (soft || hard) {
    stop({kSigTrap, soft ? "swbreak:;" : "hwbreak:;", ""});
    return;
  }
  if (count % kPollEvery == 0 && server_->interrupted()) stop({kSigInt, "", ""});
}

void DebugSession::access(const sim::Access& a) {
  trace_.push_back(a);
  // Every access goes into the trace, but port accesses are not compared with watchpoints: their
  // addresses belong to another space, and port 0x80 is not memory address 0x80.
  if (watches_.empty() || a.kind == sim::Access::in || a.kind == sim::Access::out) return;
  const bool write = a.kind == sim::Access::write;
  for (const Watch& w : watches_) {
    const bool kind_matches = w.kind == gdb::PointKind::access ||
                              (write ? w.kind == gdb::PointKind::write : w.kind == gdb::PointKind::read);
    if (!kind_matches || !overlaps(a.addr, a.width, w.addr, w.length)) continue;
    // The access is already in trace_, so the difference counts from 1: if the boot's first access
    // has index 100, trace_.size() is 101 here and the number is 1.
    const Hit h{w, a, trace_.size() - boot_first_[boot_ - 1]};
    if (mode_ == Mode::scan) {
      // Going backwards, the stop is before the instruction that made the access.
      const Position at{boot_, count_};
      if (at < target_) {
        // One instruction can make several watched accesses. They are gathered into one stop, and
        // a hit at another position starts the list again.
        if (found_ != at) found_hits_.clear();
        found_ = at;
        found_hits_.push_back(h);
        found_stop_ = watch_stop(found_hits_);
      }
    } else if (mode_ == Mode::live && server_) {
      // Only noted, because the instruction is still under way. The stop follows before the next
      // instruction, or in boot_ended if there is none.
      hits_.push_back(h);
    }
    // One access gives at most one hit, that of the first matching watchpoint in the order they
    // were set.
    return;
  }
}

void DebugSession::note(const std::string& text) {
  notes_.emplace_back(trace_.size(), text);
  // Keeps what follows "boot ", for monitor_boot to name the boot by; the n-th such note is taken
  // as the label of boot n.
  if (text.starts_with("boot ")) labels_.push_back(text.substr(5));
}

void DebugSession::boot_ended(const sim::BootResult& r) {
  // The end of a boot: every instruction it started has run.
  const std::uint64_t total = emulator_->debug_instructions();
  count_ = total;
  // Not cleared by begin_run: before() needs the totals of earlier boots to step back over a
  // boot's start.
  if (totals_.size() < boot_) totals_.resize(boot_);
  totals_[boot_ - 1] = total;
  const gdb::Stop end = end_stop(r);
  ends_.resize(boot_);
  ends_[boot_ - 1] = end.message;
  const Position at{boot_, total};
  apply_edits(at);
  switch (mode_) {
    case Mode::replay: reached(at, end); return;
    case Mode::scan:
      reached(at, end);
      // A boot's end counts as a stop when going backwards, so it replaces any breakpoint or
      // watchpoint found earlier. If this end is itself the target, reached() has already thrown.
      found_ = at;
      found_stop_ = end;
      found_hits_.clear();
      return;
    case Mode::live: break;
  }
  if (!server_) return;
  here_ = at;
  if (!hits_.empty()) {
    // The access that hit was the boot's last: told before the end.
    const std::vector<Hit> h = std::move(hits_);
    hits_.clear();
    stop(watch_stop(h));
    // gdb may have detached during that stop, and then there is no server left to tell the end to.
    if (!server_ || mode_ != Mode::live) return;
  }
  stop(end);
}

// Replaying or scanning: whether the run is where it was heading. A replay
// stops there and goes on live; a scan goes on as the replay to the last
// stop it noted on the way (or to the start).
bool DebugSession::reached(Position at, const gdb::Stop& here) {
  if (at != target_) return false;
  if (mode_ == Mode::replay) {
    // Set before stop(), which may choose another mode and throw Rerun for the next reverse
    // request.
    mode_ = Mode::live;
    here_ = at;
    stop(here);
    return true;
  }
  mode_ = Mode::replay;
  // With nothing found on the way, the replay goes to the first instruction of boot 1, and
  // "replaylog:begin" tells gdb that the recorded history starts there.
  target_ = found_.value_or(Position{1, 0});
  target_stop_ = found_ ? found_stop_ : gdb::Stop{kSigTrap, "replaylog:begin;", ""};
  throw Rerun{};
}

// The position just before `p`; nullopt at the start of the run.
std::optional<Position> DebugSession::before(Position p) const {
  // A boot's last position is its total, after its last instruction. If boot 1 ran 500
  // instructions, the position before {2, 0} is {1, 500}, and the one before that is {1, 499}.
  if (p.count > 0) return Position{p.boot, p.count - 1};
  if (p.boot > 1 && p.boot - 1 <= totals_.size()) return Position{p.boot - 1, totals_[p.boot - 2]};
  return std::nullopt;
}

// Serves gdb until it asks for something that moves the run. It returns for going forward or
// detaching and throws for going back or killing, so callers must have their own state in order
// before the call. Only a reverse request at the start of the run goes round the loop again.
void DebugSession::stop(gdb::Stop s) {
  for (;;) {
    const gdb::Resume r = server_->serve(s);
    switch (r.kind) {
      case gdb::Resume::cont:
      case gdb::Resume::step:
      case gdb::Resume::range_step: resume_ = r; return;
      case gdb::Resume::detach: detach(); return;
      case gdb::Resume::kill: throw Killed{here_};
      case gdb::Resume::reverse_step:
      case gdb::Resume::reverse_cont: {
        const std::optional<Position> back = before(here_);
        if (!back) {
          s = {kSigTrap, "replaylog:begin;", ""};
          continue;  // already at the start: gdb is told at once
        }
        // Changes gdb made later than where the run goes back to are gone.
        std::erase_if(edits_, [&](const Edit& e) { return e.at > *back; });
        if (r.kind == gdb::Resume::reverse_step) {
          // One rerun is enough, since the place to stop is known: one position before here_.
          mode_ = Mode::replay;
          target_ = *back;
          target_stop_ = {kSigTrap, "", ""};
        } else {
          // Takes two reruns. The first scans from the start of the run up to here_ and notes the
          // last stop on the way; reached() then turns it into a replay that goes to that stop.
          mode_ = Mode::scan;
          target_ = here_;
          found_.reset();
        }
        resume_ = {gdb::Resume::cont};
        throw Rerun{};
      }
    }
  }
}

void DebugSession::apply_edits(Position at) {
  if (mode_ == Mode::live) {
    edit_next_ = edits_.size();  // made as gdb asked, and only noted
    return;
  }
  // Relies on edits_ being ordered by position. Several edits at one position are applied in the
  // order gdb made them; one whose position was passed without an exact match is skipped.
  while (edit_next_ < edits_.size() && edits_[edit_next_].at <= at) {
    if (edits_[edit_next_].at == at) apply(edits_[edit_next_]);
    ++edit_next_;
  }
}

// Goes straight to the emulator and the machine. Through set_reg() or store() each replayed edit
// would be appended to edits_ a second time.
void DebugSession::apply(const Edit& e) {
  switch (e.kind) {
    case Edit::reg: emulator_->set_reg(static_cast<Reg>(e.regno), e.value); break;
    case Edit::memory: emulator_->write_memory(e.addr, e.bytes.data(), e.bytes.size()); break;
    case Edit::device:
      for (std::size_t i = 0; i < e.bytes.size(); ++i)
        machine_->poke(e.addr + static_cast<std::uint32_t>(i), e.bytes[i]);
      break;
  }
}

// ---- stops in words ----------------------------------------------------------------

std::optional<std::uint8_t> DebugSession::step_at(std::size_t index, unsigned boot) const {
  // The search for the latest progress code goes from index down to the boot's first access, both
  // included, so a code of an earlier boot is never given as this boot's step.
  const std::size_t first = boot > 0 && boot <= boot_first_.size() ? boot_first_[boot - 1] : 0;
  for (std::size_t i = index + 1; i-- > first;)
    if (is_progress(trace_[i])) return static_cast<std::uint8_t>(trace_[i].value);
  return std::nullopt;
}

std::string DebugSession::access_text(const sim::Access& a, std::size_t number, unsigned boot) const {
  // number counts from 1 within the boot, so number 1 is the access at boot_first_ itself.
  const std::size_t index = boot_first_[boot - 1] + number - 1;
  const auto step = step_at(index, boot);
  std::string s = fmt::format("{}  access {} of boot {}, step {}", sim::format_access(a), number, boot,
                              step ? fmt::format("0x{:02X}", *step) : "-");
  if (texts_.where) {
    const std::string where = texts_.where(a);
    if (!where.empty()) s += "  " + where;
  }
  return s;
}

// Needs at least one hit. gdb gets one address, that of the first hit, while the message lists
// them all. The address is the start of the overlap: a 4-byte access at 0x1000 against a watch on
// 0x1002 gives 0x1002.
gdb::Stop DebugSession::watch_stop(const std::vector<Hit>& hits) const {
  const Hit& h = hits.front();
  const char* kind = h.watch.kind == gdb::PointKind::write  ? "watch"
                     : h.watch.kind == gdb::PointKind::read ? "rwatch"
                                                            : "awatch";
  // gdb finds its watchpoint by an address inside it.
  const std::uint32_t addr = std::max(h.access.addr, h.watch.addr);
  std::string message;
  for (const Hit& each : hits)
    message += (message.empty() ? "" : "\n") + ("watchpoint: " + access_text(each.access, each.number, boot_));
  return {kSigTrap, fmt::format("{}:{:x};", kind, addr), message};
}

// The signal lets gdb tell the outcomes apart: abort for fatal, segmentation fault for a fault,
// alarm for a hang and a plain trap for the rest. The message is also kept in ends_ for
// monitor_boot.
gdb::Stop DebugSession::end_stop(const sim::BootResult& r) const {
  int signal = kSigTrap;
  switch (r.outcome) {
    case sim::Outcome::fatal: signal = kSigAbrt; break;
    case sim::Outcome::fault: signal = kSigSegv; break;
    case sim::Outcome::hang: signal = kSigAlrm; break;
    default: break;
  }
  std::string how = texts_.boot_end ? texts_.boot_end(r) : sim::outcome_name(r.outcome);
  if (r.outcome == sim::Outcome::completed) how = "mem_init returned: " + how;
  return {signal, "", fmt::format("boot {} ({}) ended: {}", r.index, sim::boot_label(r), how)};
}

// ---- gdb::Target -----------------------------------------------------------------

std::uint32_t DebugSession::reg(unsigned regno) { return emulator_->reg(static_cast<Reg>(regno)); }

void DebugSession::set_reg(unsigned regno, std::uint32_t value) {
  emulator_->set_reg(static_cast<Reg>(regno), value);
  // Noted with the place where gdb made the change, so that a rerun passing here_ sets the
  // register again.
  edits_.push_back({here_, Edit::reg, regno, 0, value, {}});
}

std::size_t DebugSession::read_memory(std::uint32_t addr, std::uint8_t* out, std::size_t n) {
  if (emulator_->read_memory(addr, out, n)) return n;
  // The range as a whole was not plain memory, so it is read byte by byte, each from memory or
  // from a device. The result is the number of bytes before the first unreadable one: 4 if the
  // fifth of 8 fails.
  for (std::size_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::uint32_t>(addr + i);
    if (at < addr) return i;  // past the top of the address space
    if (emulator_->read_memory(at, out + i, 1)) continue;
    // A device window: the register's present value, no read effect.
    const std::optional<std::uint8_t> b = machine_->peek(at);
    if (!b) return i;
    out[i] = *b;
  }
  return n;
}

std::string DebugSession::write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  // An empty string means that the bytes were written; any other text is the reason they were not.
  std::string refused = store(addr, bytes);
  // gdb shows only "Cannot access memory": the reason goes to the tool's
  // standard error as well.
  if (!refused.empty()) {
    std::fprintf(stderr, "ddr2init: gdb's write of %zu bytes at 0x%08x refused: %s\n", bytes.size(),
                 addr, refused.c_str());
    std::fflush(stderr);
  }
  return refused;
}

// Tries ordinary memory first and only then works out why it failed. The order of the tests
// matters: what can be read but not written is taken for the flash image, what peek() does not
// know is nothing, and what remains is a device register.
std::string DebugSession::store(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  if (emulator_->write_memory(addr, bytes.data(), bytes.size())) {
    edits_.push_back({here_, Edit::memory, 0, addr, 0, {bytes.begin(), bytes.end()}});
    return "";
  }
  std::uint8_t probe = 0;
  if (emulator_->read_memory(addr, &probe, 1))
    return fmt::format("{:#010x} is in the flash image, which is read-only", addr);
  if (!machine_->peek(addr))
    return fmt::format("nothing the debugger may write is at {:#010x}", addr);
  // Made up only to have texts_.where name the register; it is not carried out or traced.
  sim::Access a{sim::Access::write, static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 4)),
                addr, 0};
  const std::string where = texts_.where ? texts_.where(a) : fmt::format("{:#010x}", addr);
  if (!device_writes_)
    return fmt::format("{} is a device register: the debugger does not write it ('monitor "
                       "device-writes on' lets it store into the register file)",
                       where);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!machine_->poke(addr + static_cast<std::uint32_t>(i), bytes[i]))
      return fmt::format("{:#010x} has no register file to store into", addr + i);
  // Kept apart from memory edits because a replay has to store these bytes with poke().
  edits_.push_back({here_, Edit::device, 0, addr, 0, {bytes.begin(), bytes.end()}});
  return "";
}

// Breakpoints are only addresses compared with pc, so no code is changed for them. Setting a point
// twice has no further effect, and a watchpoint of length 0 is refused because it could cover no
// access.
bool DebugSession::insert_point(gdb::PointKind kind, std::uint32_t addr, std::uint32_t length) {
  switch (kind) {
    case gdb::PointKind::software: soft_breaks_.insert(addr); return true;
    case gdb::PointKind::hardware: hard_breaks_.insert(addr); return true;
    default:
      if (length == 0) return false;
      if (std::find(watches_.begin(), watches_.end(), Watch{kind, addr, length}) == watches_.end())
        watches_.push_back({kind, addr, length});
      return true;
  }
}

// Also true if the point was not set, so removing one twice is no error.
bool DebugSession::remove_point(gdb::PointKind kind, std::uint32_t addr, std::uint32_t length) {
  switch (kind) {
    case gdb::PointKind::software: soft_breaks_.erase(addr); return true;
    case gdb::PointKind::hardware: hard_breaks_.erase(addr); return true;
    default: std::erase(watches_, Watch{kind, addr, length}); return true;
  }
}

// ---- monitor ------------------------------------------------------------------------

constexpr const char* kMonitorHelp =
    "monitor boot                  the boot running, its instruction count, how earlier boots ended\n"
    "monitor trace last [N]        the last N accesses of the run (default 20), as the trace shows them\n"
    "monitor regs SPACE OFFSET [W] a register's present value: SPACE MC, CH (both channels), HB,\n"
    "                              D31F0 or D31F3; W the width in bytes (1, 2 or 4; default 4)\n"
    "monitor progress              the progress codes of this boot so far\n"
    "monitor device-writes on|off  let memory writes from gdb store into device register files\n";

// Answers gdb's "monitor" commands with text to show. The number of words is checked along with
// the name, so a known command with extra words mostly ends in the "unknown" answer; "help"
// ignores them.
std::string DebugSession::monitor(std::string_view command) {
  const std::vector<std::string_view> w = words(command);
  if (w.empty() || w[0] == "help") return kMonitorHelp;
  if (w[0] == "boot" && w.size() == 1) return monitor_boot();
  if (w[0] == "progress" && w.size() == 1) return monitor_progress();
  if (w[0] == "trace" && w.size() >= 2 && w.size() <= 3 && w[1] == "last") {
    const auto n = w.size() == 3 ? number(w[2]) : std::optional<std::uint32_t>(20);
    if (!n || *n == 0 || *n > kMaxTraceLines)
      return fmt::format("monitor trace last N: N is a count from 1 to {}\n", kMaxTraceLines);
    return monitor_trace(*n);
  }
  if (w[0] == "regs") return monitor_regs(command.substr(command.find("regs") + 4));
  if (w[0] == "device-writes" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
    device_writes_ = w[1] == "on";
    return device_writes_ ? "memory writes from gdb to device windows now store into the "
                            "register files (no device sees them, the trace does not show them)\n"
                          : "memory writes from gdb to device windows are refused\n";
  }
  return fmt::format("unknown monitor command \"{}\"; 'monitor help' lists them\n", command);
}

std::string DebugSession::monitor_boot() const {
  // A label such as "1 cold" is shown as "cold", without its number. Without a space, find() gives
  // npos, and adding 1 wraps to 0, which keeps the whole label.
  std::string s = fmt::format("boot {}{}, {} instructions run\n", boot_,
                              boot_ <= labels_.size() ? fmt::format(" ({})", labels_[boot_ - 1].substr(
                                                                                 labels_[boot_ - 1].find(' ') + 1))
                                                      : "",
                              here_.count);
  // The test for an empty trace is needed because size() - 1 would wrap round.
  if (const auto step = trace_.empty() ? std::nullopt : step_at(trace_.size() - 1, boot_))
    s += fmt::format("last progress code 0x{:02X}{}\n", *step,
                     texts_.progress ? " (" + texts_.progress(*step) + ")" : "");
  for (unsigned b = 1; b < boot_ && b <= ends_.size(); ++b)
    s += fmt::format("{} ({} instructions)\n", ends_[b - 1], totals_[b - 1]);
  // The end of the present boot is shown only when the run stands at it.
  if (boot_ <= ends_.size() && here_.count == totals_[boot_ - 1]) s += ends_[boot_ - 1] + "\n";
  return s;
}

std::string DebugSession::monitor_progress() const {
  std::string s;
  const std::size_t first = boot_ > 0 && boot_ <= boot_first_.size() ? boot_first_[boot_ - 1] : 0;
  for (std::size_t i = first; i < trace_.size(); ++i)
    if (is_progress(trace_[i]))
      s += fmt::format("0x{:02X}  access {}{}\n", trace_[i].value, i - first + 1,
                       texts_.progress ? "  " + texts_.progress(static_cast<std::uint8_t>(trace_[i].value)) : "");
  if (s.empty()) s = fmt::format("no progress code yet in boot {}\n", boot_);
  return s;
}

std::string DebugSession::monitor_trace(unsigned n) const {
  std::string s;
  const std::size_t from = trace_.size() > n ? trace_.size() - n : 0;
  for (std::size_t i = from; i < trace_.size(); ++i) {
    // The boot the access belongs to, and its number there.
    const auto it = std::upper_bound(boot_first_.begin(), boot_first_.end(), i);
    // upper_bound finds the first boot that starts after access i, so its distance from the front
    // is the boot's number from 1. With starts at 0 and 500, access 499 is number 500 of boot 1,
    // and access 500 is number 1 of boot 2.
    const auto boot = static_cast<unsigned>(it - boot_first_.begin());
    s += access_text(trace_[i], i - boot_first_[boot - 1] + 1, boot) + "\n";
  }
  if (s.empty()) s = "no access yet\n";
  return s;
}

std::string DebugSession::monitor_regs(std::string_view args) const {
  const std::vector<std::string_view> w = words(args);
  constexpr const char* kUsage = "monitor regs SPACE OFFSET [WIDTH]: SPACE is MC, CH, HB, D31F0 or "
                                 "D31F3, OFFSET below 0x1000, WIDTH 1, 2 or 4\n";
  if (w.size() < 2 || w.size() > 3) return kUsage;
  std::string space(w[0]);
  // The parameter is unsigned char because toupper is undefined for negative values, which a plain
  // char may hold.
  std::transform(space.begin(), space.end(), space.begin(), [](unsigned char c) { return std::toupper(c); });
  const auto offset = number(w[1]);
  const auto width = w.size() == 3 ? number(w[2]) : std::optional<std::uint32_t>(4);
  if (!offset || !width || (*width != 1 && *width != 2 && *width != 4) || *offset + *width > 0x1000)
    return kUsage;
  std::vector<std::uint32_t> bases;
  if (space == "MC") bases = {sim::kMcBase};
  else if (space == "CH") bases = {sim::kMcBase, sim::kMcBase + 0x400};
  else if (space == "HB") bases = {sim::ecam(0, 0)};
  else if (space == "D31F0") bases = {sim::ecam(31, 0)};
  else if (space == "D31F3") bases = {sim::ecam(31, 3)};
  else return kUsage;
  if (space == "CH" && *offset >= 0x400 + 0x400) return kUsage;
  std::string s;
  for (const std::uint32_t base : bases) {
    const std::uint32_t addr = base + *offset;
    std::uint32_t v = 0;
    // Puts the bytes together lowest first: 0x34 followed by 0x12 gives 0x1234. They are peeked,
    // so showing a register does not set off the effects that reading it could have.
    for (unsigned i = 0; i < *width; ++i) {
      const auto b = machine_->peek(addr + i);
      if (!b) return fmt::format("{:#010x}: no register holds a value here\n", addr);
      v |= std::uint32_t{*b} << (8 * i);
    }
    const sim::Access a{sim::Access::read, static_cast<std::uint8_t>(*width), addr, v};
    s += fmt::format("{:08x} = {:0{}x}", addr, v, *width * 2);
    if (texts_.where) s += "  " + texts_.where(a);
    // The module's last write that touched it, in this run.
    for (std::size_t i = trace_.size(); i-- > 0;) {
      const sim::Access& t = trace_[i];
      // Touching a single byte of the register is enough. Bytes gdb stored with device-writes are
      // not in the trace and so do not appear as the last write.
      if (t.kind != sim::Access::write || !overlaps(t.addr, t.width, addr, *width)) continue;
      const auto it = std::upper_bound(boot_first_.begin(), boot_first_.end(), i);
      const auto boot = static_cast<unsigned>(it - boot_first_.begin());
      s += "\n  last written: " + access_text(t, i - boot_first_[boot - 1] + 1, boot);
      break;
    }
    s += "\n";
  }
  return s;
}

}  // namespace emu
