// Every fatal stop of the module, once: its code, the progress codes it
// follows (with a shipped board that shows it after each), the condition,
// the culprit, and what to check at the bench. The explanation of a boot,
// its culprit, `ddr2init explain` and docs/stop-codes.md all come from here.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "tools/module/terms.hpp"

namespace tool {

// What a stop points at: a DIMM's SPD byte (the boot names the slot and the
// byte), a register or port the module read back, the caller's input (the
// record or a field of it), both of the last two, or nothing in particular.
enum class CulpritKind : u8 { none, spd_byte, reg, input, reg_and_input };

struct Culprit {
  CulpritKind kind = CulpritKind::none;
  const char* reg = "";    // "MC 0xC00 bits 6:4 (frequency taken)"
  const char* input = "";  // "freq_override", "saved block"
};

// A progress code a stop follows, a shipped board (boards/NAME.toml) that
// shows the stop after it ("" when none does), and the step's own words
// where one condition is checked in several steps.
struct StopStep {
  u8 progress;
  const char* board = "";
  const char* words = "";  // "when writing the clock-ratio patterns"
};

struct Detail;
// The stop in the boot's own values ("slot 1, SPD byte 13 (device width) is
// 4, neither 8 nor 16"); empty where the boot holds nothing to add.
using DetailFn = std::string (*)(const Detail&);

struct Stop {
  u8 code;
  // The steps it follows; none: after any step that has no row of its own.
  std::vector<StopStep> after;
  std::string condition;
  Culprit culprit;
  std::string check;  // what to look at on the bench
  DetailFn detail = nullptr;
};

// The rows in the order a boot meets their checks.
std::span<const Stop> stops();

// The row of a fatal code after a progress code: the row for that step,
// else the code's row for any step; nullptr when the code has neither.
const Stop* find_stop(u8 code, u8 progress);
// The step of a row that is `progress`; nullptr when the row does not
// follow it.
const StopStep* step_of(const Stop& s, u8 progress);
// "when writing the clock-ratio patterns" after the condition, where the
// step has words of its own.
std::string condition_at(const Stop& s, u8 progress);

}  // namespace tool
