// The host bridge's memory map: low top, top of memory, remap window and
// graphics bases.
#include "support.hpp"

using ddr2::Hb;

namespace {

using test::Bench;

// One memory population and hole request, with the full trace it must produce. The low top is the
// smaller of a + b and 4096 - hole, rounded down to 64 MB: 2048 + 2048 with a hole of 512 gives
// 3584.
struct MapCase {
  const char* name;
  ddr2::u16 a, b;  // channel sizes, MB
  // With 0 the low top is the whole total and the graphics sizes are not used: the graphics base
  // equals the low top and the table base lies 1 MB below it.
  ddr2::u32 hole;
  ddr2::u16 gfx, gtt;
  std::vector<std::string> lines;  // every access, in order
};

// The low top is written as MB << 4 (3584 gives 0xE000), top as the total in 64 MB units and the
// upper top in plain MB. The bases are stacked downwards from the low top: 3584 - 8 = 3576 MB is
// 0xDF800000, and a 2 MB table below it starts at 0xDF600000.
TEST(ProgramMemoryMap, RegisterByRegister) {
  // The writes to e0000098 and e000009a hold the first and last 64 MB unit of the remap window; an
  // excess of only 64 MB above the low top gets no window. It starts at 4096 MB, or at the total
  // if that is larger: 512 MB moved above 4096 fill units 0x40 to 0x47 and raise the upper top to
  // 4608, 0x1200.
  const MapCase cases[] = {
      {"1024 + 1024, hole 0", 1024, 1024, 0, 5, 7,
       {test::w(Hb::low_top, 0x8000), test::w(Hb::top, 0x0020), test::w(Hb::upper_top, 0x0800),
        test::w(Hb::gfx_base, 0x80000000),
        test::w(Hb::gtt_base, 0x7FF00000)}},
      {"2048 + 2048, hole 512", 2048, 2048, 512, 8, 2,
       {test::w(Hb::low_top, 0xE000), test::w(Hb::top, 0x0040), "w16 e0000098 0040",
        "w16 e000009a 0047", test::w(Hb::upper_top, 0x1200), test::w(Hb::gfx_base, 0xDF800000),
        test::w(Hb::gtt_base, 0xDF600000)}},
      {"4096 + 4096, hole 1024", 4096, 4096, 1024, 8, 2,
       {test::w(Hb::low_top, 0xC000), test::w(Hb::top, 0x0080), "w16 e0000098 0080",
        "w16 e000009a 008f", test::w(Hb::upper_top, 0x2400), test::w(Hb::gfx_base, 0xBF800000),
        test::w(Hb::gtt_base, 0xBF600000)}},
      {"excess exactly 64", 2048, 1152, 960, 0, 0,
       {test::w(Hb::low_top, 0xC400), test::w(Hb::top, 0x0032), test::w(Hb::upper_top, 0x0C80),
        test::w(Hb::gfx_base, 0xC4000000),
        test::w(Hb::gtt_base, 0xC4000000)}},
      {"hole 0 ignores the graphics sizes", 512, 512, 0, 100, 100,
       {test::w(Hb::low_top, 0x4000), test::w(Hb::top, 0x0010), test::w(Hb::upper_top, 0x0400),
        test::w(Hb::gfx_base, 0x40000000),
        test::w(Hb::gtt_base, 0x3FF00000)}},
      {"excess exactly 128, graphics 8 and 8", 2048, 1152, 1024, 8, 8,
       {test::w(Hb::low_top, 0xC000), test::w(Hb::top, 0x0032), "w16 e0000098 0040",
        "w16 e000009a 0041", test::w(Hb::upper_top, 0x1080), test::w(Hb::gfx_base, 0xBF800000),
        test::w(Hb::gtt_base, 0xBF000000)}},
      // L 3096 and total 3208 round down to 3072 and 3200 for the window.
      {"remap rounds low top and total", 2048, 1160, 1000, 1, 1,
       {test::w(Hb::low_top, 0xC000), test::w(Hb::top, 0x0032), "w16 e0000098 0040",
        "w16 e000009a 0041", test::w(Hb::upper_top, 0x1080), test::w(Hb::gfx_base, 0xBFF00000),
        test::w(Hb::gtt_base, 0xBFE00000)}},
      {"all below the hole", 1024, 512, 256, 2, 1,
       {test::w(Hb::low_top, 0x6000), test::w(Hb::top, 0x0018), test::w(Hb::upper_top, 0x0600),
        test::w(Hb::gfx_base, 0x5FE00000),
        test::w(Hb::gtt_base, 0x5FD00000)}},
      // Nothing stays below 4 GB: everything is remapped above it.
      {"hole exactly 4096", 512, 512, 4096, 0, 0,
       {test::w(Hb::low_top, 0x0000), test::w(Hb::top, 0x0010), "w16 e0000098 0040",
        "w16 e000009a 004f", test::w(Hb::upper_top, 0x1400), test::w(Hb::gfx_base, 0x00000000),
        test::w(Hb::gtt_base, 0x00000000)}},
      {"graphics just fit the 64 MB low top", 512, 512, 4032, 8, 8,
       {test::w(Hb::low_top, 0x0400), test::w(Hb::top, 0x0010), "w16 e0000098 0040",
        "w16 e000009a 004e", test::w(Hb::upper_top, 0x13C0), test::w(Hb::gfx_base, 0x03800000),
        test::w(Hb::gtt_base, 0x03000000)}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    ddr2::MemConfig cfg{};
    cfg.ch_size_mb[0] = c.a;
    cfg.ch_size_mb[1] = c.b;
    ddr2::MemInitInput in{};
    in.pci_hole_mb = c.hole;
    in.gfx_mem_mb = c.gfx;
    in.gtt_mem_mb = c.gtt;
    ASSERT_EQ(b.call([&] { ddr2::program_memory_map(&cfg, &in); }).outcome,
              sim::Outcome::completed);
    // Comparing the whole trace also catches a remap write that should be absent.
    EXPECT_EQ(b.lines(), c.lines);
  }
}

TEST(ProgramMemoryMap, RefusedRequestsWriteNothing) {
  // The value 0x100 has a zero low byte, so a range check on a truncated size would miss it. Hole
  // 4033 leaves 63 MB, which round down to 0 and cannot hold 8 + 8 MB.
  struct Case {
    const char* name;
    ddr2::u32 hole;
    ddr2::u16 gfx, gtt;
  } cases[] = {
      {"graphics 9", 512, 9, 0},
      {"table 9", 512, 0, 9},
      {"graphics above 0xff", 512, 0x100, 0},
      {"hole 4097", 4097, 0, 0},
      {"hole 0xffffffff", 0xFFFFFFFF, 0, 0},
      // The graphics memory and the table do not fit below the low top.
      {"hole 4096 with graphics", 4096, 1, 0},
      {"low top rounds down to 0", 4033, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    ddr2::MemConfig cfg{};
    cfg.ch_size_mb[0] = 512;
    cfg.ch_size_mb[1] = 512;
    ddr2::MemInitInput in{};
    in.pci_hole_mb = c.hole;
    in.gfx_mem_mb = c.gfx;
    in.gtt_mem_mb = c.gtt;
    auto r = b.call([&] { ddr2::program_memory_map(&cfg, &in); });
    EXPECT_EQ(r.outcome, sim::Outcome::fatal);
    EXPECT_EQ(r.fatal_code, ddr2::Fatal::map_request);
    // The stop code on port 0x80 is the only access, so a refused request leaves the map
    // untouched.
    EXPECT_EQ(b.lines(), std::vector<std::string>{"out16 0080 eeea"});
  }
}

}  // namespace
