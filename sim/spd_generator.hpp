// Synthetic DDR2 SPD images for unbuffered, non-ECC 64-bit DIMMs, built from
// a short description of the module: device density and width, banks, ranks
// and speed bin. Timings are those of the DDR2 device tables for the bin and
// density; the encodings are those of the DDR2 SPD layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class SpeedBin {
  ddr2_533_444,  // DDR2-533, CL-tRCD-tRP 4-4-4
  ddr2_667_555,  // DDR2-667, 5-5-5
  ddr2_800_555,  // DDR2-800, 5-5-5
  ddr2_800_666,  // DDR2-800, 6-6-6
};

inline constexpr SpeedBin kAllSpeedBins[] = {SpeedBin::ddr2_533_444, SpeedBin::ddr2_667_555,
                                             SpeedBin::ddr2_800_555, SpeedBin::ddr2_800_666};

// What a bin promises. tck_ps[i] is the minimum cycle time at CAS latency
// cl - i (0 where that latency is not supported).
struct SpeedBinInfo {
  unsigned rate;       // MT/s
  unsigned cl;         // highest CAS latency, the one the bin is named after
  unsigned trcd;       // clocks at the bin's rate
  unsigned trp;        // clocks at the bin's rate
  unsigned tck_ps[3];  // at cl, cl - 1, cl - 2
};

const SpeedBinInfo& speed_bin_info(SpeedBin bin);

// "800-555" and the like; throws std::invalid_argument for anything else.
SpeedBin parse_speed_bin(std::string_view text);
std::string speed_bin_name(SpeedBin bin);  // "800-555"

struct DimmRecipe {
  unsigned density_mbit = 1024;  // per device: 256, 512, 1024 or 2048
  unsigned width = 8;            // device width: 8 or 16
  unsigned banks = 0;            // 0: 4 for 256/512 Mbit, 8 for 1/2 Gbit
  unsigned ranks = 1;            // 1 or 2
  SpeedBin bin = SpeedBin::ddr2_800_555;
  // tRFC in whole ns when the module's devices state their own (bytes 42 and
  // 40 without a fraction); 0: the density's tRFC of the DDR2 device tables.
  unsigned trfc_ns = 0;
};

// The bank count, with the default filled in.
unsigned resolved_banks(const DimmRecipe& dimm);

// Throws std::invalid_argument naming the field when the DimmRecipe describes no
// supported module (e.g. 8 banks are possible only from 512 Mbit up, and a
// 256 Mbit device always has 4).
void validate(const DimmRecipe& dimm);

struct Geometry {
  unsigned rows;  // row address bits
  unsigned cols;  // column address bits
};
Geometry device_geometry(const DimmRecipe& dimm);

// Whole module, all ranks, in MB.
unsigned module_size_mb(const DimmRecipe& dimm);

// "ddr2-800-555_1gb-x8_1r", with "_8b" appended for an eight-bank 512 Mbit
// device and "_trfcN" for a tRFC of its own (N ns). The library's file for the module is this name plus ".hex".
std::string spd_image_name(const DimmRecipe& dimm);

// Sum of bytes 0..62, modulo 256: the value byte 63 must hold.
std::uint8_t spd_checksum(std::span<const std::uint8_t> image);

// The 128-byte image; throws std::invalid_argument as validate() does.
std::vector<std::uint8_t> generate_spd(const DimmRecipe& dimm);

}  // namespace sim
