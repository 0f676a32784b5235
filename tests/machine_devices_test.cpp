// How the machine routes an access: to the one device that claims the
// register, with the widths that device takes; everything else is a fault.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "sim/machine.hpp"
#include "support.hpp"

namespace {

using sim::Outcome;

struct RouteCase : test::Named {
  std::function<void(sim::Machine&)> access;
  const char* fault;  // nullptr: the access is taken
};

class Route : public testing::TestWithParam<RouteCase> {};

TEST_P(Route, TakesWhatTheOwnerDeclaresAndFaultsOtherwise) {
  const RouteCase& c = GetParam();
  sim::Machine m(sim::Board{});
  const auto r = m.call([&] { c.access(m); });
  if (c.fault == nullptr) {
    EXPECT_EQ(r.outcome, Outcome::completed) << r.detail;
  } else {
    EXPECT_EQ(r.outcome, Outcome::fault);
    EXPECT_EQ(r.detail, c.fault);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, Route,
    testing::Values(
        RouteCase{"mc_dword_unaligned", [](sim::Machine& m) { m.mem_read(test::mc(0x53D), 4); }, nullptr},
        RouteCase{"hb_word", [](sim::Machine& m) { m.mem_write(test::hb(0x48), 2, 1); }, nullptr},
        RouteCase{"d31f0_word", [](sim::Machine& m) { m.mem_read(test::d31f0(0x08), 2); },
                  "r16 e00f8008: width not taken by this register"},
        RouteCase{"d31f3_dword", [](sim::Machine& m) { m.mem_write(sim::ecam(31, 3) + 0x40, 4, 8); },
                  "w32 e00fb040: width not taken by this register"},
        RouteCase{"d31f0_word_of_the_reset_status",
                  [](sim::Machine& m) { m.mem_read(test::d31f0(0xA2), 2); },
                  "r16 e00f80a2: width not taken by this register"},
        RouteCase{"past_the_end", [](sim::Machine& m) { m.mem_read(test::mc(0xFFE), 4); },
                  "r32 fed14ffe crosses the end of its register space"},
        RouteCase{"plain_into_a_device", [](sim::Machine& m) { m.mem_read(test::mc(0x12E), 4); },
                  "r32 fed1412e spans registers of two devices"},
        RouteCase{"other_function", [](sim::Machine& m) { m.mem_read(sim::ecam(0, 1), 1); },
                  "r8 e0001000: nothing decodes this address"},
        RouteCase{"tpm_write", [](sim::Machine& m) { m.mem_write(sim::kTpmAccess, 1, 0); },
                  "w8 fed40000: register not written"},
        RouteCase{"tpm_dword", [](sim::Machine& m) { m.mem_read(sim::kTpmAccess, 4); },
                  "r32 fed40000: width not taken by this register"},
        RouteCase{"tpm_next_register", [](sim::Machine& m) { m.mem_read(sim::kTpmAccess + 4, 1); },
                  "r8 fed40004: nothing decodes this address"},
        RouteCase{"dram_byte", [](sim::Machine& m) { m.mem_read(0x1000, 1); },
                  "r8 00001000: width not taken by this register"},
        RouteCase{"smbus_word", [](sim::Machine& m) { m.port_read(0x500, 2); },
                  "in16 0500: width not taken by this port"},
        RouteCase{"post_word", [](sim::Machine& m) { m.port_write(0x80, 2, 0x1234); }, nullptr},
        RouteCase{"post_read", [](sim::Machine& m) { m.port_read(0x80, 1); }, "in8 0080: port not read"},
        RouteCase{"reset_word", [](sim::Machine& m) { m.port_write(0xCF9, 2, 6); },
                  "out16 0cf9: width not taken by this port"},
        RouteCase{"no_port", [](sim::Machine& m) { m.port_write(0x1234, 1, 5); },
                  "out8 1234 5: no device at this port"}),
    [](const auto& p) { return std::string(p.param.name); });

// D31F0 0xA2 bit 2 is cleared by writing 1 and kept by writing 0, in a byte
// and in the dword that holds it; the other bits are stored as written.
TEST(Route, ResetStatusBitIsWriteOneToClear) {
  sim::Board b;
  b.pwr_fail_status = true;
  sim::Machine m(b);
  sim::u32 after_zero = 0, after_one = 0, dword = 0;
  m.call([&] {
    m.mem_write(test::d31f0(0xA2), 1, 0x80);
    after_zero = m.mem_read(test::d31f0(0xA2), 1);
    m.mem_write(test::d31f0(0xA2), 1, 0x04);
    after_one = m.mem_read(test::d31f0(0xA2), 1);
  });
  EXPECT_EQ(after_zero, 0x84u);
  EXPECT_EQ(after_one, 0x00u);
  m.d31f0().put8(0xA2, 0x04);
  m.call([&] {
    m.mem_write(test::d31f0(0xA0), 4, 0x00FF0000 | 0x1234);
    dword = m.mem_read(test::d31f0(0xA0), 4);
  });
  EXPECT_EQ(dword, 0x00FB1234u);
}

class Claims final : public sim::Device {
 public:
  explicit Claims(sim::u32 offset) : offset_(offset) {}
  std::vector<sim::Claim> claims(const sim::Machine&) const override {
    return {sim::register_claim(sim::Region::mc, offset_)};
  }

 private:
  sim::u32 offset_;
};

// A claim takes a register from the plain file; two devices may not claim
// the same byte.
TEST(Route, ClaimsOverlapOnlyThePlainFile) {
  sim::Machine m(sim::Board{});
  EXPECT_NO_THROW(m.add_device(std::make_unique<Claims>(0x300)));
  EXPECT_THROW(m.add_device(std::make_unique<Claims>(0x302)), std::logic_error);
  EXPECT_THROW(m.add_device(std::make_unique<Claims>(0x130)), std::logic_error);  // the controller's
  EXPECT_THROW(m.add_device(std::make_unique<Claims>(0xFFE)), std::logic_error);  // past the end
}

// A claim with rising bits: every write is stored and reads as stored, and
// the device hears only of the writes that set one of those bits from 0,
// in whichever byte of the write it lies.
class Edge final : public sim::Device {
 public:
  std::vector<sim::Claim> claims(const sim::Machine&) const override {
    sim::Claim c = sim::register_claim(sim::Region::mc, 0x300);
    c.reads_stored = true;
    c.rising = 0x00800002;  // bit 1 of the first byte, bit 7 of the third
    return {c};
  }
  void write(sim::Machine&, sim::Space, sim::u32, unsigned, sim::u32) override { ++writes; }
  void rose(sim::Machine&, sim::Space, sim::u32 offset, unsigned width, sim::u32 bits) override {
    rises.push_back({offset, width, bits});
  }
  struct Rise {
    sim::u32 offset;
    unsigned width;
    sim::u32 bits;
    bool operator==(const Rise&) const = default;
  };
  std::vector<Rise> rises;
  int writes = 0;
};

TEST(Route, ARisingBitIsToldAndEveryWriteStored) {
  sim::Machine m(sim::Board{});
  auto edge = std::make_unique<Edge>();
  Edge* e = edge.get();
  m.add_device(std::move(edge));
  sim::u32 dword = 0;
  const auto r = m.call([&] {
    m.mem_write(test::mc(0x300), 1, 0x03);        // bit 1 rises
    m.mem_write(test::mc(0x300), 1, 0x02);        // stays set
    m.mem_write(test::mc(0x300), 1, 0x00);        // falls
    m.mem_write(test::mc(0x301), 1, 0xFF);        // no rising bit in this byte
    m.mem_write(test::mc(0x302), 2, 0x0080);      // bit 7 of the third byte rises
    m.mem_write(test::mc(0x300), 4, 0x00800002);  // bit 1 rises, bit 23 stays set
    dword = m.mem_read(test::mc(0x300), 4);
  });
  ASSERT_EQ(r.outcome, Outcome::completed) << r.detail;
  EXPECT_EQ(e->writes, 0);
  EXPECT_EQ(dword, 0x00800002u);
  EXPECT_EQ(e->rises, (std::vector<Edge::Rise>{{0x300, 1, 0x02}, {0x302, 2, 0x80}, {0x300, 4, 0x02}}));
}

}  // namespace
