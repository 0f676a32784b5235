// Constant tables shared by several stages, keyed by frequency index, FSB
// code or geometry code.
#pragma once

#include "ddr2/records.hpp"
#include "ddr2/types.hpp"

namespace ddr2 {

// The tables by frequency index and by FSB code close with a 0 entry; the
// FSB clock periods are known for codes 0 to 4 (1066, 533, 800, 1333 and
// 667 MT/s). Clock-crossing classes 0 to 2 select the per-class rows.
inline constexpr unsigned kFsbPeriods = 5;
inline constexpr unsigned kCrossingClasses = 3;

// By frequency index: 400, 533, 667, 800, 1066 MT/s.
inline constexpr u16 data_rate_mts[] = {400, 533, 667, 800, 1066, 0};
static_assert(count_of(data_rate_mts) == kFreqIndexes + 1);
// By FSB code.
inline constexpr u16 fsb_rate_mts[] = {1066, 533, 800, 1333, 0, 0, 0, 0};
static_assert(count_of(fsb_rate_mts) == kFsbStraps);
// DRAM clock period in 10 ps, by frequency index.
inline constexpr u16 clock_period_10ps[] = {500, 375, 300, 250, 187, 0};
static_assert(count_of(clock_period_10ps) == kFreqIndexes + 1);
// FSB clock period in 10 ps, by FSB code.
inline constexpr u16 fsb_period_10ps[] = {375, 750, 500, 300, 600, 0};
static_assert(count_of(fsb_period_10ps) == kFsbPeriods + 1);
// Clock-crossing class by fsb * kServedFreqs + (freq - 1).
inline constexpr u8 freq_fsb_class[] = {
    0, 2, 2,  // FSB 1066
    0, 0, 0,  // FSB 533
    0, 1, 1,  // FSB 800
    0, 0, 0,  // FSB 1333
};
static_assert(count_of(freq_fsb_class) == kFsbCodesListed * kServedFreqs);

// Coarse and fine unit of a crossing-phase step, in delay units, by
// clock-crossing class (the clock-crossing calibration and the I/O timing).
inline constexpr u16 phase_step_units[][2] = {
    {101, 13},  // class 0
    {95, 12},   // class 1
    {93, 13},   // class 2
};
static_assert(count_of(phase_step_units) == kCrossingClasses);

struct GeometryRow {
  u8 rows_minus_12;
  u8 cols_minus_9;
  u8 banks8;
  u8 width;
  u8 density;     // 0 = 256 Mbit .. 3 = 2 Gbit
  u8 size_64mb;   // rank size in 64 MB
};

inline constexpr unsigned kGeometryCodes = 10;

// A geometry byte: the geometry code in bits 6:0, and in bit 7 the
// eight-bank flag a revised host bridge is given.
struct GeometryByte {
  static constexpr u8 code_mask = 0x7F;
  static constexpr u8 eight_bank_flag = 0x80;
};
inline constexpr GeometryRow geometry_table[] = {
    {1, 1, 0, 8, 0, 0x04},   // code 0: 256 Mbit x8,  256 MB
    {1, 0, 0, 16, 0, 0x02},  // code 1: 256 Mbit x16, 128 MB
    {2, 1, 0, 8, 1, 0x08},   // code 2: 512 Mbit x8 4 banks, 512 MB
    {1, 1, 0, 16, 1, 0x04},  // code 3: 512 Mbit x16 4 banks, 256 MB
    {1, 1, 1, 8, 1, 0x08},   // code 4: 512 Mbit x8 8 banks, 512 MB
    {0, 1, 1, 16, 1, 0x04},  // code 5: 512 Mbit x16 8 banks, 256 MB
    {2, 1, 1, 8, 2, 0x10},   // code 6: 1 Gbit x8, 1024 MB
    {1, 1, 1, 16, 2, 0x08},  // code 7: 1 Gbit x16, 512 MB
    {3, 1, 1, 8, 3, 0x20},   // code 8: 2 Gbit x8, 2048 MB
    {2, 1, 1, 16, 3, 0x10},  // code 9: 2 Gbit x16, 1024 MB
};
static_assert(count_of(geometry_table) == kGeometryCodes);

// Number of the frequency / FSB table row shared by many stages.
constexpr unsigned fsb_freq_row(unsigned fsb, unsigned freq) { return fsb * kServedFreqs + (freq - 1); }

}  // namespace ddr2
