/*
 * Reads an SPD image from a raw binary file or from one of several text dump formats, and writes
 * one back as a canonical hex dump. parse_spd_dump first separates binary from text; for text, a
 * Parser picks the format from the look of the lines, and the chosen routine appends to one shared
 * byte vector whose size doubles as the next expected offset. Whatever the format, only 128 or 256
 * bytes are accepted. Bad input ends in an SpdImageError that carries the file name and, for text,
 * the line to look at.
 */
#include "sim/spd_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "ddr2/records.hpp"
#include "sim/file_read.hpp"

namespace sim {

SpdImageError::SpdImageError(std::string file, std::size_t line, const std::string& what)
    : std::runtime_error(line == 0 ? fmt::format("{}: {}", file, what)
                                   : fmt::format("{}:{}: {}", file, line, what)),
      file_(std::move(file)),
      line_(line) {}

namespace {

// The text is a view into the caller's buffer, which must outlive the Line. Numbers count from 1,
// as editors show them.
struct Line {
  std::size_t number;
  std::string_view text;
};

// Blank lines are kept so that line numbers stay true to the file. A final newline adds no empty
// line after it, and a last line without one is still returned. One trailing carriage return is
// dropped for files with CRLF endings.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t number = 1;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({number++, line});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex accepted; anything else would fall through to the upper-case
// branch and give a meaningless number.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Runs of separators collapse, so no token is empty and a blank line gives an empty vector. With
// commas set, "80,08, 0e" splits into three tokens. The tokens are views into s.
std::vector<std::string_view> tokens(std::string_view s, bool commas = false) {
  std::vector<std::string_view> out;
  auto sep = [&](char c) { return is_space(c) || (commas && c == ','); };
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !sep(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// For messages: the offending text, quoted and kept short.
std::string quoted(std::string_view s) {
  constexpr std::size_t kMax = 24;
  if (s.size() > kMax) return fmt::format("\"{}...\"", s.substr(0, kMax));
  return fmt::format("\"{}\"", s);
}

// Takes exactly two digits, without prefix or sign. parse_plain handles "0x80" and "8" itself
// before it comes here.
std::optional<std::uint8_t> parse_hex_byte(std::string_view s) {
  if (s.size() != 2 || !is_hex(s[0]) || !is_hex(s[1])) return std::nullopt;
  return static_cast<std::uint8_t>(hex_value(s[0]) << 4 | hex_value(s[1]));
}

std::optional<std::size_t> parse_hex_number(std::string_view s) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  std::size_t v = 0;
  for (char c : s) {
    if (!is_hex(c)) return std::nullopt;
    v = v << 4 | hex_value(c);
  }
  return v;
}

// Binary unless it is valid UTF-8 with no control bytes other than whitespace.
bool looks_binary(std::string_view data) {
  // A raw SPD image usually fails at once: a first byte of 0x80 is a UTF-8 continuation byte with
  // no lead byte before it. Text in any language passes, so a comment with accented letters does
  // not turn a dump into binary. Empty input counts as text.
  std::size_t i = 0;
  while (i < data.size()) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || c == 0x7f)
        return true;
      ++i;
      continue;
    }
    std::size_t extra = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and lead bytes above 0xF4 would lie beyond
    // the Unicode range, so neither is accepted.
    if (c >= 0xC2 && c <= 0xDF)
      extra = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      extra = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3;
    else
      return true;
    // A sequence cut off by the end of the data counts as binary. The check also keeps the loop
    // below within the buffer.
    if (i + extra >= data.size()) return true;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(data[i + k]) & 0xC0) != 0x80) return true;
    }
    i += extra + 1;
  }
  return false;
}

// Parses a single text dump. The bytes collect in bytes_, the positions of unreadable ones in
// unread_, and last_line_ remembers where data was last seen for the size error. The object holds
// views of both the text and the name, so it must not outlive them.
class Parser {
 public:
  Parser(std::string_view text, std::string_view name) : name_(name), lines_(split_lines(text)) {}

  SpdDump run() {
    // The most distinctive format is tried first and the loosest last, since parse_plain takes
    // whatever is left and reports errors in its own terms. An i2cdump header may stand anywhere,
    // so a shell prompt or warning copied along above it is skipped.
    if (auto header = find_i2cdump_header()) {
      parse_i2cdump(*header);
    } else if (starts_with_offset()) {
      parse_hexdump();
    } else if (starts_with_xxd_offset()) {
      parse_xxd();
    } else if (is_xxd_plain()) {
      parse_xxd_plain();
    } else {
      parse_plain();
    }
    // Has to come before the members are moved out, which also means that run can be used only
    // once per Parser.
    check_size();
    return {std::move(bytes_), std::move(unread_)};
  }

 private:
  // Being [[noreturn]], it lets the callers dereference an optional right after the check that led
  // here.
  [[noreturn]] void fail(std::size_t line, const std::string& what) const {
    throw SpdImageError(std::string(name_), line, what);
  }

  static bool is_i2cdump_header(std::string_view line) {
    static constexpr std::string_view kColumns[] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                                    "8", "9", "a", "b", "c", "d", "e", "f"};
    const auto t = tokens(line);
    // The header is the sixteen column digits, optionally followed by the heading of the text
    // column as a seventeenth token.
    if (t.size() != 16 && !(t.size() == 17 && t[16] == "0123456789abcdef")) return false;
    for (std::size_t i = 0; i < 16; ++i) {
      if (t[i] != kColumns[i]) return false;
    }
    return true;
  }

  std::optional<std::size_t> find_i2cdump_header() const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (is_i2cdump_header(lines_[i].text)) return i;
    }
    return std::nullopt;
  }

  bool starts_with_offset() const {
    for (const Line& line : lines_) {
      const auto t = tokens(line.text);
      if (t.empty()) continue;
      // The first line that is not blank decides. An xxd offset does not match here, because its
      // colon makes the token nine characters long.
      return t[0].size() == 8 && parse_hex_number(t[0]).has_value();
    }
    return false;
  }

  // xxd: "00000000: 8008 080e ...  ascii", the offset with a colon.
  bool starts_with_xxd_offset() const {
    for (const Line& line : lines_) {
      const std::string_view t = trim(line.text);
      if (t.empty()) continue;
      return t.size() > 9 && t[8] == ':' && parse_hex_number(t.substr(0, 8)).has_value();
    }
    return false;
  }

  // xxd -p: lines of hex digits only, two per byte, no separators.
  bool is_xxd_plain() const {
    bool any = false;
    for (const Line& line : lines_) {
      const std::string_view t = trim(line.text);
      if (t.empty()) continue;
      // The minimum of four digits leaves a list with one two-digit byte per line to parse_plain.
      // Each line has to qualify, as parse_xxd_plain relies on this check.
      if (t.size() < 4 || t.size() % 2 != 0 || !std::all_of(t.begin(), t.end(), is_hex)) return false;
      any = true;
    }
    return any;
  }

  void parse_xxd() {
    for (const Line& line : lines_) {
      const std::string_view s = trim(line.text);
      if (s.empty()) continue;
      const auto offset = s.size() > 9 && s[8] == ':' ? parse_hex_number(s.substr(0, 8)) : std::nullopt;
      if (!offset)
        fail(line.number, fmt::format("expected an xxd line \"{:08x}: ...\", found {}", bytes_.size(),
                                      quoted(s)));
      // The offset must equal the number of bytes so far, so a missing, repeated or swapped line
      // is reported where it occurs.
      if (*offset != bytes_.size())
        fail(line.number, fmt::format("expected offset {:08x}, found {:08x}", bytes_.size(), *offset));
      // The hex groups run up to the two spaces before the text column.
      std::string_view hex = s.substr(9);
      if (!hex.empty() && hex.front() == ' ') hex.remove_prefix(1);
      // Cutting at the double space keeps text such as "be ef" in the right-hand column from being
      // read as data. Without a double space the whole rest is hex.
      hex = hex.substr(0, hex.find("  "));
      std::size_t count = 0;
      for (std::string_view group : tokens(hex)) {
        if (group.size() % 2 != 0 || !std::all_of(group.begin(), group.end(), is_hex))
          fail(line.number, fmt::format("expected groups of hex bytes, found {}", quoted(group)));
        // The group has an even length and only hex digits by now, so each pair parses and the
        // dereference is valid.
        for (std::size_t k = 0; k < group.size(); k += 2) bytes_.push_back(*parse_hex_byte(group.substr(k, 2)));
        count += group.size() / 2;
      }
      if (count == 0) fail(line.number, "expected hex bytes after the offset, found none");
      last_line_ = line.number;
    }
  }

  void parse_xxd_plain() {
    for (const Line& line : lines_) {
      const std::string_view s = trim(line.text);
      if (s.empty()) continue;
      // No checks are needed here: is_xxd_plain has already seen that each line that is not blank
      // is an even run of hex digits.
      for (std::size_t k = 0; k < s.size(); k += 2) bytes_.push_back(*parse_hex_byte(s.substr(k, 2)));
      last_line_ = line.number;
    }
  }

  void parse_i2cdump(std::size_t header) {
    for (std::size_t i = header + 1; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (trim(line.text).empty()) continue;
      // Fields are found by column, so the line is used untrimmed. Splitting at spaces would let a
      // blank field shift the later bytes to the left.
      const std::string_view s = line.text;
      const std::size_t row = bytes_.size();
      if (s.size() < 4 || !parse_hex_byte(s.substr(0, 2)) || s[2] != ':' || s[3] != ' ')
        fail(line.number, fmt::format("expected an i2cdump row \"{:02x}: ...\", found {}", row,
                                      quoted(trim(s))));
      const std::size_t address = *parse_hex_byte(s.substr(0, 2));
      // Row addresses have two digits, so once 256 bytes are in, a further row cannot match the
      // expected 100 and is refused.
      if (address != row)
        fail(line.number, fmt::format("expected row {:02x}, found {:02x}", row, address));
      for (std::size_t k = 0; k < 16; ++k) {
        // The address, colon and space take four columns, and each byte takes two digits and a
        // space: byte 0 starts at column 4, byte 15 at column 49.
        const std::size_t col = 4 + 3 * k;
        const std::string_view field = col < s.size() ? s.substr(col, 2) : std::string_view{};
        if (field == "XX") {
          // A byte i2cdump could not read: harmless where the module never
          // looks, an error where it does.
          const std::size_t byte = row + k;
          if (byte < ddr2::kSpdBytesRead)
            fail(line.number,
                 fmt::format("expected a hex byte, found \"XX\" (byte {:#04x} was not read); the "
                             "module reads bytes 0 to {}: check the SMBus address and dump "
                             "again",
                             byte, ddr2::kSpdBytesRead - 1));
          const bool separated = col + 2 >= s.size() || s[col + 2] == ' ';
          if (!separated) fail(line.number, fmt::format("expected a hex byte, found {}", quoted(tokens(s.substr(col)).front())));
          // The placeholder keeps the following bytes at their right positions, while unread_ lets
          // the caller tell it from a real byte of the same value.
          unread_.push_back(byte);
          bytes_.push_back(kUnreadByte);
          continue;
        }
        const auto value = parse_hex_byte(field);
        // Something like "80f" must not pass as 0x80, so a space or the end of the line has to
        // follow the two digits.
        const bool separated = col + 2 >= s.size() || s[col + 2] == ' ';
        if (!value || !separated) {
          // Chooses the wording: a line that ended too early, a gap with more text after it, or
          // the offending token. A field that is not blank guarantees that tokens returns at least
          // one entry.
          std::string found;
          if (trim(field).empty())
            found = col >= trim(s).size() ? "end of line" : "a blank";
          else
            found = quoted(tokens(s.substr(col)).front());
          fail(line.number, fmt::format("expected a hex byte, found {}", found));
        }
        bytes_.push_back(*value);
      }
      last_line_ = line.number;
    }
    // With a header but no rows, the size error should point to the header and not to the last
    // line of the file.
    if (last_line_ == 0) last_line_ = lines_[header].number;
  }

  void parse_hexdump() {
    // Stays empty until a full line has been read and is emptied again by a short one, so a "*" is
    // accepted only after 16 bytes it can repeat.
    std::vector<std::uint8_t> previous;  // the last full data line
    bool repeat = false;                 // a "*" awaits its end offset
    bool done = false;                   // the final offset line was seen
    std::size_t repeat_line = 0;
    for (const Line& line : lines_) {
      const std::string_view s = trim(line.text);
      if (s.empty()) continue;
      if (done)
        fail(line.number, fmt::format("expected nothing after the final offset line, "
                                      "found {}",
                                      quoted(s)));
      if (s == "*") {
        if (previous.empty()) fail(line.number, "expected a full data line before \"*\"");
        if (repeat) fail(line.number, "expected an offset line after \"*\", found \"*\"");
        repeat = true;
        repeat_line = line.number;
        continue;
      }
      // The text column starts at the first bar. It is cut off before splitting, because its
      // characters could look like hex bytes.
      const std::size_t bar = s.find('|');
      const auto fields = tokens(s.substr(0, bar));
      const auto offset = fields.empty() ? std::nullopt : parse_hex_number(fields.front());
      if (!offset)
        fail(line.number, fmt::format("expected an offset, found {}",
                                      quoted(fields.empty() ? s : fields.front())));
      if (repeat) {
        const std::size_t pos = bytes_.size();
        // Only whole lines can be repeated. After a line at 00000000 and a "*", the offset
        // 00000040 stands for three more copies of that line, while 00000048 is an error.
        if (*offset <= pos || (*offset - pos) % 16 != 0)
          fail(line.number, fmt::format("expected an offset past {:08x} by whole lines after "
                                        "\"*\", found {:08x}",
                                        pos, *offset));
        while (bytes_.size() < *offset)
          bytes_.insert(bytes_.end(), previous.begin(), previous.end());
        repeat = false;
      } else if (*offset != bytes_.size()) {
        fail(line.number,
             fmt::format("expected offset {:08x}, found {:08x}", bytes_.size(), *offset));
      }
      last_line_ = line.number;
      if (fields.size() == 1) {
        // An offset alone is the closing line, but one with a text column was meant to hold data
        // and has lost its bytes.
        if (bar != std::string_view::npos)
          fail(line.number, "expected 1 to 16 hex bytes, found none");
        done = true;  // the final offset line
        continue;
      }
      // The offset is itself a field, so 17 fields mean 16 bytes.
      if (fields.size() > 17)
        fail(line.number,
             fmt::format("expected at most 16 hex bytes, found {}", fields.size() - 1));
      // A total that is not a multiple of 16 shows that the line before was short, and only the
      // last data line may be short.
      if (bytes_.size() % 16 != 0)
        fail(line.number, "expected the final offset line after a short data line");
      std::vector<std::uint8_t> row;
      for (std::size_t k = 1; k < fields.size(); ++k) {
        const auto value = parse_hex_byte(fields[k]);
        if (!value)
          fail(line.number, fmt::format("expected a hex byte, found {}", quoted(fields[k])));
        row.push_back(*value);
      }
      bytes_.insert(bytes_.end(), row.begin(), row.end());
      previous = row.size() == 16 ? row : std::vector<std::uint8_t>{};
    }
    // The "*" does not say how many lines it stands for, so without a later offset the length is
    // unknown. The error names the line of the "*".
    if (repeat)
      fail(repeat_line,
           "expected the final offset line to end the \"*\" repeat, found end of file");
  }

  void parse_plain() {
    for (const Line& line : lines_) {
      std::string_view s = line.text;
      // A "#" starts a comment that runs to the end of the line; without one, find returns npos
      // and the line stays whole.
      s = s.substr(0, s.find('#'));
      for (std::string_view t : tokens(s, true)) {
        std::string_view digits = t;
        // The prefix is removed only if something follows it, so a bare "0x" is reported as an
        // error. "0x80, 8" gives the bytes 0x80 and 0x08.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
          digits.remove_prefix(2);
        std::optional<std::uint8_t> value;
        if (digits.size() == 1 && is_hex(digits[0]))
          value = static_cast<std::uint8_t>(hex_value(digits[0]));
        else
          value = parse_hex_byte(digits);
        if (!value) fail(line.number, fmt::format("expected a hex byte, found {}", quoted(t)));
        bytes_.push_back(*value);
        last_line_ = line.number;
      }
    }
  }

  void check_size() const {
    const std::size_t n = bytes_.size();
    if (n == 128 || n == 256) return;
    const std::size_t line =
        last_line_ != 0 ? last_line_ : (lines_.empty() ? 1 : lines_.back().number);
    fail(line, n == 0 ? std::string("expected 128 or 256 bytes, found none")
                      : fmt::format("expected 128 or 256 bytes, found {}", n));
  }

  std::string_view name_;
  std::vector<Line> lines_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> unread_;
  std::size_t last_line_ = 0;  // the last line that held data
};

}  // namespace

SpdDump parse_spd_dump(std::string_view text, std::string_view name) {
  if (looks_binary(text)) {
    // A raw image has no lines or offsets to check, so its size is the only test it has to pass.
    if (text.size() != 128 && text.size() != 256)
      throw SpdImageError(
          std::string(name), 0,
          fmt::format("expected a binary image of 128 or 256 bytes, found {}", text.size()));
    return {{text.begin(), text.end()}, {}};
  }
  return Parser(text, name).run();
}

std::vector<std::uint8_t> parse_spd_text(std::string_view text, std::string_view name) {
  return parse_spd_dump(text, name).bytes;
}

SpdDump load_spd_dump(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::string data;
  try {
    // The read is bounded, so a wrong path to a huge file is refused instead of being loaded. Both
    // branches turn the read error into SpdImageError, the type that parsing errors use as well.
    data = read_file_bounded(path, kMaxSpdFileBytes);
  } catch (const FileReadError& e) {
    if (e.kind() == FileReadError::Kind::too_large)
      throw SpdImageError(
          name, 0, fmt::format("expected an SPD image, found a file over {} bytes", kMaxSpdFileBytes));
    throw SpdImageError(name, 0, e.what());
  }
  return parse_spd_dump(data, name);
}

std::vector<std::uint8_t> load_spd_image(const std::filesystem::path& path) {
  return load_spd_dump(path).bytes;
}

// Produces the layout that parse_hexdump reads, so an image of 128 or 256 bytes survives the round
// trip. Empty input gives an empty string, without even an offset line.
std::string format_hexdump_c(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  auto it = std::back_inserter(out);
  const std::size_t n = bytes.size();
  bool starred = false;
  for (std::size_t pos = 0; pos < n; pos += 16) {
    const std::size_t len = std::min<std::size_t>(16, n - pos);
    // Only full lines are compared, so a short last line is printed in any case. Comparing with
    // the block just before is enough, as each block folded into a "*" equals the last one
    // printed.
    if (pos >= 16 && len == 16 &&
        std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(pos - 16),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                   bytes.begin() + static_cast<std::ptrdiff_t>(pos))) {
      // A run of equal lines gets a single "*", however long it is. The next printed offset tells
      // how many lines were left out.
      if (!starred) out += "*\n";
      starred = true;
      continue;
    }
    starred = false;
    fmt::format_to(it, "{:08x}  ", pos);
    for (std::size_t k = 0; k < 16; ++k) {
      if (k < len)
        fmt::format_to(it, "{:02x} ", bytes[pos + k]);
      else
        out += "   ";
      if (k == 7) out += ' ';
    }
    out += " |";
    for (std::size_t k = 0; k < len; ++k) {
      const std::uint8_t c = bytes[pos + k];
      out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
    }
    out += "|\n";
  }
  // The closing offset gives the total length, which a reader needs when the dump ends in a "*".
  if (n != 0) fmt::format_to(it, "{:08x}\n", n);
  return out;
}

}  // namespace sim
