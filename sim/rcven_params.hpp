#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// Receive-enable lanes: the true delay of every byte lane.
struct RcvenParams {};

}  // namespace sim
