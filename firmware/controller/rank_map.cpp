// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void set_map_defaults() {}
void program_rank_boundaries(MemConfig*) {}
void program_channel_mode(const MemConfig*) {}

}  // namespace ddr2
