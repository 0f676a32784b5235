// The module's records: the caller's input and output records with their
// fixed byte layouts, the raw SPD buffer and the working configuration.
#pragma once

#include "ddr2/types.hpp"

namespace ddr2 {

inline constexpr unsigned kChannels = 2;
inline constexpr unsigned kSlots = 4;
inline constexpr unsigned kRanks = 8;
inline constexpr unsigned kRanksPerChannel = kRanks / kChannels;
inline constexpr unsigned kSavedBytes = 16;
inline constexpr unsigned kSpdBytesRead = 48;

// Frequency index: the memory data rate, the key of the per-frequency tables.
struct FreqIndex {
  static constexpr u8 mts_400 = 0, mts_533 = 1, mts_667 = 2, mts_800 = 3, mts_1066 = 4;
};

// FSB code, as the controller reports it in MC 0xC00 bits 2:0.
struct FsbCode {
  static constexpr u8 fsb_1066 = 0, fsb_533 = 1, fsb_800 = 2;
};

// The counts the tables are sized by. FSB codes the module serves (0 to 2,
// a higher strap is refused); the codes the shared per-FSB tables list (the
// served ones and 3, 1333 MT/s); the codes MC 0xC00 bits 2:0 can report;
// frequency indexes (0 to 4), of which the programming steps serve 1 to 3,
// in the column freq - 1; and the rows of the tables keyed by both,
// fsb * kServedFreqs + (freq - 1).
inline constexpr unsigned kFsbCodes = 3;
inline constexpr unsigned kFsbCodesListed = 4;
inline constexpr unsigned kFsbStraps = 8;
inline constexpr unsigned kFreqIndexes = 5;
inline constexpr unsigned kServedFreqs = 3;
inline constexpr unsigned kFsbFreqRows = kFsbCodes * kServedFreqs;
static_assert(kFsbCodes <= kFsbCodesListed && kFsbCodesListed <= kFsbStraps);

// boot_mode of a resume boot, and the alt_mode_select of the alternative
// tables.
inline constexpr u8 kResumeBootMode = 1;
inline constexpr u8 kAltModeSelect = 2;

// Filled by the caller; byte offsets are part of the entry's contract.
struct MemInitInput {
  u8 boot_mode;          // byte 0: 1 = resume path, anything else = full path
  u8 unused_1[3];        // bytes 1..3
  u8 saved[16];          // bytes 4..19: the CMOS block, written on the resume path
  u8 unused_20[16];      // bytes 20..35
  u16 gfx_mem_mb;        // byte 36
  u8 unused_38[2];       // bytes 38, 39
  u16 gtt_mem_mb;        // byte 40
  u8 unused_42[2];       // bytes 42, 43
  u32 pci_hole_mb;       // byte 44: 0 stands for 1024 MB
  u8 freq_override;      // byte 48
  u8 cas_override;       // byte 49
  u8 trcd_override;      // byte 50: tRCD
  u8 trp_override;       // byte 51: tRP
  u8 tras_override;      // byte 52: tRAS
  u8 alt_mode_select;    // byte 53: 2 = alternative tables
  u8 trfc_override;      // byte 54: tRFC
  u8 unused_55;          // byte 55
};

// Written only at the end of the full path.
struct MemInitOutput {
  u32 dimm_size_mb[4];   // bytes 0, 4, 8, 12
  u8 saved[16];          // bytes 16..31
  u8 unused_32[16];      // bytes 32..47: never written
  u8 no_interleave;      // byte 48
  u8 zero_49;            // byte 49: always written as 0
  u8 freq;               // byte 50
  u8 unused_51;          // byte 51: never written
};

// SPD byte n of the DIMM is spd[n] (byte n + 2 of the record).
struct SpdSlot {
  u8 read_ok;            // byte 0: 1 when all 48 bytes were read
  u8 unused;             // byte 1: never written
  u8 spd[kSpdBytesRead]; // bytes 2..49
};

struct SpdBuffer {
  SpdSlot slot[kSlots];
};

// The working configuration, one per call. The order of its fields is fixed:
// tools and tests build it field by field.
struct MemConfig {
  u8 freq;               // frequency index: 1 = 533, 2 = 667, 3 = 800 MT/s
  u8 fsb;                // FSB code: 0 = 1066, 1 = 533, 2 = 800 MT/s
  u8 fast_refresh;
  u8 ecc;
  u8 cas;                // CAS latency (CL), clocks - 3
  u8 trcd;               // Activate-to-read/write delay (tRCD), clocks - 3
  u8 trp;                // Precharge-to-activate interval (tRP), clocks - 3
  u8 tras;               // Activate-to-precharge interval (tRAS), clocks - 9
  u8 twr;                // Write recovery time (tWR), clocks
  u8 trfc;               // Refresh-to-activate interval (tRFC), clocks - 15
  u8 trrd;               // Activate-to-activate delay of two banks (tRRD), clocks
  u8 trtp;               // Read-to-precharge delay (tRTP), clocks
  u8 twtr;               // Write-to-read delay (tWTR), clocks
  u8 no_interleave;
  u8 dimm_codes[kChannels];
  u8 alt_mode;
  u8 rank_mask[kChannels];
  u32 geom[kChannels];
  u16 ch_size_mb[kChannels];
  u8 dual_rank[kSlots];
  u8 x16[kSlots];
  u8 banks8[kSlots];
  u32 dimm_size_mb[kSlots];
  u8 rank_present[kRanks];
  u8 rank_rows[kRanks];
  u8 rank_cols[kRanks];
  u8 warm_start;
  u8 tckmax_ok;
};

static_assert(sizeof(MemInitInput) == 56);
static_assert(__builtin_offsetof(MemInitInput, saved) == 4);
static_assert(__builtin_offsetof(MemInitInput, gfx_mem_mb) == 36);
static_assert(__builtin_offsetof(MemInitInput, gtt_mem_mb) == 40);
static_assert(__builtin_offsetof(MemInitInput, pci_hole_mb) == 44);
static_assert(__builtin_offsetof(MemInitInput, freq_override) == 48);
static_assert(__builtin_offsetof(MemInitInput, cas_override) == 49);
static_assert(__builtin_offsetof(MemInitInput, trcd_override) == 50);
static_assert(__builtin_offsetof(MemInitInput, trp_override) == 51);
static_assert(__builtin_offsetof(MemInitInput, tras_override) == 52);
static_assert(__builtin_offsetof(MemInitInput, alt_mode_select) == 53);
static_assert(__builtin_offsetof(MemInitInput, trfc_override) == 54);

static_assert(sizeof(MemInitOutput) == 52);
static_assert(__builtin_offsetof(MemInitOutput, saved) == 16);
static_assert(__builtin_offsetof(MemInitOutput, no_interleave) == 48);
static_assert(__builtin_offsetof(MemInitOutput, zero_49) == 49);
static_assert(__builtin_offsetof(MemInitOutput, freq) == 50);

static_assert(sizeof(SpdSlot) == 50);
static_assert(sizeof(SpdBuffer) == 200);

}  // namespace ddr2
