// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void program_latency_settings(const MemConfig*) {}

}  // namespace ddr2
