/*
 * Names progress codes, turns frequency and FSB indexes into rates and clock periods, and gives
 * the timing-field limits and the receive-enable scale. The progress texts, timing limits and fine
 * weights are literal tables here, while rates, periods and stop codes come from the ddr2 headers.
 * The functions are lookups and arithmetic over constant data, so they share no changing state and
 * need no call order.
 */
#include "tools/module_terms.hpp"

#include <cstring>
#include <iterator>
#include <stdexcept>

#include "ddr2/stops.hpp"
#include "ddr2/tables.hpp"

namespace tool {

namespace {
struct CodeName {
  u8 code;
  const char* text;
};
// The step each progress code stands for.
constexpr CodeName kProgress[] = {
    {0xA0, "entry"},
    {0x01, "host bridge set-up and controller window"},
    {0x02, "TPM wait done"},
    {0x03, "in-progress check"},
    {0xDD, "full path: SPD analysis"},
    {0x04, "DIMM validation: memory type"},
    {0x05, "DIMM validation: module type"},
    {0x06, "DIMM validation"},
    {0x07, "DIMM validation: ranks"},
    {0x08, "DIMM validation: device width and banks"},
    {0x09, "frequency selection: FSB code"},
    {0x10, "frequency and CAS-latency search"},
    {0x11, "timing derivation: tRAS"},
    {0x12, "timing derivation: tRP"},
    {0x13, "timing derivation: tRCD"},
    {0x14, "timing derivation: refresh"},
    {0x15, "timing derivation: burst length"},
    {0x16, "timing derivation: tWR"},
    {0x17, "timing derivation: tRFC"},
    {0x18, "timing derivation: tWTR"},
    {0x19, "timing derivation: tRRD"},
    {0x20, "timing derivation: tRTP"},
    {0x21, "rank geometry and population codes"},
    {0x22, "programming sequence: warm-start check"},
    {0x23, "channel-done bits"},
    {0x24, "memory frequency"},
    {0x25, "clock set-up"},
    {0x26, "clock set-up"},
    {0x27, "clock-ratio patterns"},
    {0x28, "frequency settings"},
    {0x29, "DRAM timing registers"},
    {0x30, "I/O timing and clock-crossing set-up"},
    {0x31, "drive settings"},
    {0x32, "latency tables"},
    {0x33, "compensation result"},
    {0x34, "default rank map"},
    {0x35, "channel set-up before DRAM initialisation"},
    {0x36, "DRAM initialisation commands"},
    {0x37, "channel set-up after DRAM initialisation"},
    {0x38, "receive-enable calibration"},
    {0x39, "rank boundaries"},
    {0x40, "channel mode"},
    {0x41, "memory map"},
    {0x42, "final channel settings"},
    {0x43, "closing writes"},
    {0x44, "done"},
    {0x45, "done"},
};

// The timing fields of the configuration in the order the reports show them.
constexpr TimingField kTimings[] = {
    {"tRCD", "trcd", 29, 3, 18, true, ddr2::Fatal::spd_trcd},
    {"tRP", "trp", 27, 3, 18, true, ddr2::Fatal::spd_trp},
    {"tRAS", "tras", 30, 9, 40, false, ddr2::Fatal::spd_tras},
    {"tWR", "twr", 36, 0, 15, true, ddr2::Fatal::spd_type},
    {"tRFC", "trfc", 42, 15, 78, false, ddr2::Fatal::spd_trfc},
    {"tRRD", "trrd", 28, 0, 15, true, ddr2::Fatal::spd_type},
    {"tRTP", "trtp", 38, 0, 15, true, ddr2::Fatal::spd_trtp},
    {"tWTR", "twtr", 37, 0, 15, true, ddr2::Fatal::spd_twtr},
};

// Receive-enable lane values: fine step W1 and offset W2 by row (row 1 at
// 533 MT/s, else the FSB code); lane values carry 4 x W2 of fixed delay.
struct FineWeights {
  unsigned step, offset;
};
// The row index picks step and offset together; with four offsets per lane value, rows 0, 1 and 2
// give insertion delays of 88, 92 and 92 ps.
constexpr FineWeights kFineWeights[3] = {{180, 22}, {183, 23}, {186, 23}};
constexpr unsigned kOffsetCount = 4;
constexpr unsigned kFreq533 = 1, kRowAt533 = 1;
// Lane 0 has the highest offset of a channel and the others run downward, so lane 8 of channel 0
// is at 0x5CC - 0x80 = 0x54C.
constexpr u32 kStatusLane0 = 0x5CC, kLaneStride = 0x10, kChannelStride = 0x400;
}  // namespace

const char* progress_name(u8 code) {
  // The codes are not in numeric order (0xA0 stands first), so this is a linear scan, not a binary
  // search.
  for (const CodeName& n : kProgress)
    if (n.code == code) return n.text;
  return "unknown progress code";
}

unsigned data_rate_mts(unsigned freq) {
  // The bound is tested before the table is read, so an index past the end gives 0.
  return freq < std::size(ddr2::data_rate_mts) ? ddr2::data_rate_mts[freq] : 0;
}
unsigned fsb_rate_mts(unsigned fsb) {
  return fsb < std::size(ddr2::fsb_rate_mts) ? ddr2::fsb_rate_mts[fsb] : 0;
}
unsigned clock_ps(unsigned freq) {
  // Table entries are tens of picoseconds: 375 becomes 3750 ps.
  return freq < std::size(ddr2::clock_period_10ps) ? 10u * ddr2::clock_period_10ps[freq] : 0;
}

// The span views a constexpr array with static storage, so it stays valid for the whole run.
// Stored values are clocks minus offset: tRAS at its limit of 40 clocks stores 31, tRFC at 78
// stores 63.
std::span<const TimingField> timing_fields() { return kTimings; }

const TimingField& timing_field(const char* key) {
  for (const TimingField& t : kTimings)
    if (std::strcmp(t.key, key) == 0) return t;
  throw std::logic_error(std::string("no timing field ") + key);
}

unsigned cas_latency(unsigned cas) { return cas + 3; }

u32 rcven_lane_status(unsigned channel, unsigned lane) {
  // Channel 1, lane 2 gives 0x400 + 0x5CC - 0x20 = 0x9AC. Neither argument is checked, so the
  // caller keeps them in range.
  return kChannelStride * channel + kStatusLane0 - kLaneStride * lane;
}

std::optional<FineScale> rcven_fine_scale(unsigned freq, unsigned fsb) {
  // At frequency index 1 the FSB code is ignored and row 1 serves; otherwise the code is the row,
  // and a code of 3 or more gives nullopt.
  const unsigned row = freq == kFreq533 ? kRowAt533 : fsb;
  if (row >= std::size(kFineWeights)) return std::nullopt;
  return FineScale{kFineWeights[row].step, kOffsetCount * kFineWeights[row].offset};
}

}  // namespace tool
