// ddr2init explain CODE: what a code on the POST card means, without a boot.
//
// A code is a progress code (a step the module has reached), a fatal code
// (the low byte of the word 0xEE00 + code the module writes when it stops),
// or both when the two tables share the byte. Each reading names the step
// before it, what to check, and a shipped board that shows it (found by
// booting the shipped boards).
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <set>

#include "ddr2/codes.hpp"
#include "ddr2/limits.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/paths.hpp"
#include "tools/module/terms.hpp"
#include "tools/run/shipped.hpp"

namespace tool {

namespace {

using ddr2::Fatal;
using ddr2::Progress;

// One check of the module that ends in a fatal stop: the code, the progress
// codes it can follow, the condition, and what to look at on the bench.
struct FatalReading {
  u8 code;
  std::vector<u8> after;
  std::string condition;
  std::string check;
};

// The timing derivation's stops, from the module's limits: the field's
// progress code, and whether an SPD byte of 0 stops it too.
struct TimingStop {
  std::size_t field;
  u8 progress;
  bool zero_stops;
  const char* limit;  // what else bounds the count, if anything
  const char* also;   // the override that feeds the field, if any
};
constexpr TimingStop kTimingStops[] = {
    {ddr2::Timing::tras, Progress::timing_tras, false, "", "; input tras_override"},
    {ddr2::Timing::trp, Progress::timing_trp, true, " (one less with an eight-bank DIMM)",
     "; input trp_override"},
    {ddr2::Timing::trcd, Progress::timing_trcd, false, "", "; input trcd_override"},
    {ddr2::Timing::twr, Progress::timing_twr, false, "", ""},
    {ddr2::Timing::trfc, Progress::timing_trfc, false, "",
     " and byte 40 bit 0 (+256 ns); input trfc_override"},
    {ddr2::Timing::twtr, Progress::timing_twtr, true, "", ""},
    {ddr2::Timing::trrd, Progress::timing_trrd, true, "", ""},
    {ddr2::Timing::trtp, Progress::timing_trtp, true, "", ""},
};

FatalReading timing_reading(const TimingStop& t) {
  const ddr2::TimingLimit& l = ddr2::timing_limits[t.field];
  std::string condition =
      fmt::format("{} needs more than {} clocks{}", l.name, l.max_clocks(), t.limit);
  if (t.zero_stops) condition += fmt::format(", or SPD byte {} is 0", l.spd_byte);
  const char* unit = l.unit == ddr2::TimingUnit::qns ? "quarter ns" : "ns";
  return {l.fatal,
          {t.progress},
          condition,
          fmt::format("SPD byte {} ({}, {}) of each DIMM against the memory clock{}", l.spd_byte,
                      l.name, unit, t.also)};
}

const std::vector<FatalReading>& fatal_readings() {
  static const std::vector<FatalReading> table = [] {
    std::vector<FatalReading> rows = {
        {Fatal::alt_cl4_800,
         {0x32},
         "alternative tables on a host bridge of revision 0 with CAS latency 4 at 800 MT/s",
         "input alt_mode_select (2 = alternative tables), HB 0x08 (host bridge revision), the CAS "
         "latency chosen (cas_override, SPD byte 18) and the rate (freq_override)"},
        {Fatal::no_cas_latency,
         {0x10},
         "no frequency from the starting one down to 533 MT/s has a CAS latency every DIMM "
         "supports",
         "SPD byte 18 (CAS latencies) and the cycle/access times at each latency, bytes 9/10, "
         "23/24 and 25/26, of every DIMM (ddr2init spd FILE); the start is set by HB 0xE3 bits 7:6 "
         "(frequency cap), the FSB and input freq_override"},
        {Fatal::rate_above_fsb,
         {0x24},
         "the memory data rate asked for is above the FSB data rate, or the controller took up "
         "a faster frequency than the one asked for (the timings were derived for the rate asked)",
         "input freq_override against the FSB (MC 0xC00 bits 2:0: 0 = 1066, 1 = 533, 2 = 800 "
         "MT/s); MC 0xC00 bits 6:4 as read back (the frequency the controller took); on a resume "
         "the saved block's frequency and FSB fields"},
        {Fatal::freq_zero,
         {0x27, 0x28, 0x32},
         "frequency index 0 (clock ratio after 0x27, frequency settings after 0x28, latency "
         "tables after 0x32)",
         "on a resume the saved block's frequency field (word 0 bits 2:0, CMOS 0x85 bits 2:0); "
         "MC 0xC00 bits 6:4 read back as 0"},
        {Fatal::phase_coarse,
         {0x30},
         "the clock-crossing phase needs a coarse step above 15",
         "the phase sampler MC 0x180 (control), 0x184/0x188 (samples) and the crossing phase MC "
         "0x190 it leads to; the clock routing of the board"},
        {Fatal::phase_fine,
         {0x30},
         "the clock-crossing phase needs a fine step above 7",
         "the phase sampler MC 0x180, 0x184/0x188 and the crossing phase MC 0x190 bits 6:4"},
        {Fatal::rcven_high,
         {0x38},
         "the receive-enable coarse delay would pass 15 (confirming step, low region)",
         "the receive-enable lane status MC 0x5CC - 0x10 x lane, bit 6 (channel 1 at +0x400) and "
         "the coarse delay MC 0x248 bits 19:16; the strobe (DQS) routing of that lane"},
        {Fatal::rcven_low,
         {0x38},
         "the receive-enable coarse delay would go below 0",
         "the receive-enable lane status MC 0x5CC - 0x10 x lane, bit 6 (channel 1 at +0x400): a "
         "lane that never shows the preamble; the strobe (DQS) routing of that lane"},
        {Fatal::rcven_first,
         {0x38},
         "the receive-enable coarse delay would pass 15 in the first search",
         "the receive-enable lane status MC 0x5CC - 0x10 x lane, bit 6 (channel 1 at +0x400) and "
         "the CAS latency (the search starts at CL + 4 clocks): a lane whose strobe comes late"},
        {Fatal::pop_code,
         {0x30},
         "a populated channel's population code is outside 1 to 15",
         "the DIMMs of the channel: a dual-rank x16 DIMM (SPD byte 5 = 1, byte 13 = 16) alone in "
         "its channel has no population code; on a resume the saved block's population codes "
         "(word 0 bits 27:24 and 31:28)"},
        {Fatal::io_freq_ch0,
         {0x30},
         "frequency outside 533..800 MT/s on the I/O timing table path, channel 0",
         "the frequency index (saved block word 0 bits 2:0 on a resume)"},
        {Fatal::io_freq_ch1,
         {0x30},
         "frequency outside 533..800 MT/s on the I/O timing table path, channel 1",
         "the frequency index (saved block word 0 bits 2:0 on a resume)"},
        {Fatal::no_channel,
         {0x30},
         "no channel is populated",
         "on a resume the saved block's rank masks (word 0 bits 19:16 and 23:20) are both 0"},
        {Fatal::spd_type,
         {0x04},
         "SPD byte 2 (memory type) is not DDR2 SDRAM (0x08)",
         "SPD byte 2 of each DIMM (ddr2init spd FILE)"},
        {Fatal::spd_type,
         {0x05},
         "SPD byte 20 (module type) is not an unbuffered DIMM (0x02)",
         "SPD byte 20 of each DIMM: registered and SO-DIMMs are refused"},
        {Fatal::saved_block,
         {0x03},
         "the saved block read from CMOS is damaged (resume path): frequency index above 3, FSB "
         "code above 2, CAS field above 3, a memory rate above the FSB rate, or a geometry code "
         "above 9 on a present rank",
         "CMOS 0x85-0x87 and 0xA7-0xB3 (the saved block; ddr2init boot --saved HEX decodes one): "
         "the CMOS battery, or another writer of those bytes"},
        {Fatal::spd_ranks,
         {0x07},
         "SPD byte 5: more than two ranks",
         "SPD byte 5 bits 2:0 (ranks - 1) of each DIMM"},
        {Fatal::spd_width_banks,
         {0x08},
         "SPD byte 13 (device width) neither 8 nor 16, or byte 17 (banks) neither 4 nor 8",
         "SPD bytes 13 and 17 of each DIMM: x4 devices are refused"},
        {Fatal::memory_or_cas,
         {0x40},
         "less than 256 MB of memory in the two channels",
         "the DIMM sizes (SPD bytes 5 and 31) of every slot"},
        {Fatal::memory_or_cas,
         {0x32, 0x36},
         "CAS field above 3: CAS latency above 6 (latency tables after 0x32, mode register "
         "after 0x36)",
         "input cas_override (CL - 2, at most 4); on a resume the saved block's CAS field (word 0 "
         "bits 14:12)"},
        {Fatal::freq_override,
         {0x10},
         "input freq_override is above 3",
         "input freq_override (0 automatic, 1 = 533, 2 = 667, 3 = 800 MT/s)"},
        {Fatal::spd_burst,
         {0x15},
         "SPD byte 16: no burst length 8",
         "SPD byte 16 bit 3 of each DIMM"},
        {Fatal::no_dimm,
         {0xDD},
         "no DIMM in any slot",
         "the SPD EEPROMs on SMBus (addresses 0x50 to 0x53, ddr2init spd FILE for a dump), "
         "HB 0xE9 bits 4 and 5 (second slots / channel 1 not read), D31F3 0x40 (SMBus host "
         "enable)"},
        {Fatal::fsb_code,
         {0x09},
         "the FSB code (MC 0xC00 bits 2:0) is above 2",
         "the FSB straps: MC 0xC00 bits 2:0 (0 = 1066, 1 = 533, 2 = 800 MT/s)"},
        {Fatal::map_request,
         {0x41},
         "graphics memory or translation table above 8 MB, a PCI hole above 4096 MB, or graphics "
         "memory and translation table together larger than the memory below the low top",
         "input gfx_mem_mb, gtt_mem_mb (at most 8 each) and pci_hole_mb (at most 4096, 0 = 1024)"},
        {Fatal::table_index,
         {0x24, 0x42},
         "a value read back has no row in the table it indexes (internal check)",
         "after 0x24: MC 0xC00 bits 6:4 read back 4 to 7; after 0x42: the geometry bytes MC "
         "0x208..0x20B (channel 1: 0x608..0x60B) read back above 9 on a present rank"},
    };
    for (const TimingStop& t : kTimingStops) rows.push_back(timing_reading(t));
    return rows;
  }();
  return table;
}

// The progress codes of a full boot in the order they are first shown.
const std::vector<u8>& progress_order() {
  static const std::vector<u8> order = [] {
    std::vector<u8> v;
    for (const ddr2::CodeName& c : ddr2::progress_codes)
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

template <class Pred>
std::optional<Shown> find_board(const Evidence& e, Pred pred) {
  std::optional<Shown> s;
  for (const ShippedBoard& b : e.boards)
    for (const ShippedBoot& r : b.boots) {
      if (!pred(r)) continue;
      if (!s)
        s = Shown{boot_name(b, r), r.explanation, 0};
      else
        ++s->more;
    }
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
  if (code == 0xA0) out += indent_row("before", "none: the module's first code on port 0x80");
  // Where the code shows more than once, or on another port too.
  struct Note {
    u8 code;
    const char* text;
  };
  static constexpr Note kNotes[] = {
      {0x01, "also the first write of the entry, on port 0x85 (before 0xA0 on port 0x80)"},
      {0x03, "shown again just before a reset request on port 0xCF9"},
      {0x09, "shown by the SPD analysis, the FSB code read and the CAS-latency loop"},
      {0x11, "shown once by the timing derivation before its first DIMM, then per DIMM"},
      {0x21, "on the resume path shown on port 0x84 at the start of the programming sequence"},
  };
  for (const Note& n : kNotes)
    if (n.code == code) out += indent_row("note", n.text);
  if (!before.empty()) out += indent_row("after", code_list(before));
  if (!after.empty()) out += indent_row("next", code_list(after));
  std::string stays = "the module is in this step: it did not reach the next code";
  if (code == 0x45)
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

std::string fatal_reading(u8 code, const FatalReading& f, const Evidence& e) {
  std::string after;
  for (u8 p : f.after) after += (after.empty() ? "" : "; ") + progress_text(p);
  std::string out =
      fmt::format("fatal code {} (the word 0xEE{:02X} on port 0x80)\n", hex2(code), code);
  out += indent_row("after", after);
  out += indent_row("means", f.condition);
  out += indent_row("check", f.check);
  // A shipped board for each progress code the stop can follow.
  for (u8 p : f.after) {
    const auto shown = find_board(e, [&](const ShippedBoot& r) {
      return r.outcome == sim::Outcome::fatal && r.fatal_code == code && r.last_progress == p;
    });
    const std::string line = shown_line(shown);
    out += indent_row("shown by",
                      f.after.size() > 1 ? fmt::format("after {:02X}: {}", p, line) : line);
  }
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
  std::vector<const FatalReading*> fatal;
  for (const FatalReading& f : fatal_readings())
    if (f.code == c.value) fatal.push_back(&f);
  const bool progress = !c.word && is_progress(c.value);
  if (fatal.empty() && !progress) {
    std::string known;
    std::set<u8> codes;
    for (const FatalReading& f : fatal_readings()) codes.insert(f.code);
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
  std::vector<std::pair<const FatalReading*, FatalReading>> kept;
  for (const FatalReading* f : fatal) {
    FatalReading narrowed = *f;
    if (after) {
      if (std::ranges::find(f->after, *after) == f->after.end()) continue;
      narrowed.after = {*after};
    }
    kept.emplace_back(f, narrowed);
  }
  if (!keep_progress && kept.empty()) {
    std::set<u8> can;
    for (const FatalReading* f : fatal) can.insert(f->after.begin(), f->after.end());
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
    out += fatal_reading(c.value, kept[i].second, e);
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
