// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void set_memory_frequency(MemConfig*) {}
void program_clock_ratio(const MemConfig*) {}
void program_frequency_settings(const MemConfig*) {}

}  // namespace ddr2
