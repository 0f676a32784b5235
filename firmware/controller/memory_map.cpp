// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void program_memory_map(const MemConfig*, const MemInitInput*) {}

}  // namespace ddr2
