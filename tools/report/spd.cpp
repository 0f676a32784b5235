/*
 * Turns the SPD bytes of one DIMM, and a simulated boot of a board that holds it, into a text
 * report, a JSON object or a table column. The boot comes first: analyze_spd_image runs it and
 * puts the image, the module's SPD analysis and the boot's result into an SpdReport, which the
 * three renderers then read without changing it. They share the decoders for latencies, nanosecond
 * timings and whole clocks, so a change in one of those shows in text, JSON and table alike. An
 * image whose byte 2 is not DDR2 leaves each renderer early, before the DDR2 decoding. Bytes are
 * indexed without a length check, so the image must reach at least byte 63.
 */
#include "tools/report/spd.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

#include "ddr2/limits.hpp"
#include "ddr2/tables.hpp"
#include "tools/spd/identity.hpp"

namespace tool {

namespace {

using nlohmann::json;

// cycle_byte and access_byte stay in the SPD's own encoding; spd_cycle_ns and spd_access_ns turn
// them into nanoseconds where they are used.
struct Latency {
  unsigned cl;
  u8 cycle_byte, access_byte;
  unsigned cycle_at, access_at;  // the SPD byte numbers
};

// The three highest CAS latencies of byte 18 and their timing bytes.
std::vector<Latency> latencies(const std::vector<u8>& spd) {
  // The list runs from the highest latency down, and timings_at_rates relies on that order.
  std::vector<Latency> out;
  int highest = -1;
  for (int cl = 7; cl >= 0; --cl)
    if (spd[18] & (1u << cl)) {
      highest = cl;
      break;
    }
  // With none of the eight bits set there is no latency to count down from. The empty list makes
  // the text and the table say "none" and leaves timings_at_rates without a rate.
  if (highest < 0) return out;
  const int rows = static_cast<int>(std::size(ddr2::cl_timing_bytes));
  // Row d of cl_timing_bytes belongs to the latency d below the highest. Byte 18 = 0x38 has bits
  // 5, 4 and 3 set, so CL 5 takes row 0, CL 4 row 1 and CL 3 row 2. The second condition keeps the
  // shift count from going negative when the highest latency is small.
  for (int d = 0; d < rows && highest - d >= 0; ++d) {
    const unsigned cl = static_cast<unsigned>(highest - d);
    // A gap uses up its row: with byte 18 = 0x28, CL 4 is skipped and CL 3 still reads row 2, not
    // row 1.
    if (!(spd[ddr2::SpdByte::cas_latencies] & (1u << cl))) continue;
    const ddr2::ClTimingPair& b = ddr2::cl_timing_bytes[d];
    out.push_back({cl, spd[b.cycle_time], spd[b.access_time], b.cycle_time, b.access_time});
  }
  return out;
}

// The text report prints name and bytes, while key is the field's name in the JSON object.
struct NsTiming {
  const char* name;
  const char* key;
  unsigned byte;
  double ns;
  std::string bytes;  // "byte 29", "bytes 42, 40"
};

// tRFC's fraction of a ns in byte 40 bits 3:1 (0, .25, .33, .5, .66, .75).
double trfc_fraction_ns(const std::vector<u8>& s) {
  // The last two codes carry no fraction and count as 0, which keeps the three-bit index inside
  // the table.
  constexpr double kFraction[8] = {0, 0.25, 0.33, 0.5, 0.66, 0.75, 0, 0};
  // The shift drops bit 0, which trfc_module_ns uses for the 256 ns. Byte 40 = 0x06 gives index 3,
  // so 0.5 ns.
  return kFraction[(s[ddr2::SpdByte::trfc_ext] >> 1) & 7];
}

// tRFC as the module reads it: byte 42 whole ns with 256 ns more for bit 0
// of byte 40, the fraction left out.
double trfc_module_ns(const std::vector<u8>& s) {
  // Byte 42 = 71 with bit 0 of byte 40 set gives 71 + 256 = 327 ns.
  return double(s[ddr2::SpdByte::trfc]) + 256.0 * (s[ddr2::SpdByte::trfc_ext] & 1);
}

// Each timing field's SPD requirement: quarter or whole nanoseconds, tRFC
// from bytes 42 and 40 with the fraction (as the memory check counts it).
std::vector<NsTiming> ns_timings(const std::vector<u8>& s) {
  // The order of timing_fields() is kept, and it matters: timings_at_rates and table_column take
  // entries 0, 1 and 2 as tRCD, tRP and tRAS by position.
  std::vector<NsTiming> out;
  for (const TimingField& t : timing_fields()) {
    // A quarter-nanosecond byte of 60 is 15.0 ns; a whole-nanosecond byte of 45 is 45 ns.
    double ns = t.quarter_ns ? s[t.spd_byte] / 4.0 : double(s[t.spd_byte]);
    std::string bytes = fmt::format("byte {}", t.spd_byte);
    // tRFC does not fit in its one byte, so the value and the byte label just made are both
    // replaced.
    if (t.spd_byte == ddr2::SpdByte::trfc) {
      ns = trfc_module_ns(s) + trfc_fraction_ns(s);
      bytes = fmt::format("bytes {}, {}", ddr2::SpdByte::trfc, ddr2::SpdByte::trfc_ext);
    }
    out.push_back({t.name, t.key, t.spd_byte, ns, bytes});
  }
  return out;
}

// The timings at each standard rate the DIMM runs at, as decode-dimms
// tabulates them: the lowest CAS latency whose cycle time fits the rate's
// clock, and tRCD, tRP and tRAS in whole clocks of it.
struct RateTimings {
  unsigned rate_mts, cl, trcd, trp, tras;
};

std::vector<RateTimings> timings_at_rates(const std::vector<u8>& spd) {
  const std::vector<Latency> lat = latencies(spd);
  const std::vector<NsTiming> ns = ns_timings(spd);
  // Rounds up, since a timing is a minimum: 13.75 ns at 2500 ps is 5.5 clocks and becomes 6. The
  // small subtraction keeps an exact quotient such as 12.5 ns / 2500 ps = 5 from turning into 6
  // through floating-point noise.
  auto clocks = [](double ns_value, unsigned ps) {
    return static_cast<unsigned>(std::ceil(ns_value * 1000.0 / ps - 1e-9));
  };
  std::vector<RateTimings> out;
  // Tests before it decrements, so the unsigned index visits the last entry down to 0 without
  // wrapping. The highest rate code comes first, and table_column takes the front entry as the
  // fastest rate.
  for (unsigned freq = std::size(ddr2::data_rate_mts); freq-- > 0;) {
    const unsigned ps = clock_ps(freq);
    // A rate without a clock period would make clocks() divide by zero.
    if (ps == 0) continue;
    // With cycles of 3.0, 3.75 and 5.0 ns for CL 5, 4 and 3, a 3750 ps clock accepts CL 5, then CL
    // 4, and rejects CL 3, so CL 4 stays. A zero cycle byte is passed over.
    std::optional<unsigned> cl;
    for (const Latency& l : lat)  // highest latency first: the last that fits is the lowest
      if (l.cycle_byte != 0 && spd_cycle_ns(l.cycle_byte) * 1000.0 <= ps + 1e-6) cl = l.cl;
    // A rate too fast for the listed latencies gets no entry.
    if (!cl) continue;
    out.push_back({data_rate_mts(freq), *cl, clocks(ns[0].ns, ps), clocks(ns[1].ns, ps),
                   clocks(ns[2].ns, ps)});
  }
  return out;
}

// CL 5 with 15, 15 and 45 ns at a 3000 ps clock reads 5-5-5-15.
std::string rate_timings_text(const RateTimings& t) {
  return fmt::format("{}-{}-{}-{}", t.cl, t.trcd, t.trp, t.tras);
}

// The code can be absent or lie outside geometry_table, so users test both before they index the
// table with it.
struct GeometryView {
  std::optional<unsigned> code;
  bool from_module = false;
};

GeometryView geometry_of(const SpdReport& r) {
  // An accepted analysis has a configuration to take the code from. Otherwise the code is worked
  // out here from the rows, columns, device width and banks in the SPD bytes, and from_module
  // tells the text report to say so.
  if (r.analysis.accepted()) return {geometry_code_of(r.analysis.cfg, 0, 0), true};
  const auto& s = r.image;
  return {geometry_code(s[3], s[4], s[13] == 16, s[17] == 8), false};
}

u8 checksum(const std::vector<u8>& s) {
  unsigned sum = 0;
  // Byte 63 holds the stored checksum and stays out of the sum. The cast keeps the low eight bits:
  // a sum of 0x3a7 gives 0xa7.
  for (unsigned i = 0; i < 63; ++i) sum += s[i];
  return static_cast<u8>(sum);
}

// The verdict, one line: what a board with the DIMM alone does when it
// boots; and below it what the module's SPD analysis made of the DIMM
// (which may accept a DIMM the boot then refuses).
std::vector<std::string> verdict_lines(const SpdReport& r) {
  std::vector<std::string> lines;
  if (r.accepted())
    lines.push_back(fmt::format("accepted: a board with this DIMM alone in slot 0 boots "
                                "(completed after progress 0x{:02x})",
                                r.boot.last_progress));
  else
    lines.push_back(fmt::format("refused: a board with this DIMM alone in slot 0 stops: {}",
                                explain_stop({r.board, r.boot, r.analysis, r.last_lane})));
  // The analysis adds a line when it accepts the DIMM, worded by whether the boot completed too,
  // or when it refuses a DIMM that boots. If both refuse, the boot's explanation above stands
  // alone.
  if (r.analysis.accepted()) {
    const ddr2::MemConfig& c = r.analysis.cfg;
    std::string clocks;
    for (const TimingValue& t : timing_values(c))
      clocks += fmt::format("{}{} {}", clocks.empty() ? "" : ", ", t.name, t.clocks);
    lines.push_back(fmt::format("{}{} MT/s with CAS latency {} on an FSB of {} MT/s, in clocks {}",
                                r.accepted() ? "at " : "its SPD analysis accepts it: ",
                                data_rate_mts(c.freq), cas_latency(c.cas), fsb_rate_mts(c.fsb),
                                clocks));
  } else if (r.accepted()) {
    // The analysis's own result takes the place of the boot's, because the boot completed and has
    // no stop to explain.
    const StopContext ctx{r.board, r.analysis.result, r.analysis};
    lines.push_back("its SPD analysis refuses it: " + explain_stop(ctx));
  }
  return lines;
}

// Memory types whose SPD keeps the maker, part and serial number and the
// date at the offsets of DDR2 (64 to 98): SDRAM and DDR SDRAM.
bool same_identity_layout(u8 memory_type) { return memory_type == 0x04 || memory_type == 0x07; }

// An image of another memory type: its type, who made it where the layout
// is the same, the verdict and its bytes.
std::string other_type_text(const SpdReport& r) {
  const auto& s = r.image;
  std::string out = fmt::format("{}: {} bytes\n", r.file, s.size());
  out += fmt::format("  {:<16}byte 2 = 0x{:02x}: {}, not DDR2 SDRAM; its bytes are not decoded "
                     "with DDR2 rules\n",
                     "memory type", s[2], memory_type_name(s[2]));
  // SDRAM and DDR SDRAM keep who made the DIMM at the offsets DDR2 does.
  if (same_identity_layout(s[2]))
    for (const auto& [label, text] : identity_rows(spd_identity(s, r.unread)))
      out += fmt::format("  {:<16}{}\n", label, text);
  const auto v = verdict_lines(r);
  for (std::size_t i = 0; i < v.size(); ++i)
    out += fmt::format("  {:<16}{}\n", i == 0 ? "verdict" : "", v[i]);
  out += fmt::format("  {:<16}\n", "bytes");
  const std::string dump = sim::format_hexdump_c(s);
  // Indents the dump line by line. A final newline moves `at` to the end, so no blank line
  // follows; a last line without one is taken whole, as substr stops at the end of the string.
  for (std::size_t at = 0; at < dump.size();) {
    const std::size_t end = dump.find('\n', at);
    out += "    " + dump.substr(at, end - at) + "\n";
    at = end == std::string::npos ? dump.size() : end + 1;
  }
  return out;
}

// Used for both the boot and the analysis, so the two objects share these keys. Callers pass an
// empty explanation for an accepted DIMM, which becomes null, and add "accepted" themselves.
json stop_json(const sim::BootResult& b, std::string explanation) {
  return {{"outcome", sim::outcome_name(b.outcome)},
          {"fatal_code", b.fatal_code ? json(*b.fatal_code) : json(nullptr)},
          {"last_progress", b.last_progress},
          {"explanation", explanation.empty() ? json(nullptr) : json(explanation)}};
}

// The verdict in a few words, for the table.
std::string short_verdict(const SpdReport& r) {
  if (r.accepted()) {
    // The rate and latency come from the analysis's configuration, so without an accepted analysis
    // there are none to show.
    if (!r.analysis.accepted()) return "boots";
    const ddr2::MemConfig& c = r.analysis.cfg;
    return fmt::format("boots: {} MT/s CL {}", data_rate_mts(c.freq), cas_latency(c.cas));
  }
  if (r.boot.fatal_code)
    return fmt::format("stops: fatal 0x{:02X} after 0x{:02x}", *r.boot.fatal_code, r.boot.last_progress);
  return fmt::format("stops: {} after 0x{:02x}", sim::outcome_name(r.boot.outcome), r.boot.last_progress);
}

}  // namespace

SpdReport analyze_spd_image(const std::string& file, sim::SpdDump dump) {
  SpdReport r;
  r.file = file;
  r.image = std::move(dump.bytes);
  r.unread = std::move(dump.unread);
  r.board.name = "spd";
  // The board needs its image before the machine below is built from it. The report keeps its own
  // image as well, since the renderers decode that one.
  r.board.spd[0] = r.image;
  r.board.spd_source[0] = file;
  // The same board runs the module's analysis and the boot.
  Run run = [&] {
    sim::Machine m(r.board);
    return run_board(r.board, m);
  }();
  r.analysis = run.spd;
  // The first boot of the run gives the verdict, and the view at the same index belongs to it, so
  // both must be taken from the front.
  r.boot = run.boots.front();
  r.last_lane = run.views.front().last_lane;
  return r;
}

std::string spd_text(const SpdReport& r) {
  if (!r.ddr2()) return other_type_text(r);
  const auto& s = r.image;
  std::string out = fmt::format("{}: {} bytes\n", r.file, s.size());
  // An empty label leaves the column blank, which marks a row that continues the one above.
  auto row = [&](std::string_view label, const std::string& text) {
    out += fmt::format("  {:<16}{}\n", label, text);
  };
  row("memory type", fmt::format("byte 2 = 0x{:02x}: {}", s[2], memory_type_name(s[2])));
  row("module type", fmt::format("byte 20 = 0x{:02x}: {}", s[20], module_type_name(s[20])));
  // The low three bits hold the number of ranks less one: 0x61 gives 1 + 1 = 2.
  row("ranks", fmt::format("byte 5 = 0x{:02x}: {}", s[5], (s[5] & 7) + 1));
  row("device width", fmt::format("byte 13 = {}: x{}", s[13], s[13]));
  row("banks", fmt::format("byte 17 = {}", s[17]));
  row("rows, columns", fmt::format("byte 3 = {}, byte 4 = {}", s[3], s[4]));
  const unsigned rank_mb = spd_rank_mb(s[31]);
  row("rank size",
      rank_mb ? fmt::format("byte 31 = 0x{:02x}: {} MB per rank, {} MB in all", s[31], rank_mb,
                            rank_mb * ((s[5] & 7) + 1))
              : fmt::format("byte 31 = 0x{:02x}: no size", s[31]));
  const GeometryView g = geometry_of(r);
  if (g.code && *g.code < ddr2::kGeometryCodes) {
    // The table stores offsets and units: rows_minus_12 = 2 means 14 rows, and size_64mb = 8 means
    // 512 MB.
    const auto& t = ddr2::geometry_table[*g.code];
    row("geometry", fmt::format("code {}: {} rows, {} columns, {} banks, x{}, rank size {} MB{}",
                                *g.code, t.rows_minus_12 + 12, t.cols_minus_9 + 9,
                                t.banks8 ? 8 : 4, t.width, t.size_64mb * 64,
                                g.from_module ? "" : " (not reached by the analysis)"));
  } else {
    row("geometry", "no geometry code for this organisation");
  }
  const auto lat = latencies(s);
  if (lat.empty()) row("CAS latencies", fmt::format("byte 18 = 0x{:02x}: none", s[18]));
  for (std::size_t i = 0; i < lat.size(); ++i)
    row(i == 0 ? "CAS latencies" : "",
        fmt::format("CL {}: cycle {:.2f} ns (byte {} = 0x{:02x}), access {:.2f} ns (byte {} = 0x{:02x})",
                    lat[i].cl, spd_cycle_ns(lat[i].cycle_byte), lat[i].cycle_at, lat[i].cycle_byte,
                    spd_access_ns(lat[i].access_byte), lat[i].access_at, lat[i].access_byte));
  const auto rates = timings_at_rates(s);
  for (std::size_t i = 0; i < rates.size(); ++i)
    row(i == 0 ? "at each rate" : "",
        fmt::format("DDR2-{:<4} {}{}", rates[i].rate_mts, rate_timings_text(rates[i]),
                    i == 0 ? "  (CL-tRCD-tRP-tRAS in clocks)" : ""));
  std::string tl;
  const auto ts = ns_timings(s);
  for (std::size_t i = 0; i < ts.size(); ++i) {
    const std::string t = fmt::format("{} {:.2f} ns ({})", ts[i].name, ts[i].ns, ts[i].bytes);
    // Four timings share a row. The first three are padded to 30 characters to line up the
    // columns; the fourth ends the row and needs no padding.
    tl += i % 4 == 3 ? t : fmt::format("{:<30}", t);
    if (i % 4 == 3) {
      row(i < 4 ? "timings" : "", tl);
      tl.clear();
    }
  }
  // With byte 42 = 127 and byte 40 = 0x06 the timings show 127.50 ns, and this row adds that the
  // module covers 127.00 ns.
  if (trfc_fraction_ns(s) != 0)
    row("", fmt::format("tRFC: the module leaves out byte 40's fraction and covers {:.2f} ns",
                        trfc_module_ns(s)));
  row("refresh", fmt::format("byte 12 = 0x{:02x}: {}", s[12], refresh_name(s[12])));
  row("burst lengths", fmt::format("byte 16 = 0x{:02x}:{}{}", s[16], s[16] & 4 ? " 4" : "",
                                   s[16] & 8 ? " 8" : ""));
  row("longest cycle", fmt::format("byte 43 = 0x{:02x}: {:.2f} ns", s[43], spd_cycle_ns(s[43])));
  const u8 sum = checksum(s);
  row("checksum", sum == s[63] ? fmt::format("byte 63 = 0x{:02x}: correct", s[63])
                               : fmt::format("byte 63 = 0x{:02x}: the bytes sum to 0x{:02x} "
                                             "(the module does not check it)",
                                             s[63], sum));
  for (const auto& [label, text] : identity_rows(spd_identity(s, r.unread))) row(label, text);
  const auto v = verdict_lines(r);
  for (std::size_t i = 0; i < v.size(); ++i) row(i == 0 ? "verdict" : "", v[i]);
  return out;
}

json spd_json(const SpdReport& r) {
  const auto& s = r.image;
  // The verdict: the boot of the DIMM alone.
  json v = stop_json(r.boot, r.accepted() ? std::string()
                                          : explain_stop({r.board, r.boot, r.analysis, r.last_lane}));
  v["accepted"] = r.accepted();
  // The module's SPD analysis beside it.
  json a = stop_json(r.analysis.result,
                     r.analysis.accepted() ? std::string()
                                           : explain_stop({r.board, r.analysis.result, r.analysis}));
  a["accepted"] = r.analysis.accepted();
  // Set to null first, so that a refused DIMM's object has the same keys as an accepted one's.
  a["freq_mts"] = nullptr;
  a["cas_latency"] = nullptr;
  a["clocks"] = nullptr;
  if (r.analysis.accepted()) {
    const ddr2::MemConfig& c = r.analysis.cfg;
    a["freq_mts"] = data_rate_mts(c.freq);
    a["cas_latency"] = cas_latency(c.cas);
    json clocks = json::object();
    for (const TimingValue& t : timing_values(c)) clocks[t.key] = t.clocks;
    a["clocks"] = clocks;
  }
  // Both verdict objects are built by now because this early return carries them too. Instead of
  // decoded DDR2 fields it gives the raw bytes, and the identity is null unless the type shares
  // DDR2's layout.
  if (!r.ddr2())
    return {{"file", r.file},
            {"bytes", s.size()},
            {"ddr2", false},
            {"memory_type", s[2]},
            {"memory_type_name", memory_type_name(s[2])},
            {"identity", same_identity_layout(s[2]) ? identity_json(spd_identity(s, r.unread))
                                                     : json(nullptr)},
            {"raw", hex_string(s)},
            {"analysis", a},
            {"verdict", v}};
  // Starting from an array rather than a default json value makes a DIMM without a usable rate
  // give [] and not null.
  json rates = json::array();
  for (const RateTimings& t : timings_at_rates(s))
    rates.push_back({{"rate_mts", t.rate_mts},
                     {"cas_latency", t.cl},
                     {"trcd", t.trcd},
                     {"trp", t.trp},
                     {"tras", t.tras}});
  json lat = json::array();
  for (const Latency& l : latencies(s))
    lat.push_back({{"cl", l.cl}, {"cycle_ns", spd_cycle_ns(l.cycle_byte)},
                   {"access_ns", spd_access_ns(l.access_byte)}});
  json ns = json::object();
  for (const NsTiming& t : ns_timings(s)) ns[t.key] = t.ns;
  // Stands beside the tRFC that includes the fraction, so a reader of the JSON can compare the
  // two.
  ns["trfc_module"] = trfc_module_ns(s);
  const GeometryView g = geometry_of(r);
  // This size comes from the geometry table and rank_mb from byte 31, so the two can differ. It is
  // null when the code is absent or outside the table.
  std::optional<unsigned> gsize;
  if (g.code && *g.code < ddr2::kGeometryCodes) gsize = ddr2::geometry_table[*g.code].size_64mb * 64u;
  return {{"file", r.file},
          {"bytes", s.size()},
          {"ddr2", true},
          {"memory_type", s[2]},
          {"memory_type_name", memory_type_name(s[2])},
          {"module_type", s[20]},
          {"module_type_name", module_type_name(s[20])},
          {"ranks", (s[5] & 7) + 1},
          {"device_width", s[13]},
          {"banks", s[17]},
          {"rows", s[3]},
          {"columns", s[4]},
          {"rank_mb", spd_rank_mb(s[31]) ? json(spd_rank_mb(s[31])) : json(nullptr)},
          {"geometry_code", g.code ? json(*g.code) : json(nullptr)},
          {"geometry_rank_mb", gsize ? json(*gsize) : json(nullptr)},
          {"cas_latencies", lat},
          {"timings_ns", ns},
          {"timings_at_rates", rates},
          {"refresh", refresh_name(s[12])},
          {"burst_lengths", [&] {
             // An image with neither bit set yields an empty array, not null.
             json b = json::array();
             if (s[16] & 4) b.push_back(4);
             if (s[16] & 8) b.push_back(8);
             return b;
           }()},
          {"tck_max_ns", spd_cycle_ns(s[43])},
          {"checksum_ok", checksum(s) == s[63]},
          {"identity", identity_json(spd_identity(s, r.unread))},
          {"analysis", a},
          {"verdict", v}};
}

// Cells are matched to kTableLabels by position, so a new label needs a cell at the same place in
// both return statements.
std::vector<std::string> table_column(const SpdReport& r) {
  const auto& s = r.image;
  if (!r.ddr2())
    return {r.file, memory_type_name(s[2]), "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-",
            "-", short_verdict(r)};
  const SpdIdentity id = spd_identity(s, r.unread);
  const unsigned ranks = (s[5] & 7) + 1, rank_mb = spd_rank_mb(s[31]);
  std::string cls;
  // Highest latency first, separated by spaces, as in "5 4 3".
  for (const Latency& l : latencies(s))
    cls += fmt::format("{}{}", cls.empty() ? "" : " ", l.cl);
  const auto ts = ns_timings(s);
  const auto rates = timings_at_rates(s);
  // Takes the part number from the second identity row and cuts off the "bytes 73-90: " prefix by
  // its length alone. The row order and the prefix must match what identity_rows writes, here and
  // for the serial number below.
  const auto part = identity_rows(id)[1].second.substr(std::string("bytes 73-90: ").size());
  const auto serial = identity_rows(id)[2].second.substr(std::string("bytes 95-98: ").size());
  // The {:g} format drops trailing zeros, so 15, 15 and 45 ns read 15-15-45 while 12.5 keeps its
  // fraction. A size of "?" means byte 31 gave none.
  return {r.file,
          memory_type_name(s[2]),
          module_type_name(s[20]),
          rank_mb ? fmt::format("{} MB", rank_mb * ranks) : std::string("?"),
          fmt::format("{} x x{}", ranks, s[13]),
          fmt::format("{}", s[17]),
          fmt::format("{} x {}", s[3], s[4]),
          cls.empty() ? std::string("none") : cls,
          fmt::format("{:g}-{:g}-{:g} ns", ts[0].ns, ts[1].ns, ts[2].ns),
          rates.empty() ? std::string("none")
                        : fmt::format("DDR2-{} {}", rates.front().rate_mts,
                                      rate_timings_text(rates.front())),
          manufacturer_text(id),
          part,
          serial,
          date_text(id),
          short_verdict(r)};
}

}  // namespace tool
