// Progress codes, fatal stops and reset requests.
#pragma once

#include "ddr2/codes.hpp"
#include "ddr2/types.hpp"

namespace ddr2 {

struct ResetValue {
  static constexpr u8 platform = 0x0E;           // platform_reset
  static constexpr u8 warm_start_rev0 = 0x06;    // revision-0 warm-start reset
};

void post_code(u8 code);
[[noreturn]] void fatal_stop(u8 code);
void io_delay();
void platform_reset();

// Checked table access: an index outside the table is a fatal stop, never a
// read outside it. The documented checks keep every index in range; this is
// the last line of defence.
template <class T, usize N>
constexpr const T& at(const T (&table)[N], usize index) {
  if (index >= N) fatal_stop(Fatal::table_index);
  return table[index];
}
template <class T, usize N>
constexpr T& at(T (&table)[N], usize index) {
  if (index >= N) fatal_stop(Fatal::table_index);
  return table[index];
}

}  // namespace ddr2
