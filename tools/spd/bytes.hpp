// The bytes of a DIMM's SPD EEPROM in words: memory and module type, the
// cycle and access times, refresh, rank size and organisation.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "tools/module/terms.hpp"

namespace tool {

inline constexpr u8 kDdr2MemoryType = 0x08;  // SPD byte 2 of a DDR2 SDRAM DIMM

const char* memory_type_name(u8 byte2);
const char* module_type_name(u8 byte20);
// Cycle-time bytes (9, 23, 25, 43) and access-time bytes (10, 24, 26), in ns.
double spd_cycle_ns(u8 b);
double spd_access_ns(u8 b);
const char* refresh_name(u8 byte12);
// Rank size from SPD byte 31, MB; 0 when the byte names none.
unsigned spd_rank_mb(u8 byte31);
// The module's geometry code of an organisation.
std::optional<unsigned> geometry_code(unsigned rows, unsigned cols, bool x16, bool banks8);
// Short description: "1024 MB DDR2 unbuffered DIMM, 1 rank of x8, 8 banks, ...";
// for an image of another memory type only its size and type.
std::string describe_dimm(std::span<const u8> spd);

}  // namespace tool
