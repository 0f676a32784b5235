// What the programmed registers mean to the memory check: the DRAM timings
// of a channel, the host bridge's memory map, the channel-mode block and the
// rank boundaries and geometry codes, and the decode of a system address to
// a DRAM cell. Every reading of a register field the check relies on lives
// here (docs/memory-check.md gives the reasons for each).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "sim/regfile.hpp"
#include "sim/types.hpp"

namespace sim {

inline constexpr u64 kMiB = u64{1} << 20;
inline constexpr u64 k64MiB = u64{64} << 20;
inline constexpr u64 k4GiB = u64{1} << 32;

// The memory clock the frequency field MC 0xC00 bits 6:4 names; nullopt for
// a value that names none.
struct ClockReading {
  unsigned rate_mts;
  u32 period_ps;
};
std::optional<ClockReading> clock_of_field(unsigned freq_field);

// The timings one channel's registers carry, in memory clocks.
struct ProgrammedTiming {
  unsigned freq_field = 0;       // MC 0xC00 bits 6:4
  u32 tck_ps = 0;                // 0: the field names no clock
  unsigned data_rate_mts = 0;
  unsigned cl = 0;               // CH 0x258 bits 15:11, less 6
  unsigned trcd = 0;             // the smaller of the two copies below
  unsigned trcd_256 = 0;         // CH 0x256 bits 15:12
  unsigned trcd_258 = 0;         // CH 0x258 bits 23:16
  unsigned trp = 0;              // CH 0x252 bits 17:13
  unsigned trpa = 0;             // CH 0x252 bits 12:9 (CH 0x25B the same), the smaller
  unsigned tras = 0;             // CH 0x250 bits 15:11
  int trfc = 0;                  // CH 0x252 bits 8:0 (CH 0x25B the same), the smaller, less 10
  unsigned trfc_field = 0;
  unsigned write_to_precharge = 0;  // CH 0x250 bits 10:6
  int twr = 0;                   // write to precharge less write latency and burst
  unsigned tfaw = 0;             // CH 0x252 bits 26:22
  unsigned trefi = 0;            // CH 0x268 bits 21:8
};

ProgrammedTiming read_timing(const RegFile& mc, unsigned channel);

// The register each timing parameter is read from, for messages and tables.
struct TimingSource {
  static constexpr const char* cl = "CH 0x258 bits 15:11";
  static constexpr const char* trcd = "CH 0x256 bits 15:12 / CH 0x258 bits 23:16";
  static constexpr const char* trp = "CH 0x252 bits 17:13";
  static constexpr const char* trpa = "CH 0x252 / 0x25B bits 12:9";
  static constexpr const char* tras = "CH 0x250 bits 15:11";
  static constexpr const char* trfc = "CH 0x252 / 0x25B bits 8:0";
  static constexpr const char* twr = "CH 0x250 bits 10:6";
  static constexpr const char* tfaw = "CH 0x252 bits 26:22";
  static constexpr const char* trefi = "CH 0x268 bits 21:8";
  static constexpr const char* clock = "MC 0xC00 bits 6:4";
};

// Rows, columns and banks of a rank as a geometry code describes it (or as
// its devices have them), and the devices' width (0 where not known). The
// rank is 64 bits wide: a cell is one 8-byte word.
struct RankGeometry {
  unsigned row_bits = 0, col_bits = 0, bank_bits = 0;
  unsigned device_width = 0;
  u64 bytes() const { return u64{8} << (row_bits + col_bits + bank_bits); }
  // The same cells: rows, columns and banks.
  bool same_cells(const RankGeometry& o) const {
    return row_bits == o.row_bits && col_bits == o.col_bits && bank_bits == o.bank_bits;
  }
};
std::optional<RankGeometry> geometry_of_code(unsigned code);

struct AddressMap {
  // Host bridge.
  u64 low_top = 0;         // HB 0xB0 bits 15:4, MB
  u64 top_of_memory = 0;   // HB 0xA0, 64 MB units
  bool remap = false;      // HB 0x98 and 0x9A hold a window
  u64 remap_base = 0;      // HB 0x98, 64 MB units
  u64 remap_end = 0;       // HB 0x9A (inclusive limit) + 64 MB
  u64 upper_top = 0;       // HB 0xA2, MB
  // Channel mode.
  u64 interleaved = 0;     // MC 0x104, MB
  u64 non_interleaved = 0; // MC 0x102, MB
  u64 channel_boundary = 0;  // MC 0x108, MB (not used by the decode)
  u64 rest_start = 0;      // MC 0x10A, MB: channel address of the non-interleaved part
  u8 mode = 0;             // MC 0x110
  // Ranks, per channel.
  std::array<std::array<u64, 4>, 2> rank_top{};   // CH 0x200..0x206, 64 MB units
  std::array<std::array<u8, 4>, 2> geometry_code{};  // CH 0x208..0x20B
  std::array<u8, 2> ranks_present{};  // CH 0x262 bits 7:4, bit r for rank r of the channel

  // Mode byte: bit 2 sends the non-interleaved part to the one channel named
  // by bit 0; without it the channels are stacked, channel 0 first.
  bool stacked() const { return (mode & 0x04) == 0; }
  unsigned rest_channel() const { return mode & 0x01; }
};

AddressMap read_address_map(const RegFile& mc, const RegFile& hb);

// Where each rank of a channel lies in the channel's addresses: [start, end).
// Boundaries count the channel's ranks cumulatively from 0; stacked channel
// 1's count on from channel 0's top (CH 0x206 of channel 0), and its words
// from its highest present rank up hold the total of both channels instead,
// so that rank ends at the total. A span whose end is not above its start
// is empty.
struct RankSpan {
  u64 start = 0, end = 0;
};
std::array<RankSpan, 4> rank_spans(const AddressMap& map, unsigned channel);

// Where one system address goes.
struct Target {
  bool dram = false;
  std::string why;         // for an address that reaches no DRAM
  u64 memory = 0;          // memory address (after the remap window)
  unsigned channel = 0;
  u64 channel_address = 0;
  unsigned rank = 0;       // 0..7
  u64 rank_offset = 0;     // as the controller drives it (modulo the programmed size)
  unsigned bank = 0, row = 0, col = 0;  // as the controller drives them
  // System bytes from this address on that decode alike: the same outcome,
  // and (when it reaches a rank) consecutive offsets in the same rank, of
  // both channels where they interleave.
  u64 room = 0;
};

// The channel address to rank step alone. room: channel bytes from here on
// within the same rank and before the programmed size wraps.
Target decode_channel(const AddressMap& map, unsigned channel, u64 channel_address);

// The system address to memory address step alone; nullopt for an address
// the host bridge sends nowhere (why says where it is).
std::optional<u64> system_to_memory(const AddressMap& map, u64 system, std::string* why);
Target decode(const AddressMap& map, u64 system);

// The steps of the decode, shared by `decode` and the cell decoder below.

// The memory address the host bridge sends a system address to; nullopt
// for one it sends nowhere.
[[gnu::always_inline]] inline std::optional<u64> memory_of(const AddressMap& map, u64 system) {
  if (system < map.low_top) return system;
  if (map.remap && system >= map.remap_base && system < map.remap_end)
    return map.low_top + (system - map.remap_base);
  if (system >= k4GiB && system < map.top_of_memory) return system;
  return std::nullopt;
}

// Where the channel-mode block sends a memory address: the interleaved part
// alternates 64-byte lines between the channels; the rest is stacked
// (channel 0 up to its top, then channel 1) or goes to the one channel the
// mode names, from its rest start. nullopt beyond the two sizes.
inline constexpr unsigned kInterleaveBit = 6;  // 64-byte lines alternate
struct ChannelAddress {
  unsigned channel;
  u64 address;
};
[[gnu::always_inline]] inline std::optional<ChannelAddress> channel_of(const AddressMap& map,
                                                                       u64 m) {
  const u64 line = u64{1} << kInterleaveBit;
  if (m < map.interleaved)
    return ChannelAddress{static_cast<unsigned>((m >> kInterleaveBit) & 1),
                          ((m >> (kInterleaveBit + 1)) << kInterleaveBit) | (m & (line - 1))};
  if (m < map.interleaved + map.non_interleaved) {
    if (map.stacked()) return ChannelAddress{m < map.rank_top[0][3] * k64MiB ? 0u : 1u, m};
    return ChannelAddress{map.rest_channel(), map.rest_start + (m - map.interleaved)};
  }
  return std::nullopt;
}

// The controller drives only the address lines the code gives the rank: the
// offset within the rank (modulo its size, a power of two) and its column,
// bank and row, by the masks and shifts of the rank's geometry.
struct LineMasks {
  u64 size_mask = 0;  // the rank's bytes - 1
  u64 col_mask = 0, bank_mask = 0;
  unsigned col_bits = 0, row_shift = 0;
};
LineMasks masks_of(const RankGeometry& g);
struct Lines {
  u64 rank_offset;
  unsigned bank, row, col;
};
[[gnu::always_inline]] inline Lines lines_of(const LineMasks& m, u64 offset_in_span) {
  const u64 rank_offset = offset_in_span & m.size_mask;
  const u64 word = rank_offset >> 3;
  return {rank_offset, static_cast<unsigned>((word >> m.col_bits) & m.bank_mask),
          static_cast<unsigned>(word >> m.row_shift), static_cast<unsigned>(word & m.col_mask)};
}

// The cell a system address reaches, by the same decode as `decode` but
// without its texts and its room: what the memory test needs of each address
// it samples. dram is false for an address that reaches no cell (decode's
// why gives the reason).
struct Cell {
  bool dram = false;
  unsigned channel = 0, rank = 0;      // rank 0..7
  unsigned bank = 0, row = 0, col = 0;  // as the controller drives them
};

// The decode with the rank spans and geometry codes of both channels worked
// out once, for many addresses of one map.
class CellDecoder {
 public:
  explicit CellDecoder(const AddressMap& map);
  [[gnu::always_inline]] Cell operator()(u64 system) const {
    Cell cell;
    const std::optional<u64> m = memory_of(map_, system);
    if (!m) return cell;
    const std::optional<ChannelAddress> ca = channel_of(map_, *m);
    if (!ca) return cell;
    const std::array<RankLines, 4>& ranks = ranks_[ca->channel];
    unsigned i = 0;
    while (i < 4 && ca->address >= ranks[i].end) ++i;
    if (i == 4 || ca->address < ranks[i].start || !ranks[i].geometry) return cell;
    const Lines l = lines_of(ranks[i].masks, ca->address - ranks[i].start);
    cell.dram = true;
    cell.channel = ca->channel;
    cell.rank = 4 * ca->channel + i;
    cell.bank = l.bank;
    cell.row = l.row;
    cell.col = l.col;
    return cell;
  }

 private:
  AddressMap map_;
  // Each rank of each channel: its span (rank_spans) and, where its code
  // names a geometry, the masks and shifts of its address lines.
  struct RankLines {
    u64 start = 0, end = 0;
    bool geometry = false;
    LineMasks masks;
  };
  std::array<std::array<RankLines, 4>, 2> ranks_{};
};

}  // namespace sim
