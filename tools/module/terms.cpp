/*
 * Joins the names kept here to the module's own limit, saved-field and rate tables, so that a
 * caller can ask by row, key, index or MC offset. Static asserts tie the name tables to the
 * module's rows at compile time, which lets the name lookups index them directly. The timing
 * fields are assembled once, on first use, and handed out as views of that one vector. An unknown
 * row or key throws logic_error, while an index, code or offset without an entry gives 0, nullopt
 * or a fallback text.
 */
#include "tools/module/terms.hpp"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <vector>

#include "ddr2/limits.hpp"
#include "ddr2/records.hpp"
#include "ddr2/saved_block.hpp"
#include "ddr2/tables.hpp"
#include "tools/module/progress_names.hpp"

namespace tool {

namespace {
constexpr unsigned kLaneOffsets = 4;   // a lane value carries four fine-weight offsets
}  // namespace

namespace {
// The names of the timing fields, by their row of the module's timing_limits.
struct TimingName {
  ddr2::usize row;
  const char* name;
};
constexpr TimingName kTimingNames[] = {
    {ddr2::Timing::tras, "tRAS"}, {ddr2::Timing::trp, "tRP"},   {ddr2::Timing::trcd, "tRCD"},
    {ddr2::Timing::twr, "tWR"},   {ddr2::Timing::trfc, "tRFC"}, {ddr2::Timing::twtr, "tWTR"},
    {ddr2::Timing::trrd, "tRRD"}, {ddr2::Timing::trtp, "tRTP"},
};
static_assert(std::size(kTimingNames) == std::size(ddr2::timing_limits));
// timing_name indexes kTimingNames by row without a search, so the entry for row i must stand at
// position i.
constexpr bool timing_names_in_row_order() {
  for (ddr2::usize i = 0; i < std::size(kTimingNames); ++i)
    if (kTimingNames[i].row != i) return false;
  return true;
}
static_assert(timing_names_in_row_order());

// The names of the saved block's fields, each with the MemConfig byte it
// names: the checks below hold the rows to the module's saved_fields.
struct SavedFieldName {
  const char* name;
  unsigned cfg_offset;
};
// The offset comes from the member itself, so it follows a member that moves inside MemConfig;
// rank_mask[1] gives the byte of that element, not of the array.
#define DDR2_NAMED(name, member) {name, offsetof(ddr2::MemConfig, member)}
constexpr SavedFieldName kSavedFieldNames[] = {
    DDR2_NAMED("freq", freq),
    DDR2_NAMED("tckmax_ok", tckmax_ok),
    DDR2_NAMED("fsb", fsb),
    DDR2_NAMED("ecc", ecc),
    DDR2_NAMED("no_interleave", no_interleave),
    DDR2_NAMED("fast_refresh", fast_refresh),
    DDR2_NAMED("cas", cas),
    DDR2_NAMED("rank_mask[0]", rank_mask[0]),
    DDR2_NAMED("rank_mask[1]", rank_mask[1]),
    DDR2_NAMED("dimm_codes[0]", dimm_codes[0]),
    DDR2_NAMED("dimm_codes[1]", dimm_codes[1]),
    DDR2_NAMED("trcd", trcd),
    DDR2_NAMED("trp", trp),
    DDR2_NAMED("tras", tras),
    DDR2_NAMED("twr", twr),
    DDR2_NAMED("trfc", trfc),
    DDR2_NAMED("trrd", trrd),
    DDR2_NAMED("trtp", trtp),
    DDR2_NAMED("twtr", twtr),
};
#undef DDR2_NAMED
static_assert(std::size(kSavedFieldNames) == std::size(ddr2::saved_fields));
// Holds the order as well as the set of fields: saved_field_name indexes by row, so swapping two
// lines above must fail the build.
constexpr bool saved_names_match_fields() {
  for (unsigned i = 0; i < std::size(kSavedFieldNames); ++i)
    if (kSavedFieldNames[i].cfg_offset != ddr2::saved_fields[i].cfg_offset) return false;
  return true;
}
static_assert(saved_names_match_fields());

// The timing fields in the order the reports show them, each a row of the
// module's timing_limits with the key its configuration field has.
struct ReportedTiming {
  const char* key;
  unsigned row;
};
constexpr ReportedTiming kReportOrder[] = {
    {"trcd", ddr2::Timing::trcd}, {"trp", ddr2::Timing::trp},   {"tras", ddr2::Timing::tras},
    {"twr", ddr2::Timing::twr},   {"trfc", ddr2::Timing::trfc}, {"trrd", ddr2::Timing::trrd},
    {"trtp", ddr2::Timing::trtp}, {"twtr", ddr2::Timing::twtr},
};

std::vector<TimingField> make_timing_fields() {
  std::vector<TimingField> out;
  for (const ReportedTiming& r : kReportOrder) {
    // kReportOrder sets the output order, while the row picks the limits: trcd comes out first
    // though tRAS is row 0.
    const ddr2::TimingLimit& t = ddr2::timing_limits[r.row];
    out.push_back({timing_name(r.row), r.key, t.spd_byte, t.offset, t.max_clocks(),
                   t.unit == ddr2::TimingUnit::qns, t.fatal});
  }
  return out;
}
}  // namespace

const char* timing_name(ddr2::usize row) {
  // Eight names are listed, so rows 0 to 7 pass and row 8 throws.
  if (row >= std::size(kTimingNames)) throw std::logic_error("no timing row");
  return kTimingNames[row].name;
}

const char* saved_field_name(unsigned row) {
  if (row >= std::size(kSavedFieldNames)) throw std::logic_error("no saved field row");
  return kSavedFieldNames[row].name;
}

const char* progress_name(u8 code) {
  for (const ProgressName& n : progress_names)
    if (n.code == code) return n.text;
  return "unknown progress code";
}

unsigned data_rate_mts(unsigned freq) {
  return freq < std::size(ddr2::data_rate_mts) ? ddr2::data_rate_mts[freq] : 0;
}
unsigned fsb_rate_mts(unsigned fsb) {
  return fsb < std::size(ddr2::fsb_rate_mts) ? ddr2::fsb_rate_mts[fsb] : 0;
}
unsigned clock_ps(unsigned freq) {
  // The table counts in units of 10 ps, so an entry of 375 gives 3750 ps. Test for 0 before
  // dividing by the result.
  return freq < std::size(ddr2::clock_period_10ps) ? 10u * ddr2::clock_period_10ps[freq] : 0;
}

std::span<const TimingField> timing_fields() {
  // A function-local static is initialised once, even with several threads, and lives to the end
  // of the program, so the spans and references handed out stay valid.
  static const std::vector<TimingField> fields = make_timing_fields();
  return fields;
}

const TimingField& timing_field(const char* key) {
  for (const TimingField& t : timing_fields())
    if (std::strcmp(t.key, key) == 0) return t;
  throw std::logic_error(std::string("no timing field ") + key);
}

unsigned cas_latency(unsigned cas) { return cas + 3; }

u32 rcven_lane_status(unsigned channel, unsigned lane) {
  return ddr2::RcvenLaneStatus::reg(lane).of_channel(channel).offset;
}

std::optional<StatusLane> rcven_status_lane(u32 mc_offset) {
  // Lane 0's byte is the highest of a channel; each next lane lies a
  // stride below it.
  for (unsigned c = 0; c < 2; ++c) {
    const u32 lane0 = rcven_lane_status(c, 0);
    // The subtraction below is unsigned and would wrap for an offset above lane 0, so such an
    // offset moves on to the next channel.
    if (mc_offset > lane0) continue;
    const u32 below = lane0 - mc_offset;
    const u32 lane = below / ddr2::RcvenLaneStatus::lane_stride;
    // The remainder test rejects offsets between two lane bytes, and the lane limit stops the run
    // after lane 8.
    if (below % ddr2::RcvenLaneStatus::lane_stride == 0 && lane < kStatusLanes) return StatusLane{c, lane};
  }
  return std::nullopt;
}

std::optional<FineScale> rcven_fine_scale(unsigned freq, unsigned fsb) {
  // The casts below keep the low eight bits, so without this test 0x101 would pass as index 1 and
  // pick a row.
  if (freq > 0xFF || fsb > 0xFF) return std::nullopt;
  const auto row = ddr2::rcven_fine_row(static_cast<u8>(freq), static_cast<u8>(fsb));
  if (row >= std::size(ddr2::rcven_fine_weights)) return std::nullopt;
  const ddr2::FineWeights& w = ddr2::rcven_fine_weights[row];
  return FineScale{w.step, kLaneOffsets * w.offset};
}

}  // namespace tool
