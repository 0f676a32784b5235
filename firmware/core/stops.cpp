// Progress codes, fatal stops, the settling delay and the reset request.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {
constexpr u16 kFatalWord = 0xEE00;
// D31F0 0xAC: bit 20 set before a reset request, except on revision 0; its
// meaning is not known.
struct ResetControl : D31f0Fields<u32, ResetControl> {
  static constexpr F<20, 1> bit20{};
};
constexpr ResetControl kResetControlReg{0xAC};
}  // namespace

void post_code(u8 code) { port_out8(Ports::post, code); }

void fatal_stop(u8 code) {
  port_out16(Ports::post, static_cast<u16>(kFatalWord + code));
  halt_forever();
}

void table_index_stop() { fatal_stop(Fatal::table_index); }

void io_delay() { (void)port_in8(Ports::delay); }

void platform_reset() {
  if (D31f0::revision.read() != 0) kResetControlReg.set(ResetControl::bit20);
  port_out8(Ports::reset_control, ResetValue::platform);
}

}  // namespace ddr2
