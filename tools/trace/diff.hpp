// Two traces compared as they are read: where their accesses first part,
// with the lines around it (- from the first, + from the second), and the
// annotation lines (input and output records, ends) that differ, in words.
#pragma once

#include <string>

namespace tool {

// ddr2init trace diff: the comparison on standard output, with `context`
// accesses around the first difference; the exit status, 0 for equal
// traces and 1 for traces that differ.
int diff_traces(const std::string& path_a, const std::string& path_b, unsigned context);

}  // namespace tool
