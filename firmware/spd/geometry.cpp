// Placeholder until this stage is written.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

void analyze_spd(const MemInitInput*, const SpdBuffer*, MemConfig*) {}
void encode_rank_geometry(MemConfig*) {}
u8 lookup_geometry_code(u8, const MemConfig*) { return 0; }

}  // namespace ddr2
