#include <span>
#include "tools/run_board.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "ddr2/module.hpp"
#include "tools/explain.hpp"

namespace tool {


SpdAnalysis analyze_board_spd(const sim::Board& board) {
  SpdAnalysis a;
  sim::Machine m(board);
  ddr2::MemInitInput input = board.input;
  a.result = m.call([&] {
    ddr2::read_spd_all(&a.spd);
    ddr2::analyze_spd(&input, &a.spd, &a.cfg);
  });
  return a;
}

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

// Whether an access reads a receive-enable lane status byte, and which.
std::optional<LaneRead> lane_status_read(const sim::Access& a) {
  if (a.kind != sim::Access::read || a.width != 1 || a.addr < sim::kMcBase ||
      a.addr >= sim::kMcBase + sim::RegFile::kSize)
    return std::nullopt;
  const u32 offset = a.addr - sim::kMcBase;
  for (unsigned c = 0; c < 2; ++c)
    for (unsigned lane = 0; lane < kStatusLanes; ++lane)
      if (offset == rcven_lane_status(c, lane)) return LaneRead{c, lane};
  return std::nullopt;
}

// The lane status byte a boot read last (a stop in the search names that
// lane), from the boot's accesses kept by the machine.
std::optional<LaneRead> last_lane_read(std::span<const sim::Access> accesses) {
  for (auto it = accesses.rbegin(); it != accesses.rend(); ++it)
    if (auto lane = lane_status_read(*it)) return lane;
  return std::nullopt;
}

// The same for a machine whose trace goes to a sink: notes the last lane
// read of each boot on the way through to that sink.
class LaneWatch final : public sim::TraceSink {
 public:
  explicit LaneWatch(sim::TraceSink* next) : next_(next) {}
  void access(const sim::Access& a) override {
    if (auto lane = lane_status_read(a)) current_ = lane;
    next_->access(a);
  }
  void note(const std::string& text) override {
    if (text.starts_with("end ")) {
      lanes_.push_back(current_);
      current_.reset();
    }
    next_->note(text);
  }
  std::optional<LaneRead> lane(std::size_t boot) const {
    return boot < lanes_.size() ? lanes_[boot] : std::nullopt;
  }

 private:
  sim::TraceSink* next_;
  std::optional<LaneRead> current_;
  std::vector<std::optional<LaneRead>> lanes_;
};

bool reached(const sim::BootResult& r, u8 code) {
  return std::find(r.progress.begin(), r.progress.end(), code) != r.progress.end();
}

// Progress codes that tell how far a boot got.
constexpr u8 kProgrammingSequence = 0x22, kTimingRegisters = 0x29, kAfterTimings = 0x30,
             kBoundaries = 0x39, kAfterMap = 0x42;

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
  v.explanation = explain_stop(ctx);
  v.last_lane = ctx.last_lane;
  return v;
}

}  // namespace

Run run_board(const sim::Board& board, sim::Machine& m) {
  Run run;
  run.board = &board;
  run.spd = analyze_board_spd(board);
  auto timer = std::make_unique<BootTimer>();
  const BootTimer* times = timer.get();
  m.add_device(std::move(timer));
  std::optional<LaneWatch> watch;
  sim::TraceSink* const sink = m.trace_sink();
  if (sink) {
    watch.emplace(sink);
    m.set_trace_sink(&*watch);
  }
  const auto start = Clock::now();
  run.boots = m.run();
  if (watch) m.set_trace_sink(sink);
  run.elapsed_ms = ms_between(start, Clock::now());
  run.boot_ms = times->ms();
  run.boot_ms.resize(run.boots.size());
  // Without a sink the machine holds the boots' accesses one after the other.
  const auto& trace = m.trace();
  std::size_t pos = 0;
  for (std::size_t i = 0; i < run.boots.size(); ++i) {
    const sim::BootResult& b = run.boots[i];
    std::optional<LaneRead> lane;
    if (watch) {
      lane = watch->lane(i);
    } else {
      const std::size_t n = std::min<std::size_t>(b.accesses, trace.size() - pos);
      lane = last_lane_read({trace.data() + pos, n});
      pos += n;
    }
    run.views.push_back(make_view({board, b, run.spd, lane}));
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
  return 0;
}

std::string outcome_words(const sim::BootResult& b) {
  std::string s = sim::outcome_name(b.outcome);
  if (b.fatal_code) s += fmt::format(" {:02x}", *b.fatal_code);
  return s + fmt::format(" after {:02x}", b.last_progress);
}

std::vector<std::string> expect_mismatches(const Run& run) {
  const auto& expect = run.board->expect;
  std::vector<std::string> out;
  if (expect.empty()) return out;
  for (std::size_t i = 0; i < run.boots.size() && i < expect.size(); ++i) {
    const sim::BootResult& b = run.boots[i];
    const sim::ExpectedBoot& e = expect[i];
    const bool met = e.outcome == sim::outcome_name(b.outcome) &&
                     (!e.fatal_code || e.fatal_code == b.fatal_code) &&
                     (!e.last_progress || *e.last_progress == b.last_progress);
    if (!met)
      out.push_back(fmt::format("boot {} ended {}; the board expects {}", b.index, outcome_words(b),
                                e.text));
  }
  if (run.boots.size() != expect.size())
    out.push_back(fmt::format("the run made {} boot{}; the board expects {}", run.boots.size(),
                              run.boots.size() == 1 ? "" : "s", expect.size()));
  return out;
}

}  // namespace tool
