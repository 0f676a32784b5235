// docs/stop-codes.md, written from the table of stops and the names of the
// progress codes: ddr2init --write-stop-codes FILE. The prose around the
// tables is held here; a test holds the committed document to this text.
#include "tools/explain/stop_codes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tools/explain/stops.hpp"
#include "tools/module/progress_names.hpp"

namespace tool {

namespace {

// The raw string ends in an empty line because fatal_table() is appended directly and Markdown
// needs that gap before a table. The progress codes listed here are typed by hand and do not come
// from progress_names, so a changed code has to be edited in both places.
constexpr const char* kHead = R"(# Progress codes and stops

<!-- Written by `ddr2init --write-stop-codes docs/stop-codes.md` from the
tool's table of stops (tools/explain/stops.cpp): edit the table or the prose
in tools/explain/stop_codes.cpp, then write the file again. -->

`ddr2init explain CODE` tells any of these codes as a POST card shows it
(`E3`, `EEE3`, `25`): the step before it, what to check, and a shipped
board that shows it.

The module has no error results and no log. It shows how far it got with
one-byte progress codes on port 0x80, and ends every condition it cannot
serve with a **fatal stop**: one word write of `0xEE00 + code` to port 0x80,
then `cli; hlt` forever. The last progress code and the fatal code together
name the check that failed.

One refusal stops without the fatal word: a rank geometry the module does
not support (SPD rows/columns/banks/width with no geometry code). Port 0x80
then keeps showing progress code 0x21 and the processor halts.

## Progress codes

| Code(s) | Where |
|---|---|
| 0x01 on port 0x85 | first write of the entry |
| 0xA0 | entry |
| 0x01 | host bridge set up, controller window next |
| 0x02, 0x03 | TPM ready; in-progress check (0x03 again before a reset) |
| 0xDD | full path: SPD is read next |
| 0x04 .. 0x08 | DIMM validation, once per present DIMM: 0x04 memory type, 0x05 module type, 0x06/0x07 ranks, 0x08 device width and banks |
| 0x09, 0x09, 0x10 | FSB code read, CAS latencies gathered, frequency search |
| 0x11 .. 0x19, 0x20 | timing derivation per present DIMM: tRAS, tRP, tRCD, refresh, burst length, tWR, tRFC, tWTR, tRRD, tRTP |
| 0x21 | rank geometry and population codes |
| 0x21 on port 0x84 | resume path, at the start of the programming sequence |
| 0x22 .. 0x29, 0x30 .. 0x39, 0x40 .. 0x45 | programming sequence, one code before each step (see below) |

Programming sequence: 0x22 start, 0x23 warm-start decision done, 0x24 memory
frequency, 0x25/0x26 clock control, 0x27 clock ratio, 0x28 frequency
settings, 0x29 DRAM timings, 0x30 I/O timing and clock-crossing calibration,
0x31 drive settings, 0x32 latency tables, 0x33 compensation result, 0x34
default rank map, 0x35 pre-initialisation setup, 0x36 DRAM initialisation
commands, 0x37 post-initialisation setup, 0x38 receive-enable calibration,
0x39 rank boundaries, 0x40 channel mode, 0x41 memory map, 0x42 final channel
settings, 0x43 closing writes, 0x44 and 0x45 done.

The codes from 0x01 to 0x45 read as decimal numbers written in hexadecimal
digits: 0x09 is followed by 0x10, 0x19 by 0x20, and so on.

## Fatal codes

Each row is one check of the module: the progress code it follows, what it
means, the culprit a boot's report names (`culprit` in `--json`), what to
look at on the bench, and a shipped board that shows it
(`ddr2init boot boards/NAME.toml`).

)";

// The opening line break puts an empty line between the last table row and the first paragraph,
// and the closing heading is the one byte_wide_card() fills. The clock limits quoted here are
// plain text, while the table rows read theirs from ddr2::timing_limits: a changed limit updates
// its row but leaves these numbers behind.
constexpr const char* kAfterTable = R"(
The clock limits of 0xEC, 0xEB, 0xEE and 0xE0 after 0x16 are the most that
both the register field carrying each count and its field in the saved
block hold (tRAS: 9 to 24 clocks in the block's 4 bits, CH 0x250 bits 15:11
would hold 31; tRP and tRCD: 3 to 10 clocks in the block's 3 bits, which
leaves room for the eight-bank flag in CH 0x252 and 0x25B bits 12:9; tWR:
the DDR2 mode register's write recovery, 2 to 8 clocks), so no count is
programmed wrapped or as another value, in the boot that derives it or in a
resume from the block it saves.
They apply to what the SPD analysis derives; the caller's `trcd_override`, `trp_override`,
`tras_override` and `trfc_override` reach their fields as given.

0xE8 always follows 0xDD: a slot that answered holds a DIMM, and validation
either accepts it or stops with its own code, so no validation code (0x04 to
0x08) is shown before 0xE8.

A controller that takes up another frequency than the one asked for (MC
0xC00 bits 6:4 read back as another index from 1 to 3) stops with 0x25
after 0x24, a slower one too: the timings were derived for the rate asked,
and a warm start would keep the slower clock while it programs them.

0xE0 after 0x14 refuses a DIMM that needs a 3.9 us refresh period: the
module programs the 7.8 us interval, and the saved block has no field that
could carry a shorter one to a resume.

### Stops a register read-back can cause

The module reads back two kinds of value that index its tables. Hardware
that answers them with a value the module never wrote ends the boot in the
internal stop 0xFF: its rows after 0x24 and 0x42 above name the register
read back and the values that stop. After any other step 0xFF stands for a
defect of the module.

### On a byte-wide POST card

)";

// byte_wide_card() ends in one line break, and the one that opens this text makes the empty line
// before the heading.
constexpr const char* kResets = R"(
## Resets

| Value on port 0xCF9 | When | Then |
|---|---|---|
| 0x0E | an earlier call did not finish (in-progress bit found set) or the power-failure status bit is set; a warm start whose populated channel is not marked done | the module goes on; the platform resets when it can |
| 0x06 | host bridge revision 0 on a warm start, once (reset-done bit) | the module waits for the reset forever |

Before a reset the module clears the in-progress bit (D31F0 0xA2 bit 7). How
the simulated platform answers each request is in `reset-model.md`.

### The in-progress bit

The module sets the in-progress bit just after the check at progress 0x03
and clears it as the last access of the call: on the full path after the
16 bytes of the saved block are written to CMOS, on the resume path (which
writes no block) after progress 0x45. A call that ends otherwise once the
bit is set (a stop, a hang, a power loss) leaves it set, and the bit keeps
through every reset but a power cycle, so the next boot sees it:

| The earlier call ended | CMOS block | The next boot |
|---|---|---|
| before the bit was set (up to progress 0x03) | the last good block | nothing to see: no reset for it |
| stopped, hung or lost power after 0x03 and before the save | the last good block | requests the reset 0x0E at 0x03 |
| lost power inside the save (before one of its 32 port writes, or before the write that clears the bit) | the block as far as the save got: new bytes up to the cut, old ones after it | requests the reset 0x0E at 0x03; the block may be one no boot wrote, and is whole again once a full boot completes |
| completed | the new block (full path); unchanged (resume) | no reset for it |

The next boot cannot tell the two middle rows apart: the block carries no
check value. A resume boot after a save cut short still restores the block
as read (the module trusts what it reads); the reset request at 0x03 is the
sign to boot the full path instead.
)";

// A table cell: the text with its bars escaped.
std::string cell(std::string_view text) {
  std::string s;
  // An unescaped bar would end the cell and shift the columns after it. Line breaks pass through
  // unchanged, so the texts of the table have to stay on one line.
  for (char c : text) {
    if (c == '|') s += '\\';
    s += c;
  }
  return s;
}

// Upper case with a leading zero, so a code of 8 reads 0x08 as in the prose tables.
std::string hex(u8 code) { return fmt::format("0x{:02X}", code); }

std::string after_cell(const Stop& s) {
  // An empty list marks the row that find_stop() falls back to, not a row whose steps are unknown.
  if (s.after.empty()) return "any other step";
  std::string t;
  for (const StopStep& p : s.after) t += (t.empty() ? "" : ", ") + hex(p.progress);
  return t;
}

// The condition, with the words of each step where the steps have their own.
std::string condition_cell(const Stop& s) {
  std::string steps;
  // This tests the first character, so words may be empty but must not be null. The row for a CAS
  // field above 3 gets "(0x32: in the latency tables, which have no row for it; 0x36: when
  // building the mode register)" after its condition.
  for (const StopStep& p : s.after)
    if (*p.words) steps += fmt::format("{}{}: {}", steps.empty() ? "" : "; ", hex(p.progress), p.words);
  return steps.empty() ? s.condition : fmt::format("{} ({})", s.condition, steps);
}

std::string culprit_cell(const Culprit& c) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. The slot and byte of an SPD culprit are known only from a boot, so that
  // case stays general.
  switch (c.kind) {
    case CulpritKind::none: return "";
    case CulpritKind::spd_byte: return "a DIMM's SPD byte";
    case CulpritKind::reg: return fmt::format("register {}", c.reg);
    case CulpritKind::input: return fmt::format("input {}", c.input);
    case CulpritKind::reg_and_input: return fmt::format("register {}; input {}", c.reg, c.input);
  }
  return "";
}

std::string board_cell(const Stop& s) {
  std::string t;
  for (const StopStep& p : s.after) {
    // A single step needs no code in front, as the second column already gives it. With several,
    // each board is tied to its step: the row for frequency index 0 reads "0x27:
    // boards/saved-freq-0.toml; 0x28: none; 0x32: none". A row without steps leaves the cell
    // empty.
    const std::string board = *p.board ? fmt::format("boards/{}.toml", p.board) : "none";
    t += (t.empty() ? "" : "; ") + (s.after.size() > 1 ? hex(p.progress) + ": " + board : board);
  }
  return t;
}

std::string fatal_table() {
  // Pointers into the table that stops() keeps for the whole run, so sorting neither copies the
  // rows nor disturbs the boot order other callers see.
  std::vector<const Stop*> rows;
  for (const Stop& s : stops()) rows.push_back(&s);
  // The sort is stable, so rows that share a code stay in boot order: the spd_type rows remain
  // memory type, module type, refresh.
  std::ranges::stable_sort(rows, {}, &Stop::code);
  std::string t =
      "| Code | After progress | Condition | Culprit | What to check | Shown by |\n"
      "|---|---|---|---|---|---|\n";
  // Six cells, to match the header above. The first two hold only hex codes and fixed words
  // without bars, so they skip cell().
  for (const Stop* s : rows)
    t += fmt::format("| {} | {} | {} | {} | {} | {} |\n", hex(s->code), after_cell(*s),
                     cell(condition_cell(*s)), cell(culprit_cell(s->culprit)), cell(s->check),
                     cell(board_cell(*s)));
  return t;
}

// The fatal codes that are progress codes too, as a byte-wide card shows
// both alike.
std::string byte_wide_card() {
  // Several rows can share a code; the set drops the repeats and gives the ascending order that
  // both lists below follow. 0x25 is such a code, a progress step and also the stop for a refused
  // memory rate.
  std::set<u8> both;
  for (const Stop& s : stops())
    for (const ProgressName& p : progress_names)
      if (p.code == s.code) both.insert(s.code);
  std::vector<std::string> codes, words;
  for (u8 c : both) {
    codes.push_back(hex(c));
    words.push_back(fmt::format("`EE{:02X}`", c));
  }
  // Three items give "a, b and c" when last is " and ", two give "a and b". The test for i == 0
  // comes first, so a single item gets no separator.
  auto list = [](const std::vector<std::string>& v, const char* last) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i)
      s += (i == 0 ? "" : i + 1 == v.size() ? last : ", ") + v[i];
    return s;
  };
  return fmt::format(
      "A fatal stop writes a word: `0xEE` in the high byte, the code in the low\n"
      "byte. A display that shows only the low byte of port 0x80 shows the fatal\n"
      "codes {} as the progress codes of the same value.\n"
      "Tell them apart by what follows: a progress code is followed by the next\n"
      "step's code within moments, a fatal stop by nothing, and a two-digit card\n"
      "that latches words shows {}.\n",
      list(codes, " and "), list(words, " or "));
}

}  // namespace

// The order is fixed by the texts, as each piece relies on the line breaks that end the one
// before. Nothing here depends on a board or a boot: the result changes only with the prose, the
// table of stops, the timing limits and names it uses, or progress_names, and then the committed
// document has to be written again.
std::string stop_codes_document() {
  return kHead + fatal_table() + kAfterTable + byte_wide_card() + kResets;
}

}  // namespace tool
