// Image backend of the platform primitives: each access is one instruction of
// the exact width (a set or clear of bits one read-modify-write instruction),
// so that the compiler can neither merge nor reshape it.
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"

namespace ddr2 {

namespace {
// The register at an address, as the memory operand of one instruction: the
// compiler picks the addressing mode (an address in a register, or a
// channel's offset added to one), never the instruction or its width.
template <class T>
volatile T& at_address(u32 addr) {
  return *reinterpret_cast<volatile T*>(addr);
}
}  // namespace

u8 mmio_read8(u32 addr) {
  u8 v;
  asm volatile("movb %1, %0" : "=q"(v) : "m"(at_address<u8>(addr)) : "memory");
  return v;
}
u16 mmio_read16(u32 addr) {
  u16 v;
  asm volatile("movw %1, %0" : "=r"(v) : "m"(at_address<u16>(addr)) : "memory");
  return v;
}
u32 mmio_read32(u32 addr) {
  u32 v;
  asm volatile("movl %1, %0" : "=r"(v) : "m"(at_address<u32>(addr)) : "memory");
  return v;
}
void mmio_write8(u32 addr, u8 value) {
  asm volatile("movb %1, %0" : "=m"(at_address<u8>(addr)) : "iq"(value) : "memory");
}
void mmio_write16(u32 addr, u16 value) {
  asm volatile("movw %1, %0" : "=m"(at_address<u16>(addr)) : "ir"(value) : "memory");
}
void mmio_write32(u32 addr, u32 value) {
  asm volatile("movl %1, %0" : "=m"(at_address<u32>(addr)) : "ir"(value) : "memory");
}
// A set or a clear of bits is one read-modify-write instruction of the
// width: the processor reads the register once and writes it once.
void mmio_or8(u32 addr, u8 bits) {
  asm volatile("orb %1, %0" : "+m"(at_address<u8>(addr)) : "iq"(bits) : "memory");
}
void mmio_or16(u32 addr, u16 bits) {
  asm volatile("orw %1, %0" : "+m"(at_address<u16>(addr)) : "ir"(bits) : "memory");
}
void mmio_or32(u32 addr, u32 bits) {
  asm volatile("orl %1, %0" : "+m"(at_address<u32>(addr)) : "ir"(bits) : "memory");
}
void mmio_and8(u32 addr, u8 keep) {
  asm volatile("andb %1, %0" : "+m"(at_address<u8>(addr)) : "iq"(keep) : "memory");
}
void mmio_and16(u32 addr, u16 keep) {
  asm volatile("andw %1, %0" : "+m"(at_address<u16>(addr)) : "ir"(keep) : "memory");
}
void mmio_and32(u32 addr, u32 keep) {
  asm volatile("andl %1, %0" : "+m"(at_address<u32>(addr)) : "ir"(keep) : "memory");
}
u8 port_in8(u16 port) {
  u8 v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port) : "memory");
  return v;
}
void port_out8(u16 port, u8 value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
void port_out16(u16 port, u16 value) {
  asm volatile("outw %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
[[noreturn]] void halt_forever() {
  for (;;) asm volatile("cli; hlt" : : : "memory");
}

}  // namespace ddr2

// The compiler may turn record copies and clears into calls of these.
extern "C" void* memset(void* dst, int value, __SIZE_TYPE__ n) {
  auto* d = static_cast<volatile unsigned char*>(dst);
  for (__SIZE_TYPE__ i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(value);
  return dst;
}
extern "C" void* memcpy(void* dst, const void* src, __SIZE_TYPE__ n) {
  auto* d = static_cast<volatile unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  for (__SIZE_TYPE__ i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}
