// I/O timing and clock-crossing set-up: the global crossing registers, the
// twelve timing groups of every populated channel (from fixed tables, or
// computed from the calibrated crossing phase at 667 and 800 MT/s), the
// per-lane fields and the registers that depend on which channels are
// populated.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

constexpr u32 kGroups = 12;
constexpr u32 kLanes = 8;
constexpr u32 kSelections = 2;  // the group's flag S, S0 or S1
constexpr u32 kFsbHalves = 2;   // fsb >> 1

// ---- timing groups ---------------------------------------------------------

// One frequency variant of one channel: setting, coarse delay, fine delay and
// a flags byte (near flag in bits 7:4, after flag in bits 3:0) per group.
struct GroupTimings533 {
  u8 setting[kGroups][kSelections];
  u8 coarse[kGroups][kSelections];
  u8 fine[kGroups][kSelections];
  u8 flags[kGroups][kSelections];
};
struct GroupTimings533Alternative {
  u8 setting[kGroups];
  u8 coarse[kGroups];
  u8 fine[kGroups];
  u8 flags[kGroups];
};
struct GroupTimingsByFsb {
  u8 setting[kFsbHalves][kGroups][kSelections];
  u8 coarse[kFsbHalves][kGroups][kSelections];
  u8 fine[kFsbHalves][kGroups][kSelections];
  u8 flags[kFsbHalves][kGroups][kSelections];
};
struct ChannelGroupTimings {
  GroupTimings533 normal_533;
  GroupTimings533Alternative alternative_533;
  GroupTimingsByFsb normal_667;
  GroupTimingsByFsb alternative_667;
  GroupTimingsByFsb all_800;
};

// By channel, as the reference gives them. Selection and fsb >> 1 hold the
// same values everywhere except group 3 of the 667 alternative variant,
// which depends on S; the module stores the cells packed (below).
constexpr ChannelGroupTimings group_timing_tables[kChannels] = {
    {  // channel 0
        .normal_533 =
            {  // [group][selection]
                .setting = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {0, 0},
                            {0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}},
                .coarse = {{7, 7}, {0, 0}, {0, 0}, {6, 6}, {14, 14}, {0, 0},
                           {0, 0}, {0, 0}, {5, 5}, {0, 0}, {0, 0}, {0, 0}},
                .fine = {{2, 2}, {0, 0}, {0, 0}, {6, 6}, {7, 7}, {0, 0},
                         {0, 0}, {0, 0}, {7, 7}, {0, 0}, {0, 0}, {0, 0}},
                .flags = {{0x00, 0x00}, {0x11, 0x11}, {0x11, 0x11}, {0x00, 0x00}, {0x10, 0x10}, {0x00, 0x00},
                          {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}},
            },
        .alternative_533 =
            {  // [group]
                .setting = {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0},
                .coarse = {14, 7, 7, 2, 2, 0, 0, 0, 10, 0, 0, 0},
                .fine = {2, 0, 0, 2, 7, 0, 0, 0, 7, 0, 0, 0},
                .flags = {0x10, 0x00, 0x00, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
            },
        .normal_667 =
            {  // [fsb >> 1][group][selection]
                .setting = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {0, 0}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {0, 0}},
                            {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {0, 0}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {0, 0}}},
                .coarse = {{{13, 13}, {4, 4}, {4, 4}, {9, 9}, {5, 5}, {3, 3},
                            {0, 0}, {0, 0}, {12, 12}, {10, 10}, {0, 0}, {0, 0}},
                           {{13, 13}, {4, 4}, {4, 4}, {9, 9}, {5, 5}, {3, 3},
                            {0, 0}, {0, 0}, {12, 12}, {10, 10}, {0, 0}, {0, 0}}},
                .fine = {{{7, 7}, {2, 2}, {5, 5}, {0, 0}, {0, 0}, {0, 0},
                          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                         {{7, 7}, {2, 2}, {5, 5}, {0, 0}, {0, 0}, {0, 0},
                          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
                .flags = {{{0x10, 0x10}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x11, 0x11},
                           {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}},
                          {{0x10, 0x10}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x11, 0x11},
                           {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}}},
            },
        .alternative_667 =
            {  // [fsb >> 1][group][selection]
                .setting = {{{1, 1}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {0, 0}, {0, 0}, {2, 2}, {1, 1}, {0, 0}, {0, 0}},
                            {{1, 1}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {0, 0}, {0, 0}, {2, 2}, {1, 1}, {0, 0}, {0, 0}}},
                .coarse = {{{1, 1}, {8, 8}, {8, 8}, {3, 2}, {9, 9}, {7, 7},
                            {0, 0}, {0, 0}, {0, 0}, {14, 14}, {0, 0}, {0, 0}},
                           {{1, 1}, {8, 8}, {8, 8}, {3, 2}, {9, 9}, {7, 7},
                            {0, 0}, {0, 0}, {0, 0}, {14, 14}, {0, 0}, {0, 0}}},
                .fine = {{{7, 7}, {2, 2}, {5, 5}, {4, 2}, {0, 0}, {0, 0},
                          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                         {{7, 7}, {2, 2}, {5, 5}, {4, 2}, {0, 0}, {0, 0},
                          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
                .flags = {{{0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x11}, {0x00, 0x00}, {0x00, 0x00},
                           {0x00, 0x00}, {0x00, 0x00}, {0x11, 0x11}, {0x10, 0x10}, {0x00, 0x00}, {0x00, 0x00}},
                          {{0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x11}, {0x00, 0x00}, {0x00, 0x00},
                           {0x00, 0x00}, {0x00, 0x00}, {0x11, 0x11}, {0x10, 0x10}, {0x00, 0x00}, {0x00, 0x00}}},
            },
        .all_800 =
            {  // [fsb >> 1][group][selection]
                .setting = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {2, 2}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
                            {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {2, 2}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
                .coarse = {{{11, 11}, {2, 2}, {2, 2}, {5, 5}, {5, 5}, {5, 5},
                            {4, 4}, {4, 4}, {11, 11}, {11, 11}, {10, 10}, {9, 9}},
                           {{11, 11}, {2, 2}, {2, 2}, {5, 5}, {5, 5}, {5, 5},
                            {4, 4}, {4, 4}, {11, 11}, {11, 11}, {10, 10}, {9, 9}}},
                .fine = {{{2, 2}, {5, 5}, {1, 1}, {3, 3}, {5, 5}, {7, 7},
                          {7, 7}, {3, 3}, {4, 4}, {5, 5}, {4, 4}, {7, 7}},
                         {{2, 2}, {5, 5}, {1, 1}, {3, 3}, {5, 5}, {7, 7},
                          {7, 7}, {3, 3}, {4, 4}, {5, 5}, {4, 4}, {7, 7}}},
                .flags = {{{0x10, 0x10}, {0x11, 0x11}, {0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00},
                           {0x00, 0x00}, {0x00, 0x00}, {0x10, 0x10}, {0x10, 0x10}, {0x10, 0x10}, {0x00, 0x00}},
                          {{0x10, 0x10}, {0x11, 0x11}, {0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00},
                           {0x00, 0x00}, {0x00, 0x00}, {0x10, 0x10}, {0x10, 0x10}, {0x10, 0x10}, {0x00, 0x00}}},
            },
    },
    {  // channel 1
        .normal_533 =
            {  // [group][selection]
                .setting = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {0, 0},
                            {0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}},
                .coarse = {{10, 10}, {1, 1}, {1, 1}, {7, 7}, {14, 14}, {0, 0},
                           {0, 0}, {0, 0}, {5, 5}, {0, 0}, {0, 0}, {0, 0}},
                .fine = {{5, 5}, {0, 0}, {0, 0}, {7, 7}, {7, 7}, {0, 0},
                         {0, 0}, {0, 0}, {2, 2}, {0, 0}, {0, 0}, {0, 0}},
                .flags = {{0x00, 0x00}, {0x11, 0x11}, {0x11, 0x11}, {0x00, 0x00}, {0x10, 0x10}, {0x00, 0x00},
                          {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}},
            },
        .alternative_533 =
            {  // [group]
                .setting = {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0},
                .coarse = {14, 6, 6, 1, 1, 0, 0, 0, 10, 0, 0, 0},
                .fine = {5, 0, 0, 7, 7, 0, 0, 0, 2, 0, 0, 0},
                .flags = {0x10, 0x00, 0x00, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
            },
        .normal_667 =
            {  // [fsb >> 1][group][selection]
                .setting = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {0, 0}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {0, 0}},
                            {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {0, 0}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {0, 0}}},
                .coarse = {{{12, 12}, {3, 3}, {3, 3}, {9, 9}, {2, 2}, {0, 0},
                            {0, 0}, {0, 0}, {9, 9}, {7, 7}, {0, 0}, {0, 0}},
                           {{12, 12}, {3, 3}, {3, 3}, {9, 9}, {2, 2}, {0, 0},
                            {0, 0}, {0, 0}, {9, 9}, {7, 7}, {0, 0}, {0, 0}}},
                .fine = {{{4, 4}, {0, 0}, {5, 5}, {5, 5}, {0, 0}, {0, 0},
                          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                         {{4, 4}, {0, 0}, {5, 5}, {5, 5}, {0, 0}, {0, 0},
                          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
                .flags = {{{0x00, 0x00}, {0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x11, 0x11}, {0x11, 0x11},
                           {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}},
                          {{0x00, 0x00}, {0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x11, 0x11}, {0x11, 0x11},
                           {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}}},
            },
        .alternative_667 =
            {  // [fsb >> 1][group][selection]
                .setting = {{{1, 1}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {0, 0}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {0, 0}},
                            {{1, 1}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {0, 0}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {0, 0}}},
                .coarse = {{{0, 0}, {7, 7}, {7, 7}, {1, 0}, {6, 6}, {4, 4},
                            {0, 0}, {0, 0}, {13, 13}, {11, 11}, {0, 0}, {0, 0}},
                           {{0, 0}, {7, 7}, {7, 7}, {1, 0}, {6, 6}, {4, 4},
                            {0, 0}, {0, 0}, {13, 13}, {11, 11}, {0, 0}, {0, 0}}},
                .fine = {{{4, 4}, {0, 0}, {5, 5}, {1, 0}, {0, 0}, {0, 0},
                          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                         {{4, 4}, {0, 0}, {5, 5}, {1, 0}, {0, 0}, {0, 0},
                          {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
                .flags = {{{0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00},
                           {0x00, 0x00}, {0x00, 0x00}, {0x10, 0x10}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}},
                          {{0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00},
                           {0x00, 0x00}, {0x00, 0x00}, {0x10, 0x10}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}}},
            },
        .all_800 =
            {  // [fsb >> 1][group][selection]
                .setting = {{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {2, 2}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
                            {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {2, 2},
                             {2, 2}, {2, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
                .coarse = {{{11, 11}, {2, 2}, {2, 2}, {5, 5}, {4, 4}, {4, 4},
                            {3, 3}, {2, 2}, {11, 11}, {10, 10}, {9, 9}, {8, 8}},
                           {{11, 11}, {2, 2}, {2, 2}, {5, 5}, {4, 4}, {4, 4},
                            {3, 3}, {2, 2}, {11, 11}, {10, 10}, {9, 9}, {8, 8}}},
                .fine = {{{2, 2}, {1, 1}, {5, 5}, {3, 3}, {6, 6}, {1, 1},
                          {4, 4}, {0, 0}, {0, 0}, {2, 2}, {5, 5}, {1, 1}},
                         {{2, 2}, {1, 1}, {5, 5}, {3, 3}, {6, 6}, {1, 1},
                          {4, 4}, {0, 0}, {0, 0}, {2, 2}, {5, 5}, {1, 1}}},
                .flags = {{{0x10, 0x10}, {0x11, 0x11}, {0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00},
                           {0x00, 0x00}, {0x11, 0x11}, {0x10, 0x10}, {0x10, 0x10}, {0x00, 0x00}, {0x00, 0x00}},
                          {{0x10, 0x10}, {0x11, 0x11}, {0x11, 0x11}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00},
                           {0x00, 0x00}, {0x11, 0x11}, {0x10, 0x10}, {0x10, 0x10}, {0x00, 0x00}, {0x00, 0x00}}},
            },
    },
};

enum class Variant : u8 { normal_533, alternative_533, normal_667, alternative_667, all_800 };
constexpr u32 kVariants = 5;

struct GroupCell {
  u8 setting, coarse, fine, flags;
  constexpr bool operator==(const GroupCell&) const = default;
};

struct FlagsByte {
  static constexpr u32 near_shift = 4;
  static constexpr u8 after_mask = 0x0F;
};

constexpr GroupCell cell_of(const GroupTimings533& t, u32 g, u32 sel) {
  return {at(at(t.setting, g), sel), at(at(t.coarse, g), sel), at(at(t.fine, g), sel),
          at(at(t.flags, g), sel)};
}

constexpr GroupCell cell_of(const GroupTimings533Alternative& t, u32 g) {
  return {at(t.setting, g), at(t.coarse, g), at(t.fine, g), at(t.flags, g)};
}

constexpr GroupCell cell_of(const GroupTimingsByFsb& t, u32 fsb_half, u32 g, u32 sel) {
  return {at(at(at(t.setting, fsb_half), g), sel), at(at(at(t.coarse, fsb_half), g), sel),
          at(at(at(t.fine, fsb_half), g), sel), at(at(at(t.flags, fsb_half), g), sel)};
}

// A cell of the tables as written above.
constexpr GroupCell group_cell(u32 c, Variant v, u32 fsb_half, u32 g, u32 sel) {
  const ChannelGroupTimings& ch = at(group_timing_tables, c);
  switch (v) {
    case Variant::normal_533: return cell_of(ch.normal_533, g, sel);
    case Variant::alternative_533: return cell_of(ch.alternative_533, g);
    case Variant::normal_667: return cell_of(ch.normal_667, fsb_half, g, sel);
    case Variant::alternative_667: return cell_of(ch.alternative_667, fsb_half, g, sel);
    case Variant::all_800: break;
  }
  return cell_of(ch.all_800, fsb_half, g, sel);
}

// The tables as the module stores them: one cell per channel, variant and
// group, since neither fsb >> 1 nor the selection changes a cell, and the
// one cell that depends on the selection (group 3 of the 667 alternative
// variant) once more for S = 1. A cell is a byte of its two delays and a
// nibble of its setting and the two flags of the flags byte's nibbles, two
// groups to a byte (the even group in the low nibble).
struct CellDelays {
  static constexpr Field coarse{0, 4}, fine{4, 3};
};
struct CellFlags {
  static constexpr Field setting{0, 2}, near{2, 1}, after{3, 1};
  static constexpr u32 bits = 4;
};
constexpr Variant kSelectedVariant = Variant::alternative_667;
constexpr u32 kSelectedGroup = 3;

struct PackedGroupTimings {
  u8 delays[kChannels][kVariants][kGroups];     // at selection 0 and fsb >> 1 = 0
  u8 flags[kChannels][kVariants][kGroups / 2];  // a nibble a group
  u8 selected_s1_delays[kChannels];             // kSelectedGroup of kSelectedVariant at S = 1
  u8 selected_s1_flags[kChannels];
};

constexpr u8 cell_delays(const GroupCell& cell) {
  return static_cast<u8>(CellDelays::coarse.pack(cell.coarse) | CellDelays::fine.pack(cell.fine));
}
constexpr u8 cell_flags(const GroupCell& cell) {
  return static_cast<u8>(CellFlags::setting.pack(cell.setting) |
                         CellFlags::near.pack(cell.flags >> FlagsByte::near_shift) |
                         CellFlags::after.pack(cell.flags & FlagsByte::after_mask));
}

constexpr PackedGroupTimings pack_group_timings() {
  PackedGroupTimings p{};
  for (u32 c = 0; c < kChannels; ++c) {
    for (u32 v = 0; v < kVariants; ++v)
      for (u32 g = 0; g < kGroups; ++g) {
        const GroupCell cell = group_cell(c, static_cast<Variant>(v), 0, g, 0);
        p.delays[c][v][g] = cell_delays(cell);
        p.flags[c][v][g / 2] = static_cast<u8>(p.flags[c][v][g / 2] | cell_flags(cell) << (CellFlags::bits * (g % 2)));
      }
    const GroupCell s1 = group_cell(c, kSelectedVariant, 0, kSelectedGroup, 1);
    p.selected_s1_delays[c] = cell_delays(s1);
    p.selected_s1_flags[c] = cell_flags(s1);
  }
  return p;
}

constexpr PackedGroupTimings packed_group_timings = pack_group_timings();

// The cell of channel c (0 or 1), variant v, group g (below kGroups) at
// selection sel (0 or 1): every index is bounded by its caller's loop or
// type, so the lookup needs no check of its own.
constexpr GroupCell packed_cell(u32 c, Variant v, u32 g, u32 sel) {
  const PackedGroupTimings& p = packed_group_timings;
  const bool selected = v == kSelectedVariant && g == kSelectedGroup && sel != 0;
  const u32 d = selected ? p.selected_s1_delays[c] : p.delays[c][static_cast<u32>(v)][g];
  const u32 f = selected ? p.selected_s1_flags[c]
                         : u32{p.flags[c][static_cast<u32>(v)][g / 2]} >> (CellFlags::bits * (g % 2));
  return {static_cast<u8>(CellFlags::setting.unpack(f)), static_cast<u8>(CellDelays::coarse.unpack(d)),
          static_cast<u8>(CellDelays::fine.unpack(d)),
          static_cast<u8>(CellFlags::near.unpack(f) << FlagsByte::near_shift | CellFlags::after.unpack(f))};
}

// Unpacking gives every cell of the tables as written, for both halves of
// the FSB codes and both selections.
constexpr bool packing_keeps_every_cell() {
  for (u32 c = 0; c < kChannels; ++c)
    for (u32 v = 0; v < kVariants; ++v)
      for (u32 half = 0; half < kFsbHalves; ++half)
        for (u32 g = 0; g < kGroups; ++g)
          for (u32 sel = 0; sel < kSelections; ++sel)
            if (!(packed_cell(c, static_cast<Variant>(v), g, sel) ==
                  group_cell(c, static_cast<Variant>(v), half, g, sel)))
              return false;
  return true;
}
static_assert(packing_keeps_every_cell());
static_assert(sizeof packed_group_timings == kChannels * kVariants * kGroups * 3 / 2 + 2 * kChannels);

// What is written for one group.
struct GroupEntry {
  u8 setting, coarse, fine, near, after;
};

// Where each field of a group lives: the register, as its place in the
// list of its kind below (for the delays of groups 4 to 11 the register in
// the other channel's block), and the field's lowest bit.
struct FieldAt {
  u8 reg;
  u8 shift;
};
struct GroupPlacement {
  FieldAt setting, near, after, coarse, fine;
};

// The dword registers of settings and flags, in the order they are written.
struct GroupFlagRegs {  // and Ch::io_5d0
  static constexpr ChReg<u32> r5dc{0x5DC};
  static constexpr ChReg<u32> r5d8{0x5D8};
  static constexpr ChReg<u32> r5e0{0x5E0};
};
enum FlagReg : u8 { flags_5dc, flags_5d8, flags_5d0, flags_5e0, kFlagRegs };
constexpr ChReg<u32> group_flag_registers[kFlagRegs] = {GroupFlagRegs::r5dc, GroupFlagRegs::r5d8,
                                                        Ch::io_5d0, GroupFlagRegs::r5e0};

// The word registers of the delays, in the order they are written; `other`
// marks the register in the other channel's block.
enum DelayBlock : u8 { groups_0_3, groups_4_7, groups_8_11, kDelayRegs };
struct DelayRegister {
  ChReg<u16> reg;
  bool other;
};
constexpr DelayRegister coarse_registers[kDelayRegs] = {{{0x510}, false}, {{0x50C}, true}, {{0x508}, true}};
constexpr DelayRegister fine_registers[kDelayRegs] = {{{0x51C}, false}, {{0x518}, true}, {{0x514}, true}};

// Both lists step down by a word register, and all but the first register
// are in the other channel's block: the writes go by that rule.
constexpr u32 kDelayStride = 4;
constexpr bool delay_lists_follow_the_rule() {
  const DelayRegister* lists[] = {coarse_registers, fine_registers};
  for (const DelayRegister* list : lists) {
    for (u32 i = 0; i < kDelayRegs; ++i) {
      if (list[i].reg.offset != list[0].reg.offset - kDelayStride * i) return false;
      if (list[i].other != (i != 0)) return false;
    }
  }
  return true;
}
static_assert(delay_lists_follow_the_rule());

constexpr GroupPlacement group_placement[kGroups] = {
    {{flags_5dc, 14}, {flags_5dc, 10}, {flags_5dc, 6}, {groups_0_3, 0}, {groups_0_3, 0}},   // group 0
    {{flags_5d8, 22}, {flags_5d8, 21}, {flags_5d8, 20}, {groups_0_3, 8}, {groups_0_3, 6}},  // group 1
    {{flags_5dc, 16}, {flags_5dc, 11}, {flags_5dc, 7}, {groups_0_3, 4}, {groups_0_3, 3}},   // group 2
    {{flags_5d0, 7}, {flags_5d0, 6}, {flags_5d0, 5}, {groups_0_3, 12}, {groups_0_3, 9}},    // group 3
    {{flags_5e0, 24}, {flags_5e0, 12}, {flags_5e0, 4}, {groups_4_7, 0}, {groups_4_7, 0}},   // group 4
    {{flags_5e0, 26}, {flags_5e0, 13}, {flags_5e0, 5}, {groups_4_7, 4}, {groups_4_7, 3}},   // group 5
    {{flags_5e0, 28}, {flags_5e0, 14}, {flags_5e0, 6}, {groups_4_7, 8}, {groups_4_7, 6}},   // group 6
    {{flags_5e0, 30}, {flags_5e0, 15}, {flags_5e0, 7}, {groups_4_7, 12}, {groups_4_7, 9}},  // group 7
    {{flags_5e0, 16}, {flags_5e0, 8}, {flags_5e0, 0}, {groups_8_11, 0}, {groups_8_11, 0}},    // group 8
    {{flags_5e0, 18}, {flags_5e0, 9}, {flags_5e0, 1}, {groups_8_11, 4}, {groups_8_11, 3}},    // group 9
    {{flags_5e0, 20}, {flags_5e0, 10}, {flags_5e0, 2}, {groups_8_11, 8}, {groups_8_11, 6}},   // group 10
    {{flags_5e0, 22}, {flags_5e0, 11}, {flags_5e0, 3}, {groups_8_11, 12}, {groups_8_11, 9}},  // group 11
};

struct FieldMask {
  static constexpr u32 setting = 0x3;
  static constexpr u32 flag = 0x1;
  static constexpr u32 coarse = 0xF;
  static constexpr u32 fine = 0x7;
};

constexpr u16 kFineKeep = 0xF000;  // bits 15:12 of the fine registers are kept

// The bits of each field kind in the registers of its list, gathered group
// by group.
struct GroupImages {
  u32 setting[kFlagRegs], near[kFlagRegs], after[kFlagRegs];
  u32 coarse[kDelayRegs], fine[kDelayRegs];
};

// Every field of group_placement lies in a register of its list.
constexpr bool placement_within_lists() {
  for (const GroupPlacement& p : group_placement) {
    if (p.setting.reg >= kFlagRegs || p.near.reg >= kFlagRegs || p.after.reg >= kFlagRegs) return false;
    if (p.coarse.reg >= kDelayRegs || p.fine.reg >= kDelayRegs) return false;
  }
  return true;
}
static_assert(placement_within_lists());

// One group's entry into the images.
void add_to_images(GroupImages& im, const GroupPlacement& p, const GroupEntry& e) {
  im.setting[p.setting.reg] |= (e.setting & FieldMask::setting) << p.setting.shift;
  im.coarse[p.coarse.reg] |= (e.coarse & FieldMask::coarse) << p.coarse.shift;
  im.fine[p.fine.reg] |= (e.fine & FieldMask::fine) << p.fine.shift;
  im.near[p.near.reg] |= (e.near & FieldMask::flag) << p.near.shift;
  im.after[p.after.reg] |= (e.after & FieldMask::flag) << p.after.shift;
}

// The bits of the flag registers that each kind owns, over all groups.
struct FlagMasks {
  u32 setting[kFlagRegs], near[kFlagRegs], after[kFlagRegs];
};
constexpr FlagMasks flag_masks = [] {
  FlagMasks m{};
  for (const GroupPlacement& p : group_placement) {
    m.setting[p.setting.reg] |= FieldMask::setting << p.setting.shift;
    m.near[p.near.reg] |= FieldMask::flag << p.near.shift;
    m.after[p.after.reg] |= FieldMask::flag << p.after.shift;
  }
  return m;
}();

// A channel's images into the registers.
void write_groups(u32 c, const GroupImages& im) {
  const u32 other = kChannels - 1 - c;
  // Settings.
  for (u32 i = 0; i < kFlagRegs; ++i)
    at(group_flag_registers, i).update(c, ~flag_masks.setting[i], im.setting[i]);
  // Coarse delays, plain writes.
  for (u32 i = 0; i < kDelayRegs; ++i)
    coarse_registers[0].reg.minus(kDelayStride * i).write(i != 0 ? other : c, static_cast<u16>(im.coarse[i]));
  // Fine delays, bits 15:12 kept.
  for (u32 i = 0; i < kDelayRegs; ++i)
    fine_registers[0].reg.minus(kDelayStride * i).update(i != 0 ? other : c, kFineKeep, static_cast<u16>(im.fine[i]));
  // Near flags.
  for (u32 i = 0; i < kFlagRegs; ++i)
    at(group_flag_registers, i).update(c, ~flag_masks.near[i], im.near[i]);
  // After flags.
  for (u32 i = 0; i < kFlagRegs; ++i)
    at(group_flag_registers, i).update(c, ~flag_masks.after[i], im.after[i]);
}

// ---- the computed path -------------------------------------------------------

// The calibrated reference and the units of the current class.
struct Reference {
  u32 coarse0, fine0;
  u32 unit_coarse, unit_fine;
  u32 position;  // the reference phase, in delay units
  u32 period;    // one memory clock in delay units
};

struct DelayLimits {
  static constexpr u32 coarse_top = 14;       // the fields hold at most coarse 14,
  static constexpr u32 fine_top = 7;          // fine 7
  static constexpr u32 fine_steps = 8;
  static constexpr u32 near_window = 300;     // delay units
  static constexpr u32 period_per_10ps = 5;   // delay units per 10 ps of clock period
};

GroupEntry computed_entry(const GroupCell& cell, const Reference& ref) {
  // The table position moved by the reference, within one clock.
  u32 t = (cell.coarse + ref.coarse0) * ref.unit_coarse + (cell.fine + ref.fine0) * ref.unit_fine;
  if (t >= ref.period) t -= ref.period;

  // Fine rounded up, with a carry into coarse.
  u32 coarse = t / ref.unit_coarse;
  const u32 rest = t - coarse * ref.unit_coarse;
  u32 fine = rest / ref.unit_fine;
  if (rest % ref.unit_fine != 0) {
    ++fine;
    if (fine > DelayLimits::fine_top) {
      fine = 0;
      ++coarse;
    }
  } else if (fine > DelayLimits::fine_top) {
    fine -= DelayLimits::fine_steps;
    ++coarse;
  }

  // Beyond the fields: hold at the top, or wrap to 0 when closer to the
  // next clock.
  if (coarse > DelayLimits::coarse_top) {
    const u32 pos = coarse * ref.unit_coarse + fine * ref.unit_fine;
    const u32 top = DelayLimits::coarse_top * ref.unit_coarse + DelayLimits::fine_top * ref.unit_fine;
    if (ref.period >= top && pos > top && pos - top > (ref.period - top) / 2) {
      coarse = 0;
      fine = 0;
    } else {
      coarse = DelayLimits::coarse_top;
      fine = DelayLimits::fine_top;
    }
  }

  // Flags from the unrounded t.
  const u32 r = ref.position;
  const u32 w = DelayLimits::near_window;
  u8 near = 0, after = 0;
  if (t >= r && t - r <= w) {
    near = 1;
    after = 1;
  } else if ((t < r && r - t <= w) || (t > r && t - r + w >= ref.period && t - r <= ref.period)) {
    near = 1;
  }
  return {cell.setting, static_cast<u8>(coarse), static_cast<u8>(fine), near, after};
}

GroupEntry table_entry(const GroupCell& cell) {
  return {cell.setting, cell.coarse, cell.fine, static_cast<u8>(cell.flags >> FlagsByte::near_shift),
          static_cast<u8>(cell.flags & FlagsByte::after_mask)};
}

// ---- other tables ------------------------------------------------------------

// MC 0x199 by fsb * 3 + (freq - 1).
constexpr u8 mc199_values[9] = {
    0x1A, 0x0A, 0x0A,  // FSB 1066
    0x1A, 0x10, 0x10,  // FSB 533
    0x1A, 0x10, 0x10,  // FSB 800
};
// MC 0x1E4 bits 3:0 by fsb * 3 + (freq - 1).
constexpr u8 mc1e4_nibbles[9] = {
    0xB, 0x8, 0x8,  // FSB 1066
    0xB, 0x0, 0x0,  // FSB 533
    0xB, 0x9, 0x9,  // FSB 800
};
// MC 0x1AC bits 4:1 by fsb; at 533 MT/s the FSB-533 entry whatever the FSB.
constexpr u8 mc1ac_values[3] = {0x0, 0x5, 0x2};
constexpr u32 kMc1acRow533 = 1;
// MC 0x19C by freq - 1.
constexpr u16 mc19c_values[3] = {0xA74E, 0xA64C, 0xA040};
// MC 0x1A0 and MC 0x1A4 by freq - 1 and population (channel 0 only,
// channel 1 only, both).
constexpr u16 mc1a0_values[3][3] = {
    {0x1100, 0x0011, 0x1111},  // 533 MT/s
    {0x3300, 0x0033, 0x3333},  // 667 MT/s
    {0xFF00, 0x00FF, 0xFFFF},  // 800 MT/s
};
constexpr u16 mc1a4_values[3][3] = {
    {0x100F, 0x13C0, 0x13CF},  // 533 MT/s
    {0x100F, 0x13C0, 0x13CF},  // 667 MT/s
    {0x100F, 0x13C0, 0x13CF},  // 800 MT/s
};
struct Population {
  static constexpr u32 channel0_only = 0, channel1_only = 1, both = 2;
};
// MC 0x18C bits 5:1 by freq - 1, unless the calibration succeeded.
constexpr u8 mc18c_values[3] = {0x10, 0x1A, 0x10};
struct Mc18cCalibrated {
  static constexpr u8 at_667 = 0x0A;
  static constexpr u8 at_800 = 0x12;
};
// Lane nibble by channel, freq - 1 and lane.
constexpr u8 lane_nibbles[kChannels][3][kLanes] = {
    {
        {0, 0, 0, 0, 0, 0, 0, 0},          // 533 MT/s
        {5, 5, 5, 0, 0, 0, 0, 0},          // 667 MT/s
        {0xF, 0xA, 0xA, 5, 0, 0, 0, 0},    // 800 MT/s
    },
    {
        {0, 0, 0, 0, 0, 0, 0, 0},          // 533 MT/s
        {5, 5, 5, 0, 0, 0, 0, 0},          // 667 MT/s
        {0xF, 0xF, 0xA, 5, 0, 0, 0, 0},    // 800 MT/s
    },
};
// The byte register of each lane (CH), 0x10 apart.
constexpr ChReg<u8> lane_registers[kLanes] = {{0x55C}, {0x56C}, {0x57C}, {0x58C},
                                              {0x59C}, {0x5AC}, {0x5BC}, {0x5CC}};
constexpr u32 kLaneRegisterStride = 0x10;
static_assert(evenly_spaced(lane_registers, kLaneRegisterStride));
// By fsb * 3 + (freq - 1): channel 0 CH 0x550 nibble, channel 0 CH 0x554
// field, channel 1 CH 0x550 nibble, channel 1 CH 0x554 field.
constexpr u8 lane_pair_values[9][4] = {
    {2, 5, 2, 3}, {3, 4, 3, 1}, {2, 2, 2, 0},  // FSB 1066: 533, 667, 800
    {2, 5, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0},  // FSB 533
    {2, 5, 2, 3}, {3, 5, 3, 3}, {2, 2, 1, 0},  // FSB 800
};
struct LanePair {
  static constexpr ChReg<u8> nibble_lane0{0x550};  // bits 3:0
  static constexpr ChReg<u8> field_lane0{0x554};   // bits 2:0
  static constexpr u32 stride = 0x10;              // the next lane's pair
  static constexpr u32 columns_per_channel = 2;
  static constexpr ChReg<u8> nibble_reg(u32 k) { return nibble_lane0.plus(stride * k); }
  static constexpr ChReg<u8> field_reg(u32 k) { return field_lane0.plus(stride * k); }
};

// ---- registers -----------------------------------------------------------------

struct SetupRegs {
  static constexpr McReg<u8> r199{0x199};           // MC byte, bit 0 pulsed
  static constexpr u8 r199_pulse = 0x01;
  static constexpr McReg<u8> r1e4{0x1E4};           // MC byte: bits 3:0
  static constexpr u8 keep_high_nibble = 0xF0;
  static constexpr McReg<u8> bit0_cleared[8] = {{0x1B4}, {0x1B8}, {0x1BC}, {0x1C0},
                                                {0x1C4}, {0x1C8}, {0x1CC}, {0x1D0}};
  static constexpr u8 bit0 = 0x01;
  static constexpr u32 bit0_stride = 4;
  static constexpr McReg<u32> r1e0{0x1E0};           // MC dword: bits 12:0
  static constexpr u32 r1e0_keep = 0xFFFFE000;
  static constexpr u32 r1e0_value = 0x1803;
  static constexpr McReg<u8> r9ff{0x9FF};           // MC byte, bit 7
  static constexpr u8 r9ff_bit7 = 0x80;
  static constexpr u8 r1ac_keep = 0xE1;
  static constexpr u32 r1ac_shift = 1;
  static constexpr u16 r1f0_keep = keep_outside<u16>(Mc::io_ctl_high);
  static constexpr u16 r1f0_set = field_value<u16>(Mc::io_ctl_high, 2);
  static constexpr McReg<u16> r19c{0x19C};           // MC word
  static constexpr u16 r19c_start = 0xBFFF;
  static constexpr McReg<u16> r1a4{0x1A4};           // MC word
  static constexpr u16 r1a4_start = 0x1000;
  static constexpr McReg<u16> r5e8{0x5E8};           // MC word, bit 14 set
  static constexpr McReg<u16> r9e8{0x9E8};           // MC word, bit 14 cleared
  static constexpr u16 bit14 = 0x4000;
};

// The crossing phase, byte MC 0x190: coarse bits 3:0, fine bits 6:4, bit 7
// kept.
struct Crossing {
  static constexpr u8 coarse_mask = field_bits<u8>(Mc::crossing_coarse);
  static constexpr u32 fine_shift = Mc::crossing_fine.shift;
  static constexpr u8 fine_mask = static_cast<u8>(Mc::crossing_fine.mask());
  static constexpr u8 keep_high_nibble = keep_outside<u8>(Mc::crossing_coarse);
  static constexpr u8 keep_bit7 =
      static_cast<u8>(~(Mc::crossing_coarse.bits() | Mc::crossing_fine.bits()));
  static constexpr u32 coarse_added_at_800 = 2;
};

struct ClosingRegs {
  static constexpr u16 r19c_keeps[3] = {0xFFF0, 0xFF00, 0xF000};  // towards the value
  static constexpr u8 r5d0_keep = 0xF8;
  static constexpr u8 r5d0_value = 0x04;
  static constexpr ChReg<u8> r5d8{0x5D8};            // CH byte: absent ranks in bits 5:2
  static constexpr u8 r5d8_base = 0xC0;
  static constexpr u8 rank_bits = 0x0F;
  static constexpr u32 r5d8_rank_shift = 2;
  static constexpr ChReg<u8> r5d9{0x5D9};            // CH byte: bits 5:0 = 0x17
  static constexpr u8 r5d9_keep = 0xC0;
  static constexpr u8 r5d9_value = 0x17;
  static constexpr ChReg<u8> r5dc{0x5DC};            // CH byte: bits 3:2 = 10b, bits 1:0 by ranks
  static constexpr u8 r5dc_keep = 0xF3;
  static constexpr u8 r5dc_value = 0x08;
  static constexpr u8 upper_ranks = 0x0C, upper_bit = 0x02;
  static constexpr u8 lower_ranks = 0x03, lower_bit = 0x01;
  static constexpr u8 lane_keep = 0xF0;
  static constexpr u8 pair_field_keep = 0xF8;
  static constexpr u8 r1e4_bit5 = 0x20;
  static constexpr McReg<u16> r1a0{0x1A0};            // MC word, plain
  static constexpr McReg<u8> r18c{0x18C};            // MC byte: bits 5:1, then bit 0
  static constexpr u8 r18c_keep = 0xC1;
  static constexpr u8 bit0 = 0x01;
  static constexpr McReg<u8> r1e8{0x1E8};            // MC byte, bit 0
};

constexpr u8 kPopulationCodeMax = 15;
constexpr u32 kCodeFirstDimm = 0x1;   // bit 0: the first DIMM is single-rank
constexpr u32 kCodeSecondDimm = 0x4;  // bit 2: the second DIMM is single-rank

bool populated(const MemConfig* cfg, u32 c) { return at(cfg->rank_mask, c) != 0; }

// The variant the fixed tables give at this frequency; a frequency index
// outside 1 to 3 is a stop with the channel's code.
Variant table_variant(u32 c, u8 freq, bool alt) {
  if (freq == FreqIndex::mts_533) return alt ? Variant::alternative_533 : Variant::normal_533;
  if (freq == FreqIndex::mts_667) return alt ? Variant::alternative_667 : Variant::normal_667;
  if (freq == FreqIndex::mts_800) return Variant::all_800;
  fatal_stop(c == 0 ? Fatal::io_freq_ch0 : Fatal::io_freq_ch1);
}

void program_channel(const MemConfig* cfg, u32 c, bool computed, const Reference& ref) {
  // Population flags.
  const u8 code = at(cfg->dimm_codes, c);
  if (code == 0 || code > kPopulationCodeMax) fatal_stop(Fatal::pop_code);
  const u32 s0 = (code & kCodeFirstDimm) != 0 ? 1 : 0;
  const u32 s1 = (code & kCodeSecondDimm) != 0 ? 1 : 0;
  const u32 s = s0 | s1;

  // The table path first returns the crossing phase to 0.
  if (!computed) Mc::crossing.keep_only(Crossing::keep_bit7);
  const Variant variant = table_variant(c, cfg->freq, cfg->alt_mode != 0);

  // Each group's entry, from its selection of the population flags (the
  // FSB code selects nothing: both halves of the tables agree).
  GroupImages images{};
  for (u32 g = 0; g < kGroups; ++g) {
    const u32 sel = g == 1 ? s0 : g == 2 ? s1 : s;
    const GroupCell cell = packed_cell(c, variant, g, sel);
    add_to_images(images, group_placement[g], computed ? computed_entry(cell, ref) : table_entry(cell));
  }

  // The entries into the registers.
  write_groups(c, images);
}

}  // namespace

u8 program_io_timing(const MemConfig* cfg) {
  const u8 freq = cfg->freq;
  const usize row = fsb_freq_row(cfg->fsb, freq);
  const usize freq_row = usize{freq} - 1;

  // ---- global set-up ----
  // Bit 0 pulses high.
  const u8 v199 = at(mc199_values, row);
  SetupRegs::r199.write(static_cast<u8>(v199 | SetupRegs::r199_pulse));
  SetupRegs::r199.write(v199);
  // MC 0x1E4 bits 3:0 by (fsb, freq).
  SetupRegs::r1e4.update(SetupRegs::keep_high_nibble, at(mc1e4_nibbles, row));
  // Bit 0 of the eight registers from MC 0x1B4 cleared.
  static_assert(evenly_spaced(SetupRegs::bit0_cleared, SetupRegs::bit0_stride));
  for (u32 i = 0; i < count_of(SetupRegs::bit0_cleared); ++i)
    SetupRegs::bit0_cleared[0].plus(SetupRegs::bit0_stride * i).clear(SetupRegs::bit0);
  // MC 0x1E0 bits 12:0.
  SetupRegs::r1e0.update(SetupRegs::r1e0_keep, SetupRegs::r1e0_value);
  // MC 0x9FF bit 7.
  SetupRegs::r9ff.set(SetupRegs::r9ff_bit7);
  // One read, then the value and the value with bit 0 cleared.
  {
    const u8 v = at(mc1ac_values, freq == FreqIndex::mts_533 ? kMc1acRow533 : cfg->fsb);
    const u8 first = static_cast<u8>((Mc::io_1ac.read() & SetupRegs::r1ac_keep) |
                                     (v << SetupRegs::r1ac_shift));
    Mc::io_1ac.write(first);
    Mc::io_1ac.write(static_cast<u8>(first & ~SetupRegs::bit0));
  }
  // MC 0x1F0 bits 15:14.
  Mc::io_ctl.update(SetupRegs::r1f0_keep, SetupRegs::r1f0_set);
  // The crossing phase and its neighbours to their start values.
  Mc::crossing_word.write(0);
  SetupRegs::r19c.write(SetupRegs::r19c_start);
  SetupRegs::r1a4.write(SetupRegs::r1a4_start);
  // The two calibrations at 667 and 800 MT/s.
  bool calibrated = false;
  if (freq == FreqIndex::mts_667 || freq == FreqIndex::mts_800) {
    (void)align_clock_phase(cfg);
    calibrated = center_crossing_phase(cfg) == 0;
  }
  // Bit 14 set on channel 0, cleared on channel 1.
  SetupRegs::r5e8.set(SetupRegs::bit14);
  SetupRegs::r9e8.clear(SetupRegs::bit14);
  // The reference phase; at 800 MT/s two coarse steps later.
  const u8 phase = Mc::crossing.read();
  const u32 fine0 = (phase >> Crossing::fine_shift) & Crossing::fine_mask;
  u32 coarse0 = phase & Crossing::coarse_mask;
  if (freq == FreqIndex::mts_800) {
    coarse0 = (phase + Crossing::coarse_added_at_800) & Crossing::coarse_mask;
    Mc::crossing.write(static_cast<u8>((phase & Crossing::keep_high_nibble) | coarse0));
  }

  // The computed path: at 667 MT/s, and at 800 MT/s once calibrated.
  const bool computed = freq == FreqIndex::mts_667 || (freq == FreqIndex::mts_800 && calibrated);
  Reference ref{coarse0, fine0, 0, 0, 0, 0};
  if (computed) {
    const u16(&units)[2] = at(phase_step_units, at(freq_fsb_class, row));
    ref.unit_coarse = at(units, 0);
    ref.unit_fine = at(units, 1);
    ref.position = coarse0 * ref.unit_coarse + fine0 * ref.unit_fine;
    ref.period = DelayLimits::period_per_10ps * at(clock_period_10ps, freq);
  }

  // ---- per channel ----
  for (u32 c = 0; c < kChannels; ++c) {
    if (populated(cfg, c)) program_channel(cfg, c, computed, ref);
  }

  // ---- closing ----
  // MC 0x19C towards its value.
  const u16 v19c = at(mc19c_values, freq_row);
  for (u16 keep : ClosingRegs::r19c_keeps) SetupRegs::r19c.update(keep, v19c);
  (void)SetupRegs::r19c.read();
  SetupRegs::r19c.write(v19c);

  // Rank-dependent bytes.
  for (u32 c = 0; c < kChannels; ++c) {
    if (!populated(cfg, c)) continue;
    const u8 m = cfg->rank_mask[c];
    Ch::io_5d0_byte.update(c, ClosingRegs::r5d0_keep, ClosingRegs::r5d0_value);
    (void)ClosingRegs::r5d8.read(c);
    ClosingRegs::r5d8.write(c, static_cast<u8>(ClosingRegs::r5d8_base |
                              ((~m & ClosingRegs::rank_bits) << ClosingRegs::r5d8_rank_shift)));
    ClosingRegs::r5d9.update(c, ClosingRegs::r5d9_keep, ClosingRegs::r5d9_value);
    ClosingRegs::r5dc.update(c, ClosingRegs::r5dc_keep, ClosingRegs::r5dc_value);
    if ((m & ClosingRegs::upper_ranks) != 0) ClosingRegs::r5dc.clear(c, ClosingRegs::upper_bit);
    if ((m & ClosingRegs::lower_ranks) != 0) ClosingRegs::r5dc.clear(c, ClosingRegs::lower_bit);
  }

  // Lane nibbles.
  for (u32 c = 0; c < kChannels; ++c) {
    if (!populated(cfg, c)) continue;
    const u8(&nibbles)[kLanes] = at(at(lane_nibbles, c), freq_row);
    for (u32 k = 0; k < kLanes; ++k)
      lane_registers[0].plus(kLaneRegisterStride * k).update(c, ClosingRegs::lane_keep, at(nibbles, k));
  }

  // Lane pairs.
  for (u32 c = 0; c < kChannels; ++c) {
    if (!populated(cfg, c)) continue;
    const u8(&pair)[4] = at(lane_pair_values, row);
    static_assert(LanePair::columns_per_channel * kChannels == count_of(lane_pair_values[0]));
    const u8 nibble = pair[LanePair::columns_per_channel * c];  // c < 2
    const u8 field = pair[LanePair::columns_per_channel * c + 1];
    for (u32 k = 0; k < kLanes; ++k)
      LanePair::nibble_reg(k).update(c, ClosingRegs::lane_keep, nibble);
    for (u32 k = 0; k < kLanes; ++k)
      LanePair::field_reg(k).update(c, ClosingRegs::pair_field_keep, field);
  }

  // MC 0x1E4 bit 5 cleared.
  SetupRegs::r1e4.clear(ClosingRegs::r1e4_bit5);

  // CH 0x248 bit 20 cleared on each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (populated(cfg, c)) Ch::rcven.clear(c, Ch::rcven_carry.bits());
  }

  // Population-dependent values.
  const bool ch0 = populated(cfg, 0), ch1 = populated(cfg, 1);
  if (!ch0 && !ch1) fatal_stop(Fatal::no_channel);
  const u32 pop = ch0 && ch1 ? Population::both : ch0 ? Population::channel0_only
                                                      : Population::channel1_only;
  ClosingRegs::r1a0.write(at(at(mc1a0_values, freq_row), pop));
  SetupRegs::r1a4.write(at(at(mc1a4_values, freq_row), pop));

  // One read, then the value and the value with bit 0 set.
  {
    const u8 v = !calibrated ? at(mc18c_values, freq_row)
                 : freq == FreqIndex::mts_667 ? Mc18cCalibrated::at_667
                                    : Mc18cCalibrated::at_800;
    const u8 first = static_cast<u8>((ClosingRegs::r18c.read() & ClosingRegs::r18c_keep) | v);
    ClosingRegs::r18c.write(first);
    ClosingRegs::r18c.write(static_cast<u8>(first | ClosingRegs::bit0));
  }

  // MC 0x1E8 bit 0.
  ClosingRegs::r1e8.set(ClosingRegs::bit0);

  // CH 0x5F4 bit 0 of each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (populated(cfg, c)) Ch::rcven_ctl.set(c, field_bits<u8>(Ch::rcven_done));
  }
  return 1;
}

}  // namespace ddr2
