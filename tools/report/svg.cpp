// One picture of a boot: the physical memory map to scale, and where the
// receive-enable delay of every lane landed against its channel's common
// setting.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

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
};

constexpr double kWidth = 960, kHeight = 600;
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

// The model's own delay of a lane, when the board gives it by delay.
std::optional<int> model_delay(const sim::Board& b, unsigned c, unsigned lane) {
  for (const auto& w : b.rcven.waveforms)
    if (w.channel == c && w.lane == lane) return std::nullopt;
  return b.rcven.delay_ps[c][lane];
}

void draw_training(Svg& s, const sim::Board& board,
                   const std::array<std::optional<ChannelTraining>, 2>& t, unsigned freq,
                   unsigned fsb) {
  const double x0 = 440, x1 = kWidth - 60;
  const unsigned p = clock_ps(freq);
  const auto scale = rcven_fine_scale(freq, fsb);
  const unsigned w = scale ? scale->step_ps : 0;
  s.text(x0 - 40, kMapTop - 20, "receive enable per lane", "font-weight=\"bold\"");
  if (!p || !w) {
    s.text(x0, kMapTop + 10, "frequency unknown");
    return;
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
  if (hi == 0) return;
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
    for (double k = lo; k <= hi + 1; k += p / 4.0) {
      const bool whole = std::fmod(k, p) < 1;
      s.line(x(k), base, x(k), base + row * kLanes,
             whole ? "stroke=\"#bbb\" stroke-width=\"0.7\"" : "stroke=\"#e4e4e4\" stroke-width=\"0.5\"");
      if (whole)
        s.text(x(k), base + row * kLanes + 12, fmt::format("{}", static_cast<unsigned>(k / p)),
               "font-size=\"9\" text-anchor=\"middle\"");
    }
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
  s.text(x0 - 40, kHeight - 12,
         "memory clocks; red: common setting, blue: where each lane is programmed (the line's "
         "insertion delay included), green ring: the model's lane delay",
         "font-size=\"9\"");
}

}  // namespace

std::string svg_report(const Run& run) {
  // The last boot that got furthest: one with a map, else the last.
  std::size_t pick = run.boots.size() - 1;
  for (std::size_t i = run.boots.size(); i-- > 0;)
    if (run.views[i].map) {
      pick = i;
      break;
    }
  const sim::BootResult& b = run.boots[pick];
  const BootView& v = run.views[pick];
  Svg s;
  s.text(20, 24,
         fmt::format("board {}, boot {} ({}): {}", run.board->name, b.index, sim::boot_label(b),
                     b.outcome == sim::Outcome::completed ? "completed" : v.explanation),
         "font-size=\"14\" font-weight=\"bold\"");
  if (v.map)
    draw_map(s, *v.map);
  else
    s.text(kMapX, kMapTop + 10, "memory map not programmed in this boot");
  if (v.training)
    draw_training(s, *run.board, *v.training, v.freq, v.fsb);
  else
    s.text(440, kMapTop + 10, "receive enable not calibrated in this boot");
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} "
      "{1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n{2}</svg>\n",
      kWidth, kHeight, s.body);
}

}  // namespace tool
