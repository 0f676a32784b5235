#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// The controller's frequency field and compensation cycle.
struct ControllerParams {
  // MC 0xC00 bits 6:4 read back as this after any write of MC 0xC00;
  // without it they read back as written.
  std::optional<u8> freq_readback;
  // After a write that sets MC 0x130 bit 0, the bit reads 1 for this many
  // reads of MC 0x130; the next read finds it clear and the cycle over.
  unsigned comp_busy_reads = 3;
  // CH 0x4A8 of each channel once the cycle is over.
  std::array<u32, 2> comp_result = {0, 0};
};

}  // namespace sim
