/*
 * Reads registers after a boot and turns their raw fields into megabytes, clocks and lane
 * settings. The memory map comes from the host bridge's register file, training and timings from
 * the controller's, one channel at a time. lane_positions reads no registers: it converts the
 * result of read_training to picoseconds, given the frequency and FSB code.
 */
#include "tools/module/readback.hpp"

#include "ddr2/memory_map.hpp"
#include "ddr2/registers.hpp"
#include "ddr2/timing_registers.hpp"

namespace tool {

MemoryMap read_memory_map(const sim::RegFile& hb) {
  using ddr2::Hb;
  using ddr2::MapRegs;
  using Units = ddr2::MapUnits;
  MemoryMap m;
  // The low four bits are dropped to reach megabytes: 0x8000 becomes 2048.
  m.low_top_mb = hb.get16(Hb::low_top.offset) >> Units::low_top_shift;
  m.top_of_memory_mb = u32{hb.get16(Hb::top.offset)} << Units::unit_shift;
  // The remap registers are written only with a window; the base is at
  // least 4 GB then, so a zero base means no window.
  if (const u16 base = hb.get16(MapRegs::remap_base.offset); base != 0) {
    // Base and limit are set together, so either both optionals hold a value or neither does.
    m.remap_base_mb = u32{base} << Units::unit_shift;
    m.remap_limit_mb = u32{hb.get16(MapRegs::remap_limit.offset)} << Units::unit_shift;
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
    // Each lane takes four bits, lowest lane first: a low word of 0x4321 gives lanes 0 to 3 the
    // values 1, 2, 3 and 4.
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
  // Multiplying before dividing loses less to rounding: 3 quarters of 3750 ps give 2812, where 3 *
  // (3750 / 4) would give 2811.
  l.common_ps = t.coarse * p + t.quarter * p / 4 + scale->insertion_ps;
  for (unsigned i = 0; i < kLanes; ++i) l.lane_ps[i] = l.common_ps + t.fine[i] * scale->step_ps;
  return l;
}

ProgrammedTimings read_timings(const sim::RegFile& mc, unsigned c) {
  using R = ddr2::TimingRegs;
  ProgrammedTimings t;
  const u32 ras_wr = mc.get16(R::ras_wr.of_channel(c).offset);
  const u32 rp_rfc = mc.get32(R::rp_rfc.of_channel(c).offset);
  const u32 rcd_cl = mc.get32(R::rcd_cl.of_channel(c).offset);
  t.tras = R::RasWr::tras.get(static_cast<u16>(ras_wr));
  // This sum and the tRFC field below keep their built-in extra clocks; only cl has its extra
  // removed here.
  t.cl_twr = R::RasWr::wr.get(static_cast<u16>(ras_wr));
  t.trp = R::RpRfc::trp.get(rp_rfc);
  t.trfc_field = R::RpRfc::trfc.get(rp_rfc);
  t.trcd = R::RcdCl::trcd.get(rcd_cl);
  const unsigned cl_field = R::RcdCl::cl.get(rcd_cl);
  // A field smaller than the extra gives 0, since the unsigned subtraction would otherwise wrap to
  // a huge latency.
  t.cl = cl_field >= R::cl_extra ? cl_field - R::cl_extra : 0;
  return t;
}

}  // namespace tool
