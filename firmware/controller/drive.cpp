// Drive and compensation settings: seven signal groups of each populated
// channel, a per-channel and a global value chosen by the DIMM population,
// the compensation control registers and the start of the compensation
// cycle; once the cycle is over, its measured result.
#include "ddr2/drive_registers.hpp"
#include "ddr2/limits.hpp"
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

// The registers of one signal group, as offsets from its base G
// (sig_group_base below): group j's register is plus(sig_group_base[j]).
// Their meanings are not known beyond the drive value in bits 9:2 of + 0x1A.
struct GroupRegs {
  struct Drive : ChFields<u16, Drive> {
    static constexpr F<2, 8> drive{};
  };
  static constexpr Drive drive{0x1A};
  struct Ctl1f : ChFields<u8, Ctl1f> {
    static constexpr F<1, 1> bit1{};
  };
  static constexpr Ctl1f ctl_1f{0x1F};
  static constexpr ChReg<u8> value{0x21};
  struct Ctl25 : ChFields<u8, Ctl25> {
    static constexpr F<7, 1> bit7{};
  };
  static constexpr Ctl25 ctl_25{0x25};
  static constexpr ChReg<u8> class_byte{0x27};
  static constexpr ChReg<u16> class_word{0x28};  // overlaps the byte at + 0x29
  struct Ctl29 : ChFields<u8, Ctl29> {
    static constexpr F<7, 1> bit7{};  // by group (sig_group_bit7)
  };
  static constexpr Ctl29 ctl_29{0x29};
};

// Rewrite words by the difference A - B of the compensation result.
struct CompStep {
  u8 above;    // D greater than this
  u16 word;
};
constexpr CompStep comp_steps[3] = {{25, 0x1120}, {15, 0x0B14}, {10, 0x0508}};

constexpr unsigned kGroups = 7;
constexpr unsigned kSelectors = 3;
constexpr unsigned kPopCodes = 16;
constexpr unsigned kPopGroup = 1;        // the group whose selector and value follow the population
constexpr u8 kGroup1AltValue = 0x66;
constexpr u8 kDualRankFirst = 2;         // population code: DR x8, no second DIMM
constexpr u8 kDualRankSecond = 8;        // population code: no first DIMM, DR x8

// Signal groups, j = 0 to 6: base (CH, `sig_group_base` in the limits
// header), bit 7 of + 0x29, value of + 0x21 and + 0x1A, and the selector of
// the class tables. Group 1 takes its value and selector from the population
// tables instead; its entries here are unused.
static_assert(sizeof sig_group_base / sizeof sig_group_base[0] == kGroups);
constexpr u8 sig_group_bit7[kGroups] = {0, 0, 1, 1, 0, 0, 1};
constexpr u8 sig_group_value[kGroups] = {0x66, 0x00, 0x33, 0x33, 0x88, 0x88, 0x66};
constexpr u8 sig_group_selector[kGroups] = {0, 0, 1, 1, 0, 0, 0};

// By [class][selector].
constexpr u16 sig_class_word[][kSelectors] = {
    {0x0606, 0x1E1E, 0x0646},
    {0x1212, 0x1A5A, 0x0686},
    {0x0242, 0x1292, 0x02C2},
};
static_assert(count_of(sig_class_word) == kCrossingClasses);
constexpr u8 sig_class_byte[][kSelectors] = {
    {0x00, 0x00, 0x40},
    {0x00, 0x40, 0x80},
    {0x40, 0x80, 0xC0},
};
static_assert(count_of(sig_class_byte) == kCrossingClasses);

// By population code: first DIMM in bits 1:0, second DIMM in bits 3:2.
constexpr u8 sig_group1_selector[kPopCodes] = {1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1};
// The same with alt_mode at 667 MT/s.
constexpr u8 sig_group1_selector_alt[kPopCodes] = {1, 1, 0, 1, 1, 1, 2, 1,
                                                   0, 2, 2, 1, 1, 1, 1, 1};
constexpr u8 sig_group1_value[kPopCodes] = {0x00, 0x66, 0x77, 0x66, 0x66, 0xAA, 0xCC, 0x88,
                                            0x77, 0xCC, 0xCC, 0xAA, 0x66, 0x88, 0x88, 0x77};
// Column 0 for 667 and 800 MT/s, column 1 for 533 MT/s.
constexpr u8 channel_pop_value[kPopCodes][2] = {
    {0x00, 0x00}, {0x2D, 0x2D}, {0x2D, 0x2D}, {0x2D, 0x2D}, {0x2D, 0x2D}, {0x2D, 0x09},
    {0x2D, 0x09}, {0x2D, 0x09}, {0x2D, 0x2D}, {0x2D, 0x09}, {0x2D, 0x09}, {0x2D, 0x09},
    {0x2D, 0x2D}, {0x2D, 0x09}, {0x2D, 0x09}, {0x2D, 0x09},
};
constexpr u8 global_pop_value[kPopCodes][2] = {
    {0x00, 0x00}, {0x18, 0x18}, {0x18, 0x18}, {0x18, 0x18}, {0x03, 0x03}, {0x2D, 0x1B},
    {0x2D, 0x1B}, {0x2D, 0x1B}, {0x03, 0x03}, {0x2D, 0x1B}, {0x2D, 0x2D}, {0x2D, 0x1B},
    {0x03, 0x03}, {0x2D, 0x1B}, {0x2D, 0x1B}, {0x2D, 0x1B},
};
// Written without a mask: every value fits its field.
static_assert(values_below(channel_pop_value, DriveRegs::ChannelPop::value.mask() + 1u) &&
              values_below(global_pop_value, DriveRegs::GlobalPop::value.mask() + 1u) &&
              values_below(sig_group_bit7, GroupRegs::Ctl29::bit7.mask() + 1u));
constexpr unsigned kPopColumnFast = 0;
constexpr unsigned kPopColumn533 = 1;

// Compensation control: by freq - 1, and by class.
constexpr u32 comp_ctl_130[] = {0x5840F600, 0x5840F600, 0x5854F600};
static_assert(count_of(comp_ctl_130) == kServedFreqs);
constexpr u32 comp_ctl_134[] = {0x21602607, 0x29A02607, 0x32002607};
static_assert(count_of(comp_ctl_134) == kServedFreqs);
constexpr u32 comp_ctl_138[] = {0x0002D980, 0x00025980, 0x00021980};
static_assert(count_of(comp_ctl_138) == kCrossingClasses);

// Column freq - 1; a frequency index outside 1 to 3 stops rather than land
// in a neighbouring row of a table keyed by fsb * 3 + (freq - 1).
usize freq_column(u8 freq) {
  const usize column = static_cast<usize>(freq) - 1;
  if (column >= kServedFreqs) fatal_stop(Fatal::table_index);
  return column;
}

u8 crossing_class(const MemConfig* cfg) {
  const usize column = freq_column(cfg->freq);
  return at(freq_fsb_class, usize{cfg->fsb} * kServedFreqs + column);
}

unsigned pop_column(u8 freq) { return freq == FreqIndex::mts_533 ? kPopColumn533 : kPopColumnFast; }

// The class k comes from freq_fsb_class and the selector s from the
// selector tables, whose values all have rows here.
static_assert(values_below(freq_fsb_class, count_of(sig_class_word)));
static_assert(values_below(sig_group_selector, kSelectors) &&
              values_below(sig_group1_selector, kSelectors) &&
              values_below(sig_group1_selector_alt, kSelectors));
static_assert(count_of(sig_class_byte) == count_of(sig_class_word));

void program_group(u32 c, u32 j, u8 k, u8 s, u8 v) {
  const u32 g = at(sig_group_base, j);
  GroupRegs::class_word.plus(g).write(c, sig_class_word[k][s]);
  GroupRegs::class_byte.plus(g).write(c, sig_class_byte[k][s]);
  GroupRegs::ctl_29.plus(g).update(c, GroupRegs::Ctl29::bit7.to_placed(at(sig_group_bit7, j)));
  GroupRegs::ctl_25.plus(g).set(c, GroupRegs::Ctl25::bit7);
  (void)GroupRegs::value.plus(g).read(c);
  GroupRegs::value.plus(g).write(c, v);
  GroupRegs::ctl_1f.plus(g).set(c, GroupRegs::Ctl1f::bit1);
  GroupRegs::drive.plus(g).update(c, GroupRegs::Drive::drive.to_placed(v));
}

}  // namespace

void program_drive_settings(const MemConfig* cfg) {
  // The seven signal groups and the population value of each populated channel.
  const u8 k = crossing_class(cfg);
  const bool alt_667 = cfg->alt_mode != 0 && cfg->freq == FreqIndex::mts_667;
  const unsigned column = pop_column(cfg->freq);
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] == 0) continue;
    // The channel's population entries, looked up before any of its writes.
    const u8 p = cfg->dimm_codes[c];
    const u8 s1 = alt_667 ? at(sig_group1_selector_alt, p) : at(sig_group1_selector, p);
    u8 v1 = at(sig_group1_value, p);
    if (alt_667 && (p == kDualRankFirst || p == kDualRankSecond)) v1 = kGroup1AltValue;
    const u8 t = at(at(channel_pop_value, p), column);
    // The seven signal groups.
    for (u32 j = 0; j < kGroups; ++j) {
      const bool pop_group = j == kPopGroup;
      program_group(c, j, k, pop_group ? s1 : at(sig_group_selector, j),
                    pop_group ? v1 : at(sig_group_value, j));
    }
    // The channel's population value.
    for (const auto& r : DriveRegs::channel_pop) r.update(c, DriveRegs::ChannelPop::value.to_placed(t));
  }

  // The global population value follows channel 0, or channel 1 without it.
  const u8 p0 = cfg->rank_mask[0] != 0 ? cfg->dimm_codes[0] : cfg->dimm_codes[1];
  const u8 t = at(at(global_pop_value, p0), column);
  static_assert(evenly_spaced(DriveRegs::global_pop, DriveRegs::global_pop_stride));
  for (u32 i = 0; i < count_of(DriveRegs::global_pop); ++i)
    DriveRegs::global_pop[0].plus(DriveRegs::global_pop_stride * i).update(DriveRegs::GlobalPop::value.to_placed(t));

  // Compensation control by class and by frequency.
  const u32 comp_class = at(comp_ctl_138, k);
  DriveRegs::comp_138.write(comp_class);
  DriveRegs::comp_13c.write(comp_class);
  const usize f = freq_column(cfg->freq);
  DriveRegs::comp_134.write(at(comp_ctl_134, f));
  Mc::comp_ctl.write(at(comp_ctl_130, f));

  // No compensation for an empty channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] == 0) Mc::comp_ctl.clear(at(DriveRegs::comp_enable, c));
  }

  // Start the compensation cycle.
  DriveRegs::comp_go.write(DriveRegs::comp_go_value);
  Mc::comp_ctl_byte.set(Mc::CompCtlByte::busy);
}

void apply_compensation_result(const MemConfig* cfg) {
  for (u32 c = 0; c < kChannels; ++c) {
    if (cfg->rank_mask[c] == 0) continue;
    // The difference of the two measured fields.
    const u32 result = DriveRegs::comp_result.read(c);
    const i32 a = static_cast<i32>(DriveRegs::CompResult::a.get(result));
    const i32 b = static_cast<i32>(DriveRegs::CompResult::b.get(result));
    const i32 d = a - b;
    // A difference of 10 or less leaves the channel as it is.
    u16 w = 0;
    bool rewrite = false;
    for (const CompStep& step : comp_steps) {
      if (d > step.above) {
        w = step.word;
        rewrite = true;
        break;
      }
    }
    if (!rewrite) continue;
    // Byte read, word write.
    for (const auto& r : DriveRegs::comp_rewrite) {
      const u8 old = r.read(c);
      r.as<u16>().write(c, static_cast<u16>(DriveRegs::CompRewrite::kept.get(old) | w));
    }
  }
  Mc::comp_ctl_byte.set(Mc::CompCtlByte::done);
}

}  // namespace ddr2
