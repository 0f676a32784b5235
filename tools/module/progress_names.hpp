// The step each progress code of the module stands for, in words, one row
// per code in the order a full boot first shows them. Every tool names a
// step from here.
#pragma once

#include "ddr2/codes.hpp"

namespace tool {

// Pairs one progress code with its wording. It is a plain aggregate, so the rows below fill it by
// position: the code comes first, then the text, and swapping the two members would stop the table
// from compiling.
struct ProgressName {
  // The table takes this value from the ddr2::Progress constants, so renumbering a code there
  // needs no edit here. Brace initialisation also rejects a constant that does not fit in a u8.
  ddr2::u8 code;
  // Points to a string literal, which lives as long as the program, so the pointer can be kept
  // without copying the text.
  const char* text;
};

// Look up by code, not by text, because wordings repeat: clock_setup and clock_control_bit both
// read "clock set-up", and sequence_end and sequence_exit both read "done". The position of a row
// is not its code either. There is no closing row or fallback entry, so a search must stop at the
// array's bound and decide for itself what to show for a code that is not listed. Being inline
// constexpr, the table can be included by several units and still be one object.
inline constexpr ProgressName progress_names[] = {
    {ddr2::Progress::entry, "entry"},
    {ddr2::Progress::window, "host bridge set-up and controller window"},
    {ddr2::Progress::tpm_done, "TPM wait done"},
    {ddr2::Progress::reset_check, "in-progress check"},
    {ddr2::Progress::full_path, "full path: SPD analysis"},
    {ddr2::Progress::validate_memory_type, "DIMM validation: memory type"},
    {ddr2::Progress::validate_module_type, "DIMM validation: module type"},
    {ddr2::Progress::validate_ranks_start, "DIMM validation"},
    {ddr2::Progress::validate_ranks, "DIMM validation: ranks"},
    {ddr2::Progress::validate_width, "DIMM validation: device width and banks"},
    {ddr2::Progress::frequency_selection, "frequency selection: FSB code"},
    {ddr2::Progress::cas_search, "frequency and CAS-latency search"},
    {ddr2::Progress::timing_tras, "timing derivation: tRAS"},
    {ddr2::Progress::timing_trp, "timing derivation: tRP"},
    {ddr2::Progress::timing_trcd, "timing derivation: tRCD"},
    {ddr2::Progress::timing_refresh, "timing derivation: refresh"},
    {ddr2::Progress::timing_burst, "timing derivation: burst length"},
    {ddr2::Progress::timing_twr, "timing derivation: tWR"},
    {ddr2::Progress::timing_trfc, "timing derivation: tRFC"},
    {ddr2::Progress::timing_twtr, "timing derivation: tWTR"},
    {ddr2::Progress::timing_trrd, "timing derivation: tRRD"},
    {ddr2::Progress::timing_trtp, "timing derivation: tRTP"},
    {ddr2::Progress::geometry, "rank geometry and population codes"},
    {ddr2::Progress::sequence, "programming sequence: warm-start check"},
    {ddr2::Progress::warm_done, "channel-done bits"},
    {ddr2::Progress::memory_frequency, "memory frequency"},
    {ddr2::Progress::clock_setup, "clock set-up"},
    {ddr2::Progress::clock_control_bit, "clock set-up"},
    {ddr2::Progress::clock_ratio, "clock-ratio patterns"},
    {ddr2::Progress::frequency_settings, "frequency settings"},
    {ddr2::Progress::dram_timings, "DRAM timing registers"},
    {ddr2::Progress::io_timing, "I/O timing and clock-crossing set-up"},
    {ddr2::Progress::drive, "drive settings"},
    {ddr2::Progress::latency, "latency tables"},
    {ddr2::Progress::compensation, "compensation result"},
    {ddr2::Progress::map_defaults, "default rank map"},
    {ddr2::Progress::pre_init, "channel set-up before DRAM initialisation"},
    {ddr2::Progress::dram_init, "DRAM initialisation commands"},
    {ddr2::Progress::post_init, "channel set-up after DRAM initialisation"},
    {ddr2::Progress::rcven, "receive-enable calibration"},
    {ddr2::Progress::boundaries, "rank boundaries"},
    {ddr2::Progress::channel_mode, "channel mode"},
    {ddr2::Progress::memory_map, "memory map"},
    {ddr2::Progress::finish, "final channel settings"},
    {ddr2::Progress::closing, "closing writes"},
    {ddr2::Progress::sequence_end, "done"},
    {ddr2::Progress::sequence_exit, "done"},
};

}  // namespace tool
