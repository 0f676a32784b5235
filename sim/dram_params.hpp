#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// The DRAM devices of every rank.
struct DramParams {};

}  // namespace sim
