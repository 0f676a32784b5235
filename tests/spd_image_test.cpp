// SPD images: the loader's formats and faults, the hexdump -C writer, the
// generator, and the shipped library under boards/spd/ as decode-dimms reads
// it.
#include "sim/spd_image.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "sim/spd_generator.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Built from the source directory given at compile time, so the tests find the library from any
// working directory.
const fs::path kLibrary = fs::path(DDR2_SOURCE_DIR) / "boards" / "spd";

// The status is what pclose returns, a wait status and not a plain exit code, or -1 if the command
// could not be started. Callers therefore compare it with 0 alone.
struct Ran {
  int status;
  std::string out;
};

// Runs a command through the shell and collects its standard output. Error output is not captured
// unless the command itself redirects it with 2>&1.
Ran run(const std::string& command) {
  Ran r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // The pipe is drained before this call. Closing it earlier could stop a child that still has
  // output to write, and its status would then look like a failure.
  r.status = pclose(p);
  return r;
}

// Inside single quotes the shell treats nothing as special except the closing quote. A quote in
// the path therefore ends the string, adds an escaped quote and opens a new string: a'b becomes
// 'a'\''b'.
std::string shell_quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Asks the shell itself, which searches the same PATH that run() will use. The name goes in
// unquoted, so it must be a plain word.
bool on_path(const std::string& tool) {
  return run(fmt::format("command -v {} >/dev/null 2>&1", tool)).status == 0;
}

// A scratch directory that lasts as long as the object. The name joins suite, test and process id,
// so tests running in parallel processes stay apart. It must be created inside a running test,
// because current_test_info() is null elsewhere. Use one per test: a second would get the same
// path and delete the first one's files.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            fmt::format("spd-{}-{}-{}", info->test_suite_name(), info->name(), getpid());
    // Clears what an earlier run that died under the same process id may have left.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path write(const std::string& name, const std::string& data) const {
    const fs::path p = path_ / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a loader or an external tool opens the returned path. A second write to the same name
    // replaces the first.
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  fs::path write(const std::string& name, const Bytes& data) const {
    return write(name, std::string(data.begin(), data.end()));
  }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty string, which then shows up as a mismatch in the
// caller's comparison.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A 256-byte image whose upper half is neither blank nor a copy of the
// lower, so that a misplaced or repeated row shows.
Bytes image_256() {
  Bytes b = sim::generate_spd({});
  // Bytes 128 to 191 are 0xFF, four equal rows that hexdump -C folds into a "*". The rest follow i
  // * 7 modulo 256, starting at 0xC0 for i = 64, so their rows differ from one another.
  for (unsigned i = 0; i < 128; ++i) b.push_back(static_cast<std::uint8_t>(i < 64 ? 0xFF : i * 7));
  return b;
}

// i2cdump's byte-mode layout, including what it prints before the table.
std::string as_i2cdump(const Bytes& b) {
  std::string out =
      "WARNING! This program can confuse your I2C bus, cause data loss and worse!\n"
      "I will probe file /dev/i2c-0, address 0x50, mode byte\n"
      "Continue? [Y/n] y\n"
      "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  // The size must be a multiple of 16, since the inner loops index a whole row without checking
  // for the end.
  for (std::size_t row = 0; row < b.size(); row += 16) {
    out += fmt::format("{:02x}: ", row);
    for (std::size_t k = 0; k < 16; ++k) out += fmt::format("{:02x} ", b[row + k]);
    out += "   ";
    for (std::size_t k = 0; k < 16; ++k) {
      const auto c = b[row + k];
      // The text column shows 0x00 and 0xFF as a dot and other unprintable values as a question
      // mark. Printable bytes can look like hex digits here, so the loader has to stop after the
      // sixteen values.
      out += c == 0x00 || c == 0xFF ? '.' : (c < 32 || c >= 127 ? '?' : static_cast<char>(c));
    }
    out += "\n";
  }
  return out;
}

// Hand-written style: 0x prefixes on some, commas, comments, CR LF.
std::string as_plain(const Bytes& b) {
  std::string out = "# SPD of the test DIMM\r\n\r\n";
  for (std::size_t i = 0; i < b.size(); ++i) {
    // The comment holds numbers on purpose: a loader that failed to skip it would take them for
    // data.
    if (i % 8 == 0) out += fmt::format("# bytes {}..{}\r\n", i, i + 7);
    // Every third byte is written as 0x with two capital digits and a comma, the others in lower
    // case without a leading zero. The value 5 thus appears as "0x05," or as "5 ", and a comma may
    // be the sole separator between two bytes.
    out += i % 3 == 0 ? fmt::format("0x{:02X},", b[i]) : fmt::format("{:x} ", b[i]);
    if (i % 8 == 7) out += "  # end of group\r\n";
  }
  return out;
}

// The options go in unquoted so that a string such as "-c8 -g4" splits into two arguments. A
// failure is recorded with EXPECT because ASSERT needs a function that returns void.
std::string real_xxd(const std::string& options, const fs::path& file) {
  const Ran r = run(fmt::format("xxd {} {}", options, shell_quote(file)));
  EXPECT_EQ(r.status, 0) << "xxd " << options << " " << file;
  return r.out;
}

std::string real_hexdump(const fs::path& file) {
  const Ran r = run("hexdump -C " + shell_quote(file));
  EXPECT_EQ(r.status, 0) << "hexdump -C " << file;
  return r.out;
}

}  // namespace

// ---- the loader ------------------------------------------------------------

TEST(SpdImage, LoadsEveryFormat) {
  // A missing tool fails the test and does not skip it, so a run without the real formats cannot
  // pass unnoticed.
  ASSERT_TRUE(on_path("hexdump")) << "hexdump not found on PATH (package bsdextrautils)";
  ASSERT_TRUE(on_path("xxd")) << "xxd not found on PATH (package xxd)";
  const TempDir dir;
  for (const Bytes& image : {sim::generate_spd({}), image_256()}) {
    // The binary has to be written first, because hexdump and xxd read it to produce their
    // versions below.
    const fs::path bin = dir.write("spd.bin", image);
    const std::vector<std::pair<std::string, fs::path>> files = {
        {"binary", bin},
        {"real hexdump -C", dir.write("real.hex", real_hexdump(bin))},
        {"format_hexdump_c", dir.write("ours.hex", sim::format_hexdump_c(image))},
        {"i2cdump", dir.write("i2c.txt", as_i2cdump(image))},
        {"plain", dir.write("plain.txt", as_plain(image))},
        {"xxd", dir.write("xxd.txt", real_xxd("", bin))},
        {"xxd -g1", dir.write("xxd1.txt", real_xxd("-g1", bin))},
        {"xxd -c8 -g4", dir.write("xxd8.txt", real_xxd("-c8 -g4", bin))},
        {"xxd -p", dir.write("xxdp.txt", real_xxd("-p", bin))},
    };
    // The second image overwrites the files of the first, which works because each set is loaded
    // before the next is written. The expected bytes are the same whatever the format.
    for (const auto& [format, path] : files) {
      SCOPED_TRACE(fmt::format("{} bytes as {}", image.size(), format));
      EXPECT_EQ(sim::load_spd_image(path), image);
    }
  }
}

TEST(SpdImage, BinaryIsTheFileAsIs) {
  // Bytes that are all printable save one control byte are still binary,
  // and UTF-8 in a comment does not make a text file binary.
  Bytes b(128, 'A');
  // This byte alone settles the matter: without it the content would be a printable run of the hex
  // digit A.
  b[2] = 0x08;
  EXPECT_EQ(sim::parse_spd_text(std::string(b.begin(), b.end()), "x.bin"), b);

  // The micro sign is two bytes above 0x7F, which a check for plain ASCII would take for binary
  // data.
  std::string text = "# 7.8 \xC2\xB5s refresh\n";
  for (int i = 0; i < 128; ++i) text += "00 ";
  EXPECT_EQ(sim::parse_spd_text(text, "x.txt"), Bytes(128, 0));
}

TEST(SpdImage, RejectsBadInputsNamingFileAndLine) {
  // The column header marks the start of an i2cdump table. Cases put it first or after other
  // output, and it counts as a line in the reported numbers.
  const std::string header =
      "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  // i2cdump rows [first, last) of zeros.
  auto i2c_rows = [](unsigned first, unsigned last) {
    std::string s;
    for (unsigned r = first; r < last; ++r) {
      s += fmt::format("{:02x}: ", r * 16);
      for (int k = 0; k < 16; ++k) s += "00 ";
      s += "   ................\n";
    }
    return s;
  };
  // n zero bytes, 16 to a line.
  auto plain = [](unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += i % 16 == 15 ? "00\n" : "00 ";
    return s;
  };
  // The string lacks an offset, so cases can pair it with a right or a wrong one. Its first 49
  // characters are the sixteen bytes with their spacing, and the case with too many bytes appends
  // a seventeenth there.
  const std::string zeros =
      "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n";
  auto hex_line = [&](unsigned offset) { return fmt::format("{:08x}  {}", offset, zeros); };
  std::string hex_128;
  // Eight full lines without the closing offset line, so that a case can add a correct, wrong or
  // repeated end.
  for (unsigned o = 0; o < 128; o += 16) hex_128 += hex_line(o);

  struct Case {
    const char* what;
    std::string text;
    std::string message;  // how the message goes on after the file name
  };
  // Wrong totals are reported at the last line that held data: 100 plain bytes fill six lines and
  // part of the seventh, hence ":7". After a star the offset must advance by whole lines. From
  // 0x10 to 0x78 is 104 bytes, six and a half lines, so it is refused. In the first i2cdump case
  // the eleventh value of row 20 is XX, which is byte 0x2a.
  const std::vector<Case> cases = {
      {"plain: bad token", "80 08 zz\n", ":1: expected a hex byte, found \"zz\""},
      {"plain: lines count comments and blanks", "# c\n\n80 0x8 0x1g\n",
       ":3: expected a hex byte, found \"0x1g\""},
      {"plain: three digits", "80 800\n", ":1: expected a hex byte, found \"800\""},
      {"plain: too few", plain(100), ":7: expected 128 or 256 bytes, found 100"},
      {"plain: too many", plain(129), ":9: expected 128 or 256 bytes, found 129"},
      {"empty", "", ":1: expected 128 or 256 bytes, found none"},
      {"hexdump: a line missing", hex_line(0) + hex_line(16) + hex_line(48),
       ":3: expected offset 00000020, found 00000030"},
      {"hexdump: bad byte", hex_line(0) + "00000010  00 g0 00",
       ":2: expected a hex byte, found \"g0\""},
      {"hexdump: too many bytes", "00000000  " + zeros.substr(0, 49) + " 00  |x|\n",
       ":1: expected at most 16 hex bytes, found 17"},
      {"hexdump: star after a short line", "00000000  00 00  |..|\n*\n",
       ":2: expected a full data line before \"*\""},
      {"hexdump: two stars", hex_line(0) + "*\n*\n", ":3: expected an offset line after \"*\""},
      {"hexdump: star without end", hex_line(0) + "*\n", ":2: expected the final offset line"},
      {"hexdump: star to a ragged offset", hex_line(0) + "*\n00000078\n",
       ":3: expected an offset past 00000010 by whole lines"},
      {"hexdump: wrong final offset", hex_128 + "00000090\n",
       ":9: expected offset 00000080, found 00000090"},
      {"hexdump: data after the end", hex_128 + "00000080\n00\n",
       ":10: expected nothing after the final offset line"},
      {"hexdump: short", hex_line(0) + hex_line(16) + "00000020\n",
       ":3: expected 128 or 256 bytes, found 32"},
      {"i2cdump: unread byte",
       "junk before\n" + header + i2c_rows(0, 2) +
           "20: 00 00 00 00 00 00 00 00 00 00 XX 00 00 00 00 00    ......\n",
       ":5: expected a hex byte, found \"XX\" (byte 0x2a was not read)"},
      {"i2cdump: bad byte", header + "00: 00 00 0g", ":2: expected a hex byte, found \"0g\""},
      {"i2cdump: row missing", header + i2c_rows(0, 3) + i2c_rows(4, 8),
       ":5: expected row 30, found 40"},
      {"i2cdump: short row", header + "00: 00 00 00\n",
       ":2: expected a hex byte, found end of line"},
      {"i2cdump: not a row", header + i2c_rows(0, 1) + "garbage\n",
       ":3: expected an i2cdump row \"10: ...\", found \"garbage\""},
      {"i2cdump: seven rows", header + i2c_rows(0, 7), ":8: expected 128 or 256 bytes, found 112"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      sim::parse_spd_text(c.text, "boards/spd/x.hex");
      // Records the failure and lets the loop go on, so one wrongly accepted input does not hide
      // the results of the others.
      ADD_FAILURE() << "accepted";
    } catch (const sim::SpdImageError& e) {
      // Just the beginning of the message is compared, so a hint that follows the fault may change
      // freely. The colon and line number in the prefix pin the reported position.
      EXPECT_EQ(std::string(e.what()).rfind("boards/spd/x.hex" + c.message, 0), 0u) << e.what();
    }
  }
}

// i2cdump shows XX for a byte it could not read: fine where the module never
// looks (bytes 48 and above, listed as unread and held as 0xFF), an error
// naming the byte where it does.
TEST(SpdImage, I2cdumpUnreadBytes) {
  Bytes image = image_256();
  std::string text = as_i2cdump(image);
  auto mark = [&](std::string t, std::size_t byte) {
    // Rows are found by their label right after a newline, so the same characters in a text column
    // do not match. Clearing the low four bits gives the row: byte 65 lies in row 40.
    const std::size_t row = t.find(fmt::format("\n{:02x}: ", byte & ~std::size_t{15}));
    // Five characters cover the newline and the label "40: ", then each byte takes three. Byte 65
    // is column 1, so its two digits start 8 characters after the newline.
    t.replace(row + 5 + 3 * (byte % 16), 2, "XX");
    return t;
  };
  for (std::size_t b : {48u, 64u, 65u, 255u}) text = mark(text, b);
  const sim::SpdDump dump = sim::parse_spd_dump(text, "i2c.txt");
  // The list must hold exactly the marked bytes in ascending order, including both neighbours 64
  // and 65 and the last byte of the image.
  EXPECT_EQ(dump.unread, (std::vector<std::size_t>{48, 64, 65, 255}));
  for (std::size_t b : {48u, 64u, 65u, 255u}) image[b] = sim::kUnreadByte;
  EXPECT_EQ(dump.bytes, image);
  try {
    // Byte 47 is the last one that must be known, and 48, accepted above, is the first that need
    // not be. The dump is made afresh so that this is its sole unread byte.
    sim::parse_spd_text(mark(as_i2cdump(image_256()), 47), "i2c.txt");
    ADD_FAILURE() << "accepted";
  } catch (const sim::SpdImageError& e) {
    EXPECT_EQ(std::string(e.what()),
              "i2c.txt:7: expected a hex byte, found \"XX\" (byte 0x2f was not read); the module "
              "reads bytes 0 to 47: check the SMBus address and dump again");
  }
}

TEST(SpdImage, XxdFaultsNameTheLine) {
  // The width of an xxd line can be chosen, so the next offset follows from the bytes already read
  // and not from a fixed 16. Four bytes on the first line make 00000004 the expected offset on the
  // second.
  const struct {
    std::string text, message;
  } cases[] = {
      {"00000000: 8008 080e\n00000010: 0a60\n", ":2: expected offset 00000004, found 00000010"},
      {"00000000: 8008 08g0  ....\n", ":1: expected groups of hex bytes, found \"08g0\""},
      {"00000000: 8008\nnot xxd\n", ":2: expected an xxd line \"00000002: ...\""},
      {"00000000: 8008 0800  ....\n", ":1: expected 128 or 256 bytes, found 4"},
  };
  for (const auto& c : cases) {
    try {
      sim::parse_spd_text(c.text, "x.txt");
      ADD_FAILURE() << c.text;
    } catch (const sim::SpdImageError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("x.txt" + c.message, 0), 0u) << e.what();
    }
  }
}

TEST(SpdImage, FileFaultsNameThePath) {
  const TempDir dir;
  // The value 0x80 on its own is neither ASCII nor valid UTF-8, so the file counts as binary and
  // its size is judged as such, without a line number in the message.
  const fs::path bin = dir.write("short.bin", Bytes(100, 0x80));
  // Returns a word in place of a message when the load succeeds, so the comparison fails and shows
  // what happened.
  auto message = [](const fs::path& p) {
    try {
      sim::load_spd_image(p);
    } catch (const sim::SpdImageError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(message(bin),
            bin.string() + ": expected a binary image of 128 or 256 bytes, found 100");
  EXPECT_EQ(message("no/such/spd.hex"), "no/such/spd.hex: no such file");
  // A directory is no image (read as an empty file it would be "a read error").
  const fs::path sub = bin.parent_path() / "sub";
  fs::create_directories(sub);
  EXPECT_EQ(message(sub), sub.string() + ": is a directory, not a file");
  // A byte i2cdump could not read, through a file.
  const fs::path i2c = dir.write("xx.txt",
                                 "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
                                 "00: XX\n");
  EXPECT_EQ(message(i2c),
            i2c.string() + ":2: expected a hex byte, found \"XX\" (byte 0x00 was not read); the "
                           "module reads bytes 0 to 47: check the SMBus address and dump again");
}

// ---- hexdump -C ------------------------------------------------------------

TEST(SpdImage, FormatsExactlyAsHexdump) {
  // The real tool is the reference in this test, so its absence is a failure.
  ASSERT_TRUE(on_path("hexdump")) << "hexdump not found on PATH (package bsdextrautils)";
  ASSERT_TRUE(on_path("xxd")) << "xxd not found on PATH (package xxd)";
  // Sixteen rows with each byte value once exercise the whole text column.
  Bytes every(256);
  std::iota(every.begin(), every.end(), 0);
  // The 48 zeros are three equal rows, printed as one row and a star. The 0xFF run does the same
  // at the end, where the star is followed directly by the final offset.
  Bytes runs(16, 1);  // a run, a different line, a run that ends the data
  runs.insert(runs.end(), 48, 0);
  runs.insert(runs.end(), 16, 2);
  runs.insert(runs.end(), 48, 0xFF);
  // Forty zeros are two full rows and half a row. The second row folds into a star, but the last
  // eight bytes must still be printed, because a short row does not equal a full one.
  Bytes tail_in_run(40, 0);  // a short line after a "*"
  Bytes ragged = sim::generate_spd({});
  // 77 bytes are four full rows and one of 13, which tests the padding before the text column.
  ragged.resize(77);
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"every value", every},
      {"runs", runs},
      {"short after *", tail_in_run},
      {"ragged", ragged},
      {"default SPD", sim::generate_spd({})},
      {"256 bytes", image_256()},
  };
  const TempDir dir;
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(sim::format_hexdump_c(bytes), real_hexdump(dir.write("in.bin", bytes)));
  }
}

// ---- the generator ---------------------------------------------------------

TEST(SpdGenerator, ChecksumIsBytes0To62) {
  Bytes b(128, 0xFF);  // bytes 63..127 must not count
  // 63 times 0xFF leaves 0xC1 in the low byte. Summing one byte too few or too many would give
  // 0xC2 or 0xC0.
  EXPECT_EQ(sim::spd_checksum(b), (63 * 0xFF) & 0xFF);
  // Lowering the last counted byte by one must lower the sum by one, which shows that byte 62 is
  // included.
  b[62] = 0xFE;
  EXPECT_EQ(sim::spd_checksum(b), (62 * 0xFF + 0xFE) & 0xFF);
  const Bytes image = sim::generate_spd({512, 16, 8, 2, sim::SpeedBin::ddr2_667_555});
  EXPECT_EQ(image[63], sim::spd_checksum(image));
}

// Bytes worked out by hand from the device timing tables and the SPD
// encodings. decode-dimms (below) checks what it decodes in every shipped
// file; these also pin what it does not show, such as the rank density and
// the tRC/tRFC fraction byte, and the organisations that differ.
TEST(SpdGenerator, TimingAndGeometryBytes) {
  using sim::SpeedBin;
  struct Case {
    sim::DimmRecipe dimm;
    std::map<int, int> bytes;
  };
  // In a recipe, 0 banks means the usual count for the density. Cycle, recovery and fraction bytes
  // hang together: tRC 57.5 ns and tRFC 127.5 ns become 57 and 127 in bytes 41 and 42, with both
  // halves packed into byte 40 as 0x36. With 60 and 197.5 ns just the second half remains, 0x06.
  // Byte 28 counts quarter nanoseconds: 0x1E is 7.5 ns, and 0x28 is the 10 ns of devices with 2 KB
  // pages.
  const std::vector<Case> cases = {
      {{1024, 8, 0, 1, SpeedBin::ddr2_800_555},
       {{3, 14},    {4, 10},    {5, 0x60},  {9, 0x25},  {10, 0x40}, {17, 8},
        {18, 0x38}, {23, 0x30}, {24, 0x45}, {25, 0x3D}, {26, 0x50}, {27, 0x32},
        {28, 0x1E}, {29, 0x32}, {30, 45},   {31, 0x01}, {36, 0x3C}, {37, 0x1E},
        {38, 0x1E}, {40, 0x36}, {41, 57},   {42, 127},  {43, 0x80}, {12, 0x82},
        {16, 0x0C}, {20, 0x02}, {22, 0x03}, {6, 0x40},  {8, 0x05}}},
      {{256, 16, 0, 2, SpeedBin::ddr2_533_444},
       {{3, 13},    {4, 9},     {5, 0x61},  {9, 0x3D},  {10, 0x50}, {17, 4},
        {18, 0x18}, {23, 0x50}, {24, 0x60}, {25, 0},    {26, 0},    {27, 0x3C},
        {28, 0x1E}, {31, 0x20}, {40, 0x00}, {41, 60},   {42, 75}}},
      {{512, 16, 8, 1, SpeedBin::ddr2_667_555},
       {{3, 12}, {4, 10}, {9, 0x30}, {10, 0x45}, {17, 8}, {28, 0x28}, {31, 0x40}, {42, 105}}},
      {{512, 8, 8, 1, SpeedBin::ddr2_800_555}, {{3, 13}, {4, 10}, {17, 8}, {28, 0x1E}}},
      {{512, 8, 0, 1, SpeedBin::ddr2_800_555}, {{3, 14}, {4, 10}, {17, 4}}},
      {{2048, 8, 0, 2, SpeedBin::ddr2_800_666},
       {{3, 15},    {18, 0x70}, {9, 0x25},  {23, 0x30}, {25, 0x3D}, {27, 0x3C},
        {29, 0x3C}, {31, 0x02}, {40, 0x06}, {41, 60},   {42, 197}}},
      {{2048, 16, 0, 1, SpeedBin::ddr2_800_555}, {{3, 14}, {13, 16}, {28, 0x28}, {31, 0x01}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::spd_image_name(c.dimm));
    const Bytes image = sim::generate_spd(c.dimm);
    // Must hold before the loop below indexes the image.
    ASSERT_EQ(image.size(), 128u);
    for (const auto& [index, value] : c.bytes) EXPECT_EQ(image[index], value) << "byte " << index;
  }
}

TEST(SpdGenerator, NamesSizesAndRejections) {
  using sim::SpeedBin;
  struct Case {
    sim::DimmRecipe dimm;
    const char* name;
    unsigned mb;
  };
  // The suffix _8b appears for 512 Mbit devices with eight banks, while four banks given outright
  // are the default and leave no trace. Size is density times devices per rank times ranks: 256
  // Mbit x16 needs four devices for 64 bits, so one rank holds 128 MB.
  for (const Case& c : std::vector<Case>{
           {{}, "ddr2-800-555_1gb-x8_1r", 1024},
           {{256, 16, 0, 1, SpeedBin::ddr2_533_444}, "ddr2-533-444_256mb-x16_1r", 128},
           {{512, 16, 8, 2, SpeedBin::ddr2_667_555}, "ddr2-667-555_512mb-x16_2r_8b", 512},
           {{512, 8, 4, 2, SpeedBin::ddr2_800_666}, "ddr2-800-666_512mb-x8_2r", 1024},
           {{2048, 8, 0, 2, SpeedBin::ddr2_800_555}, "ddr2-800-555_2gb-x8_2r", 4096},
       }) {
    EXPECT_EQ(sim::spd_image_name(c.dimm), c.name);
    EXPECT_EQ(sim::module_size_mb(c.dimm), c.mb) << c.name;
  }
  // density, width, banks, ranks
  const std::vector<sim::DimmRecipe> bad_dimms = {{256, 8, 8, 1},  {1024, 8, 4, 1}, {2048, 16, 4, 1},
                                                {128, 8, 0, 1},  {1024, 4, 0, 1}, {1024, 8, 0, 0},
                                                {1024, 8, 0, 4}};
  for (const sim::DimmRecipe& bad : bad_dimms) {
    EXPECT_THROW(sim::generate_spd(bad), std::invalid_argument)
        << bad.density_mbit << " x" << bad.width << " " << bad.banks << "b " << bad.ranks << "r";
  }
  EXPECT_EQ(sim::parse_speed_bin("667-555"), SpeedBin::ddr2_667_555);
  EXPECT_THROW(sim::parse_speed_bin("800-444"), std::invalid_argument);
}

// ---- the shipped library ---------------------------------------------------

namespace {

// What a file name promises about the module. It is read from the name alone, so the decoder's
// output can be checked against something that does not pass through the generator.
struct NamedModule {
  unsigned rate, cl, trcd, trp, density_mbit, width, ranks;
  bool eight_bank_512;
  unsigned trfc_ns;  // 0: the density's
};

std::optional<NamedModule> parse_name(const std::string& file) {
  // The groups are rate (1), one digit each for CL, tRCD and tRP (2 to 4), density (5), width (6),
  // ranks (7), the eight-bank suffix (8), the whole tRFC suffix (9) and its number (10). Changing
  // the pattern means renumbering the uses below.
  static const std::regex re(
      R"(ddr2-(533|667|800)-(\d)(\d)(\d)_(256mb|512mb|1gb|2gb)-x(8|16)_([12])r(_8b)?(_trfc(\d+))?\.hex)");
  std::smatch m;
  // The whole name has to match, so extra text before or after it makes the file nameless to the
  // tests, which then fail on it.
  if (!std::regex_match(file, m, re)) return std::nullopt;
  static const std::map<std::string, unsigned> density = {
      {"256mb", 256}, {"512mb", 512}, {"1gb", 1024}, {"2gb", 2048}};
  auto number = [&](int i) { return static_cast<unsigned>(std::stoul(m[i])); };
  NamedModule n{};
  n.rate = number(1);
  n.cl = number(2);
  n.trcd = number(3);
  n.trp = number(4);
  n.density_mbit = density.at(m[5]);
  n.width = number(6);
  n.ranks = number(7);
  n.eight_bank_512 = m[8].matched;
  // An unmatched group is an empty string, which stoul would throw on, so its presence is tested
  // first.
  n.trfc_ns = m[10].matched ? number(10) : 0;
  return n;
}

// The value column of the decode-dimms line with this label, and of the
// unlabelled lines that continue it, joined by "; ".
std::string field_lines(const std::string& out, const std::string& label) {
  std::istringstream in(out);
  std::string value;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // Two spaces must follow the label, which keeps a short label from matching a longer one that
    // begins with the same words.
    const bool labelled = line.rfind(label + "  ", 0) == 0;
    const bool continued =
        inside && line.rfind("  ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos;
    if (!labelled && !continued) {
      // The first line that is neither labelled nor indented ends the value. Before the label has
      // been found, such lines are just passed over.
      if (inside) break;
      continue;
    }
    const auto start = line.find_first_not_of(' ', labelled ? label.size() : 0);
    value += (inside ? "; " : "") + line.substr(start);
    inside = true;
  }
  // A missing label gives a text naming it, so the failed comparison says which line was absent
  // and does not show an empty value.
  return inside ? value : "<no " + label + " line>";
}

// The first line's value only.
std::string field(const std::string& out, const std::string& label) {
  const std::string all = field_lines(out, label);
  // Without a continuation, find returns npos and substr keeps the whole value.
  return all.substr(0, all.find("; "));
}

std::vector<fs::path> shipped_images() {
  std::vector<fs::path> out;
  // A missing directory gives an empty list and no exception, so the caller's own assertion can
  // report it.
  if (!fs::is_directory(kLibrary)) return out;
  for (const auto& e : fs::directory_iterator(kLibrary))
    if (e.path().extension() == ".hex") out.push_back(e.path());
  // Directory order is unspecified; sorting keeps the order of the traces the same from run to
  // run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(SpdLibrary, DecodeDimmsAgreesWithEveryFileName) {
  ASSERT_TRUE(on_path("decode-dimms"))
      << "decode-dimms not found on PATH: install Debian's i2c-tools (scripts/setup.sh)";
  const auto files = shipped_images();
  // Also keeps the test from passing on an empty library, where the loop below would check
  // nothing.
  ASSERT_TRUE(fs::exists(kLibrary / "ddr2-800-555_1gb-x8_1r.hex")) << "the default board's DIMM";

  // Per bin: tCK at each supported CAS latency as decode-dimms prints it,
  // and the latencies.
  const std::map<std::string, std::pair<std::string, std::string>> bins = {
      {"533-444", {"3.75 ns at CAS 4 (tCK min); 5.00 ns at CAS 3", "4T, 3T"}},
      {"667-555", {"3.00 ns at CAS 5 (tCK min); 3.75 ns at CAS 4; 5.00 ns at CAS 3", "5T, 4T, 3T"}},
      {"800-555", {"2.50 ns at CAS 5 (tCK min); 3.00 ns at CAS 4; 3.75 ns at CAS 3", "5T, 4T, 3T"}},
      {"800-666", {"2.50 ns at CAS 6 (tCK min); 3.00 ns at CAS 5; 3.75 ns at CAS 4", "6T, 5T, 4T"}},
  };
  // Used for names without a tRFC suffix; a suffix takes its place.
  const std::map<unsigned, std::string> trfc = {
      {256, "75.00 ns"}, {512, "105.00 ns"}, {1024, "127.50 ns"}, {2048, "197.50 ns"}};
  // Device rows x columns by (density, width, eight-bank 512 Mbit).
  const std::map<std::tuple<unsigned, unsigned, bool>, std::pair<unsigned, unsigned>> geometry = {
      {{256, 8, false}, {13, 10}},  {{256, 16, false}, {13, 9}},   {{512, 8, false}, {14, 10}},
      {{512, 16, false}, {13, 10}}, {{512, 8, true}, {13, 10}},    {{512, 16, true}, {12, 10}},
      {{1024, 8, false}, {14, 10}}, {{1024, 16, false}, {13, 10}}, {{2048, 8, false}, {15, 10}},
      {{2048, 16, false}, {14, 10}}};

  for (const fs::path& path : files) {
    const std::string file = path.filename().string();
    SCOPED_TRACE(file);
    const auto n = parse_name(file);
    ASSERT_TRUE(n)
        << "name does not follow ddr2-<rate>-<cl><trcd><trp>_<density>-x<w>_<r>r[_8b][_trfcN].hex";
    const std::string bin = fmt::format("{}-{}{}{}", n->rate, n->cl, n->trcd, n->trp);
    ASSERT_TRUE(bins.count(bin)) << "no expectations for bin " << bin;
    // An organisation missing from the table makes at() throw, which fails the test and leaves no
    // module unchecked.
    const auto [rows, cols] = geometry.at({n->density_mbit, n->width, n->eight_bank_512});
    const unsigned banks = n->density_mbit >= 1024 || n->eight_bank_512 ? 8 : 4;
    // Devices per rank are 64 / width, and dividing by 8 turns megabits into megabytes. For 1 Gbit
    // x8 with one rank this is 1024 * 8 / 8 = 1024 MB.
    const unsigned size_mb = n->density_mbit * (64 / n->width) / 8 * n->ranks;
    // The page size decides the tRRD expected at the end of the loop. Ten column bits make 1024
    // columns: 2048 bytes at x16, so 10 ns, but 1024 bytes at x8, so 7.5 ns.
    const unsigned page_bytes = (1u << cols) * n->width / 8;

    // The -x option makes the tool read hexdump files instead of the machine's own modules. Error
    // output is merged in so that a failure shows its reason.
    const Ran r = run("decode-dimms -x " + shell_quote(path) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string& out = r.out;
    EXPECT_EQ(field(out, "EEPROM Checksum of bytes 0-62").rfind("OK", 0), 0u)
        << field(out, "EEPROM Checksum of bytes 0-62");
    EXPECT_EQ(field(out, "Fundamental Memory type"), "DDR2 SDRAM");
    EXPECT_EQ(field(out, "Module Type").rfind("UDIMM", 0), 0u) << field(out, "Module Type");
    EXPECT_EQ(field(out, "Size"), fmt::format("{} MB", size_mb));
    EXPECT_EQ(field(out, "Ranks"), std::to_string(n->ranks));
    EXPECT_EQ(field(out, "SDRAM Device Width"), fmt::format("{} bits", n->width));
    EXPECT_EQ(field(out, "Banks x Rows x Columns x Bits"),
              fmt::format("{} x {} x {} x 64", banks, rows, cols));
    // decode-dimms rounds 667 MT/s down to 666.
    const std::string speed = field(out, "Maximum module speed");
    // atoi stops at the first character that is not a digit, so the unit after the number is
    // ignored. A missing line yields 0, which matches no rate.
    const unsigned shown = static_cast<unsigned>(std::atoi(speed.c_str()));
    EXPECT_TRUE(shown == n->rate || shown + 1 == n->rate) << speed;
    // Needs field_lines because the cycle times for lower latencies stand on continuation lines,
    // which field would drop.
    EXPECT_EQ(field_lines(out, "Minimum Cycle Time"), bins.at(bin).first);
    EXPECT_EQ(field(out, "Supported CAS Latencies (tCL)"), bins.at(bin).second);
    EXPECT_EQ(
        field(out, "tCL-tRCD-tRP-tRAS").rfind(fmt::format("{}-{}-{}-", n->cl, n->trcd, n->trp), 0),
        0u)
        << field(out, "tCL-tRCD-tRP-tRAS");
    EXPECT_EQ(field(out, "Minimum Recovery Delay (tRFC)"),
              n->trfc_ns ? fmt::format("{}.00 ns", n->trfc_ns) : trfc.at(n->density_mbit));
    EXPECT_EQ(field(out, "Minimum Row Active to Row Active Delay (tRRD)"),
              page_bytes >= 2048 ? "10.00 ns" : "7.50 ns");
  }
}

TEST(SpdLibrary, FilesAreWhatTheGeneratorWritesAndAreIndexed) {
  const auto files = shipped_images();
  ASSERT_FALSE(files.empty()) << kLibrary;
  const std::string readme = slurp(kLibrary / "README.md");
  std::set<std::string> indexed;
  // Matches a table cell holding nothing but a .hex name in backticks, so names mentioned in the
  // running text do not count as indexed.
  static const std::regex row(R"(\| `([^`]+\.hex)` \|)");
  for (std::sregex_iterator it(readme.begin(), readme.end(), row), end; it != end; ++it)
    indexed.insert((*it)[1]);
  std::set<std::string> present;
  for (const fs::path& path : files) {
    const std::string file = path.filename().string();
    SCOPED_TRACE(file);
    present.insert(file);
    const auto n = parse_name(file);
    ASSERT_TRUE(n);
    sim::DimmRecipe dimm;
    dimm.density_mbit = n->density_mbit;
    dimm.width = n->width;
    dimm.ranks = n->ranks;
    // 0 leaves the bank count to the density; 8 is passed just for the eight-bank 512 Mbit devices
    // marked in the name.
    dimm.banks = n->eight_bank_512 ? 8 : 0;
    dimm.trfc_ns = n->trfc_ns;
    dimm.bin = sim::parse_speed_bin(fmt::format("{}-{}{}{}", n->rate, n->cl, n->trcd, n->trp));
    // Going from name to recipe and back must give the same name, which catches a part that
    // parse_name reads and the generator spells differently.
    EXPECT_EQ(sim::spd_image_name(dimm) + ".hex", file);
    const Bytes image = sim::generate_spd(dimm);
    // Compares text, not just decoded bytes, so a file edited by hand fails even if it still loads
    // to the same image.
    EXPECT_EQ(slurp(path), sim::format_hexdump_c(image))
        << "regenerate with ddr2-spdgen --out boards/spd";
    EXPECT_EQ(sim::load_spd_image(path), image);
  }
  // Comparing the sets catches both directions: a file left out of the index and an entry whose
  // file is gone.
  EXPECT_EQ(indexed, present) << "README.md index and the .hex files differ";
}
