#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// The controller's frequency field, compensation cycle and warm-start state.
struct ControllerParams {
  std::optional<u8> freq_readback;          // MC 0xC00 bits 6:4 read back as this
  unsigned comp_busy_reads = 3;             // MC 0x130 bit 0 clears after this many reads
  std::array<u32, 2> comp_result = {0, 0};  // CH 0x4A8 of each channel
};

}  // namespace sim
