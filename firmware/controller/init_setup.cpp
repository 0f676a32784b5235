// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void pre_init_channel_setup(const MemConfig*) {}
void post_init_channel_setup(const MemConfig*) {}

}  // namespace ddr2
