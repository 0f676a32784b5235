#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// A lane whose strobe, as its receiver sees it, is given edge by edge: high
// before the first edge, flipping level at each edge (ps, ascending). No
// edges is a strobe stuck high, one edge at 0 a strobe stuck low.
struct RcvenWaveform {
  unsigned channel = 0;
  unsigned lane = 0;  // 0..8, 8 = ECC
  std::vector<std::int32_t> edges_ps;
};

// Receive-enable lanes: where each byte lane's read strobe arrives.
//
// Times are in ps on the scale of the receive-enable delay line, counted
// the way the module counts its lane values: coarse x tCK +
// floor(quarter x tCK / 4) + fine x fine step + the line's fixed insertion delay (the
// fine step and insertion depend on the clocks: 180/88 ps with the 1066
// FSB, 183/92 ps at 533 MT/s or with the 533 FSB, 186/92 ps with the 800
// FSB).
//
// A lane's delay is the receive-enable point its search should find: the
// middle of the strobe's preamble. Before the preamble the strobe floats and
// reads high; the preamble (one clock, delay - tCK/2 to delay + tCK/2) reads
// low; from the first rising edge the strobe toggles each clock (high half,
// low half) for `burst_clocks` clocks, the last low half being the
// postamble, and then floats high again.
struct RcvenParams {
  // By channel and lane (lane 8 = ECC). The default board: lanes a little
  // apart around 20 ns, which every CAS latency from 3 to 6 finds at 533,
  // 667 and 800 MT/s.
  std::array<std::array<std::int32_t, 9>, 2> delay_ps = {{
      {20000, 20070, 20140, 20210, 20280, 20350, 20420, 20490, 20560},
      {20570, 20500, 20430, 20360, 20290, 20220, 20150, 20710, 20640},
  }};
  // Lanes given edge by edge instead of by their delay.
  std::vector<RcvenWaveform> waveforms;
  // Clocks of strobe toggling after the preamble (4 for a burst of 8);
  // 0 = high from the first rising edge on.
  unsigned burst_clocks = 4;
  // Within this many ps of any edge the receiver is unsure: successive
  // samples alternate between low and high (deterministically), so three
  // samples there never agree. 0 = clean edges.
  u32 noise_ps = 0;
  // Reads of MC 0x1A8 that show bit 5 (preparation busy) after each reset.
  unsigned prep_busy_reads = 2;
};

// Where lane `lane` of channel `channel` can open its receiver at a clock
// of `period_ps`: the strobe's preamble, [first, second) in ps on the delay
// line's scale. A lane given by its delay has the preamble around it; a lane
// given edge by edge has it from its first edge (high to low) to its second;
// a lane with fewer than two edges has none (nullopt).
struct RcvenWindow {
  std::int32_t from_ps, to_ps;
};
std::optional<RcvenWindow> rcven_window(const RcvenParams& p, unsigned channel, unsigned lane,
                                        std::int32_t period_ps);

// The receive-enable delay line's fine step and fixed insertion delay, by
// the clocks that drive it: 533 MT/s runs it as with the 533 FSB whatever
// the FSB; otherwise the FSB code selects the row (0: 1066, 1: 533, 2: 800).
// nullopt for an FSB code without a row.
struct RcvenLineScale {
  std::int32_t fine_ps;
  std::int32_t insertion_ps;
};
inline std::optional<RcvenLineScale> rcven_line_scale(unsigned freq_field, unsigned fsb_code) {
  constexpr RcvenLineScale kRows[3] = {{180, 88}, {183, 92}, {186, 92}};
  constexpr unsigned kFreq533 = 1, kRow533 = 1;
  const unsigned row = freq_field == kFreq533 ? kRow533 : fsb_code;
  if (row >= 3) return std::nullopt;
  return kRows[row];
}

}  // namespace sim
