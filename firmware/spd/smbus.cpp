// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void read_spd_all(SpdBuffer*) {}
i32 smbus_read_spd(u8, u32, u32, u8*) { return -1; }

}  // namespace ddr2
