// I/O timing and clock-crossing set-up: the global crossing registers, the
// twelve timing groups of every populated channel (from fixed tables, or
// computed from the calibrated crossing phase at 667 and 800 MT/s), the
// per-lane fields and the registers that depend on which channels are
// populated.
#include "ddr2/io_timing_registers.hpp"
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

// A cell's flags byte: the near flag in bits 7:4, the after flag in 3:0.
struct FlagsByte {
  static constexpr Field near{4, 4}, after{0, 4};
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
                         CellFlags::near.pack(FlagsByte::near.unpack(cell.flags)) |
                         CellFlags::after.pack(FlagsByte::after.unpack(cell.flags)));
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
          static_cast<u8>(FlagsByte::near.pack(CellFlags::near.unpack(f)) | CellFlags::after.unpack(f))};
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
// Their fields are the groups' settings and flags that group_placement puts
// in them (CH 0x5D0 has more fields of its own: Ch::Io5d0).
struct GroupFlagReg : ChFields<u32, GroupFlagReg> {};
struct GroupFlagRegs {  // and CH 0x5D0
  static constexpr GroupFlagReg r5dc{0x5DC};
  static constexpr GroupFlagReg r5d8{0x5D8};
  static constexpr GroupFlagReg r5e0{0x5E0};
};
enum FlagReg : u8 { flags_5dc, flags_5d8, flags_5d0, flags_5e0, kFlagRegs };
constexpr GroupFlagReg group_flag_registers[kFlagRegs] = {
    GroupFlagRegs::r5dc, GroupFlagRegs::r5d8, {Ch::io_5d0.offset}, GroupFlagRegs::r5e0};

// The word registers of the delays, in the order they are written; `other`
// marks the register in the other channel's block.
enum DelayBlock : u8 { groups_0_3, groups_4_7, groups_8_11, kDelayRegs };
// The fine delay registers keep bits 15:12.
struct FineDelays : ChFields<u16, FineDelays> {
  static constexpr F<0, 12> delays{};
};
template <class R>
struct DelayRegister {
  R reg;
  bool other;
};
constexpr DelayRegister<ChReg<u16>> coarse_registers[kDelayRegs] = {
    {{0x510}, false}, {{0x50C}, true}, {{0x508}, true}};
constexpr DelayRegister<FineDelays> fine_registers[kDelayRegs] = {
    {{0x51C}, false}, {{0x518}, true}, {{0x514}, true}};

// Both lists step down by a word register, and all but the first register
// are in the other channel's block: the writes go by that rule.
constexpr u32 kDelayStride = 4;
template <class R>
constexpr bool delay_list_follows_the_rule(const DelayRegister<R> (&list)[kDelayRegs]) {
  for (u32 i = 0; i < kDelayRegs; ++i) {
    if (list[i].reg.offset != list[0].reg.offset - kDelayStride * i) return false;
    if (list[i].other != (i != 0)) return false;
  }
  return true;
}
static_assert(delay_list_follows_the_rule(coarse_registers) &&
              delay_list_follows_the_rule(fine_registers));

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

// The widths of a group's fields, wherever group_placement puts them.
struct GroupFieldMask {
  static constexpr u32 setting = 0x3;
  static constexpr u32 flag = 0x1;
  static constexpr u32 coarse = 0xF;
  static constexpr u32 fine = 0x7;
};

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
  im.setting[p.setting.reg] |= (e.setting & GroupFieldMask::setting) << p.setting.shift;
  im.coarse[p.coarse.reg] |= (e.coarse & GroupFieldMask::coarse) << p.coarse.shift;
  im.fine[p.fine.reg] |= (e.fine & GroupFieldMask::fine) << p.fine.shift;
  im.near[p.near.reg] |= (e.near & GroupFieldMask::flag) << p.near.shift;
  im.after[p.after.reg] |= (e.after & GroupFieldMask::flag) << p.after.shift;
}

// The bits of the flag registers that each kind owns, over all groups.
struct FlagMasks {
  GroupFlagReg::Fields setting[kFlagRegs], near[kFlagRegs], after[kFlagRegs];
};
constexpr FlagMasks flag_masks = []() consteval {
  using Fields = GroupFlagReg::Fields;
  FlagMasks m{};
  for (const GroupPlacement& p : group_placement) {
    m.setting[p.setting.reg] = m.setting[p.setting.reg] | Fields::of_table(GroupFieldMask::setting << p.setting.shift);
    m.near[p.near.reg] = m.near[p.near.reg] | Fields::of_table(GroupFieldMask::flag << p.near.shift);
    m.after[p.after.reg] = m.after[p.after.reg] | Fields::of_table(GroupFieldMask::flag << p.after.shift);
  }
  return m;
}();

// A channel's images into the registers.
void write_groups(u32 c, const GroupImages& im) {
  const u32 other = kChannels - 1 - c;
  // Settings.
  for (u32 i = 0; i < kFlagRegs; ++i)
    at(group_flag_registers, i).update(c, flag_masks.setting[i].in_place(im.setting[i]));
  // Coarse delays, plain writes.
  for (u32 i = 0; i < kDelayRegs; ++i)
    coarse_registers[0].reg.minus(kDelayStride * i).write(i != 0 ? other : c, static_cast<u16>(im.coarse[i]));
  // Fine delays, bits 15:12 kept.
  for (u32 i = 0; i < kDelayRegs; ++i)
    fine_registers[0].reg.minus(kDelayStride * i)
        .update(i != 0 ? other : c, FineDelays::delays.in_place(static_cast<u16>(im.fine[i])));
  // Near flags.
  for (u32 i = 0; i < kFlagRegs; ++i)
    at(group_flag_registers, i).update(c, flag_masks.near[i].in_place(im.near[i]));
  // After flags.
  for (u32 i = 0; i < kFlagRegs; ++i)
    at(group_flag_registers, i).update(c, flag_masks.after[i].in_place(im.after[i]));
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
  return {cell.setting, cell.coarse, cell.fine, static_cast<u8>(cell.flags >> FlagsByte::near.shift),
          static_cast<u8>(FlagsByte::after.unpack(cell.flags))};
}

// ---- other tables ------------------------------------------------------------

// MC 0x199 by fsb * 3 + (freq - 1).
constexpr u8 mc199_values[] = {
    0x1A, 0x0A, 0x0A,  // FSB 1066
    0x1A, 0x10, 0x10,  // FSB 533
    0x1A, 0x10, 0x10,  // FSB 800
};
static_assert(count_of(mc199_values) == kFsbFreqRows);
// MC 0x1E4 bits 3:0 by fsb * 3 + (freq - 1).
constexpr u8 mc1e4_nibbles[] = {
    0xB, 0x8, 0x8,  // FSB 1066
    0xB, 0x0, 0x0,  // FSB 533
    0xB, 0x9, 0x9,  // FSB 800
};
static_assert(count_of(mc1e4_nibbles) == kFsbFreqRows);
// MC 0x1AC bits 4:1 by fsb; at 533 MT/s the FSB-533 entry whatever the FSB.
constexpr u8 mc1ac_values[] = {0x0, 0x5, 0x2};
static_assert(count_of(mc1ac_values) == kFsbCodes);
constexpr u32 kMc1acRow533 = 1;
// MC 0x19C by freq - 1.
constexpr u16 mc19c_values[] = {0xA74E, 0xA64C, 0xA040};
static_assert(count_of(mc19c_values) == kServedFreqs);
// MC 0x1A0 and MC 0x1A4 by freq - 1 and population (channel 0 only,
// channel 1 only, both).
constexpr u16 mc1a0_values[][3] = {
    {0x1100, 0x0011, 0x1111},  // 533 MT/s
    {0x3300, 0x0033, 0x3333},  // 667 MT/s
    {0xFF00, 0x00FF, 0xFFFF},  // 800 MT/s
};
static_assert(count_of(mc1a0_values) == kServedFreqs);
constexpr u16 mc1a4_values[][3] = {
    {0x100F, 0x13C0, 0x13CF},  // 533 MT/s
    {0x100F, 0x13C0, 0x13CF},  // 667 MT/s
    {0x100F, 0x13C0, 0x13CF},  // 800 MT/s
};
static_assert(count_of(mc1a4_values) == kServedFreqs);
struct Population {
  static constexpr u32 channel0_only = 0, channel1_only = 1, both = 2;
};
// MC 0x18C bits 5:1 by freq - 1, unless the calibration succeeded.
constexpr u8 mc18c_values[] = {0x10, 0x1A, 0x10};
static_assert(count_of(mc18c_values) == kServedFreqs);
struct Mc18cCalibrated {
  static constexpr u8 at_667 = 0x0A;
  static constexpr u8 at_800 = 0x12;
};
// Lane nibble by channel, freq - 1 and lane.
constexpr u8 lane_nibbles[kChannels][kServedFreqs][kLanes] = {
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
// The byte register of each lane (CH), 0x10 apart: the lane nibble in
// bits 3:0.
struct LaneReg : ChFields<u8, LaneReg> {
  static constexpr F<0, 4> nibble{};
};
constexpr LaneReg lane_registers[kLanes] = {{0x55C}, {0x56C}, {0x57C}, {0x58C},
                                            {0x59C}, {0x5AC}, {0x5BC}, {0x5CC}};
static_assert(values_below(lane_nibbles, LaneReg::nibble.mask() + 1u));
constexpr u32 kLaneRegisterStride = 0x10;
static_assert(evenly_spaced(lane_registers, kLaneRegisterStride));
// By fsb * 3 + (freq - 1): channel 0 CH 0x550 nibble, channel 0 CH 0x554
// field, channel 1 CH 0x550 nibble, channel 1 CH 0x554 field.
constexpr u8 lane_pair_values[][4] = {
    {2, 5, 2, 3}, {3, 4, 3, 1}, {2, 2, 2, 0},  // FSB 1066: 533, 667, 800
    {2, 5, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0},  // FSB 533
    {2, 5, 2, 3}, {3, 5, 3, 3}, {2, 2, 1, 0},  // FSB 800
};
static_assert(count_of(lane_pair_values) == kFsbFreqRows);
struct LanePair {
  struct NibbleReg : ChFields<u8, NibbleReg> {
    static constexpr F<0, 4> nibble{};
  };
  struct FieldReg : ChFields<u8, FieldReg> {
    static constexpr F<0, 3> field{};
  };
  static constexpr NibbleReg nibble_lane0{0x550};
  static constexpr FieldReg field_lane0{0x554};
  static constexpr u32 stride = 0x10;              // the next lane's pair
  static constexpr u32 columns_per_channel = 2;
  static constexpr NibbleReg nibble_reg(u32 k) { return nibble_lane0.plus(stride * k); }
  static constexpr FieldReg field_reg(u32 k) { return field_lane0.plus(stride * k); }
};
// Both written without a mask: the table's values fit their fields.
constexpr bool lane_pairs_fit() {
  for (const auto& row : lane_pair_values)
    for (u32 c = 0; c < kChannels; ++c)
      if (row[LanePair::columns_per_channel * c] > LanePair::NibbleReg::nibble.mask() ||
          row[LanePair::columns_per_channel * c + 1] > LanePair::FieldReg::field.mask())
        return false;
  return true;
}
static_assert(lane_pairs_fit());

// The crossing phase at 800 MT/s moves this many coarse steps later.
constexpr u32 kCoarseAddedAt800 = 2;

struct ClosingRegs {
  static constexpr u32 io_5d0_bits_2_0 = 0x04;
  // CH 0x5D8: the absent ranks of the channel in bits 5:2, bits 7:6 set.
  struct R5d8 : ChFields<u8, R5d8> {
    static constexpr F<2, 4> absent{};
    static constexpr F<6, 2> bits_7_6{};
  };
  static constexpr R5d8 r5d8{0x5D8};
  struct R5d9 : ChFields<u8, R5d9> {
    static constexpr F<0, 6> bits_5_0{};
  };
  static constexpr R5d9 r5d9{0x5D9};
  static constexpr u32 r5d9_value = 0x17;
  // CH 0x5DC: bits 3:2 = 10b; bit 1 cleared when the channel's second DIMM
  // has a rank, bit 0 when its first DIMM has one.
  struct R5dc : ChFields<u8, R5dc> {
    static constexpr F<0, 1> first_dimm{};
    static constexpr F<1, 1> second_dimm{};
    static constexpr F<2, 2> bits_3_2{};
  };
  static constexpr R5dc r5dc{0x5DC};
  static constexpr u32 r5dc_bits_3_2 = 2;
  static constexpr McReg<u16> r1a0{0x1A0};
  // MC 0x18C: a setting in bits 5:1 (the table's values in place), then bit 0.
  struct R18c : McFields<u8, R18c> {
    static constexpr F<0, 1> bit0{};
    static constexpr F<1, 5> setting{};
  };
  static constexpr R18c r18c{0x18C};
  struct R1e8 : McFields<u8, R1e8> {
    static constexpr F<0, 1> bit0{};
  };
  static constexpr R1e8 r1e8{0x1E8};
};

// The ranks of a channel's rank mask on its first and on its second DIMM.
constexpr u8 kFirstDimmRanks = 0x03;
constexpr u8 kSecondDimmRanks = 0x0C;

// Written without a mask: the tables' values fit their fields (MC 0x18C's
// in place).
static_assert(values_below(mc1e4_nibbles, SetupRegs::R1e4::setting.mask() + 1u) &&
              values_below(mc1ac_values, Mc::Io1ac::fsb_setting.mask() + 1u));
constexpr bool mc18c_values_in_place() {
  for (u8 v : mc18c_values)
    if ((v & ~ClosingRegs::R18c::setting.bits()) != 0) return false;
  return (Mc18cCalibrated::at_667 & ~ClosingRegs::R18c::setting.bits()) == 0 &&
         (Mc18cCalibrated::at_800 & ~ClosingRegs::R18c::setting.bits()) == 0;
}
static_assert(mc18c_values_in_place());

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
  if (!computed) Mc::crossing.clear(Mc::Crossing::coarse | Mc::Crossing::fine);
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
  using S = SetupRegs;
  S::r199.write(static_cast<u8>(v199 | S::R199::pulse.bits()));
  S::r199.write(v199);
  S::r1e4.update(S::R1e4::setting.to_placed(at(mc1e4_nibbles, row)));
  static_assert(evenly_spaced(S::bit0_cleared, S::bit0_stride));
  for (u32 i = 0; i < count_of(S::bit0_cleared); ++i)
    S::bit0_cleared[0].plus(S::bit0_stride * i).clear(S::Bit0Cleared::bit0);
  S::r1e0.update(S::R1e0::bits_12_0.to(S::r1e0_value));
  S::r9ff.set(S::R9ff::bit7);
  // One read, then the value and the value with its pulse bit cleared.
  {
    const u8 v = at(mc1ac_values, freq == FreqIndex::mts_533 ? kMc1acRow533 : cfg->fsb);
    const u8 first = Mc::Io1ac::fsb_setting.put_placed(Mc::io_1ac.read(), v);
    Mc::io_1ac.write(first);
    Mc::io_1ac.write(Mc::Io1ac::pulse.put(first, 0));
  }
  Mc::io_ctl.update(Mc::IoCtl::high.to(S::io_ctl_high));
  // The crossing phase and its neighbours to their start values.
  Mc::crossing_word.write(0);
  S::r19c.write(S::r19c_start);
  S::r1a4.write(S::r1a4_start);
  // The two calibrations at 667 and 800 MT/s.
  bool calibrated = false;
  if (freq == FreqIndex::mts_667 || freq == FreqIndex::mts_800) {
    (void)align_clock_phase(cfg);
    calibrated = center_crossing_phase(cfg) == 0;
  }
  // Bit 14 set on channel 0, cleared on channel 1.
  S::r5e8.set(S::Bit14::bit14);
  S::r9e8.clear(S::Bit14::bit14);
  // The reference phase; at 800 MT/s two coarse steps later.
  const u8 phase = Mc::crossing.read();
  const u32 fine0 = Mc::Crossing::fine.get(phase);
  u32 coarse0 = Mc::Crossing::coarse.get(phase);
  if (freq == FreqIndex::mts_800) {
    coarse0 = Mc::Crossing::coarse.get(static_cast<u8>(phase + kCoarseAddedAt800));
    Mc::crossing.write(Mc::Crossing::coarse.put(phase, coarse0));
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
  for (const S::R19c::Fields& kept : S::r19c_kept) S::r19c.update(kept.keeping(v19c));
  (void)S::r19c.read();
  S::r19c.write(v19c);

  // Rank-dependent bytes.
  for (u32 c = 0; c < kChannels; ++c) {
    if (!populated(cfg, c)) continue;
    const u8 m = cfg->rank_mask[c];
    using C = ClosingRegs;
    Ch::io_5d0_byte.update(c, Ch::Io5d0Byte::bits_2_0.to(C::io_5d0_bits_2_0));
    (void)C::r5d8.read(c);
    C::r5d8.write(c, static_cast<u8>(C::R5d8::bits_7_6.bits() | C::R5d8::absent.pack(~m)));
    C::r5d9.update(c, C::R5d9::bits_5_0.to(C::r5d9_value));
    C::r5dc.update(c, C::R5dc::bits_3_2.to(C::r5dc_bits_3_2));
    if ((m & kSecondDimmRanks) != 0) C::r5dc.clear(c, C::R5dc::second_dimm);
    if ((m & kFirstDimmRanks) != 0) C::r5dc.clear(c, C::R5dc::first_dimm);
  }

  // Lane nibbles.
  for (u32 c = 0; c < kChannels; ++c) {
    if (!populated(cfg, c)) continue;
    const u8(&nibbles)[kLanes] = at(at(lane_nibbles, c), freq_row);
    for (u32 k = 0; k < kLanes; ++k)
      lane_registers[0].plus(kLaneRegisterStride * k).update(c, LaneReg::nibble.to_placed(at(nibbles, k)));
  }

  // Lane pairs.
  for (u32 c = 0; c < kChannels; ++c) {
    if (!populated(cfg, c)) continue;
    const u8(&pair)[4] = at(lane_pair_values, row);
    static_assert(LanePair::columns_per_channel * kChannels == count_of(lane_pair_values[0]));
    const u8 nibble = pair[LanePair::columns_per_channel * c];  // c < 2
    const u8 field = pair[LanePair::columns_per_channel * c + 1];
    for (u32 k = 0; k < kLanes; ++k)
      LanePair::nibble_reg(k).update(c, LanePair::NibbleReg::nibble.to_placed(nibble));
    for (u32 k = 0; k < kLanes; ++k)
      LanePair::field_reg(k).update(c, LanePair::FieldReg::field.to_placed(field));
  }

  // MC 0x1E4 bit 5 cleared.
  S::r1e4.clear(S::R1e4::bit5);

  // CH 0x248 bit 20 cleared on each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (populated(cfg, c)) Ch::rcven.clear(c, Ch::Rcven::carry);
  }

  // Population-dependent values.
  const bool ch0 = populated(cfg, 0), ch1 = populated(cfg, 1);
  if (!ch0 && !ch1) fatal_stop(Fatal::no_channel);
  const u32 pop = ch0 && ch1 ? Population::both : ch0 ? Population::channel0_only
                                                      : Population::channel1_only;
  ClosingRegs::r1a0.write(at(at(mc1a0_values, freq_row), pop));
  S::r1a4.write(at(at(mc1a4_values, freq_row), pop));

  // One read, then the value and the value with bit 0 set.
  {
    const u8 v = !calibrated ? at(mc18c_values, freq_row)
                 : freq == FreqIndex::mts_667 ? Mc18cCalibrated::at_667
                                    : Mc18cCalibrated::at_800;
    const u8 first = ClosingRegs::R18c::setting.put_in_place(ClosingRegs::r18c.read(), v);
    ClosingRegs::r18c.write(first);
    ClosingRegs::r18c.write(static_cast<u8>(first | ClosingRegs::R18c::bit0.bits()));
  }

  ClosingRegs::r1e8.set(ClosingRegs::R1e8::bit0);

  // CH 0x5F4 bit 0 of each populated channel.
  for (u32 c = 0; c < kChannels; ++c) {
    if (populated(cfg, c)) Ch::rcven_ctl.set(c, Ch::RcvenCtl::done);
  }
  return 1;
}

}  // namespace ddr2
