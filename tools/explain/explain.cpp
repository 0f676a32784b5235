// The reason of a stop, in words: the row of the table of stops for the
// fatal code and the progress code before it, told in the boot's own values;
// a halt, a reset wait, a hang, a fault or a power loss by what the model saw.
#include "tools/explain/explain.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ddr2/codes.hpp"
#include "tools/explain/details.hpp"
#include "tools/explain/stops.hpp"
#include "tools/module/config.hpp"
#include "tools/module/terms.hpp"

namespace tool {

namespace {

using P = ddr2::Progress;

// The slot an SPD step was looking at: SPD steps post their codes once per
// present DIMM, in slot order, so the number of times the last code was
// shown tells which present DIMM it was. Timing derivation's 0x11 is also
// shown once by the analysis before its first DIMM.
std::optional<unsigned> spd_slot(const StopContext& ctx) {
  const u8 p = ctx.boot.last_progress;
  const bool validation = p >= P::validate_memory_type && p <= P::validate_width;
  const bool timings = p >= P::timing_tras && p <= P::timing_trtp;
  if (!validation && !timings) return std::nullopt;
  long n = std::count(ctx.boot.progress.begin(), ctx.boot.progress.end(), p);
  if (p == P::timings) --n;
  for (unsigned slot = 0; slot < 4; ++slot) {
    if (!ctx.spd.spd.slot[slot].read_ok) continue;
    if (--n == 0) return slot;
  }
  return std::nullopt;
}

// What a detail of the row looks at in this boot.
Detail detail_of(const StopContext& ctx, const Stop& s, StopCulprit* culprit) {
  const sim::BootResult& r = ctx.boot;
  Detail d{ctx, &s, spd_slot(ctx), nullptr, ctx.spd.cfg.freq, ctx.spd.cfg.fsb, culprit};
  if (r.input_before.boot_mode == ddr2::kResumeBootMode) {
    // The resume path works at the frequency and FSB code of the restored
    // block, whatever the straps say.
    const ddr2::MemConfig f = config_of_block(block_of(r.input_after.saved));
    d.freq = f.freq;
    d.fsb = f.fsb;
  }
  if (d.slot) d.spd = ctx.spd.spd.slot[*d.slot].spd;
  return d;
}

// The register a hang's poll reads, from the model's words for it.
std::string hang_register(const std::string& detail) {
  struct Poll {
    const char* says;
    const char* reg;
  };
  static constexpr Poll kPolls[] = {
      {"TPM access register", "TPM access register (0xFED40000) bit 7"},
      {"SMBus host status", "port 0x500 (SMBus host status) bits 4:1"},
      {"MC 0x130", "MC 0x130 bit 0 (compensation busy)"},
      {"MC 0x180", "MC 0x180 bit 8 (phase sampler done)"},
      {"MC 0x1A8", "MC 0x1A8 bit 5 (receive-enable preparation)"},
  };
  for (const Poll& p : kPolls)
    if (detail.find(p.says) != std::string::npos) return p.reg;
  return {};
}

}  // namespace

std::string explain_stop(const StopContext& ctx, StopCulprit* culprit) {
  const sim::BootResult& r = ctx.boot;
  StopCulprit ignored;
  StopCulprit& c = culprit ? *culprit : ignored;
  c = {};
  switch (r.outcome) {
    case sim::Outcome::completed: {
      // A completed boot is explained only when its memory check failed:
      // the first row that failed, timings or data.
      if (!r.memory || r.memory->passed()) return {};
      return fmt::format("completed, but the memory check failed: {}", r.memory->problems().front());
    }
    case sim::Outcome::fatal: break;
    case sim::Outcome::halted: {
      if (r.last_progress == P::geometry) {
        const Detail d{ctx, nullptr, std::nullopt, nullptr, ctx.spd.cfg.freq, ctx.spd.cfg.fsb};
        const std::string why = stop_detail::geometry(d);
        return fmt::format("halted after progress 0x21 without a fatal code: unsupported rank "
                           "geometry{}{}",
                           why.empty() ? "" : ": ", why);
      }
      return fmt::format("halted after progress 0x{:02x} ({}) without a fatal code", r.last_progress,
                         progress_name(r.last_progress));
    }
    case sim::Outcome::reset_wait: {
      const u8 v = r.reset_requests.empty() ? 0 : r.reset_requests.back().value;
      return fmt::format("waiting for the platform reset requested with 0x{:02x} on port 0xCF9 "
                         "after progress 0x{:02x}",
                         v, r.last_progress);
    }
    case sim::Outcome::hang:
      c.reg = hang_register(r.detail);
      return fmt::format("hang after progress 0x{:02x} ({}): {}", r.last_progress,
                         progress_name(r.last_progress), r.detail);
    case sim::Outcome::fault:
      return fmt::format("platform fault after progress 0x{:02x} ({}): {}", r.last_progress,
                         progress_name(r.last_progress), r.detail);
    case sim::Outcome::power_loss:
      // A loss placed at a write says which write it came before.
      return fmt::format("power lost after progress 0x{:02x} ({}){}", r.last_progress,
                         progress_name(r.last_progress), r.detail.empty() ? "" : ", " + r.detail);
  }
  const u8 code = r.fatal_code.value_or(0);
  std::string head = fmt::format("fatal 0x{:02X} after progress 0x{:02x}", code, r.last_progress);
  if (const Stop* s = find_stop(code, r.last_progress)) {
    c.reg = s->culprit.reg;
    c.input = s->culprit.input;
    const Detail d = detail_of(ctx, *s, &c);
    std::string detail = s->detail ? s->detail(d) : std::string();
    return fmt::format("{}: {}", head, detail.empty() ? condition_at(*s, r.last_progress) : detail);
  }
  // A code the table does not pair with this step: name the code's meaning.
  for (const Stop& s : stops())
    if (s.code == code && !s.after.empty()) {
      return fmt::format("{}: {} (this code normally follows progress 0x{:02x}; here it "
                         "follows {})",
                         head, s.condition, s.after.front().progress, progress_name(r.last_progress));
    }
  return fmt::format("{}: unknown fatal code", head);
}

}  // namespace tool
