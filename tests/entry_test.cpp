// Entry, boot paths, stops and reset requests.
#include <cstring>

#include "boot_support.hpp"
#include "support.hpp"

using ddr2::D31f0;

namespace {

using test::Bench;

// Trace order is kept, so tests can pick out progress codes by their position among the port 0x80
// accesses.
std::vector<std::string> progress_lines(const Bench& b) { return b.lines_matching(test::port(0x80)); }

// The whole trace is compared, so one access after the stop would fail the test. The stop is a
// single 16-bit write with 0xEE in the high byte and the code in the low byte: code 0xE8 gives the
// word eee8.
TEST(FatalStop, IsOneWordWriteAndNothingAfter) {
  // Code 0x00 is tried as well because a stop with code zero must still count as having a code,
  // which is why has_value is asserted before the value is read.
  for (ddr2::u8 code : {ddr2::u8{0x00}, ddr2::u8{0xE8}}) {
    Bench b;
    auto r = b.call([&] {
      ddr2::post_code(0x11);
      ddr2::fatal_stop(code);
    });
    EXPECT_EQ(r.outcome, sim::Outcome::fatal);
    ASSERT_TRUE(r.fatal_code.has_value());
    EXPECT_EQ(*r.fatal_code, code);
    const std::vector<std::string> expected = {"out8 0080 11", fmt::format("out16 0080 ee{:02x}", code)};
    EXPECT_EQ(b.lines(), expected);
  }
}

// The revision read decides the sequence: with zero, only 0x0E goes to port 0xCF9; otherwise bit
// 20 of D31F0 0xAC is set first by a read and a write back.
TEST(PlatformReset, SetsResetBitOnlyWithNonzeroRevision) {
  {
    sim::Board board;
    board.lpc_revision = 0;
    Bench b(board);
    b.call([] { ddr2::platform_reset(); });
    EXPECT_EQ(b.lines(), (std::vector<std::string>{test::r(D31f0::revision, 0x00), "out8 0cf9 0e"}));
  }
  {
    sim::Board board;
    board.lpc_revision = 3;
    Bench b(board);
    // Low bits are preset so that a plain store would show: 0x00000011 with bit 20 added must come
    // back as 0x00100011.
    b.machine.d31f0().put32(0xAC, 0x00000011);
    auto r = b.call([] {
      ddr2::platform_reset();
      ddr2::post_code(0x42);  // the caller goes on
    });
    // A reset request is recorded by the model but does not end the run, so the code after it
    // still executes and the outcome is completed.
    EXPECT_EQ(r.outcome, sim::Outcome::completed);
    EXPECT_EQ(b.lines(), (std::vector<std::string>{test::r(D31f0::revision, 0x03), "r32 e00f80ac 00000011",
                                                   "w32 e00f80ac 00100011", "out8 0cf9 0e",
                                                   "out8 0080 42"}));
    ASSERT_EQ(r.reset_requests.size(), 1u);
    EXPECT_EQ(r.reset_requests[0].value, 0x0E);
  }
}

TEST(ZeroFill, ClearsExactlyTheCount) {
  // Counts that are not multiples of four check the tail bytes, and zero checks that nothing at
  // all is written.
  for (ddr2::u32 n : {0u, 1u, 3u, 5u, 100u, 200u}) {
    alignas(4) unsigned char buf[210];
    std::memset(buf, 0xAB, sizeof buf);
    // Starting four bytes in leaves guard bytes on both sides: the largest count, 200, ends at
    // offset 204 of 210, so a write too early or too long hits a 0xAB byte.
    ddr2::zero_fill(buf + 4, n);
    for (size_t i = 0; i < sizeof buf; ++i) {
      const bool inside = i >= 4 && i < 4 + n;
      ASSERT_EQ(buf[i], inside ? 0 : 0xAB) << "count " << n << " byte " << i;
    }
  }
}

TEST(ApplyOverrides, StoresByteMinusOneOnlyWhenNonzero) {
  struct Case {
    ddr2::u8 in, before, after;
  } cases[] = {{0, 7, 7}, {1, 7, 0}, {255, 7, 254}, {6, 0, 5}};
  for (const Case& c : cases) {
    ddr2::MemInitInput in{};
    ddr2::MemConfig cfg{};
    in.cas_override = in.trcd_override = in.trp_override = in.tras_override = in.trfc_override = c.in;
    in.freq_override = 3;  // not part of the overrides applied here
    cfg.cas = cfg.trcd = cfg.trp = cfg.tras = cfg.trfc = c.before;
    // The value 1 differs from both 3 and 3 minus one, so either way of applying freq_override
    // would be noticed.
    cfg.freq = 1;
    ddr2::apply_overrides(&in, &cfg);
    for (ddr2::u8 v : {cfg.cas, cfg.trcd, cfg.trp, cfg.tras, cfg.trfc}) EXPECT_EQ(v, c.after);
    EXPECT_EQ(cfg.freq, 1);
  }
}

// The opening of mem_init, up to the in-progress bit.
TEST(MemInit, PreparesThePlatformInOrder) {
  sim::Board board;
  // Two not-ready reads come first, so the poll must appear in the trace as 00, 00 and then 81.
  board.tpm_ready_after = 2;
  Bench b(board);
  b.call([] {
    ddr2::MemInitInput in{};
    ddr2::MemInitOutput out{};
    in.boot_mode = 1;
    mem_init(&in, &out);
  });
  auto lines = b.lines();
  // Without this check the range of 17 lines below could run past the end of a short trace.
  ASSERT_GE(lines.size(), 17u);
  const std::vector<std::string> opening(lines.begin(), lines.begin() + 17);
  // The register pmcon2 is read twice, once for the reset check and once to set bit 7 while
  // keeping the other bits. Only then does the resume path start reading the CMOS block, through
  // index port 0x72 and data port 0x73.
  EXPECT_EQ(opening, (std::vector<std::string>{
                         "out8 0085 01", "out8 0080 a0", "r8 e00000df 00", "w8 e00000df 13",
                         "out8 0080 01", "w32 e0000048 fed14001", "r32 e00000e8 00000000",
                         "r8 fed40000 00", "r8 fed40000 00", "r8 fed40000 81", "out8 0080 02",
                         "out8 0080 03", test::r(D31f0::pmcon2, 0x00), test::r(D31f0::pmcon2, 0x00),
                             test::w(D31f0::pmcon2, 0x80),
                         "out8 0072 85", "in8 0073 00"}));
}

TEST(MemInit, NoTpmMeansNoTpmAccess) {
  sim::Board board;
  board.tpm_present = false;
  Bench b(board);
  b.call([] {
    ddr2::MemInitInput in{};
    ddr2::MemInitOutput out{};
    mem_init(&in, &out);
  });
  EXPECT_TRUE(b.lines_matching(test::mem_range(0xFED40000, 0xFED40001)).empty());
  // This one read decides whether the TPM is polled: it returns 0x800 here and 0 on the board with
  // a TPM.
  EXPECT_EQ(b.lines_matching(test::mem_range(test::hb(0xE8), test::hb(0xE9))),
            (std::vector<std::string>{"r32 e00000e8 00000800"}));
}

// An unfinished earlier call (bit 7) or the power-failure status (bit 2)
// of D31F0 0xA2 leads to a platform reset; the boot still goes on.
TEST(MemInit, UnfinishedCallResetsThePlatform) {
  struct Case {
    ddr2::u8 a2;
    std::vector<std::string> a2_accesses;
  } cases[] = {
      {0x80, {test::r(D31f0::pmcon2, 0x80), test::w(D31f0::pmcon2, 0x04),
              test::r(D31f0::pmcon2, 0x00), test::w(D31f0::pmcon2, 0x80)}},
      {0x04, {test::r(D31f0::pmcon2, 0x04), test::w(D31f0::pmcon2, 0x04),
              test::r(D31f0::pmcon2, 0x00), test::w(D31f0::pmcon2, 0x80)}},
  };
  for (const Case& c : cases) {
    sim::Board board;
    // Revision zero keeps the reset to its single port write, without the access to 0xAC.
    board.lpc_revision = 0;
    Bench b(board);
    b.machine.d31f0().put8(test::off(D31f0::pmcon2), c.a2);
    auto r = b.call([] {
      ddr2::MemInitInput in{};
      ddr2::MemInitOutput out{};
      in.boot_mode = 1;
      mem_init(&in, &out);
    });
    auto a2 = b.lines_matching(test::mem_range(test::addr(D31f0::pmcon2), test::d31f0(0xA3)));
    // Later accesses, such as the final clearing of bit 7, are dropped. A trace with fewer than
    // four would be padded with empty strings and fail the comparison.
    a2.resize(4);
    // Writing 0x04 leaves 0x00 in both cases: bit 2 is cleared by writing a one to it, and bit 7
    // by writing a zero. The second pair then marks the new call as in progress.
    EXPECT_EQ(a2, c.a2_accesses);
    EXPECT_EQ(b.lines_matching(test::mem_range(test::addr(D31f0::pmcon3), test::d31f0(0xA5)))[1],
              test::w(D31f0::pmcon3, 0x08));
    ASSERT_FALSE(r.reset_requests.empty());
    EXPECT_EQ(r.reset_requests[0].value, 0x0E);
    EXPECT_EQ(r.reset_requests[0].last_progress, 0x03);
    auto post = progress_lines(b);
    // The first two codes, A0 and 01, are skipped. On this path 0x03 must be shown twice in a row.
    EXPECT_EQ(std::vector<std::string>(post.begin() + 2, post.begin() + 5),
              (std::vector<std::string>{"out8 0080 02", "out8 0080 03", "out8 0080 03"}));
  }
}

// A saved block a resume boot can run to its end with: 800 MT/s, FSB 800,
// CL 5, one single-rank 1 GB DIMM in the first slot of each channel.
constexpr std::array<sim::u8, 16> kResumeBlock = {0x23, 0x20, 0x11, 0x11, 0x52, 0x1A, 0x39, 0x33,
                                                  0x86, 0x00, 0x00, 0x00, 0x86, 0x00, 0x00, 0x00};

TEST(MemInit, BootModeChoosesThePath) {
  // Only 1 selects the resume; 2 and 255 must behave exactly like 0.
  for (ddr2::u8 mode : {ddr2::u8{0}, ddr2::u8{1}, ddr2::u8{2}, ddr2::u8{255}}) {
    Bench b;
    ddr2::MemInitInput in{};
    ddr2::MemInitOutput out;
    // The fill pattern makes any store into the output visible, even a store of zero.
    std::memset(&out, 0x5A, sizeof out);
    in.boot_mode = mode;
    // This marks the input's copy of the block: a resume overwrites it with the CMOS contents,
    // while the full path must leave it alone.
    std::memset(in.saved, 0x77, sizeof in.saved);
    const std::array<sim::u8, 16> block = kResumeBlock;
    b.machine.set_cmos_block(block);
    const auto r = b.call([&] { mem_init(&in, &out); });
    const auto smbus = b.lines_matching([](const sim::Access& a) {
      return (a.kind == sim::Access::in || a.kind == sim::Access::out) && a.addr >= 0x500 &&
             a.addr <= 0x505;
    });
    const auto post = progress_lines(b);
    const bool dd = std::find(post.begin(), post.end(), "out8 0080 dd") != post.end();
    if (mode == 1) {
      // The whole resume path ran, and still wrote nothing into the output.
      EXPECT_EQ(r.outcome, sim::Outcome::completed) << r.detail;
      EXPECT_TRUE(smbus.empty());
      EXPECT_FALSE(dd);
      EXPECT_TRUE(std::all_of(reinterpret_cast<unsigned char*>(&out),
                              reinterpret_cast<unsigned char*>(&out) + sizeof out,
                              [](unsigned char c) { return c == 0x5A; }));
      EXPECT_EQ(0, std::memcmp(in.saved, block.data(), 16));
    } else {
      EXPECT_TRUE(dd) << "boot_mode " << int(mode);
      EXPECT_FALSE(smbus.empty()) << "boot_mode " << int(mode);
      EXPECT_TRUE(std::all_of(in.saved, in.saved + 16, [](unsigned char c) { return c == 0x77; }));
    }
  }
}

// The in-progress bit is the call's last access, on either path: on the
// full path it comes after the 32 port writes of the CMOS block, so that a
// power loss inside them leaves the call marked unfinished.
TEST(MemInit, ClearsTheInProgressBitLast) {
  for (ddr2::u8 mode : {ddr2::u8{0}, ddr2::u8{1}}) {
    Bench b(test::default_board());
    b.machine.set_cmos_block(kResumeBlock);
    ddr2::MemInitInput in{};
    ddr2::MemInitOutput out{};
    in.boot_mode = mode;
    const auto r = b.call([&] { mem_init(&in, &out); });
    ASSERT_EQ(r.outcome, sim::Outcome::completed) << r.detail;
    const auto lines = b.lines();
    const std::vector<std::string> clear = {test::r(D31f0::pmcon2, 0x80), test::w(D31f0::pmcon2, 0x00)};
    ASSERT_GE(lines.size(), 36u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), clear) << "boot_mode " << int(mode);
    // What comes before: the CMOS block on the full path (its last index
    // and data), the closing progress codes on the resume path.
    const std::vector<std::string> before =
        mode == 0 ? std::vector<std::string>{"out8 0072 b3", fmt::format("out8 0073 {:02x}", out.saved[15])}
                  : std::vector<std::string>{"out8 0080 44", "out8 0080 45"};
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end() - 2), before) << "boot_mode " << int(mode);
    const auto cmos_writes = b.lines_matching([](const sim::Access& a) {
      return a.kind == sim::Access::out && (a.addr == 0x72 || a.addr == 0x73);
    });
    // The full path writes an index and a data byte for each of the 16 bytes, 32 in all. The
    // resume writes only the 16 indexes, since it reads the data port.
    EXPECT_EQ(cmos_writes.size(), mode == 0 ? 32u : 16u);
  }
}

// The overrides are applied after either path, so they replace restored
// values too: tRCD override 6 reaches CH 0x256 bits 15:12 of both channels
// instead of the restored tRCD of 5 clocks.
TEST(MemInit, OverridesReplaceRestoredValues) {
  // Byte 0 is the control run, which shows that the restored value stays when no override is
  // given.
  for (ddr2::u8 override_byte : {ddr2::u8{0}, ddr2::u8{6}}) {
    Bench b;
    b.machine.set_cmos_block(kResumeBlock);
    ddr2::MemInitInput in{};
    ddr2::MemInitOutput out{};
    in.boot_mode = 1;
    in.trcd_override = override_byte;
    const auto r = b.call([&] { mem_init(&in, &out); });
    ASSERT_EQ(r.outcome, sim::Outcome::completed) << r.detail;
    for (unsigned c = 0; c < 2; ++c) {
      const auto writes = b.lines_matching([c](const sim::Access& a) {
        return a.kind == sim::Access::write && a.addr == test::ch(c, 0x256);
      });
      // A single write per channel means the override is already in place when the register is
      // programmed, not patched in afterwards.
      ASSERT_EQ(writes.size(), 1u);
      // The value is the last column of a trace line, in hexadecimal.
      const auto value = std::stoul(writes[0].substr(writes[0].rfind(' ') + 1), nullptr, 16);
      // The override byte 6 is stored as 5 by apply_overrides, yet the field must read 6, so one
      // is added again on the way to the register.
      EXPECT_EQ((value >> 12) & 0xF, override_byte != 0 ? 6u : 5u) << "channel " << c;
    }
  }
}

}  // namespace
