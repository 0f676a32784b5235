/*
 * Runs the module's SPD reading and analysis on a throwaway machine, and explains from the result
 * why a DIMM was not found. The analysis leaves a read_ok mark per slot, which the explanation
 * sets against the board's straps and SMBus faults.
 */
#include "tools/spd/analysis.hpp"

#include <fmt/format.h>

#include "ddr2/module.hpp"
#include "tools/module/terms.hpp"

namespace tool {

namespace {
// Keeps no trace: a long run would hold every access in memory.
class DropTrace : public sim::TraceSink {
 public:
  void access(const sim::Access&) override {}
  void note(const std::string&) override {}
};
}  // namespace

SpdAnalysis analyze_board_spd(const sim::Board& board) {
  SpdAnalysis a;
  sim::Machine m(board);
  DropTrace drop;
  m.set_trace_sink(&drop);
  // A copy, so that nothing the analysis does to its input reaches the board.
  ddr2::MemInitInput input = board.input;
  a.result = m.call([&] {
    ddr2::read_spd_all(&a.spd);
    ddr2::analyze_spd(&input, &a.spd, &a.cfg);
  });
  return a;
}

std::optional<std::string> dimm_not_found(const sim::Board& b, const SpdAnalysis& a,
                                          unsigned slot) {
  if (!b.spd[slot]) return std::nullopt;
  const bool second = slot % 2 == 1, channel1 = slot >= 2;
  // The straps come before read_ok, so a slot they rule out is reported as such and not as a
  // failed read. Slot 3 is both second and on channel 1; with both bits set it gets the bit 4
  // text.
  if ((b.hb_e9 & kStrapNoSecondDimm) && second)
    return fmt::format("not read: HB 0xE9 = 0x{:02x}, bit 4 makes slots 1 and 3 unusable", b.hb_e9);
  if ((b.hb_e9 & kStrapNoChannel1) && channel1)
    return fmt::format("not read: HB 0xE9 = 0x{:02x}, bit 5 makes slots 2 and 3 unusable", b.hb_e9);
  if (a.spd.slot[slot].read_ok == 1) return std::nullopt;
  for (const sim::SmbusFault& f : b.smbus_faults)
    if (f.slot == slot)
      return fmt::format("its SPD read failed: the SMBus controller reports an error (status "
                         "0x{:02x}) at byte {}",
                         f.status, f.byte);
  return std::string("its SPD read failed");
}

}  // namespace tool
