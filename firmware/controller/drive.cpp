// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void program_drive_settings(const MemConfig*) {}
void apply_compensation_result(const MemConfig*) {}

}  // namespace ddr2
