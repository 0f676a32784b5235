// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void save_config(const MemConfig*, MemInitOutput*) {}
void restore_config(MemConfig*, MemInitInput*) {}

}  // namespace ddr2
