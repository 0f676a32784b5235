#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// The DRAM devices of every rank.
struct DramParams {
  // false: the machine carries no DRAM model; DRAM reads then return 0 and
  // nothing is checked.
  bool model = true;
  // Value of every DRAM read, command or data.
  u32 read_data = 0;
  // The board's read round trip: memory clocks from the end of a read's CAS
  // latency until its data stands in the controller's capture register (the
  // command's way out, the data's way back and the receive pipeline). The
  // controller must count CL + this many clocks in whole FSB clocks.
  unsigned read_return_clocks = 8;
};

// Number of ranks of the DIMM in one slot as both the module and the DRAM
// model count them, from its SPD image: 0 without a usable DIMM (no image,
// or SPD byte 5 giving more than two ranks), 1, or 2 when SPD byte 5 says two
// ranks and byte 3 (row address bits) is below 16.
unsigned dimm_rank_count(const std::optional<std::vector<u8>>& spd);

class Machine;
struct BootResult;

// Writes the DRAM model's verdict into a result as the end of a boot does
// (BootResult::dram and dram_checked). Machine::call has no boot end: code
// run through it is judged with this. Does nothing without a DRAM model.
void report_dram(Machine& m, BootResult& result);

}  // namespace sim
