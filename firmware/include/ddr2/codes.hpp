// The codes the module shows: progress codes on port 0x80 as it goes, and
// the fatal codes of its stops (the low byte of the word 0xEE00 + code on
// port 0x80), each with the step or condition it stands for.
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

// Fatal codes.
struct Fatal {
  static constexpr u8 alt_cl4_800 = 0x00;        // alt tables, rev 0, CL 4 at 800
  static constexpr u8 no_cas_latency = 0x10;     // no frequency/CL pair for all DIMMs
  static constexpr u8 rate_above_fsb = 0x25;     // rate above FSB rate, or taken faster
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
  static constexpr u8 spd_trp = 0xEB;            // tRP above 15 clocks (14), or 0
  static constexpr u8 spd_tras = 0xEC;           // tRAS above 31 clocks
  static constexpr u8 spd_trtp = 0xED;           // tRTP above 15 clocks, or 0
  static constexpr u8 spd_trcd = 0xEE;           // tRCD above 15 clocks
  static constexpr u8 spd_twtr = 0xEF;           // tWTR above 15 clocks, or 0
  static constexpr u8 table_index = 0xFF;        // internal: table index out of range
};

// A code and what it stands for.
struct CodeName {
  u8 code;
  const char* text;
};

// The step each progress code stands for.
inline constexpr CodeName progress_codes[] = {
    {Progress::entry, "entry"},
    {Progress::window, "host bridge set-up and controller window"},
    {Progress::tpm_done, "TPM wait done"},
    {Progress::reset_check, "in-progress check"},
    {Progress::full_path, "full path: SPD analysis"},
    {Progress::validate_memory_type, "DIMM validation: memory type"},
    {Progress::validate_module_type, "DIMM validation: module type"},
    {Progress::validate_ranks_start, "DIMM validation"},
    {Progress::validate_ranks, "DIMM validation: ranks"},
    {Progress::validate_width, "DIMM validation: device width and banks"},
    {Progress::frequency_selection, "frequency selection: FSB code"},
    {Progress::cas_search, "frequency and CAS-latency search"},
    {Progress::timing_tras, "timing derivation: tRAS"},
    {Progress::timing_trp, "timing derivation: tRP"},
    {Progress::timing_trcd, "timing derivation: tRCD"},
    {Progress::timing_refresh, "timing derivation: refresh"},
    {Progress::timing_burst, "timing derivation: burst length"},
    {Progress::timing_twr, "timing derivation: tWR"},
    {Progress::timing_trfc, "timing derivation: tRFC"},
    {Progress::timing_twtr, "timing derivation: tWTR"},
    {Progress::timing_trrd, "timing derivation: tRRD"},
    {Progress::timing_trtp, "timing derivation: tRTP"},
    {Progress::geometry, "rank geometry and population codes"},
    {Progress::sequence, "programming sequence: warm-start check"},
    {Progress::warm_done, "channel-done bits"},
    {Progress::memory_frequency, "memory frequency"},
    {Progress::clock_setup, "clock set-up"},
    {Progress::clock_control_bit, "clock set-up"},
    {Progress::clock_ratio, "clock-ratio patterns"},
    {Progress::frequency_settings, "frequency settings"},
    {Progress::dram_timings, "DRAM timing registers"},
    {Progress::io_timing, "I/O timing and clock-crossing set-up"},
    {Progress::drive, "drive settings"},
    {Progress::latency, "latency tables"},
    {Progress::compensation, "compensation result"},
    {Progress::map_defaults, "default rank map"},
    {Progress::pre_init, "channel set-up before DRAM initialisation"},
    {Progress::dram_init, "DRAM initialisation commands"},
    {Progress::post_init, "channel set-up after DRAM initialisation"},
    {Progress::rcven, "receive-enable calibration"},
    {Progress::boundaries, "rank boundaries"},
    {Progress::channel_mode, "channel mode"},
    {Progress::memory_map, "memory map"},
    {Progress::finish, "final channel settings"},
    {Progress::closing, "closing writes"},
    {Progress::sequence_end, "done"},
    {Progress::sequence_exit, "done"},
};

// The condition behind each fatal code.
inline constexpr CodeName fatal_codes[] = {
    {Fatal::alt_cl4_800, "alternative tables at CL 4 on revision 0 at 800 MT/s"},
    {Fatal::no_cas_latency, "no frequency and CAS latency every DIMM supports"},
    {Fatal::rate_above_fsb, "memory data rate above the FSB data rate, or the controller took a faster one than asked"},
    {Fatal::freq_zero, "frequency index 0"},
    {Fatal::phase_coarse, "clock-crossing phase coarse step above 15"},
    {Fatal::phase_fine, "clock-crossing phase fine step above 7"},
    {Fatal::rcven_high, "receive-enable coarse delay past 15"},
    {Fatal::rcven_low, "receive-enable coarse delay below 0"},
    {Fatal::rcven_first, "receive-enable coarse delay past 15 in the first search"},
    {Fatal::pop_code, "population code outside 1 to 15"},
    {Fatal::io_freq_ch0, "frequency index outside 1 to 3 for the I/O timing, channel 0"},
    {Fatal::io_freq_ch1, "frequency index outside 1 to 3 for the I/O timing, channel 1"},
    {Fatal::no_channel, "no channel populated"},
    {Fatal::spd_type, "memory or module type, tWR or tRRD"},
    {Fatal::saved_block, "damaged saved block"},
    {Fatal::spd_ranks, "more than two ranks"},
    {Fatal::spd_width_banks, "device width or bank count"},
    {Fatal::spd_trfc, "tRFC above 78 clocks"},
    {Fatal::memory_or_cas, "less than 256 MB, or CAS latency above 6"},
    {Fatal::freq_override, "freq_override above 3"},
    {Fatal::spd_burst, "no burst length 8"},
    {Fatal::no_dimm, "no DIMM present"},
    {Fatal::fsb_code, "FSB code above 2"},
    {Fatal::map_request, "graphics sizes or PCI hole"},
    {Fatal::spd_trp, "tRP above 15 clocks (14 with an eight-bank DIMM), or SPD tRP 0"},
    {Fatal::spd_tras, "tRAS above 31 clocks"},
    {Fatal::spd_trtp, "tRTP above 15 clocks, or SPD tRTP 0"},
    {Fatal::spd_trcd, "tRCD above 15 clocks"},
    {Fatal::spd_twtr, "tWTR above 15 clocks, or SPD tWTR 0"},
    {Fatal::table_index, "internal: table index out of range"},
};

}  // namespace ddr2
