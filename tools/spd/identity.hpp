// Who made a DIMM, as its SPD says (bytes the module never reads): JEDEC
// manufacturer, part number, serial number, manufacturing date; and several
// images side by side in one table (ddr2init spd --table).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/types.hpp"

namespace tool {

struct SpdIdentity {
  // JEDEC manufacturer id, bytes 64-71: the number of continuation codes
  // (0x7F) before the id gives its bank.
  bool manufacturer_given = false;
  unsigned jedec_bank = 0;  // 1-based
  sim::u8 jedec_code = 0;   // with its parity bit
  bool parity_ok = false;
  std::optional<std::string> manufacturer;  // from the table of well-known codes
  sim::u8 location = 0;                     // byte 72
  std::string part;                         // bytes 73-90, trailing blanks dropped
  sim::u16 revision = 0;                    // bytes 91-92
  std::optional<unsigned> year, week;       // bytes 93 and 94 (BCD, or binary)
  bool date_binary = false;                 // read as binary: the bytes are not BCD
  sim::u8 year_byte = 0, week_byte = 0;
  sim::u32 serial = 0;              // bytes 95-98, byte 95 first
  std::vector<std::size_t> unread;  // identity bytes the dump could not give
};

SpdIdentity spd_identity(std::span<const sim::u8> spd, const std::vector<std::size_t>& unread);

// Text rows (label, text) for the ddr2init spd listing.
std::vector<std::pair<std::string, std::string>> identity_rows(const SpdIdentity& id);
// One-line forms for the table.
std::string manufacturer_text(const SpdIdentity& id);
std::string date_text(const SpdIdentity& id);
nlohmann::json identity_json(const SpdIdentity& id);

// A table with a label column and one column per image. With a width, the
// columns go in blocks (each with the labels) that fit in it, one column at
// least per block; without, all in one.
std::string side_by_side(const std::vector<std::string>& labels,
                         const std::vector<std::vector<std::string>>& columns,
                         std::optional<std::size_t> width = std::nullopt);

}  // namespace tool
