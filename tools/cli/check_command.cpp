// ddr2init check DIMM...: the compatibility matrix of a set of SPD images.
//
// Every DIMM (and with --pairs every pair across the two channels and the
// same DIMM in all four slots) is booted cold at each FSB and host-bridge
// frequency cap, on every core; each cell tells the rate and CAS latency
// chosen or the stop with its reason.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/board_file.hpp"
#include "sim/spd_image.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/paths.hpp"
#include "tools/module/terms.hpp"
#include "tools/run/pool.hpp"
#include "tools/run/run_board.hpp"

namespace tool {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// HB 0xE3 bits 7:6, the fastest memory rate the host bridge allows.
struct Cap {
  const char* name;
  u8 code;
};
constexpr Cap kCaps[] = {{"none", 0}, {"667", 2}, {"533", 3}};

struct Dimm {
  std::string name;  // file name without directory and extension
  std::string file;
  std::vector<u8> image;
};

// One row of the matrix: what sits in the four slots.
struct Population {
  std::string label;
  std::array<const Dimm*, 4> slots{};
};

// The mark of a completed cell whose memory check failed.
constexpr const char* kCheckFailed = "!";

struct Cell {
  sim::Outcome outcome = sim::Outcome::completed;
  unsigned rate = 0, cl = 0;  // for a completed boot
  std::optional<u8> fatal_code;
  u8 last_progress = 0;
  std::string reason;  // the stop in words
  // A completed boot whose memory check failed, and the check's verdict.
  bool check_failed = false;
  std::string check_verdict;
  double hardware_ms = 0;  // how long the boot would take on the real board
  std::string tag() const {
    switch (outcome) {
      case sim::Outcome::completed:
        return fmt::format("{}/{}{}", rate, cl, check_failed ? kCheckFailed : "");
      case sim::Outcome::fatal:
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
    return "?";
  }
};

struct CheckOptions {
  std::vector<std::string> dimms;
  std::string fsb = "533,800,1066";
  std::string caps = "none,667,533";
  std::string board;
  bool pairs = false, json = false;
  std::string svg, html;
};

bool spd_like(const fs::path& p) {
  const std::string e = p.extension().string();
  return e == ".hex" || e == ".bin" || e == ".spd" || e == ".txt" || e == ".dump";
}

// DIMM arguments: image files, "-" for standard input, or directories whose
// images (.hex, .bin, .spd, .txt, .dump) are taken in name order.
std::vector<Dimm> load_dimms(const std::vector<std::string>& args) {
  std::vector<Dimm> out;
  auto load = [&](const fs::path& p) {
    try {
      out.push_back({p.stem().string(), p.string(), sim::load_spd_image(p)});
    } catch (const sim::SpdImageError& e) {
      if (e.line() == 0 && !fs::is_regular_file(p)) throw UsageError(e.what());
      throw UsageError(
          fmt::format("{} (check the file is an SPD dump: binary, hexdump -C, xxd, "
                      "i2cdump or plain hex)",
                      e.what()));
    }
  };
  for (const std::string& a : args) {
    if (a == "-") {
      const std::string text =
          read_input("", "-", sim::kMaxSpdFileBytes, "an SPD dump is at most 1 MB");
      try {
        out.push_back({"stdin", "-", sim::parse_spd_text(text, "standard input")});
      } catch (const sim::SpdImageError& e) {
        throw UsageError(e.what());
      }
      continue;
    }
    const fs::path p(a);
    if (fs::is_directory(p)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file() && spd_like(e.path())) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      if (files.empty())
        throw UsageError(
            fmt::format("{}: no SPD images (.hex, .bin, .spd, .txt, .dump) in the "
                        "directory",
                        a));
      for (const fs::path& f : files) load(f);
    } else {
      load(p);
    }
  }
  return out;
}

std::vector<Population> populations(const std::vector<Dimm>& dimms, bool pairs) {
  std::vector<Population> rows;
  for (const Dimm& d : dimms) rows.push_back({d.name, {&d, nullptr, nullptr, nullptr}});
  if (!pairs) return rows;
  for (std::size_t i = 0; i < dimms.size(); ++i)
    for (std::size_t k = i; k < dimms.size(); ++k)
      rows.push_back({fmt::format("{} + {}", dimms[i].name, dimms[k].name),
                      {&dimms[i], nullptr, &dimms[k], nullptr}});
  for (const Dimm& d : dimms) rows.push_back({d.name + " x4", {&d, &d, &d, &d}});
  return rows;
}

// A comma-separated list of an option: every item given, none twice.
std::vector<std::string> list_items(const std::string& opt, const std::string& list,
                                    const char* takes) {
  std::vector<std::string> items;
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(',', at);
    items.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (items.back().empty())
      throw UsageError(fmt::format("{} {}: an empty item (two commas, or one at an end); give {} "
                                   "separated by commas",
                                   opt, list, takes));
    if (std::ranges::count(items, items.back()) > 1)
      throw UsageError(fmt::format("{} {}: {} is listed twice", opt, list, items.back()));
    if (comma == std::string::npos) return items;
    at = comma + 1;
  }
}

const Cap& cap_named(const std::string& list, const std::string& name) {
  for (const Cap& c : kCaps)
    if (name == c.name) return c;
  throw UsageError(fmt::format("--cap {}: {} is none of none, 667 or 533 (HB 0xE3 bits 7:6 = 0, "
                               "2, 3)",
                               list, name));
}

unsigned fsb_named(const std::string& list, const std::string& name) {
  for (unsigned f : {533u, 800u, 1066u})
    if (name == std::to_string(f)) return f;
  throw UsageError(fmt::format("--fsb {}: {} is none of 533, 800 or 1066 (MT/s)", list, name));
}

Cell boot_cell(const sim::Board& base, const Population& p, unsigned fsb, const Cap& cap) {
  sim::Board b = base;
  for (unsigned s = 0; s < 4; ++s) {
    b.spd[s].reset();
    b.spd_source[s].clear();
    if (p.slots[s]) {
      b.spd[s] = p.slots[s]->image;
      b.spd_source[s] = p.slots[s]->file;
    }
  }
  b.fsb_mts = static_cast<u16>(fsb);
  b.fsb_code.reset();
  b.hb_e3 = static_cast<u8>((b.hb_e3 & 0x3F) | cap.code << 6);
  b.scenario.clear();
  b.saved_block.reset();
  sim::Machine m(b);
  const Run run = run_board(b, m);
  Cell c;
  const sim::BootResult& r = run.boots.back();
  c.outcome = r.outcome;
  c.fatal_code = r.fatal_code;
  c.last_progress = r.last_progress;
  c.reason = run.views.back().explanation;
  c.hardware_ms = run.views.back().hardware.total_ns() / 1e6;
  // The rate and latency the boot worked with, a stopped one too once it
  // had chosen them (as boot --json's timings give them).
  if (run.views.back().cfg) {
    c.rate = data_rate_mts(run.views.back().cfg->freq);
    c.cl = cas_latency(run.views.back().cfg->cas);
  }
  if (r.memory) {
    c.check_verdict = r.memory->verdict();
    c.check_failed = check_failed(r);
  }
  return c;
}

struct Matrix {
  std::vector<unsigned> fsb;
  std::vector<const Cap*> caps;
  std::vector<Population> rows;
  std::vector<Cell> cells;  // row-major: row, fsb, cap
  double seconds = 0;
  unsigned threads = 0;
  const Cell& at(std::size_t row, std::size_t f, std::size_t c) const {
    return cells[(row * fsb.size() + f) * caps.size() + c];
  }
  bool all_completed() const {
    return std::ranges::all_of(cells,
                               [](const Cell& c) { return c.outcome == sim::Outcome::completed; });
  }
  // 0 every cell completed and passed its memory check, 1 some cell
  // stopped, 3 every cell completed but some memory check failed.
  int exit_status() const {
    if (!all_completed()) return 1;
    return std::ranges::any_of(cells, [](const Cell& c) { return c.check_failed; }) ? kExitCheckFailed : 0;
  }
};

std::string text_matrix(const Matrix& m) {
  std::size_t label_w = 4;
  for (const Population& p : m.rows) label_w = std::max(label_w, p.label.size());
  std::size_t cell_w = 5;
  for (const Cell& c : m.cells) cell_w = std::max(cell_w, c.tag().size());
  const std::size_t group_w = m.caps.size() * (cell_w + 1);
  std::string out = fmt::format(
      "{} populations x {} FSBs x {} caps: {} boots on {} threads in "
      "{:.2f} s\n\n",
      m.rows.size(), m.fsb.size(), m.caps.size(), m.cells.size(), m.threads, m.seconds);
  std::string head = fmt::format("{:<{}}  ", "", label_w);
  for (unsigned f : m.fsb) head += fmt::format("{:<{}} ", fmt::format("FSB {}", f), group_w);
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
    for (const auto& [stop, cells] : stops)
      out += fmt::format("  {:<{}} {:>4} cell{}  {}\n", stop.first, cell_w, cells,
                         cells == 1 ? " " : "s", stop.second);
  }
  // Each failed memory-check verdict once, with its count.
  std::map<std::string, std::size_t> failed;
  for (const Cell& c : m.cells)
    if (c.check_failed) ++failed[c.check_verdict];
  if (!failed.empty()) {
    out += "\ncompleted, memory check failed (ddr2init boot with the cell's DIMMs shows where):\n";
    for (const auto& [verdict, n] : failed) out += fmt::format("  {:>4} cells  {}\n", n, verdict);
  }
  return out;
}

json cell_json(const Cell& c, unsigned fsb, const Cap& cap) {
  json j{{"fsb_mts", fsb},        {"cap", cap.name},
         {"hb_e3_cap", cap.code}, {"outcome", sim::outcome_name(c.outcome)},
         {"rate_mts", nullptr},   {"cas_latency", nullptr},
         {"fatal_code", nullptr}, {"last_progress", c.last_progress},
         {"explanation", nullptr}, {"memory_check", nullptr},
         {"memory_verdict", nullptr}, {"hardware_time_ms", c.hardware_ms}};
  if (c.rate) {
    j["rate_mts"] = c.rate;
    j["cas_latency"] = c.cl;
  }
  if (c.outcome == sim::Outcome::completed && !c.check_verdict.empty()) {
    j["memory_check"] = c.check_failed ? "failed" : "passed";
    j["memory_verdict"] = c.check_verdict;
  }
  if (c.outcome != sim::Outcome::completed) j["explanation"] = c.reason;
  if (c.fatal_code) j["fatal_code"] = *c.fatal_code;
  return j;
}

// Raised when a key changes meaning or goes (new keys keep it), as for the
// other reports.
constexpr int kCheckSchemaVersion = 1;

json json_matrix(const Matrix& m) {
  json rows = json::array();
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    json slots = json::array();
    for (const Dimm* d : m.rows[r].slots) slots.push_back(d ? json(d->file) : json(nullptr));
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
  if (c.check_failed) return "#ffb74d";
  if (c.outcome == sim::Outcome::completed)
    return c.rate >= 800 ? "#4caf50" : c.rate >= 667 ? "#8bc34a" : "#cddc39";
  return c.outcome == sim::Outcome::fatal ? "#e57373" : "#b0bec5";
}

// A cell's tooltip: the rate and latency with the memory check's verdict,
// or the stop's reason.
std::string cell_title(const Cell& cell) {
  if (cell.outcome != sim::Outcome::completed) return cell.reason;
  std::string t = fmt::format("{} MT/s, CAS latency {}", cell.rate, cell.cl);
  if (!cell.check_verdict.empty())
    t += fmt::format(", memory check {}: {}", cell.check_failed ? "failed" : "passed", cell.check_verdict);
  return t;
}

std::string svg_matrix(const Matrix& m) {
  constexpr int kCellW = 64, kCellH = 20, kGap = 8;
  std::size_t label_w = 4;
  for (const Population& p : m.rows) label_w = std::max(label_w, p.label.size());
  const int left = static_cast<int>(label_w) * 7 + 16, top = 48;
  const int group = static_cast<int>(m.caps.size()) * kCellW + kGap;
  const int width = std::max(left + static_cast<int>(m.fsb.size()) * group + 8, 560);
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
    out += fmt::format("<text x=\"4\" y=\"{}\">{}</text>\n", y + 14, escape(m.rows[r].label));
    for (std::size_t f = 0; f < m.fsb.size(); ++f)
      for (std::size_t c = 0; c < m.caps.size(); ++c) {
        const Cell& cell = m.at(r, f, c);
        const int x = left + static_cast<int>(f) * group + static_cast<int>(c) * kCellW;
        const std::string title = cell_title(cell);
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
        out += fmt::format("<td style=\"background:{}\" title=\"{}\">{}</td>", cell_colour(cell),
                           escape(title), escape(cell.tag()));
      }
    out += "</tr>\n";
  }
  out += "</table>\n</body></html>\n";
  return out;
}

fs::path resolve_base(const std::string& arg) {
  if (arg.empty()) return default_board();
  if (fs::exists(arg)) return arg;
  if (arg.find('/') == std::string::npos)
    for (const fs::path& p : {boards_dir() / arg, boards_dir() / (arg + ".toml")})
      if (fs::is_regular_file(p)) return p;
  return arg;
}

int run_check(const CheckOptions& o) {
  // Standard output takes one document.
  const int to_stdout = (o.svg == "-") + (o.html == "-") + (o.json ? 1 : 0);
  if (to_stdout > 1)
    throw UsageError("--json, --svg - and --html - each ask for standard output; give the others a file");
  Matrix m;
  for (const std::string& f : list_items("--fsb", o.fsb, "533, 800 or 1066"))
    m.fsb.push_back(fsb_named(o.fsb, f));
  for (const std::string& c : list_items("--cap", o.caps, "none, 667 or 533"))
    m.caps.push_back(&cap_named(o.caps, c));
  const std::vector<Dimm> dimms = load_dimms(o.dimms);
  m.rows = populations(dimms, o.pairs);
  const sim::Board base = sim::load_board_file(resolve_base(o.board));
  // The files are opened before the boots: one that cannot be written is
  // told before the run.
  Output svg, html;
  if (!o.svg.empty()) svg = Output("--svg", o.svg);
  if (!o.html.empty()) html = Output("--html", o.html);

  const std::size_t per_row = m.fsb.size() * m.caps.size();
  const std::size_t total = m.rows.size() * per_row;
  m.cells.resize(total);
  m.threads = worker_count(total);
  const bool tty = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  parallel_for(
      total,
      [&](std::size_t i) {
        const std::size_t row = i / per_row, f = i % per_row / m.caps.size(), c = i % m.caps.size();
        m.cells[i] = boot_cell(base, m.rows[row], m.fsb[f], *m.caps[c]);
      },
      [&, shown = start](std::size_t done) mutable {
        // A few times a second, and the last.
        const auto now = std::chrono::steady_clock::now();
        if (!tty || (done != total && now - shown < std::chrono::milliseconds(100))) return;
        shown = now;
        std::fprintf(stderr, "\rcheck: %zu of %zu boots", done, total);
      });
  if (tty) std::fprintf(stderr, "\n");
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (svg.is_open()) svg.write(svg_matrix(m));
  if (html.is_open()) html.write(html_matrix(m));
  svg.close();
  html.close();
  const bool picture_on_stdout = o.svg == "-" || o.html == "-";
  if (o.json || !picture_on_stdout) {
    Output out = Output::standard_output();
    out.write(o.json ? json_matrix(m).dump(2) + "\n" : text_matrix(m));
    out.close();
  }
  return m.exit_status();
}

}  // namespace

Command add_check_command(CLI::App& app) {
  auto o = std::make_shared<CheckOptions>();
  CLI::App* cmd = app.add_subcommand(
      "check", "compatibility matrix: boot DIMM images at each FSB and frequency cap");
  cmd->add_option("DIMM", o->dimms,
                  "SPD image (binary, hexdump -C, xxd, i2cdump, plain hex), a directory of "
                  "them, or - for standard input")
      ->required();
  cmd->add_option("--fsb", o->fsb, "FSB data rates in MT/s, comma-separated (default all)")
      ->type_name("LIST")
      ->check(not_an_option("a comma-separated list of 533, 800, 1066"));
  offer(cmd->get_option("--fsb"), {.words = {"533", "800", "1066"}, .list = true});
  cmd->add_option("--cap", o->caps,
                  "host-bridge frequency caps (HB 0xE3 bits 7:6): none, 667, 533, "
                  "comma-separated (default all)")
      ->type_name("LIST")
      ->check(not_an_option("a comma-separated list of none, 667, 533"));
  {
    std::vector<std::string> caps;
    for (const Cap& c : kCaps) caps.emplace_back(c.name);
    offer(cmd->get_option("--cap"), {.words = caps, .list = true});
  }
  cmd->add_flag("--pairs", o->pairs,
                "also each pair across the channels (slots 0 and 2) and each DIMM in all four "
                "slots")->disable_flag_override();
  cmd->add_option("--board", o->board, "the board the DIMMs go in (default: boards/default.toml)")
      ->type_name("BOARD")
      ->check(not_an_option("a board file or the name of a shipped board"));
  offer(cmd->get_option("--board"), {.boards = true});
  cmd->add_flag("--json", o->json,
                "print the matrix as JSON (codes as integers, as in docs/json.md)")->disable_flag_override();
  cmd->add_option("--svg", o->svg,
                  "write the matrix as an SVG picture to FILE (- for standard output)")
      ->type_name("FILE")
      ->check(not_an_option("a FILE (or - for standard output)", true));
  cmd->add_option("--html", o->html,
                  "write the matrix as an HTML table to FILE (- for standard output)")
      ->type_name("FILE")
      ->check(not_an_option("a FILE (or - for standard output)", true));
  cmd->footer(
      "Each cell boots a cold board with the DIMMs in the slots: RATE/CL is the memory data "
      "rate and CAS latency chosen, CODE@PROGRESS the fatal code and the progress code before "
      "it (ddr2init explain CODE tells what to check). The boots run on all cores; progress "
      "goes to standard error when it is a terminal.\n\n"
      "Examples:\n"
      "  ddr2init check boards/spd/\n"
      "  ddr2init check a.hex b.hex --pairs --fsb 800 --cap none,667\n"
      "  i2cdump -y 0 0x50 | ddr2init check -\n"
      "  ddr2init check boards/spd/ --pairs --html matrix.html\n\n"
      "Exit status:\n"
      "  0  every cell booted\n"
      "  1  some cell stopped\n"
      "  3  every cell completed, but some memory check failed (a cell marked !)\n"
      "  2  a usage or input error");
  return {cmd, [o] { return run_check(*o); }};
}

}  // namespace tool
