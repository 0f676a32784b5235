#include "tools/module/terms.hpp"

#include <cstring>
#include <iterator>
#include <stdexcept>

#include <vector>

#include "ddr2/limits.hpp"
#include "ddr2/tables.hpp"
#include "tools/module/progress_names.hpp"

namespace tool {

namespace {
constexpr unsigned kLaneOffsets = 4;   // a lane value carries four fine-weight offsets
}  // namespace

namespace {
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
    const ddr2::TimingLimit& t = ddr2::timing_limits[r.row];
    out.push_back({t.name, r.key, t.spd_byte, t.offset, t.max_clocks(),
                   t.unit == ddr2::TimingUnit::qns, t.fatal});
  }
  return out;
}
}  // namespace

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
  return freq < std::size(ddr2::clock_period_10ps) ? 10u * ddr2::clock_period_10ps[freq] : 0;
}

std::span<const TimingField> timing_fields() {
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

std::optional<FineScale> rcven_fine_scale(unsigned freq, unsigned fsb) {
  if (freq > 0xFF || fsb > 0xFF) return std::nullopt;
  const auto row = ddr2::rcven_fine_row(static_cast<u8>(freq), static_cast<u8>(fsb));
  if (row >= std::size(ddr2::rcven_fine_weights)) return std::nullopt;
  const ddr2::FineWeights& w = ddr2::rcven_fine_weights[row];
  return FineScale{w.step, kLaneOffsets * w.offset};
}

}  // namespace tool
