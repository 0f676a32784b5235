// Names of the registers the module touches, as its units name them
// (the constant of the unit that names the offset, "Struct::member"), and
// where an access lands: controller window (MC, with the per-channel
// registers CH x = MC x + 0x400 * channel), configuration functions, TPM,
// DRAM and ports.
//
// The table is taken from the units' named offsets; tests/cli_bench_test.cpp
// checks every name against the firmware sources.
#include "tools/register_names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ddr2/platform.hpp"

namespace tool {

namespace {

constexpr RegisterName kNames[] = {
    {Space::ch, 0x200, "RankModeRegs::boundary_low, RankRegs::boundary"},
    {Space::ch, 0x204, "RankModeRegs::boundary_high"},
    {Space::ch, 0x208, "RankModeRegs::geometry, RankRegs::geometry"},
    {Space::ch, 0x220, "FreqRegs::pattern_a"},
    {Space::ch, 0x224, "FreqRegs::pattern_b"},
    {Space::ch, 0x241, "ChannelRegs::ctl_241, TimingRegs::ctl_241"},
    {Space::ch, 0x243, "ChannelRegs::ctl_243"},
    {Space::ch, 0x244, "ChannelRegs::ctl_244, TimingRegs::ctl_244"},
    {Space::ch, 0x246, "ReturnRegs::io_delay, InitRegs::ctl_246"},
    {Space::ch, 0x248, "SeqRegs::rcven_coarse, ReturnRegs::rcven, TimingRegs::fsb_clocks, ClosingRegs::r248"},
    {Space::ch, 0x24C, "TimingRegs::cl_pattern"},
    {Space::ch, 0x250, "TimingRegs::ras_wr"},
    {Space::ch, 0x252, "TimingRegs::rp_rfc"},
    {Space::ch, 0x256, "TimingRegs::rcd"},
    {Space::ch, 0x258, "TimingRegs::rcd_cl"},
    {Space::ch, 0x25B, "TimingRegs::rp_rfc_b"},
    {Space::ch, 0x25E, "TimingRegs::ctl_25e"},
    {Space::ch, 0x260, "TimingRegs::ctl_260, InitRegs::ctl_260, LatencyRegs::ctl_260, RankRegs::first_ranks"},
    {Space::ch, 0x262, "RankRegs::present"},
    {Space::ch, 0x264, "TimingRegs::cl_264, LatencyRegs::ctl_264"},
    {Space::ch, 0x265, "TimingRegs::ctl_265"},
    {Space::ch, 0x268, "TimingRegs::refi, InitRegs::ctl_268"},
    {Space::ch, 0x269, "TimingRegs::ctl_269"},
    {Space::ch, 0x26C, "ChannelRegs::ctl_26c, InitRegs::ctl_26c"},
    {Space::ch, 0x271, "InitRegs::ctl_271"},
    {Space::ch, 0x272, "ChannelRegs::ctl_272"},
    {Space::ch, 0x274, "ReturnRegs::enable, TimingRegs::ctl_274, InitRegs::delay"},
    {Space::ch, 0x278, "ChannelRegs::ctl_278"},
    {Space::ch, 0x27C, "ChannelRegs::ctl_27c, InitRegs::ctl_27c"},
    {Space::ch, 0x288, "ChannelRegs::ctl_288"},
    {Space::ch, 0x28C, "ChannelRegs::ctl_28c"},
    {Space::ch, 0x290, "ChannelRegs::ctl_290"},
    {Space::ch, 0x292, "ChannelRegs::ctl_292, InitRegs::ctl_292"},
    {Space::ch, 0x298, "LatencyRegs::pop_word"},
    {Space::ch, 0x29C, "TimingRegs::cl_29c"},
    {Space::ch, 0x3EB, "DriveRegs::comp_rewrite[0]"},
    {Space::ch, 0x400, "AddressMap::channel_stride"},
    {Space::ch, 0x417, "DriveRegs::comp_rewrite[1]"},
    {Space::ch, 0x450, "DriveRegs::channel_pop[0]"},
    {Space::ch, 0x454, "DriveRegs::channel_pop[1]"},
    {Space::ch, 0x4A8, "DriveRegs::comp_result"},
    {Space::ch, 0x52C, "ReturnRegs::fine_low"},
    {Space::ch, 0x530, "ReturnRegs::fine_high"},
    {Space::ch, 0x53D, "ReturnRegs::quarter"},
    {Space::ch, 0x5D0, "FreqRegs::io_ctl, ClosingRegs::r5d0"},
    {Space::ch, 0x5D8, "ClosingRegs::r5d8"},
    {Space::ch, 0x5D9, "ClosingRegs::r5d9"},
    {Space::ch, 0x5DC, "ClosingRegs::r5dc"},
    {Space::ch, 0x5F4, "ClosingRegs::r5f4"},
    {Space::ch, 0x5F8, "ReturnRegs::ratio, FreqRegs::dll_ctl"},
    {Space::d31f0, 0x008, "SmbusHost::lpc_revision"},
    {Space::d31f0, 0x0A2, "EntryRegs::pmcon2, SeqRegs::pmcon2"},
    {Space::d31f0, 0x0A4, "EntryRegs::pmcon3, SeqRegs::pmcon3"},
    {Space::d31f3, 0x040, "SmbusHost::host_config"},
    {Space::hb, 0x008, "SeqRegs::hb_revision, GeometryRegs::hb_revision, RankModeRegs::hb_revision, LatencyRegs::hb_revision"},
    {Space::hb, 0x048, "EntryRegs::hb_mchbar"},
    {Space::hb, 0x098, "MapRegs::remap_base"},
    {Space::hb, 0x09A, "MapRegs::remap_limit"},
    {Space::hb, 0x0A0, "MapRegs::top, DefaultMap::top"},
    {Space::hb, 0x0A2, "MapRegs::upper_top, DefaultMap::upper_top"},
    {Space::hb, 0x0A4, "MapRegs::gfx_base, DefaultMap::gfx_base"},
    {Space::hb, 0x0A8, "DefaultMap::gfx_upper"},
    {Space::hb, 0x0AC, "MapRegs::gtt_base, DefaultMap::gtt_base"},
    {Space::hb, 0x0B0, "MapRegs::low_top, DefaultMap::low_top"},
    {Space::hb, 0x0DF, "EntryRegs::hb_dfh"},
    {Space::hb, 0x0E3, "FreqRegs::capability"},
    {Space::hb, 0x0E8, "EntryRegs::hb_capid"},
    {Space::hb, 0x0E9, "SlotStraps::reg"},
    {Space::mc, 0x001, "DriveRegs::comp_start"},
    {Space::mc, 0x02C, "TimingRegs::done"},
    {Space::mc, 0x040, "SeqRegs::map_ctl, InitRegs::map_ctl"},
    {Space::mc, 0x102, "ModeRegs::flat_size"},
    {Space::mc, 0x104, "ModeRegs::interleaved"},
    {Space::mc, 0x108, "ModeRegs::boundary"},
    {Space::mc, 0x10A, "ModeRegs::half"},
    {Space::mc, 0x10E, "ModeRegs::reserved"},
    {Space::mc, 0x110, "ModeRegs::mode"},
    {Space::mc, 0x111, "RankModeRegs::rank_mode, ModeRegs::control"},
    {Space::mc, 0x120, "ChannelRegs::global_120"},
    {Space::mc, 0x130, "SeqRegs::comp_ctl, DriveRegs::comp_ctl"},
    {Space::mc, 0x134, "DriveRegs::comp_134"},
    {Space::mc, 0x138, "DriveRegs::comp_138"},
    {Space::mc, 0x13C, "DriveRegs::comp_13c"},
    {Space::mc, 0x164, "DriveRegs::global_pop[0]"},
    {Space::mc, 0x168, "DriveRegs::global_pop[1]"},
    {Space::mc, 0x16C, "DriveRegs::global_pop[2]"},
    {Space::mc, 0x170, "DriveRegs::global_pop[3]"},
    {Space::mc, 0x17C, "DriveRegs::comp_go"},
    {Space::mc, 0x180, "SamplerRegs::control"},
    {Space::mc, 0x184, "SamplerRegs::sample_low"},
    {Space::mc, 0x188, "SamplerRegs::sample_high"},
    {Space::mc, 0x18C, "ClosingRegs::r18c"},
    {Space::mc, 0x199, "SetupRegs::r199"},
    {Space::mc, 0x19C, "SetupRegs::r19c"},
    {Space::mc, 0x1A0, "ClosingRegs::r1a0"},
    {Space::mc, 0x1A4, "SetupRegs::r1a4, ClosingRegs::r1a4"},
    {Space::mc, 0x1A8, "RcvenGlobal::prep_status"},
    {Space::mc, 0x1AC, "SetupRegs::r1ac, RcvenGlobal::timing"},
    {Space::mc, 0x1E0, "SetupRegs::r1e0"},
    {Space::mc, 0x1E4, "SetupRegs::r1e4"},
    {Space::mc, 0x1E8, "ClosingRegs::r1e8"},
    {Space::mc, 0x1F0, "SeqRegs::io_ctl, SetupRegs::r1f0"},
    {Space::mc, 0x1F8, "FreqRegs::freq_timing, SamplerRegs::clock_phase"},
    {Space::mc, 0x1FA, "FreqRegs::freq_sel"},
    {Space::mc, 0x5E8, "SetupRegs::r5e8"},
    {Space::mc, 0x5FF, "SeqRegs::seq_flag, RcvenGlobal::seq_flag"},
    {Space::mc, 0x9E8, "SetupRegs::r9e8"},
    {Space::mc, 0x9FF, "SetupRegs::r9ff"},
    {Space::mc, 0xA0C, "SeqRegs::rcven_save"},
    {Space::mc, 0xC00, "FreqRegs::fsb_strap, FreqRegs::freq_ctl"},
    {Space::mc, 0xC04, "FreqRegs::ratio_ctl"},
    {Space::mc, 0xC08, "FreqRegs::ratio_enable"},
    {Space::mc, 0xC1C, "SeqRegs::clock_ctl"},
    {Space::mc, 0xC20, "SeqRegs::reset_done"},
    {Space::mc, 0xC30, "FreqRegs::ratio_mode"},
    {Space::mc, 0xF14, "SeqRegs::warm_status"},
    {Space::mc, 0xFA0, "GlobalRegs::ctl_fa0"},
    {Space::mc, 0xFA4, "GlobalRegs::ctl_fa4"},
    {Space::mc, 0xFA8, "FsbValue::reg"},
};

struct PortName {
  u16 port;
  const char* name;
};
constexpr PortName kPorts[] = {
    {ddr2::Ports::post, "Ports::post"},
    {ddr2::Ports::post_84, "Ports::post_84"},
    {ddr2::Ports::post_85, "Ports::post_85"},
    {ddr2::Ports::delay, "Ports::delay"},
    {ddr2::Ports::cmos_index, "Ports::cmos_index"},
    {ddr2::Ports::cmos_data, "Ports::cmos_data"},
    {ddr2::Ports::smbus_status, "Ports::smbus_status"},
    {ddr2::Ports::smbus_control, "Ports::smbus_control"},
    {ddr2::Ports::smbus_command, "Ports::smbus_command"},
    {ddr2::Ports::smbus_address, "Ports::smbus_address"},
    {ddr2::Ports::smbus_data, "Ports::smbus_data"},
    {ddr2::Ports::reset_control, "Ports::reset_control"},
};

std::string lookup(Space s, u32 offset) {
  for (const RegisterName& n : kNames)
    if (n.space == s && n.offset == offset) return n.name;
  return {};
}

}  // namespace

std::span<const RegisterName> register_names() { return kNames; }

const char* space_name(Space s) {
  switch (s) {
    case Space::mc: return "MC";
    case Space::ch: return "CH";
    case Space::hb: return "HB";
    case Space::d31f0: return "D31F0";
    case Space::d31f3: return "D31F3";
  }
  return "?";
}

std::string register_name(Space s, u32 offset) {
  if (s != Space::mc) return lookup(s, offset);
  // A controller-window offset: its own name, and the per-channel name of
  // the channel it belongs to.
  std::string name = lookup(Space::mc, offset);
  const u32 stride = ddr2::AddressMap::channel_stride;
  if (offset >= 0x200 && offset < 0x200 + 2 * stride) {
    const std::string ch = lookup(Space::ch, offset >= 0x200 + stride ? offset - stride : offset);
    if (!ch.empty() && ch != name) name += (name.empty() ? "" : ", ") + ch;
  }
  return name;
}

Location locate(const sim::Access& a) {
  Location l;
  if (a.kind == sim::Access::in || a.kind == sim::Access::out) {
    l.where = fmt::format("port 0x{:X}", a.addr);
    for (const PortName& p : kPorts)
      if (p.port == a.addr) l.name = p.name;
    return l;
  }
  const u32 mc = ddr2::AddressMap::mc_base, ecam = ddr2::AddressMap::ecam_base;
  if (a.addr >= mc && a.addr < mc + 0x1000) {
    const u32 off = a.addr - mc;
    l.space = Space::mc;
    l.offset = off;
    const u32 stride = ddr2::AddressMap::channel_stride;
    if (off >= 0x200 && off < 0x200 + 2 * stride)
      l.where = fmt::format("MC 0x{:03X} (CH{} 0x{:03X})", off, off >= 0x200 + stride ? 1 : 0,
                            off >= 0x200 + stride ? off - stride : off);
    else
      l.where = fmt::format("MC 0x{:03X}", off);
    l.name = register_name(Space::mc, off);
    return l;
  }
  if (a.addr >= ecam && a.addr < ecam + (1u << 28)) {
    const u32 dev = (a.addr - ecam) >> 15 & 0x1F, fn = (a.addr - ecam) >> 12 & 7;
    const u32 off = a.addr & 0xFFF;
    std::optional<Space> s;
    if (dev == 0 && fn == 0) s = Space::hb;
    if (dev == 31 && fn == 0) s = Space::d31f0;
    if (dev == 31 && fn == 3) s = Space::d31f3;
    if (s) {
      l.space = *s;
      l.offset = off;
      l.where = fmt::format("{} 0x{:02X}", space_name(*s), off);
      l.name = register_name(*s, off);
    } else {
      l.where = fmt::format("D{}F{} 0x{:02X}", dev, fn, off);
    }
    return l;
  }
  if (a.addr == ddr2::AddressMap::tpm_access) {
    l.where = "TPM access";
    return l;
  }
  if (a.addr < 0x40000000) {
    const u32 rank = a.addr / ddr2::AddressMap::rank_stride;
    l.where = fmt::format("DRAM rank {} +0x{:X}", rank, a.addr % ddr2::AddressMap::rank_stride);
    return l;
  }
  l.where = fmt::format("0x{:08X}", a.addr);
  return l;
}

}  // namespace tool
