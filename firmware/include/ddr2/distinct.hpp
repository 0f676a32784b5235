// Compile-time packing of constant tables whose cells repeat: the distinct
// values once, in the order they first appear, and for every cell the number
// of its value. The tables themselves stay in the source as written; a unit
// builds its stored form with these functions and proves with a
// static_assert that looking every cell up again gives the cell.
#pragma once

#include "ddr2/types.hpp"

namespace ddr2 {

// D distinct values, as stored.
template <class T, usize D>
struct Distinct {
  T value[D];

  // The number of a value among them; D when absent.
  constexpr usize number_of(const T& v) const {
    for (usize i = 0; i < D; ++i)
      if (value[i] == v) return i;
    return D;
  }
};

namespace distinct_detail {

template <class T, usize Room>
struct Collected {
  T value[Room];
  usize count;
};

template <class T, usize Room, usize... N>
constexpr Collected<T, Room> collect(const T (&... lists)[N]) {
  Collected<T, Room> c{};
  const auto add = [&c](const T& v) {
    for (usize i = 0; i < c.count; ++i)
      if (c.value[i] == v) return;
    c.value[c.count++] = v;
  };
  (
      [&] {
        for (const T& v : lists) add(v);
      }(),
      ...);
  return c;
}

}  // namespace distinct_detail

// How many distinct values the lists of cells hold.
template <class T, usize... N>
constexpr usize distinct_count(const T (&... lists)[N]) {
  return distinct_detail::collect<T, (N + ...)>(lists...).count;
}

// The distinct values of the lists of cells; D is their distinct_count.
template <usize D, class T, usize... N>
constexpr Distinct<T, D> distinct_values(const T (&... lists)[N]) {
  const auto c = distinct_detail::collect<T, (N + ...)>(lists...);
  Distinct<T, D> d{};
  for (usize i = 0; i < D; ++i) d.value[i] = c.value[i];
  return d;
}

}  // namespace ddr2
