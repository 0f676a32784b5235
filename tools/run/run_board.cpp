#include "tools/run/run_board.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "ddr2/codes.hpp"

namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Times each boot from its start to its end; touches no register.
class BootTimer : public sim::Device {
 public:
  void on_boot_start(sim::Machine&) override { start_ = Clock::now(); }
  void on_boot_end(sim::Machine&, sim::BootResult&) override {
    ms_.push_back(ms_between(start_, Clock::now()));
  }
  const std::vector<double>& ms() const { return ms_; }

 private:
  Clock::time_point start_;
  std::vector<double> ms_;
};

// Passes the trace on as it is made and notes, per boot, the
// receive-enable lane status byte read last (a stop in the search names
// that lane).
class LaneWatch : public sim::TraceSink {
 public:
  explicit LaneWatch(sim::TraceSink* next) : next_(next) {}
  void access(const sim::Access& a) override {
    if (next_) next_->access(a);
    if (a.kind != sim::Access::read || a.width != 1 || a.addr < sim::kMcBase ||
        a.addr >= sim::kMcBase + sim::RegFile::kSize || lanes_.empty())
      return;
    if (const auto l = rcven_status_lane(a.addr - sim::kMcBase)) lanes_.back() = LaneRead{l->channel, l->lane};
  }
  void note(const std::string& text) override {
    if (next_) next_->note(text);
    // Each boot's accesses follow its "boot N kind" note.
    if (text.starts_with("boot ")) lanes_.emplace_back();
  }
  std::optional<LaneRead> of_boot(std::size_t i) const {
    return i < lanes_.size() ? lanes_[i] : std::nullopt;
  }

 private:
  sim::TraceSink* next_;
  std::vector<std::optional<LaneRead>> lanes_;
};

bool reached(const sim::BootResult& r, u8 code) {
  return std::find(r.progress.begin(), r.progress.end(), code) != r.progress.end();
}

// Progress codes that tell how far a boot got.
using P = ddr2::Progress;
constexpr u8 kProgrammingSequence = P::sequence, kTimingRegisters = P::dram_timings,
             kAfterTimings = P::io_timing, kBoundaries = P::boundaries, kAfterMap = P::finish;

// The overrides a boot applied and the field values they replaced: `before`
// is the configuration the overrides were applied to, when known.
std::vector<OverrideView> overrides_of(const ddr2::MemInitInput& in,
                                       const std::optional<ddr2::MemConfig>& before,
                                       const ddr2::MemConfig& after) {
  struct Row {
    const char* name;
    u8 ddr2::MemInitInput::*input;
    u8 ddr2::MemConfig::*field;
  };
  static constexpr Row rows[] = {
      {"cas_override", &ddr2::MemInitInput::cas_override, &ddr2::MemConfig::cas},
      {"trcd_override", &ddr2::MemInitInput::trcd_override, &ddr2::MemConfig::trcd},
      {"trp_override", &ddr2::MemInitInput::trp_override, &ddr2::MemConfig::trp},
      {"tras_override", &ddr2::MemInitInput::tras_override, &ddr2::MemConfig::tras},
      {"trfc_override", &ddr2::MemInitInput::trfc_override, &ddr2::MemConfig::trfc},
  };
  std::vector<OverrideView> out;
  if (in.freq_override != 0)
    out.push_back({"freq_override", in.freq_override, std::nullopt, after.freq});
  for (const Row& r : rows) {
    if (in.*r.input == 0) continue;
    std::optional<unsigned> was;
    if (before) was = (*before).*r.field;
    out.push_back({r.name, in.*r.input, was, after.*r.field});
  }
  return out;
}

BootView make_view(const StopContext& ctx) {
  const sim::BootResult& r = ctx.boot;
  BootView v;
  v.boot = &r;
  v.resume_path = r.input_before.boot_mode == 1;
  if (r.output_written) {
    v.saved = block_of(r.output.saved);
  } else if (v.resume_path && block_of(r.input_after.saved) == r.cmos_block_before) {
    // The resume path restored the block into the input record.
    v.saved = r.cmos_block_before;
  }
  std::optional<ddr2::MemConfig> before;  // the configuration the overrides met
  const bool sequence = reached(r, kProgrammingSequence);
  if (v.saved && (r.output_written || !v.resume_path)) {
    // The full path saved its configuration with the overrides in it.
    v.cfg = config_of_block(*v.saved);
    if (ctx.spd.accepted()) before = ctx.spd.cfg;
  } else if (v.saved) {
    // The resume path applies the overrides to the block it restored, once
    // the restore has let it go on to the programming sequence.
    v.cfg = config_of_block(*v.saved);
    if (sequence) {
      before = v.cfg;
      v.cfg = with_overrides(*v.cfg, r.input_before);
    }
  } else if (!v.resume_path && ctx.spd.accepted() && sequence) {
    // A full boot that stopped in the programming sequence saved nothing:
    // show what the module's SPD analysis and the overrides gave it.
    before = ctx.spd.cfg;
    v.cfg = with_overrides(ctx.spd.cfg, r.input_before);
    v.cfg_from_analysis = true;
  }
  if (v.cfg) {
    v.freq = v.cfg->freq;
    v.fsb = v.cfg->fsb;
    v.overrides = overrides_of(r.input_before, before, *v.cfg);
  } else if (!v.resume_path && ctx.spd.accepted()) {
    v.freq = ctx.spd.cfg.freq;
    v.fsb = ctx.spd.cfg.fsb;
  }

  std::array<unsigned, 2> masks{};
  if (v.cfg)
    masks = {v.cfg->rank_mask[0], v.cfg->rank_mask[1]};
  else if (ctx.spd.accepted())
    masks = {ctx.spd.cfg.rank_mask[0], ctx.spd.cfg.rank_mask[1]};

  // The timing registers of the first populated channel (both get the same
  // values) once the timing step has returned.
  if (reached(r, kTimingRegisters) && reached(r, kAfterTimings))
    for (unsigned c = 0; c < 2; ++c)
      if (masks[c] != 0) {
        v.programmed = read_timings(r.mc, c);
        break;
      }

  // The host bridge holds the real map once the map step has returned.
  if (reached(r, kAfterMap)) v.map = read_memory_map(r.hb);

  // Receive enable has run (or been restored) once the boundaries step starts.
  if (reached(r, kBoundaries)) {
    std::array<std::optional<ChannelTraining>, 2> t;
    for (unsigned c = 0; c < 2; ++c)
      if (masks[c] != 0) t[c] = read_training(r.mc, c);
    v.training = t;
  }
  v.explanation = explain_stop(ctx, &v.culprit);
  v.last_lane = ctx.last_lane;
  return v;
}

}  // namespace

Run run_board(const sim::Board& board, sim::Machine& m, sim::TraceSink* trace) {
  Run run;
  run.board = &board;
  run.spd = analyze_board_spd(board);
  auto timer = std::make_unique<BootTimer>();
  const BootTimer* times = timer.get();
  m.add_device(std::move(timer));
  HardwareTimer hardware(trace);
  LaneWatch lanes(&hardware);
  m.set_trace_sink(&lanes);
  const auto start = Clock::now();
  run.boots = m.run();
  run.elapsed_ms = ms_between(start, Clock::now());
  m.set_trace_sink(nullptr);
  run.boot_ms = times->ms();
  run.boot_ms.resize(run.boots.size());
  for (std::size_t i = 0; i < run.boots.size(); ++i) {
    BootView v = make_view({board, run.boots[i], run.spd, lanes.of_boot(i)});
    // The DRAM's waits in clocks of the boot's memory clock, tRP and tRFC
    // as the boot programmed them.
    unsigned trp = 0, trfc = 0;
    for (const TimingValue& t : boot_timings(v).values) {
      if (std::string_view(t.key) == "trp") trp = t.clocks;
      if (std::string_view(t.key) == "trfc") trfc = t.clocks;
    }
    v.hardware = estimate_hardware_time(hardware.of_boot(i), board, v.freq ? clock_ps(v.freq) : 0,
                                        trp, trfc);
    run.views.push_back(std::move(v));
  }
  return run;
}

int exit_status(const Run& run) {
  for (std::size_t i = 0; i < run.boots.size(); ++i) {
    const sim::BootResult& b = run.boots[i];
    if (b.outcome == sim::Outcome::completed) continue;
    const bool reset_followed = b.outcome == sim::Outcome::reset_wait && i + 1 < run.boots.size() &&
                                run.boots[i + 1].after_reset.has_value();
    if (!reset_followed) return 1;
  }
  return std::ranges::any_of(run.boots, check_failed) ? kExitCheckFailed : 0;
}

BootTimings boot_timings(const BootView& v) {
  BootTimings t;
  if (!v.cfg) return t;
  t.values = timing_values(*v.cfg);
  if (!v.programmed) return t;
  t.programmed = true;
  const ProgrammedTimings& p = *v.programmed;
  const unsigned ps = clock_ps(v.cfg->freq);
  for (TimingValue& tv : t.values) {
    const std::string_view key = tv.key;
    if (key == "trcd") tv.clocks = p.trcd;
    else if (key == "trp") tv.clocks = p.trp;
    else if (key == "tras") tv.clocks = p.tras;
    else if (key == "trfc") tv.clocks = p.trfc_field >= kTrfcFieldExtra ? p.trfc_field - kTrfcFieldExtra : 0;
    else if (key == "twr")
      tv.clocks = p.cl_twr >= p.cl + kTwrFieldExtra ? p.cl_twr - p.cl - kTwrFieldExtra : 0;
    else continue;  // tRRD, tRTP, tWTR: not in these registers
    tv.ns = ps ? std::optional<double>(tv.clocks * ps / 1000.0) : std::nullopt;
  }
  return t;
}

std::string override_text(const OverrideView& o, const BootView& v) {
  const std::string_view name = o.name;
  const std::string head = fmt::format("{} {}", o.name, o.value);
  if (name == "freq_override")
    return fmt::format("{}: {} MT/s", head, data_rate_mts(o.now));
  if (name == "cas_override")
    return fmt::format("{}: CAS latency {}{}", head, cas_latency(o.now),
                       o.was ? fmt::format(" in place of {}", cas_latency(*o.was)) : "");
  // A timing override: the field gets the byte minus 1 and the register the byte itself.
  const std::string key(name.substr(0, name.find('_')));
  const TimingField& f = timing_field(key.c_str());
  unsigned now = 0;
  for (const TimingValue& t : boot_timings(v).values)
    if (t.key == key) now = t.clocks;
  std::string s = fmt::format("{}: {} {} clocks", head, f.name, now);
  if (key == "trfc") s += fmt::format(" (field {})", o.value);
  if (o.was) {
    const unsigned was = *o.was + f.offset;
    s += fmt::format(" in place of {}", was);
    if (key == "trfc") s += fmt::format(" (field {})", was + kTrfcFieldExtra);
  }
  return s;
}

std::string outcome_words(const sim::BootResult& b) {
  std::string s = sim::outcome_name(b.outcome);
  if (b.fatal_code) s += fmt::format(" {:02x}", *b.fatal_code);
  return s + fmt::format(" after {:02x}", b.last_progress);
}

std::vector<std::string> expect_mismatches(const Run& run) {
  const auto& expect = run.board->expect;
  std::vector<std::string> out;
  if (expect.empty() || !run.expect_applies) return out;
  for (std::size_t i = 0; i < run.boots.size() && i < expect.size(); ++i) {
    const sim::BootResult& b = run.boots[i];
    const sim::ExpectedBoot& e = expect[i];
    const bool met = e.outcome == sim::outcome_name(b.outcome) &&
                     (!e.fatal_code || e.fatal_code == b.fatal_code) &&
                     (!e.last_progress || *e.last_progress == b.last_progress);
    if (!met)
      out.push_back(fmt::format("boot {} ended {}; the board expects {}", b.index, outcome_words(b),
                                e.text));
    else if (check_failed(b) != e.check_fails)
      out.push_back(fmt::format("boot {} completed and its memory check {} ({}); the board "
                                "expects {}",
                                b.index, check_failed(b) ? "failed" : "passed",
                                b.memory ? b.memory->verdict() : "no check", e.text));
  }
  if (run.boots.size() != expect.size())
    out.push_back(fmt::format("the run made {} boot{}; the board expects {}", run.boots.size(),
                              run.boots.size() == 1 ? "" : "s", expect.size()));
  return out;
}

}  // namespace tool
