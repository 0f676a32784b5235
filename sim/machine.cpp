#include "sim/machine.hpp"

#include <fmt/format.h>

#include <cstring>

#include "ddr2/module.hpp"
#include "sim/devices.hpp"

namespace sim {

namespace {

thread_local Machine* g_current = nullptr;

constexpr u16 kPortPost = 0x80;
constexpr u16 kPortPost84 = 0x84;
constexpr u16 kPortPost85 = 0x85;
constexpr u16 kPortDelay = 0x61;
constexpr u16 kPortReset = 0xCF9;
constexpr u16 kFatalHigh = 0xEE;

// D31F0 0xA2: bit 7 the in-progress bit, bit 2 a write-1-to-clear status.
constexpr u32 kPmcon2 = 0xA2;
constexpr u8 kPmcon2Status = 0x04;

// Controller warm-start state kept across a warm reset.
constexpr u32 kWarmStatus = 0xF14;
constexpr u32 kWarmBit = 1u << 8;
constexpr u32 kDoneBits = 0x3;
constexpr u32 kSaveBytes = 0xA0C;
constexpr u32 kResetDone = 0xC20;
constexpr u8 kResetDoneBit = 0x01;

struct ScopedCurrent {
  explicit ScopedCurrent(Machine* m) : prev(g_current) { g_current = m; }
  ~ScopedCurrent() { g_current = prev; }
  Machine* prev;
};

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::completed: return "completed";
    case Outcome::fatal: return "fatal";
    case Outcome::halted: return "halted";
    case Outcome::reset_wait: return "reset-wait";
    case Outcome::hang: return "hang";
    case Outcome::fault: return "fault";
  }
  return "?";
}

const char* reset_kind_name(ResetKind k) {
  switch (k) {
    case ResetKind::power_cycle: return "power-cycle";
    case ResetKind::full: return "full-reset";
    case ResetKind::warm: return "warm-reset";
    case ResetKind::resume: return "resume";
  }
  return "?";
}

const char* boot_kind_name(BootKind k) {
  switch (k) {
    case BootKind::cold: return "cold";
    case BootKind::resume: return "resume";
    case BootKind::warm_reset: return "warm-reset";
    case BootKind::power_cycle: return "power-cycle";
  }
  return "?";
}

u8 board_fsb_code(const Board& b) {
  if (b.fsb_code) return *b.fsb_code;
  switch (b.fsb_mts) {
    case 1066: return 0;
    case 533: return 1;
    default: return 2;
  }
}

Machine& current_machine() {
  if (g_current == nullptr) throw std::logic_error("no simulated machine on this thread");
  return *g_current;
}

Machine::Machine(Board board) : board_(std::move(board)) {
  add_device(make_smbus(board_));
  add_device(make_cmos(board_));
  add_device(make_tpm(board_));
  add_device(make_controller_model(board_));
  add_device(make_phase_sampler(board_));
  add_device(make_rcven_lanes(board_));
  add_device(make_dram_model(board_));
  add_device(make_memory_check(board_));  // after the DRAM model, whose report it reads
  if (board_.saved_block) set_cmos_block(*board_.saved_block);
  reset(ResetKind::power_cycle);
  if (board_.pwr_fail_status) d31f0_.set_bits(kPmcon2, 1, kPmcon2Status);
}

Machine::~Machine() = default;

void Machine::add_device(std::unique_ptr<Device> d) {
  if (d) devices_.push_back(std::move(d));
}

RegFile& Machine::regs(Region r) {
  switch (r) {
    case Region::mc: return mc_;
    case Region::hb: return hb_;
    case Region::d31f0: return d31f0_;
    case Region::d31f3: return d31f3_;
  }
  return mc_;
}
const RegFile& Machine::regs(Region r) const { return const_cast<Machine*>(this)->regs(r); }

std::array<u8, 16> Machine::cmos_block() const {
  std::array<u8, 16> b{};
  for (size_t i = 0; i < 16; ++i) b[i] = cmos_[kCmosIndex[i] & 0x7F];
  return b;
}
void Machine::set_cmos_block(const std::array<u8, 16>& b) {
  for (size_t i = 0; i < 16; ++i) cmos_[kCmosIndex[i] & 0x7F] = b[i];
}

void Machine::apply_straps() {
  hb_.put8(0x08, board_.hb_revision);
  hb_.put8(0xE3, board_.hb_e3);
  u8 e9 = static_cast<u8>(board_.hb_e9 & ~0x08);
  if (!board_.tpm_present) e9 |= 0x08;  // HB 0xE8 bit 11: no TPM
  hb_.put8(0xE9, e9);
  d31f0_.put8(0x08, board_.lpc_revision);
  mc_.put8(0xC00, static_cast<u8>((mc_.get8(0xC00) & ~0x07) | (board_fsb_code(board_) & 0x07)));
}

void Machine::reset(ResetKind kind) {
  // What survives: see docs/reset-model.md.
  const u32 warm_status = mc_.get32(kWarmStatus);
  const u16 save = mc_.get16(kSaveBytes);
  const u8 reset_done = mc_.get8(kResetDone);
  const u8 pmcon2 = d31f0_.get8(0xA2), pmcon3 = d31f0_.get8(0xA4);

  mc_.clear();
  hb_.clear();
  d31f0_.clear();
  d31f3_.clear();
  if (kind != ResetKind::power_cycle) {
    d31f0_.put8(0xA2, pmcon2);
    d31f0_.put8(0xA4, pmcon3);
  }
  if (kind == ResetKind::warm) {
    mc_.put32(kWarmStatus, (warm_status & kDoneBits) | kWarmBit);
    mc_.put16(kSaveBytes, save);
    mc_.put8(kResetDone, static_cast<u8>(reset_done & kResetDoneBit));
  }
  apply_straps();
  for (auto& d : devices_) d->on_reset(*this, kind);
}

void Machine::apply_pokes(unsigned boot) {
  for (const Poke& p : board_.pokes) {
    if (p.boot != boot) continue;
    RegFile& r = regs(p.region);
    r.put(p.offset, p.width, (r.get(p.offset, p.width) & p.and_mask) | p.or_mask);
  }
}

std::optional<Region> Machine::decode_region(u32 addr, u32& offset) const {
  if (addr >= kMcBase && addr < kMcBase + RegFile::kSize) {
    offset = addr - kMcBase;
    return Region::mc;
  }
  struct Fn { u32 base; Region r; };
  static constexpr Fn fns[] = {{ecam(0, 0), Region::hb},
                               {ecam(31, 0), Region::d31f0},
                               {ecam(31, 3), Region::d31f3}};
  for (const Fn& f : fns) {
    if (addr >= f.base && addr < f.base + RegFile::kSize) {
      offset = addr - f.base;
      return f.r;
    }
  }
  return std::nullopt;
}

void Machine::record(Access a) {
  trace_.push_back(a);
  if (current_) ++current_->accesses;
  if (++boot_accesses_ > kAccessLimit) {
    throw StopSignal{Outcome::hang, fmt::format("more than {} accesses in one boot", kAccessLimit)};
  }
  if (a.kind == Access::read || a.kind == Access::in) {
    if (same_reads_ > 0 && a.kind == last_read_.kind && a.addr == last_read_.addr &&
        a.width == last_read_.width && a.value == last_read_.value) {
      if (++same_reads_ > kPollLimit) {
        throw StopSignal{Outcome::hang,
                         fmt::format("poll never ends: {} reads of {:08x} returned {:x}",
                                     kPollLimit, a.addr, a.value)};
      }
    } else {
      same_reads_ = 1;
      last_read_ = a;
    }
  } else {
    same_reads_ = 0;
  }
  last_was_reset_request_ = false;
}

void Machine::fault(std::string message) { throw StopSignal{Outcome::fault, std::move(message)}; }

static bool aligned_within(u32 offset, unsigned width) {
  return offset + width <= RegFile::kSize;
}

u32 Machine::mem_read(u32 addr, unsigned width) {
  u32 offset = 0;
  if (auto region = decode_region(addr, offset)) {
    if (!aligned_within(offset, width))
      fault(fmt::format("r{} {:08x} crosses the end of its register space", width * 8, addr));
    for (auto& d : devices_) d->before_read(*this, *region, offset, width);
    u32 v = regs(*region).get(offset, width);
    record({Access::read, static_cast<u8>(width), addr, v});
    return v;
  }
  for (auto& d : devices_) {
    if (d->claims(addr)) {
      if (!d->accepts_width(addr, width, false))
        fault(fmt::format("r{} {:08x}: width not taken by this register", width * 8, addr));
      u32 v = d->read(*this, addr, width);
      record({Access::read, static_cast<u8>(width), addr, v});
      return v;
    }
  }
  if (addr < kDramTop) {
    if (width != 4) fault(fmt::format("r{} {:08x}: DRAM is read in dwords", width * 8, addr));
    record({Access::read, 4, addr, 0});
    return 0;
  }
  fault(fmt::format("r{} {:08x}: nothing decodes this address", width * 8, addr));
}

void Machine::mem_write(u32 addr, unsigned width, u32 value) {
  u32 offset = 0;
  if (auto region = decode_region(addr, offset)) {
    if (!aligned_within(offset, width))
      fault(fmt::format("w{} {:08x} crosses the end of its register space", width * 8, addr));
    record({Access::write, static_cast<u8>(width), addr, value});
    RegFile& r = regs(*region);
    const u32 old = r.get(offset, width);
    r.put(offset, width, value);
    if (*region == Region::d31f0 && offset <= kPmcon2 && kPmcon2 < offset + width) {
      // Bit 2 of D31F0 0xA2 is cleared by writing 1 and kept by writing 0.
      const unsigned shift = (kPmcon2 - offset) * 8;
      const u8 written = static_cast<u8>(value >> shift);
      const u8 before = static_cast<u8>(old >> shift);
      u8 now = static_cast<u8>((written & ~kPmcon2Status) |
                               ((before & kPmcon2Status) & ~(written & kPmcon2Status)));
      r.put8(kPmcon2, now);
    }
    for (auto& d : devices_) d->after_write(*this, *region, offset, width, value, old);
    return;
  }
  for (auto& d : devices_) {
    if (d->claims(addr)) {
      if (!d->accepts_width(addr, width, true))
        fault(fmt::format("w{} {:08x}: width or direction not taken by this register", width * 8,
                          addr));
      record({Access::write, static_cast<u8>(width), addr, value});
      d->write(*this, addr, width, value);
      return;
    }
  }
  fault(fmt::format("w{} {:08x} {:x}: nothing decodes this address", width * 8, addr, value));
}

u32 Machine::port_read(u16 port, unsigned width) {
  if (port == kPortDelay) {
    if (width != 1) fault(fmt::format("in{} {:04x}: port 0x61 is read as a byte", width * 8, port));
    record({Access::in, 1, port, 0x20});
    return 0x20;
  }
  for (auto& d : devices_) {
    if (d->claims_port(port)) {
      if (!d->port_width_ok(port, width, false))
        fault(fmt::format("in{} {:04x}: width not taken by this port", width * 8, port));
      u32 v = d->port_read(*this, port, width);
      record({Access::in, static_cast<u8>(width), port, v});
      return v;
    }
  }
  fault(fmt::format("in{} {:04x}: no device at this port", width * 8, port));
}

void Machine::port_write(u16 port, unsigned width, u32 value) {
  if (port == kPortPost) {
    if (width != 1 && width != 2)
      fault(fmt::format("out{} 0080: port 0x80 takes bytes and words", width * 8));
    record({Access::out, static_cast<u8>(width), port, value});
    if (width == 1) {
      if (current_) {
        current_->progress.push_back(static_cast<u8>(value));
        current_->last_progress = static_cast<u8>(value);
      }
      last_word_.reset();
    } else {
      last_word_ = static_cast<u16>(value);
    }
    return;
  }
  if (port == kPortPost84 || port == kPortPost85) {
    if (width != 1) fault(fmt::format("out{} {:04x}: byte port", width * 8, port));
    record({Access::out, 1, port, value});
    return;
  }
  if (port == kPortReset) {
    if (width != 1) fault(fmt::format("out{} 0cf9: reset control takes bytes", width * 8));
    record({Access::out, 1, port, value});
    if (current_) current_->reset_requests.push_back({static_cast<u8>(value), current_->last_progress});
    pending_reset_ = (value & 0x08) != 0 ? ResetKind::full : ResetKind::warm;
    last_was_reset_request_ = true;
    return;
  }
  for (auto& d : devices_) {
    if (d->claims_port(port)) {
      if (!d->port_width_ok(port, width, true))
        fault(fmt::format("out{} {:04x}: width not taken by this port", width * 8, port));
      record({Access::out, static_cast<u8>(width), port, value});
      d->port_write(*this, port, width, value);
      return;
    }
  }
  fault(fmt::format("out{} {:04x} {:x}: no device at this port", width * 8, port, value));
}

void Machine::halt() {
  if (last_word_ && (*last_word_ >> 8) == kFatalHigh) {
    if (current_) current_->fatal_code = static_cast<u8>(*last_word_ & 0xFF);
    throw StopSignal{Outcome::fatal, ""};
  }
  if (last_was_reset_request_) throw StopSignal{Outcome::reset_wait, ""};
  throw StopSignal{Outcome::halted, ""};
}

void Machine::annotate(std::string text) { notes_.emplace_back(trace_.size(), std::move(text)); }

std::string hex_bytes(const void* p, size_t n) {
  std::string s;
  auto* b = static_cast<const u8*>(p);
  for (size_t i = 0; i < n; ++i) s += fmt::format("{:02x}", b[i]);
  return s;
}

BootResult Machine::boot(BootKind kind) {
  switch (kind) {
    case BootKind::cold:
      if (boot_number_ > 0) reset(ResetKind::power_cycle);
      break;
    case BootKind::power_cycle: reset(ResetKind::power_cycle); break;
    case BootKind::resume: reset(ResetKind::resume); break;
    case BootKind::warm_reset: reset(ResetKind::warm); break;
  }
  const u8 mode = board_.boot_mode ? *board_.boot_mode : (kind == BootKind::resume ? 1 : 0);
  return run_boot(boot_kind_name(kind), mode);
}

BootResult Machine::run_boot(const std::string& kind, u8 boot_mode) {
  BootResult res;
  res.kind = kind;
  ddr2::MemInitInput in = board_.input;
  in.boot_mode = boot_mode;
  ++boot_number_;
  res.index = boot_number_;
  apply_pokes(res.index);
  res.input_before = in;
  res.cmos_block_before = cmos_block();
  // The caller's output record starts out filled with a marker, so that a
  // boot that never writes it can be told apart.
  ddr2::MemInitOutput out;
  std::memset(&out, 0xCC, sizeof out);
  const ddr2::MemInitOutput untouched = out;
  annotate(fmt::format("boot {} {}", res.index, kind));
  annotate(fmt::format("input {}", hex_bytes(&in, sizeof in)));
  current_ = &res;
  same_reads_ = 0;
  boot_accesses_ = 0;
  last_word_.reset();
  last_was_reset_request_ = false;
  pending_reset_.reset();
  for (auto& d : devices_) d->on_boot_start(*this);
  {
    ScopedCurrent sc(this);
    try {
      if (entry_)
        entry_(&in, &out);
      else
        ::mem_init(&in, &out);
      res.outcome = Outcome::completed;
    } catch (const StopSignal& s) {
      res.outcome = s.outcome;
      res.detail = s.detail;
    }
  }
  current_ = nullptr;
  res.input_after = in;
  res.output = out;
  res.output_written = std::memcmp(&out, &untouched, sizeof out) != 0;
  res.cmos_block_after = cmos_block();
  for (auto& d : devices_) d->on_boot_end(*this, res);
  std::string end = outcome_name(res.outcome);
  if (res.outcome == Outcome::fatal && res.fatal_code)
    end = fmt::format("fatal {:02x}", *res.fatal_code);
  if (!res.detail.empty()) end += " (" + res.detail + ")";
  annotate("end " + end);
  if (res.outcome == Outcome::completed && res.output_written)
    annotate(fmt::format("output {}", hex_bytes(&out, sizeof out)));
  res.mc = mc_;
  res.hb = hb_;
  res.d31f0 = d31f0_;
  res.d31f3 = d31f3_;
  return res;
}

BootResult Machine::call(const std::function<void()>& fn) {
  BootResult res;
  res.kind = "call";
  res.index = boot_number_;
  current_ = &res;
  same_reads_ = 0;
  boot_accesses_ = 0;
  last_word_.reset();
  last_was_reset_request_ = false;
  pending_reset_.reset();
  {
    ScopedCurrent sc(this);
    try {
      fn();
      res.outcome = Outcome::completed;
    } catch (const StopSignal& s) {
      res.outcome = s.outcome;
      res.detail = s.detail;
    }
  }
  current_ = nullptr;
  res.mc = mc_;
  res.hb = hb_;
  res.d31f0 = d31f0_;
  res.d31f3 = d31f3_;
  return res;
}

std::vector<BootResult> Machine::run() {
  std::vector<BootKind> kinds = board_.scenario;
  if (kinds.empty()) kinds.push_back(BootKind::cold);
  std::vector<BootResult> results;
  constexpr int kMaxResetChain = 4;
  for (BootKind k : kinds) {
    results.push_back(boot(k));
    // A requested reset takes effect once the module has run to its end; the
    // platform then boots again with the same boot mode.
    for (int chain = 0; chain < kMaxResetChain && pending_reset_; ++chain) {
      const ResetKind rk = *pending_reset_;
      pending_reset_.reset();
      reset(rk);
      results.push_back(run_boot(fmt::format("after-{}", reset_kind_name(rk)),
                                 results.back().input_before.boot_mode));
    }
  }
  return results;
}

std::string format_access(const Access& a) {
  const unsigned digits = a.width * 2u;
  switch (a.kind) {
    case Access::read: return fmt::format("r{} {:08x} {:0{}x}", a.width * 8, a.addr, a.value, digits);
    case Access::write: return fmt::format("w{} {:08x} {:0{}x}", a.width * 8, a.addr, a.value, digits);
    case Access::in: return fmt::format("in{} {:04x} {:0{}x}", a.width * 8, a.addr, a.value, digits);
    case Access::out: return fmt::format("out{} {:04x} {:0{}x}", a.width * 8, a.addr, a.value, digits);
  }
  return "?";
}

std::string Machine::trace_text() const {
  std::string out;
  out.reserve(trace_.size() * 18);
  size_t note = 0;
  auto flush_notes = [&](size_t upto) {
    while (note < notes_.size() && notes_[note].first <= upto) {
      out += "# " + notes_[note].second + "\n";
      ++note;
    }
  };
  for (size_t i = 0; i < trace_.size(); ++i) {
    flush_notes(i);
    out += format_access(trace_[i]);
    out += '\n';
  }
  flush_notes(trace_.size());
  return out;
}

}  // namespace sim
