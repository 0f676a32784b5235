// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void start_sampler() {}
u32 read_sampler() { return 0; }
void step_crossing_phase() {}
void step_clock_phase() {}
u8 align_clock_phase(const MemConfig*) { return 1; }
u8 center_crossing_phase(const MemConfig*) { return 1; }

}  // namespace ddr2
