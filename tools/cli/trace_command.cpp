// ddr2init trace annotate TRACE / ddr2init trace diff A B: traces
// (docs/trace-format.md) with the register names and the progress step of
// each access, and where two traces first part.
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <sstream>

#include "ddr2/records.hpp"
#include "tools/cli/commands.hpp"
#include "tools/module/register_names.hpp"
#include "tools/module/terms.hpp"

namespace tool {

namespace {

// One line of a trace, with where it stands in its boot.
struct Entry {
  std::size_t line = 0;  // 1-based line number in the file
  std::string text;
  bool access = false;
  sim::Access a{};
  unsigned boot = 0;       // 1-based; 0 before the first "# boot"
  std::size_t number = 0;  // the access's 1-based number within its boot
  std::optional<u8> step;  // the progress code shown when it was made
};

// The longest line a trace holds is an input or output record (under 130
// characters) or the end note of a fault with its detail; a line past this
// bound is not a trace line.
constexpr std::size_t kMaxTraceLine = 512;

constexpr const char* kExpectedLine =
    "expected an access (r8/r16/r32/w8/w16/w32 ADDRESS VALUE with 8 hex digits of address, "
    "in8/in16/in32/out8/out16/out32 PORT VALUE with 4 hex digits of port; the value 2, 4 or 8 "
    "lowercase hex digits by width) or an annotation starting with #";

bool hex_digits(std::string_view s, std::size_t n) {
  return s.size() == n && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A trace read line by line as it is needed: a file, or standard input for
// "-". Nothing but the current line is held, so a trace of any length is
// read in the same memory; a line is bounded, and every line is checked.
class TraceReader {
 public:
  explicit TraceReader(const std::string& path)
      : name_(path == "-" ? "standard input" : path) {
    if (path == "-") {
      struct stat st {};
      if (::fstat(STDIN_FILENO, &st) != 0)
        throw UsageError("standard input: closed: the command has no standard input; check the "
                         "redirection (- reads standard input)");
      if (S_ISDIR(st.st_mode)) throw UsageError("standard input: is a directory, not a trace");
      fd_ = STDIN_FILENO;
      return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      if (errno == ENOENT || errno == ENOTDIR)
        throw UsageError(fmt::format("{}: no such file; check the path (- reads standard input)", path));
      throw UsageError(fmt::format("{}: cannot open the trace: {}", path, std::strerror(errno)));
    }
    owned_ = true;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      owned_ = false;
      throw UsageError(fmt::format("{}: is a directory, not a trace file", path));
    }
  }
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;
  ~TraceReader() {
    if (owned_) ::close(fd_);
  }

  const std::string& name() const { return name_; }

  // The next entry (a blank line is skipped); false at the end of the
  // trace. A trace with no line at all is refused: an empty file, /dev/null,
  // a closed pipe are no trace.
  bool next(Entry& e) {
    std::string_view line;
    for (;;) {
      if (!read_line(line)) {
        if (entries_ == 0)
          throw UsageError(fmt::format("{}: an empty trace (no boot, no access); check it is a "
                                       "trace that ddr2init boot --trace wrote",
                                       name_));
        return false;
      }
      ++number_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty()) break;
    }
    ++entries_;
    parse(line, e);
    return true;
  }

 private:
  // The next line without its newline, from the buffer or the file.
  bool read_line(std::string_view& line) {
    for (;;) {
      const std::size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        line = std::string_view(buf_).substr(pos_, nl - pos_);
        pos_ = nl + 1;
        if (line.size() > kMaxTraceLine) too_long();
        return true;
      }
      if (buf_.size() - pos_ > kMaxTraceLine) too_long();
      buf_.erase(0, pos_);
      pos_ = 0;
      if (eof_) {
        if (buf_.empty()) return false;
        line = buf_;
        pos_ = buf_.size();
        return true;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw UsageError(fmt::format("{}: reading failed: {}", name_, std::strerror(errno)));
      }
      if (n == 0)
        eof_ = true;
      else
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  [[noreturn]] void too_long() const {
    throw UsageError(fmt::format("{}:{}: a line of more than {} bytes; a trace line is an access or "
                                 "an annotation of a few dozen: check it is a trace that ddr2init "
                                 "boot --trace wrote",
                                 name_, number_ + 1, kMaxTraceLine));
  }

  void parse(std::string_view line, Entry& e) {
    e = Entry{};
    e.line = number_;
    e.text = std::string(line);
    auto fail = [&](const std::string& what) {
      throw UsageError(fmt::format(
          "{}:{}: {}, found \"{}\"", name_, number_, what,
          line.size() > 40 ? std::string(line.substr(0, 40)) + "..." : std::string(line)));
    };
    if (line[0] == '#') {
      if (line.starts_with("# boot ")) {
        unsigned n = 0;
        std::istringstream in{std::string(line.substr(7))};
        if (!(in >> n) || n == 0) fail("expected \"# boot N KIND\" with N from 1");
        boot_ = n;
        accesses_ = 0;
        step_.reset();
      }
      e.boot = boot_;
      e.number = accesses_;
      e.step = step_;
      return;
    }
    std::istringstream in{std::string(line)};
    std::string op, where, value, extra;
    in >> op >> where >> value;
    if (in >> extra || value.empty()) fail(kExpectedLine);
    sim::Access a{};
    std::string kind = op, width;
    while (!kind.empty() && std::isdigit(static_cast<unsigned char>(kind.back()))) {
      width.insert(width.begin(), kind.back());
      kind.pop_back();
    }
    if (kind == "r")
      a.kind = sim::Access::read;
    else if (kind == "w")
      a.kind = sim::Access::write;
    else if (kind == "in")
      a.kind = sim::Access::in;
    else if (kind == "out")
      a.kind = sim::Access::out;
    else
      fail(kExpectedLine);
    if (width != "8" && width != "16" && width != "32")
      fail("expected a width of 8, 16 or 32 bits");
    a.width = static_cast<u8>(std::stoul(width) / 8);
    const bool port = a.kind == sim::Access::in || a.kind == sim::Access::out;
    if (!hex_digits(where, port ? 4 : 8))
      fail(port ? "expected a port of 4 lowercase hex digits"
                : "expected an address of 8 lowercase hex digits");
    if (!hex_digits(value, 2u * a.width))
      fail(fmt::format("expected a value of {} lowercase hex digits for a {}-bit access",
                       2 * a.width, 8 * a.width));
    a.addr = static_cast<u32>(std::stoul(where, nullptr, 16));
    a.value = static_cast<u32>(std::stoul(value, nullptr, 16));
    e.access = true;
    e.a = a;
    e.boot = boot_;
    e.number = ++accesses_;
    e.step = step_;
    if (a.kind == sim::Access::out && a.addr == 0x80 && a.width == 1)
      step_ = static_cast<u8>(a.value);
  }

  std::string name_;
  int fd_ = -1;
  bool owned_ = false, eof_ = false;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0, entries_ = 0, accesses_ = 0;
  unsigned boot_ = 0;
  std::optional<u8> step_;
};

std::string step_text(const std::optional<u8>& step) {
  return step ? fmt::format("0x{:02x} ({})", *step, progress_name(*step)) : std::string("none yet");
}

// What the line means: the register and its name, and for port 0x80 the
// progress code or the fatal stop.
std::string meaning(const Entry& e) {
  if (!e.access) return {};
  const Location l = locate(e.a);
  std::string s = l.where;
  if (!l.name.empty()) s += " " + l.name;
  if (e.a.kind == sim::Access::out && e.a.addr == 0x80) {
    if (e.a.width == 1)
      s += fmt::format(": progress 0x{:02x} ({})", e.a.value,
                       progress_name(static_cast<u8>(e.a.value)));
    else if ((e.a.value & 0xFF00) == 0xEE00)
      s += fmt::format(": fatal stop 0x{:02X} (ddr2init explain EE{:02X})", e.a.value & 0xFF,
                       e.a.value & 0xFF);
  }
  return s;
}

std::string step_column(const Entry& e) {
  return e.access ? (e.step ? fmt::format("{:02x}", *e.step) : std::string("--")) : std::string();
}

std::string annotated(const Entry& e) {
  if (!e.access) return e.text;
  return fmt::format("{:<24} {:<3} {}", e.text, step_column(e), meaning(e));
}

struct AnnotateOptions {
  std::string trace;
};

int run_annotate(const AnnotateOptions& o) {
  TraceReader t(o.trace);
  Output out = Output::standard_output();
  std::optional<u8> step;
  unsigned boot = 0;
  std::string line;
  for (Entry e; t.next(e);) {
    line.clear();
    // A heading where the step changes.
    if (e.access && (e.step != step || e.boot != boot)) {
      line += fmt::format("#   step {}\n", step_text(e.step));
      step = e.step;
      boot = e.boot;
    }
    line += annotated(e);
    line += '\n';
    out.write(line);
  }
  out.close();
  return 0;
}

struct DiffOptions {
  std::string a, b;
  unsigned context = 3;
};

std::string position(const Entry& e) {
  if (!e.access) return fmt::format("boot {} (its heading \"{}\")", e.boot, e.text);
  return fmt::format("boot {}, access {}, step {}", e.boot, e.number, step_text(e.step));
}

// A field of a caller's record by its bytes, from the module's own layout.
struct RecordField {
  std::size_t first, last;
  const char* name;
};
#define DDR2_RECORD_FIELD(record, field) \
  RecordField { offsetof(record, field), offsetof(record, field) + sizeof(record::field) - 1, #field }

// The output record's fields by byte offset (MemInitOutput).
const char* output_field(std::size_t byte) {
  using ddr2::MemInitOutput;
  static constexpr RecordField fields[] = {
      DDR2_RECORD_FIELD(MemInitOutput, dimm_size_mb), DDR2_RECORD_FIELD(MemInitOutput, saved),
      DDR2_RECORD_FIELD(MemInitOutput, no_interleave), DDR2_RECORD_FIELD(MemInitOutput, zero_49),
      DDR2_RECORD_FIELD(MemInitOutput, freq),
  };
  for (const RecordField& f : fields)
    if (byte >= f.first && byte <= f.last) return f.name;
  return "unused";
}

// The input record's fields by byte offset (MemInitInput), for a diff of
// two "# input" lines.
const char* input_field(std::size_t byte) {
  using ddr2::MemInitInput;
  static constexpr RecordField fields[] = {
      DDR2_RECORD_FIELD(MemInitInput, boot_mode),       DDR2_RECORD_FIELD(MemInitInput, saved),
      DDR2_RECORD_FIELD(MemInitInput, gfx_mem_mb),      DDR2_RECORD_FIELD(MemInitInput, gtt_mem_mb),
      DDR2_RECORD_FIELD(MemInitInput, pci_hole_mb),     DDR2_RECORD_FIELD(MemInitInput, freq_override),
      DDR2_RECORD_FIELD(MemInitInput, cas_override),    DDR2_RECORD_FIELD(MemInitInput, trcd_override),
      DDR2_RECORD_FIELD(MemInitInput, trp_override),    DDR2_RECORD_FIELD(MemInitInput, tras_override),
      DDR2_RECORD_FIELD(MemInitInput, alt_mode_select), DDR2_RECORD_FIELD(MemInitInput, trfc_override),
  };
  for (const RecordField& f : fields)
    if (byte >= f.first && byte <= f.last) return f.name;
  return "unused";
}
#undef DDR2_RECORD_FIELD

// The annotation lines ("# input", "# end", "# output", ...) of two traces
// compared in order, boot by boot, as they are read: the i-th of one with the
// i-th of the other. Differences are told in words.
class AnnotationCompare {
 public:
  AnnotationCompare(std::string a, std::string b) : name_{std::move(a), std::move(b)} {}

  void add(int side, const Entry& e) {
    ++count_[side];
    if (queue_[side].size() < kMaxQueued) queue_[side].push_back(e);
    while (!queue_[0].empty() && !queue_[1].empty()) {
      compare(queue_[0].front(), queue_[1].front());
      queue_[0].pop_front();
      queue_[1].pop_front();
    }
  }

  std::vector<std::string> differences() const {
    std::vector<std::string> out = told_;
    if (more_) out.push_back(fmt::format("and {} more annotation lines that differ", more_));
    if (count_[0] != count_[1])
      out.push_back(fmt::format("{} has {} annotation lines, {} has {}", name_[0], count_[0],
                                name_[1], count_[1]));
    return out;
  }

 private:
  // Lines one trace has and the other has not yet: a trace's few per boot,
  // kept up to this many.
  static constexpr std::size_t kMaxQueued = 1 << 16;
  static constexpr std::size_t kMaxTold = 20;

  void compare(const Entry& ea, const Entry& eb) {
    const std::string& x = ea.text;
    const std::string& y = eb.text;
    if (x == y) return;
    if (told_.size() == kMaxTold) {
      ++more_;
      return;
    }
    const bool input = x.starts_with("# input ") && y.starts_with("# input ");
    const bool output = x.starts_with("# output ") && y.starts_with("# output ");
    if ((input || output) && x.size() == y.size()) {
      const std::size_t at = input ? 8 : 9;
      std::string bytes;
      for (std::size_t k = at; k + 1 < x.size(); k += 2)
        if (x.compare(k, 2, y, k, 2) != 0) {
          const std::size_t byte = (k - at) / 2;
          bytes += fmt::format("{}byte {} ({}) {} / {}", bytes.empty() ? "" : ", ", byte,
                               input ? input_field(byte) : output_field(byte), x.substr(k, 2),
                               y.substr(k, 2));
        }
      told_.push_back(fmt::format("boot {}: the {} records differ: {}", ea.boot,
                                  input ? "input" : "output", bytes));
    } else {
      told_.push_back(fmt::format("boot {}: {}:{} \"{}\" / {}:{} \"{}\"", ea.boot, name_[0],
                                  ea.line, x, name_[1], eb.line, y));
    }
  }

  std::string name_[2];
  std::deque<Entry> queue_[2];
  std::size_t count_[2] = {0, 0};
  std::vector<std::string> told_;
  std::size_t more_ = 0;
};

// One trace as the diff reads it: the accesses and the boot headings in
// order (compared line by line), the other annotations handed to the
// comparison of annotations as they pass.
class DiffSide {
 public:
  DiffSide(const std::string& path, int side, AnnotationCompare& notes)
      : reader_(path), side_(side), notes_(notes) {}
  const std::string& name() const { return reader_.name(); }
  std::optional<Entry> next() {
    for (Entry e; reader_.next(e);) {
      if (e.access || e.text.starts_with("# boot")) return e;
      notes_.add(side_, e);
    }
    return std::nullopt;
  }

 private:
  TraceReader reader_;
  int side_;
  AnnotationCompare& notes_;
};

// The lines of the two windows after the first difference, in diff order:
// each line common to both once (' '), the others as removed from A ('-')
// or added in B ('+'), aligned by their longest common subsequence.
std::string window_diff(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      lcs[i][j] = a[i].text == b[j].text ? lcs[i + 1][j + 1] + 1
                                         : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::string out;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i].text == b[j].text) {
      out += fmt::format("  {:>6}  {}\n", a[i].line, annotated(a[i]));
      ++i, ++j;
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      out += fmt::format("- {:>6}  {}\n", a[i].line, annotated(a[i]));
      ++i;
    } else {
      out += fmt::format("+ {:>6}  {}\n", b[j].line, annotated(b[j]));
      ++j;
    }
  }
  return out;
}

int run_diff(const DiffOptions& o) {
  if (o.a == "-" && o.b == "-")
    throw UsageError("only one of the traces can be - (standard input)");
  AnnotationCompare notes(o.a == "-" ? "standard input" : o.a, o.b == "-" ? "standard input" : o.b);
  DiffSide a(o.a, 0, notes), b(o.b, 1, notes);
  // The common lines before the difference, the last few of them kept.
  std::deque<Entry> before;
  std::size_t boots = 0, accesses = 0;
  std::optional<Entry> ea, eb;
  for (;;) {
    ea = a.next();
    eb = b.next();
    if (!ea || !eb || ea->text != eb->text) break;
    (ea->access ? accesses : boots) += 1;
    before.push_back(std::move(*ea));
    if (before.size() > o.context) before.pop_front();
  }
  std::vector<Entry> wa, wb;  // each side from the difference on
  auto fill = [&](DiffSide& side, std::optional<Entry>& first, std::vector<Entry>& w) {
    if (first) w.push_back(*first);
    while (first && w.size() < o.context + 1)
      if (auto e = side.next())
        w.push_back(std::move(*e));
      else
        break;
    // The rest is read for its annotations and checked line by line.
    if (first)
      while (side.next()) {
      }
  };
  const bool differ = ea || eb;
  fill(a, ea, wa);
  fill(b, eb, wb);
  const std::vector<std::string> note_lines = notes.differences();
  Output out = Output::standard_output();
  if (!differ && note_lines.empty()) {
    out.write(fmt::format("traces are equal: {} boots, {} accesses\n", boots, accesses));
    out.close();
    return 0;
  }
  std::string text;
  if (!differ) {
    text += "the accesses are equal; annotations differ:\n";
  } else {
    const Entry* pa = wa.empty() ? nullptr : &wa.front();
    const Entry* pb = wb.empty() ? nullptr : &wb.front();
    if (pa && pb && pa->access)
      text += fmt::format("traces differ at boot {}, access {} ({}:{}, {}:{}), step {}\n", pa->boot,
                          pa->number, a.name(), pa->line, b.name(), pb->line, step_text(pa->step));
    else if (pa && pb)
      text += fmt::format("traces differ at {}\n", position(*pa));
    else if (pa)
      text += fmt::format("{} ends where {} goes on at {}\n", b.name(), a.name(), position(*pa));
    else
      text += fmt::format("{} ends where {} goes on at {}\n", a.name(), b.name(), position(*pb));
    if (pa && pb && (pa->boot != pb->boot || pa->number != pb->number))
      text += fmt::format("  ({} counts it as {})\n", b.name(), position(*pb));
    text += fmt::format("--- {}\n+++ {}\n", a.name(), b.name());
    for (const Entry& e : before) text += fmt::format("  {:>6}  {}\n", e.line, annotated(e));
    text += window_diff(wa, wb);
  }
  for (const std::string& n : note_lines) text += "note: " + n + "\n";
  out.write(text);
  out.close();
  return 1;
}

}  // namespace

Command add_trace_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("trace", "read access traces: annotate one, diff two");
  cmd->require_subcommand(1);
  auto ao = std::make_shared<AnnotateOptions>();
  CLI::App* annotate = cmd->add_subcommand(
      "annotate", "a trace with register names and the progress step of each access");
  annotate
      ->add_option("TRACE", ao->trace, "trace file (ddr2init boot --trace), - for standard input")
      ->required();
  annotate->footer(
      "Each access gets the progress code shown when it was made, where it lands (MC offset "
      "with its channel register, HB/D31F0/D31F3 offset, port, DRAM rank) and the name the "
      "module gives the register; a heading marks each new step.\n\n"
      "Examples:\n"
      "  ddr2init trace annotate boot.trace\n"
      "  ddr2init boot x4 --trace - --quiet | ddr2init trace annotate -\n\n"
      "Exit status:\n"
      "  0  annotated\n"
      "  2  the trace cannot be read, or a line is malformed (told as file:line and what was "
      "expected)");
  auto dop = std::make_shared<DiffOptions>();
  CLI::App* diff = cmd->add_subcommand("diff", "where two traces first differ");
  diff->add_option("A", dop->a, "first trace, - for standard input")->required();
  diff->add_option("B", dop->b, "second trace, - for standard input")->required();
  diff->add_option("--context", dop->context,
                   "accesses of context around the difference (default 3, at most 1000)")
      ->type_name("N")
      ->check(whole_number("a number of accesses", 0, 1000));
  diff->footer(
      "Tells the boot, the access number within it and the progress step of the first line "
      "that differs, with the lines around it (- from A, + from B), annotated.\n\n"
      "Examples:\n"
      "  ddr2init trace diff before.trace after.trace\n"
      "  ddr2init boot --image --trace - --quiet | ddr2init trace diff host.trace -\n\n"
      "Exit status:\n"
      "  0  the traces are equal\n"
      "  1  they differ\n"
      "  2  a trace cannot be read, or a line is malformed");
  return {cmd, [annotate, ao, dop] { return *annotate ? run_annotate(*ao) : run_diff(*dop); }};
}

}  // namespace tool
