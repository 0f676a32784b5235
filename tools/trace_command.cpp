// ddr2init trace annotate TRACE / ddr2init trace diff A B: traces
// (docs/trace-format.md) with the register names and the progress step of
// each access, and where two traces first part.
#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/commands.hpp"
#include "tools/module_terms.hpp"
#include "tools/register_names.hpp"

namespace tool {

namespace {

// One line of a trace, with where it stands in its boot.
struct Entry {
  std::size_t line = 0;  // 1-based line number in the file
  std::string text;
  // False for lines starting with #; a then keeps its zeroed default and has no meaning.
  bool access = false;
  sim::Access a{};
  unsigned boot = 0;       // 1-based; 0 before the first "# boot"
  // On an annotation, the number of accesses so far in the boot, 0 on a boot heading.
  std::size_t number = 0;  // the access's 1-based number within its boot
  std::optional<u8> step;  // the progress code shown when it was made
};

// A whole trace in memory. The diff keeps pointers into entries, so the vector must not change
// while those are in use.
struct Trace {
  std::string name;
  std::vector<Entry> entries;
};

// Takes in the input to its end before anything is parsed. Binary mode keeps the bytes as they
// are, so a carriage return reaches parse_trace, which drops one at the end of a line.
std::string read_input(const std::string& path) {
  if (path == "-") return {std::istreambuf_iterator<char>(std::cin), {}};
  std::ifstream f(path, std::ios::binary);
  if (!f)
    throw UsageError(
        fmt::format("{}: cannot open the trace (check the path; - reads "
                    "standard input)",
                    path));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Exact length, lowercase only: a field that passes fits 32 bits at the widths used here, so the
// later std::stoul calls cannot throw.
bool hex_digits(std::string_view s, std::size_t n) {
  return s.size() == n && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

constexpr const char* kExpectedLine =
    "expected an access (r8/r16/r32/w8/w16/w32 ADDRESS VALUE with 8 hex digits of address, "
    "in8/in16/in32/out8/out16/out32 PORT VALUE with 4 hex digits of port; the value 2, 4 or 8 "
    "lowercase hex digits by width) or an annotation starting with #";

// Splits the text into lines and checks each one; the first malformed line throws, so a Trace that
// comes back is wholly valid. The boot, the access count and the step run along with the loop, and
// each entry gets a copy of them as they stand at its line. An empty text gives a trace with no
// entries, not an error.
Trace parse_trace(const std::string& name, std::string_view text) {
  Trace t;
  t.name = name == "-" ? "standard input" : name;
  std::size_t number = 0, accesses = 0;
  unsigned boot = 0;
  std::optional<u8> step;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a final newline end is npos: substr then takes the rest, and the next line empties
    // text instead of stepping past its end.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Counted before blank lines are skipped, so messages give the line number of the file.
    ++number;
    if (line.empty()) continue;
    Entry e;
    e.line = number;
    e.text = std::string(line);
    auto fail = [&](const std::string& what) {
      throw UsageError(fmt::format(
          "{}:{}: {}, found \"{}\"", t.name, number, what,
          line.size() > 40 ? std::string(line.substr(0, 40)) + "..." : std::string(line)));
    };
    if (line[0] == '#') {
      if (line.starts_with("# boot ")) {
        unsigned n = 0;
        std::istringstream in{std::string(line.substr(7))};
        // Reading stops after the number, so the word that follows it is not checked. 0 is kept
        // for lines before the first heading and is refused here.
        if (!(in >> n) || n == 0) fail("expected \"# boot N KIND\" with N from 1");
        boot = n;
        // Each boot numbers its accesses from 1 and starts with no step shown.
        accesses = 0;
        step.reset();
      }
      e.boot = boot;
      e.number = accesses;
      e.step = step;
      t.entries.push_back(std::move(e));
      continue;
    }
    std::istringstream in{std::string(line)};
    std::string op, where, value, extra;
    in >> op >> where >> value;
    // An empty value means fewer than three words, and a successful read into extra means a
    // fourth; both are refused.
    if (in >> extra || value.empty()) fail(kExpectedLine);
    sim::Access a{};
    std::string kind = op, width;
    // Trailing digits are moved to width from the back, each put in front of the last: "out16"
    // gives first "6", then "16", and leaves "out". An op without digits leaves width empty and
    // fails the width check.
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
    // Kept in bytes: w16 gives 2, and the value must then have 2 * 2 = 4 digits.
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
    e.boot = boot;
    e.number = ++accesses;
    // Copied before the update below, so an out8 to port 0x80 carries the step it replaces, and
    // the access after it is the first with the new code.
    e.step = step;
    if (a.kind == sim::Access::out && a.addr == 0x80 && a.width == 1)
      step = static_cast<u8>(a.value);
    t.entries.push_back(std::move(e));
  }
  return t;
}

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
  // A one-byte write is a progress code. A wider one is a fatal stop only when bits 8-15 are EE,
  // so 0xEE12 prints as stop 0x12; other wide values get just the port's name.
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

// Two dashes mark an access made before the first progress code of its boot.
std::string step_column(const Entry& e) {
  return e.access ? (e.step ? fmt::format("{:02x}", *e.step) : std::string("--")) : std::string();
}

// The text is padded to 24 characters and the step to 3, so the meanings line up; a longer text
// pushes its own row to the right and is not cut.
std::string annotated(const Entry& e) {
  if (!e.access) return e.text;
  return fmt::format("{:<24} {:<3} {}", e.text, step_column(e), meaning(e));
}

struct AnnotateOptions {
  std::string trace;
};

int run_annotate(const AnnotateOptions& o) {
  // The whole trace is parsed before anything is printed, so a malformed line leaves no partial
  // output.
  const Trace t = parse_trace(o.trace, read_input(o.trace));
  std::string out;
  std::optional<u8> step;
  unsigned boot = 0;
  for (const Entry& e : t.entries) {
    // A heading where the step changes.
    if (e.access && (e.step != step || e.boot != boot)) {
      // The boot is compared as well as the step, so a new boot gets a heading even if its first
      // access has the same step as the last one, such as none yet. Annotation lines do not bring
      // a heading.
      out += fmt::format("#   step {}\n", step_text(e.step));
      step = e.step;
      boot = e.boot;
    }
    out += annotated(e) + "\n";
  }
  std::cout << out;
  return 0;
}

struct DiffOptions {
  std::string a, b;
  unsigned context = 3;
};

// A boot heading has no access number of its own, so it is quoted instead.
std::string position(const Entry& e) {
  if (!e.access) return fmt::format("boot {} (its heading \"{}\")", e.boot, e.text);
  return fmt::format("boot {}, access {}, step {}", e.boot, e.number, step_text(e.step));
}

// Both ends are inclusive: a field of one byte has first equal to last.
struct RecordField {
  std::size_t first, last;
  const char* name;
};

// The output record's fields by byte offset (MemInitOutput).
const char* output_field(std::size_t byte) {
  // Offsets that fall between the ranges, such as 32 to 47, come out as "unused", as does anything
  // past 50.
  static constexpr RecordField fields[] = {
      {0, 15, "dimm_size_mb"}, {16, 31, "saved"}, {48, 48, "no_interleave"},
      {49, 49, "zero_49"},     {50, 50, "freq"},
  };
  for (const RecordField& f : fields)
    if (byte >= f.first && byte <= f.last) return f.name;
  return "unused";
}

// The input record's fields by byte offset (MemInitInput), for a diff of
// two "# input" lines.
const char* input_field(std::size_t byte) {
  // The gaps between the ranges, such as bytes 1 to 3 and 20 to 35, are reported as "unused".
  static constexpr RecordField fields[] = {
      {0, 0, "boot_mode"},         {4, 19, "saved"},
      {36, 37, "gfx_mem_mb"},      {40, 41, "gtt_mem_mb"},
      {44, 47, "pci_hole_mb"},     {48, 48, "freq_override"},
      {49, 49, "cas_override"},    {50, 50, "trcd_override"},
      {51, 51, "trp_override"},    {52, 52, "tras_override"},
      {53, 53, "alt_mode_select"}, {54, 54, "trfc_override"},
  };
  for (const RecordField& f : fields)
    if (byte >= f.first && byte <= f.last) return f.name;
  return "unused";
}

// Annotation lines ("# input", "# end", "# output", ...) that differ, boot
// by boot, in words.
std::vector<std::string> annotation_differences(const Trace& a, const Trace& b) {
  // Boot headings are left out because run_diff compares them together with the accesses. The
  // pointers refer to the caller's traces and stay valid as long as those do.
  auto notes = [](const Trace& t) {
    std::vector<const Entry*> out;
    for (const Entry& e : t.entries)
      if (!e.access && !e.text.starts_with("# boot")) out.push_back(&e);
    return out;
  };
  const auto na = notes(a), nb = notes(b);
  std::vector<std::string> out;
  // Lines are paired by position alone, so one extra annotation in the middle of a trace makes the
  // pairs after it differ as well. Lines without a partner show up only in the count below.
  for (std::size_t i = 0; i < std::min(na.size(), nb.size()); ++i) {
    if (na[i]->text == nb[i]->text) continue;
    const std::string& x = na[i]->text;
    const std::string& y = nb[i]->text;
    const bool input = x.starts_with("# input ") && y.starts_with("# input ");
    const bool output = x.starts_with("# output ") && y.starts_with("# output ");
    // Records of one kind and equal length can be compared byte by byte; any other pair is quoted
    // whole, with its file and line.
    if ((input || output) && x.size() == y.size()) {
      // The lengths of "# input " and "# output ", where the hex digits begin.
      const std::size_t at = input ? 8 : 9;
      std::string bytes;
      // Two digits make a byte: in an input record, a difference at k = 106 is byte (106 - 8) / 2
      // = 49, cas_override. A lone digit at the end is not compared.
      for (std::size_t k = at; k + 1 < x.size(); k += 2)
        if (x.compare(k, 2, y, k, 2) != 0) {
          const std::size_t byte = (k - at) / 2;
          bytes += fmt::format("{}byte {} ({}) {} / {}", bytes.empty() ? "" : ", ", byte,
                               input ? input_field(byte) : output_field(byte), x.substr(k, 2),
                               y.substr(k, 2));
        }
      out.push_back(fmt::format("boot {}: the {} records differ: {}", na[i]->boot,
                                input ? "input" : "output", bytes));
    } else {
      out.push_back(fmt::format("boot {}: {}:{} \"{}\" / {}:{} \"{}\"", na[i]->boot, a.name,
                                na[i]->line, x, b.name, nb[i]->line, y));
    }
  }
  if (na.size() != nb.size())
    out.push_back(
        fmt::format("{} has {} annotation lines, {} has {}", a.name, na.size(), b.name, nb.size()));
  return out;
}

int run_diff(const DiffOptions& o) {
  // Standard input can be read only once, so the second trace would come out empty.
  if (o.a == "-" && o.b == "-")
    throw UsageError("only one of the traces can be - (standard input)");
  const Trace a = parse_trace(o.a, read_input(o.a));
  const Trace b = parse_trace(o.b, read_input(o.b));
  // The accesses and the boot headings are compared in order; the other
  // annotations are told apart below.
  auto stream = [](const Trace& t) {
    // Keeps the file's order, so index i means the same place in both streams as long as all lines
    // before it are equal.
    std::vector<const Entry*> out;
    for (const Entry& e : t.entries)
      if (e.access || e.text.starts_with("# boot")) out.push_back(&e);
    return out;
  };
  const auto sa = stream(a), sb = stream(b);
  // Only the text is compared, not the file's line numbers, so blank lines or extra annotations in
  // one trace do not count as a difference. i ends as the length of the common start.
  std::size_t i = 0;
  while (i < sa.size() && i < sb.size() && sa[i]->text == sb[i]->text) ++i;
  // Covers both traces to their ends, also past the first differing access.
  const std::vector<std::string> notes = annotation_differences(a, b);
  if (i == sa.size() && i == sb.size() && notes.empty()) {
    std::size_t accesses = 0;
    for (const Entry* e : sa) accesses += e->access ? 1 : 0;
    // What is not an access in this stream is a boot heading, so the rest of the count is the
    // boots.
    std::cout << fmt::format("traces are equal: {} boots, {} accesses\n", sa.size() - accesses,
                             accesses);
    return 0;
  }
  std::string out;
  if (i == sa.size() && i == sb.size()) {
    out += "the accesses are equal; annotations differ:\n";
  } else {
    // Null means that trace ended at i. Both cannot be null here, since the case of both ending
    // was handled above.
    const Entry* ea = i < sa.size() ? sa[i] : nullptr;
    const Entry* eb = i < sb.size() ? sb[i] : nullptr;
    if (ea && eb && ea->access)
      out += fmt::format("traces differ at boot {}, access {} ({}:{}, {}:{}), step {}\n", ea->boot,
                         ea->number, a.name, ea->line, b.name, eb->line, step_text(ea->step));
    else if (ea && eb)
      out += fmt::format("traces differ at {}\n", position(*ea));
    else if (ea)
      out += fmt::format("{} ends where {} goes on at {}\n", b.name, a.name, position(*ea));
    else
      out += fmt::format("{} ends where {} goes on at {}\n", a.name, b.name, position(*eb));
    // The places can part although all before is equal: if A starts boot 2 where B has its 11th
    // access of boot 1, A stands at access 0 of boot 2, so B's own count is told too.
    if (ea && eb && (ea->boot != eb->boot || ea->number != eb->number))
      out += fmt::format("  ({} counts it as {})\n", b.name, position(*eb));
    out += fmt::format("--- {}\n+++ {}\n", a.name, b.name);
    const std::size_t from = i > o.context ? i - o.context : 0;
    for (std::size_t k = from; k < i; ++k)
      out += fmt::format("  {:>6}  {}\n", sa[k]->line, annotated(*sa[k]));
    // The two windows are printed one after the other without aligning them, so a line that both
    // hold after the difference appears once with - and once with +.
    for (std::size_t k = i; k < std::min(sa.size(), i + o.context + 1); ++k)
      out += fmt::format("- {:>6}  {}\n", sa[k]->line, annotated(*sa[k]));
    for (std::size_t k = i; k < std::min(sb.size(), i + o.context + 1); ++k)
      out += fmt::format("+ {:>6}  {}\n", sb[k]->line, annotated(*sb[k]));
  }
  for (const std::string& n : notes) out += "note: " + n + "\n";
  std::cout << out;
  // Also reached when the accesses agree and only annotations differ.
  return 1;
}

}  // namespace

Command add_trace_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("trace", "read access traces: annotate one, diff two");
  // Exactly one subcommand must be given; the choice at the end of this function relies on it.
  cmd->require_subcommand(1);
  // Shared, because the parser writes into these options and the returned callback reads them
  // after this function has returned; locals would be gone by then.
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
                   "accesses of context around the difference (default 3)")
      ->type_name("N");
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
  // An App tests true once it was given on the command line, so if annotate was not, it must have
  // been diff.
  return {cmd, [annotate, ao, dop] { return *annotate ? run_annotate(*ao) : run_diff(*dop); }};
}

}  // namespace tool
