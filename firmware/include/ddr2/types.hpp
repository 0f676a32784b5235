// Fixed-width integer types for the module. Taken from the compiler's own
// predefined macros so that the image build needs no C library headers.
#pragma once

namespace ddr2 {

using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;
using u64 = __UINT64_TYPE__;
using i8 = __INT8_TYPE__;
using i16 = __INT16_TYPE__;
using i32 = __INT32_TYPE__;
using usize = __SIZE_TYPE__;

static_assert(sizeof(u8) == 1 && sizeof(u16) == 2 && sizeof(u32) == 4);

// The number of elements of an array.
template <class T, usize N>
constexpr usize count_of(const T (&)[N]) {
  return N;
}

}  // namespace ddr2
