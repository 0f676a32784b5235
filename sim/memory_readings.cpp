#include "sim/memory_readings.hpp"

#include <fmt/format.h>

#include <algorithm>


namespace sim {

namespace {

constexpr u32 kChannelStride = 0x400;

u32 field(u32 value, unsigned high, unsigned low) {
  return (value >> low) & ((1u << (high - low + 1)) - 1);
}

// Timing registers (channel block).
struct Tm {
  static constexpr u32 ras_wr = 0x250, rp_rfc = 0x252, rcd = 0x256, rcd_cl = 0x258,
                       rp_rfc_b = 0x25B, refi = 0x268;
  static constexpr unsigned cl_bias = 6;    // CH 0x258 bits 15:11 hold CL + 6
  static constexpr int trfc_bias = 10;      // the tRFC field counts tRFC + 10 clocks
  // Write to precharge = write latency (CL - 1) + burst of 8 (4 clocks) + tWR.
  static constexpr int wtp_bias = 3;
};

// Host bridge and channel-mode registers.
struct Map {
  static constexpr u32 low_top = 0xB0, tom = 0xA0, remap_base = 0x98, remap_limit = 0x9A,
                       upper_top = 0xA2;
  static constexpr u32 non_interleaved = 0x102, interleaved = 0x104, boundary = 0x108,
                       half = 0x10A, mode = 0x110;
  static constexpr u32 rank_top = 0x200, geometry = 0x208, presence = 0x262;
  static constexpr unsigned presence_shift = 4;   // bits 7:4, rank r at bit 4 + r
  static constexpr u8 code_mask = 0x7F;     // bit 7 mirrors the eight-bank flag
  static constexpr unsigned interleave_bit = kInterleaveBit;
};

// The memory clock by the frequency field MC 0xC00 bits 6:4: DDR2-400 to
// DDR2-1066, the period in ps of the data rate's clock (two transfers per
// clock; 1066 MT/s is 1066.67 MT/s, a clock of 1.875 ns).
struct ClockOfField {
  unsigned rate_mts;
  u32 period_ps;
};
constexpr ClockOfField kClocks[] = {{400, 5000}, {533, 3750}, {667, 3000}, {800, 2500},
                                    {1066, 1875}};

// What a geometry code (CH 0x208..0x20B bits 6:0) tells the controller: the
// DDR2 device organisation of the rank's devices, by density, width and
// banks, and their column count. The rows follow from these: a device holds
// density bits = width x banks x columns x rows.
struct Organisation {
  unsigned density_mbit, width, banks, col_bits;
};
constexpr Organisation kGeometryCodes[] = {
    {256, 8, 4, 10},   // 0: 256 Mbit x8
    {256, 16, 4, 9},   // 1: 256 Mbit x16
    {512, 8, 4, 10},   // 2: 512 Mbit x8, four banks
    {512, 16, 4, 10},  // 3: 512 Mbit x16, four banks
    {512, 8, 8, 10},   // 4: 512 Mbit x8, eight banks
    {512, 16, 8, 10},  // 5: 512 Mbit x16, eight banks
    {1024, 8, 8, 10},  // 6: 1 Gbit x8
    {1024, 16, 8, 10}, // 7: 1 Gbit x16
    {2048, 8, 8, 10},  // 8: 2 Gbit x8
    {2048, 16, 8, 10}, // 9: 2 Gbit x16
};

constexpr unsigned log2_of(u64 v) {
  unsigned n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

constexpr RankGeometry geometry_of(const Organisation& o) {
  const u64 cells = (u64{o.density_mbit} << 20) / o.width;  // per bank and device
  const unsigned bank_bits = log2_of(o.banks);
  return RankGeometry{log2_of(cells) - bank_bits - o.col_bits, o.col_bits, bank_bits, o.width};
}

// Worked out once, at compile time: the decode looks a code up per span.
constexpr auto kCodeGeometry = [] {
  std::array<RankGeometry, std::size(kGeometryCodes)> g{};
  for (size_t i = 0; i < g.size(); ++i) g[i] = geometry_of(kGeometryCodes[i]);
  return g;
}();
static_assert(kCodeGeometry[0].row_bits == 13 && kCodeGeometry[1].col_bits == 9 &&
              kCodeGeometry[8].row_bits == 15 && kCodeGeometry[5].row_bits == 12);

}  // namespace

std::optional<ClockReading> clock_of_field(unsigned freq_field) {
  if (freq_field >= std::size(kClocks)) return std::nullopt;
  return ClockReading{kClocks[freq_field].rate_mts, kClocks[freq_field].period_ps};
}

ProgrammedTiming read_timing(const RegFile& mc, unsigned channel) {
  const u32 ch = kChannelStride * channel;
  ProgrammedTiming t;
  t.freq_field = field(mc.get8(0xC00), 6, 4);
  if (const auto clock = clock_of_field(t.freq_field)) {
    t.tck_ps = clock->period_ps;
    t.data_rate_mts = clock->rate_mts;
  }
  const u32 ras_wr = mc.get16(ch + Tm::ras_wr);
  const u32 rp_rfc = mc.get32(ch + Tm::rp_rfc);
  const u32 rp_rfc_b = mc.get16(ch + Tm::rp_rfc_b);
  const u32 rcd = mc.get16(ch + Tm::rcd);
  const u32 rcd_cl = mc.get32(ch + Tm::rcd_cl);

  const unsigned cl_field = field(rcd_cl, 15, 11);
  t.cl = cl_field >= Tm::cl_bias ? cl_field - Tm::cl_bias : 0;
  t.trcd_256 = field(rcd, 15, 12);
  t.trcd_258 = field(rcd_cl, 23, 16);
  t.trcd = std::min(t.trcd_256, t.trcd_258);
  t.trp = field(rp_rfc, 17, 13);
  t.trpa = std::min(field(rp_rfc, 12, 9), field(rp_rfc_b, 12, 9));
  t.tras = field(ras_wr, 15, 11);
  t.trfc_field = std::min(field(rp_rfc, 8, 0), field(rp_rfc_b, 8, 0));
  t.trfc = static_cast<int>(t.trfc_field) - Tm::trfc_bias;
  t.write_to_precharge = field(ras_wr, 10, 6);
  t.twr = static_cast<int>(t.write_to_precharge) - static_cast<int>(t.cl) - Tm::wtp_bias;
  t.tfaw = field(rp_rfc, 26, 22);
  t.trefi = field(mc.get32(ch + Tm::refi), 21, 8);
  return t;
}

std::optional<RankGeometry> geometry_of_code(unsigned code) {
  if (code >= kCodeGeometry.size()) return std::nullopt;
  return kCodeGeometry[code];
}

AddressMap read_address_map(const RegFile& mc, const RegFile& hb) {
  AddressMap m;
  m.low_top = u64{static_cast<u32>(hb.get16(Map::low_top) >> 4)} * kMiB;
  m.top_of_memory = u64{hb.get16(Map::tom)} * k64MiB;
  const u64 base = hb.get16(Map::remap_base), limit = hb.get16(Map::remap_limit);
  // The module writes the window only when it remaps; a reset leaves both 0.
  m.remap = base != 0 && limit >= base;
  if (m.remap) {
    m.remap_base = base * k64MiB;
    m.remap_end = (limit + 1) * k64MiB;
  }
  m.upper_top = u64{hb.get16(Map::upper_top)} * kMiB;
  m.interleaved = u64{mc.get16(Map::interleaved)} * kMiB;
  m.non_interleaved = u64{mc.get16(Map::non_interleaved)} * kMiB;
  m.channel_boundary = u64{mc.get16(Map::boundary)} * kMiB;
  m.rest_start = u64{mc.get16(Map::half)} * kMiB;
  m.mode = mc.get8(Map::mode);
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned r = 0; r < 4; ++r) {
      m.rank_top[c][r] = mc.get16(kChannelStride * c + Map::rank_top + 2 * r);
      m.geometry_code[c][r] = mc.get8(kChannelStride * c + Map::geometry + r);
    }
    m.ranks_present[c] = static_cast<u8>(mc.get8(kChannelStride * c + Map::presence) >>
                                         Map::presence_shift);
  }
  return m;
}

namespace {

// The rank of the channel a channel address falls in: the first whose span
// ends above it (4: beyond the last boundary).
unsigned span_index(const std::array<RankSpan, 4>& spans, u64 channel_address) {
  unsigned i = 0;
  while (i < 4 && channel_address >= spans[i].end) ++i;
  return i;
}

}  // namespace

LineMasks masks_of(const RankGeometry& g) {
  return {g.bytes() - 1, (u64{1} << g.col_bits) - 1, (u64{1} << g.bank_bits) - 1, g.col_bits,
          g.col_bits + g.bank_bits};
}

std::optional<u64> system_to_memory(const AddressMap& map, u64 system, std::string* why) {
  const std::optional<u64> m = memory_of(map, system);
  if (!m && why) {
    *why = system < k4GiB ? "between the low top (HB 0xB0) and 4 GB"
                          : "above 4 GB outside the top of memory (HB 0xA0) and the remap window";
  }
  return m;
}

std::array<RankSpan, 4> rank_spans(const AddressMap& map, unsigned channel) {
  const auto& tops = map.rank_top[channel];
  const bool stacked_upper = map.stacked() && channel == 1;
  const u64 base = stacked_upper ? map.rank_top[0][3] * k64MiB : 0;
  // From the highest present rank up the words hold the system total, an
  // address of its own; below it they are the channel's own sizes above the
  // base. Without a present rank every word is the channel's own.
  unsigned total_from = 4;
  if (stacked_upper && map.ranks_present[1] != 0)
    for (unsigned r = 0; r < 4; ++r)
      if (map.ranks_present[1] & (1u << r)) total_from = r;
  std::array<RankSpan, 4> spans{};
  u64 start = base;
  for (unsigned r = 0; r < 4; ++r) {
    const u64 end = (r >= total_from ? 0 : base) + tops[r] * k64MiB;
    spans[r] = {start, end};
    start = end;
  }
  return spans;
}

Target decode_channel(const AddressMap& map, unsigned channel, u64 channel_address) {
  Target t;
  t.channel = channel;
  t.channel_address = channel_address;
  t.room = ~u64{0};
  const auto spans = rank_spans(map, channel);
  const unsigned i = span_index(spans, channel_address);
  if (i == 4) {
    t.why = fmt::format("channel {} address {:#x} beyond its last rank boundary (CH 0x206 = {})",
                        channel, channel_address, map.rank_top[channel][3]);
    return t;
  }
  const u64 start = spans[i].start;
  const u64 end = spans[i].end;
  t.rank = 4 * channel + i;
  if (channel_address < start) {
    t.why = fmt::format("channel {} address {:#x} below the first address of rank {}", channel,
                        channel_address, t.rank);
    t.room = start - channel_address;
    return t;
  }
  t.room = end - channel_address;
  const unsigned code = map.geometry_code[channel][i] & Map::code_mask;
  const auto g = geometry_of_code(code);
  if (!g) {
    t.why = fmt::format("rank {} has geometry code {}, which names no geometry", t.rank, code);
    return t;
  }
  const Lines l = lines_of(masks_of(*g), channel_address - start);
  t.rank_offset = l.rank_offset;
  t.room = std::min(t.room, g->bytes() - t.rank_offset);
  t.bank = l.bank;
  t.row = l.row;
  t.col = l.col;
  t.dram = true;
  return t;
}

Target decode(const AddressMap& map, u64 system) {
  std::string why;
  const auto memory = system_to_memory(map, system, &why);
  if (!memory) {
    Target t;
    t.why = why;
    t.room = ~u64{0};
    return t;
  }
  const u64 m = *memory;
  u64 system_room = 0;
  if (system < map.low_top)
    system_room = map.low_top - system;
  else if (map.remap && system >= map.remap_base && system < map.remap_end)
    system_room = map.remap_end - system;
  else
    system_room = map.top_of_memory - system;

  Target t;
  u64 memory_room = 0;
  const u64 line = u64{1} << Map::interleave_bit;
  if (const auto ca = channel_of(map, m); !ca) {
    t.why = fmt::format("memory address {:#x} beyond the channel-mode sizes (MC 0x104 + 0x102)", m);
    memory_room = ~u64{0};
  } else if (m < map.interleaved) {
    t = decode_channel(map, ca->channel, ca->address);
    // Both channels advance together through the interleaved part.
    const Target other = decode_channel(map, ca->channel ^ 1u, ca->address & ~(line - 1));
    const u64 both = std::min(t.room, other.room);
    memory_room = std::min(map.interleaved - m, both > (~u64{0} >> 1) ? ~u64{0} : 2 * both);
  } else {
    const u64 end = map.interleaved + map.non_interleaved;
    t = decode_channel(map, ca->channel, ca->address);
    if (map.stacked())
      memory_room = std::min(ca->channel == 0 ? map.rank_top[0][3] * k64MiB - m : end - m, t.room);
    else
      memory_room = std::min(end - m, t.room);
  }
  t.memory = m;
  t.room = std::min(system_room, memory_room);
  return t;
}

CellDecoder::CellDecoder(const AddressMap& map) : map_(map) {
  for (unsigned c = 0; c < 2; ++c) {
    const std::array<RankSpan, 4> spans = rank_spans(map, c);
    for (unsigned i = 0; i < 4; ++i) {
      RankLines& r = ranks_[c][i];
      r.start = spans[i].start;
      r.end = spans[i].end;
      const auto g = geometry_of_code(map.geometry_code[c][i] & Map::code_mask);
      r.geometry = g.has_value();
      if (g) r.masks = masks_of(*g);
    }
  }
}

}  // namespace sim
