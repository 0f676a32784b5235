// Host backend of the module's platform primitives: every access goes to the
// simulated machine of the current thread, and halt_forever ends the boot.
#include "ddr2/platform.hpp"
#include "sim/machine.hpp"

namespace ddr2 {

u8 mmio_read8(u32 addr) { return static_cast<u8>(sim::current_machine().mem_read(addr, 1)); }
u16 mmio_read16(u32 addr) { return static_cast<u16>(sim::current_machine().mem_read(addr, 2)); }
u32 mmio_read32(u32 addr) { return sim::current_machine().mem_read(addr, 4); }
void mmio_write8(u32 addr, u8 value) { sim::current_machine().mem_write(addr, 1, value); }
void mmio_write16(u32 addr, u16 value) { sim::current_machine().mem_write(addr, 2, value); }
void mmio_write32(u32 addr, u32 value) { sim::current_machine().mem_write(addr, 4, value); }
// A read-modify-write: the read, then the write of what it returned
// combined with the bits.
void mmio_or8(u32 addr, u8 bits) {
  sim::current_machine().mem_update(addr, 1, [bits](u32 v) { return static_cast<u8>(v | bits); });
}
void mmio_or16(u32 addr, u16 bits) {
  sim::current_machine().mem_update(addr, 2, [bits](u32 v) { return static_cast<u16>(v | bits); });
}
void mmio_or32(u32 addr, u32 bits) {
  sim::current_machine().mem_update(addr, 4, [bits](u32 v) { return v | bits; });
}
void mmio_and8(u32 addr, u8 keep) {
  sim::current_machine().mem_update(addr, 1, [keep](u32 v) { return static_cast<u8>(v & keep); });
}
void mmio_and16(u32 addr, u16 keep) {
  sim::current_machine().mem_update(addr, 2, [keep](u32 v) { return static_cast<u16>(v & keep); });
}
void mmio_and32(u32 addr, u32 keep) {
  sim::current_machine().mem_update(addr, 4, [keep](u32 v) { return v & keep; });
}
u8 port_in8(u16 port) { return static_cast<u8>(sim::current_machine().port_read(port, 1)); }
void port_out8(u16 port, u8 value) { sim::current_machine().port_write(port, 1, value); }
void port_out16(u16 port, u16 value) { sim::current_machine().port_write(port, 2, value); }
void halt_forever() { sim::current_machine().halt(); }

}  // namespace ddr2
