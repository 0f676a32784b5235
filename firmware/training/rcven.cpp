// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void rcven_calibrate(MemConfig*) {}
void train_receive_enable(MemConfig*) {}
u8 probe_all_high(u32, u32) { return 0; }
u8 probe_all_low(u32, u32) { return 0; }

}  // namespace ddr2
