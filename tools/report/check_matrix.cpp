/*
 * Renders one finished Matrix as fixed-width text, JSON, SVG or HTML. All four renderers walk it
 * row by row, then FSB, then cap, and fetch cells through Matrix::at, which checks no bounds, so
 * cells must hold rows x fsb x caps entries before any of them runs. The text, SVG and HTML forms
 * share Cell::tag as the short form of a cell; SVG and HTML also share its colour, tooltip and
 * escaping, while JSON gets its cells from cell_json. The matrix itself is only read.
 */
#include "tools/report/check_matrix.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace tool {

namespace {

using nlohmann::json;

// Starts with the full set of keys, the optional ones null, and then fills in what the outcome
// supports, so a reader finds the same keys in completed and stopped cells.
json cell_json(const Cell& c, unsigned fsb, const Cap& cap) {
  json j{{"fsb_mts", fsb},        {"cap", cap.name},
         {"hb_e3_cap", cap.code}, {"outcome", sim::outcome_name(c.outcome)},
         {"rate_mts", nullptr},   {"cas_latency", nullptr},
         {"fatal_code", nullptr}, {"last_progress", c.last_progress},
         {"explanation", nullptr}, {"memory_check", nullptr},
         {"memory_verdict", nullptr}, {"hardware_time_ms", c.hardware_ms}};
  // A rate of 0 stands for no rate: both keys then stay null instead of reporting a speed of 0.
  // The latency follows the rate, not its own value.
  if (c.rate) {
    j["rate_mts"] = c.rate;
    j["cas_latency"] = c.cl;
  }
  // An empty verdict leaves both keys null, so a completed boot without a verdict is not mistaken
  // for one that passed.
  if (c.outcome == sim::Outcome::completed && !c.check_verdict.empty()) {
    j["memory_check"] = c.check_failed ? "failed" : "passed";
    j["memory_verdict"] = c.check_verdict;
  }
  if (c.outcome != sim::Outcome::completed) j["explanation"] = c.reason;
  // Tested apart from the outcome: the code goes out as a number whenever the cell has one.
  if (c.fatal_code) j["fatal_code"] = *c.fatal_code;
  return j;
}

// Raised when a key changes meaning or goes (new keys keep it), as for the
// other reports.
constexpr int kCheckSchemaVersion = 1;

// Works in one pass over the input, so the ampersands it inserts are not escaped again. Single
// quotes pass through unchanged, so attribute values built from the result must stand in double
// quotes, as they do below.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Fill colour of a cell: greens by rate, orange for a completed boot whose
// memory check failed, red for a fatal stop, grey else.
const char* cell_colour(const Cell& c) {
  // Must come before the outcome test: a cell with a failed memory check is also completed and
  // would otherwise turn green.
  if (c.check_failed) return "#ffb74d";
  if (c.outcome == sim::Outcome::completed)
    return c.rate >= 800 ? "#4caf50" : c.rate >= 667 ? "#8bc34a" : "#cddc39";
  return c.outcome == sim::Outcome::fatal ? "#e57373" : "#b0bec5";
}

// A cell's tooltip: the rate and latency with the memory check's verdict,
// or the stop's reason.
std::string cell_title(const Cell& cell) {
  // A stopped boot has no meaningful rate or latency, so the reason alone is the tooltip.
  if (cell.outcome != sim::Outcome::completed) return cell.reason;
  std::string t = fmt::format("{} MT/s, CAS latency {}", cell.rate, cell.cl);
  if (!cell.check_verdict.empty())
    t += fmt::format(", memory check {}: {}", cell.check_failed ? "failed" : "passed", cell.check_verdict);
  return t;
}

}  // namespace

// The result is more than display text: text_matrix sizes its columns by it and groups the stops
// under it. A completed 667 MT/s boot at latency 5 with a failed check gives "667/5!".
std::string Cell::tag() const {
  switch (outcome) {
    case sim::Outcome::completed:
      return fmt::format("{}/{}{}", rate, cl, check_failed ? kCheckFailed : "");
    case sim::Outcome::fatal:
      // The fatal code is in upper-case hex and the progress code in lower case: 0xE0 after 0x05
      // gives "E0@05". A missing fatal code prints as 00.
      return fmt::format("{:02X}@{:02x}", fatal_code.value_or(0), last_progress);
    case sim::Outcome::halted:
      return fmt::format("H@{:02x}", last_progress);
    case sim::Outcome::reset_wait:
      return fmt::format("R@{:02x}", last_progress);
    case sim::Outcome::hang:
      return fmt::format("hang@{:02x}", last_progress);
    case sim::Outcome::fault:
      return fmt::format("fault@{:02x}", last_progress);
    case sim::Outcome::power_loss:
      return fmt::format("P@{:02x}", last_progress);
  }
  // Reached only by a value outside the cases above; leaving out a default label lets the compiler
  // warn when an enumerator is not handled.
  return "?";
}

std::string text_matrix(const Matrix& m) {
  // The floor of 4 is the width of the "DIMM" heading, so short labels cannot push the heading out
  // of line.
  std::size_t label_w = 4;
  for (const Population& p : m.rows) label_w = std::max(label_w, p.label.size());
  // Only the tags are measured, not the cap headings; the floor of 5 fits "none" or "<=" with a
  // name of three characters.
  std::size_t cell_w = 5;
  for (const Cell& c : m.cells) cell_w = std::max(cell_w, c.tag().size());
  // Each cell is followed by one space, so three caps at width 5 take 18 columns. The space
  // printed after the FSB heading matches the extra one that closes each group in the lines below.
  const std::size_t group_w = m.caps.size() * (cell_w + 1);
  std::string out = fmt::format(
      "{} populations x {} FSBs x {} caps: {} boots on {} threads in "
      "{:.2f} s\n\n",
      m.rows.size(), m.fsb.size(), m.caps.size(), m.cells.size(), m.threads, m.seconds);
  std::string head = fmt::format("{:<{}}  ", "", label_w);
  for (unsigned f : m.fsb) head += fmt::format("{:<{}} ", fmt::format("FSB {}", f), group_w);
  // The leading space puts these words above the text that follows the opening bracket in the
  // second heading line.
  head += " on hardware";
  out += head + "\n";
  head = fmt::format("{:<{}}  ", "DIMM", label_w);
  for (std::size_t f = 0; f < m.fsb.size(); ++f) {
    for (const Cap* c : m.caps)
      head += fmt::format("{:<{}} ", c->code == 0 ? "none" : fmt::format("<={}", c->name), cell_w);
    head += " ";
  }
  head += "(longest boot)";
  out += head + "\n";
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    std::string line = fmt::format("{:<{}}  ", m.rows[r].label, label_w);
    // The longest of the row's boots that completed: how long memory
    // initialisation takes on the board with these DIMMs.
    std::optional<double> longest;
    for (std::size_t f = 0; f < m.fsb.size(); ++f) {
      for (std::size_t c = 0; c < m.caps.size(); ++c) {
        const Cell& cell = m.at(r, f, c);
        line += fmt::format("{:<{}} ", cell.tag(), cell_w);
        if (cell.outcome == sim::Outcome::completed)
          longest = std::max(longest.value_or(0), cell.hardware_ms);
      }
      line += " ";
    }
    // A row in which no boot completed has no time to show and gets a dash.
    line += longest ? fmt::format("{:.0f} ms", *longest) : std::string("-");
    out += line + "\n";
  }
  out +=
      "\nA cell is RATE/CL (MT/s and CAS latency), or the stop: CODE@PROGRESS (fatal code "
      "after progress code), H@ a halt without a fatal code, R@ a reset wait, P@ the board's power cut;\n"
      "RATE/CL! completed, but the memory check failed (timings or data). "
      "On hardware: the estimate of the row's longest completed boot on the real board "
      "(docs/hardware-time.md).\n";
  // Each distinct reason once, under its stop's tag: cells that share a
  // code and progress code may stop for different reasons (a registered and
  // an SO-DIMM both stop with 0xE0 after 0x05).
  std::map<std::pair<std::string, std::string>, std::size_t> stops;
  for (const Cell& c : m.cells)
    if (c.outcome != sim::Outcome::completed) ++stops[{c.tag(), c.reason}];
  if (!stops.empty()) {
    out += "\nstops (ddr2init explain CODE tells what to check):\n";
    // The map orders the lines by tag, then by reason. The blank in place of the plural "s" keeps
    // the reasons aligned when the count is 1.
    for (const auto& [stop, cells] : stops)
      out += fmt::format("  {:<{}} {:>4} cell{}  {}\n", stop.first, cell_w, cells,
                         cells == 1 ? " " : "s", stop.second);
  }
  // Each failed memory-check verdict once, with its count.
  std::map<std::string, std::size_t> failed;
  // Grouped by verdict alone, so cells with different rates but the same verdict add to one count.
  for (const Cell& c : m.cells)
    if (c.check_failed) ++failed[c.check_verdict];
  if (!failed.empty()) {
    out += "\ncompleted, memory check failed (ddr2init boot with the cell's DIMMs shows where):\n";
    for (const auto& [verdict, n] : failed) out += fmt::format("  {:>4} cells  {}\n", n, verdict);
  }
  return out;
}

json json_matrix(const Matrix& m) {
  json rows = json::array();
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    json slots = json::array();
    // An empty slot is written as null rather than skipped, so the index in the array remains the
    // slot number.
    for (const Dimm* d : m.rows[r].slots) slots.push_back(d ? json(d->file) : json(nullptr));
    // The FSB and cap dimensions are flattened into one array per row; each cell carries its own
    // FSB and cap, so no index arithmetic is needed to read it.
    json cells = json::array();
    for (std::size_t f = 0; f < m.fsb.size(); ++f)
      for (std::size_t c = 0; c < m.caps.size(); ++c)
        cells.push_back(cell_json(m.at(r, f, c), m.fsb[f], *m.caps[c]));
    rows.push_back({{"label", m.rows[r].label}, {"slots", slots}, {"cells", cells}});
  }
  json caps = json::array();
  for (const Cap* c : m.caps) caps.push_back(c->name);
  return {{"schema_version", kCheckSchemaVersion},
          {"fsb_mts", m.fsb},
          {"caps", caps},
          {"boots", m.cells.size()},
          {"exit_status", m.exit_status()},
          {"rows", rows}};
}

std::string svg_matrix(const Matrix& m) {
  constexpr int kCellW = 64, kCellH = 20, kGap = 8;
  std::size_t label_w = 4;
  for (const Population& p : m.rows) label_w = std::max(label_w, p.label.size());
  // Allows 7 units per label character plus a margin of 16: a label of 10 characters puts the
  // first column at 86.
  const int left = static_cast<int>(label_w) * 7 + 16, top = 48;
  // The gap follows the last cap of each FSB: three caps give 3 * 64 + 8 = 200.
  const int group = static_cast<int>(m.caps.size()) * kCellW + kGap;
  // The floor of 560 leaves width for the legend, which does not shrink when the matrix has few
  // columns.
  const int width = std::max(left + static_cast<int>(m.fsb.size()) * group + 8, 560);
  // The 54 units below the last row hold the three legend lines, which are placed upward from the
  // bottom edge; change the two together.
  const int height = top + static_cast<int>(m.rows.size()) * kCellH + 54;
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" "
      "font-family=\"monospace\" font-size=\"11\">\n",
      width, height);
  out += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", width, height);
  for (std::size_t f = 0; f < m.fsb.size(); ++f) {
    const int x = left + static_cast<int>(f) * group;
    out += fmt::format("<text x=\"{}\" y=\"16\" font-weight=\"bold\">FSB {}</text>\n", x, m.fsb[f]);
    for (std::size_t c = 0; c < m.caps.size(); ++c)
      out += fmt::format("<text x=\"{}\" y=\"36\">cap {}</text>\n",
                         x + static_cast<int>(c) * kCellW + 4, m.caps[c]->name);
  }
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    const int y = top + static_cast<int>(r) * kCellH;
    // An SVG text's y is its baseline, hence the 14 units down into a row 20 high.
    out += fmt::format("<text x=\"4\" y=\"{}\">{}</text>\n", y + 14, escape(m.rows[r].label));
    for (std::size_t f = 0; f < m.fsb.size(); ++f)
      for (std::size_t c = 0; c < m.caps.size(); ++c) {
        const Cell& cell = m.at(r, f, c);
        // With left at 86 and groups of 200, the third cap of the second FSB starts at 86 + 200 +
        // 128 = 414.
        const int x = left + static_cast<int>(f) * group + static_cast<int>(c) * kCellW;
        const std::string title = cell_title(cell);
        // The title element inside the group serves as the tooltip for both the rectangle and its
        // text; the data attributes let a script find a cell without working back from
        // coordinates.
        out += fmt::format(
            "<g class=\"cell\" data-row=\"{}\" data-fsb=\"{}\" data-cap=\"{}\"><title>{}</title>"
            "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\" stroke=\"white\"/>"
            "<text x=\"{}\" y=\"{}\">{}</text></g>\n",
            r, m.fsb[f], m.caps[c]->name, escape(title), x, y, kCellW, kCellH, cell_colour(cell),
            x + 4, y + 14, escape(cell.tag()));
      }
  }
  out += fmt::format(
      "<text x=\"4\" y=\"{}\">A cell is RATE/CL (MT/s and CAS latency), or CODE@PROGRESS:</text>\n"
      "<text x=\"4\" y=\"{}\">the fatal code and the progress code before it (its tooltip: the "
      "reason).</text>\n"
      "<text x=\"4\" y=\"{}\">RATE/CL! (orange): completed, but the memory check failed.</text>\n",
      height - 36, height - 22, height - 8);
  out += "</svg>\n";
  return out;
}

std::string html_matrix(const Matrix& m) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ddr2init check</title>\n"
      "<style>body{font-family:sans-serif} table{border-collapse:collapse} "
      "td,th{border:1px solid #fff;padding:2px 6px;font-family:monospace} "
      "th{background:#eee}</style></head><body>\n";
  // The DIMM heading spans both heading rows, so the second row must hold only cap headings; a
  // cell for the label column there would shift them all.
  out += fmt::format(
      "<p>{} populations, {} boots. A cell is RATE/CL or CODE@PROGRESS; RATE/CL! (orange) "
      "completed, but the memory check failed; hover for the reason.</p>\n<table>\n<tr><th "
      "rowspan=\"2\">DIMM</th>",
      m.rows.size(), m.cells.size());
  for (unsigned f : m.fsb) out += fmt::format("<th colspan=\"{}\">FSB {}</th>", m.caps.size(), f);
  out += "</tr>\n<tr>";
  for (std::size_t f = 0; f < m.fsb.size(); ++f)
    for (const Cap* c : m.caps) out += fmt::format("<th>cap {}</th>", c->name);
  out += "</tr>\n";
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    out += fmt::format("<tr><th style=\"text-align:left\">{}</th>", escape(m.rows[r].label));
    for (std::size_t f = 0; f < m.fsb.size(); ++f)
      for (std::size_t c = 0; c < m.caps.size(); ++c) {
        const Cell& cell = m.at(r, f, c);
        const std::string title = cell_title(cell);
        // The tooltip is an attribute here, not an element as in the SVG, so a double quote in a
        // reason would end it early if it were not escaped.
        out += fmt::format("<td style=\"background:{}\" title=\"{}\">{}</td>", cell_colour(cell),
                           escape(title), escape(cell.tag()));
      }
    out += "</tr>\n";
  }
  out += "</table>\n</body></html>\n";
  return out;
}

}  // namespace tool
