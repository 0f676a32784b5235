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

#include "ddr2/limits.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/registers.hpp"

namespace tool {

namespace {

// The registers of the units' own register structs (width 0: the unit names
// an offset it reaches at more than one width).
constexpr RegisterName kNames[] = {
    {Space::ch, 0x243, 1, "ChannelRegs::ctl_243"},
    {Space::ch, 0x24C, 4, "TimingRegs::cl_pattern"},
    {Space::ch, 0x250, 2, "TimingRegs::ras_wr"},
    {Space::ch, 0x252, 4, "TimingRegs::rp_rfc"},
    {Space::ch, 0x256, 2, "TimingRegs::rcd"},
    {Space::ch, 0x258, 4, "TimingRegs::rcd_cl"},
    {Space::ch, 0x25B, 2, "TimingRegs::rp_rfc_b"},
    {Space::ch, 0x25E, 2, "TimingRegs::ctl_25e"},
    {Space::ch, 0x262, 1, "RankRegs::present"},
    {Space::ch, 0x265, 4, "TimingRegs::ctl_265"},
    {Space::ch, 0x269, 4, "TimingRegs::ctl_269"},
    {Space::ch, 0x272, 2, "ChannelRegs::ctl_272"},
    {Space::ch, 0x278, 4, "ChannelRegs::ctl_278"},
    {Space::ch, 0x288, 4, "ChannelRegs::ctl_288"},
    {Space::ch, 0x28C, 4, "ChannelRegs::ctl_28c"},
    {Space::ch, 0x290, 4, "ChannelRegs::ctl_290"},
    {Space::ch, 0x298, 2, "LatencyRegs::pop_word"},
    {Space::ch, 0x3EB, 0, "DriveRegs::comp_rewrite[0]"},
    {Space::ch, 0x417, 0, "DriveRegs::comp_rewrite[1]"},
    {Space::ch, 0x450, 0, "DriveRegs::channel_pop[0]"},
    {Space::ch, 0x454, 0, "DriveRegs::channel_pop[1]"},
    {Space::ch, 0x4A8, 4, "DriveRegs::comp_result"},
    {Space::ch, 0x540, 4, "RcvenRegs::lane_sync"},
    {Space::ch, 0x5D8, 1, "ClosingRegs::r5d8"},
    {Space::ch, 0x5D9, 1, "ClosingRegs::r5d9"},
    {Space::ch, 0x5DC, 1, "ClosingRegs::r5dc"},
    {Space::d31f0, 0x0AC, 4, "kResetControlReg"},
    {Space::d31f3, 0x040, 1, "SmbusHost::host_config"},
    {Space::hb, 0x048, 4, "EntryRegs::hb_mchbar"},
    {Space::hb, 0x098, 2, "MapRegs::remap_base"},
    {Space::hb, 0x09A, 2, "MapRegs::remap_limit"},
    {Space::hb, 0x0A8, 4, "DefaultMap::gfx_upper"},
    {Space::hb, 0x0DF, 1, "EntryRegs::hb_dfh"},
    {Space::hb, 0x0E3, 1, "FreqRegs::capability"},
    {Space::hb, 0x0E8, 4, "EntryRegs::hb_capid"},
    {Space::hb, 0x0E9, 1, "SlotStraps::reg"},
    {Space::mc, 0x02C, 1, "TimingRegs::done"},
    {Space::mc, 0x102, 2, "ModeRegs::flat_size"},
    {Space::mc, 0x104, 0, "ModeRegs::interleaved"},
    {Space::mc, 0x108, 2, "ModeRegs::boundary"},
    {Space::mc, 0x10A, 2, "ModeRegs::half"},
    {Space::mc, 0x10E, 2, "ModeRegs::reserved"},
    {Space::mc, 0x110, 1, "ModeRegs::mode"},
    {Space::mc, 0x120, 4, "ChannelRegs::global_120"},
    {Space::mc, 0x134, 4, "DriveRegs::comp_134"},
    {Space::mc, 0x138, 4, "DriveRegs::comp_138"},
    {Space::mc, 0x13C, 4, "DriveRegs::comp_13c"},
    {Space::mc, 0x164, 0, "DriveRegs::global_pop[0]"},
    {Space::mc, 0x168, 0, "DriveRegs::global_pop[1]"},
    {Space::mc, 0x16C, 0, "DriveRegs::global_pop[2]"},
    {Space::mc, 0x170, 0, "DriveRegs::global_pop[3]"},
    {Space::mc, 0x17C, 1, "DriveRegs::comp_go"},
    {Space::mc, 0x180, 0, "SamplerRegs::control"},
    {Space::mc, 0x184, 2, "SamplerRegs::sample_low"},
    {Space::mc, 0x188, 2, "SamplerRegs::sample_high"},
    {Space::mc, 0x18C, 1, "ClosingRegs::r18c"},
    {Space::mc, 0x199, 1, "SetupRegs::r199"},
    {Space::mc, 0x19C, 2, "SetupRegs::r19c"},
    {Space::mc, 0x1A0, 2, "ClosingRegs::r1a0"},
    {Space::mc, 0x1A4, 2, "SetupRegs::r1a4"},
    {Space::mc, 0x1A8, 1, "RcvenGlobal::prep_status"},
    {Space::mc, 0x1E0, 4, "SetupRegs::r1e0"},
    {Space::mc, 0x1E4, 1, "SetupRegs::r1e4"},
    {Space::mc, 0x1E8, 1, "ClosingRegs::r1e8"},
    {Space::mc, 0x1FA, 2, "FreqRegs::freq_sel"},
    {Space::mc, 0x5E8, 2, "SetupRegs::r5e8"},
    {Space::mc, 0x9E8, 2, "SetupRegs::r9e8"},
    {Space::mc, 0x9FF, 1, "SetupRegs::r9ff"},
    {Space::mc, 0xA0C, 2, "SeqRegs::rcven_save_both"},
    {Space::mc, 0xC04, 4, "FreqRegs::ratio_ctl"},
    {Space::mc, 0xC08, 2, "FreqRegs::ratio_enable"},
    {Space::mc, 0xC1C, 2, "SeqRegs::clock_ctl"},
    {Space::mc, 0xC20, 1, "SeqRegs::reset_done"},
    {Space::mc, 0xC30, 1, "FreqRegs::ratio_mode"},
    {Space::mc, 0xF14, 4, "SeqRegs::warm_status"},
    {Space::mc, 0xFA0, 1, "GlobalRegs::ctl_fa0"},
    {Space::mc, 0xFA4, 4, "GlobalRegs::ctl_fa4"},
    {Space::mc, 0xFA8, 4, "FsbValue::reg"},
};

// The module's shared register catalogue (ddr2/registers.hpp): taken from
// the typed registers themselves.
template <class T, ddr2::Space S>
constexpr RegisterName entry(const ddr2::Reg<T, S>& r, const char* name) {
  // Maps the catalogue's space to the one used here at compile time. The last branch takes
  // whatever the three tests leave, so a further space in ddr2::Space needs a test of its own.
  constexpr Space space = S == ddr2::Space::mc      ? Space::mc
                          : S == ddr2::Space::hb    ? Space::hb
                          : S == ddr2::Space::d31f0 ? Space::d31f0
                                                    : Space::d31f3;
  // The width is the size of the register's value type in bytes, so a u16 register gets 2. It is
  // never the 0 that stands for any width in kNames.
  return {space, r.offset, sizeof(T), name};
}
template <class T>
constexpr RegisterName entry(const ddr2::ChReg<T>& r, const char* name) {
  // A per-channel register carries no space parameter, so the space is fixed to CH. The offset is
  // stored as the channel 0 value, which is what register_name passes to lookup after taking the
  // stride off a channel 1 offset.
  return {Space::ch, r.offset, sizeof(T), name};
}
// lookup compares these entries by exact width, so a register that is reached at two widths needs
// an entry for each, as with rcven and rcven_word.
constexpr RegisterName kCatalogue[] = {
    entry(ddr2::Mc::map_ctl, "Mc::map_ctl"),
    entry(ddr2::Mc::rank_mode, "Mc::rank_mode"),
    entry(ddr2::Mc::comp_ctl, "Mc::comp_ctl"),
    entry(ddr2::Mc::comp_ctl_byte, "Mc::comp_ctl_byte"),
    entry(ddr2::Mc::crossing, "Mc::crossing"),
    entry(ddr2::Mc::crossing_word, "Mc::crossing_word"),
    entry(ddr2::Mc::io_1ac, "Mc::io_1ac"),
    entry(ddr2::Mc::rcven_timing, "Mc::rcven_timing"),
    entry(ddr2::Mc::io_ctl, "Mc::io_ctl"),
    entry(ddr2::Mc::freq_timing, "Mc::freq_timing"),
    entry(ddr2::Mc::clock_phase, "Mc::clock_phase"),
    entry(ddr2::Mc::seq_flag, "Mc::seq_flag"),
    entry(ddr2::Mc::seq_flag_dword, "Mc::seq_flag_dword"),
    entry(ddr2::Mc::freq_ctl, "Mc::freq_ctl"),
    entry(ddr2::Mc::fsb_strap, "Mc::fsb_strap"),
    entry(ddr2::Ch::rank_boundary, "Ch::rank_boundary"),
    entry(ddr2::Ch::boundaries_01, "Ch::boundaries_01"),
    entry(ddr2::Ch::boundaries_23, "Ch::boundaries_23"),
    entry(ddr2::Ch::rank_geometry, "Ch::rank_geometry"),
    entry(ddr2::Ch::rank_geometry_byte, "Ch::rank_geometry_byte"),
    entry(ddr2::Ch::ctl_241, "Ch::ctl_241"),
    entry(ddr2::Ch::ctl_241_word, "Ch::ctl_241_word"),
    entry(ddr2::Ch::ctl_244, "Ch::ctl_244"),
    entry(ddr2::Ch::ctl_244_word, "Ch::ctl_244_word"),
    entry(ddr2::Ch::io_delay, "Ch::io_delay"),
    entry(ddr2::Ch::rcven, "Ch::rcven"),
    entry(ddr2::Ch::rcven_word, "Ch::rcven_word"),
    entry(ddr2::Ch::ctl_260, "Ch::ctl_260"),
    entry(ddr2::Ch::ctl_260_word, "Ch::ctl_260_word"),
    entry(ddr2::Ch::first_ranks, "Ch::first_ranks"),
    entry(ddr2::Ch::ctl_264, "Ch::ctl_264"),
    entry(ddr2::Ch::ctl_264_byte, "Ch::ctl_264_byte"),
    entry(ddr2::Ch::ctl_268, "Ch::ctl_268"),
    entry(ddr2::Ch::ctl_26c, "Ch::ctl_26c"),
    entry(ddr2::Ch::command, "Ch::command"),
    entry(ddr2::Ch::ctl_274, "Ch::ctl_274"),
    entry(ddr2::Ch::ctl_274_byte, "Ch::ctl_274_byte"),
    entry(ddr2::Ch::ctl_27c, "Ch::ctl_27c"),
    entry(ddr2::Ch::ctl_27c_word, "Ch::ctl_27c_word"),
    entry(ddr2::Ch::ctl_292, "Ch::ctl_292"),
    entry(ddr2::Ch::ctl_29c, "Ch::ctl_29c"),
    entry(ddr2::Ch::fine_low, "Ch::fine_low"),
    entry(ddr2::Ch::fine_high, "Ch::fine_high"),
    entry(ddr2::Ch::quarter, "Ch::quarter"),
    entry(ddr2::Ch::io_5d0, "Ch::io_5d0"),
    entry(ddr2::Ch::io_5d0_byte, "Ch::io_5d0_byte"),
    entry(ddr2::Ch::rcven_ctl, "Ch::rcven_ctl"),
    entry(ddr2::Ch::rcven_ctl_dword, "Ch::rcven_ctl_dword"),
    entry(ddr2::Ch::dll_ctl, "Ch::dll_ctl"),
    entry(ddr2::Hb::revision, "Hb::revision"),
    entry(ddr2::Hb::top, "Hb::top"),
    entry(ddr2::Hb::upper_top, "Hb::upper_top"),
    entry(ddr2::Hb::gfx_base, "Hb::gfx_base"),
    entry(ddr2::Hb::gtt_base, "Hb::gtt_base"),
    entry(ddr2::Hb::low_top, "Hb::low_top"),
    entry(ddr2::D31f0::revision, "D31f0::revision"),
    entry(ddr2::D31f0::pmcon2, "D31f0::pmcon2"),
    entry(ddr2::D31f0::pmcon3, "D31f0::pmcon3"),
};

// Ports are matched by number alone; the width of the access plays no part.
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

// Registers the units reach through a base and a stride (signal groups,
// lanes, lane pairs) or name without the space in their comment.
struct Family {
  Space space;
  // Offset of member 0. Member i lies at base + i * stride.
  u32 base;
  // Signed, because the lane registers run downward: with base 0x5C4 and stride -0x10, lane 2 is
  // at 0x5A4 and lane 8 at 0x544.
  int stride;
  // At least 1, since lookup walks i from 0 up to count; a single register has count 1, and its
  // stride then has no effect.
  unsigned count;
  const char* name;
  const char* index;  // "lane", "group", ...; nullptr for a single register
};
// A family has no width, so its members match accesses of any width. Some offsets are also in
// kNames: a two-byte access at MC 0xA0C finds both rcven_save_both and rcven_save_ch0 (channel 0),
// while MC 0xA0D is channel 1 of the family.
constexpr Family kFamilies[] = {
    {Space::mc, 0x1B4, 4, 8, "SetupRegs::bit0_cleared", "index"},
    {Space::ch, 0x534, 0, 1, "RcvenRegs::strobe_low", nullptr},
    {Space::ch, 0x538, 0, 1, "RcvenRegs::strobe_high", nullptr},
    {Space::ch, 0x53C, 0, 1, "RcvenRegs::lane_enable", nullptr},
    {Space::ch, 0x540, 0, 1, "RcvenRegs::lane_sync", nullptr},
    {Space::ch, 0x5C4, -0x10, 9, "RcvenRegs::lane_reg_lane0", "lane"},
    {Space::ch, ddr2::RcvenLaneStatus::lane0.offset,
     -static_cast<int>(ddr2::RcvenLaneStatus::lane_stride), 9, "RcvenLaneStatus::lane0", "lane"},
    {Space::ch, 0x550, 0x10, 8, "LanePair::nibble_lane0", "pair"},
    {Space::ch, ddr2::Ch::rank_boundary.offset, 2, 4, "Ch::rank_boundary", "rank"},
    {Space::mc, 0xA0C, 1, 2, "SeqRegs::rcven_save_ch0", "channel"},
    {Space::d31f0, 0xAC, 0, 1, "kResetControlReg", nullptr},
    {Space::ch, 0x298, 0, 1, "latency_regs[0]", nullptr},
    {Space::ch, 0x2C0, 0, 1, "latency_regs[3]", nullptr},
    {Space::ch, 0x220, 8, 4, "FreqRegs::pattern_a0", "index"},
    {Space::ch, 0x224, 8, 4, "FreqRegs::pattern_b0", "index"},
    {Space::ch, 0x5DC, 0, 1, "GroupFlagRegs::r5dc", nullptr},
    {Space::ch, 0x5D8, 0, 1, "GroupFlagRegs::r5d8", nullptr},
    {Space::ch, 0x5E0, 0, 1, "GroupFlagRegs::r5e0", nullptr},
    {Space::ch, 0x510, 0, 1, "coarse_registers[0]", nullptr},
    {Space::ch, 0x50C, 0, 1, "coarse_registers[1]", nullptr},
    {Space::ch, 0x508, 0, 1, "coarse_registers[2]", nullptr},
    {Space::ch, 0x51C, 0, 1, "fine_registers[0]", nullptr},
    {Space::ch, 0x518, 0, 1, "fine_registers[1]", nullptr},
    {Space::ch, 0x514, 0, 1, "fine_registers[2]", nullptr},
    {Space::ch, 0x554, 0x10, 8, "LanePair::field_lane0", "pair"},
};

// The seven signal groups of the drive settings (sig_group_base) and the
// registers of one group (GroupRegs), at the group's base.
constexpr u32 kSignalGroups[] = {0x031C, 0x0348, 0x0374, 0x03A0, 0x03CC, 0x03F8, 0x0424};
struct GroupMember {
  // Relative to a base in kSignalGroups, so drive in group 0 is at 0x31C + 0x1A = 0x336.
  u32 offset;
  const char* name;
};
// The group bases lie 0x2C apart and these offsets stay within 0x1A to 0x29, so a register offset
// falls into one group at most.
constexpr GroupMember kGroupRegs[] = {
    {0x1A, "GroupRegs::drive"},  {0x1F, "GroupRegs::ctl_1f"},     {0x21, "GroupRegs::value"},
    {0x25, "GroupRegs::ctl_25"}, {0x27, "GroupRegs::class_byte"}, {0x28, "GroupRegs::class_word"},
    {0x29, "GroupRegs::ctl_29"},
};

// Collects the names that the four tables give for one offset, in the order catalogue, kNames,
// families, signal groups, and joins them with commas. An offset must equal the start of a
// register, so an access into the middle of one does not get its name. The result is empty when
// nothing matches.
std::string lookup(Space s, u32 offset, unsigned width) {
  std::string name;
  auto add = [&](const std::string& n) {
    // Tables overlap, for example RcvenRegs::lane_sync at CH 0x540 is in kNames and in kFamilies,
    // and this test keeps it from being listed twice. It searches the whole list for the text, so
    // a name contained in a longer one already there is skipped too.
    if (name.find(n) == std::string::npos) name += (name.empty() ? "" : ", ") + n;
  };
  for (const RegisterName& n : kCatalogue)
    if (n.space == s && n.offset == offset && n.width == width) add(n.name);
  // Width 0 is a wildcard: CH 0x3EB gets comp_rewrite[0] at any width, while CH 0x250 gets ras_wr
  // for a two-byte access alone.
  for (const RegisterName& n : kNames)
    if (n.space == s && n.offset == offset && (n.width == 0 || n.width == width)) add(n.name);
  // The address is computed in signed arithmetic because a stride can be negative, then converted
  // back to compare with the offset. A member with an index label shows its number, as in "(lane
  // 2)"; a null label leaves the bare name.
  for (const Family& f : kFamilies)
    for (unsigned i = 0; i < f.count; ++i)
      if (f.space == s &&
          static_cast<u32>(static_cast<int>(f.base) + f.stride * static_cast<int>(i)) == offset)
        add(f.index ? fmt::format("{} ({} {})", f.name, f.index, i) : std::string(f.name));
  // Signal groups exist in the channel space alone. CH 0x3EB is 0x3CC + 0x1F, so it adds
  // "GroupRegs::ctl_1f (group 4)" after the comp_rewrite[0] found above.
  if (s == Space::ch)
    for (unsigned g = 0; g < std::size(kSignalGroups); ++g)
      for (const GroupMember& m : kGroupRegs)
        if (kSignalGroups[g] + m.offset == offset) add(fmt::format("{} (group {})", m.name, g));
  return name;
}

}  // namespace

// These labels start the position text that locate builds for configuration registers, such as "HB
// 0x48".
const char* space_name(Space s) {
  switch (s) {
    case Space::mc:
      return "MC";
    case Space::ch:
      return "CH";
    case Space::hb:
      return "HB";
    case Space::d31f0:
      return "D31F0";
    case Space::d31f3:
      return "D31F3";
  }
  // Reached by a value outside the enumerators. Leaving out a default case lets a compiler warn
  // when a new Space has no label.
  return "?";
}

std::string register_name(Space s, u32 offset, unsigned width) {
  // The other spaces have a single numbering, so one lookup answers. A caller that passes
  // Space::ch must give the channel 0 offset, as the stride is taken off for MC offsets alone.
  if (s != Space::mc) return lookup(s, offset, width);
  // A controller-window offset: its own name, and the per-channel name of
  // the channel it belongs to.
  std::string name = lookup(Space::mc, offset, width);
  const u32 stride = ddr2::AddressMap::channel_stride;
  // The two channel blocks follow one another from 0x200, which with the 0x400 stride makes 0x200
  // to 0x9FF. An offset such as 0xA0C lies past them and keeps its MC names alone.
  if (offset >= 0x200 && offset < 0x200 + 2 * stride) {
    // Channel 1 offsets are moved back to channel 0, where the tables hold them: MC 0x650 becomes
    // CH 0x250 and finds TimingRegs::ras_wr at width 2.
    const std::string ch =
        lookup(Space::ch, offset >= 0x200 + stride ? offset - stride : offset, width);
    // The MC name stays in front and the channel name follows after a comma. An empty channel
    // result adds nothing, so no stray separator appears.
    if (!ch.empty() && ch != name) name += (name.empty() ? "" : ", ") + ch;
  }
  return name;
}

// Classifies an access by kind and then by address range, and the first range that fits returns.
// The position text is filled on each path; space and offset are set for the controller window and
// the three known configuration functions, and the name is looked up for these and for ports.
Location locate(const sim::Access& a) {
  Location l;
  // Must come before the address tests: port numbers are small and would otherwise pass as DRAM
  // addresses below 0x40000000.
  if (a.kind == sim::Access::in || a.kind == sim::Access::out) {
    l.where = fmt::format("port 0x{:X}", a.addr);
    // A port that is not in the table still gets its number in the position text, while the name
    // keeps its initial value.
    for (const PortName& p : kPorts)
      if (p.port == a.addr) l.name = p.name;
    return l;
  }
  const u32 mc = ddr2::AddressMap::mc_base, ecam = ddr2::AddressMap::ecam_base;
  // The controller window is 4 KB long, so offsets run from 0 to 0xFFF and fit the three hex
  // digits printed below.
  if (a.addr >= mc && a.addr < mc + 0x1000) {
    const u32 off = a.addr - mc;
    l.space = Space::mc;
    // The offset stays relative to the window even for a channel register; the channel form goes
    // into the text alone. A reader that wants the CH offset must take off the stride itself.
    l.offset = off;
    const u32 stride = ddr2::AddressMap::channel_stride;
    // Same range as in register_name, so the text and the name agree on the channel: MC 0x650
    // prints as "MC 0x650 (CH1 0x250)".
    if (off >= 0x200 && off < 0x200 + 2 * stride)
      l.where = fmt::format("MC 0x{:03X} (CH{} 0x{:03X})", off, off >= 0x200 + stride ? 1 : 0,
                            off >= 0x200 + stride ? off - stride : off);
    else
      l.where = fmt::format("MC 0x{:03X}", off);
    l.name = register_name(Space::mc, off, a.width);
    return l;
  }
  // The configuration window spans 256 MB, with 4 KB for each function.
  if (a.addr >= ecam && a.addr < ecam + (1u << 28)) {
    // The shift binds tighter than the mask, so the device is bits 19:15 and the function bits
    // 14:12. An address 0xFB040 above the base gives device 31, function 3, register 0x40.
    const u32 dev = (a.addr - ecam) >> 15 & 0x1F, fn = (a.addr - ecam) >> 12 & 7;
    const u32 off = a.addr & 0xFFF;
    // Stays empty for a function that has no register table here, which sends it to the plain text
    // form below.
    std::optional<Space> s;
    if (dev == 0 && fn == 0) s = Space::hb;
    if (dev == 31 && fn == 0) s = Space::d31f0;
    if (dev == 31 && fn == 3) s = Space::d31f3;
    if (s) {
      l.space = *s;
      l.offset = off;
      l.where = fmt::format("{} 0x{:02X}", space_name(*s), off);
      l.name = register_name(*s, off, a.width);
    } else {
      // The device and function numbers stand in for a space name. No name is looked up, and space
      // and offset keep their initial values.
      l.where = fmt::format("D{}F{} 0x{:02X}", dev, fn, off);
    }
    return l;
  }
  // Compares one exact address, so a neighbouring address goes on to the tests below.
  if (a.addr == ddr2::AddressMap::tpm_access) {
    l.where = "TPM access";
    return l;
  }
  // Addresses below 1 GB that no earlier test claimed count as DRAM.
  if (a.addr < 0x40000000) {
    // The quotient is the rank and the remainder the position in it: an address 0x10 past twice
    // the stride prints as "DRAM rank 2 +0x10".
    const u32 rank = a.addr / ddr2::AddressMap::rank_stride;
    l.where = fmt::format("DRAM rank {} +0x{:X}", rank, a.addr % ddr2::AddressMap::rank_stride);
    return l;
  }
  // Whatever is left gets its bare address in eight hex digits, with no space, offset or name.
  l.where = fmt::format("0x{:08X}", a.addr);
  return l;
}

}  // namespace tool
