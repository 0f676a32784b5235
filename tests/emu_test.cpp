// The flash image under the CPU emulator: the same boots as the host build,
// access for access, and the emulator's own handling of what an image does.
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "boot_support.hpp"
#include "emu/emulator.hpp"
#include "sim/board_file.hpp"
#include "support.hpp"

using ddr2::Mc;

namespace {

using sim::BootKind;
using sim::Outcome;

const emu::Image& flash_image() {
  static const emu::Image image = emu::load_image(DDR2_IMAGE_PATH);
  return image;
}

// The first line where two traces part, with its number.
std::string first_difference(const std::string& host, const std::string& image) {
  std::istringstream a(host), b(image);
  std::string la, lb;
  for (unsigned n = 1;; ++n) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return "";
    if (!more_a || !more_b || la != lb)
      return fmt::format("line {}: host \"{}\", image \"{}\"", n, more_a ? la : "<end>",
                         more_b ? lb : "<end>");
  }
}

// ---- the image boots as the host build does --------------------------------

struct ParityCase : test::Named {
  sim::Board (*board)();
  std::vector<Outcome> outcomes;  // one per boot
  std::optional<sim::u8> fatal;   // of the last boot
};
sim::Board default_cold() { return test::default_board(); }
sim::Board default_cold_resume() {
  auto b = test::default_board();
  b.scenario = {BootKind::cold, BootKind::resume};
  return b;
}
sim::Board with_spd_byte(unsigned byte, sim::u8 value) {
  auto b = test::default_board();
  (*b.spd[0])[byte] = value;
  return b;
}
sim::Board x4_dimm() { return with_spd_byte(13, 4); }
// x8 with four banks and 9 column bits: no geometry code.
sim::Board unsupported_geometry() {
  auto b = with_spd_byte(4, 9);
  (*b.spd[0])[17] = 4;
  return b;
}
sim::Board no_dimm() {
  sim::Board b;
  b.name = "empty";
  return b;
}
// A resume from the default board's own block with rank 0's geometry code
// made 10, which has no table row.
sim::Board damaged_block_resume() {
  sim::Machine first(test::default_board());
  auto block = first.run().at(0).cmos_block_after;
  block[8] = static_cast<sim::u8>((block[8] & 0x80) | 10);
  auto b = test::default_board();
  b.saved_block = block;
  b.scenario = {BootKind::resume};
  return b;
}

// Boots the board on the host build and on the image. Returns what differs,
// empty when nothing does; `host_boots` gets the host build's boots.
std::string differences(const sim::Board& board, std::vector<sim::BootResult>& host_boots) {
  sim::Machine host(board);
  host_boots = host.run();
  emu::Emulator emulator(flash_image());
  sim::Machine image(board);
  emulator.attach(image);
  const auto image_boots = image.run();

  // The trace holds every access, each boot's end and a completed boot's
  // output record.
  if (auto d = first_difference(host.trace_text(), image.trace_text()); !d.empty())
    return "trace " + d;
  if (image_boots.size() != host_boots.size() || emulator.history().size() != host_boots.size())
    return "the image did not run every boot";
  std::string d;
  for (size_t i = 0; i < host_boots.size(); ++i) {
    const auto &h = host_boots[i], &e = image_boots[i];
    auto differ = [&](const char* what) { d += fmt::format("boot {}: {}; ", i + 1, what); };
    if (emulator.history()[i].instructions == 0) differ("no instruction counted");
    if (e.detail != h.detail) differ("detail");
    if (e.output_written != h.output_written ||
        std::memcmp(&e.output, &h.output, sizeof h.output) != 0)
      differ("output record");
    if (std::memcmp(&e.input_after, &h.input_after, sizeof h.input_after) != 0)
      differ("input record");
    if (e.cmos_block_after != h.cmos_block_after) differ("CMOS block");
  }
  return d;
}

class SameAsHost : public ::testing::TestWithParam<ParityCase> {};

TEST_P(SameAsHost, TraceOutcomeAndRecords) {
  const ParityCase& c = GetParam();
  std::vector<sim::BootResult> host_boots;
  EXPECT_EQ(differences(c.board(), host_boots), "");
  ASSERT_EQ(host_boots.size(), c.outcomes.size());
  for (size_t i = 0; i < host_boots.size(); ++i)
    EXPECT_EQ(host_boots[i].outcome, c.outcomes[i]) << "boot " << i + 1 << ": " << host_boots[i].detail;
  EXPECT_EQ(host_boots.back().fatal_code, c.fatal);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SameAsHost,
    ::testing::Values(
        ParityCase{"default_cold", default_cold, {Outcome::completed}, std::nullopt},
        ParityCase{"default_cold_resume", default_cold_resume, {Outcome::completed, Outcome::completed}, std::nullopt},
        ParityCase{"x4_dimm", x4_dimm, {Outcome::fatal}, 0xE3},
        ParityCase{"no_dimm", no_dimm, {Outcome::fatal}, 0xE8},
        ParityCase{"damaged_block_resume", damaged_block_resume, {Outcome::fatal}, 0xE1},
        ParityCase{"unsupported_geometry", unsupported_geometry, {Outcome::halted}, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// Every shipped board file, whatever its scenario and outcome.
TEST(SameAsHostShipped, EveryBoardFile) {
  unsigned boards = 0;
  for (const auto& f : std::filesystem::directory_iterator(std::string(DDR2_SOURCE_DIR) + "/boards")) {
    if (f.path().extension() != ".toml") continue;
    ++boards;
    std::vector<sim::BootResult> host_boots;
    EXPECT_EQ(differences(sim::load_board_file(f.path()), host_boots), "") << f.path().filename();
  }
  EXPECT_GT(boards, 0u);
}

// The module runs from flash on a small stack: no boot of a shipped board
// may write deeper than this below the return address.
constexpr std::uint32_t kStackCeiling = 384;

TEST(SameAsHostShipped, EveryBootWithinTheStackCeiling) {
  unsigned boots = 0;
  for (const auto& f : std::filesystem::directory_iterator(std::string(DDR2_SOURCE_DIR) + "/boards")) {
    if (f.path().extension() != ".toml") continue;
    emu::Emulator emulator(flash_image());
    sim::Machine m(sim::load_board_file(f.path()));
    emulator.attach(m);
    m.run();
    for (size_t i = 0; i < emulator.history().size(); ++i, ++boots) {
      const std::uint32_t depth = emulator.history()[i].max_stack_bytes;
      EXPECT_GT(depth, 0u) << f.path().filename() << " boot " << i + 1;
      EXPECT_LE(depth, kStackCeiling) << f.path().filename() << " boot " << i + 1;
    }
  }
  EXPECT_GT(boots, 0u);
}

// Boards nobody wrote by hand: random saved blocks on resume and random SPD
// bytes on cold boots reach many paths and stops; the image must take
// every one of them exactly as the host build does.
TEST(SameAsHostRandom, SavedBlocksAndSpdBytes) {
  std::mt19937 rng(1222);
  for (int i = 0; i < 40; ++i) {
    auto board = test::default_board();
    if (i % 2 == 0) {
      std::array<sim::u8, 16> block{};
      for (auto& b : block) b = static_cast<sim::u8>(rng());
      block[0] = static_cast<sim::u8>((block[0] & 0x88) | (rng() % 4) | ((rng() % 3) << 4));
      block[1] = static_cast<sim::u8>((block[1] & 0x8F) | ((rng() % 4) << 4));
      for (int g = 8; g < 16; ++g) block[g] = static_cast<sim::u8>((block[g] & 0x80) | (block[g] % 10));
      board.saved_block = block;
      board.scenario = {sim::BootKind::resume};
    } else {
      auto image = *board.spd[0];
      for (int k = 0; k < 3; ++k) image[rng() % 48] = static_cast<sim::u8>(rng());
      board.spd[static_cast<size_t>(1 + rng() % 3)] = image;
    }
    std::vector<sim::BootResult> host_boots;
    EXPECT_EQ(differences(board, host_boots), "") << "case " << i;
  }
}

// ---- the emulator on hand-assembled images --------------------------------

using Code = std::vector<std::uint8_t>;

struct ImageRun {
  sim::BootResult result;
  std::vector<std::string> lines;
  emu::EmuFigures figures;
};

ImageRun run_code(const Code& code, sim::Board board = {}, emu::EmuOptions options = {}) {
  emu::Emulator emulator(code, options);
  sim::Machine m(std::move(board));
  emulator.attach(m);
  ImageRun r{m.boot(BootKind::cold), {}, emulator.figures()};
  for (const auto& a : m.trace()) r.lines.push_back(sim::format_access(a));
  return r;
}

// Each access of the processor reaches the machine once, with its own width
// and address, odd offsets and a read across a page included, and read
// values reach the processor.
TEST(EmuAccess, EveryAccessAsTheInstructionMakesIt) {
  const Code code = {
      0xB8, 0x44, 0x33, 0x22, 0x11,        // mov eax, 0x11223344
      0xA3, 0x71, 0x42, 0xD1, 0xFE,        // mov [fed14271], eax
      0xA1, 0x71, 0x42, 0xD1, 0xFE,        // mov eax, [fed14271]
      0x66, 0xA3, 0x5B, 0x42, 0xD1, 0xFE,  // mov [fed1425b], ax
      0x66, 0xA1, 0x5B, 0x42, 0xD1, 0xFE,  // mov ax, [fed1425b]
      0xA1, 0xFF, 0x45, 0xD1, 0xFE,        // mov eax, [fed145ff]
      0xA3, 0x04, 0x43, 0xD1, 0xFE,        // mov [fed14304], eax
      0xA0, 0xDF, 0x00, 0x00, 0xE0,        // mov al, [e00000df]
      0xA1, 0x00, 0x00, 0x00, 0x10,        // mov eax, [10000000]
      0xA1, 0xFE, 0x0F, 0x00, 0x00,        // mov eax, [00000ffe]: across a page
      0xB0, 0x42, 0xE6, 0x80,              // mov al, 0x42; out 0x80, al
      0xE4, 0x61,                          // in al, 0x61
      0xA2, 0x00, 0x41, 0xD1, 0xFE,        // mov [fed14100], al
      0x66, 0xB8, 0x21, 0x43, 0x66, 0xE7, 0x80,  // mov ax, 0x4321; out 0x80, ax
      0xC3,                                // ret
  };
  sim::Board board;
  board.pokes.push_back({1, sim::Region::mc, 0x5FC, 4, 0, 0xCAFEF00D});
  board.pokes.push_back({1, sim::Region::mc, 0x600, 4, 0, 0x00000BEE});
  const ImageRun r = run_code(code, board);
  EXPECT_EQ(r.result.outcome, Outcome::completed) << r.result.detail;
  const std::vector<std::string> expected = {
      "w32 fed14271 11223344", "r32 fed14271 11223344", "w16 fed1425b 3344",
      "r16 fed1425b 3344",     test::r(Mc::seq_flag_dword, 0x000BEECA), "w32 fed14304 000beeca",
      "r8 e00000df 00",        "r32 10000000 00000000", "r32 00000ffe 00000000",
      "out8 0080 42",
      "in8 0061 20",           "w8 fed14100 20",        "out16 0080 4321"};
  EXPECT_EQ(r.lines, expected);
}

// The caller's records go in before the call and come back after it.
TEST(EmuAccess, RecordsReachTheModuleAndComeBack) {
  const Code code = {
      0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp+4]    input
      0x8A, 0x08,              // mov cl, [eax]       boot_mode
      0xC6, 0x40, 0x04, 0x5A,  // mov byte [eax+4], 0x5a   saved[0]
      0x8B, 0x44, 0x24, 0x08,  // mov eax, [esp+8]    output
      0x88, 0x48, 0x32,        // mov [eax+50], cl    freq
      0xC3,
  };
  sim::Board board;
  board.boot_mode = 7;
  const ImageRun r = run_code(code, board);
  ASSERT_EQ(r.result.outcome, Outcome::completed) << r.result.detail;
  EXPECT_EQ(r.result.input_after.saved[0], 0x5A);
  EXPECT_TRUE(r.result.output_written);
  EXPECT_EQ(r.result.output.freq, 7);
  EXPECT_EQ(r.result.output.no_interleave, 0xCC);  // the caller's marker, untouched
}

// How a run ends: the machine judges a hlt from what was written last; what
// the processor cannot execute is a fault naming the address and the pc.
struct EndCase : test::Named {
  Code code;
  Outcome outcome;
  std::optional<sim::u8> fatal;
  const char* detail;  // a part of the detail
  std::vector<std::string> lines;
};
class EmuEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(EmuEnd, OutcomeDetailAndTrace) {
  const EndCase& c = GetParam();
  emu::EmuOptions options;
  options.instruction_limit = 1000;
  const ImageRun r = run_code(c.code, {}, options);
  EXPECT_EQ(r.result.outcome, c.outcome) << r.result.detail;
  EXPECT_EQ(r.result.fatal_code, c.fatal);
  EXPECT_NE(r.result.detail.find(c.detail), std::string::npos) << r.result.detail;
  EXPECT_EQ(r.lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Images, EmuEnd,
    ::testing::Values(
        EndCase{"fatal_word_then_hlt",
                {0x66, 0xB8, 0xE8, 0xEE, 0x66, 0xE7, 0x80, 0xFA, 0xF4, 0xEB, 0xFC},
                Outcome::fatal, 0xE8, "", {"out16 0080 eee8"}},
        EndCase{"hlt", {0xFA, 0xF4}, Outcome::halted, std::nullopt, "", {}},
        EndCase{"reset_request_then_hlt",
                {0xB0, 0x0E, 0x66, 0xBA, 0xF9, 0x0C, 0xEE, 0xFA, 0xF4},
                Outcome::reset_wait, std::nullopt, "", {"out8 0cf9 0e"}},
        // A byte read of DRAM is refused by the machine; nothing the
        // processor does after it reaches the machine.
        EndCase{"refused_access_ends_the_run",
                {0xA0, 0x00, 0x10, 0x00, 0x00, 0xE6, 0x80, 0xC3},
                Outcome::fault, std::nullopt, "r8 00001000: width not taken", {}},
        EndCase{"invalid_instruction", {0x90, 0x0F, 0x0B}, Outcome::fault, std::nullopt,
                "invalid instruction at pc ffff0001", {}},
        EndCase{"unmapped_read", {0xA1, 0x00, 0x00, 0x00, 0x50}, Outcome::fault, std::nullopt,
                "read of unmapped memory at 50000000 (4 bytes), pc ffff0000", {}},
        EndCase{"write_to_flash", {0x90, 0xA3, 0x00, 0x01, 0xFF, 0xFF}, Outcome::fault,
                std::nullopt, "write to read-only memory at ffff0100 (4 bytes, value 0), pc ffff0001", {}},
        EndCase{"cpu_exception", {0xCC}, Outcome::fault, std::nullopt, "CPU exception 3", {}},
        // sub esp, 0x10000; push eax: the stack a boot has is 64 KB.
        EndCase{"stack_beyond_its_window",
                {0x81, 0xEC, 0x00, 0x00, 0x01, 0x00, 0x50}, Outcome::fault, std::nullopt,
                "write of unmapped memory at 7f0dfff0 (4 bytes", {}},
        EndCase{"callee_saved_register_lost", {0x31, 0xDB, 0xC3}, Outcome::fault, std::nullopt,
                "returned with ebx 00000000", {}},
        EndCase{"endless_loop", {0xEB, 0xFE}, Outcome::hang, std::nullopt,
                "more than 1000 instructions", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Instructions executed and the deepest stack byte written below the return
// address.
TEST(EmuFigures, InstructionsAndStackDepth) {
  struct Case {
    const char* name;
    Code code;
    std::uint64_t instructions;
    std::uint32_t stack;
  };
  const Case cases[] = {
      {"ret", {0xC3}, 1, 0},
      {"two_pushes", {0x50, 0x50, 0x58, 0x58, 0xC3}, 5, 8},
      // Reserved stack counts from the lowest byte written.
      {"frame_of_64",
       {0x83, 0xEC, 0x40, 0x89, 0x04, 0x24, 0x83, 0xC4, 0x40, 0xC3}, 4, 64},
  };
  for (const Case& c : cases) {
    const ImageRun r = run_code(c.code);
    EXPECT_EQ(r.result.outcome, Outcome::completed) << c.name << ": " << r.result.detail;
    EXPECT_EQ(r.figures.instructions, c.instructions) << c.name;
    EXPECT_EQ(r.figures.max_stack_bytes, c.stack) << c.name;
  }
}

// A run the machine stops at an access inside a block counts the
// instructions up to and including the one that made the access, whether a
// memory access or a port access (alone or after a memory access in the
// same block) stops it.
TEST(EmuFigures, StopInsideABlockCountsUpToTheStoppingInstruction) {
  struct Case {
    const char* name;
    Code code;
    std::uint64_t instructions;
  };
  const Case cases[] = {
      {"memory_access",
       {0x90, 0x90, 0xA0, 0x00, 0x10, 0x00, 0x00, 0x90, 0x90, 0xC3}, 3},  // mov al, [1000]
      {"port_access", {0x90, 0x66, 0xE5, 0x61, 0x90, 0xC3}, 2},           // in ax, 0x61
      {"port_after_memory_and_port",
       {0xA1, 0x00, 0x40, 0xD1, 0xFE,  // mov eax, [fed14000]
        0x90, 0xE6, 0x80,              // nop; out 0x80, al
        0x90, 0xE7, 0x80,              // nop; out 0x80, eax
        0x90, 0xC3},
       5},
  };
  for (const Case& c : cases) {
    const ImageRun r = run_code(c.code);
    EXPECT_EQ(r.result.outcome, Outcome::fault) << c.name << ": " << r.result.detail;
    EXPECT_EQ(r.figures.instructions, c.instructions) << c.name;
  }
}

}  // namespace
