// A trace annotated: each access with the progress step shown when it was
// made, where it lands and the module's name for the register; for port
// 0x80 the progress code or the fatal stop.
#pragma once

#include <optional>
#include <string>

#include "tools/trace/reader.hpp"

namespace tool {

// "0x38 (receive-enable calibration)", or "none yet" before the first code.
std::string step_text(const std::optional<u8>& step);
// The line with its step and its meaning in columns; an annotation as it is.
std::string annotated(const TraceEntry& e);

// ddr2init trace annotate: the trace (a file, - for standard input) on
// standard output, a heading where the step changes; the exit status.
int annotate_trace(const std::string& path);

}  // namespace tool
