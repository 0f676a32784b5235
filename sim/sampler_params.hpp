#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// The phase sampler behind MC 0x180..0x188, and the two phases it is read
// against: the clock phase stepped through MC 0x1F8 bit 19 and the crossing
// phase in MC 0x190.
//
// An eye is a string with one character per position: '1' reads all ones,
// '0' all zeros, 'x' the mixed word. While the crossing phase stands at rest
// (MC 0x190 bits 6:0 = 0, coarse 0 fine 0) the sampler sees the clock phase
// alone and reads `clock_eye`; at any other crossing phase it reads
// `crossing_eye`.
struct SamplerParams {
  // Word reads of MC 0x180 that still show bit 8 clear after a start; the
  // next one shows it set, with the sample in MC 0x184 and MC 0x188.
  unsigned busy_polls = 2;

  // One character per clock-phase step; the phase runs modulo the length of
  // the string (its period). The default has a ones-to-zeros edge at step 12
  // and reads all ones again from step 15 on, so that every extra-step count
  // from 3 to 6 ends aligned.
  std::string clock_eye = "11111111111x00x1";
  // Clock-phase step at power-on and after every reset.
  unsigned clock_start = 0;

  // One character per half coarse step of the crossing phase: coarse c with
  // fine 0 to 3 is position 2c, with fine 4 to 7 position 2c + 1, so the sweep
  // (0,2), (0,6), (1,2) ... (15,6) visits positions 0 to 31 in turn.
  // Positions past the end read as the last character. The default is mixed
  // from (3,2) and all zeros from (4,6): centred at coarse 4 fine 0 in class 1
  // and coarse 4 fine 1 in class 2.
  std::string crossing_eye = "111111xxx0";

  // Coarse steps by which the data's clock crossing lies after the crossing
  // the sampler sees, at 667 and at 800 MT/s: the crossing phase left in
  // MC 0x190 is read back this much earlier on the sampler's eye.
  std::array<unsigned, 2> data_lag_coarse = {0, 2};

  // What an 'x' position returns; 0 or 0xFFFFFFFF would read as all zeros
  // or all ones instead.
  u32 mixed_word = 0x00FF00FF;
};

}  // namespace sim
