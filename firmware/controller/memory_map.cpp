// System memory map: top of memory, the low top below the PCI hole, the
// remap window above 4 GB and the graphics and translation-table bases.
#include "ddr2/memory_map.hpp"
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

// What a pci_hole_mb of 0 stands for.
struct DefaultHole {
  static constexpr u32 hole_mb = 1024;
  static constexpr u16 gfx_mb = 0;
  static constexpr u16 gtt_mb = 1;
};

constexpr u32 kFourGbMb = 4096;
constexpr u16 kMaxGraphicsMb = 8;

constexpr u32 min_u32(u32 x, u32 y) { return x < y ? x : y; }
constexpr u32 max_u32(u32 x, u32 y) { return x > y ? x : y; }
constexpr u32 round_down_64mb(u32 mb) { return mb & ~(MapUnits::unit_mb - 1); }

}  // namespace

void program_memory_map(const MemConfig* cfg, const MemInitInput* input) {
  // A hole of 0 stands for the default request.
  u32 hole = input->pci_hole_mb;
  u16 gfx = input->gfx_mem_mb;
  u16 gtt = input->gtt_mem_mb;
  if (hole == 0) {
    hole = DefaultHole::hole_mb;
    gfx = DefaultHole::gfx_mb;
    gtt = DefaultHole::gtt_mb;
  }

  // A hole above 4 GB has no low top to leave below it.
  if (gfx > kMaxGraphicsMb || gtt > kMaxGraphicsMb || hole > kFourGbMb) {
    fatal_stop(Fatal::map_request);
  }

  // The memory below the hole and the memory behind it.
  const u32 total = u32{cfg->ch_size_mb[0]} + u32{cfg->ch_size_mb[1]};
  u32 low = min_u32(kFourGbMb - hole, total);
  const u32 excess = total - low;

  // Remap window for the memory hidden behind the hole.
  const bool remap = excess > MapUnits::unit_mb;
  u32 base = 0;
  u32 limit = 0;
  u32 upper = total;
  if (remap) {
    const u32 total64 = round_down_64mb(total);
    low = round_down_64mb(low);
    base = max_u32(total64, kFourGbMb);
    const u32 span = min_u32(total64, kFourGbMb) - low;
    limit = base + span - MapUnits::unit_mb;
    upper = limit + MapUnits::unit_mb;
  }

  // The graphics memory and the table come out of the memory below the low
  // top: a request larger than that would wrap both bases.
  if (u32{gfx} + u32{gtt} > low) fatal_stop(Fatal::map_request);

  // The host-bridge map registers.
  Hb::low_top.write(static_cast<u16>(low << MapUnits::low_top_shift));
  Hb::top.write(static_cast<u16>(total >> MapUnits::unit_shift));
  if (remap) {
    MapRegs::remap_base.write(static_cast<u16>(base >> MapUnits::unit_shift));
    MapRegs::remap_limit.write(static_cast<u16>(limit >> MapUnits::unit_shift));
  }
  Hb::upper_top.write(static_cast<u16>(upper));
  Hb::gfx_base.write((low - gfx) << MapUnits::bytes_shift);
  Hb::gtt_base.write((low - gfx - gtt) << MapUnits::bytes_shift);
}

}  // namespace ddr2
