#include "sim/memory_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>

#include "sim/data_path.hpp"
#include "sim/dram_store.hpp"
#include "sim/machine.hpp"
#include "sim/memory_readings.hpp"

namespace sim {

namespace {

constexpr unsigned kSlots = 4;
constexpr unsigned kRanksPerChannel = 4;
constexpr size_t kMaxFailureLines = 12;   // per kind of failure

// ---- SPD bytes -------------------------------------------------------------

struct SpdByte {
  static constexpr size_t rows = 3, cols = 4, tck_max_cl = 9, refresh = 12, width = 13,
                          burst = 16, banks = 17, cas = 18, tck_cl_1 = 23, tck_cl_2 = 25,
                          trp = 27, trrd = 28, trcd = 29, tras = 30, rank_density = 31,
                          twr = 36, twtr = 37,
                          trtp = 38, trfc_ext = 40, trfc = 42, tck_max = 43;
};

struct Spd {
  unsigned slot;
  const std::vector<u8>& b;
  u8 at(size_t i) const { return i < b.size() ? b[i] : 0; }
};

// Cycle-time form: ns in bits 7:4, tenths in bits 3:0, with 0xA..0xD for
// .25, .33, .66 and .75. 0 for a code without a time.
u64 cycle_ps(u8 code) {
  const u64 ns = code >> 4;
  const unsigned low = code & 0xF;
  static constexpr u64 kSpecial[4] = {250, 333, 667, 750};
  if (low <= 9) return ns * 1000 + low * 100;
  if (low <= 0xD) return ns * 1000 + kSpecial[low - 0xA];
  return 0;
}

u64 quarter_ns_ps(u8 v) { return u64{v} * 250; }

// tRFC: byte 42 whole ns, byte 40 bit 0 adds 256 ns, bits 3:1 the fraction.
bool trfc_has_fraction(const Spd& s) { return ((s.at(SpdByte::trfc_ext) >> 1) & 7) != 0; }
u64 trfc_ps(const Spd& s) {
  static constexpr u64 kFraction[8] = {0, 250, 333, 500, 667, 750, 0, 0};
  const u8 ext = s.at(SpdByte::trfc_ext);
  return (u64{s.at(SpdByte::trfc)} + ((ext & 1) ? 256 : 0)) * 1000 + kFraction[(ext >> 1) & 7];
}

// The average refresh interval of DDR2 devices up to 85 degrees C, in ps.
constexpr u64 kDdr2RefreshPs = 7800 * 1000;

// Refresh period of byte 12 bits 6:0, in ps; nullopt for a reserved code.
std::optional<u64> refresh_ps(const Spd& s) {
  static constexpr u64 kNs[6] = {15625, 3900, 7800, 31300, 62500, 125000};
  const unsigned code = s.at(SpdByte::refresh) & 0x7F;
  if (code >= 6) return std::nullopt;
  return kNs[code] * 1000;
}

// The SPD byte that gives the cycle time of one of the DIMM's three highest
// CAS latencies (9, 23, 25), 0 for a latency it does not list there.
size_t cl_cycle_byte(const Spd& s, unsigned cl) {
  const u8 mask = s.at(SpdByte::cas);
  if (cl > 7 || (mask & (1u << cl)) == 0) return 0;
  unsigned highest = 7;
  while ((mask & (1u << highest)) == 0) --highest;
  static constexpr size_t kBytes[3] = {SpdByte::tck_max_cl, SpdByte::tck_cl_1, SpdByte::tck_cl_2};
  const unsigned distance = highest - cl;
  return distance < 3 ? kBytes[distance] : 0;
}

// The cycle times the DIMM lists for its three highest CAS latencies
// (bytes 9, 23, 25), by latency; 0 where the DIMM lists none. These are
// minimums: a byte whose tenths nibble is reserved (E, F) still states its
// whole nanoseconds, and the DIMM is held to the next whole nanosecond, the
// longest the byte can mean.
u64 cycle_at_cl(const Spd& s, unsigned cl) {
  const size_t byte = cl_cycle_byte(s, cl);
  if (byte == 0 || s.at(byte) == 0) return 0;
  const u64 c = cycle_ps(s.at(byte));
  return c != 0 ? c : ((u64{s.at(byte)} >> 4) + 1) * 1000;
}

unsigned dram_banks(const Spd& s) { return s.at(SpdByte::banks); }

// tFAW has no SPD byte: DDR2 devices need 37.5 ns with a page of up to 1 KB
// and 50 ns with a 2 KB page (x16 devices with 10 column bits).
u64 tfaw_ps(const Spd& s) {
  const u64 page = (u64{1} << std::min<unsigned>(s.at(SpdByte::cols), 16)) * s.at(SpdByte::width) / 8;
  return page >= 2048 ? 50000 : 37500;
}

// The devices of one rank of the DIMM: row and column address bits (bytes 3
// and 4), banks (byte 17) and device width (byte 13); a rank is 64 data bits
// wide, so it holds 8 bytes per cell.
std::optional<RankGeometry> devices_of(const Spd& s) {
  const unsigned rows = s.at(SpdByte::rows), cols = s.at(SpdByte::cols), banks = dram_banks(s);
  if (rows < 11 || rows > 16 || cols < 8 || cols > 12 || (banks != 4 && banks != 8))
    return std::nullopt;
  return RankGeometry{rows, cols, banks == 8 ? 3u : 2u, s.at(SpdByte::width)};
}

// The rank size byte 31 states (bit 7 512 MB, bit 6 256 MB, bit 5 128 MB,
// bits 4:0 16, 8, 4, 2, 1 GB); nullopt unless exactly one bit is set.
std::optional<u64> stated_rank_bytes(const Spd& s) {
  static constexpr u64 kMb[8] = {1024, 2048, 4096, 8192, 16384, 128, 256, 512};
  const u8 v = s.at(SpdByte::rank_density);
  if (v == 0 || (v & (v - 1)) != 0) return std::nullopt;
  unsigned bit = 0;
  while ((v >> bit) != 1) ++bit;
  return kMb[bit] * kMiB;
}

// ---- timing rows -----------------------------------------------------------

u64 ceil_div(u64 a, u64 b) { return b == 0 ? 0 : (a + b - 1) / b; }

TimingRow clocks_row(const char* name, const char* source, const char* reg, int clocks, u64 tck,
                     u64 required) {
  TimingRow r;
  r.name = name;
  r.source = source;
  r.programmed_in = reg;
  const unsigned c = clocks < 0 ? 0u : static_cast<unsigned>(clocks);
  r.programmed_clocks = c;
  r.programmed_ps = c * tck;
  r.required_ps = required;
  r.required_clocks = static_cast<unsigned>(ceil_div(required, tck));
  r.ok = *r.programmed_ps >= required;
  return r;
}

// A whole-nanosecond byte (tRAS, byte 30; tRFC, bytes 42 and 40 without a
// fraction) is covered by clocks whose length rounded up to a whole ns
// reaches it: a shortfall within that rounding is a note, not a violation.
void whole_ns_rounding(TimingRow& r, bool whole_ns) {
  if (r.ok || !whole_ns || !r.programmed_ps || !r.required_ps) return;
  const u64 rounded_up = ceil_div(*r.programmed_ps, 1000) * 1000;
  if (rounded_up >= *r.required_ps) {
    r.ok = true;
    r.rounding_note = true;
  }
}

TimingRow unprogrammed_row(const char* name, const char* source, u64 tck, u64 required) {
  TimingRow r;
  r.name = name;
  r.source = source;
  r.required_ps = required;
  r.required_clocks = static_cast<unsigned>(ceil_div(required, tck));
  return r;
}

// The mode register of a rank as the DRAM model decoded it.
struct ModeRegister {
  std::optional<unsigned> cl, wr, bl;
  // No mode register and no DRAM command this boot: a run that begins with
  // a resume stands for an initialisation made before it; nothing to check.
  bool unknown = false;
  bool operator==(const ModeRegister&) const = default;
};

bool is_rank_row(std::string_view name) {
  return name == "CL" || name == "BL" || name == "tWR";
}

// Every row of one DIMM, from the channel's registers and one rank's mode
// register.
std::vector<TimingRow> timing_rows(const ProgrammedTiming& t, const ModeRegister& mr, const Spd& s) {
  std::vector<TimingRow> rows;
  const u64 tck = t.tck_ps;
  {
    // The shortest cycle time the DIMM lists, at any of its CAS latencies
    // (bytes 9, 23, 25 by latency): byte 9 on a DIMM whose devices get
    // faster with latency, as they do. Whether the latency programmed takes
    // the clock is the CL row's.
    TimingRow r;
    r.name = "tCK";
    size_t byte = SpdByte::tck_max_cl;
    u64 shortest = 0;
    for (unsigned cl = 2; cl <= 7; ++cl) {
      const u64 c = cycle_at_cl(s, cl);
      if (c != 0 && (shortest == 0 || c < shortest)) {
        shortest = c;
        byte = cl_cycle_byte(s, cl);
      }
    }
    r.source = byte == SpdByte::tck_cl_2   ? "SPD byte 25"
               : byte == SpdByte::tck_cl_1 ? "SPD byte 23"
                                           : "SPD byte 9";
    r.programmed_in = TimingSource::clock;
    r.programmed_ps = tck;
    r.required_ps = shortest != 0 ? shortest : cycle_ps(s.at(SpdByte::tck_max_cl));
    r.ok = tck >= *r.required_ps;
    rows.push_back(r);
  }
  if (const u64 slowest = cycle_ps(s.at(SpdByte::tck_max)); slowest != 0) {
    TimingRow r;
    r.name = "tCK max";
    r.source = "SPD byte 43";
    r.programmed_in = TimingSource::clock;
    r.at_most = true;
    r.programmed_ps = tck;
    r.required_ps = slowest;
    r.ok = tck <= slowest;
    rows.push_back(r);
  }
  {
    TimingRow r;
    r.name = "CL";
    r.source = "SPD bytes 18, 9/23/25";
    r.programmed_in = "MRS A6:A4";
    for (unsigned cl = 2; cl <= 7; ++cl) {
      const u64 c = cycle_at_cl(s, cl);
      if (c != 0 && c <= tck) {
        r.required_clocks = cl;
        break;
      }
    }
    r.programmed_clocks = mr.cl;
    if (mr.cl) r.programmed_ps = u64{*mr.cl} * tck;
    if (r.required_clocks) r.required_ps = u64{*r.required_clocks} * tck;
    const u64 c = mr.cl ? cycle_at_cl(s, *mr.cl) : 0;
    r.ok = mr.unknown || (c != 0 && c <= tck);
    rows.push_back(r);
  }
  {
    TimingRow r;
    r.name = "BL";
    r.source = "SPD byte 16";
    r.programmed_in = "MRS A2:A0";
    r.programmed_clocks = mr.bl;
    const u8 lengths = s.at(SpdByte::burst);
    r.ok = mr.unknown || (mr.bl && (*mr.bl == 4 || *mr.bl == 8) && (lengths & *mr.bl) != 0);  // bit 2: 4, bit 3: 8
    rows.push_back(r);
  }
  const u64 trp = quarter_ns_ps(s.at(SpdByte::trp));
  rows.push_back(clocks_row("tRCD", "SPD byte 29", TimingSource::trcd, static_cast<int>(t.trcd),
                            tck, quarter_ns_ps(s.at(SpdByte::trcd))));
  rows.push_back(clocks_row("tRP", "SPD byte 27", TimingSource::trp, static_cast<int>(t.trp), tck,
                            trp));
  // Precharge all: one clock more than tRP for eight-bank devices.
  rows.push_back(clocks_row("tRPA", "SPD bytes 27, 17", TimingSource::trpa,
                            static_cast<int>(t.trpa), tck,
                            trp + (dram_banks(s) == 8 ? tck : 0)));
  rows.push_back(clocks_row("tRAS", "SPD byte 30", TimingSource::tras, static_cast<int>(t.tras),
                            tck, u64{s.at(SpdByte::tras)} * 1000));
  whole_ns_rounding(rows.back(), true);
  rows.push_back(clocks_row("tRFC", "SPD bytes 42, 40", TimingSource::trfc, t.trfc, tck,
                            trfc_ps(s)));
  whole_ns_rounding(rows.back(), !trfc_has_fraction(s));
  {
    const u64 twr = quarter_ns_ps(s.at(SpdByte::twr));
    TimingRow r;
    if (mr.wr) {
      r = clocks_row("tWR", "SPD byte 36", "MRS A11:A9", static_cast<int>(*mr.wr), tck, twr);
    } else {
      r = unprogrammed_row("tWR", "SPD byte 36", tck, twr);
      r.programmed_in = "MRS A11:A9";
      r.ok = mr.unknown;
    }
    rows.push_back(r);
    rows.push_back(clocks_row("tWR (controller)", "SPD byte 36", TimingSource::twr, t.twr, tck,
                              twr));
  }
  rows.push_back(clocks_row("tFAW", "SPD bytes 4, 13 (page size)", TimingSource::tfaw,
                            static_cast<int>(t.tfaw), tck, tfaw_ps(s)));
  {
    // A reserved code states no period: the DIMM is held to the average
    // refresh interval every DDR2 device needs up to 85 degrees C, 7.8 us,
    // and the row carries a note.
    TimingRow r;
    r.name = "tREFI";
    const auto stated = refresh_ps(s);
    r.source = stated ? "SPD byte 12" : "SPD byte 12 (reserved code: 7.8 us, DDR2's interval)";
    r.programmed_in = TimingSource::trefi;
    r.at_most = true;
    r.programmed_clocks = t.trefi;
    r.programmed_ps = u64{t.trefi} * tck;
    const u64 refresh = stated.value_or(kDdr2RefreshPs);
    r.required_ps = refresh;
    r.required_clocks = static_cast<unsigned>(refresh / std::max<u64>(tck, 1));
    r.ok = *r.programmed_ps <= refresh && t.trefi != 0;
    rows.push_back(r);
  }
  rows.push_back(unprogrammed_row("tRRD", "SPD byte 28", tck, quarter_ns_ps(s.at(SpdByte::trrd))));
  rows.push_back(unprogrammed_row("tWTR", "SPD byte 37", tck, quarter_ns_ps(s.at(SpdByte::twtr))));
  rows.push_back(unprogrammed_row("tRTP", "SPD byte 38", tck, quarter_ns_ps(s.at(SpdByte::trtp))));
  return rows;
}

std::string cl_listing(const Spd& s) {
  std::string out;
  for (unsigned cl = 7; cl >= 2; --cl) {
    const u64 c = cycle_at_cl(s, cl);
    if (c == 0) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("CL {} from {} ns", cl, format_ns(c));
  }
  return out.empty() ? "none" : out;
}

std::string violation_text(unsigned rank, const TimingRow& r, const Spd& s) {
  if (r.name == "CL") {
    if (!r.programmed_clocks) return fmt::format("rank {}: the DRAM holds no CAS latency", rank);
    return fmt::format("rank {}: CAS latency {} not listed by slot {} at {} ns (SPD bytes 18, "
                       "9/23/25: {})",
                       rank, *r.programmed_clocks, s.slot, format_ns(*r.programmed_ps / std::max(*r.programmed_clocks, 1u)),
                       cl_listing(s));
  }
  if (r.name == "BL") {
    if (!r.programmed_clocks) return fmt::format("rank {}: the DRAM holds no burst length", rank);
    return fmt::format("rank {}: burst length {} not in slot {} SPD byte 16 ({:#04x})", rank,
                       *r.programmed_clocks, s.slot, s.at(SpdByte::burst));
  }
  if (!r.programmed_ps)
    return fmt::format("rank {}: {} not programmed, {} ns from slot {} {}", rank, r.name,
                       format_ns(r.required_ps.value_or(0)), s.slot, r.source);
  return fmt::format("rank {}: {} {} ns {} {} ns from slot {} {}", rank, r.name,
                     format_ns(*r.programmed_ps), r.at_most ? ">" : "<",
                     format_ns(*r.required_ps), s.slot, r.source);
}

std::string note_text(unsigned rank, const TimingRow& r, const Spd& s) {
  return fmt::format("rank {}: {} {} ns ({} clocks) < {} ns from slot {} {}, within the rounding to "
                     "whole ns ({} ns rounds up to {} ns)",
                     rank, r.name, format_ns(*r.programmed_ps), r.programmed_clocks.value_or(0),
                     format_ns(*r.required_ps), s.slot, r.source, format_ns(*r.programmed_ps),
                     format_ns(ceil_div(*r.programmed_ps, 1000) * 1000));
}

std::string reserved_refresh_text(unsigned rank, const TimingRow& r, const Spd& s) {
  return fmt::format("rank {}: tREFI {} ns against a reserved code ({:#04x}) in slot {} SPD byte "
                     "12, held to DDR2's 7.8 us",
                     rank, format_ns(*r.programmed_ps), s.at(SpdByte::refresh), s.slot);
}

void push_unique(std::vector<std::string>& v, std::string s) {
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(std::move(s));
}

// ---- memory test -------------------------------------------------------------

struct Piece {
  u64 off_lo, off_hi;  // rank offsets, as driven
  u64 sys_lo;          // system address of off_lo
  bool interleaved;    // system addresses step by 128 bytes per 64 of the rank
};

u64 system_of(const Piece& p, u64 offset) {
  const u64 d = offset - p.off_lo;
  if (!p.interleaved) return p.sys_lo + d;
  return p.sys_lo + ((d >> 6) << 7) + (d & 63);
}

struct Region {
  u64 lo, hi;
};

std::vector<Region> usable_regions(const AddressMap& map) {
  std::vector<Region> r;
  if (map.low_top > 0) r.push_back({0, map.low_top});
  if (map.top_of_memory > k4GiB) r.push_back({k4GiB, map.top_of_memory});
  if (map.remap) r.push_back({map.remap_base, map.remap_end});
  return r;
}

std::string mb(u64 bytes) {
  if (bytes % kMiB == 0) return fmt::format("{} MB", bytes / kMiB);
  return fmt::format("{:.3f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

std::string cell_text(const Target& t) {
  return fmt::format("rank {} bank {} row {} column {}", t.rank, t.bank, t.row, t.col);
}

class MemoryTest {
 public:
  MemoryTest(const Board& board, const AddressMap& map, const DataPath& data,
             const MemoryTestOptions& options, MemoryCheck& out)
      : map_(map), data_(data), options_(options), out_(out) {
    for (unsigned r = 0; r < DramStore::kRanks; ++r) {
      const auto& spd = board.spd[r / 2];
      if (!spd || wired_rank_count(board, r / 2) <= r % 2) continue;
      const Spd s{r / 2, *spd};
      const auto devices = devices_of(s);
      store_.set_rank(r, devices);
      const auto stated = stated_rank_bytes(s);
      if (devices && r % 2 == 0 && stated != devices->bytes())
        fail(fmt::format("slot {}: SPD byte 31 ({:#04x}) states {} per rank, bytes 3, 4, 17 give "
                         "{}", r / 2, s.at(SpdByte::rank_density),
                         stated ? mb(*stated) : std::string("no size"), mb(devices->bytes())));
    }
  }

  void run() {
    coverage();
    sampled();
  }

 private:
  // Where every usable system address goes, span by span.
  void coverage() {
    std::array<std::vector<Piece>, DramStore::kRanks> pieces;
    auto add = [&](const Target& t, u64 len, u64 sys, bool interleaved) {
      if (!t.dram || !store_.rank(t.rank)) {
        const std::string why = t.dram ? fmt::format("rank {} has no DRAM", t.rank) : t.why;
        no_dram(sys, interleaved ? 2 * len : len, why);
        return;
      }
      auto& v = pieces[t.rank];
      if (!v.empty()) {
        Piece& last = v.back();
        const u64 span = last.off_hi - last.off_lo;
        if (last.off_hi == t.rank_offset && last.interleaved == interleaved &&
            sys == last.sys_lo + (interleaved ? 2 * span : span)) {
          last.off_hi += len;
          return;
        }
      }
      v.push_back({t.rank_offset, t.rank_offset + len, sys, interleaved});
    };
    for (const Region& region : usable_regions(map_)) {
      u64 sys = region.lo;
      while (sys < region.hi) {
        const Target t = decode(map_, sys);
        const u64 len = std::max<u64>(std::min(t.room, region.hi - sys), 128);
        if (in_interleave(sys)) {
          // Both channels, half of the span each.
          const u64 ca = t.channel_address & ~u64{63};
          for (unsigned c = 0; c < 2; ++c) {
            const Target tc = decode_channel(map_, c, ca);
            add(tc, len / 2, sys + 64 * c, true);
          }
        } else {
          add(t, len, sys, false);
        }
        sys += len;
      }
    }
    flush_no_dram();

    u64 total_capacity = 0;
    for (unsigned r = 0; r < DramStore::kRanks; ++r) {
      const auto& devices = store_.rank(r);
      if (!devices) continue;
      total_capacity += devices->bytes();
      const unsigned c = r / kRanksPerChannel;
      const unsigned code = map_.geometry_code[c][r % kRanksPerChannel] & 0x7F;
      const auto programmed = geometry_of_code(code);
      RankReach reach{r, devices->bytes(), 0};
      if (programmed && programmed->same_cells(*devices)) {
        reach.reached = identity_reach(r, pieces[r]);
        // The code also names the devices' width: the controller strobes and
        // masks the data by it.
        if (programmed->device_width != devices->device_width && !pieces[r].empty())
          fail(fmt::format("rank {}: geometry code {} names x{} devices, the DIMM in slot {} has "
                           "x{} (SPD byte 13)",
                           r, code, programmed->device_width, r / 2, devices->device_width));
      } else if (!pieces[r].empty()) {
        fail(fmt::format("rank {}: geometry code {} ({}) is not the devices' {} rows, {} columns, "
                         "{} banks",
                         r, code,
                         programmed ? fmt::format("{} rows, {} columns, {} banks",
                                                  programmed->row_bits, programmed->col_bits,
                                                  1u << programmed->bank_bits)
                                    : "no geometry",
                         devices->row_bits, devices->col_bits, 1u << devices->bank_bits));
        if (programmed) reach.reached = mapped_reach(r, *programmed, *devices, pieces[r]);
      }
      out_.reachable += reach.reached;
      out_.ranks.push_back(reach);
    }
    // The holes: above the low top only the remap window brings memory back.
    const u64 lost = map_.remap || total_capacity <= map_.low_top ? 0 : total_capacity - map_.low_top;
    out_.expected = total_capacity - lost;
    // A shortfall that is the documented loss above the low top is no failure.
    if (out_.reachable != out_.expected || aliased_) {
      for (const RankReach& reach : out_.ranks)
        if (reach.reached < reach.capacity)
          fail(fmt::format("rank {}: {} of its {} reachable", reach.rank, mb(reach.reached),
                           mb(reach.capacity)));
    }
    if (out_.reachable != out_.expected)
      fail(fmt::format("{} reachable, the DIMMs hold {}{}", mb(out_.reachable), mb(total_capacity),
                       lost ? fmt::format(" less {} above the low top without a remap window",
                                          mb(lost))
                            : ""));
  }

  bool in_interleave(u64 sys) const {
    std::string why;
    const auto m = system_to_memory(map_, sys, &why);
    return m && *m < map_.interleaved;
  }

  // Geometry as the devices have it: offsets are cells.
  u64 identity_reach(unsigned rank, std::vector<Piece>& v) {
    std::sort(v.begin(), v.end(), [](const Piece& a, const Piece& b) { return a.off_lo < b.off_lo; });
    u64 reached = 0, covered_to = 0;
    const Piece* reaching = nullptr;  // the piece that reaches furthest so far
    bool reported = false;
    for (const Piece& p : v) {
      if (reaching && p.off_lo < covered_to && !reported) {
        alias(rank, system_of(*reaching, p.off_lo), p.sys_lo);
        reported = true;
      }
      if (p.off_hi > covered_to) {
        reached += p.off_hi - std::max(p.off_lo, covered_to);
        covered_to = p.off_hi;
        reaching = &p;
      }
    }
    return reached;
  }

  // Geometry that differs from the devices': walk the offsets in runs of
  // columns that stay in one row of the devices.
  u64 mapped_reach(unsigned rank, const RankGeometry& programmed, const RankGeometry& devices,
                   const std::vector<Piece>& v) {
    const unsigned run_bits = std::min(programmed.col_bits, devices.col_bits);
    const u64 run = u64{8} << run_bits;
    std::vector<u64> first(devices.bytes() / run, ~u64{0});
    bool reported = false;
    u64 reached = 0;
    for (const Piece& p : v) {
      for (u64 off = p.off_lo; off < p.off_hi; off += run) {
        const u64 word = off >> 3;
        const unsigned col = static_cast<unsigned>(word & ((u64{1} << programmed.col_bits) - 1));
        const unsigned bank = static_cast<unsigned>((word >> programmed.col_bits) &
                                                    ((u64{1} << programmed.bank_bits) - 1));
        const unsigned row = static_cast<unsigned>(word >> (programmed.col_bits + programmed.bank_bits));
        const u64 unit = DramStore::cell_index(devices, bank, row, col) >> run_bits;
        if (first[unit] == ~u64{0}) {
          first[unit] = system_of(p, off);
          reached += run;
        } else if (!reported) {
          alias(rank, first[unit], system_of(p, off));
          reported = true;
        }
      }
    }
    return reached;
  }

  void alias(unsigned rank, u64 a, u64 b) {
    aliased_ = true;
    const Target t = decode(map_, b);
    fail(fmt::format("aliasing: system addresses {:#x} and {:#x} reach one cell of rank {} ({})", a,
                     b, rank, t.dram ? cell_text(t) : t.why));
  }

  void no_dram(u64 sys, u64 len, const std::string& why) {
    if (pending_ && pending_->why == why && pending_->hi == sys) {
      pending_->hi += len;
      return;
    }
    flush_no_dram();
    pending_ = Pending{sys, sys + len, why};
  }
  void flush_no_dram() {
    if (!pending_) return;
    fail(fmt::format("system {:#x} to {:#x} ({}) reaches no DRAM: {}", pending_->lo,
                     pending_->hi - 1, mb(pending_->hi - pending_->lo), pending_->why));
    pending_.reset();
  }

  // Writes and reads back a sample of every 64 MB block through the decode.
  void sampled() {
    // Per block at most: first and last word, the address bits (8 to 32 MB),
    // the extras.
    size_t most = 0;
    for (const Region& region : usable_regions(map_))
      most += (region.hi - (region.lo & ~(k64MiB - 1)) + k64MiB - 1) / k64MiB;
    most *= 2 + 24 + options_.extra_samples_per_block;
    const auto addresses = std::make_unique_for_overwrite<u64[]>(most);
    size_t count = 0;
    for (const Region& region : usable_regions(map_)) {
      for (u64 block = region.lo & ~(k64MiB - 1); block < region.hi; block += k64MiB) {
        const u64 lo = std::max(block, region.lo), hi = std::min(block + k64MiB, region.hi);
        ++out_.blocks_tested;
        addresses[count++] = lo;
        // Every address bit of the block once (walking address bits).
        for (u64 bit = 8; lo + bit < hi; bit <<= 1) addresses[count++] = lo + bit;
        addresses[count++] = (hi - 8) & ~u64{7};
        u64 x = block * 0x9E3779B97F4A7C15ull + 1;
        for (unsigned i = 0; i < options_.extra_samples_per_block; ++i) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          addresses[count++] = lo + ((x % (hi - lo)) & ~u64{7});
        }
      }
    }
    out_.addresses_tested = count;
    // Each tested address's word (and, for a rank whose data path corrupts
    // some lane, the neighbouring beat of the cell), located once, and the
    // address written to it (address in address); an address that reaches
    // no DRAM, or a rank without devices, has none.
    struct Tested {
      u32 sample;
      u32 rank;
      DramStore::Handle word, beat;
    };
    constexpr DramStore::Handle kNone = DramStore::kNoWord;
    bool corrupting = false;
    for (unsigned r = 0; r < DramStore::kRanks; ++r) corrupting = corrupting || data_.bad_lanes(r) != 0;
    store_.reserve(corrupting ? 2 * count : count);
    const CellDecoder decode_cell(map_);
    // Each pattern below is written to every tested word in the same order,
    // so a word holds the pattern of the last address that reaches it. Where
    // no two tested addresses reach one word and no rank's data path corrupts
    // a lane, every read gives back what its own address wrote in all three
    // patterns: nothing can fail, and locating every word once shows it.
    if (!corrupting && !shares_a_word(addresses.get(), count, decode_cell)) return;
    const auto tested_words = std::make_unique_for_overwrite<Tested[]>(count);
    size_t words = 0;
    for (size_t i = 0; i < count; ++i) {
      const Cell c = decode_cell(addresses[i]);
      if (!c.dram) continue;
      const DramStore::Handle word = store_.locate(c.rank, c.bank, c.row, c.col);
      if (word == kNone) continue;
      tested_words[words++] = {static_cast<u32>(i), c.rank, word,
                               data_.bad_lanes(c.rank) != 0
                                   ? store_.locate(c.rank, c.bank, c.row, c.col ^ 1u)
                                   : kNone};
      store_.word(word) = addresses[i];
    }
    const std::span<const Tested> tested(tested_words.get(), words);
    auto read = [&](const Tested& t) {
      const u64 word = store_.word(t.word);
      return t.beat != kNone ? data_.read(t.rank, word, store_.word(t.beat)) : word;
    };
    size_t lines = 0;
    auto mismatch = [&](const Tested& t, u64 wrote, u64 read_back, const char* pattern) {
      const Cell c = decode_cell(addresses[t.sample]);
      const u64 diff = wrote ^ read_back;
      u8 lanes = 0;
      for (unsigned lane = 0; lane < kDataLanes; ++lane)
        if ((diff >> (8 * lane)) & 0xFF) lanes = static_cast<u8>(lanes | 1u << lane);
      out_.lanes_read_wrong[c.rank] |= lanes;
      if (lines++ >= kMaxFailureLines) return;
      const std::string why = data_.explain(c.rank, lanes);
      fail(fmt::format("{:#x} (channel {}, rank {}, slot {}, bank {}, row {}, column {}) {}: read "
                       "{:#018x}, wrote {:#018x} ({}){}",
                       addresses[t.sample], c.channel, c.rank, c.rank / 2, c.bank, c.row, c.col,
                       lane_list(lanes), read_back, wrote, pattern, why.empty() ? "" : ": " + why));
    };
    // Address in address (written above).
    for (const Tested& t : tested)
      if (const u64 got = read(t); got != addresses[t.sample])
        mismatch(t, addresses[t.sample], got, "address in address");
    // Walking ones, then walking zeros, one bit per address.
    for (const Tested& t : tested) store_.word(t.word) = walking_one(t.sample);
    for (const Tested& t : tested)
      if (const u64 one = walking_one(t.sample), got = read(t); got != one)
        mismatch(t, one, got, "walking ones");
    for (const Tested& t : tested) store_.word(t.word) = ~walking_one(t.sample);
    for (const Tested& t : tested)
      if (const u64 zero = ~walking_one(t.sample), got = read(t); got != zero)
        mismatch(t, zero, got, "walking zeros");
    if (lines > kMaxFailureLines)
      fail(fmt::format("and {} more words read back wrong", lines - kMaxFailureLines));
  }

  // Whether two of the addresses reach one word of the store (each word is
  // located, and stays located).
  bool shares_a_word(const u64* addresses, size_t count, const CellDecoder& decode_cell) {
    for (size_t i = 0; i < count; ++i) {
      const Cell c = decode_cell(addresses[i]);
      if (!c.dram) continue;
      const size_t before = store_.words();
      if (store_.locate(c.rank, c.bank, c.row, c.col) != DramStore::kNoWord &&
          store_.words() == before)
        return true;
    }
    return false;
  }

  // "lane 5", "lanes 0, 2", "lanes 0-7".
  static std::string lane_list(u8 lanes) {
    if (lanes == 0xFF) return "lanes 0-7";
    std::string out;
    unsigned n = 0;
    for (unsigned lane = 0; lane < kDataLanes; ++lane) {
      if (!(lanes & (1u << lane))) continue;
      out += (n++ ? ", " : "") + fmt::to_string(lane);
    }
    return (n == 1 ? "lane " : "lanes ") + out;
  }

  static u64 walking_one(u32 i) { return u64{1} << (i % 64); }

  void fail(std::string text) { push_unique(out_.data_failures, std::move(text)); }

  struct Pending {
    u64 lo, hi;
    std::string why;
  };
  const AddressMap& map_;
  const DataPath& data_;
  const MemoryTestOptions& options_;
  MemoryCheck& out_;
  DramStore store_;
  std::optional<Pending> pending_;
  bool aliased_ = false;
};

class MemoryCheckDevice final : public Device {
 public:
  void on_boot_end(Machine& m, BootResult& res) override {
    if (res.outcome != Outcome::completed) return;
    res.memory = check_memory(m.board(), m.mc(), m.hb(), res.dram, res.dram_checked);
  }
};

}  // namespace

unsigned wired_rank_count(const Board& board, unsigned slot) {
  constexpr u8 kNoSecondDimms = 0x10, kNoChannel1 = 0x20;
  if (slot >= 4) return 0;
  if ((board.hb_e9 & kNoSecondDimms) && slot % 2 == 1) return 0;
  if ((board.hb_e9 & kNoChannel1) && slot >= 2) return 0;
  return dimm_rank_count(board.spd[slot]);
}

std::string format_ns(u64 ps) {
  std::string s = fmt::format("{}.{:03}", ps / 1000, ps % 1000);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string format_signed_ns(long long ps) {
  return (ps < 0 ? "-" : "+") + format_ns(static_cast<u64>(ps < 0 ? -ps : ps));
}

std::string MemoryCheck::timings_verdict() const {
  const auto count = [](size_t n, const char* one) {
    return fmt::format("{} {}{}", n, one, n == 1 ? "" : "s");
  };
  if (!timing_violations.empty()) return "timings: " + count(timing_violations.size(), "violation");
  if (!timing_notes.empty()) return "timings: passed, " + count(timing_notes.size(), "note");
  return "timings: passed";
}

std::string MemoryCheck::data_verdict() const {
  if (data_passed()) return fmt::format("data: passed on {}", mb(reachable));
  const size_t n = data_path_faults.size() + data_failures.size();
  return fmt::format("data: {} failure{}", n, n == 1 ? "" : "s");
}

std::string MemoryCheck::verdict() const { return timings_verdict() + "; " + data_verdict(); }

std::vector<std::string> MemoryCheck::problems() const {
  std::vector<std::string> all;
  for (const auto& v : timing_violations) all.push_back("timings: " + v);
  for (const auto& v : data_path_faults) all.push_back("data: " + v);
  for (const auto& v : data_failures) all.push_back("data: " + v);
  return all;
}

std::vector<std::string> margin_table_lines(const DimmMargins& d) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{:<17} {:>9} {:>10} {:>9} {:>10} {:>8}  {}", "", "clocks", "ns",
                              "needs clk", "needs ns", "margin", "from"));
  for (const TimingRow& r : d.rows) {
    auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
    auto opt_ns = [](const std::optional<u64>& v) { return v ? format_ns(*v) : std::string("-"); };
    const std::optional<long long> m = r.margin_ps();
    const std::string margin = m ? format_signed_ns(*m) : "-";
    std::string clocks = r.programmed_in.empty() ? "not set" : opt(r.programmed_clocks);
    lines.push_back(fmt::format("{:<17} {:>9} {:>10} {:>9} {:>10} {:>8}  {}{}{}",
                                std::string(r.name) + (r.at_most ? " (max)" : ""), clocks,
                                opt_ns(r.programmed_ps), opt(r.required_clocks),
                                opt_ns(r.required_ps), margin, r.source,
                                r.programmed_in.empty() ? ", no register carries it" : "",
                                r.ok ? "" : "  VIOLATION"));
  }
  return lines;
}

MemoryCheck check_memory(const Board& board, const RegFile& mc, const RegFile& hb,
                         const std::vector<DramRankReport>& dram, bool dram_commands_seen,
                         const MemoryTestOptions& options) {
  MemoryCheck out;
  // Ranks with devices and their mode registers.
  std::array<ModeRegister, 8> mr{};
  std::array<bool, 8> has_devices{};
  for (unsigned r = 0; r < 8; ++r) has_devices[r] = wired_rank_count(board, r / 2) > r % 2;
  for (const DramRankReport& rep : dram) {
    if (rep.rank >= 8) continue;
    mr[rep.rank] = {rep.cas_latency, rep.write_recovery, rep.burst_length, false};
  }
  for (ModeRegister& m : mr) m.unknown = !m.cl && !m.bl && !m.wr && !dram_commands_seen;

  // Timing compliance, channel by channel.
  for (unsigned c = 0; c < 2; ++c) {
    std::vector<Spd> dimms;
    for (unsigned d = 2 * c; d < 2 * c + 2; ++d)
      if (board.spd[d] && wired_rank_count(board, d) > 0) dimms.push_back(Spd{d, *board.spd[d]});
    if (dimms.empty()) continue;
    const ProgrammedTiming t = read_timing(mc, c);
    if (out.tck_ps == 0) {
      out.tck_ps = t.tck_ps;
      out.data_rate_mts = t.data_rate_mts;
    }
    if (t.tck_ps == 0) {
      push_unique(out.timing_violations,
                  fmt::format("channel {}: MC 0xC00 bits 6:4 = {} names no clock", c, t.freq_field));
      continue;
    }
    const size_t first_dimm = out.dimms.size();
    for (const Spd& s : dimms) {
      DimmMargins m{s.slot, c, timing_rows(t, mr[2 * s.slot], s)};
      out.dimms.push_back(std::move(m));
    }
    for (unsigned r = kRanksPerChannel * c; r < kRanksPerChannel * (c + 1); ++r) {
      if (!has_devices[r]) continue;
      if (mr[r].cl && *mr[r].cl != t.cl)
        push_unique(out.timing_violations,
                    fmt::format("rank {}: the controller's CAS latency {} ({}) is not the DRAM's {}",
                                r, t.cl, TimingSource::cl, *mr[r].cl));
      for (size_t d = 0; d < dimms.size(); ++d) {
        const Spd& s = dimms[d];
        // The margin table holds the rows with the first rank's mode
        // register of the DIMM: the same rows wherever this rank's is the same.
        const std::vector<TimingRow>& margins = out.dimms[first_dimm + d].rows;
        const std::vector<TimingRow> own =
            mr[r] == mr[2 * s.slot] ? std::vector<TimingRow>{} : timing_rows(t, mr[r], s);
        for (const TimingRow& row : mr[r] == mr[2 * s.slot] ? margins : own) {
          if (is_rank_row(row.name) && s.slot != r / 2) continue;
          if (row.rounding_note) push_unique(out.timing_notes, note_text(r, row, s));
          if (row.name == "tREFI" && !refresh_ps(s))
            push_unique(out.timing_notes, reserved_refresh_text(r, row, s));
          if (row.ok) continue;
          push_unique(out.timing_violations, violation_text(r, row, s));
        }
      }
    }
  }

  // Data: the data path's settings, then the memory test through them.
  const DataPath data = model_data_path(board, mc, dram, dram_commands_seen);
  for (const DataPathFault& f : data.faults)
    push_unique(out.data_path_faults,
                f.per_rank || f.shared ? f.setting : fmt::format("channel {} {}", f.channel, f.setting));
  const AddressMap map = read_address_map(mc, hb);
  MemoryTest(board, map, data, options, out).run();
  return out;
}

std::unique_ptr<Device> make_memory_check(const Board& b) {
  if (!b.dram.model) return nullptr;
  return std::make_unique<MemoryCheckDevice>();
}

}  // namespace sim
