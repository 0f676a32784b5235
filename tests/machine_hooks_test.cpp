// The machine's hooks for robustness work: the trace buffer's stop that
// ends a boot of too many accesses, read answers in place of the devices,
// named hangs of the module's unbounded polls, and power loss.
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

// ---- the trace buffer's stop ----------------------------------------------

// A boot's access limit is a stop in the trace buffer: try_next refuses at
// the limit and where the reserved slots end; next() takes the access all
// the same (growing the buffer at its end), and the slots keep every
// access recorded.
TEST(TraceBuffer, StopsAtTheLimitAndAtTheEndOfItsSlots) {
  sim::TraceBuffer t;
  t.stop_after(3);
  for (sim::u32 i = 0; i < 3; ++i) {
    Access* a = t.try_next();
    ASSERT_NE(a, nullptr);
    a->addr = i;
  }
  EXPECT_EQ(t.try_next(), nullptr);
  t.next().addr = 3;
  EXPECT_EQ(t.try_next(), nullptr);
  t.stop_after(size_t{1} << 24);
  size_t taken = 0;
  for (Access* a; (a = t.try_next()) != nullptr; ++taken) a->addr = static_cast<sim::u32>(4 + taken);
  EXPECT_GT(taken, 0u);
  EXPECT_EQ(t.size(), 4 + taken);
  t.next().addr = 0xABCD;
  ASSERT_NE(t.try_next(), nullptr);
  const auto v = t.view();
  ASSERT_EQ(v.size(), 6 + taken);
  for (size_t i = 0; i < 4 + taken; ++i) ASSERT_EQ(v[i].addr, i);
  EXPECT_EQ(v[4 + taken].addr, 0xABCDu);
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

// Each boot of a run as a line: its kind, outcome and reset requests.
std::vector<std::string> boot_lines(const std::vector<sim::BootResult>& boots) {
  std::vector<std::string> out;
  for (const auto& r : boots) {
    std::string s = sim::boot_label(r) + " " + sim::outcome_name(r.outcome);
    for (const auto& q : r.reset_requests) s += fmt::format(" reset {:02x}@{:02x}", q.value, q.last_progress);
    out.push_back(s);
  }
  return out;
}

// The positions in the trace of every hardware write of one boot of a run.
std::vector<size_t> writes_of(const std::vector<sim::BootResult>& boots, const sim::Machine& m,
                              size_t boot) {
  size_t from = 0;
  for (size_t i = 0; i < boot; ++i) from += boots[i].accesses;
  std::vector<size_t> out;
  for (size_t i = from; i < from + boots[boot].accesses; ++i)
    if (m.trace()[i].kind == Access::write || m.trace()[i].kind == Access::out) out.push_back(i);
  return out;
}

// A loss at a write of a boot: the boot's accesses are those of the same
// boot without a loss up to that write, which never happens. The in-progress
// bit is set by a write early in the boot and cleared by its very last one,
// so a cut at any write between them (the last included) is an unfinished
// call for the next boot; a write beyond the boot's last cuts nothing.
TEST(PowerLoss, WriteCutsJustBeforeThatWriteOfThatBoot) {
  sim::Board plain = test::default_board();
  plain.scenario = {BootKind::cold, BootKind::cold, BootKind::cold};
  sim::Machine reference(plain);
  const auto ref = reference.run();
  ASSERT_EQ(boot_lines(ref), (std::vector<std::string>(3, "cold completed")));
  const std::vector<size_t> writes = writes_of(ref, reference, 0);
  const auto last = static_cast<sim::u32>(writes.size());
  ASSERT_EQ(sim::format_access(reference.trace()[writes.back()]), test::w(ddr2::D31f0::pmcon2, 0x00));

  const std::vector<std::string> unfinished = {"cold completed reset 0e@03", "after-full-reset completed"};
  struct Case {
    unsigned boot;
    sim::u32 write;
    std::vector<std::string> expected;
  } cases[] = {
      {1, 1, {"cold power-loss", "cold completed", "cold completed"}},
      {1, last / 2, {"cold power-loss", unfinished[0], unfinished[1], "cold completed"}},
      {1, last, {"cold power-loss", unfinished[0], unfinished[1], "cold completed"}},
      {2, last / 2, {"cold completed", "cold power-loss", unfinished[0], unfinished[1]}},
      {1, last + 1, {"cold completed", "cold completed", "cold completed"}},
  };
  for (const Case& c : cases) {
    const std::string what = fmt::format("boot {} write {}", c.boot, c.write);
    sim::Board b = plain;
    b.power_loss.write = c.write;
    b.power_loss.boot = c.boot;
    sim::Machine m(b);
    const auto boots = m.run();
    EXPECT_EQ(boot_lines(boots), c.expected) << what;
    if (c.write > last) continue;
    const size_t k = c.boot - 1;
    const sim::BootResult& cut = boots.at(k);
    size_t from = 0;
    for (size_t i = 0; i < k; ++i) from += ref[i].accesses;
    const size_t at = writes_of(ref, reference, k).at(c.write - 1);
    EXPECT_EQ(cut.accesses, at - from) << what;
    const auto got = lines_of(m), want = lines_of(reference);
    ASSERT_GE(got.size(), at) << what;
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(at), got.begin())) << what;
    EXPECT_EQ(cut.detail, fmt::format("before write {} of the boot, {}", c.write,
                                      sim::format_access(reference.trace()[at])))
        << what;
  }
}

// A loss at the write of a read-modify-write (one primitive of the module,
// the register found once for both): its read is made and is the boot's
// last access; the write never happens.
TEST(PowerLoss, AtTheWriteOfAReadModifyWriteAfterItsRead) {
  sim::Board b;
  b.power_loss.write = 2;
  sim::Machine m(b);
  m.set_entry([](ddr2::MemInitInput*, ddr2::MemInitOutput*) {
    ddr2::mmio_write8(test::mc(0x300), 0x10);
    ddr2::mmio_or8(test::mc(0x300), 0x01);
  });
  const sim::BootResult r = m.boot(BootKind::cold);
  EXPECT_EQ(r.outcome, sim::Outcome::power_loss) << r.detail;
  EXPECT_EQ(lines_of(m, m.trace().size() - r.accesses),
            (std::vector<std::string>{"w8 fed14300 10", "r8 fed14300 10"}));
}

// The image meets the loss at the same access, placed at a progress code
// or at a write (here the first port write of the CMOS block).
TEST(PowerLoss, ImageLosesPowerAtTheSameAccess) {
  sim::Board at_write = test::default_board();
  at_write.scenario = {BootKind::cold, BootKind::cold};
  {
    sim::Machine reference(at_write);
    const auto ref = reference.run();
    at_write.power_loss.write = static_cast<sim::u32>(writes_of(ref, reference, 0).size() - 33);
  }
  for (const sim::Board& board : {losing_power_at(0x30), at_write}) {
    sim::Machine host(board), image(board);
    emu::Emulator emulator(flash_image());
    emulator.attach(image);
    host.run();
    image.run();
    EXPECT_EQ(host.trace_text(), image.trace_text());
    EXPECT_NE(host.trace_text().find("# end power-loss"), std::string::npos);
  }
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

  sim::Board w = sim::parse_board_text("[power_loss]\nwrite = 5242\nboot = 2\n", "loss.toml");
  EXPECT_FALSE(w.power_loss.progress);
  EXPECT_EQ(w.power_loss.write, 5242u);
  EXPECT_EQ(w.power_loss.boot, 2u);
  sim::set_board_key(w, "power_loss.write", "17");
  EXPECT_EQ(w.power_loss.write, 17u);
  for (const char* bad : {"0", "20000001"})
    EXPECT_THROW(sim::set_board_key(w, "power_loss.write", bad), sim::BoardFileError) << bad;
}

// The loss is placed one way: progress with its occurrence, or write with
// its boot. Each mix is refused with the keys to check, in the file or
// when --set meets what the file gave.
TEST(PowerLoss, RefusesMixedPlacements) {
  struct Case {
    const char* file;
    const char* set;  // a --set after the file, or null
    const char* key;
    const char* says;
  } cases[] = {
      {"progress = 0x30\nwrite = 5\n", nullptr, "power_loss", "power_loss.progress (0x30) and power_loss.write (5) are both given"},
      {"progress = 0x30\n", "power_loss.write=5", "power_loss", "are both given"},
      {"write = 5\n", "power_loss.progress=0x30", "power_loss", "are both given"},
      {"write = 5\noccurrence = 2\n", nullptr, "power_loss.occurrence", "with power_loss.write, power_loss.boot names the boot"},
      {"progress = 0x30\nboot = 2\n", nullptr, "power_loss.boot", "names the boot of power_loss.write"},
      {"progress = 0x30\n", "power_loss.boot=2", "power_loss.boot", "names the boot of power_loss.write"},
  };
  for (const Case& c : cases) {
    try {
      sim::Board b = sim::parse_board_text(std::string("[power_loss]\n") + c.file, "loss.toml");
      ASSERT_NE(c.set, nullptr) << c.file;
      const std::string set = c.set;
      sim::set_board_key(b, set.substr(0, set.find('=')), set.substr(set.find('=') + 1));
      ADD_FAILURE() << "accepted: " << c.file << " " << c.set;
    } catch (const sim::BoardFileError& e) {
      EXPECT_EQ(e.key(), c.key) << c.file;
      EXPECT_NE(e.reason().find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
