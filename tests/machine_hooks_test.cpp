// The machine's hooks for robustness work: read answers in place of the
// devices, named hangs of the module's unbounded polls, and power loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot_support.hpp"
#include "emu/emulator.hpp"
#include "sim/board_file.hpp"
#include "sim/read_answers.hpp"
#include "support.hpp"

namespace {

using sim::Access;
using sim::BootKind;
using sim::ByteStreamAnswers;
using sim::Outcome;

const emu::Image& flash_image() {
  static const emu::Image image = emu::load_image(DDR2_IMAGE_PATH);
  return image;
}

std::vector<std::string> lines_of(const sim::Machine& m, size_t from = 0) {
  std::vector<std::string> out;
  const auto t = m.trace();
  for (size_t i = from; i < t.size(); ++i) out.push_back(sim::format_access(t[i]));
  return out;
}

// ---- read answers ------------------------------------------------------

// Each read of a key takes `width` bytes of its stream; once the stream is
// used up the device answers again. An answered read never reaches the
// device: the TPM counts only the reads it is asked.
TEST(ReadAnswers, StreamsReplaceTheDeviceUntilUsedUp) {
  sim::Board b;
  b.tpm_ready_after = 2;
  sim::Machine m(b);
  m.mc().put16(0x100, 0xBEEF);
  ByteStreamAnswers answers(ByteStreamAnswers::encode({
      {Access::read, sim::kTpmAccess, 1, {0x00, 0x00, 0x00}},
      {Access::read, test::mc(0x100), 2, {0x34, 0x12, 0x78}},
      {Access::in, 0x500, 1, {0x5A}},
  }));
  m.set_read_answers(&answers);
  const auto r = m.call([&] {
    for (int i = 0; i < 6; ++i) m.mem_read(sim::kTpmAccess, 1);
    for (int i = 0; i < 3; ++i) m.mem_read(test::mc(0x100), 2);
    m.mem_read(test::mc(0x100), 1);  // another key: the register file answers
    m.port_read(0x500, 1);
    m.port_read(0x500, 1);
  });
  ASSERT_EQ(r.outcome, Outcome::completed) << r.detail;
  EXPECT_EQ(lines_of(m), (std::vector<std::string>{
                             "r8 fed40000 00", "r8 fed40000 00", "r8 fed40000 00",  // answered
                             "r8 fed40000 00", "r8 fed40000 00",  // the TPM's two not-ready reads
                             "r8 fed40000 81",                    // then ready
                             "r16 fed14100 1234", "r16 fed14100 0078",  // the last byte alone
                             "r16 fed14100 beef", "r8 fed14100 ef",
                             "in8 0500 5a", "in8 0500 00"}));
  EXPECT_EQ(answers.answered(), 6u);
}

// An answer does not make an access legal: routing faults come first.
TEST(ReadAnswers, RefusedReadsStillFault) {
  sim::Machine m(sim::Board{});
  ByteStreamAnswers answers(
      ByteStreamAnswers::encode({{Access::read, test::d31f0(0x08), 2, {1, 2}}}));
  m.set_read_answers(&answers);
  const auto r = m.call([&] { m.mem_read(test::d31f0(0x08), 2); });
  EXPECT_EQ(r.outcome, Outcome::fault);
  EXPECT_EQ(answers.answered(), 0u);
}

// Records of one key join up; a record of an unknown kind or width is
// skipped with its bytes; the last record keeps what the buffer still has.
TEST(ReadAnswers, BufferLayout) {
  const std::vector<sim::u8> buffer = {
      1, 1, 0x00, 0x05, 0, 0, 1, 0, 0x11,        // in8 0x500: 11
      7, 1, 0x00, 0x05, 0, 0, 2, 0, 0xEE, 0xEE,  // kind 7: skipped
      1, 3, 0x00, 0x05, 0, 0, 1, 0, 0xEE,        // width 3: skipped
      1, 1, 0x00, 0x05, 0, 0, 5, 0, 0x22, 0x33,  // in8 0x500: 22 33, cut short
  };
  ByteStreamAnswers a(buffer);
  std::vector<std::optional<sim::u32>> got;
  for (int i = 0; i < 4; ++i) got.push_back(a.answer(Access::in, 0x500, 1));
  EXPECT_EQ(got, (std::vector<std::optional<sim::u32>>{0x11, 0x22, 0x33, std::nullopt}));
  EXPECT_EQ(a.answer(Access::read, 0x500, 1), std::nullopt);  // a memory read is another key
  // A header cut short ends the buffer.
  ByteStreamAnswers short_header(std::vector<sim::u8>{1, 1, 0x00, 0x05, 0, 0, 1});
  EXPECT_EQ(short_header.answer(Access::in, 0x500, 1), std::nullopt);
}

// The image under the emulator reads through the same machine: the same
// answers change its boot exactly as they change the host build's.
TEST(ReadAnswers, HostAndImageTakeTheSameAnswers) {
  // The first SPD byte of slot 0 read as 0x00: the module sees no DIMM there.
  const auto buffer = ByteStreamAnswers::encode({{Access::in, 0x505, 1, {0x00, 0x00}}});
  const sim::Board board = test::default_board();
  ByteStreamAnswers host_answers(buffer), image_answers(buffer);
  sim::Machine host(board), image(board), plain(board);
  host.set_read_answers(&host_answers);
  image.set_read_answers(&image_answers);
  emu::Emulator emulator(flash_image());
  emulator.attach(image);
  host.run();
  image.run();
  plain.run();
  EXPECT_EQ(host.trace_text(), image.trace_text());
  EXPECT_NE(host.trace_text(), plain.trace_text());
  EXPECT_EQ(host_answers.answered(), 2u);
  EXPECT_EQ(image_answers.answered(), 2u);
}

// ---- hangs ---------------------------------------------------------------

struct HangCase : test::Named {
  void (*stall)(sim::Board&);
  const char* detail;
};

class PollHang : public testing::TestWithParam<HangCase> {};

// Each unbounded poll of the module, made endless, ends the boot as a hang
// that names it; the image meets the same end.
TEST_P(PollHang, EndsAsAHangNamingThePoll) {
  const HangCase& c = GetParam();
  sim::Board board = test::default_board();
  c.stall(board);
  sim::Machine host(board);
  const auto boots = host.run();
  ASSERT_EQ(boots.size(), 1u);
  EXPECT_EQ(boots[0].outcome, Outcome::hang);
  EXPECT_EQ(boots[0].detail, c.detail);
  sim::Machine image(board);
  emu::Emulator emulator(flash_image());
  emulator.attach(image);
  const auto image_boots = image.run();
  EXPECT_EQ(image_boots.at(0).outcome, Outcome::hang);
  EXPECT_EQ(image_boots.at(0).detail, c.detail);
}

constexpr unsigned kForever = 10'000'000;

INSTANTIATE_TEST_SUITE_P(
    Polls, PollHang,
    testing::Values(
        HangCase{"tpm", [](sim::Board& b) { b.tpm_ready_after = kForever; },
                 "TPM access register never shows ready"},
        HangCase{"smbus", [](sim::Board& b) { b.smbus_busy_reads = kForever; },
                 "SMBus host status never shows done"},
        HangCase{"compensation", [](sim::Board& b) { b.controller.comp_busy_reads = kForever; },
                 "compensation cycle (MC 0x130 bit 0) never ends"},
        HangCase{"sampler", [](sim::Board& b) { b.sampler.busy_polls = kForever; },
                 "phase sampler (MC 0x180 bit 8) never shows done"},
        HangCase{"rcven_preparation", [](sim::Board& b) { b.rcven.prep_busy_reads = kForever; },
                 "receive-enable preparation (MC 0x1A8 bit 5) never clears"}),
    [](const auto& p) { return std::string(p.param.name); });

// A poll of a register no device models keeps the machine's own text.
TEST(PollHang, OtherPollsKeepTheGenericText) {
  sim::Machine m(sim::Board{});
  const auto r = m.call([&] {
    for (;;) m.mem_read(test::mc(0x100), 4);
  });
  EXPECT_EQ(r.outcome, Outcome::hang);
  EXPECT_EQ(r.detail, "poll never ends: 200000 reads of fed14100 returned 0");
}

// ---- power loss ----------------------------------------------------------

sim::Board losing_power_at(sim::u8 code, unsigned occurrence = 1) {
  sim::Board b = test::default_board();
  b.power_loss.progress = code;
  b.power_loss.occurrence = occurrence;
  b.scenario = {BootKind::cold, BootKind::cold};
  return b;
}

// The boot ends right after the chosen progress code; the platform keeps
// only CMOS and D31F0 0xA2/0xA4, so the next cold boot finds the
// in-progress bit the lost boot had set and takes its reset branch.
TEST(PowerLoss, CutsTheBootAndTheNextBootSeesTheInterruptedCall) {
  sim::Machine m(losing_power_at(0x30));
  const auto boots = m.run();
  ASSERT_GE(boots.size(), 2u);
  const auto& lost = boots[0];
  EXPECT_EQ(lost.outcome, Outcome::power_loss) << test::describe(lost);
  EXPECT_EQ(lost.last_progress, 0x30);
  EXPECT_EQ(lost.progress.back(), 0x30);
  EXPECT_EQ(lost.d31f0.get8(0xA2) & 0x80, 0x80);  // in progress when the power went
  const std::string text = m.trace_text();
  EXPECT_NE(text.find("out8 0080 30\n# end power-loss\n# boot 2 cold\n"), std::string::npos);

  const auto& next = boots[1];
  EXPECT_EQ(next.kind, BootKind::cold);
  EXPECT_FALSE(next.after_reset);
  EXPECT_EQ(next.cmos_block_before, lost.cmos_block_after);
  ASSERT_FALSE(next.reset_requests.empty()) << test::describe(next);
  EXPECT_EQ(next.reset_requests[0].value, 0x0E);
  EXPECT_EQ(next.reset_requests[0].last_progress, 0x03);
}

// What the platform keeps through the loss, straight after it.
TEST(PowerLoss, KeepsOnlyCmosAndTheResetStatusRegisters) {
  sim::Board b = losing_power_at(0x30);
  b.scenario = {BootKind::cold};
  sim::Machine m(b);
  m.cmos()[0x10] = 0x5A;
  const auto r = m.run().at(0);
  ASSERT_EQ(r.outcome, Outcome::power_loss);
  EXPECT_EQ(m.cmos()[0x10], 0x5A);
  EXPECT_EQ(m.d31f0().get8(0xA2), r.d31f0.get8(0xA2));
  EXPECT_EQ(m.d31f0().get8(0xA4), r.d31f0.get8(0xA4));
  // Controller state is gone: only the straps are back.
  sim::Machine fresh(b);
  EXPECT_EQ(m.mc(), fresh.mc());
  EXPECT_EQ(m.hb(), fresh.hb());
}

// The n-th time the code is written, counted over the scenario: here in
// the warm-reset boot. The cold boot after it finds the call interrupted
// and asks for the full reset that follows.
TEST(PowerLoss, CountsOccurrencesOverTheScenario) {
  sim::Board b = losing_power_at(0x22, 2);
  b.scenario = {BootKind::cold, BootKind::warm_reset, BootKind::cold};
  sim::Machine m(b);
  const auto boots = m.run();
  std::vector<std::string> got;
  for (const auto& r : boots)
    got.push_back(sim::boot_label(r) + " " + sim::outcome_name(r.outcome));
  EXPECT_EQ(got, (std::vector<std::string>{"cold completed", "warm-reset power-loss",
                                           "cold completed", "after-full-reset completed"}));
  EXPECT_EQ(boots.at(1).last_progress, 0x22);
}

// The image meets the loss at the same access.
TEST(PowerLoss, ImageLosesPowerAtTheSameAccess) {
  const sim::Board board = losing_power_at(0x30);
  sim::Machine host(board), image(board);
  emu::Emulator emulator(flash_image());
  emulator.attach(image);
  host.run();
  image.run();
  EXPECT_EQ(host.trace_text(), image.trace_text());
}

TEST(PowerLoss, BoardFileAndSet) {
  sim::Board b = sim::parse_board_text("[power_loss]\nprogress = 0x30\n", "loss.toml");
  EXPECT_EQ(b.power_loss.progress, 0x30);
  EXPECT_EQ(b.power_loss.occurrence, 1u);
  sim::set_board_key(b, "power_loss.occurrence", "3");
  EXPECT_EQ(b.power_loss.occurrence, 3u);
  EXPECT_THROW(sim::set_board_key(b, "power_loss.occurrence", "0"), sim::BoardFileError);
  EXPECT_THROW(sim::parse_board_text("[power_loss]\nprogress = 256\n", "loss.toml"),
               sim::BoardFileError);
}

}  // namespace
