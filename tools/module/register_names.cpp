// Names of the registers the module touches, as its units name them
// (the constant of the unit that names the offset, "Struct::member"), and
// where an access lands: controller window (MC, with the per-channel
// registers CH x = MC x + 0x400 * channel), configuration functions, TPM,
// DRAM and ports.
//
// The table (register_names_table.inc) is written by
// scripts/register_names.py from the firmware sources;
// tests/cli_bench_test.cpp checks every name the tool gives against them.
#include "tools/module/register_names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ddr2/limits.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/registers.hpp"

namespace tool {

namespace {

// An entry of the shared catalogue from its typed register.
template <class T, ddr2::Space S>
constexpr RegisterName entry(const ddr2::Reg<T, S>& r, const char* name) {
  constexpr Space space = S == ddr2::Space::mc      ? Space::mc
                          : S == ddr2::Space::hb    ? Space::hb
                          : S == ddr2::Space::d31f0 ? Space::d31f0
                                                    : Space::d31f3;
  return {space, r.offset, sizeof(T), name};
}
template <class T>
constexpr RegisterName entry(const ddr2::ChReg<T>& r, const char* name) {
  return {Space::ch, r.offset, sizeof(T), name};
}
#include "tools/module/register_names_table.inc"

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
  u32 base;
  int stride;
  unsigned count;
  const char* name;
  const char* index;  // "lane", "group", ...; nullptr for a single register
};
constexpr Family kFamilies[] = {
    {Space::ch, ddr2::Ch::rank_boundary.offset, 2, 4, "Ch::rank_boundary", "rank"},
    {Space::ch, 0x220, 8, 4, "FreqRegs::pattern_a", "index"},
    {Space::ch, 0x224, 8, 4, "FreqRegs::pattern_b", "index"},
    {Space::ch, 0x550, 0x10, 8, "LanePair::nibble_reg", "pair"},
    {Space::ch, 0x554, 0x10, 8, "LanePair::field_reg", "pair"},
    {Space::ch, 0x5C4, -0x10, 9, "RcvenRegs::lane_reg_lane0", "lane"},
    {Space::ch, ddr2::RcvenLaneStatus::lane0.offset,
     -static_cast<int>(ddr2::RcvenLaneStatus::lane_stride), 9, "RcvenLaneStatus::lane0", "lane"},
};

// The seven signal groups of the drive settings (sig_group_base) and the
// registers of one group (GroupRegs, offsets from its base), at the group's base.
struct GroupMember {
  u32 offset;
  const char* name;
};
constexpr GroupMember kGroupRegs[] = {
    {0x1A, "GroupRegs::drive"},  {0x1F, "GroupRegs::ctl_1f"},     {0x21, "GroupRegs::value"},
    {0x25, "GroupRegs::ctl_25"}, {0x27, "GroupRegs::class_byte"}, {0x28, "GroupRegs::class_word"},
    {0x29, "GroupRegs::ctl_29"},
};

// The per-channel offset of a controller-window offset in a channel's
// range (CH x = MC x + 0x400 * channel).
std::optional<u32> channel_offset(u32 offset) {
  const u32 stride = ddr2::AddressMap::channel_stride;
  if (offset < 0x200 || offset >= 0x200 + 2 * stride) return std::nullopt;
  return offset >= 0x200 + stride ? offset - stride : offset;
}

std::string lookup(Space s, u32 offset, unsigned width) {
  std::string name;
  auto add = [&](const std::string& n) {
    if (name.find(n) == std::string::npos) name += (name.empty() ? "" : ", ") + n;
  };
  // A register of the shared catalogue goes by its catalogue name.
  for (const RegisterName& n : kCatalogue)
    if (n.space == s && n.offset == offset && n.width == width) add(n.name);
  if (!name.empty()) return name;
  for (const RegisterName& n : kNames)
    if (n.space == s && n.offset == offset && (n.width == 0 || n.width == width)) add(n.name);
  for (const Family& f : kFamilies)
    for (unsigned i = 0; i < f.count; ++i)
      if (f.space == s &&
          static_cast<u32>(static_cast<int>(f.base) + f.stride * static_cast<int>(i)) == offset)
        add(f.index ? fmt::format("{} ({} {})", f.name, f.index, i) : std::string(f.name));
  if (s == Space::ch)
    for (unsigned g = 0; g < std::size(ddr2::sig_group_base); ++g)
      for (const GroupMember& m : kGroupRegs)
        if (ddr2::sig_group_base[g] + m.offset == offset) add(fmt::format("{} (group {})", m.name, g));
  return name;
}

}  // namespace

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
  return "?";
}

std::string names_at(Space s, u32 offset, unsigned width);

// The names at the access's width; else the names the units give the
// offset at another width, marked so.
std::string register_name(Space s, u32 offset, unsigned width) {
  std::string name = names_at(s, offset, width);
  if (!name.empty()) return name;
  for (unsigned w : {1u, 2u, 4u}) {
    if (w == width) continue;
    const std::string other = names_at(s, offset, w);
    if (!other.empty())
      name += fmt::format("{}{} (named as {}-bit)", name.empty() ? "" : ", ", other, 8 * w);
  }
  return name;
}

std::string names_at(Space s, u32 offset, unsigned width) {
  if (s != Space::mc) return lookup(s, offset, width);
  // A controller-window offset: its own name, and the per-channel name of
  // the channel it belongs to.
  std::string name = lookup(Space::mc, offset, width);
  if (const auto ch_offset = channel_offset(offset)) {
    const std::string ch = lookup(Space::ch, *ch_offset, width);
    if (!ch.empty() && ch != name) name += (name.empty() ? "" : ", ") + ch;
  }
  return name;
}

std::vector<DeclaredField> register_fields(Space s, u32 offset, unsigned width) {
  std::vector<DeclaredField> out;
  auto add = [&](Space space, u32 off) {
    for (const RegisterField& f : kFields)
      if (f.space == space && f.offset == off && f.width == width)
        out.push_back({f.field, f.shift, f.bits});
  };
  add(s, offset);
  if (s == Space::mc)
    if (const auto ch_offset = channel_offset(offset)) add(Space::ch, *ch_offset);
  std::ranges::sort(out, [](const DeclaredField& a, const DeclaredField& b) {
    return a.shift != b.shift ? a.shift > b.shift : a.bits > b.bits;
  });
  return out;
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
    l.name = register_name(Space::mc, off, a.width);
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
      l.name = register_name(*s, off, a.width);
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
