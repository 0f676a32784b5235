// SPD reading over SMBus, on the simulated SMBus host controller.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ddr2/platform.hpp"
#include "tests/spd_fixture.hpp"
#include "tests/support.hpp"

namespace {

using ddr2::SpdBuffer;
using sim::Outcome;

constexpr sim::u32 kD31f3 = sim::ecam(31, 3);
// The read of the LPC revision, up to its value.
const std::string kRevisionRead = fmt::format("r8 {:08x} ", test::addr(ddr2::D31f0::revision));

sim::Board four_dimms() {
  sim::Board b;
  for (unsigned s = 0; s < 4; ++s) b.spd[s] = test::SpdImage().set(62, static_cast<std::uint8_t>(s)).bytes();
  return b;
}

SpdBuffer filled(std::uint8_t v) {
  SpdBuffer buf;
  std::memset(&buf, v, sizeof buf);
  return buf;
}

// The host enable that read_spd_all sets, for tests that call
// smbus_read_spd on its own.
void enable_host(test::Bench& bench) { bench.machine.d31f3().put8(0x40, 0x08); }

bool is_status_read(const std::string& l) { return l.rfind("in8 0500 ", 0) == 0; }

// Replaces each run of status reads by "poll <last value>", after checking
// that only the last read of the run shows any of bits 4:1.
std::vector<std::string> collapse_polls(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_status_read(lines[i])) {
      out.push_back(lines[i]);
      continue;
    }
    size_t j = i;
    while (j + 1 < lines.size() && is_status_read(lines[j + 1])) ++j;
    for (size_t k = i; k < j; ++k)
      EXPECT_EQ(std::stoul(lines[k].substr(9), nullptr, 16) & 0x1E, 0u) << "poll went on after " << lines[k];
    out.push_back("poll " + lines[j].substr(9));
    i = j;
  }
  return out;
}

TEST(SpdRead, EachByteIsOneTransactionInPortOrder) {
  sim::Board b;
  b.spd[2] = test::SpdImage().set(127, 0x5A).bytes();
  b.smbus_busy_reads = 3;
  test::Bench bench(std::move(b));
  enable_host(bench);
  std::uint8_t dest[2] = {0xAA, 0xAA};
  ddr2::i32 ret = 0;
  // First offset 0x7F: the command of the second byte wraps to 0x00.
  ASSERT_EQ(bench.call([&] { ret = ddr2::smbus_read_spd(2, 0x7F, 2, dest); }).outcome, Outcome::completed);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(dest[0], 0x5A);
  EXPECT_EQ(dest[1], 0x80);
  const std::vector<std::string> expected = {
      "out8 0500 1e", "out8 0503 7f", "out8 0504 a5", "out8 0502 48", "poll 02", "in8 0505 5a",
      kRevisionRead + "02",
      "out8 0500 1e", "out8 0503 00", "out8 0504 a5", "out8 0502 48", "poll 02", "in8 0505 80",
      kRevisionRead + "02",
  };
  // The model may show the busy bit together with the done bit; the poll ends
  // on the first read that shows any of bits 4:1.
  std::vector<std::string> got = collapse_polls(bench.lines());
  for (auto& l : got)
    if (l == "poll 03") l = "poll 02";
  EXPECT_EQ(got, expected);
}

struct SkipCase : test::Named {
  std::uint8_t hb_e9;
  std::array<std::uint8_t, 4> read;
};

class SpdReadSkip : public testing::TestWithParam<SkipCase> {};

TEST_P(SpdReadSkip, UnusableSlotsAreNotRead) {
  const SkipCase& c = GetParam();
  sim::Board b = four_dimms();
  b.hb_e9 = c.hb_e9;
  test::Bench bench(std::move(b));
  bench.machine.d31f3().put8(0x40, 0x01);
  SpdBuffer buf = filled(0xAA);
  ASSERT_EQ(bench.call([&] { ddr2::read_spd_all(&buf); }).outcome, Outcome::completed);

  std::vector<std::string> expected;
  std::uint8_t host = 0x01;
  for (unsigned s = 0; s < 4; ++s) {
    const auto& slot = buf.slot[s];
    EXPECT_EQ(slot.read_ok, c.read[s]) << "slot " << s;
    EXPECT_EQ(slot.unused, 0xAA) << "slot " << s;
    const auto img = bench.machine.board().spd[s]->data();
    for (unsigned i = 0; i < 48; ++i)
      EXPECT_EQ(slot.spd[i], c.read[s] ? img[i] : 0xAA) << "slot " << s << " byte " << i;
    expected.push_back(fmt::format("r8 e00000e9 {:02x}", c.hb_e9));
    if (c.read[s]) {
      expected.push_back(fmt::format("r8 {:08x} {:02x}", kD31f3 + 0x40, host));
      host |= 0x08;
      expected.push_back(fmt::format("w8 {:08x} {:02x}", kD31f3 + 0x40, host));
      expected.push_back(fmt::format("out8 0504 {:02x}", 0xA1 + 2 * s));
    }
  }
  // Straps, host enable and slave addresses, repeated address writes merged.
  std::vector<std::string> skeleton;
  for (const auto& l : bench.lines()) {
    const bool keep = l.rfind("r8 e00000e9", 0) == 0 || l.find(fmt::format("{:08x}", kD31f3 + 0x40)) != std::string::npos ||
                      l.rfind("out8 0504", 0) == 0;
    const bool repeat = l.rfind("out8 0504", 0) == 0 && !skeleton.empty() && skeleton.back() == l;
    if (keep && !repeat) skeleton.push_back(l);
  }
  EXPECT_EQ(skeleton, expected);
}

INSTANTIATE_TEST_SUITE_P(Straps, SpdReadSkip,
                         testing::Values(SkipCase{"every_slot", 0x00, {1, 1, 1, 1}},
                                         SkipCase{"no_second_dimms", 0x10, {1, 0, 1, 0}},
                                         SkipCase{"no_channel1", 0x20, {1, 1, 0, 0}},
                                         SkipCase{"only_slot0", 0x30, {1, 0, 0, 0}},
                                         SkipCase{"other_bits_ignored", 0xC7, {1, 1, 1, 1}}),
                         [](const auto& i) { return i.param.name; });

struct FailCase : test::Named {
  unsigned slot;
  unsigned byte;     // first SPD byte that fails
  std::uint8_t status;
  bool empty;        // no DIMM: the first transaction fails
};

class SpdReadFail : public testing::TestWithParam<FailCase> {};

TEST_P(SpdReadFail, BytesBeforeTheFailureStayAndTheSlotIsEmpty) {
  const FailCase& c = GetParam();
  sim::Board b = four_dimms();
  if (c.empty)
    b.spd[c.slot].reset();
  else
    b.smbus_faults.push_back({c.slot, c.byte, c.status});
  test::Bench bench(std::move(b));
  SpdBuffer buf = filled(0xAA);
  ASSERT_EQ(bench.call([&] { ddr2::read_spd_all(&buf); }).outcome, Outcome::completed);

  const auto image = test::SpdImage().set(62, static_cast<std::uint8_t>(c.slot)).bytes();
  const auto& slot = buf.slot[c.slot];
  EXPECT_EQ(slot.read_ok, 0);
  for (unsigned i = 0; i < 48; ++i) EXPECT_EQ(slot.spd[i], i < c.byte ? image[i] : 0xAA) << "byte " << i;
  for (unsigned s = 0; s < 4; ++s)
    if (s != c.slot) {
      EXPECT_EQ(buf.slot[s].read_ok, 1) << "slot " << s;
    }
  // The failed transaction has no data read, and the slot's read ends there.
  const auto data_reads = bench.lines_matching(test::port(0x505)).size();
  EXPECT_EQ(data_reads, 3 * 48 + c.byte);
  const auto starts = bench.lines_matching(test::port(0x502)).size();
  EXPECT_EQ(starts, 3 * 48 + c.byte + 1);

  std::uint8_t dest[48];
  ddr2::i32 ret = 0;
  bench.call([&] { ret = ddr2::smbus_read_spd(static_cast<std::uint8_t>(c.slot), 0, 48, dest); });
  EXPECT_EQ(ret, -1);
}

INSTANTIATE_TEST_SUITE_P(Faults, SpdReadFail,
                         testing::Values(FailCase{"first_transaction", 0, 0, 0x04, false},
                                         FailCase{"device_error_byte20", 0, 20, 0x04, false},
                                         FailCase{"bus_error", 1, 20, 0x08, false},
                                         FailCase{"failed_last_byte", 3, 47, 0x10, false},
                                         FailCase{"empty_slot", 2, 0, 0, true}),
                         [](const auto& i) { return i.param.name; });

struct RereadCase : test::Named {
  std::uint8_t lpc_revision;
  unsigned zero_reads;  // data reads that show 0 after each transaction
  std::uint8_t value;   // the SPD byte
  unsigned reads;       // data reads per byte
  std::uint8_t stored;
};

class SpdReadRevision0 : public testing::TestWithParam<RereadCase> {};

TEST_P(SpdReadRevision0, DataPortIsReadAgainWhileItShowsZero) {
  const RereadCase& c = GetParam();
  sim::Board b;
  b.spd[1] = test::SpdImage().set(40, c.value).set(41, c.value).bytes();
  b.lpc_revision = c.lpc_revision;
  b.smbus_rev0_zero_reads = c.zero_reads;
  test::Bench bench(std::move(b));
  enable_host(bench);
  std::uint8_t dest[2] = {0xAA, 0xAA};
  ddr2::i32 ret = 0;
  ASSERT_EQ(bench.call([&] { ret = ddr2::smbus_read_spd(1, 40, 2, dest); }).outcome, Outcome::completed);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(dest[0], c.stored);
  EXPECT_EQ(dest[1], c.stored);
  // Only the data port is read again: one transaction per byte.
  EXPECT_EQ(bench.lines_matching(test::port(0x502)).size(), 2u);
  const auto lines = bench.lines();
  std::vector<std::string> tail;  // what follows each byte's status poll
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("in8 0505", 0) == 0 || lines[i].rfind(kRevisionRead, 0) == 0) tail.push_back(lines[i].substr(0, 8));
  std::vector<std::string> expected;
  for (int n = 0; n < 2; ++n) {
    expected.push_back("in8 0505");
    expected.push_back(kRevisionRead.substr(0, 8));
    for (unsigned k = 1; k < c.reads; ++k) expected.push_back("in8 0505");
  }
  EXPECT_EQ(tail, expected);
}

INSTANTIATE_TEST_SUITE_P(Rereads, SpdReadRevision0,
                         testing::Values(RereadCase{"other_revision_once", 0x02, 5, 0x5A, 1, 0x5A},
                                         RereadCase{"reread_whatever_came_first", 0x00, 0, 0x5A, 2, 0x5A},
                                         RereadCase{"one_zero_read", 0x00, 1, 0x5A, 2, 0x5A},
                                         RereadCase{"four_zero_reads", 0x00, 4, 0x5A, 5, 0x5A},
                                         RereadCase{"last_reread_brings_it", 0x00, 7, 0x5A, 8, 0x5A},
                                         RereadCase{"all_eight_reads_zero", 0x00, 8, 0x5A, 8, 0x00},
                                         RereadCase{"a_zero_byte", 0x00, 1, 0x00, 8, 0x00}),
                         [](const auto& i) { return i.param.name; });

// A data port that shows the byte once and then 0 (the revision byte read
// between the first and second data reads takes the byte away).
class DataGoesToZero final : public sim::Device {
 public:
  std::vector<sim::Claim> claims(const sim::Machine&) const override {
    return {sim::register_claim(sim::Region::d31f0, 0x08)};
  }
  sim::u32 read(sim::Machine& m, sim::Space s, sim::u32 offset, unsigned width) override {
    if (offset == 0x08) m.port_write(0x505, 1, 0);
    return Device::read(m, s, offset, width);
  }
};

TEST(SpdRead, NonzeroFirstReadThenZeroGoesOnBeingReRead) {
  sim::Board b;
  b.spd[0] = test::SpdImage().set(7, 0x5A).bytes();
  b.lpc_revision = 0x00;
  b.smbus_rev0_zero_reads = 0;
  test::Bench bench(std::move(b));
  bench.machine.add_device(std::make_unique<DataGoesToZero>());
  enable_host(bench);
  std::uint8_t dest = 0xAA;
  ddr2::i32 ret = 0;
  ASSERT_EQ(bench.call([&] { ret = ddr2::smbus_read_spd(0, 7, 1, &dest); }).outcome, Outcome::completed);
  EXPECT_EQ(ret, 1);
  std::vector<std::string> data_reads;
  for (const auto& l : bench.lines())
    if (l.rfind("in8 0505", 0) == 0) data_reads.push_back(l);
  std::vector<std::string> expected = {"in8 0505 5a"};
  expected.insert(expected.end(), 7, "in8 0505 00");
  EXPECT_EQ(data_reads, expected);
  EXPECT_EQ(dest, 0x00);  // the last value read
}

// What the module relies on from the SMBus host: it runs nothing while
// disabled, and status bits 4:1 stay until written back as 1.
TEST(SpdReadModel, HostNeedsEnableAndKeepsStatusUntilCleared) {
  sim::Board b;
  b.spd[0] = test::SpdImage().bytes();
  std::uint8_t dest = 0xAA;
  {
    test::Bench bench(b);
    const auto r = bench.call([&] { ddr2::smbus_read_spd(0, 0, 1, &dest); });
    EXPECT_EQ(r.outcome, Outcome::hang);
    EXPECT_EQ(dest, 0xAA);
  }
  test::Bench bench(b);
  enable_host(bench);
  std::vector<std::uint8_t> status;
  bench.call([&] {
    using namespace ddr2;
    auto start = [](std::uint8_t address) {
      port_out8(0x503, 2);
      port_out8(0x504, address);
      port_out8(0x502, 0x48);
    };
    auto poll = [&] {
      std::uint8_t s = port_in8(0x500);
      status.push_back(s);
      while ((s & 0x1E) == 0) status.push_back(s = port_in8(0x500));
    };
    port_out8(0x500, 0x1E);
    start(0xA3);  // empty slot: device error
    poll();
    start(0xA1);  // not cleared: the error stays and shows while busy
    poll();
    port_out8(0x500, 0x1E);
    start(0xA1);
    poll();
    status.push_back(port_in8(0x505));
  });
  EXPECT_EQ(status, (std::vector<std::uint8_t>{0x01, 0x04, 0x05, 0x01, 0x02, 0x08}));
}

}  // namespace
