// ddr2init explain CODE: what a code on the POST card means, without a boot.
//
// A code is a progress code (a step the module has reached), a fatal code
// (the low byte of the word 0xEE00 + code the module writes when it stops),
// or both when the two share the byte. Each fatal reading is a row of the
// table of stops: the step before it, what it means, what to check, and a
// shipped board that shows it (the row's own board first; every shipped
// board is booted to find them).
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <set>

#include "tools/cli/commands.hpp"
#include "tools/cli/paths.hpp"
#include "tools/explain/stops.hpp"
#include "tools/module/progress_names.hpp"
#include "tools/module/terms.hpp"
#include "tools/run/shipped.hpp"

namespace tool {

namespace {

using P = ddr2::Progress;

// The progress codes of a full boot in the order they are first shown.
const std::vector<u8>& progress_order() {
  static const std::vector<u8> order = [] {
    std::vector<u8> v;
    for (const ProgressName& c : progress_names)
      if (std::ranges::find(v, c.code) == v.end()) v.push_back(c.code);
    return v;
  }();
  return order;
}

bool is_progress(u8 code) {
  return std::ranges::find(progress_order(), code) != progress_order().end();
}

std::string hex2(u8 v) { return fmt::format("0x{:02X}", v); }

std::string progress_text(u8 p) { return fmt::format("{} ({})", hex2(p), progress_name(p)); }

// What the user typed: a byte (1 or 2 hex digits) or the fatal word
// (EEnn); "0x" prefixes and spaces between the digits are allowed.
struct Code {
  u8 value;
  bool word;  // given as EEnn: only the fatal reading applies
};

std::optional<u8> parse_byte_digits(const std::string& digits) {
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return static_cast<u8>(std::stoul(digits, nullptr, 16));
}

Code parse_code(const std::vector<std::string>& args, const char* what) {
  std::string joined, digits;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  const std::string expected_forms =
      "expected the code as the POST card shows it, in hex: one byte (E3, 0x25, 25) or the "
      "fatal word EEnn (EEE3, 0xEEE3, ee e3)";
  // A separator stands between digits; a sign before or after them makes a
  // number of another kind, which no card shows.
  for (const std::string& a : args)
    if (!a.empty() && (a.front() == '-' || a.front() == '+' || a.back() == '-' || a.back() == ':'))
      throw UsageError(fmt::format("{}\"{}\" is not a code: a code is a byte or word in hex, never "
                                   "signed; {}",
                                   what, joined, expected_forms));
  std::string token;
  auto take = [&] {
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
      token.erase(0, 2);
    digits += token;
    token.clear();
  };
  for (char c : joined) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '-')
      take();
    else
      token += c;
  }
  take();
  const bool hex = !digits.empty() && std::ranges::all_of(digits, [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c));
  });
  if (!hex || digits.size() > 4)
    throw UsageError(fmt::format("{}\"{}\" is not a code; {}", what, joined, expected_forms));
  if (digits.size() <= 2) return {*parse_byte_digits(digits), false};
  if (digits.size() == 3 || std::tolower(static_cast<unsigned char>(digits[0])) != 'e' ||
      std::tolower(static_cast<unsigned char>(digits[1])) != 'e')
    throw UsageError(fmt::format(
        "{}\"{}\": a word on port 0x80 is a fatal stop only with EE in the high byte; {}", what,
        joined, expected_forms));
  return {*parse_byte_digits(digits.substr(2)), true};
}

// What the shipped boards show: the progress code before each one (from
// every boot), and the boots that ended on a code.
struct Evidence {
  std::map<u8, std::set<u8>> before, after;  // progress code -> codes seen before / after it
  std::vector<ShippedBoard> boards;
};

Evidence gather(const std::vector<ShippedBoard>& boards) {
  Evidence e;
  e.boards = boards;
  for (const ShippedBoard& b : boards)
    for (const ShippedBoot& r : b.boots)
      for (std::size_t i = 1; i < r.progress.size(); ++i) {
        e.before[r.progress[i]].insert(r.progress[i - 1]);
        e.after[r.progress[i - 1]].insert(r.progress[i]);
      }
  return e;
}

std::string code_list(const std::set<u8>& codes) {
  std::string s;
  for (u8 c : codes) s += (s.empty() ? "" : ", ") + progress_text(c);
  return s;
}

// "boards/x4.toml", with the boot for a board of several boots.
std::string boot_name(const ShippedBoard& b, const ShippedBoot& r) {
  std::string s = fmt::format("boards/{}.toml", b.name);
  if (b.boots.size() > 1) s += fmt::format(" boot {} ({})", r.index, r.label);
  return s;
}

struct Shown {
  std::string board;
  std::string explanation;
  std::size_t more = 0;
};

// The boots that `pred` picks, the one of the board the table names first
// (NAME, boards/NAME.toml) when it is among them.
template <class Pred>
std::optional<Shown> find_board(const Evidence& e, const std::string& named, Pred pred) {
  std::optional<Shown> s;
  std::size_t count = 0;
  bool of_named = false;
  for (const ShippedBoard& b : e.boards)
    for (const ShippedBoot& r : b.boots) {
      if (!pred(r)) continue;
      ++count;
      if (!s || (b.name == named && !of_named)) {
        s = Shown{boot_name(b, r), r.explanation, 0};
        of_named = b.name == named;
      }
    }
  if (s) s->more = count - 1;
  return s;
}

std::string shown_line(const std::optional<Shown>& s) {
  if (!s) return "no shipped board shows it";
  std::string t = s->board;
  if (s->more) t += fmt::format(" (and {} more)", s->more);
  return t + ": " + s->explanation;
}

std::string indent_row(std::string_view label, const std::string& text) {
  return fmt::format("  {:<12}{}\n", label, text);
}

std::string progress_reading(u8 code, const Evidence& e) {
  std::string out = fmt::format("progress code {}: {}\n", hex2(code), progress_name(code));
  std::set<u8> before, after;
  if (auto it = e.before.find(code); it != e.before.end()) before = it->second;
  if (auto it = e.after.find(code); it != e.after.end()) after = it->second;
  const std::vector<u8>& order = progress_order();
  const auto at = std::ranges::find(order, code);
  if (before.empty() && at != order.begin()) before.insert(*(at - 1));
  if (after.empty() && at + 1 != order.end()) after.insert(*(at + 1));
  if (code == P::entry) out += indent_row("before", "none: the module's first code on port 0x80");
  // Where the code shows more than once, or on another port too.
  struct Note {
    u8 code;
    const char* text;
  };
  static constexpr Note kNotes[] = {
      {P::entry_port85, "also the first write of the entry, on port 0x85 (before 0xA0 on port 0x80)"},
      {P::reset_check, "shown again just before a reset request on port 0xCF9"},
      {P::frequency_selection, "shown by the SPD analysis, the FSB code read and the CAS-latency loop"},
      {P::timings, "shown once by the timing derivation before its first DIMM, then per DIMM"},
      {P::resume_port84, "on the resume path shown on port 0x84 at the start of the programming sequence"},
  };
  for (const Note& n : kNotes)
    if (n.code == code) out += indent_row("note", n.text);
  if (!before.empty()) out += indent_row("after", code_list(before));
  if (!after.empty()) out += indent_row("next", code_list(after));
  std::string stays = "the module is in this step: it did not reach the next code";
  if (code == P::sequence_exit)
    stays = "the module has finished; its memory check can still fail (ddr2init boot names the "
            "timings or data row)";
  out += indent_row("if it stays", stays);
  // Boots that end on this code without a fatal word: a halt, a reset wait,
  // a hang in a poll or a fault.
  for (const ShippedBoard& b : e.boards)
    for (const ShippedBoot& r : b.boots)
      if (((r.outcome != sim::Outcome::completed && r.outcome != sim::Outcome::fatal &&
            r.outcome != sim::Outcome::power_loss) ||
           (r.outcome == sim::Outcome::completed && !r.explanation.empty())) &&
          r.last_progress == code)
        out += indent_row("shown by", fmt::format("{}: {}", boot_name(b, r), r.explanation));
  return out;
}

// A fatal reading: a row of the table of stops, with the steps it is read
// after (all of the row's, or the one --after names).
struct Reading {
  const Stop* stop;
  std::vector<StopStep> after;  // empty: any step without a row of its own
};

// Whether another row of the code has a step of its own for `progress`.
bool other_row_has(const Stop& s, u8 progress) {
  return std::ranges::any_of(stops(), [&](const Stop& o) {
    return &o != &s && o.code == s.code && step_of(o, progress) != nullptr;
  });
}

std::string fatal_reading(const Reading& f, const Evidence& e) {
  const Stop& s = *f.stop;
  std::string after;
  for (const StopStep& p : f.after) after += (after.empty() ? "" : "; ") + progress_text(p.progress);
  if (f.after.empty()) after = "any other step";
  std::string out =
      fmt::format("fatal code {} (the word 0xEE{:02X} on port 0x80)\n", hex2(s.code), s.code);
  out += indent_row("after", after);
  out += indent_row("means", f.after.size() == 1 ? condition_at(s, f.after[0].progress) : s.condition);
  out += indent_row("check", s.check);
  // A shipped board for each progress code the stop can follow.
  for (const StopStep& p : f.after) {
    const auto shown = find_board(e, p.board, [&](const ShippedBoot& r) {
      return r.outcome == sim::Outcome::fatal && r.fatal_code == s.code &&
             r.last_progress == p.progress;
    });
    const std::string line = shown_line(shown);
    out += indent_row("shown by", f.after.size() > 1 ? fmt::format("after {:02X}: {}", p.progress, line)
                                                     : line);
  }
  if (f.after.empty())
    out += indent_row("shown by", shown_line(find_board(e, "", [&](const ShippedBoot& r) {
                        return r.outcome == sim::Outcome::fatal && r.fatal_code == s.code &&
                               !other_row_has(s, r.last_progress);
                      })));
  return out;
}

struct ExplainOptions {
  std::vector<std::string> code;
  std::vector<std::string> after;
};

int run_explain(const ExplainOptions& o) {
  const Code c = parse_code(o.code, "");
  std::optional<u8> after;
  if (!o.after.empty()) {
    if (o.after.size() > 1)
      throw UsageError(fmt::format("--after is given {} times ({}); it takes one progress code",
                                   o.after.size(), fmt::join(o.after, ", ")));
    const Code a = parse_code(o.after, "--after ");
    if (a.word || !is_progress(a.value))
      throw UsageError(
          fmt::format("--after {}: not a progress code; expected one of A0, 01 .. "
                      "09, 10 .. 19, 20 .. 29, 30 .. 39, 40 .. 45, DD",
                      fmt::join(o.after, " ")));
    after = a.value;
  }
  std::vector<const Stop*> fatal;
  for (const Stop& f : stops())
    if (f.code == c.value) fatal.push_back(&f);
  const bool progress = !c.word && is_progress(c.value);
  if (fatal.empty() && !progress) {
    std::string known;
    std::set<u8> codes;
    for (const Stop& f : stops()) codes.insert(f.code);
    for (u8 k : codes) known += fmt::format("{}{:02X}", known.empty() ? "" : " ", k);
    throw UsageError(
        fmt::format("0x{:02X} is neither a progress code (A0, 01 .. 45, DD) nor a fatal code ({})",
                    c.value, known));
  }
  const Evidence e = gather(boot_shipped_boards(boards_dir()));

  // --after keeps the readings that can follow the given progress code.
  bool keep_progress = progress;
  if (after && progress) {
    std::set<u8> before;
    if (auto it = e.before.find(c.value); it != e.before.end()) before = it->second;
    const std::vector<u8>& order = progress_order();
    const auto at = std::ranges::find(order, c.value);
    if (before.empty() && at != order.begin()) before.insert(*(at - 1));
    keep_progress = before.contains(*after);
  }
  std::vector<Reading> kept;
  for (const Stop* f : fatal) {
    Reading reading{f, f->after};
    if (after) {
      if (const StopStep* step = step_of(*f, *after))
        reading.after = {*step};
      else if (f->after.empty() && !other_row_has(*f, *after))
        reading.after = {StopStep{*after}};
      else
        continue;
    }
    kept.push_back(reading);
  }
  if (!keep_progress && kept.empty()) {
    std::set<u8> can;
    for (const Stop* f : fatal)
      for (const StopStep& p : f->after) can.insert(p.progress);
    if (progress)
      if (auto it = e.before.find(c.value); it != e.before.end())
        can.insert(it->second.begin(), it->second.end());
    std::string list;
    for (u8 p : can) list += fmt::format("{}{:02X}", list.empty() ? "" : ", ", p);
    throw UsageError(fmt::format("0x{:02X} never follows progress 0x{:02X}; it follows {}", c.value,
                                 *after, list));
  }

  std::string out;
  const std::size_t readings = (keep_progress ? 1 : 0) + kept.size();
  if (keep_progress && !kept.empty())
    out += fmt::format(
        "{}: {} readings. A byte-wide POST card shows the fatal word 0xEE{:02X} as {:02X}, the "
        "progress code of the same value: a progress code is followed by the next step's code "
        "within moments, a fatal stop by nothing (a card that latches words shows EE{:02X}).\n\n",
        hex2(c.value), readings, c.value, c.value, c.value);
  else if (readings > 1)
    out += fmt::format(
        "{}: {} readings, by the progress code before it (--after P keeps "
        "those after P).\n\n",
        hex2(c.value), readings);
  if (c.value == 0xEE && !c.word)
    out +=
        "0xEE is also the high byte of every fatal word: for a stop shown as EEnn, explain "
        "the four digits.\n\n";
  if (keep_progress) out += progress_reading(c.value, e);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!out.empty() && out.back() == '\n' && (keep_progress || i > 0)) out += "\n";
    out += fatal_reading(kept[i], e);
  }
  Output stdout_ = Output::standard_output();
  stdout_.write(out);
  stdout_.close();
  return 0;
}

}  // namespace

Command add_explain_command(CLI::App& app) {
  auto o = std::make_shared<ExplainOptions>();
  CLI::App* cmd = app.add_subcommand("explain", "what a code on the POST card means (no boot)");
  cmd->add_option("CODE", o->code, "the code in hex as the card shows it: E3, 0xEEE3, ee e3, 25")
      ->required();
  cmd->add_option("--after", o->after, "only the readings that follow progress code P")
      ->type_name("P")
      ->allow_extra_args(false);
  cmd->footer(
      "A code that is both a progress code and the low byte of a fatal word (0x10, 0x25, "
      "0x40) gets both readings. Each fatal reading names the progress code before it, what "
      "to check and a shipped board that shows it.\n\n"
      "Examples:\n"
      "  ddr2init explain E3           a fatal code\n"
      "  ddr2init explain ee 25        the fatal word EE25\n"
      "  ddr2init explain 25           both readings of 0x25\n"
      "  ddr2init explain E0 --after 16\n\n"
      "Exit status:\n"
      "  0  explained\n"
      "  2  not a code, or a code that never follows --after's progress code");
  return {cmd, [o] { return run_explain(*o); }};
}

}  // namespace tool
