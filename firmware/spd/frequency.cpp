// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void select_frequency_cas(const MemInitInput*, const SpdBuffer*, MemConfig*) {}
u8 apply_freq_override(const MemInitInput*, MemConfig*) { return 0; }
u8 lowest_set_bit(u8) { return 8; }
u8 highest_set_bit(u8) { return 0; }

}  // namespace ddr2
