// What the benchmarks share: the default board's population built from the
// shipped SPD image of its DIMMs (slots 0 and 2), with the model's defaults.
#pragma once

#include <string>

#include "sim/board.hpp"
#include "sim/spd_image.hpp"

namespace bench {

inline sim::Board default_board() {
  sim::Board b;
  const auto image =
      sim::load_spd_image(std::string(DDR2_SOURCE_DIR) + "/boards/spd/ddr2-800-555_1gb-x8_1r.hex");
  b.spd[0] = image;
  b.spd[2] = image;
  return b;
}

}  // namespace bench
