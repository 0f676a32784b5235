// Board files: what each key sets, what a bad file is told, and the shipped
// boards booting to the outcome they are there for.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <toml++/toml.h>

#include "sim/board_file.hpp"
#include "sim/machine.hpp"
#include "tests/cli_support.hpp"
#include "tests/support.hpp"

namespace {

namespace fs = std::filesystem;

// The source directory is compiled in as a macro, so the tests find the boards whatever directory
// they are run from.
const fs::path kBoards = fs::path(DDR2_SOURCE_DIR) / "boards";
const fs::path kImage = kBoards / "spd" / "ddr2-800-555_1gb-x8_1r.hex";

// Board text placed in boards/ so that "spd/..." paths resolve.
sim::Board parse(const std::string& text) {
  // The file name matters as well as the directory: DefaultsAndName expects its stem as the
  // board's name, and BadBoardFile expects the whole path back from the error's file().
  return sim::parse_board_text(text, kBoards / "test-board.toml");
}

// Neighbouring keys of one type mostly get different values (the overrides run from 1 to 7), so a
// key stored in the wrong field shows up as a wrong number.
TEST(BoardFile, EveryKeyLandsInItsField) {
  const sim::Board b = parse(R"(
name = "bench"
description = "all keys"
expect = "completed"
scenario = ["cold", "resume", "warm-reset", "power-cycle"]
saved_block = "00112233 44556677 8899aabb ccddeeff"

[dimms]
slot1 = "spd/ddr2-800-555_1gb-x8_1r.hex"
[dimms.slot3]
image = "spd/ddr2-800-555_1gb-x8_1r.hex"
patch = { 13 = 4, 20 = 0x01 }

[straps]
fsb = 1066
fsb_code = 5
hb_revision = 0
lpc_revision = 7
hb_e3 = 0x80
hb_e9 = 0x30
tpm_present = false
tpm_ready_after = 9
pwr_fail_status = true

[input]
boot_mode = 2
gfx_mem_mb = 8
gtt_mem_mb = 2
pci_hole_mb = 0x10000
freq_override = 1
cas_override = 2
trcd_override = 3
trp_override = 4
tras_override = 5
trfc_override = 6
alt_mode_select = 7

[smbus]
busy_reads = 4
rev0_zero_reads = 5
faults = [{ slot = 2, byte = 20, status = 0x08 }]

[[poke]]
boot = 2
region = "d31f0"
offset = 0xA2
width = 1
and_mask = 0x7F
or_mask = 0x80

[controller]
freq_readback = 1
comp_busy_reads = 7
comp_result = [0x11, 0x22]

[sampler]
clock_eye = "1100"

[rcven]
delay_ps = [[1, 2, 3, 4, 5, 6, 7, 8, 9], [11, 12, 13, 14, 15, 16, 17, 18, 19]]
waveforms = [{ channel = 1, lane = 8, edges_ps = [10, 20] }]

[dram]
model = false
read_data = 0xDEADBEEF
)");
  EXPECT_EQ(b.name, "bench");
  using sim::BootKind;
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ(b.scenario, (std::vector{BootKind::cold, BootKind::resume, BootKind::warm_reset,
                                     BootKind::power_cycle}));
  ASSERT_TRUE(b.saved_block);
  EXPECT_EQ((*b.saved_block)[0], 0x00);
  // Byte 5 is the second byte of the second group, so this also shows that the spaces between
  // groups take up no index.
  EXPECT_EQ((*b.saved_block)[5], 0x55);
  EXPECT_EQ((*b.saved_block)[15], 0xFF);

  // Slots the text leaves out stay empty. Slot 1 is given as a plain path and slot 3 as a table
  // with an image and a patch, and both spellings must load.
  EXPECT_FALSE(b.spd[0] || b.spd[2]);
  ASSERT_TRUE(b.spd[1] && b.spd[3]);
  EXPECT_EQ(b.spd_source[1], "spd/ddr2-800-555_1gb-x8_1r.hex");
  // The patch changes the named bytes only and keeps the checksum right.
  const auto& img = *b.spd[3];
  EXPECT_EQ(img[13], 4);
  EXPECT_EQ(img[20], 0x01);
  // Slot 1 holds the same image unpatched, so it serves as the reference. Byte 63 is left out
  // because the patch forces a new checksum there.
  for (std::size_t i = 0; i < img.size(); ++i)
    if (i != 13 && i != 20 && i != 63) {
      EXPECT_EQ(img[i], (*b.spd[1])[i]) << "byte " << i;
    }
  // The checksum is the low byte of the sum of bytes 0 to 62, hence the loop that stops short of
  // 63.
  unsigned sum = 0;
  for (unsigned i = 0; i < 63; ++i) sum += img[i];
  EXPECT_EQ(img[63], sum & 0xFF);

  EXPECT_EQ(b.fsb_mts, 1066);
  EXPECT_EQ(b.fsb_code, 5);
  EXPECT_EQ(b.hb_revision, 0);
  EXPECT_EQ(b.lpc_revision, 7);
  EXPECT_EQ(b.hb_e3, 0x80);
  EXPECT_EQ(b.hb_e9, 0x30);
  EXPECT_FALSE(b.tpm_present);
  EXPECT_EQ(b.tpm_ready_after, 9u);
  EXPECT_TRUE(b.pwr_fail_status);

  // Although the key stands under [input], it lands in the board itself and not in b.input. It is
  // optional there: DefaultsAndName expects it unset when the key is missing.
  EXPECT_EQ(b.boot_mode, 2);
  const ddr2::MemInitInput& in = b.input;
  EXPECT_EQ(in.gfx_mem_mb, 8);
  EXPECT_EQ(in.gtt_mem_mb, 2);
  // 0x10000 is one more than 16 bits can hold, so a narrower field or conversion would give 0
  // here.
  EXPECT_EQ(in.pci_hole_mb, 0x10000u);
  EXPECT_EQ(in.freq_override, 1);
  EXPECT_EQ(in.cas_override, 2);
  EXPECT_EQ(in.trcd_override, 3);
  EXPECT_EQ(in.trp_override, 4);
  EXPECT_EQ(in.tras_override, 5);
  EXPECT_EQ(in.trfc_override, 6);
  EXPECT_EQ(in.alt_mode_select, 7);

  EXPECT_EQ(b.smbus_busy_reads, 4u);
  EXPECT_EQ(b.smbus_rev0_zero_reads, 5u);
  // The size checks before an index are ASSERTs because they end the test; an EXPECT would go on
  // and read element 0 of an empty list.
  ASSERT_EQ(b.smbus_faults.size(), 1u);
  EXPECT_EQ(b.smbus_faults[0].slot, 2u);
  EXPECT_EQ(b.smbus_faults[0].byte, 20u);
  EXPECT_EQ(b.smbus_faults[0].status, 0x08);

  ASSERT_EQ(b.pokes.size(), 1u);
  const sim::Poke& p = b.pokes[0];
  EXPECT_EQ(p.boot, 2u);
  EXPECT_EQ(p.region, sim::Region::d31f0);
  EXPECT_EQ(p.offset, 0xA2u);
  EXPECT_EQ(p.width, 1u);
  EXPECT_EQ(p.and_mask, 0x7Fu);
  EXPECT_EQ(p.or_mask, 0x80u);

  EXPECT_EQ(b.controller.freq_readback, 1);
  EXPECT_EQ(b.controller.comp_busy_reads, 7u);
  EXPECT_EQ(b.controller.comp_result, (std::array<sim::u32, 2>{0x11, 0x22}));
  EXPECT_EQ(b.sampler.clock_eye, "1100");
  // 19 is the last of the second row's nine values and occurs nowhere else in the table, so this
  // one element checks both the row order and the row length.
  EXPECT_EQ(b.rcven.delay_ps[1][8], 19);
  ASSERT_EQ(b.rcven.waveforms.size(), 1u);
  EXPECT_EQ(b.rcven.waveforms[0].lane, 8u);
  EXPECT_EQ(b.rcven.waveforms[0].edges_ps, (std::vector<std::int32_t>{10, 20}));
  EXPECT_FALSE(b.dram.model);
  // The value lies above the largest signed 32-bit number, so it must be read as a wider integer
  // and stored unsigned.
  EXPECT_EQ(b.dram.read_data, 0xDEADBEEFu);
}

TEST(BoardFile, DefaultsAndName) {
  const sim::Board b = parse("");
  const sim::Board plain;
  EXPECT_EQ(b.name, "test-board");  // the file's stem
  // Compared with a default-constructed Board, not with a literal, so the test still holds when
  // the default changes.
  EXPECT_EQ(b.fsb_mts, plain.fsb_mts);
  EXPECT_FALSE(b.boot_mode);
  EXPECT_FALSE(b.saved_block);
  EXPECT_TRUE(b.scenario.empty());
  for (const auto& s : b.spd) EXPECT_FALSE(s);
}

// Named by the key the error names (BoardFileError::key()).
struct BadBoard : test::Named {
  // The whole board file; its line breaks decide which number the line field must hold.
  const char* text;
  std::size_t line;    // BoardFileError::line()
  const char* reason;  // a piece of the reason
};

class BadBoardFile : public testing::TestWithParam<BadBoard> {};

// The FAIL is reached only if parse returns, so an accepted board fails the test. An exception of
// another type is not caught here and is reported by GoogleTest as a failure.
TEST_P(BadBoardFile, NamesFileKeyLineAndWhatWasExpected) {
  const BadBoard& c = GetParam();
  try {
    parse(c.text);
    FAIL() << "accepted: " << c.text;
  } catch (const sim::BoardFileError& e) {
    EXPECT_EQ(e.file(), (kBoards / "test-board.toml").string());
    EXPECT_EQ(e.key(), c.name);
    EXPECT_EQ(e.line(), c.line);
    EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadBoardFile,
    testing::Values(
        BadBoard{"colour", "colour = 1", 1, "unknown key"},
        BadBoard{"input.freq_overide", "[input]\n\nfreq_overide = 1", 3, "unknown key"},
        BadBoard{"input.gfx_mem_mb", "[input]\ngfx_mem_mb = 70000", 2, "from 0 to 65535"},
        BadBoard{"input.cas_override", "[input]\ncas_override = \"5\"", 2,
                 "expected an integer from 0 to 255, got a string"},
        BadBoard{"input.pci_hole_mb", "[input]\npci_hole_mb = -1", 2, "from 0 to 4294967295"},
        BadBoard{"straps.fsb", "[straps]\nfsb = 667", 2, "533, 800 or 1066"},
        BadBoard{"straps.fsb", "[straps]\nfsb = 70000", 2, "expected 533, 800 or 1066 (MT/s), got 70000"},
        BadBoard{"straps.tpm_present", "[straps]\ntpm_present = 1", 2, "true or false"},
        BadBoard{"dimms.slot4", "[dimms]\nslot4 = \"x.hex\"", 2, "slot0, slot1, slot2, slot3"},
        BadBoard{"dimms.slot0", "[dimms]\nslot0 = \"spd/missing.hex\"", 2, "missing.hex"},
        BadBoard{"dimms.slot0.patch.128",
                 "[dimms.slot0]\nimage = \"spd/ddr2-800-555_1gb-x8_1r.hex\"\npatch = { 128 = 1 }", 3,
                 "from 0 to 127"},
        BadBoard{"saved_block", "saved_block = \"0011\"", 1, "32 hex digits"},
        BadBoard{"scenario[1]", "scenario = [\"cold\", \"reboot\"]", 1, "unknown boot kind"},
        BadBoard{"poke[0].width", "[[poke]]\nregion = \"mc\"\nwidth = 3", 3, "1, 2 or 4"},
        BadBoard{"poke[0]", "[[poke]]\noffset = 0xFFE\nwidth = 4", 1, "past the end"},
        BadBoard{"poke[0].region", "[[poke]]\nregion = \"io\"", 2, "\"mc\", \"hb\""},
        BadBoard{"smbus.faults[0].slot", "[smbus]\nfaults = [{ slot = 4 }]", 2, "from 0 to 3"},
        BadBoard{"controller.comp_result", "[controller]\ncomp_result = [1]", 2,
                 "array of 2 values"},
        BadBoard{"sampler.clock_eye", "[sampler]\nclock_eye = \"1z\"", 2, "'1', '0' and 'x'"},
        BadBoard{"", "[input]\nboot_mode = 1\n[input]", 3, "not valid TOML"}));

TEST(BoardFile, MissingFileAndSpdImageErrorsNameTheirFile) {
  try {
    sim::load_board_file(kBoards / "no-such-board.toml");
    FAIL();
  } catch (const sim::BoardFileError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-board.toml"), std::string::npos);
  }
  // An SPD image with a bad line: the message carries the image's file and line too.
  const fs::path dir = cli::scratch("board_file_test");
  fs::create_directories(dir);
  {
    std::ofstream(dir / "bad.hex") << "80 08 08\nzz\n";
    std::ofstream(dir / "b.toml") << "\n[dimms]\nslot2 = \"bad.hex\"\n";
  }
  try {
    sim::load_board_file(dir / "b.toml");
    FAIL();
  } catch (const sim::BoardFileError& e) {
    EXPECT_EQ(e.key(), "dimms.slot2");
    EXPECT_EQ(e.line(), 3u);
    EXPECT_NE(e.reason().find("bad.hex:2"), std::string::npos) << e.what();
  }
}

TEST(BoardFile, SetKeyTakesStrapsInputAndDottedSections) {
  sim::Board b;
  // Keys of [straps] and [input] are given by their bare names, those of other sections with the
  // section in front.
  sim::set_board_key(b, "cas_override", "7");
  sim::set_board_key(b, "pci_hole_mb", "0x1000");
  sim::set_board_key(b, "tpm_present", "false");
  sim::set_board_key(b, "fsb", "533");
  sim::set_board_key(b, "controller.comp_busy_reads", "11");
  sim::set_board_key(b, "rcven.noise_ps", "3");
  // The value is written as it would be in a board file, so a string needs its own quotes; a bare
  // word such as "five" below is rejected as not a value.
  sim::set_board_key(b, "dimms.slot1", fmt::format("\"{}\"", kImage.string()));
  EXPECT_EQ(b.input.cas_override, 7);
  EXPECT_EQ(b.input.pci_hole_mb, 0x1000u);
  EXPECT_FALSE(b.tpm_present);
  EXPECT_EQ(b.fsb_mts, 533);
  EXPECT_EQ(b.controller.comp_busy_reads, 11u);
  EXPECT_EQ(b.rcven.noise_ps, 3u);
  EXPECT_TRUE(b.spd[1]);

  struct Bad {
    const char* name;
    const char* value;
    const char* reason;
  };
  // A wrong key in an accepted section is an "unknown key", while poke, which cannot be set this
  // way, is refused as an "unknown name".
  for (const Bad& c : {Bad{"cas_override", "300", "from 0 to 255"},
                       Bad{"cas_override", "five", "is not a value"},
                       Bad{"no_such", "1", "unknown name"},
                       Bad{"controller.nope", "1", "unknown key"},
                       Bad{"poke.boot", "1", "unknown name"}}) {
    try {
      sim::set_board_key(b, c.name, c.value);
      // ADD_FAILURE records the failure and carries on, so the remaining rows still run; FAIL
      // would leave the test.
      ADD_FAILURE() << c.name << "=" << c.value << " accepted";
    } catch (const sim::BoardFileError& e) {
      EXPECT_EQ(e.file(), "--set");
      EXPECT_EQ(e.line(), 0u);
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
    }
  }
}

// Every shipped board boots to the outcome its `expect` key names: one
// entry per boot, "completed", "check-failed" (completed with a failed memory
// check), "reset-wait", "halted after 21", "fatal e3 after 08" or "fatal e8"
// (any progress).
std::string outcome_of(const sim::BootResult& r) {
  // A completed boot without a memory check result still counts as "completed".
  if (r.outcome == sim::Outcome::completed && r.memory && !r.memory->passed()) return "check-failed";
  std::string s = sim::outcome_name(r.outcome);
  if (r.fatal_code) s += fmt::format(" {:02x}", *r.fatal_code);
  return s;
}

TEST(ShippedBoards, EachBootsToWhatItIsFor) {
  std::size_t boards = 0;
  for (const auto& entry : fs::directory_iterator(kBoards)) {
    // The iterator does not descend into subdirectories, and other files beside the boards are
    // passed over.
    if (entry.path().extension() != ".toml") continue;
    ++boards;
    SCOPED_TRACE(entry.path().filename().string());
    const sim::Board board = sim::load_board_file(entry.path());
    const toml::table t = toml::parse_file(entry.path().string());
    std::vector<std::string> expect;
    // A single string describes a board that boots once; an array has one entry per boot, in boot
    // order.
    if (auto one = t["expect"].value<std::string>()) {
      expect.push_back(*one);
    } else if (const auto* many = t["expect"].as_array()) {
      for (const auto& e : *many) expect.push_back(*e.value<std::string>());
    }
    ASSERT_FALSE(expect.empty()) << "a shipped board says what it is for";
    sim::Machine m(board);
    const auto boots = m.run();
    // The loop indexes both lists with one counter, so unequal lengths must stop the test here.
    ASSERT_EQ(boots.size(), expect.size());
    for (std::size_t i = 0; i < boots.size(); ++i) {
      const std::string& want = expect[i];
      const auto after = want.find(" after ");
      // For "fatal e3 after 08" the search gives 8, so the outcome is the first 8 characters,
      // "fatal e3". Without " after " it gives npos, and substr then returns the whole entry.
      EXPECT_EQ(outcome_of(boots[i]), want.substr(0, after)) << "boot " << i + 1 << ": "
                                                              << boots[i].detail;
      if (after != std::string::npos) {
        // " after " is 7 characters long, so in the same example the code starts at 15 and reads
        // "08". It is compared as text, so entries need two lower-case hex digits.
        EXPECT_EQ(fmt::format("{:02x}", boots[i].last_progress), want.substr(after + 7))
            << "boot " << i + 1;
      }
    }
  }
  // Without this, a directory holding no board files would pass with nothing tested.
  EXPECT_GT(boards, 0u);
}

}  // namespace
