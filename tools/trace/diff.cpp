#include "tools/trace/diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <vector>

#include "ddr2/records.hpp"
#include "tools/io/edge.hpp"
#include "tools/trace/annotate.hpp"
#include "tools/trace/reader.hpp"

namespace tool {

namespace {

// Where a line stands, in words: its boot, its number there and its step.
std::string position(const TraceEntry& e) {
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

  void add(int side, const TraceEntry& e) {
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

  void compare(const TraceEntry& ea, const TraceEntry& eb) {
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
  std::deque<TraceEntry> queue_[2];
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
  std::optional<TraceEntry> next() {
    for (TraceEntry e; reader_.next(e);) {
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
std::string window_diff(const std::vector<TraceEntry>& a, const std::vector<TraceEntry>& b) {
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

}  // namespace

int diff_traces(const std::string& path_a, const std::string& path_b, unsigned context) {
  if (path_a == "-" && path_b == "-")
    throw UsageError("only one of the traces can be - (standard input)");
  AnnotationCompare notes(path_a == "-" ? "standard input" : path_a, path_b == "-" ? "standard input" : path_b);
  DiffSide a(path_a, 0, notes), b(path_b, 1, notes);
  // The common lines before the difference, the last few of them kept.
  std::deque<TraceEntry> before;
  std::size_t boots = 0, accesses = 0;
  std::optional<TraceEntry> ea, eb;
  for (;;) {
    ea = a.next();
    eb = b.next();
    if (!ea || !eb || ea->text != eb->text) break;
    (ea->access ? accesses : boots) += 1;
    before.push_back(std::move(*ea));
    if (before.size() > context) before.pop_front();
  }
  std::vector<TraceEntry> wa, wb;  // each side from the difference on
  auto fill = [&](DiffSide& side, std::optional<TraceEntry>& first, std::vector<TraceEntry>& w) {
    if (first) w.push_back(*first);
    while (first && w.size() < context + 1)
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
    const TraceEntry* pa = wa.empty() ? nullptr : &wa.front();
    const TraceEntry* pb = wb.empty() ? nullptr : &wb.front();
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
    for (const TraceEntry& e : before) text += fmt::format("  {:>6}  {}\n", e.line, annotated(e));
    text += window_diff(wa, wb);
  }
  for (const std::string& n : note_lines) text += "note: " + n + "\n";
  out.write(text);
  out.close();
  return 1;
}

}  // namespace tool
