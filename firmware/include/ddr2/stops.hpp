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
// Out of line: one call in place of the stop's port write and halt at each
// of the many places that can stop.
[[noreturn, gnu::noinline]] void fatal_stop(u8 code);
// fatal_stop(Fatal::table_index), with nothing to pass: every checked table
// access shares it.
[[noreturn, gnu::noinline]] void table_index_stop();
void io_delay();
void platform_reset();

// Checked table access: an index outside the table is a fatal stop, never a
// read outside it. The documented checks keep every index in range; this is
// the last line of defence.
template <class T, usize N>
constexpr const T& at(const T (&table)[N], usize index) {
  if (index >= N) table_index_stop();
  return table[index];
}
template <class T, usize N>
constexpr T& at(T (&table)[N], usize index) {
  if (index >= N) table_index_stop();
  return table[index];
}

// Every value of a constant table below `bound`: an index taken from the
// table needs no check against a table of `bound` rows (the static_assert
// next to such an index says so).
template <class T, usize N>
constexpr bool values_below(const T (&table)[N], usize bound) {
  for (const T& v : table)
    if (static_cast<usize>(v) >= bound) return false;
  return true;
}
// Every value of a constant table equal to `value`: code may use the value
// itself (the static_assert next to it says so).
template <class T, usize N>
constexpr bool values_equal(const T (&table)[N], usize value) {
  for (const T& v : table)
    if (static_cast<usize>(v) != value) return false;
  return true;
}
template <class T, usize N, usize M>
constexpr bool values_below(const T (&table)[N][M], usize bound) {
  for (const auto& row : table)
    if (!values_below(row, bound)) return false;
  return true;
}

}  // namespace ddr2
