// Rank boundaries and channel mode: the temporary layout used while the
// ranks are initialised and trained, then the real per-channel boundaries,
// geometry bytes and the interleaved or stacked channel-mode block.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

struct RankRegs {
  static constexpr u32 boundary_stride = 2;    // CH 0x200, a word per rank: cumulative 64 MB
  // CH 0x262: the ranks present, rank i of the channel in bit 4 + i; bits
  // 3:0 kept.
  struct Present : ChFields<u8, Present> {
    static constexpr F<4, 4> ranks{};
  };
  static constexpr Present present{0x262};
};

struct ModeRegs {
  static constexpr McReg<u16> flat_size{0x102};       // MC, word: non-interleaved MB
  static constexpr McReg<u16> interleaved{0x104};     // MC, word (dword in the defaults)
  static constexpr McReg<u16> boundary{0x108};        // MC, word: channel-mode boundary MB
  static constexpr McReg<u16> half{0x10A};            // MC, word: half the interleaved MB
  static constexpr McReg<u16> reserved{0x10E};        // MC, word: always 0
  static constexpr McReg<u8> mode{0x110};             // MC, byte: the channel mode
};

// The values the channel-mode byte is made of.
struct ModeByte {
  static constexpr u8 both = 0x40;
  static constexpr u8 ch0_only = 0x20;
  static constexpr u8 not_interleaved = 0x18;
  static constexpr u8 ch0_larger = 0x04;
  static constexpr u8 ch0_not_larger = 0x05;
};

// The temporary layout: every rank 128 MB at rank number x 128 MB.
struct MapDefaults {
  static constexpr u32 geometry_128mb = 0x01010101;  // code 1 in every byte
  static constexpr u16 flat_size_mb = 0x0400;
  static constexpr u8 mode = 0x58;                   // stacked, 512 MB per channel
};

struct DwordWrite {
  McReg<u32> reg;
  u32 value;
};

// Boundaries 2, 4, 6, 8 on channel 0; 2, 4, 6, 16 on channel 1 (the last
// one is the total of both channels, as the stacked rule gives).
constexpr DwordWrite default_boundaries[] = {
    {Ch::boundaries_01.of_channel(0), 0x00040002},
    {Ch::boundaries_23.of_channel(0), 0x00080006},
    {Ch::boundaries_01.of_channel(1), 0x00040002},
    {Ch::boundaries_23.of_channel(1), 0x00100006},
};

// Each write of a constant table of writes, in order and unrolled: the
// registers and values become immediates and the table stays out of the
// image.
template <const auto& table, usize i = 0>
void write_each() {
  if constexpr (i < count_of(table)) {
    table[i].reg.write(table[i].value);
    write_each<table, i + 1>();
  }
}

// A 1 GB host-bridge memory map without graphics memory.
struct DefaultMap {
  static constexpr u16 low_top_value = 0x4000;
  static constexpr u16 top_value = 0x0010;
  static constexpr u16 upper_top_value = 0x0400;
  static constexpr u32 gfx_base_value = 0x40000000;
  static constexpr HbReg<u32> gfx_upper{0xA8};        // HB, dword, written only here
  static constexpr u32 gtt_base_value = 0x40000000;
};

constexpr u32 kMbPer64Mb = 64;
constexpr u32 kMinimumMb = 256;

u8 geometry_byte(u32 geom, u32 rank) { return static_cast<u8>(geom >> (8 * rank)); }

// Size in 64 MB of a rank with the given geometry byte; bit 7 is ignored.
u8 rank_size_64mb(u8 geom_byte) {
  return at(geometry_table, geom_byte & GeometryByte::code_mask).size_64mb;
}

// The cumulative boundaries and sizes of one channel: returns the
// channel's cumulative size in 64 MB.
u32 program_channel_boundaries(u32 c, MemConfig* cfg) {
  u32 cum = 0;
  for (u32 r = 0; r < kRanksPerChannel; ++r) {
    const u32 rank = kRanksPerChannel * c + r;
    if (at(cfg->rank_present, rank) != 0) {
      const u32 s = rank_size_64mb(geometry_byte(cfg->geom[c], r));
      cum += s;
      at(cfg->dimm_size_mb, rank / 2) += s * kMbPer64Mb;
    }
    Ch::rank_boundary.plus(RankRegs::boundary_stride * r).write(c, static_cast<u16>(cum));
  }
  cfg->ch_size_mb[c] = static_cast<u16>(cum * kMbPer64Mb);
  return cum;
}

}  // namespace

void set_map_defaults() {
  // Every rank present.
  for (u32 c = 0; c < kChannels; ++c) RankRegs::present.set(c, RankRegs::Present::ranks);
  // First-ranks bit cleared.
  for (u32 c = 0; c < kChannels; ++c) {
    Ch::first_ranks.clear(c, Ch::FirstRanks::not_both);
  }
  // A 128 MB rank everywhere.
  for (u32 c = 0; c < kChannels; ++c) {
    Ch::rank_geometry.write(c, MapDefaults::geometry_128mb);
  }
  // The default boundaries of both channels.
  write_each<default_boundaries>();
  // The default-map bit.
  Mc::rank_mode.set(Mc::RankMode::default_map);
  // Stacked channels of 512 MB each.
  ModeRegs::interleaved.as<u32>().write(0);
  ModeRegs::flat_size.write(MapDefaults::flat_size_mb);
  ModeRegs::mode.write(MapDefaults::mode);
  ModeRegs::reserved.write(0);
  ModeRegs::boundary.write(0);
  ModeRegs::half.write(0);
  // Host-bridge memory map of 1 GB.
  Hb::low_top.write(DefaultMap::low_top_value);
  Hb::top.write(DefaultMap::top_value);
  Hb::upper_top.write(DefaultMap::upper_top_value);
  Hb::gfx_base.write(DefaultMap::gfx_base_value);
  DefaultMap::gfx_upper.write(0);
  Hb::gtt_base.write(DefaultMap::gtt_base_value);
}

void program_rank_boundaries(MemConfig* cfg) {
  // Geometry bytes, populated or not.
  for (u32 c = 0; c < kChannels; ++c) Ch::rank_geometry.write(c, cfg->geom[c]);

  // Presence bits: ranks 0..3 and 4..7 in bits 7:4 of each channel's byte.
  u8 map = 0;
  for (u32 r = 0; r < kRanks; ++r) {
    if (cfg->rank_present[r] != 0) map = static_cast<u8>(map | (1u << r));
  }
  using P = RankRegs::Present;
  RankRegs::present.update(0, P::ranks.in_place(static_cast<u8>(map << P::ranks.shift)));
  RankRegs::present.update(1, P::ranks.in_place(static_cast<u8>(map & P::ranks.bits())));

  // Bit 0 clear only when the first ranks of both DIMMs are present.
  for (u32 c = 0; c < kChannels; ++c) {
    const u32 first = kRanksPerChannel * c;
    const bool both = cfg->rank_present[first] == 1 && cfg->rank_present[first + 2] == 1;
    Ch::first_ranks.update(c, Ch::FirstRanks::not_both.to(both ? 0 : 1));
  }

  // Cumulative boundaries and sizes.
  const u32 cum0 = program_channel_boundaries(0, cfg);
  const u32 cum1 = program_channel_boundaries(1, cfg);

  // Stacked: channel 1's highest present rank and those above it end at
  // the total of both channels.
  const u8 ch1_map = static_cast<u8>(map >> kRanksPerChannel);
  if (cfg->no_interleave == 1 && ch1_map != 0) {
    const u32 total = cum0 + cum1;
    for (u32 r = highest_set_bit(ch1_map); r < kRanksPerChannel; ++r) {
      Ch::rank_boundary.plus(RankRegs::boundary_stride * r).write(1, static_cast<u16>(total));
    }
  }
}

void program_channel_mode(const MemConfig* cfg) {
  const u32 a = cfg->ch_size_mb[0];
  const u32 b = cfg->ch_size_mb[1];
  const bool stacked = cfg->no_interleave == 1;

  // At least 256 MB in the two channels.
  if (a + b < kMinimumMb) fatal_stop(Fatal::memory_or_cas);
  // The default-map bit cleared.
  Mc::rank_mode.clear(Mc::RankMode::default_map);
  // The interleaved and the non-interleaved sizes.
  const u32 il = stacked ? 0 : 2 * (a < b ? a : b);
  ModeRegs::interleaved.write(static_cast<u16>(il));
  ModeRegs::flat_size.write(static_cast<u16>(a + b - il));

  // The channel-mode byte.
  u8 m = 0;
  if (a != 0) m = b != 0 ? ModeByte::both : ModeByte::ch0_only;
  if (il == 0) m |= ModeByte::not_interleaved;
  if (!(stacked && a != 0 && b != 0)) m |= a > b ? ModeByte::ch0_larger : ModeByte::ch0_not_larger;

  // The mode byte and the reserved word.
  ModeRegs::mode.write(m);
  ModeRegs::reserved.write(0);
  // Equals a except for stacked channels with channel 1 populated.
  const u32 boundary = (stacked && b != 0) ? 0 : il / 2 + (a > b ? a + b - il : 0);
  ModeRegs::boundary.write(static_cast<u16>(boundary));
  // Half the interleaved size.
  ModeRegs::half.write(static_cast<u16>(il / 2));
}

}  // namespace ddr2
