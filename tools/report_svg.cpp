// One picture of a boot: the physical memory map to scale, and where the
// receive-enable delay of every lane landed against its channel's common
// setting.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "tools/report.hpp"

namespace tool {

namespace {

// Working byte by byte is enough: the four characters replaced are ASCII, so the bytes of a
// multi-byte UTF-8 character pass through unchanged. The quote is replaced too, which lets the
// result stand inside a double-quoted attribute.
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

// Collects elements in call order, which is also the stacking order: what is added later is
// painted over what came before. Label and title text is escaped here, but `extra`, `fill` and
// `style` go in as given and must already be valid SVG.
struct Svg {
  std::string body;
  void text(double x, double y, std::string_view s, std::string_view extra = "") {
    body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\"{}{}>{}</text>\n", x, y,
                        extra.empty() ? "" : " ", extra, esc(s));
  }
  void rect(double x, double y, double w, double h, std::string_view fill, std::string_view title) {
    // The height has a floor of 0.5 so that a thin region stays visible: at 4096 MB over 500
    // units, 1 MB would be only 0.12 high.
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
  // The two bases are in bytes, hence the shift by 20 to MB; the top of low memory is in MB
  // already.
  const u32 low = m.low_top_mb, gfx = m.gfx_base >> 20, gtt = m.gtt_base >> 20;
  std::vector<Region> regions;
  // Regions are added from the lowest address up, and the label loop below relies on that order.
  // The tests around the optional ones leave out empty regions.
  regions.push_back({gtt, 0, fmt::format("DRAM 0..{} MB", gtt), "#8fbf8f"});
  if (gtt < gfx) regions.push_back({gfx, gtt, fmt::format("translation table {} MB", gfx - gtt), "#e0c060"});
  if (gfx < low) regions.push_back({low, gfx, fmt::format("graphics memory {} MB", low - gfx), "#e09060"});
  if (low < 4096) regions.push_back({4096, low, fmt::format("PCI hole {}..4096 MB", low), "#d8d8d8"});
  // At least 4096, so the PCI hole fits on the scale even on a board with little DRAM.
  u32 top = std::max<u32>({4096, m.upper_top_mb, m.top_of_memory_mb});
  if (m.remap_base_mb) {
    // The limit is read without a test of its own, so it must be set whenever the base is. Adding
    // 64 gives the exclusive end: base 4096 and limit 5056 draw a window of 4096..5120.
    const u32 end = *m.remap_limit_mb + 64;
    if (*m.remap_base_mb > 4096)
      regions.push_back({*m.remap_base_mb, 4096, fmt::format("DRAM 4096..{} MB", *m.remap_base_mb), "#8fbf8f"});
    regions.push_back({end, *m.remap_base_mb,
                       fmt::format("remap window {}..{} MB", *m.remap_base_mb, end), "#80a8e0"});
    top = std::max(top, end);
  } else if (m.upper_top_mb > 4096) {
    regions.push_back({m.upper_top_mb, 4096, fmt::format("DRAM 4096..{} MB", m.upper_top_mb), "#8fbf8f"});
  }
  // SVG's y grows downwards, so addresses are subtracted from the bottom edge: with top at 8192,
  // 4096 MB lands at 560 - 500 / 2 = 310.
  auto y = [&](u32 mb) { return kMapBottom - (kMapBottom - kMapTop) * mb / double(top); };
  s.text(kMapX, kMapTop - 20, "physical memory map (to scale)", "font-weight=\"bold\"");
  for (const Region& r : regions)
    s.rect(kMapX, y(r.top), kMapW, y(r.bottom) - y(r.top), r.fill, r.label);
  // Labels right of the bar, pushed apart so that thin regions stay legible.
  double last = 1e9;
  for (const Region& r : regions) {
    double ly = (y(r.top) + y(r.bottom)) / 2 + 4;
    // Each label sits at least 13 above the one before it. If two want 300 and 295, the second
    // moves up to 287; the huge start value leaves the first where it is.
    ly = std::min(ly, last - 13);
    last = ly;
    // The leader starts at the region's true middle, so a label that was moved still points to its
    // region.
    s.line(kMapX + kMapW, (y(r.top) + y(r.bottom)) / 2, kMapX + kMapW + 12, ly - 4,
           "stroke=\"#999\" stroke-width=\"0.5\"");
    s.text(kMapX + kMapW + 14, ly, r.label, "font-size=\"11\"");
  }
  // Address marks on the left.
  std::vector<u32> marks = {0, low, 4096, m.top_of_memory_mb, m.upper_top_mb};
  std::sort(marks.begin(), marks.end());
  // unique drops only adjacent duplicates, so the sort must come first; the loop below needs
  // ascending marks as well.
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  last = 1e9;
  for (u32 a : marks) {
    double ly = std::min(y(a) + 4, last - 12);
    last = ly;
    s.text(kMapX - 4, ly, fmt::format("{}", a), "font-size=\"10\" text-anchor=\"end\"");
  }
}

void draw_training(Svg& s, const std::array<std::optional<ChannelTraining>, 2>& t, unsigned freq,
                   unsigned fsb) {
  const double x0 = 440, x1 = kWidth - 40;
  const unsigned p = clock_ps(freq), w = fine_step_ps(freq, fsb);
  s.text(x0 - 40, kMapTop - 20, "receive enable per lane", "font-weight=\"bold\"");
  // A zero clock period would be a divisor below, so the drawing stops here.
  if (!p) {
    s.text(x0, kMapTop + 10, "frequency unknown");
    return;
  }
  // Delays in clocks: the common setting plus the lane's fine steps.
  double max_clocks = 1;
  // The maximum is taken over both channels, which gives their panels one common scale that can be
  // compared by eye.
  for (const auto& c : t)
    if (c)
      for (unsigned f : c->fine)
        max_clocks = std::max(max_clocks, c->coarse + c->quarter / 4.0 + f * double(w) / p);
  // Rounding up after adding a half leaves at least half a clock free at the right: 3.4 gives 4,
  // 3.6 gives 5.
  const double span = std::ceil(max_clocks + 0.5);
  auto x = [&](double clocks) { return x0 + (x1 - x0) * clocks / span; };
  double top = kMapTop;
  for (unsigned ch = 0; ch < 2; ++ch) {
    const double h = 230;
    s.text(x0 - 40, top + 4,
           t[ch] ? fmt::format("channel {}: common {} clocks + {}/4, fine step {} ps", ch,
                               t[ch]->coarse, t[ch]->quarter, w)
                 : fmt::format("channel {}: not populated", ch),
           "font-size=\"12\"");
    if (t[ch]) {
      const ChannelTraining& c = *t[ch];
      const double common = c.coarse + c.quarter / 4.0;
      // Of the panel's height, 20 is kept above the rows and 30 below them for the axis numbers
      // and the caption.
      const double base = top + 20, row = (h - 50) / kLanes;
      for (unsigned k = 0; k <= span; ++k) {
        s.line(x(k), base, x(k), base + row * kLanes, "stroke=\"#ddd\" stroke-width=\"0.5\"");
        s.text(x(k), base + row * kLanes + 12, fmt::format("{}", k),
               "font-size=\"9\" text-anchor=\"middle\"");
      }
      s.line(x(common), base - 4, x(common), base + row * kLanes,
             "stroke=\"#c03030\" stroke-width=\"1.5\"");
      for (unsigned l = 0; l < kLanes; ++l) {
        // The same formula as in the search for the maximum, so the point stays inside the axis.
        // With common 3.5, fine 4, a step of 100 ps and a clock of 3000 ps it is 3.633 clocks.
        const double d = common + c.fine[l] * double(w) / p;
        const double yy = base + row * l + row / 2;
        s.text(x0 - 40, yy + 4, fmt::format("lane {}", l), "font-size=\"10\"");
        s.line(x(common), yy, x(d), yy, "stroke=\"#3060c0\" stroke-width=\"2\"");
        s.body += fmt::format(
            "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3\" fill=\"#3060c0\"><title>lane {}: fine {}, "
            "{:.3f} clocks</title></circle>\n",
            x(d), yy, l, c.fine[l], d);
        s.text(x(d) + 6, yy + 4, fmt::format("fine {}", c.fine[l]), "font-size=\"9\"");
      }
      s.text(x0, base + row * kLanes + 24, "delay in memory clocks (red: common setting)",
             "font-size=\"9\"");
    }
    // Advances for an unpopulated channel too, so channel 1 keeps its place.
    top += h + 30;
  }
}

}  // namespace

// Needs at least one boot, since size() - 1 would wrap on an empty run, and a view for each boot
// at the same index.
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
         fmt::format("board {}, boot {} ({}): {}", run.board->name, b.index, b.kind,
                     b.outcome == sim::Outcome::completed ? "completed" : v.explanation),
         "font-size=\"14\" font-weight=\"bold\"");
  if (v.map)
    draw_map(s, *v.map);
  else
    s.text(kMapX, kMapTop + 10, "memory map not programmed in this boot");
  // Fine steps become clocks only with a frequency and FSB. The boot's own configuration goes
  // first because its overrides may have changed the frequency that the SPD analysis chose.
  if (v.training && v.cfg)
    draw_training(s, *v.training, v.cfg->freq, v.cfg->fsb);
  else if (v.training && run.spd.accepted())
    draw_training(s, *v.training, run.spd.cfg.freq, run.spd.cfg.fsb);
  else
    s.text(440, kMapTop + 10, "receive enable not calibrated in this boot");
  // The body is passed as an argument, so braces in it are not read as format fields, and its
  // texts are escaped already.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} "
      "{1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n{2}</svg>\n",
      kWidth, kHeight, s.body);
}

}  // namespace tool
