#include "sim/data_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "sim/board.hpp"
#include "sim/machine.hpp"
#include "sim/memory_check.hpp"
#include "sim/memory_readings.hpp"

namespace sim {

namespace {

constexpr u32 kChannelStride = 0x400;
constexpr unsigned kRanksPerChannel = 4;
constexpr u8 kAllLanes = 0xFF;

u32 field(u32 value, unsigned high, unsigned low) {
  return (value >> low) & ((u32{1} << (high - low + 1)) - 1);
}

// ---- the clocks ----------------------------------------------------------------

// The rates the controller's data path is built for: 533, 667 and 800 MT/s
// (frequency field 1 to 3).
enum Rate : unsigned { r533, r667, r800, kRates };

// The FSB clock in ps by the FSB strap code: 1066, 533, 800 and 1333 MT/s
// (four transfers per clock).
std::optional<u32> fsb_clock_ps(unsigned code) {
  constexpr u32 kPs[4] = {3750, 7500, 5000, 3000};
  if (code >= 4) return std::nullopt;
  return kPs[code];
}

// ---- the population, as the DIMMs have it ----------------------------------

// What the controller can be told about a DIMM: its rank count and device
// width. A dual-rank x16 DIMM has no name in the controller's population
// (`named` false): the settings below treat its slot as empty.
enum class Kind : u8 { none, sr8, dr8, sr16, dr16 };

Kind kind_of(const Board& b, unsigned slot) {
  const auto& spd = b.spd[slot];
  const unsigned ranks = wired_rank_count(b, slot);
  if (ranks == 0) return Kind::none;
  const bool x16 = spd->size() > 13 && (*spd)[13] == 16;
  if (ranks == 1) return x16 ? Kind::sr16 : Kind::sr8;
  return x16 ? Kind::dr16 : Kind::dr8;
}

// The index of a named kind in the tables below: none, SR x8, DR x8, SR x16.
unsigned named(Kind k) {
  switch (k) {
    case Kind::sr8: return 1;
    case Kind::dr8: return 2;
    case Kind::sr16: return 3;
    default: return 0;
  }
}
bool single_rank(Kind k) { return k == Kind::sr8 || k == Kind::sr16; }

struct Population {
  Kind first = Kind::none, second = Kind::none;
  unsigned dimms() const { return (first != Kind::none) + (second != Kind::none); }
  unsigned named_dimms() const { return (named(first) != 0) + (named(second) != 0); }
};

// ---- the controller's registers the data path depends on --------------------

struct Ch {
  // Receive enable.
  static constexpr u32 rcven_coarse = 0x248;   // bits 20:16, bit 20 counting 16
  static constexpr u32 rcven_quarter = 0x53D;  // bits 3:2
  static constexpr u32 rcven_fine_0_3 = 0x52C, rcven_fine_4_7 = 0x530;  // a nibble per lane
  // Read return: bits 12:8 the FSB clocks counted, CH 0x274 bit 0 set when
  // the controller times the return from the receive-enable point itself.
  static constexpr u32 read_return = 0x248;
  static constexpr u32 return_mode = 0x274;
  // The controller's copies of the CAS latency.
  static constexpr u32 cl_258 = 0x258, cl_29c = 0x29C, cl_264 = 0x264, cl_24c = 0x24C;
  static constexpr u32 write_to_precharge = 0x250;  // bits 10:6 = CL + tWR + 3
  // I/O timing of a byte lane L: its block at 0x5C0 - 0x10 L.
  static constexpr u32 lane_block = 0x5C0, lane_stride = 0x10;
  // Drive: seven signal groups from 0x31C, 0x2C apart.
  static constexpr u32 signal_group = 0x31C, signal_stride = 0x2C;
  static constexpr u32 channel_drive_a = 0x450, channel_drive_b = 0x454;
};

// ---- receive enable -----------------------------------------------------------

void receive_enable(const Board& b, const RegFile& mc, unsigned c, u32 tck, unsigned freq_field,
                    unsigned fsb, DataPath& out) {
  const u32 base = kChannelStride * c;
  const auto scale = rcven_line_scale(freq_field, fsb);
  if (!scale) return;
  const u32 coarse = field(mc.get32(base + Ch::rcven_coarse), 20, 16);
  const u32 quarter = field(mc.get8(base + Ch::rcven_quarter), 3, 2);
  const u32 fine_word = (u32{mc.get16(base + Ch::rcven_fine_4_7)} << 16) | mc.get16(base + Ch::rcven_fine_0_3);
  const auto period = static_cast<std::int32_t>(tck);
  for (unsigned lane = 0; lane < kDataLanes; ++lane) {
    const auto fine = static_cast<std::int32_t>(field(fine_word, 4 * lane + 3, 4 * lane));
    const std::int32_t at = static_cast<std::int32_t>(coarse) * period +
                            static_cast<std::int32_t>(quarter) * period / 4 + fine * scale->fine_ps +
                            scale->insertion_ps;
    const auto window = rcven_window(b.rcven, c, lane, period);
    if (window && at >= window->from_ps && at < window->to_ps) continue;
    auto ns = [](std::int32_t ps) { return format_ns(static_cast<u64>(std::max(ps, 0))); };
    const std::string where =
        window ? fmt::format("outside its preamble {} to {} ns", ns(window->from_ps), ns(window->to_ps))
               : std::string("on a strobe without a preamble");
    out.faults.push_back({c, 0, false, false, static_cast<u8>(1u << lane), LaneFault::beat,
                          fmt::format("lane {} receive enable {} ns {} (coarse {} in CH 0x{:X} "
                                      "bits 20:16, quarter {} in CH 0x{:X} bits 3:2, fine {} in CH "
                                      "{:#x} bits {}:{})",
                                      lane, ns(at), where, coarse, Ch::rcven_coarse, quarter,
                                      Ch::rcven_quarter, fine,
                                      lane < 4 ? Ch::rcven_fine_0_3 : Ch::rcven_fine_4_7,
                                      4 * (lane % 4) + 3, 4 * (lane % 4)),
                          fmt::format("lane {} receive enable {} ns {}", lane, ns(at), where)});
  }
}

// ---- read return and the controller's CAS latency ----------------------------------

// The CAS latency each of the controller's copies holds; nullopt where a
// copy names none.
struct ClCopy {
  const char* where;
  std::optional<unsigned> cl;
};

std::vector<ClCopy> controller_cl(const RegFile& mc, unsigned c) {
  const u32 base = kChannelStride * c;
  std::vector<ClCopy> v;
  const unsigned f258 = field(mc.get32(base + Ch::cl_258), 15, 11);  // CL + 6
  v.push_back({"CH 0x258 bits 15:11 (CL + 6)", f258 >= 6 ? std::optional<unsigned>(f258 - 6) : std::nullopt});
  v.push_back({"CH 0x29C bits 19:17 (CL - 3)", field(mc.get32(base + Ch::cl_29c), 19, 17) + 3});
  const unsigned f264 = field(mc.get32(base + Ch::cl_264), 21, 16);  // CL + 9
  v.push_back({"CH 0x264 bits 21:16 (CL + 9)", f264 >= 9 ? std::optional<unsigned>(f264 - 9) : std::nullopt});
  // CH 0x24C bits 16:8: bit 16 from CL 4 on; both nibbles CL - 4 from CL 5 on.
  const unsigned p = field(mc.get32(base + Ch::cl_24c), 16, 8);
  std::optional<unsigned> cl24c;
  const unsigned hi = field(p, 7, 4), lo = field(p, 3, 0);
  if (p == 0) cl24c = 3;
  else if (p == 0x100) cl24c = 4;
  else if ((p & 0x100) && hi == lo && hi >= 1) cl24c = hi + 4;
  v.push_back({"CH 0x24C bits 16:8 (CL pattern)", cl24c});
  return v;
}

void read_return(const Board& b, const RegFile& mc, unsigned c, u32 tck, u32 fsb_ps, unsigned cl,
                 DataPath& out) {
  const u32 base = kChannelStride * c;
  // With bit 0 set the controller follows the trained strobe; the lanes
  // judge that.
  if ((mc.get8(base + Ch::return_mode) & 0x01) != 0) return;
  const unsigned counted = field(mc.get32(base + Ch::read_return), 12, 8);
  const u64 due_ps = u64{cl + b.dram.read_return_clocks} * tck;
  const u64 expected = due_ps / fsb_ps;
  if (counted == expected) return;
  out.faults.push_back(
      {c, 0, false, false, kAllLanes, LaneFault::beat,
       fmt::format("read return {} FSB clocks ({} ns) in CH 0x248 bits 12:8, the data of CL {} + {} "
                   "clocks is due at {} ns: {} FSB clocks ({} ns)",
                   counted, format_ns(u64{counted} * fsb_ps), cl, b.dram.read_return_clocks,
                   format_ns(due_ps), expected, format_ns(expected * fsb_ps)),
       fmt::format("read return {} FSB clocks, {} due", counted, expected)});
}

// ---- clock crossing --------------------------------------------------------------

struct Crossing {
  unsigned coarse = 0, fine = 0;  // MC 0x190 as the boot left it
  bool at_rest() const { return coarse == 0 && fine == 0; }
};

// The sampler's eye in positions of half a coarse step (coarse c with fine
// 0..3 is 2c, with fine 4..7 2c + 1): the data crosses cleanly at the
// sampler's edge from all ones to all zeros, from the first reading that is
// not all ones to the first all-zeros reading at or after it, both included
// (a sharp edge is the one position of its first zeros).
struct Eye {
  unsigned from = 0, to = 0;
};
std::optional<Eye> crossing_eye(const std::string& eye) {
  constexpr unsigned kPositions = 32;
  auto at = [&](unsigned p) { return p < eye.size() ? eye[p] : eye.back(); };
  unsigned p = 0;
  while (p < kPositions && at(p) == '1') ++p;
  if (p == kPositions) return std::nullopt;
  unsigned q = p;
  while (q < kPositions && at(q) != '0') ++q;
  if (q == kPositions) return std::nullopt;
  return Eye{p, q};
}

std::string position_text(unsigned pos) {
  return fmt::format("coarse {} fine {}", pos / 2, pos % 2 ? "4..7" : "0..3");
}

void clock_crossing(const Board& b, Rate rate, const Crossing& x, DataPath& out) {
  auto all = [&](std::string text) {
    for (unsigned c = 0; c < 2; ++c)
      out.faults.push_back({c, 0, false, true, kAllLanes, LaneFault::bits, text,
                            fmt::format("clock crossing coarse {} fine {}", x.coarse, x.fine)});
  };
  if (rate == r533) {
    // No calibration at 533 MT/s: the crossing stays at rest.
    if (!x.at_rest())
      all(fmt::format("clock crossing MC 0x190 = coarse {} fine {} at 533 MT/s, where it rests at 0",
                      x.coarse, x.fine));
    return;
  }
  // At rest at 800 MT/s: the fixed crossing with the fixed group delays.
  if (rate == r800 && x.at_rest()) return;
  const unsigned lag = b.sampler.data_lag_coarse[rate == r667 ? 0 : 1];
  const unsigned coarse = (x.coarse + 16 - lag % 16) % 16;
  const unsigned pos = 2 * coarse + (x.fine >= 4 ? 1 : 0);
  const auto eye = crossing_eye(b.sampler.crossing_eye);
  if (eye && pos >= eye->from && pos <= eye->to) return;
  all(fmt::format("clock crossing MC 0x190 = coarse {} fine {} (on the sampler {}{}) {}", x.coarse,
                  x.fine, position_text(pos), lag ? fmt::format(", {} coarse steps earlier", lag) : "",
                  eye ? fmt::format("outside the eye from {} to {}", position_text(eye->from),
                                    position_text(eye->to))
                      : std::string("with no eye on the sampler")));
}

// ---- I/O timing of the twelve signal groups ---------------------------------------

// One group's timing: a 2-bit setting, a delay of coarse and fine steps, and
// the near and after flags.
struct GroupTiming {
  u8 setting, coarse, fine, near, after;
  bool operator==(const GroupTiming&) const = default;
};
using GroupRow = std::array<GroupTiming, 12>;

// The delays the controller's signal groups need on this board, by channel
// and rate (and the alternative set at 533 and 667). At 667 and at 800 MT/s
// with a calibrated crossing they count from the crossing phase (below).
enum Variant : unsigned { v533, v533alt, v667, v667alt, v800, kVariants };
constexpr GroupTiming g(u8 s, u8 c, u8 f, u8 n, u8 a) { return {s, c, f, n, a}; }
constexpr GroupTiming z = {0, 0, 0, 0, 0};
constexpr std::array<std::array<GroupRow, kVariants>, 2> kGroups = {{
    {{
        {g(0, 7, 2, 0, 0), g(0, 0, 0, 1, 1), g(0, 0, 0, 1, 1), g(0, 6, 6, 0, 0), g(1, 14, 7, 1, 0), z, z,
         z, g(1, 5, 7, 0, 0), z, z, z},
        {g(0, 14, 2, 1, 0), g(0, 7, 0, 0, 0), g(0, 7, 0, 0, 0), g(0, 2, 2, 1, 1), g(2, 2, 7, 1, 1), z, z,
         z, g(1, 10, 7, 0, 0), z, z, z},
        {g(0, 13, 7, 1, 0), g(0, 4, 2, 0, 0), g(0, 4, 5, 0, 0), g(0, 9, 0, 0, 0), g(2, 5, 0, 0, 0),
         g(2, 3, 0, 1, 1), z, z, g(1, 12, 0, 0, 0), g(1, 10, 0, 0, 0), z, z},
        {g(1, 1, 7, 1, 1), g(0, 8, 2, 0, 0), g(0, 8, 5, 0, 0), z /* by population */, g(2, 9, 0, 0, 0),
         g(2, 7, 0, 0, 0), z, z, g(2, 0, 0, 1, 1), g(1, 14, 0, 1, 0), z, z},
        {g(0, 11, 2, 1, 0), g(0, 2, 5, 1, 1), g(0, 2, 1, 1, 1), g(0, 5, 3, 0, 0), g(2, 5, 5, 0, 0),
         g(2, 5, 7, 0, 0), g(2, 4, 7, 0, 0), g(2, 4, 3, 0, 0), g(1, 11, 4, 1, 0), g(1, 11, 5, 1, 0),
         g(1, 10, 4, 1, 0), g(1, 9, 7, 0, 0)},
    }},
    {{
        {g(0, 10, 5, 0, 0), g(0, 1, 0, 1, 1), g(0, 1, 0, 1, 1), g(0, 7, 7, 0, 0), g(1, 14, 7, 1, 0), z,
         z, z, g(1, 5, 2, 0, 0), z, z, z},
        {g(0, 14, 5, 1, 0), g(0, 6, 0, 0, 0), g(0, 6, 0, 0, 0), g(0, 1, 7, 1, 1), g(2, 1, 7, 1, 1), z, z,
         z, g(1, 10, 2, 0, 0), z, z, z},
        {g(0, 12, 4, 0, 0), g(0, 3, 0, 1, 1), g(0, 3, 5, 0, 0), g(0, 9, 5, 0, 0), g(2, 2, 0, 1, 1),
         g(2, 0, 0, 1, 1), z, z, g(1, 9, 0, 0, 0), g(1, 7, 0, 0, 0), z, z},
        {g(1, 0, 4, 1, 1), g(0, 7, 0, 0, 0), g(0, 7, 5, 0, 0), z /* by population */, g(2, 6, 0, 0, 0),
         g(2, 4, 0, 0, 0), z, z, g(1, 13, 0, 1, 0), g(1, 11, 0, 0, 0), z, z},
        {g(0, 11, 2, 1, 0), g(0, 2, 1, 1, 1), g(0, 2, 5, 1, 1), g(0, 5, 3, 0, 0), g(2, 4, 6, 0, 0),
         g(2, 4, 1, 0, 0), g(2, 3, 4, 0, 0), g(2, 2, 0, 1, 1), g(1, 11, 0, 1, 0), g(1, 10, 2, 1, 0),
         g(1, 9, 5, 0, 0), g(1, 8, 1, 0, 0)},
    }},
}};
// Group 3 at 667 MT/s with the alternative set, by channel: without and with
// a single-rank DIMM in the channel.
constexpr GroupTiming kGroup3Alt667[2][2] = {{g(0, 3, 4, 0, 0), g(0, 2, 2, 1, 1)},
                                             {g(0, 1, 1, 1, 1), g(0, 0, 0, 1, 1)}};

// The crossing's delay steps by the pair of clocks (FSB code, rate): the
// coarse and fine step in delay units of 2 ps (one memory clock is tCK / 2
// units).
struct Steps {
  u32 coarse, fine;
};
Steps crossing_steps(unsigned fsb, Rate rate) {
  constexpr Steps kBy[3] = {{101, 13}, {95, 12}, {93, 13}};
  if (rate == r533) return kBy[0];
  if (fsb == 0) return kBy[2];
  if (fsb == 2) return kBy[1];
  return kBy[0];
}

// Where each group's fields sit; XCH: the register at the same offset in the
// other channel's block.
GroupTiming read_group(const RegFile& mc, unsigned c, unsigned grp) {
  const u32 ch = kChannelStride * c, xch = kChannelStride * (1 - c);
  const u32 r5dc = mc.get32(ch + 0x5DC), r5d8 = mc.get32(ch + 0x5D8), r5d0 = mc.get32(ch + 0x5D0),
            r5e0 = mc.get32(ch + 0x5E0);
  const u32 coarse03 = mc.get16(ch + 0x510), fine03 = mc.get16(ch + 0x51C);
  auto bits = [](u32 v, unsigned hi, unsigned lo) { return static_cast<u8>(field(v, hi, lo)); };
  switch (grp) {
    case 0: return {bits(r5dc, 15, 14), bits(coarse03, 3, 0), bits(fine03, 2, 0), bits(r5dc, 10, 10), bits(r5dc, 6, 6)};
    case 1: return {bits(r5d8, 23, 22), bits(coarse03, 11, 8), bits(fine03, 8, 6), bits(r5d8, 21, 21), bits(r5d8, 20, 20)};
    case 2: return {bits(r5dc, 17, 16), bits(coarse03, 7, 4), bits(fine03, 5, 3), bits(r5dc, 11, 11), bits(r5dc, 7, 7)};
    case 3: return {bits(r5d0, 8, 7), bits(coarse03, 15, 12), bits(fine03, 11, 9), bits(r5d0, 6, 6), bits(r5d0, 5, 5)};
    default: break;
  }
  const unsigned k = (grp - 4) % 4;
  const bool upper = grp < 8;  // groups 4..7, else 8..11
  const u32 coarse = mc.get16(xch + (upper ? 0x50C : 0x508));
  const u32 fine = mc.get16(xch + (upper ? 0x518 : 0x514));
  const unsigned set_lo = (upper ? 24 : 16) + 2 * k;
  const unsigned near = (upper ? 12 : 8) + k, after = (upper ? 4 : 0) + k;
  return {bits(r5e0, set_lo + 1, set_lo), bits(coarse, 4 * k + 3, 4 * k), bits(fine, 3 * k + 2, 3 * k),
          bits(r5e0, near, near), bits(r5e0, after, after)};
}

// A group's delay counted from the crossing at `ref` units: the wanted
// delay t (the group's own delay plus the crossing's, less a clock once when
// it reaches a clock), then the first step of the delay line at or after it.
// The line reaches coarse 14 fine 7: a delay beyond is held there when it
// lies in the nearer half of what is left of the clock, else it wraps to 0.
// The flags tell where t lies against the crossing: near and after within
// 300 units after it; near alone within 300 units before it, or before the
// crossing one clock later.
GroupTiming counted_from_crossing(const GroupTiming& own, const Crossing& x, Steps st, u32 clock) {
  const u32 ref = x.coarse * st.coarse + x.fine * st.fine;
  u32 t = (own.coarse + x.coarse) * st.coarse + (own.fine + x.fine) * st.fine;
  if (t >= clock) t -= clock;
  u32 coarse = t / st.coarse, fine = 0;
  while (coarse * st.coarse + fine * st.fine < t) {
    if (++fine > 7) {
      fine = 0;
      ++coarse;
    }
  }
  if (coarse >= 15) {
    const u32 pos = coarse * st.coarse + fine * st.fine, top = 14 * st.coarse + 7 * st.fine;
    const bool wrap = clock >= top && pos - top > (clock - top) / 2;
    coarse = wrap ? 0 : 14;
    fine = wrap ? 0 : 7;
  }
  GroupTiming r{own.setting, static_cast<u8>(coarse), static_cast<u8>(fine), 0, 0};
  constexpr u32 kNear = 300;
  if (t >= ref && t - ref <= kNear) {
    r.near = r.after = 1;
  } else if ((t < ref && ref - t <= kNear) || (t > ref && t - ref >= clock - kNear && t - ref <= clock)) {
    r.near = 1;
  }
  return r;
}

std::string group_text(const GroupTiming& t) {
  return fmt::format("setting {}, coarse {} fine {}, near {}, after {}", t.setting, t.coarse, t.fine,
                     t.near, t.after);
}

void io_timing(const Board& b, const RegFile& mc, unsigned c, Rate rate, unsigned fsb, const Population& pop,
               const Crossing& x, u32 tck, DataPath& out) {
  const bool alt = b.input.alt_mode_select == 2;
  const Variant v = rate == r533 ? (alt ? v533alt : v533) : rate == r667 ? (alt ? v667alt : v667) : v800;
  const bool counted = rate == r667 || (rate == r800 && !x.at_rest());
  const bool any_single = single_rank(pop.first) || single_rank(pop.second);
  const Steps st = crossing_steps(fsb, rate);
  for (unsigned grp = 0; grp < 12; ++grp) {
    GroupTiming own = kGroups[c][v][grp];
    if (v == v667alt && grp == 3) own = kGroup3Alt667[c][any_single ? 1 : 0];
    const GroupTiming want = counted ? counted_from_crossing(own, x, st, tck / 2) : own;
    const GroupTiming is = read_group(mc, c, grp);
    if (is == want) continue;
    out.faults.push_back({c, 0, false, false, kAllLanes, LaneFault::bits,
                          fmt::format("I/O timing group {}: {} programmed, {} wanted ({} MT/s, {})", grp,
                                      group_text(is), group_text(want),
                                      rate == r533 ? 533 : rate == r667 ? 667 : 800,
                                      counted ? fmt::format("counted from the crossing at coarse {} fine {}",
                                                            x.coarse, x.fine)
                                              : std::string("fixed delays")),
                          fmt::format("I/O timing group {}", grp)});
  }
}

// ---- I/O timing of the byte lanes -----------------------------------------------------

void lane_timing(const RegFile& mc, unsigned c, Rate rate, unsigned fsb, DataPath& out) {
  // The strobe trim of each lane (bits 3:0 at + 0xC): none at 533 MT/s;
  // 5 on the three highest lanes at 667; at 800 the highest four lanes
  // 15, 10, 10, 5 on channel 0 and 15, 15, 10, 5 on channel 1.
  constexpr u8 kTrim800[2][4] = {{15, 10, 10, 5}, {15, 15, 10, 5}};
  // The lanes' pair values (bits 3:0 at + 0x0, bits 2:0 at + 0x4), the same
  // for every lane of a channel, by the clocks.
  struct Pair {
    u8 nibble, field;
  };
  auto pair = [&]() -> Pair {
    if (rate == r533) return c == 0 ? Pair{2, 5} : Pair{2, 3};
    if (fsb == 0) return rate == r667 ? (c == 0 ? Pair{3, 4} : Pair{3, 1}) : (c == 0 ? Pair{2, 2} : Pair{2, 0});
    if (fsb == 2) return rate == r667 ? (c == 0 ? Pair{3, 5} : Pair{3, 3}) : (c == 0 ? Pair{2, 2} : Pair{1, 0});
    return Pair{0, 0};
  }();
  for (unsigned lane = 0; lane < kDataLanes; ++lane) {
    const unsigned from_top = kDataLanes - 1 - lane;  // 0 for lane 7
    u8 trim = 0;
    if (rate == r667 && from_top < 3) trim = 5;
    if (rate == r800 && from_top < 4) trim = kTrim800[c][from_top];
    const u32 block = kChannelStride * c + Ch::lane_block - Ch::lane_stride * lane;
    const unsigned is_trim = field(mc.get8(block + 0xC), 3, 0);
    const unsigned is_nibble = field(mc.get8(block), 3, 0);
    const u32 word4 = mc.get32(block + 4);
    const unsigned is_field = field(word4, 2, 0), is_lane = field(word4, 14, 12);
    std::vector<std::string> off;
    if (is_trim != trim) off.push_back(fmt::format("strobe trim {} in CH 0x{:X} bits 3:0, {} wanted", is_trim, block - kChannelStride * c + 0xC, trim));
    if (is_nibble != pair.nibble)
      off.push_back(fmt::format("pair value {} in CH 0x{:X} bits 3:0, {} wanted", is_nibble, block - kChannelStride * c, pair.nibble));
    if (is_field != pair.field)
      off.push_back(fmt::format("pair field {} in CH 0x{:X} bits 2:0, {} wanted", is_field, block - kChannelStride * c + 4, pair.field));
    if (is_lane != lane)
      off.push_back(fmt::format("lane number {} in CH 0x{:X} bits 14:12, {} wanted", is_lane, block - kChannelStride * c + 4, lane));
    if (off.empty()) continue;
    std::string text = fmt::format("lane {} I/O timing: ", lane);
    for (size_t i = 0; i < off.size(); ++i) text += (i ? ", " : "") + off[i];
    out.faults.push_back({c, 0, false, false, static_cast<u8>(1u << lane), LaneFault::bits, std::move(text),
                          fmt::format("lane {} I/O timing", lane)});
  }
}

// ---- drive --------------------------------------------------------------------------

// Drive of the seven signal groups of a channel, by the clocks' class (the
// crossing's steps: 0 with 101-unit, 1 with 95-unit, 2 with 93-unit coarse
// steps) and the group's selector.
constexpr u16 kClassWord[3][3] = {{0x0606, 0x1E1E, 0x0646}, {0x1212, 0x1A5A, 0x0686}, {0x0242, 0x1292, 0x02C2}};
constexpr u8 kClassByte[3][3] = {{0x00, 0x00, 0x40}, {0x00, 0x40, 0x80}, {0x40, 0x80, 0xC0}};
// The strength of each group; group 1's by the pair of DIMMs (first, second:
// none, SR x8, DR x8, SR x16).
constexpr u8 kGroupStrength[7] = {0x66, 0, 0x33, 0x33, 0x88, 0x88, 0x66};
constexpr u8 kGroup1Strength[4][4] = {
    {0x00, 0x66, 0x77, 0x66}, {0x66, 0xAA, 0xCC, 0x88}, {0x77, 0xCC, 0xCC, 0x88}, {0x66, 0x88, 0xAA, 0x77}};
constexpr bool kGroupHigh[7] = {false, false, true, true, false, false, true};  // bit 7 at + 0x29

unsigned drive_class(unsigned fsb, Rate rate) {
  const Steps st = crossing_steps(fsb, rate);
  return st.coarse == 101 ? 0 : st.coarse == 95 ? 1 : 2;
}

// The step the compensation result asks of groups 4 and 5 (their word at
// + 0x1F): by the difference of CH 0x4A8 bits 17:12 and 23:18.
std::optional<u16> compensation_step(u32 result) {
  const int d = static_cast<int>(field(result, 17, 12)) - static_cast<int>(field(result, 23, 18));
  if (d > 25) return 0x1120;
  if (d >= 16) return 0x0B14;
  if (d >= 11) return 0x0508;
  return std::nullopt;
}

void drive(const Board& b, const RegFile& mc, unsigned c, Rate rate, unsigned fsb, const Population& pop,
           DataPath& out) {
  const bool alt667 = b.input.alt_mode_select == 2 && rate == r667;
  const unsigned k = drive_class(fsb, rate);
  const unsigned first = named(pop.first), second = named(pop.second);
  const bool lone_dr8 = pop.named_dimms() == 1 && (pop.first == Kind::dr8 || pop.second == Kind::dr8);
  const bool x8_pair_with_dr = pop.first != Kind::none && pop.second != Kind::none &&
                               (pop.first == Kind::dr8 || pop.second == Kind::dr8) &&
                               (pop.first == Kind::sr8 || pop.first == Kind::dr8) &&
                               (pop.second == Kind::sr8 || pop.second == Kind::dr8);
  const auto step = compensation_step(b.controller.comp_result[c]);
  std::vector<std::string> off;
  const u32 ch = kChannelStride * c;
  for (unsigned j = 0; j < 7; ++j) {
    const u32 g = ch + Ch::signal_group + Ch::signal_stride * j;
    unsigned s = (j == 2 || j == 3) ? 1 : 0;
    u8 v = kGroupStrength[j];
    if (j == 1) {
      s = x8_pair_with_dr ? 2 : (alt667 && lone_dr8) ? 0 : 1;
      v = (alt667 && lone_dr8) ? 0x66 : kGroup1Strength[first][second];
    }
    const u16 word = static_cast<u16>((kClassWord[k][s] & 0x7FFF) | (kGroupHigh[j] ? 0x8000 : 0));
    auto check = [&](u32 at, unsigned width, u32 mask, u32 want, const char* what) {
      const u32 is = mc.get(at, width) & mask;
      if (is != want)
        off.push_back(fmt::format("group {} {} {:#x} in CH 0x{:X}, {:#x} wanted", j, what, is, at - ch, want));
    };
    check(g + 0x28, 2, 0xFFFF, word, "class word");
    check(g + 0x27, 1, 0xFF, kClassByte[k][s], "class byte");
    check(g + 0x25, 1, 0x80, 0x80, "enable");
    check(g + 0x21, 1, 0xFF, v, "strength");
    check(g + 0x1A, 2, 0x03FC, u32{v} << 2, "strength copy");
    if ((j == 4 || j == 5) && step) {
      check(g + 0x1F, 2, 0xFFFE, (*step & 0xFFFC) | 0x02, "compensated step");
    } else {
      check(g + 0x1F, 1, 0x02, 0x02, "enable");
    }
  }
  // The channel's termination drive: 0x2D, but 0x09 with two DIMMs at
  // 533 MT/s.
  const u8 channel_drive = pop.named_dimms() == 0 ? 0 : (rate == r533 && pop.named_dimms() == 2) ? 0x09 : 0x2D;
  for (u32 reg : {Ch::channel_drive_a, Ch::channel_drive_b}) {
    const unsigned is = field(mc.get8(ch + reg), 5, 0);
    if (is != channel_drive)
      off.push_back(fmt::format("termination drive {:#x} in CH 0x{:X} bits 5:0, {:#x} wanted", is, reg, channel_drive));
  }
  if (off.empty()) return;
  std::string text = "drive: ";
  for (size_t i = 0; i < off.size(); ++i) text += (i ? ", " : "") + off[i];
  out.faults.push_back({c, 0, false, false, kAllLanes, LaneFault::bits, std::move(text), "drive"});
}

// The drive shared by both channels, set by the first populated channel's
// DIMMs, and the compensation's control words.
void shared_drive(const RegFile& mc, const Population& pop, Rate rate, unsigned fsb, DataPath& out) {
  u8 want = 0;
  if (pop.named_dimms() == 2)
    want = rate != r533 || (pop.first == Kind::dr8 && pop.second == Kind::dr8) ? 0x2D : 0x1B;
  else if (named(pop.first) != 0)
    want = 0x18;
  else if (named(pop.second) != 0)
    want = 0x03;
  std::vector<std::string> off;
  for (u32 reg : {0x164u, 0x168u, 0x16Cu, 0x170u}) {
    const unsigned is = field(mc.get8(reg), 5, 0);
    if (is != want) off.push_back(fmt::format("MC 0x{:X} bits 5:0 = {:#x}, {:#x} wanted", reg, is, want));
  }
  constexpr u32 k134[kRates] = {0x21602607, 0x29A02607, 0x32002607};
  constexpr u32 k138[3] = {0x0002D980, 0x00025980, 0x00021980};
  auto whole = [&](u32 reg, u32 want_v) {
    if (mc.get32(reg) != want_v) off.push_back(fmt::format("MC 0x{:X} = {:#010x}, {:#010x} wanted", reg, mc.get32(reg), want_v));
  };
  whole(0x134, k134[rate]);
  whole(0x138, k138[drive_class(fsb, rate)]);
  whole(0x13C, k138[drive_class(fsb, rate)]);
  if (off.empty()) return;
  std::string text = "shared drive: ";
  for (size_t i = 0; i < off.size(); ++i) text += (i ? ", " : "") + off[i];
  for (unsigned c = 0; c < 2; ++c)
    out.faults.push_back({c, 0, false, true, kAllLanes, LaneFault::bits, text, "shared drive"});
}

// ---- the DRAM's mode registers -----------------------------------------------------------

// The termination each rank needs (ohms, 0 = off): a channel with one DIMM
// terminates at 75 ohm; with two, at 50 ohm at 667 and 800 MT/s and at
// 75 ohm at 533, where a dual-rank x8 DIMM next to a single-rank one takes
// 150 ohm. A dual-rank x16 DIMM, which the controller cannot name, runs
// unterminated, and its neighbour is terminated as if alone.
unsigned termination_ohms(const Population& pop, unsigned slot_in_channel, Rate rate) {
  const Kind self = slot_in_channel == 0 ? pop.first : pop.second;
  const Kind other = slot_in_channel == 0 ? pop.second : pop.first;
  if (named(self) == 0) return 0;
  if (named(other) == 0) return 75;
  if (rate != r533) return 50;
  return self == Kind::dr8 && single_rank(other) ? 150 : 75;
}

std::string ohms_text(unsigned ohms) { return ohms == 0 ? "off" : fmt::to_string(ohms); }

void mode_registers(const RegFile& mc, const DramRankReport& rep, const Population& pop, Rate rate,
                    DataPath& out) {
  const unsigned r = rep.rank, c = r / kRanksPerChannel;
  auto fault = [&](LaneFault f, std::string text, std::string brief) {
    out.faults.push_back({c, r, true, false, kAllLanes, f, fmt::format("rank {}: {}", r, text), std::move(brief)});
  };
  if (!rep.initialised)
    fault(LaneFault::bits, "the DRAM was not brought through its initialisation", "not initialised");
  if (!rep.cas_latency) {
    fault(LaneFault::beat, "the DRAM holds no CAS latency", "no CAS latency");
  } else {
    for (const ClCopy& copy : controller_cl(mc, c))
      if (copy.cl != rep.cas_latency)
        fault(LaneFault::beat,
              fmt::format("the DRAM's CAS latency {} (MRS A6:A4), the controller's {} in {}", *rep.cas_latency,
                          copy.cl ? fmt::to_string(*copy.cl) : "none", copy.where),
              fmt::format("rank {} CAS latency {}, not the controller's", r, *rep.cas_latency));
  }
  if (rep.burst_length != 8u)
    fault(LaneFault::beat,
          fmt::format("burst length {} (MRS A2:A0), the controller reads bursts of 8",
                      rep.burst_length ? fmt::to_string(*rep.burst_length) : "none"),
          fmt::format("rank {} burst length", r));
  if (rep.burst_interleaved != true)
    fault(LaneFault::beat, "sequential burst order (MRS A3), the controller orders bursts interleaved",
          fmt::format("rank {} burst order", r));
  const unsigned wtp = field(mc.get16(kChannelStride * c + Ch::write_to_precharge), 10, 6);
  const unsigned ctl_cl = controller_cl(mc, c)[0].cl.value_or(0);
  const int ctl_wr = static_cast<int>(wtp) - static_cast<int>(ctl_cl) - 3;
  if (!rep.write_recovery || static_cast<int>(*rep.write_recovery) != ctl_wr)
    fault(LaneFault::bits, fmt::format("write recovery {} (MRS A11:A9), the controller's {} (CH 0x250 bits "
                                       "10:6 = {} less CL + 3)",
                                       rep.write_recovery ? fmt::to_string(*rep.write_recovery) : "none",
                                       ctl_wr, wtp),
          fmt::format("rank {} write recovery", r));
  if (rep.dll_enabled != true) fault(LaneFault::bits, "the DLL is off (EMRS(1) A0)", fmt::format("rank {} DLL off", r));
  const unsigned want = termination_ohms(pop, (r / 2) % 2, rate);
  if (rep.termination != ohms_text(want))
    fault(LaneFault::bits, fmt::format("termination {} (EMRS(1) A6, A2), {} wanted for its channel's DIMMs",
                                       rep.termination.empty() ? "never set" : rep.termination + (rep.termination == "off" ? "" : " ohm"),
                                       want ? ohms_text(want) + " ohm" : "off"),
          fmt::format("rank {} termination", r));
}

}  // namespace

u64 DataPath::read(unsigned rank, u64 stored, u64 neighbour) const {
  const u8 beat = beat_lanes[rank], bits = bit_lanes[rank];
  if ((beat | bits) == 0) return stored;
  u64 v = stored;
  for (unsigned lane = 0; lane < kDataLanes; ++lane) {
    const u64 mask = u64{0xFF} << (8 * lane);
    if (bits & (1u << lane)) {
      v ^= mask;
    } else if (beat & (1u << lane)) {
      const u64 other = neighbour & mask;
      v = (v & ~mask) | (other != (stored & mask) ? other : (~stored & mask));
    }
  }
  return v;
}

std::string DataPath::explain(unsigned rank, u8 lanes) const {
  std::vector<std::string> seen;
  for (const DataPathFault& f : faults) {
    if ((f.lanes & lanes) == 0 || f.channel != rank / kRanksPerChannel) continue;
    if (f.per_rank && f.rank != rank) continue;
    const std::string& text = f.brief.empty() ? f.setting : f.brief;
    if (std::find(seen.begin(), seen.end(), text) == seen.end()) seen.push_back(text);
  }
  std::string out;
  for (const std::string& s : seen) out += (out.empty() ? "" : "; ") + s;
  return out;
}

DataPath model_data_path(const Board& b, const RegFile& mc, const std::vector<DramRankReport>& dram,
                         bool dram_commands_seen) {
  DataPath out;
  std::array<bool, kDataRanks> present{};
  for (unsigned r = 0; r < kDataRanks; ++r) present[r] = wired_rank_count(b, r / 2) > r % 2;
  const unsigned freq_field = field(mc.get8(0xC00), 6, 4);
  const auto clock = clock_of_field(freq_field);
  const unsigned fsb = board_fsb_code(b);
  const auto fsb_ps = fsb_clock_ps(fsb);
  if (!clock || freq_field < 1 || freq_field > 3 || !fsb_ps) {
    for (unsigned c = 0; c < 2; ++c)
      out.faults.push_back({c, 0, false, true, kAllLanes, LaneFault::bits,
                            fmt::format("the data path is built for 533 to 800 MT/s, MC 0xC00 bits 6:4 = {}",
                                        freq_field),
                            "no data path at this rate"});
  } else {
    const Rate rate = static_cast<Rate>(freq_field - 1);
    const u32 tck = clock->period_ps;
    const Crossing x{field(mc.get8(0x190), 3, 0), field(mc.get8(0x190), 6, 4)};
    std::array<Population, 2> pop;
    for (unsigned c = 0; c < 2; ++c) pop[c] = {kind_of(b, 2 * c), kind_of(b, 2 * c + 1)};
    bool any = false;
    for (unsigned c = 0; c < 2; ++c) {
      if (pop[c].dimms() == 0) continue;
      any = true;
      // The DRAM's CAS latency, or without a mode register the controller's.
      unsigned cl = controller_cl(mc, c)[0].cl.value_or(0);
      for (const DramRankReport& rep : dram)
        if (rep.rank / kRanksPerChannel == c && rep.cas_latency) {
          cl = *rep.cas_latency;
          break;
        }
      receive_enable(b, mc, c, tck, freq_field, fsb, out);
      read_return(b, mc, c, tck, *fsb_ps, cl, out);
      io_timing(b, mc, c, rate, fsb, pop[c], x, tck, out);
      lane_timing(mc, c, rate, fsb, out);
      drive(b, mc, c, rate, fsb, pop[c], out);
    }
    if (any) {
      clock_crossing(b, rate, x, out);
      shared_drive(mc, pop[0].dimms() ? pop[0] : pop[1], rate, fsb, out);
    }
    for (const DramRankReport& rep : dram) {
      if (rep.rank >= kDataRanks || !present[rep.rank]) continue;
      const bool known = rep.cas_latency || rep.burst_length || rep.write_recovery || dram_commands_seen;
      if (known) mode_registers(mc, rep, pop[rep.rank / kRanksPerChannel], rate, out);
    }
  }
  for (const DataPathFault& f : out.faults) {
    for (unsigned r = kRanksPerChannel * f.channel; r < kRanksPerChannel * (f.channel + 1); ++r) {
      if (!present[r] || (f.per_rank && f.rank != r)) continue;
      (f.fault == LaneFault::beat ? out.beat_lanes : out.bit_lanes)[r] |= f.lanes;
    }
  }
  // A lane both flipped and shifted reads flipped.
  for (unsigned r = 0; r < kDataRanks; ++r) out.beat_lanes[r] &= static_cast<u8>(~out.bit_lanes[r]);
  return out;
}

}  // namespace sim
