/*
 * Decodes who made a DIMM, its part and serial number and its date from SPD bytes 64 to 98, and
 * renders them as text rows or JSON. The decoder fills its fields even from bytes the dump could
 * not supply and lists those bytes in `unread`. The text and JSON functions therefore look at that
 * list before they use a value. A separate layout helper sets columns of such text next to each
 * other.
 */
#include "tools/spd/identity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

namespace tool {

namespace {

using sim::u8;

// Well-known JEDEC manufacturer ids of DRAM and module makers (bank, id
// with its parity bit). Others are shown by their code.
struct Jedec {
  // Counted from 1: one more than the number of 0x7F bytes before the id.
  unsigned bank;
  u8 code;
  const char* name;
};
constexpr Jedec kJedec[] = {
    {1, 0x2C, "Micron"},   {1, 0x89, "Intel"},    {1, 0x98, "Toshiba"}, {1, 0xAD, "Hynix"},
    {1, 0xC1, "Infineon"}, {1, 0xCE, "Samsung"},  {1, 0xFE, "Elpida"},  {1, 0x51, "Qimonda"},
    {1, 0x0B, "Nanya"},    {2, 0x98, "Kingston"}, {3, 0x9E, "Corsair"},
};

constexpr std::size_t kIdFirst = 64, kIdLast = 98;
constexpr std::size_t kPartFirst = 73, kPartLast = 90;

// Empty when either nibble is above 9: 0x43 gives 43, 0x2B gives nothing.
std::optional<unsigned> bcd(u8 b) {
  if ((b >> 4) > 9 || (b & 0xF) > 9) return std::nullopt;
  return (b >> 4) * 10u + (b & 0xF);
}

// Both ends are included. One unread byte is enough to make the whole field count as unread.
bool unread_in(const SpdIdentity& id, std::size_t first, std::size_t last) {
  return std::ranges::any_of(id.unread, [&](std::size_t b) { return b >= first && b <= last; });
}

}  // namespace

SpdIdentity spd_identity(std::span<const u8> spd, const std::vector<std::size_t>& unread) {
  SpdIdentity id;
  for (std::size_t b : unread)
    if (b >= kIdFirst && b <= kIdLast) id.unread.push_back(b);
  // An image that ends before byte 98 keeps the default fields; only the list of unread bytes is
  // filled by then. Past this line every index up to 98 is valid.
  if (spd.size() <= kIdLast) return id;
  // Each leading 0x7F moves on one bank: 7F 7F 9E stops at byte 66, which gives bank 3 and id
  // 0x9E. The bound of 72 keeps the location byte from being taken for an id when all eight bytes
  // are 0x7F.
  std::size_t at = kIdFirst;
  while (at < 72 && spd[at] == 0x7F) ++at;
  if (at < 72 && spd[at] != 0x00 && spd[at] != 0xFF) {
    id.manufacturer_given = true;
    id.jedec_bank = static_cast<unsigned>(at - kIdFirst + 1);
    id.jedec_code = spd[at];
    // The id carries odd parity: 0x2C has three bits set and passes.
    id.parity_ok = std::popcount(id.jedec_code) % 2 == 1;
    for (const Jedec& j : kJedec)
      if (j.bank == id.jedec_bank && j.code == id.jedec_code) id.manufacturer = j.name;
  }
  id.location = spd[72];
  for (std::size_t i = kPartFirst; i <= kPartLast; ++i) {
    const u8 c = spd[i];
    // Unprintable bytes are kept as four-character escapes such as \x00, so the text shows them
    // and the trimming below can recognise them.
    id.part +=
        c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
  }
  // Padding: blanks, NULs or erased bytes at the end.
  while (!id.part.empty() && id.part.back() == ' ') id.part.pop_back();
  for (const char* pad : {"\\x00", "\\xff"})
    while (id.part.size() >= 4 && id.part.ends_with(pad)) {
      // Drops one whole escape, four characters, then the blanks it uncovers: "AB \xff\xff" ends
      // as "AB".
      id.part.resize(id.part.size() - 4);
      while (!id.part.empty() && id.part.back() == ' ') id.part.pop_back();
    }
  id.revision = static_cast<sim::u16>(spd[91] << 8 | spd[92]);
  id.year_byte = spd[93];
  id.week_byte = spd[94];
  // Year and week in BCD as the standard has them; many makers write them in
  // binary, which is taken when it reads as a year and a week of one. A
  // year from 80 on is of the 1900s.
  const auto y = bcd(spd[93]), w = bcd(spd[94]);
  const bool blank = (spd[93] == 0 && spd[94] == 0) || (spd[93] == 0xFF && spd[94] == 0xFF);
  // BCD is tried first, so bytes that read both ways count as BCD: 0x07 0x10 is 2007, week 10.
  // With 0x07 0x2B the week is no BCD, so the binary branch gives 2007, week 43. Year and week are
  // set together, which date_text relies on when it reads the week after testing only the year.
  if (!blank && y && w) {
    id.year = (*y >= 80 ? 1900u : 2000u) + *y;
    id.week = *w;
  } else if (!blank && spd[93] <= 99 && spd[94] >= 1 && spd[94] <= 53) {
    id.year = (spd[93] >= 80 ? 1900u : 2000u) + spd[93];
    id.week = spd[94];
    id.date_binary = true;
  }
  // Most significant byte first: 12 34 56 78 gives 0x12345678. The bytes are widened before the
  // shift so that a first byte of 0x80 or more does not overflow a signed int.
  id.serial = sim::u32{spd[95]} << 24 | sim::u32{spd[96]} << 16 | sim::u32{spd[97]} << 8 | spd[98];
  return id;
}

// A maker outside the table is shown by bank and id alone; a known one gets them in brackets after
// the name. A parity error is noted but does not suppress the name.
std::string manufacturer_text(const SpdIdentity& id) {
  if (unread_in(id, 64, 71)) return "not read (XX in the dump)";
  if (!id.manufacturer_given) return "not given";
  std::string code = fmt::format("JEDEC bank {}, id 0x{:02X}", id.jedec_bank, id.jedec_code);
  if (!id.parity_ok) code += ", parity error";
  return id.manufacturer ? fmt::format("{} ({})", *id.manufacturer, code) : code;
}

std::string date_text(const SpdIdentity& id) {
  if (unread_in(id, 93, 94)) return "not read (XX in the dump)";
  if (id.year)
    return fmt::format("{}-W{:02}{}", *id.year, *id.week, id.date_binary ? " (binary, not BCD)" : "");
  // Reached only without a decoded year. All-zero or all-0xFF bytes count as blank; anything else
  // is shown raw so that the reader can judge it.
  if ((id.year_byte == 0 && id.week_byte == 0) || (id.year_byte == 0xFF && id.week_byte == 0xFF))
    return "not given";
  return fmt::format("byte 93 = 0x{:02x}, byte 94 = 0x{:02x} (neither a BCD nor a binary year "
                     "and week)",
                     id.year_byte, id.week_byte);
}

namespace {

std::string part_text(const SpdIdentity& id) {
  if (unread_in(id, kPartFirst, kPartLast)) return "not read (XX in the dump)";
  return id.part.empty() ? std::string("not given") : id.part;
}

std::string serial_text(const SpdIdentity& id) {
  if (unread_in(id, 95, 98)) return "not read (XX in the dump)";
  // All zeros and all ones are what blank bytes give, so neither is shown as a number.
  return id.serial == 0 || id.serial == 0xFFFFFFFF ? std::string("not given")
                                                   : fmt::format("0x{:08X}", id.serial);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> identity_rows(const SpdIdentity& id) {
  return {
      {"manufacturer", "bytes 64-71: " + manufacturer_text(id)},
      {"part number", "bytes 73-90: " + part_text(id)},
      {"serial number", "bytes 95-98: " + serial_text(id)},
      {"made", "bytes 93-94: " + date_text(id)},
  };
}

// The same rules as the text rows, but a field that is unread or not given becomes null, with
// `unread_bytes` to tell the two apart.
nlohmann::json identity_json(const SpdIdentity& id) {
  using nlohmann::json;
  const bool mfr_unread = unread_in(id, 64, 71);
  json mfr = nullptr;
  if (!mfr_unread && id.manufacturer_given)
    mfr = {{"jedec_bank", id.jedec_bank},
           {"jedec_id", id.jedec_code},
           {"parity_ok", id.parity_ok},
           {"name", id.manufacturer ? json(*id.manufacturer) : json(nullptr)}};
  // Made an array at the start so that an empty list comes out as [] and not as null.
  json unread = json::array();
  for (std::size_t b : id.unread) unread.push_back(b);
  return {{"manufacturer", mfr},
          {"part_number",
           unread_in(id, kPartFirst, kPartLast) || id.part.empty() ? json(nullptr) : json(id.part)},
          {"serial_number", unread_in(id, 95, 98) || id.serial == 0 || id.serial == 0xFFFFFFFF
                                ? json(nullptr)
                                : json(fmt::format("{:08X}", id.serial))},
          {"manufacturing_date", id.year && !unread_in(id, 93, 94)
                                     ? json(fmt::format("{}-W{:02}", *id.year, *id.week))
                                     : json(nullptr)},
          {"manufacturing_date_bcd",
           id.year && !unread_in(id, 93, 94) ? json(!id.date_binary) : json(nullptr)},
          {"unread_bytes", unread}};
}

// Each inner vector of `columns` is one column, its cells matched to `labels` by index; missing
// cells stay blank. Columns that do not fit in `width` go on in a further block, which repeats the
// labels. Without a width there is a single block.
std::string side_by_side(const std::vector<std::string>& labels,
                         const std::vector<std::vector<std::string>>& columns,
                         std::optional<std::size_t> width) {
  std::size_t label_w = 0;
  for (const std::string& l : labels) label_w = std::max(label_w, l.size());
  std::vector<std::size_t> widths;
  for (const auto& c : columns) {
    std::size_t w = 0;
    for (const std::string& cell : c) w = std::max(w, cell.size());
    widths.push_back(w);
  }
  std::string out;
  // With labels 13 wide, columns of 20 and a width of 60, the first column takes 35, the second
  // makes 57, and the third would make 79, so it starts the next block. A column too wide by
  // itself still gets a block, which keeps the loop moving.
  for (std::size_t first = 0; first < columns.size();) {
    // The columns of this block: as many as fit, at least one.
    std::size_t end = first + 1, used = label_w + 2 + widths[first];
    while (end < columns.size() && (!width || used + 2 + widths[end] <= *width)) used += 2 + widths[end++];
    if (first > 0) out += "\n";
    for (std::size_t r = 0; r < labels.size(); ++r) {
      // Cells are padded to their column's width; the padding left at the end of the line is cut
      // off again below.
      std::string line = fmt::format("{:<{}}", labels[r], label_w);
      for (std::size_t c = first; c < end; ++c)
        line += fmt::format("  {:<{}}", r < columns[c].size() ? columns[c][r] : "", widths[c]);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    first = end;
  }
  return out;
}

}  // namespace tool
