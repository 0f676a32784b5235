#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace sim {

// The phase sampler behind MC 0x180..0x188 (clock phase and crossing phase).
struct SamplerParams {};

}  // namespace sim
