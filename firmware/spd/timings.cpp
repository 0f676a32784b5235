// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void derive_timings(const SpdBuffer*, MemConfig*) {}

}  // namespace ddr2
