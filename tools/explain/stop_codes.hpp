// The reference of the module's codes, docs/stop-codes.md, as the tool
// writes it: the progress codes, every fatal stop from the table of stops,
// and the resets.
#pragma once

#include <string>

namespace tool {

std::string stop_codes_document();

}  // namespace tool
