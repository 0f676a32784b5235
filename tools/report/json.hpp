// The report of a run for programs; docs/json.md is its contract.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/run/run_board.hpp"

namespace tool {

nlohmann::json json_report(const Run& run);

}  // namespace tool
