// Every stage of the module, by subsystem. Each stage is a free function
// taking pointers to the records it reads and writes.
#pragma once

#include "ddr2/records.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/stops.hpp"
#include "ddr2/tables.hpp"
#include "ddr2/types.hpp"

// The module's one entry point (cdecl in the image).
extern "C" void mem_init(ddr2::MemInitInput* input, ddr2::MemInitOutput* output);

namespace ddr2 {

// ---- entry and sequence (core/) --------------------------------------------
void zero_fill(void* start, u32 count);
void apply_overrides(const MemInitInput* input, MemConfig* cfg);
void program_controller(const MemInitInput* input, u8 boot_mode, MemConfig* cfg);
void clear_in_progress();

// ---- DIMM discovery (spd/) ---------------------------------------------------
void read_spd_all(SpdBuffer* spd);
i32 smbus_read_spd(u8 slot, u32 first, u32 count, u8* dest);
void validate_dimms(const SpdBuffer* spd, MemConfig* cfg);
u8 eight_bank_flag(const MemConfig* cfg);
void select_frequency_cas(const MemInitInput* input, const SpdBuffer* spd, MemConfig* cfg);
u8 apply_freq_override(const MemInitInput* input, MemConfig* cfg);
u8 lowest_set_bit(u8 value);
u8 highest_set_bit(u8 value);
void derive_timings(const SpdBuffer* spd, MemConfig* cfg);
void analyze_spd(const MemInitInput* input, const SpdBuffer* spd, MemConfig* cfg);
void encode_rank_geometry(MemConfig* cfg);
u8 lookup_geometry_code(u8 rank, const MemConfig* cfg);

// ---- saved configuration (saved/) -----------------------------------------
// Out of line: the packed words it builds stay out of mem_init's frame, which
// lies under the SPD analysis, the deepest part of a boot.
[[gnu::noinline]] void save_config(const MemConfig* cfg, MemInitOutput* output);
void restore_config(MemConfig* cfg, MemInitInput* input);

// ---- controller programming (controller/) --------------------------------
void set_memory_frequency(MemConfig* cfg);
void program_clock_ratio(const MemConfig* cfg);
void program_frequency_settings(const MemConfig* cfg);
void program_dram_timings(const MemInitInput* input, const MemConfig* cfg);
u8 program_io_timing(const MemConfig* cfg);
void program_drive_settings(const MemConfig* cfg);
void apply_compensation_result(const MemConfig* cfg);
void set_map_defaults();
void program_rank_boundaries(MemConfig* cfg);
void program_channel_mode(const MemConfig* cfg);
void program_memory_map(const MemConfig* cfg, const MemInitInput* input);
void finish_channel_settings(const MemConfig* cfg);
void program_latency_settings(const MemConfig* cfg);
void pre_init_channel_setup(const MemConfig* cfg);
void post_init_channel_setup(const MemConfig* cfg);

// ---- DRAM initialisation and training (training/) -----------------------
void dram_init_sequence(const MemConfig* cfg);
void rcven_calibrate(MemConfig* cfg);
void train_receive_enable(MemConfig* cfg);
u8 probe_all_high(McReg<u8> status_reg, u32 probe_addr);
u8 probe_all_low(McReg<u8> status_reg, u32 probe_addr);
void start_sampler();
u32 read_sampler();
void step_crossing_phase();
void step_clock_phase();
u8 align_clock_phase(const MemConfig* cfg);
u8 center_crossing_phase(const MemConfig* cfg);

}  // namespace ddr2
