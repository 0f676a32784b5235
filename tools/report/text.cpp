/*
 * Turns the results of a run into plain text by appending to one string. The full report prints
 * the board, then each boot, then the totals; the summary keeps just one headline per boot, worded
 * by the same helper. For each boot the raw result and its decoded view are read side by side
 * under one index, so the run's per-boot lists must line up. Most helpers return finished lines or
 * a single phrase, and one shared routine puts the label column in front of them. Parts that a
 * boot did not reach are absent from its view and are left out of the report.
 */
#include "tools/report/text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ddr2/tables.hpp"
#include "tools/module/progress_names.hpp"
#include "tools/spd/bytes.hpp"

namespace tool {

namespace {

// A completed boot with its memory check's two verdicts.
std::string outcome_line(const sim::BootResult& b, const BootView& v) {
  // Only a completed boot has a progress line and perhaps a memory check to tell of; for other
  // outcomes the view's explanation is the whole text.
  if (b.outcome != sim::Outcome::completed) return v.explanation;
  std::string s = fmt::format("completed after progress 0x{:02x}", b.last_progress);
  if (b.memory)
    s += fmt::format("{} ({})", b.memory->passed() ? "" : ", but the memory check failed",
                     b.memory->verdict());
  return s;
}

// The stages of a boot, each named by the first progress code it shows, in
// the order of the progress table.
struct Stage {
  // Compared by its row in the progress table, not by its value.
  u8 first;
  const char* name;
};
// The order matters: stage_of keeps the last entry whose first code lies at or before the wanted
// row, so an entry out of table order would hide the ones before it.
constexpr Stage kStages[] = {
    {ddr2::Progress::entry, "entry"},
    {ddr2::Progress::full_path, "SPD"},
    {ddr2::Progress::frequency_selection, "frequency"},
    {ddr2::Progress::timing_tras, "timings"},
    {ddr2::Progress::geometry, "geometry"},
    {ddr2::Progress::sequence, "controller"},
    {ddr2::Progress::dram_init, "DRAM"},
    {ddr2::Progress::boundaries, "map"},
    {ddr2::Progress::closing, "closing"},
};

// A code's row in the progress table; none for a code the table lacks.
std::optional<std::size_t> progress_row(u8 code) {
  // Returns the position and not just a yes or no, because stages and runs are both worked out
  // from how rows follow each other.
  for (std::size_t i = 0; i < std::size(progress_names); ++i)
    if (progress_names[i].code == code) return i;
  return std::nullopt;
}

// Walks the stages and lets each one that starts at or before the code's row overwrite the name,
// so the last such stage wins. A code that is not in the table, or whose row lies before the first
// stage, gives "other". A stage whose own first code is not in the table is passed over.
const char* stage_of(u8 code) {
  const auto row = progress_row(code);
  if (!row) return "other";
  const char* name = "other";
  for (const Stage& st : kStages) {
    const auto first = progress_row(st.first);
    if (first && *first <= *row) name = st.name;
  }
  return name;
}

// The progress codes grouped by stage. Codes that follow each other in the
// progress table and rise are shown as a run ("22..29"); a repeated code
// stays repeated.
std::vector<std::string> progress_lines(const std::vector<u8>& p) {
  // Groups follow the order in which the boot showed its codes, so a boot that returns to an
  // earlier stage gets a second group of that name. The loop has no step of its own: i moves on by
  // whole runs at the end of the body.
  std::vector<std::string> groups;
  std::string group;
  const char* stage = nullptr;
  for (std::size_t i = 0; i < p.size();) {
    const char* here = stage_of(p[i]);
    // This compares pointers, not text. It works for the named stages because stage_of hands out
    // the pointer stored in kStages.
    if (here != stage) {
      if (!group.empty()) groups.push_back(group);
      group = here;
      stage = here;
    }
    // The run of codes from i on, each the table's next row after the last.
    std::size_t j = i;
    // The row of p[j] is tested before it is dereferenced in the next condition. A next code
    // without a row compares unequal and ends the run, as does a change of stage, a repeated code
    // or a fall in value.
    while (j + 1 < p.size() && stage_of(p[j + 1]) == stage && progress_row(p[j]) &&
           progress_row(p[j + 1]) == *progress_row(p[j]) + 1 && p[j + 1] > p[j])
      ++j;
    // Only runs of three or more are shortened. If 22, 23 and 24 are neighbouring rows of one
    // stage, j ends at i + 2 and the text is " 22..24"; with just 22 and 23 both codes are written
    // out, the second by the line below.
    group += j >= i + 2 ? fmt::format(" {:02x}..{:02x}", p[i], p[j])
                        : fmt::format(" {:02x}", p[i]);
    if (j == i + 1) group += fmt::format(" {:02x}", p[j]);
    // Continues after the run; j is at least i, so the loop moves forward even when the run is a
    // single code.
    i = j + 1;
  }
  if (!group.empty()) groups.push_back(group);
  // Joined into lines of at most 90 columns after the label.
  std::vector<std::string> lines;
  for (const std::string& g : groups) {
    // The 3 is the width of " | ". A line of 40 columns takes a group of 47 (40 + 3 + 47 = 90),
    // while one of 48 starts a new line. Groups are not split, so one longer than 90 columns
    // stands alone on an overlong line.
    if (!lines.empty() && lines.back().size() + 3 + g.size() <= 90)
      lines.back() += " | " + g;
    else
      lines.push_back(g);
  }
  if (lines.empty()) lines.push_back("none");
  return lines;
}

// A column of labelled lines: the first with the label, the others indented.
void block(std::string& out, std::string_view label, const std::vector<std::string>& lines) {
  // The label is padded to 15 columns after two spaces, so the text starts in the same column on
  // each line. An empty list prints nothing, not even the label; callers that want the label shown
  // put in a line such as "none".
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += fmt::format("  {:<15}{}\n", i == 0 ? label : "", lines[i]);
}

// Draws the address space from the top down as boxes. It first lists the regions in falling order,
// then prints them with a ruled line at each limit, and names on that line all the limits that
// meet there.
std::vector<std::string> map_picture(const MemoryMap& m) {
  struct Region {
    u32 top, bottom;
    std::string label;
  };
  // Bounds are in MB with the top exclusive. The regions must be added from highest to lowest,
  // since the drawing loop joins each to the one before it.
  std::vector<Region> regions;
  // The two bases are byte addresses and the low top is in MB already; the shift brings them to
  // one unit, so 0x7F800000 becomes 2040.
  const u32 low = m.low_top_mb, gfx = m.gfx_base >> 20, gtt = m.gtt_base >> 20;
  if (m.remap_base_mb) {
    // The limit names the start of the window's last 64 MB, so the exclusive end is 64 MB higher:
    // base 4096 and limit 5056 give an end of 5120 and a window of 1024 MB. The limit is read
    // without a test, so a map with a remap base must have a limit as well.
    const u32 end = *m.remap_limit_mb + 64;
    regions.push_back({end, *m.remap_base_mb,
                       fmt::format("remap window, {} MB (DRAM hidden by the hole)",
                                   end - *m.remap_base_mb)});
    if (*m.remap_base_mb > 4096)
      regions.push_back({*m.remap_base_mb, 4096,
                         fmt::format("DRAM above 4 GB, {} MB", *m.remap_base_mb - 4096)});
  } else if (m.upper_top_mb > 4096) {
    // Without a window, the DRAM above 4 GB runs straight up to the upper top.
    regions.push_back({m.upper_top_mb, 4096,
                       fmt::format("DRAM above 4 GB, {} MB", m.upper_top_mb - 4096)});
  }
  // Here and in the next two lines a region of no size is left out, so it adds no empty box. The
  // DRAM at the bottom is added in all cases, which keeps the list from being empty.
  if (low < 4096) regions.push_back({4096, low, fmt::format("PCI hole and MMIO, {} MB", 4096 - low)});
  if (gfx < low) regions.push_back({low, gfx, fmt::format("graphics memory, {} MB", low - gfx)});
  if (gtt < gfx) regions.push_back({gfx, gtt, fmt::format("translation table, {} MB", gfx - gtt)});
  regions.push_back({gtt, 0, fmt::format("DRAM, {} MB", gtt)});

  // Several limits often fall on one address, so the names are collected and joined with commas.
  // The graphics and translation table bases are named only where their region has a size;
  // otherwise they would just repeat the limit above.
  auto mark = [&](u32 at) -> std::string {
    std::string names;
    auto add = [&](bool cond, const char* n) {
      if (cond) names += (names.empty() ? "" : ", ") + std::string(n);
    };
    add(m.remap_limit_mb && at == *m.remap_limit_mb + 64, "remap limit + 64 MB");
    add(at == m.upper_top_mb, "upper top");
    add(m.remap_base_mb && at == *m.remap_base_mb, "remap base");
    add(at == 4096, "4 GB");
    add(at == m.top_of_memory_mb, "top of memory");
    add(at == low, "low top");
    add(at == gfx && gfx != low, "graphics base");
    add(at == gtt && gtt != gfx, "translation table base");
    return names;
  };
  constexpr int kWidth = 50;
  std::vector<std::string> lines;
  // The first plus sign stands in column 11, after six digits, " MB " and nothing else. The region
  // rows reach the same column with nine blanks and a space, and their label is one narrower than
  // kWidth because a space comes before it.
  auto boundary = [&](u32 at) {
    const std::string names = mark(at);
    lines.push_back(fmt::format("{:>6} MB +{:-<{}}+{}{}", at, "", kWidth, names.empty() ? "" : " ",
                                names));
  };
  for (const Region& r : regions) {
    // The lower line of one region serves as the upper line of the next, so a top line is drawn
    // only for the first region or after a gap. The test for empty lines must come first: for the
    // first region the index of its predecessor would be -1.
    if (lines.empty() || r.top != regions[&r - regions.data() - 1].bottom) boundary(r.top);
    lines.push_back(fmt::format("{:>9} | {:<{}}|", "", r.label, kWidth - 1));
    boundary(r.bottom);
  }
  // Memory above the low top can be reached only through a remap window or a range above 4 GB.
  // With neither, a top of memory of 4096 and a low top of 3072 report 1024 MB without a window.
  if (m.top_of_memory_mb > low && !m.remap_base_mb && m.upper_top_mb <= 4096)
    lines.push_back(fmt::format("{} MB of DRAM above the low top have no window",
                                m.top_of_memory_mb - low));
  return lines;
}

std::string dram_line(const sim::DramRankReport& d) {
  // A dash marks a value that is absent, so it cannot be taken for a zero.
  auto opt = [](const std::optional<unsigned>& v) { return v ? fmt::format("{}", *v) : "-"; };
  std::string s = fmt::format("rank {}: {}", d.rank, d.initialised ? "initialised" : "not initialised");
  // An empty termination and "off" are different states and are told apart here; any other text is
  // taken as a resistance and gets its unit.
  s += fmt::format(", CL {}, BL {}, WR {}, ODT {}", opt(d.cas_latency), opt(d.burst_length),
                   opt(d.write_recovery),
                   d.termination.empty() ? "never set"
                   : d.termination == "off" ? "off"
                                            : d.termination + " ohm");
  s += d.violations.empty() ? ", no violation" : fmt::format(", {} violation(s)", d.violations.size());
  return s;
}

// The timings the module derives that no register carries: told once, apart
// from the programmed ones.
bool carried_by_no_register(std::string_view key) {
  return key == "trrd" || key == "trtp" || key == "twtr";
}

// A margin in ns with its sign: "+0 ns", "-1.25 ns".
std::string signed_ns(long long ps) { return sim::format_signed_ns(ps) + " ns"; }

// One line for every DIMM's margin table: the tightest margin of the rows
// that have one, with the rows at it, and every row not met.
std::string margins_line(const sim::MemoryCheck& mc) {
  // Leaves early because the closing text names the checked slots and would otherwise claim that
  // every row was met on none.
  if (mc.dimms.empty()) return "no DIMM checked";
  std::optional<long long> tightest;
  std::vector<std::string> at_tightest, not_met;
  std::vector<unsigned> slots;
  for (const sim::DimmMargins& d : mc.dimms) {
    slots.push_back(d.slot);
    for (const sim::TimingRow& r : d.rows) {
      const std::optional<long long> m = r.margin_ps();
      const std::string name(r.name);
      // Comes before the skip below, so a row that failed but has no margin is still listed, just
      // without a figure.
      if (!r.ok) not_met.push_back(fmt::format("slot {} {}{}", d.slot, name, m ? " " + signed_ns(*m) : ""));
      if (!m) continue;
      // A smaller margin starts the list of names afresh, and an equal one adds its name once even
      // if several slots share it. Margins of 500, 0 and 0 ps, the last two under one name, end as
      // 0 with that single name. Negative margins count as smaller still.
      if (!tightest || *m < *tightest) {
        tightest = m;
        at_tightest = {name};
      } else if (*m == *tightest && std::ranges::find(at_tightest, name) == at_tightest.end()) {
        at_tightest.push_back(name);
      }
    }
  }
  // The rows at the tightest margin, the first few by name.
  constexpr std::size_t kNamed = 4;
  // The min keeps the end of the range inside the list when fewer than kNamed rows are tied.
  std::string rows = fmt::format("{}", fmt::join(at_tightest.begin(),
                                                 at_tightest.begin() + std::min(kNamed, at_tightest.size()),
                                                 ", "));
  // Six tied rows give four names and " and 2 more".
  if (at_tightest.size() > kNamed) rows += fmt::format(" and {} more", at_tightest.size() - kNamed);
  std::string s = tightest ? fmt::format("tightest {} ({}); ", signed_ns(*tightest), rows)
                           : std::string();
  if (not_met.empty())
    return s + fmt::format("every row met on slot{} {}", slots.size() == 1 ? "" : "s",
                           fmt::join(slots, ", "));
  return s + fmt::format("not met: {}", fmt::join(not_met, ", "));
}

void dimm_lines(std::string& out, const sim::Board& b) {
  std::vector<std::string> lines;
  for (unsigned s = 0; s < 4; ++s) {
    // An empty slot has no SPD to describe, so it must be dealt with before the dereference below.
    if (!b.spd[s]) {
      lines.push_back(fmt::format("slot {}  empty", s));
      continue;
    }
    lines.push_back(fmt::format("slot {}  {}  [{}]", s, describe_dimm(*b.spd[s]),
                                b.spd_source[s].empty() ? "image" : b.spd_source[s]));
  }
  block(out, "DIMMs", lines);
}

// How the two channels are used: interleaved needs both populated.
std::string channel_mode(const ddr2::MemConfig& f) {
  // A rank mask of zero means that the channel has no rank. The case of both empty is taken out
  // first, so the channel number below can be found by testing channel 0 alone.
  if (f.rank_mask[0] == 0 || f.rank_mask[1] == 0) {
    if (f.rank_mask[0] == 0 && f.rank_mask[1] == 0) return "no channel populated";
    return fmt::format("one channel populated (channel {}), no interleave{}",
                       f.rank_mask[0] ? 0 : 1, f.no_interleave ? " (no_interleave set)" : "");
  }
  return f.no_interleave ? "channels stacked (no_interleave)" : "channels interleaved";
}

// Appends everything known about boot i. The configuration, map, training, DRAM and memory check
// sections each depend on their own value being present, so a boot that stopped early gets a
// shorter report and not blank sections.
void boot_report(std::string& out, const Run& run, std::size_t i, const TextOptions& opts) {
  const sim::BootResult& b = run.boots[i];
  const BootView& v = run.views[i];
  out += fmt::format("\nboot {} ({}): {}\n", b.index, sim::boot_label(b), outcome_line(b, v));
  if (b.outcome != sim::Outcome::completed)
    block(out, "last progress",
          {fmt::format("0x{:02x}: {}", b.last_progress, progress_name(b.last_progress))});
  block(out, "path", {v.resume_path ? "resume (configuration restored from CMOS)"
                                    : "full (configuration derived from SPD)"});
  block(out, "progress", progress_lines(b.progress));
  for (const auto& rr : b.reset_requests)
    block(out, "reset request",
          {fmt::format("0x{:02x} to port 0xCF9 after progress 0x{:02x}", rr.value, rr.last_progress)});

  // The caller's overrides and what each replaced; a value too wide for its
  // field in the saved block comes back truncated there.
  {
    std::vector<std::string> ol;
    for (const OverrideView& o : v.overrides) {
      std::string note;
      // Keeps the part of the name before the first underscore. A name without one is kept whole,
      // since substr accepts the "not found" position as a length.
      const std::string field(std::string_view(o.name).substr(0, std::string_view(o.name).find('_')));
      if (field != "freq") {
        const unsigned bits = saved_field_bits(field);
        // The field holds the value less one. With 3 bits a value of 8 is compared as 7 and fits,
        // while 9 is compared as 8 and gets the note.
        if (o.value - 1u >= (1u << bits))
          note = fmt::format(" (field value {} does not fit the saved block's {} bits)", o.value - 1,
                             bits);
      }
      ol.push_back(override_text(o, v) + note);
    }
    if (!ol.empty()) block(out, "overrides", ol);
  }
  if (v.cfg) {
    const ddr2::MemConfig& f = *v.cfg;
    if (v.cfg_from_analysis)
      block(out, "configuration", {"from the module's SPD analysis and the overrides (no block saved)"});
    std::vector<std::string> found;
    for (unsigned s = 0; s < 4; ++s) {
      // Slots 0 and 1 belong to channel 0, slots 2 and 3 to channel 1, and each DIMM has two bits
      // in its channel's words. Slot 3 therefore reads channel 1 shifted right by 2, both for the
      // population code here and for its ranks below.
      const unsigned c = s / 2, code = (f.dimm_codes[c] >> (2 * (s % 2))) & 3;
      const unsigned ranks = (f.rank_mask[c] >> (2 * (s % 2))) & 3;
      // A slot without ranks is left to the second loop, which adds it with a reason if the board
      // does have a DIMM there.
      if (ranks == 0) continue;
      // The DIMM's size: its ranks' sizes by geometry code.
      unsigned mb = 0;
      // Ranks are numbered within the channel, so the second DIMM of a channel covers 2 and 3.
      for (unsigned r = 2 * (s % 2); r < 2 * (s % 2) + 2; ++r) {
        const unsigned g = geometry_code_of(f, c, r);
        // The range test protects the table lookup; a rank with a code outside the table adds
        // nothing to the size. Table sizes are in units of 64 MB, so two ranks of 8 units make
        // 1024 MB.
        if ((f.rank_mask[c] >> r & 1) && g < ddr2::kGeometryCodes)
          mb += ddr2::geometry_table[g].size_64mb * 64u;
      }
      const std::string size = fmt::format("{} MB ", mb);
      found.push_back(fmt::format("slot {}: {}{}", s, size,
                                  code ? population_name(code)
                                       : (ranks == 3 ? "dual-rank x16 (no population code)"
                                                     : "no population code")));
    }
    // A DIMM the board has and the module did not find: where and why.
    for (unsigned s = 0; s < 4; ++s)
      if (auto why = dimm_not_found(*run.board, run.spd, s))
        found.push_back(fmt::format("slot {}: not found ({}): {}", s, describe_dimm(*run.board->spd[s]), *why));
    if (found.empty()) found.push_back("none");
    block(out, "DIMMs found", found);
    block(out, "memory",
          {fmt::format("{} MT/s on FSB {} MT/s, CAS latency {}", data_rate_mts(f.freq),
                       fsb_rate_mts(f.fsb), cas_latency(f.cas))});
    // The programmed timings four to a line; those no register carries on
    // a line of their own.
    std::vector<std::string> tl, unset;
    std::string line;
    unsigned in_line = 0;
    const BootTimings bt = boot_timings(v);
    for (const TimingValue& tv : bt.values) {
      const std::string t = tv.ns ? fmt::format("{} {} ({:.2f} ns)", tv.name, tv.clocks, *tv.ns)
                                  : fmt::format("{} {}", tv.name, tv.clocks);
      // Leaves before in_line is raised, so these timings do not upset the grouping by four.
      if (carried_by_no_register(tv.key)) {
        unset.push_back(t);
        continue;
      }
      // The first three of a line are padded to 22 columns to form a table; the fourth ends the
      // line and needs no padding.
      line += ++in_line % 4 == 0 ? t : fmt::format("{:<22}", t);
      if (in_line % 4 == 0) {
        tl.push_back(line);
        line.clear();
      }
    }
    const std::string none = unset.empty()
                                 ? std::string()
                                 : fmt::format("no register carries {}", fmt::join(unset, ", "));
    // After six programmed timings, two are still waiting in line here. Their padding is kept, so
    // the text about the unprogrammed ones follows in the next column; if nothing is left over,
    // that text stands on its own.
    if (!line.empty() || !none.empty()) tl.push_back(line + none);
    block(out, bt.programmed ? "timings" : "timings (cfg)", tl);
    block(out, "flags",
          {fmt::format("fast_refresh {}, tckmax_ok {}, ecc {}, {}", f.fast_refresh, f.tckmax_ok,
                       f.ecc, channel_mode(f))});
    std::vector<std::string> ranks;
    for (unsigned c = 0; c < 2; ++c) {
      if (f.rank_mask[c] == 0) {
        ranks.push_back(fmt::format("channel {}: no rank", c));
        continue;
      }
      std::string codes, pops;
      unsigned mb = 0;
      bool banks_bit = false;
      for (unsigned r = 0; r < 4; ++r) {
        const unsigned code = geometry_code_of(f, c, r);
        // The dash holds the place of an absent rank, so the position of a code still tells its
        // rank. The geometry code read above is not used for such a rank.
        if (!(f.rank_mask[c] >> r & 1)) {
          codes += " -";
          continue;
        }
        codes += fmt::format(" {}", code);
        banks_bit = banks_bit || eight_bank_flag(f, c, r);
        if (code < ddr2::kGeometryCodes) mb += ddr2::geometry_table[code].size_64mb * 64u;
      }
      for (unsigned d = 0; d < 2; ++d)
        pops += fmt::format("{}{}", d ? ", " : "", population_name((f.dimm_codes[c] >> (2 * d)) & 3));
      ranks.push_back(fmt::format("channel {}: mask 0x{:x}, population 0x{:x} ({}), geom 0x{:08x}", c,
                                  f.rank_mask[c], f.dimm_codes[c], pops, f.geom[c]));
      // Ranks are numbered across both channels here, so channel 1 shows 4..7.
      ranks.push_back(fmt::format("  geometry codes of ranks {}..{}:{}{}, {} MB", 4 * c, 4 * c + 3,
                                  codes, banks_bit ? " (eight-bank bit set)" : "", mb));
    }
    block(out, "ranks", ranks);
  }
  if (v.map) {
    const MemoryMap& m = *v.map;
    block(out, "memory map", map_picture(m));
    // The empty label makes this line continue the picture above. The remap range is printed with
    // an inclusive end, hence 63 and not the 64 of the picture: a limit of 5056 reads as 5119.
    block(out, "",
          {fmt::format("top of memory {} MB, low top {} MB, upper top {} MB, {}", m.top_of_memory_mb,
                       m.low_top_mb, m.upper_top_mb,
                       m.remap_base_mb ? fmt::format("remap {}..{} MB", *m.remap_base_mb,
                                                     *m.remap_limit_mb + 63)
                                       : std::string("no remap window"))});
  }
  if (v.training) {
    std::vector<std::string> tl;
    for (unsigned c = 0; c < 2; ++c) {
      // Each channel has its own optional result, so one can be listed as not populated while the
      // other shows its delays.
      const auto& t = (*v.training)[c];
      if (!t) {
        tl.push_back(fmt::format("channel {}: not populated", c));
        continue;
      }
      std::string fine;
      for (unsigned f : t->fine) fine += fmt::format(" {}", f);
      tl.push_back(fmt::format("channel {}: common {} clocks + {}/4; fine per lane 0..7:{}", c,
                               t->coarse, t->quarter, fine));
    }
    if (!v.last_lane)
      tl.push_back("not searched in this boot: the registers as they stand");
    block(out, "receive enable", tl);
  }
  // Depends on the flag and not on the list, so a check that found no rank is still reported,
  // while a boot without a check prints no DRAM section.
  if (b.dram_checked) {
    std::vector<std::string> dl;
    for (const auto& d : b.dram) {
      dl.push_back(dram_line(d));
      for (const auto& viol : d.violations) dl.push_back("  " + viol);
    }
    if (dl.empty()) dl.push_back("no rank");
    block(out, "DRAM", dl);
  }
  if (b.memory) {
    const sim::MemoryCheck& mc = *b.memory;
    // Both verdicts on one line when the timings have nothing to list.
    std::vector<std::string> ml{mc.timings_verdict()};
    for (const auto& violation : mc.timing_violations) ml.push_back("  " + violation);
    for (const auto& n : mc.timing_notes) ml.push_back("  note: " + n);
    // A size of one means that no timing violation or note was added, so the combined verdict can
    // replace the timing one. This must be decided before the data faults are added, as they would
    // change the size.
    if (ml.size() == 1)
      ml.back() = mc.verdict();
    else
      ml.push_back(mc.data_verdict());
    for (const auto& f : mc.data_path_faults) ml.push_back("  " + f);
    for (const auto& f : mc.data_failures) ml.push_back("  " + f);
    // The reachable and expected sizes are in bytes and are shifted down to whole MB.
    ml.push_back(fmt::format("{} MT/s, tCK {} ns; {} MB reachable of {} MB expected; {} addresses "
                             "in {} blocks written and read back",
                             mc.data_rate_mts, sim::format_ns(mc.tck_ps), mc.reachable >> 20,
                             mc.expected >> 20, mc.addresses_tested, mc.blocks_tested));
    std::vector<std::string> reach;
    for (const auto& r : mc.ranks)
      reach.push_back(fmt::format("rank {}: {} of {} MB reached", r.rank, r.reached >> 20,
                                  r.capacity >> 20));
    if (!reach.empty()) ml.push_back(fmt::format("{}", fmt::join(reach, "; ")));
    block(out, "memory check", ml);
    // One line for every margin table; the tables themselves with --margins.
    std::vector<std::string> margins{margins_line(mc)};
    // The single line with the tightest margin is printed either way; the option only adds the
    // tables beneath it.
    if (opts.margins) {
      for (const auto& d : mc.dimms) {
        margins.push_back(fmt::format("slot {} (channel {}):", d.slot, d.channel));
        for (const auto& line : sim::margin_table_lines(d)) margins.push_back("  " + line);
      }
    }
    block(out, "margins", margins);
  }
  // The block counts as restored only if the boot took the resume path and wrote no output; a
  // resume that did write one is shown as saved.
  if (v.saved)
    block(out, "saved block", {fmt::format("{} ({})", hex_string(*v.saved),
                                           v.resume_path && !b.output_written ? "restored" : "saved")});
  // Other outcomes already have the view's explanation in the headline.
  if (!b.detail.empty() && b.outcome == sim::Outcome::completed) block(out, "detail", {b.detail});
  block(out, "accesses", {fmt::format("{} in {:.1f} ms", b.accesses, run.boot_ms[i])});
  // A poll that never ends has no time on the board.
  if (b.outcome != sim::Outcome::hang)
    block(out, "hardware time", {hardware_time_line(v.hardware)});
}

}  // namespace

// The one entry to the full report. It expects a board to be present and as many views and boot
// times as boots, since boot_report indexes all three with the same number.
std::string text_report(const Run& run, const TextOptions& opts) {
  const sim::Board& b = *run.board;
  std::string out = fmt::format("board {}{}\n", b.name,
                                run.board_path.empty() ? "" : fmt::format(" ({})", run.board_path));
  dimm_lines(out, b);
  // A strap code, when the board gives one, takes precedence over the plain FSB rate.
  block(out, "straps",
        {fmt::format("FSB {}, host bridge revision 0x{:02x}, south bridge revision 0x{:02x}, "
                     "HB 0xE3 0x{:02x}, HB 0xE9 0x{:02x}, TPM {}",
                     b.fsb_code ? fmt::format("code {}", *b.fsb_code)
                                : fmt::format("{} MT/s", b.fsb_mts),
                     b.hb_revision, b.lpc_revision, b.hb_e3, b.hb_e9,
                     b.tpm_present ? "present" : "absent")});
  for (std::size_t i = 0; i < run.boots.size(); ++i) boot_report(out, run, i, opts);
  // Summed in 64 bits, over the boots in the run and not just those that completed.
  u64 total = 0;
  for (const auto& bt : run.boots) total += bt.accesses;
  out += fmt::format("\n{} boot{}, {} hardware accesses, {:.1f} ms\n", run.boots.size(),
                     run.boots.size() == 1 ? "" : "s", total, run.elapsed_ms);
  return out;
}

// One line per boot with the same words as the boot headings of the full report; a run without
// boots gives an empty string.
std::string summary_lines(const Run& run) {
  std::string out;
  for (std::size_t i = 0; i < run.boots.size(); ++i)
    out += fmt::format("boot {} ({}): {}\n", run.boots[i].index, sim::boot_label(run.boots[i]),
                       outcome_line(run.boots[i], run.views[i]));
  return out;
}

}  // namespace tool
