// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

u8 program_io_timing(const MemConfig*) { return 1; }

}  // namespace ddr2
