// The read-modify-write of each width, once for all registers.
#include "ddr2/reg.hpp"

namespace ddr2 {

void mmio_update8(u32 a, u8 keep, u8 set) {
  const u8 v = mmio_read8(a);
  mmio_write8(a, static_cast<u8>((v & keep) | set));
}
void mmio_update16(u32 a, u16 keep, u16 set) {
  const u16 v = mmio_read16(a);
  mmio_write16(a, static_cast<u16>((v & keep) | set));
}
void mmio_update32(u32 a, u32 keep, u32 set) {
  const u32 v = mmio_read32(a);
  mmio_write32(a, (v & keep) | set);
}

}  // namespace ddr2
