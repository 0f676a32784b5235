// SPD images on disk, in the forms they turn up in: raw EEPROM contents,
// `hexdump -C` listings, `i2cdump` listings and hand-written hex.
//
// Format rules:
//  * Binary: anything that is not text (a control byte other than tab, line
//    feed, vertical tab, form feed and carriage return, or bytes that are not
//    valid UTF-8). The file is the image, byte for byte.
//  * i2cdump: text holding the i2cdump column header line
//    ("     0  1  2  3 ... f    0123456789abcdef"). Whatever precedes the
//    header (i2cdump's warning and prompt) is skipped. Rows follow as
//    "00: xx xx ... xx    ascii", consecutive from 00, each with 16 bytes in
//    i2cdump's columns; the ascii column is ignored. "XX" (a byte i2cdump
//    could not read) is an error in the bytes the module reads (0 to 47);
//    above them it stands for 0xFF and the byte is listed as unread.
//  * hexdump -C: text whose first non-blank line starts with an offset of
//    eight hex digits. Data lines carry their offset, 1 to 16 two-digit
//    bytes and the |ascii| column (ignored, and may be left out); a line
//    with an offset alone ends the dump. "*" repeats the previous line up
//    to the next offset. The final offset line is needed after "*" (it says
//    how far the repeat runs) and must equal the byte count when present.
//  * xxd: text whose first non-blank line starts with eight hex digits and a
//    colon. Lines follow as "00000010: 0c08 3800 ...  text", consecutive
//    from 0, the hex groups (any grouping, -g) up to the two spaces before
//    the text column, which is ignored.
//  * xxd -p: lines of hex digits only (two per byte, no separators).
//  * Plain: any other text. Whitespace- or comma-separated hex bytes of one
//    or two digits, with or without 0x; "#" starts a comment to end of line.
// Blank lines are allowed anywhere in the text forms; CR LF line ends too.
//
// The result is 128 or 256 bytes. Shorter dumps are rejected: an EEPROM holds
// one of the two sizes, and a partial dump is a mistake to report, not a
// gap to pad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// "file:line: what", or "file: what" for faults that belong to no line (a
// binary file of the wrong size, a file that cannot be read).
class SpdImageError : public std::runtime_error {
 public:
  SpdImageError(std::string file, std::size_t line, const std::string& what);
  const std::string& file() const noexcept { return file_; }
  std::size_t line() const noexcept { return line_; }  // 1-based; 0 for none

 private:
  std::string file_;
  std::size_t line_;
};

// An image and the bytes the dump could not give (i2cdump's "XX", in the
// bytes the module never reads; they hold kUnreadByte).
struct SpdDump {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> unread;
};
inline constexpr std::uint8_t kUnreadByte = 0xFF;

// The largest file taken as an SPD dump: an i2cdump or hexdump listing of a
// 256-byte EEPROM is a few kilobytes; anything past this is another file.
inline constexpr std::size_t kMaxSpdFileBytes = 1 << 20;

std::vector<std::uint8_t> load_spd_image(const std::filesystem::path& path);
SpdDump load_spd_dump(const std::filesystem::path& path);
SpdDump parse_spd_dump(std::string_view text, std::string_view name);

// The same detection and rules on file contents held in memory; `name` is
// what the messages call the file.
std::vector<std::uint8_t> parse_spd_text(std::string_view text, std::string_view name);

// Exactly what `hexdump -C` prints for these bytes.
std::string format_hexdump_c(const std::vector<std::uint8_t>& bytes);

}  // namespace sim
