// One picture of a boot: the physical memory map to scale, and where the
// receive-enable delay of every lane landed against its channel's common
// setting, or, for a boot whose search stopped, every sample it took.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "ddr2/codes.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/registers.hpp"
#include "tools/report/svg.hpp"

namespace tool {

namespace {

std::string esc(std::string_view s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

// The widest a character of the picture's sans-serif font is taken to be,
// in ems: texts are wrapped to the width this leaves them.
constexpr double kCharEm = 0.62;

// A text broken at spaces into lines that fit `width` pixels at `font_px`;
// a word longer than a line is cut.
std::vector<std::string> wrap(std::string_view text, double width, double font_px) {
  const std::size_t most =
      std::max<std::size_t>(8, static_cast<std::size_t>(width / (kCharEm * font_px)));
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    at = end + 1;
    while (word.size() > most) {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      lines.emplace_back(word.substr(0, most));
      word.remove_prefix(most);
    }
    if (!line.empty() && line.size() + 1 + word.size() > most) {
      lines.push_back(std::move(line));
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

struct Svg {
  std::string body;
  void text(double x, double y, std::string_view s, std::string_view extra = "") {
    body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\"{}{}>{}</text>\n", x, y,
                        extra.empty() ? "" : " ", extra, esc(s));
  }
  void rect(double x, double y, double w, double h, std::string_view fill, std::string_view title) {
    body += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.2f}\" fill=\"{}\" "
        "stroke=\"#333\" stroke-width=\"0.5\"><title>{}</title></rect>\n",
        x, y, w, std::max(h, 0.5), fill, esc(title));
  }
  void line(double x1, double y1, double x2, double y2, std::string_view style) {
    body += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" {}/>\n", x1,
                        y1, x2, y2, style);
  }
  // A text wrapped to end by `right`, a line every `lead` pixels from
  // `y`; the y of its last line.
  double wrapped(double x, double y, double right, double font_px, double lead,
                 std::string_view s, std::string_view extra = "") {
    const std::string style = fmt::format("font-size=\"{}\"{}{}", font_px, extra.empty() ? "" : " ", extra);
    const std::vector<std::string> lines = wrap(s, right - x, font_px);
    for (std::size_t i = 0; i < lines.size(); ++i) text(x, y + lead * static_cast<double>(i), lines[i], style);
    return y + lead * static_cast<double>(lines.size() - 1);
  }
};

// The picture's width, and the height of what lies below the title before
// the legend.
constexpr double kWidth = 960, kBodyHeight = 586;
constexpr double kMapTop = 60, kMapBottom = 560, kMapX = 40, kMapW = 120;

void draw_map(Svg& s, const MemoryMap& m) {
  struct Region {
    u32 top, bottom;
    std::string label;
    const char* fill;
  };
  const u32 low = m.low_top_mb, gfx = m.gfx_base >> 20, gtt = m.gtt_base >> 20;
  std::vector<Region> regions;
  regions.push_back({gtt, 0, fmt::format("DRAM 0..{} MB", gtt), "#8fbf8f"});
  if (gtt < gfx) regions.push_back({gfx, gtt, fmt::format("translation table {} MB", gfx - gtt), "#e0c060"});
  if (gfx < low) regions.push_back({low, gfx, fmt::format("graphics memory {} MB", low - gfx), "#e09060"});
  if (low < 4096) regions.push_back({4096, low, fmt::format("PCI hole {}..4096 MB", low), "#d8d8d8"});
  u32 top = std::max<u32>({4096, m.upper_top_mb, m.top_of_memory_mb});
  if (m.remap_base_mb) {
    const u32 end = *m.remap_limit_mb + 64;
    if (*m.remap_base_mb > 4096)
      regions.push_back({*m.remap_base_mb, 4096, fmt::format("DRAM 4096..{} MB", *m.remap_base_mb), "#8fbf8f"});
    regions.push_back({end, *m.remap_base_mb,
                       fmt::format("remap window {}..{} MB", *m.remap_base_mb, end), "#80a8e0"});
    top = std::max(top, end);
  } else if (m.upper_top_mb > 4096) {
    regions.push_back({m.upper_top_mb, 4096, fmt::format("DRAM 4096..{} MB", m.upper_top_mb), "#8fbf8f"});
  }
  auto y = [&](u32 mb) { return kMapBottom - (kMapBottom - kMapTop) * mb / double(top); };
  s.text(kMapX, kMapTop - 20, "physical memory map (to scale)", "font-weight=\"bold\"");
  for (const Region& r : regions)
    s.rect(kMapX, y(r.top), kMapW, y(r.bottom) - y(r.top), r.fill, r.label);
  // Labels right of the bar, pushed apart so that thin regions stay legible.
  double last = 1e9;
  for (const Region& r : regions) {
    double ly = (y(r.top) + y(r.bottom)) / 2 + 4;
    ly = std::min(ly, last - 13);
    last = ly;
    s.line(kMapX + kMapW, (y(r.top) + y(r.bottom)) / 2, kMapX + kMapW + 12, ly - 4,
           "stroke=\"#999\" stroke-width=\"0.5\"");
    s.text(kMapX + kMapW + 14, ly, r.label, "font-size=\"11\"");
  }
  // Address marks on the left.
  std::vector<u32> marks = {0, low, 4096, m.top_of_memory_mb, m.upper_top_mb};
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  last = 1e9;
  for (u32 a : marks) {
    double ly = std::min(y(a) + 4, last - 12);
    last = ly;
    s.text(kMapX - 4, ly, fmt::format("{}", a), "font-size=\"10\" text-anchor=\"end\"");
  }
}

// The delay line's grid from `lo` to `hi` ps: a line every quarter clock,
// whole clocks darker and numbered below `bottom`.
template <class X>
void clock_grid(Svg& s, const X& x, double lo, double hi, unsigned p, double top, double bottom) {
  for (double k = lo; k <= hi + 1; k += p / 4.0) {
    const bool whole = std::fmod(k, p) < 1;
    s.line(x(k), top, x(k), bottom,
           whole ? "stroke=\"#bbb\" stroke-width=\"0.7\"" : "stroke=\"#e4e4e4\" stroke-width=\"0.5\"");
    if (whole)
      s.text(x(k), bottom + 12, fmt::format("{}", static_cast<unsigned>(k / p)),
             "font-size=\"9\" text-anchor=\"middle\"");
  }
}

// The model's own delay of a lane, when the board gives it by delay.
std::optional<int> model_delay(const sim::Board& b, unsigned c, unsigned lane) {
  for (const auto& w : b.rcven.waveforms)
    if (w.channel == c && w.lane == lane) return std::nullopt;
  return b.rcven.delay_ps[c][lane];
}

// Draws the lanes of a calibrated boot; returns the picture's legend.
std::string draw_training(Svg& s, const sim::Board& board,
                   const std::array<std::optional<ChannelTraining>, 2>& t, unsigned freq,
                   unsigned fsb) {
  const double x0 = 440, x1 = kWidth - 60;
  const unsigned p = clock_ps(freq);
  const auto scale = rcven_fine_scale(freq, fsb);
  const unsigned w = scale ? scale->step_ps : 0;
  s.text(x0 - 40, kMapTop - 20, "receive enable per lane", "font-weight=\"bold\"");
  if (!p || !w) {
    s.text(x0, kMapTop + 10, "frequency unknown");
    return {};
  }
  // The axis spans whole clocks around the common settings and every lane.
  double lo = 1e18, hi = 0;
  for (unsigned c = 0; c < 2; ++c) {
    if (!t[c]) continue;
    const LanePositions l = *lane_positions(*t[c], freq, fsb);
    lo = std::min(lo, double(l.common_ps));
    for (unsigned i = 0; i < kLanes; ++i) {
      hi = std::max(hi, double(l.lane_ps[i] + w));
      if (auto m = model_delay(board, c, i)) {
        lo = std::min(lo, double(*m));
        hi = std::max(hi, double(*m));
      }
    }
  }
  if (hi == 0) return {};
  lo = std::floor(lo / p) * p;
  hi = std::ceil(hi / p) * p;
  if (hi <= lo) hi = lo + p;
  auto x = [&](double ps) { return x0 + (x1 - x0) * (ps - lo) / (hi - lo); };
  double top = kMapTop;
  for (unsigned ch = 0; ch < 2; ++ch) {
    const double h = 230;
    if (!t[ch]) {
      s.text(x0 - 40, top + 4, fmt::format("channel {}: not populated", ch), "font-size=\"12\"");
      top += h + 30;
      continue;
    }
    const ChannelTraining& c = *t[ch];
    const LanePositions l = *lane_positions(c, freq, fsb);
    s.text(x0 - 40, top + 4,
           fmt::format("channel {}: common {} clocks + {}/4 = {} ps; fine step {} ps", ch, c.coarse,
                       c.quarter, l.common_ps, w),
           "font-size=\"12\"");
    const double base = top + 20, row = (h - 50) / kLanes;
    clock_grid(s, x, lo, hi, p, base, base + row * kLanes);
    s.line(x(l.common_ps), base - 4, x(l.common_ps), base + row * kLanes,
           "stroke=\"#c03030\" stroke-width=\"1.5\"");
    for (unsigned i = 0; i < kLanes; ++i) {
      const double yy = base + row * i + row / 2;
      s.text(x0 - 40, yy + 4, fmt::format("lane {}", i), "font-size=\"10\"");
      s.line(x(l.common_ps), yy, x(l.lane_ps[i]), yy, "stroke=\"#3060c0\" stroke-width=\"2\"");
      s.body += fmt::format(
          "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3\" fill=\"#3060c0\"><title>lane {}: fine {}, "
          "{} ps</title></circle>\n",
          x(l.lane_ps[i]), yy, i, c.fine[i], l.lane_ps[i]);
      if (auto m = model_delay(board, ch, i))
        s.body += fmt::format(
            "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" fill=\"none\" stroke=\"#208020\" "
            "stroke-width=\"1.2\"><title>lane {}: model delay {} ps</title></circle>\n",
            x(*m), yy, i, *m);
      s.text(x1 + 6, yy + 4, fmt::format("fine {}", c.fine[i]), "font-size=\"9\"");
    }
    top += h + 30;
  }
  return "memory clocks; red: common setting, blue: where each lane is programmed (the line's "
         "insertion delay included), green ring: the model's lane delay";
}

// Draws the samples of a receive-enable search that stopped: each lane's
// samples on the delay line, the lanes it finished and the sample it
// stopped after; returns the picture's legend, and in `bottom` where the
// panels end.
std::string draw_search(Svg& s, const std::vector<RcvenSample>& samples, unsigned freq,
                        unsigned fsb, std::string_view why, double* bottom) {
  const double x0 = 440, x1 = kWidth - 90;
  s.text(x0 - 40, kMapTop - 20, "receive-enable search, stopped", "font-weight=\"bold\"");
  const auto scale = rcven_fine_scale(freq, fsb);
  const unsigned p = clock_ps(freq);
  if (!p || !scale) {
    s.text(x0 - 40, kMapTop + 10, fmt::format("{} samples; frequency unknown", samples.size()));
    return {};
  }
  // A sample's delay on the lane model's scale, as the lanes are drawn
  // when calibrated.
  auto at_ps = [&](const RcvenSample& x) {
    ChannelTraining t;
    t.coarse = x.coarse;
    t.quarter = x.quarter;
    t.fine[0] = x.fine;
    return lane_positions(t, freq, fsb)->lane_ps[0];
  };
  double lo = 1e18, hi = 0;
  for (const RcvenSample& x : samples) {
    lo = std::min(lo, double(at_ps(x)));
    hi = std::max(hi, double(at_ps(x)));
  }
  lo = std::floor(lo / p) * p;
  hi = std::ceil((hi + 1) / p) * p;
  auto x = [&](double ps) { return x0 + (x1 - x0) * (ps - lo) / (hi - lo); };
  const RcvenSample& last = samples.back();
  double top = kMapTop;
  for (unsigned ch = 0; ch < 2; ++ch) {
    const double h = 230;
    // The samples of each lane at each delay: how many, how many high.
    std::map<std::pair<unsigned, unsigned>, std::pair<unsigned, unsigned>> at;
    unsigned lanes = 8;
    for (const RcvenSample& sample : samples) {
      if (sample.channel != ch) continue;
      auto& [n, high] = at[{sample.lane, at_ps(sample)}];
      ++n;
      high += sample.high;
      lanes = std::max(lanes, sample.lane + 1);
    }
    if (at.empty()) {
      s.text(x0 - 40, top + 4, fmt::format("channel {}: not searched before the stop", ch),
             "font-size=\"12\"");
      top += h + 30;
      continue;
    }
    s.text(x0 - 40, top + 4, fmt::format("channel {}: the strobe bit of each lane at each delay tried", ch),
           "font-size=\"12\"");
    const double base = top + 20, row = (h - 50) / lanes;
    clock_grid(s, x, lo, hi, p, base, base + row * lanes);
    for (unsigned lane = 0; lane < lanes; ++lane) {
      const double yy = base + row * lane + row / 2;
      s.text(x0 - 40, yy + 4, fmt::format("lane {}", lane), "font-size=\"10\"");
      const bool any = std::ranges::any_of(at, [&](const auto& e) { return e.first.first == lane; });
      const bool stopped = last.channel == ch && last.lane == lane;
      s.text(x1 + 8, yy + 4, stopped ? "stopped" : any ? "found" : "not reached",
             stopped ? "font-size=\"9\" fill=\"#c03030\" font-weight=\"bold\"" : "font-size=\"9\"");
    }
    for (const auto& [key, count] : at) {
      const auto [lane, ps] = key;
      const auto [n, high] = count;
      const double yy = base + row * lane + row / 2;
      const char* fill = high == n ? "#3060c0" : high == 0 ? "white" : "#e0a020";
      s.body += fmt::format(
          "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\" fill=\"{}\" stroke=\"#3060c0\" "
          "stroke-width=\"0.8\"><title>lane {}, {} ps: {} of {} samples high</title></circle>\n",
          x(ps), yy, fill, lane, ps, high, n);
    }
    if (last.channel == ch) {
      const double cx = x(at_ps(last)), cy = base + row * last.lane + row / 2;
      s.line(cx - 5, cy - 5, cx + 5, cy + 5, "stroke=\"#c03030\" stroke-width=\"2\"");
      s.line(cx - 5, cy + 5, cx + 5, cy - 5, "stroke=\"#c03030\" stroke-width=\"2\"");
      // The panels below move down by the lines the stop takes.
      top += 12 + s.wrapped(x0 - 40, base + row * lanes + 30, x1 + 60, 10, 12,
                fmt::format("stopped after the sample at coarse {} + {}/4, fine {} ({} ps): {}",
                            last.coarse, last.quarter, last.fine, at_ps(last), why),
                "fill=\"#c03030\"") - (base + row * lanes + 30);
    }
    top += h + 30;
  }
  *bottom = top;
  return "memory clocks; each mark a delay the search tried on the lane: filled when the strobe "
         "bit was set in every sample there, hollow when clear in every one, orange when both; "
         "red cross: the last sample before the stop";
}

}  // namespace

void RcvenSamples::access(const sim::Access& a) {
  if (next_) next_->access(a);
  // The search runs while receive-enable calibration is the step shown on
  // port 0x80; other steps read the same lane blocks.
  if (a.kind == sim::Access::out && a.width == 1 && a.addr == ddr2::Ports::post)
    searching_ = a.value == ddr2::Progress::rcven;
  if (boots_.empty() || !searching_ || a.addr < sim::kMcBase ||
      a.addr >= sim::kMcBase + sim::RegFile::kSize)
    return;
  using ddr2::Ch;
  const u32 offset = a.addr - sim::kMcBase;
  if (a.kind == sim::Access::write) {
    // The delay as the search sets it, field by field.
    for (unsigned c = 0; c < 2; ++c) {
      Delay& d = delay_[c];
      if (offset == Ch::rcven.of_channel(c).offset && a.width == 4)
        d.coarse = Ch::Rcven::saved.get(a.value);
      else if (offset == Ch::quarter.of_channel(c).offset && a.width == 1)
        d.quarter = Ch::Quarter::quarters.get(static_cast<u8>(a.value));
      else if (offset == Ch::fine_low.of_channel(c).offset && a.width == 2)
        d.fine = Ch::FineValues::lane0.get(static_cast<u16>(a.value));
    }
    return;
  }
  if (a.kind != sim::Access::read || a.width != 1) return;
  if (const auto l = rcven_status_lane(offset)) {
    const Delay& d = delay_[l->channel];
    boots_.back().push_back({l->channel, l->lane, d.coarse, d.quarter, d.fine,
                             ddr2::RcvenLaneStatus::strobe.unpack(a.value) != 0});
  }
}

void RcvenSamples::note(const std::string& text) {
  if (next_) next_->note(text);
  // Each boot's accesses follow its "boot N kind" note.
  if (text.starts_with("boot ")) {
    boots_.emplace_back();
    delay_ = {};
    searching_ = false;
  }
}

const std::vector<RcvenSample>& RcvenSamples::of_boot(std::size_t i) const {
  static const std::vector<RcvenSample> none;
  return i < boots_.size() ? boots_[i] : none;
}

std::string svg_report(const Run& run, const SvgOptions& opts) {
  // The boot asked for; else the last that got furthest: one with a map,
  // else the last.
  std::size_t pick = run.boots.size() - 1;
  if (opts.boot) {
    pick = std::min(*opts.boot, pick);
  } else {
    for (std::size_t i = run.boots.size(); i-- > 0;)
      if (run.views[i].map) {
        pick = i;
        break;
      }
  }
  const sim::BootResult& b = run.boots[pick];
  const BootView& v = run.views[pick];
  const std::vector<RcvenSample> none;
  const std::vector<RcvenSample>& samples = opts.samples ? opts.samples->of_boot(pick) : none;
  // The title, wrapped; the rest of the picture moves down by its extra lines.
  Svg head;
  const double title_end = head.wrapped(
      20, 24, kWidth - 20, 14, 18,
      fmt::format("board {}, boot {} of {} ({}): {}", run.board->name, b.index, run.boots.size(),
                  sim::boot_label(b),
                  b.outcome == sim::Outcome::completed ? "completed" : v.explanation),
      "font-weight=\"bold\"");
  const double shift = title_end > 24 ? title_end - 24 + 6 : 0;
  Svg s;
  if (v.map)
    draw_map(s, *v.map);
  else
    s.text(kMapX, kMapTop + 10, "memory map not programmed in this boot");
  std::string legend;
  double bottom = kBodyHeight;
  if (v.training)
    legend = draw_training(s, *run.board, *v.training, v.freq, v.fsb);
  else if (!samples.empty() && b.outcome != sim::Outcome::completed)
    legend = draw_search(s, samples, v.freq, v.fsb, v.explanation, &bottom);
  else
    s.text(440, kMapTop + 10, "receive enable not calibrated in this boot");
  bottom = std::max(bottom, kBodyHeight);
  const double legend_end = legend.empty() ? bottom - 12 : s.wrapped(400, bottom, kWidth - 10, 9, 11, legend);
  const double height = std::ceil(shift + legend_end + 12);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} "
      "{1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n{2}"
      "<g transform=\"translate(0,{3})\">\n{4}</g>\n</svg>\n",
      kWidth, height, head.body, shift, s.body);
}

}  // namespace tool
