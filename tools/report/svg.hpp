// One picture of a run: the memory map to scale and the receive-enable lanes.
#pragma once

#include <string>

#include "tools/run/run_board.hpp"

namespace tool {

std::string svg_report(const Run& run);

}  // namespace tool
