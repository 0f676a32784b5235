// Progress codes, fatal stops and reset requests.
#pragma once

#include "ddr2/types.hpp"

namespace ddr2 {

// Fatal codes: the low byte of the word 0xEE00 + code on port 0x80.
struct Fatal {
  static constexpr u8 alt_cl4_800 = 0x00;        // alt tables, rev 0, CL 4 at 800
  static constexpr u8 no_cas_latency = 0x10;     // no frequency/CL pair for all DIMMs
  static constexpr u8 rate_above_fsb = 0x25;     // memory rate above FSB rate
  static constexpr u8 freq_zero = 0x40;          // frequency index 0
  static constexpr u8 phase_coarse = 0x50;       // crossing phase coarse above 15
  static constexpr u8 phase_fine = 0x51;         // crossing phase fine above 7
  static constexpr u8 rcven_high = 0x60;         // receive-enable coarse past 15
  static constexpr u8 rcven_low = 0x62;          // receive-enable coarse below 0
  static constexpr u8 rcven_first = 0x6F;        // coarse past 15 in the first search
  static constexpr u8 pop_code = 0x70;           // population code outside 1..15
  static constexpr u8 io_freq_ch0 = 0x75;        // frequency outside 1..3, channel 0
  static constexpr u8 io_freq_ch1 = 0x76;        // frequency outside 1..3, channel 1
  static constexpr u8 no_channel = 0x77;         // no channel populated
  static constexpr u8 spd_type = 0xE0;           // memory/module type, tWR, tRRD
  static constexpr u8 saved_block = 0xE1;        // damaged saved block
  static constexpr u8 spd_ranks = 0xE2;          // more than two ranks
  static constexpr u8 spd_width_banks = 0xE3;    // device width or bank count
  static constexpr u8 spd_trfc = 0xE4;           // tRFC above 78 clocks
  static constexpr u8 memory_or_cas = 0xE5;      // < 256 MB, or cas above 3
  static constexpr u8 freq_override = 0xE6;      // freq_override above 3
  static constexpr u8 spd_burst = 0xE7;          // no burst length 8
  static constexpr u8 no_dimm = 0xE8;            // no DIMM present
  static constexpr u8 fsb_code = 0xE9;           // FSB code above 2
  static constexpr u8 map_request = 0xEA;        // graphics sizes or PCI hole
  static constexpr u8 spd_trp = 0xEB;
  static constexpr u8 spd_tras = 0xEC;
  static constexpr u8 spd_trtp = 0xED;
  static constexpr u8 spd_trcd = 0xEE;
  static constexpr u8 spd_twtr = 0xEF;
  static constexpr u8 table_index = 0xFF;        // internal: table index out of range
};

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
