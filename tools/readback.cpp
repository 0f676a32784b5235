/*
 * Decodes raw host-bridge and controller registers from a simulated register file into the memory
 * map, the receive-enable training and the programmed timings. lane_positions then turns the
 * training of one channel into picoseconds. Nothing is written back.
 */
#include "tools/readback.hpp"

#include "ddr2/registers.hpp"

namespace tool {

namespace {
// Both ends are inclusive: bits(w, 15, 11) masks five bits with 0x1F. The field must be narrower
// than 32 bits, or the shift is undefined.
unsigned bits(u32 w, unsigned hi, unsigned lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }
constexpr u32 kChannelStride = 0x400;
}  // namespace

MemoryMap read_memory_map(const sim::RegFile& hb) {
  MemoryMap m;
  using ddr2::Hb;
  m.low_top_mb = hb.get16(Hb::low_top.offset) >> 4;
  // The register counts in 64 MB units, so 0x40 reads as 4096 MB.
  m.top_of_memory_mb = u32{hb.get16(Hb::top.offset)} << 6;
  // The remap registers are written only with a window; the base is at
  // least 4 GB then, so a zero base means no window.
  if (hb.get16(0x98) != 0) {
    m.remap_base_mb = u32{hb.get16(0x98)} << 6;
    m.remap_limit_mb = u32{hb.get16(0x9A)} << 6;
  }
  m.upper_top_mb = hb.get16(Hb::upper_top.offset);
  m.gfx_base = hb.get32(Hb::gfx_base.offset);
  m.gtt_base = hb.get32(Hb::gtt_base.offset);
  return m;
}

ChannelTraining read_training(const sim::RegFile& mc, unsigned c) {
  ChannelTraining t;
  t.channel = c;
  using ddr2::Ch;
  // The setting a warm start saves (bits 20:16), the quarter clocks and the
  // fine value of each lane (lanes 0..3, then 4..7).
  t.coarse = Ch::Rcven::saved.get(mc.get32(Ch::rcven.of_channel(c).offset));
  t.quarter = Ch::Quarter::quarters.get(mc.get8(Ch::quarter.of_channel(c).offset));
  const u16 lo = mc.get16(Ch::fine_low.of_channel(c).offset);
  const u16 hi = mc.get16(Ch::fine_high.of_channel(c).offset);
  for (unsigned l = 0; l < 4; ++l) {
    t.fine[l] = (lo >> (4 * l)) & 0xF;
    t.fine[4 + l] = (hi >> (4 * l)) & 0xF;
  }
  return t;
}

std::optional<LanePositions> lane_positions(const ChannelTraining& t, unsigned freq, unsigned fsb) {
  const unsigned p = clock_ps(freq);
  const auto scale = rcven_fine_scale(freq, fsb);
  if (p == 0 || !scale) return std::nullopt;
  LanePositions l;
  l.step_ps = scale->step_ps;
  l.insertion_ps = scale->insertion_ps;
  // Multiplying before dividing keeps the fraction: at 3750 ps, three quarters give 2812, not 3 *
  // 937 = 2811.
  l.common_ps = t.coarse * p + t.quarter * p / 4 + scale->insertion_ps;
  for (unsigned i = 0; i < kLanes; ++i) l.lane_ps[i] = l.common_ps + t.fine[i] * scale->step_ps;
  return l;
}

ProgrammedTimings read_timings(const sim::RegFile& mc, unsigned c) {
  const u32 base = kChannelStride * c;
  ProgrammedTimings t;
  const u32 ras_wr = mc.get16(base + 0x250), rp_rfc = mc.get32(base + 0x252),
            rcd_cl = mc.get32(base + 0x258);
  t.tras = bits(ras_wr, 15, 11);
  t.cl_twr = bits(ras_wr, 10, 6);
  t.trp = bits(rp_rfc, 17, 13);
  t.trfc_field = bits(rp_rfc, 8, 0);
  t.trcd = bits(rcd_cl, 23, 16);
  const unsigned cl_field = bits(rcd_cl, 15, 11);
  // The field holds the latency plus 6, so 11 means 5; a smaller value gives 0 instead of
  // wrapping.
  t.cl = cl_field >= 6 ? cl_field - 6 : 0;
  return t;
}

}  // namespace tool
