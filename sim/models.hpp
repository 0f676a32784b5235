// Parameters of the behavioural models a board can set. Each model owns its
// struct; a default-constructed struct gives a healthy machine.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// The controller's frequency field, compensation cycle and warm-start state.
struct ControllerParams {
  std::optional<u8> freq_readback;          // MC 0xC00 bits 6:4 read back as this
  unsigned comp_busy_reads = 3;             // MC 0x130 bit 0 clears after this many reads
  std::array<u32, 2> comp_result = {0, 0};  // CH 0x4A8 of each channel
};

// The phase sampler behind MC 0x180..0x188 (clock phase and crossing phase).
struct SamplerParams {};

// Receive-enable lanes: the true delay of every byte lane.
struct RcvenParams {};

// The DRAM devices of every rank.
struct DramParams {};

}  // namespace sim
