// The codes the module shows: progress codes on port 0x80 as it goes, and
// the fatal codes of its stops (the low byte of the word 0xEE00 + code on
// port 0x80).
#pragma once

#include "ddr2/types.hpp"

namespace ddr2 {

// Progress codes, in the order a full boot shows them. Some steps share a
// code: the reset check shows 0x03 before and again before its reset, the
// SPD analysis, the FSB read and the latency loop all show 0x09.
struct Progress {
  static constexpr u8 entry = 0xA0;
  static constexpr u8 window = 0x01;
  static constexpr u8 tpm_done = 0x02;
  static constexpr u8 reset_check = 0x03;
  static constexpr u8 full_path = 0xDD;
  static constexpr u8 validate_memory_type = 0x04;
  static constexpr u8 validate_module_type = 0x05;
  static constexpr u8 validate_ranks_start = 0x06;  // then validate_ranks, before the check
  static constexpr u8 validate_ranks = 0x07;
  static constexpr u8 validate_width = 0x08;
  static constexpr u8 frequency_selection = 0x09;
  static constexpr u8 cas_search = 0x10;
  static constexpr u8 timing_tras = 0x11;
  static constexpr u8 timing_trp = 0x12;
  static constexpr u8 timing_trcd = 0x13;
  static constexpr u8 timing_refresh = 0x14;
  static constexpr u8 timing_burst = 0x15;
  static constexpr u8 timing_twr = 0x16;
  static constexpr u8 timing_trfc = 0x17;
  static constexpr u8 timing_twtr = 0x18;
  static constexpr u8 timing_trrd = 0x19;
  static constexpr u8 timing_trtp = 0x20;
  static constexpr u8 geometry = 0x21;
  static constexpr u8 sequence = 0x22;
  static constexpr u8 warm_done = 0x23;
  static constexpr u8 memory_frequency = 0x24;
  static constexpr u8 clock_setup = 0x25;
  static constexpr u8 clock_control_bit = 0x26;  // just before MC 0xC1C bit 15 is set
  static constexpr u8 clock_ratio = 0x27;
  static constexpr u8 frequency_settings = 0x28;
  static constexpr u8 dram_timings = 0x29;
  static constexpr u8 io_timing = 0x30;
  static constexpr u8 drive = 0x31;
  static constexpr u8 latency = 0x32;
  static constexpr u8 compensation = 0x33;
  static constexpr u8 map_defaults = 0x34;
  static constexpr u8 pre_init = 0x35;
  static constexpr u8 dram_init = 0x36;
  static constexpr u8 post_init = 0x37;
  static constexpr u8 rcven = 0x38;
  static constexpr u8 boundaries = 0x39;
  static constexpr u8 channel_mode = 0x40;
  static constexpr u8 memory_map = 0x41;
  static constexpr u8 finish = 0x42;
  static constexpr u8 closing = 0x43;
  static constexpr u8 sequence_end = 0x44;
  static constexpr u8 sequence_exit = 0x45;  // the sequence's last code
  // The start of timing derivation, shown again before each DIMM's tRAS.
  static constexpr u8 timings = timing_tras;
  // Not on port 0x80: the byte written to port 0x85 on entry and the byte
  // written to port 0x84 at the start of a resume boot's programming.
  static constexpr u8 entry_port85 = 0x01;
  static constexpr u8 resume_port84 = 0x21;
};

// Fatal codes: the low byte of the word 0xEE00 + code a fatal stop shows.
// The check behind each one is stated where the module stops with it; the
// tools tell each stop in words (ddr2init explain).
struct Fatal {
  static constexpr u8 alt_cl4_800 = 0x00;
  static constexpr u8 no_cas_latency = 0x10;
  static constexpr u8 rate_above_fsb = 0x25;
  static constexpr u8 freq_zero = 0x40;
  static constexpr u8 phase_coarse = 0x50;
  static constexpr u8 phase_fine = 0x51;
  static constexpr u8 rcven_high = 0x60;
  static constexpr u8 rcven_low = 0x62;
  static constexpr u8 rcven_first = 0x6F;
  static constexpr u8 pop_code = 0x70;
  static constexpr u8 io_freq_ch0 = 0x75;
  static constexpr u8 io_freq_ch1 = 0x76;
  static constexpr u8 no_channel = 0x77;
  static constexpr u8 spd_type = 0xE0;
  static constexpr u8 saved_block = 0xE1;
  static constexpr u8 spd_ranks = 0xE2;
  static constexpr u8 spd_width_banks = 0xE3;
  static constexpr u8 spd_trfc = 0xE4;
  static constexpr u8 memory_or_cas = 0xE5;
  static constexpr u8 freq_override = 0xE6;
  static constexpr u8 spd_burst = 0xE7;
  static constexpr u8 no_dimm = 0xE8;
  static constexpr u8 fsb_code = 0xE9;
  static constexpr u8 map_request = 0xEA;
  static constexpr u8 spd_trp = 0xEB;
  static constexpr u8 spd_tras = 0xEC;
  static constexpr u8 spd_trtp = 0xED;
  static constexpr u8 spd_trcd = 0xEE;
  static constexpr u8 spd_twtr = 0xEF;
  static constexpr u8 table_index = 0xFF;
};

}  // namespace ddr2
