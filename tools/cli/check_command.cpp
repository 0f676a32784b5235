// ddr2init check DIMM...: the compatibility matrix of a set of SPD images.
//
// Every DIMM (and with --pairs every pair across the two channels and the
// same DIMM in all four slots) is booted cold at each FSB and host-bridge
// frequency cap, on every core; each cell tells the rate and CAS latency
// chosen or the stop with its reason.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/board_file.hpp"
#include "sim/rates.hpp"
#include "sim/spd_image.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/paths.hpp"
#include "tools/module/terms.hpp"
#include "tools/report/check_matrix.hpp"
#include "tools/run/pool.hpp"
#include "tools/run/run_board.hpp"

namespace tool {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The caps --cap names, by the rate they hold the memory to.
constexpr Cap kCaps[] = {{"none", 0}, {"667", 2}, {"533", 3}};

// The list defaults are spelled the way a user would type them, so run_check parses a default and
// a given list by the same path.
struct CheckOptions {
  std::vector<std::string> dimms;
  std::string fsb = fmt::format("{}", fmt::join(sim::fsb_rates_mts(), ","));
  std::string caps = "none,667,533";
  std::string board;
  bool pairs = false, json = false;
  std::string svg, html;
};

// The comparison is case-sensitive, so A.HEX in a directory is passed over. It applies to
// directory entries alone; a file named as an argument is loaded whatever its extension.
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
      // The stem becomes the row label, so boards/a.hex shows as "a", while the full path is kept
      // as the source.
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
      // Only the directory's own entries are looked at; subdirectories are not entered.
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file() && spd_like(e.path())) files.push_back(e.path());
      // directory_iterator yields entries in no specified order, so the sort is what keeps the
      // rows the same from run to run.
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

// The rows hold pointers into dimms, so that vector must outlive them and must not grow or move
// its elements. With pairs, n DIMMs give n + n(n+1)/2 + n rows: three DIMMs make 3 + 6 + 3 = 12.
std::vector<Population> populations(const std::vector<Dimm>& dimms, bool pairs) {
  std::vector<Population> rows;
  for (const Dimm& d : dimms) rows.push_back({d.name, {&d, nullptr, nullptr, nullptr}});
  if (!pairs) return rows;
  // Starting k at i pairs a DIMM with itself too and lists each combination once: a and b give a +
  // a, a + b and b + b, but no b + a.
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
  // For "none,667" the first pass finds the comma at 4 and takes "none", the second starts at 5,
  // finds no comma and takes the rest.
  for (std::size_t at = 0;;) {
    const std::size_t comma = list.find(',', at);
    items.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (items.back().empty())
      throw UsageError(fmt::format("{} {}: an empty item (two commas, or one at an end); give {} "
                                   "separated by commas",
                                   opt, list, takes));
    // The item has already been pushed, so a count of 1 is the normal case and 2 means a repeat.
    if (std::ranges::count(items, items.back()) > 1)
      throw UsageError(fmt::format("{} {}: {} is listed twice", opt, list, items.back()));
    if (comma == std::string::npos) return items;
    // After a trailing comma this equals the list's length. substr still accepts that position and
    // gives an empty string, so "800," ends in the empty-item error above.
    at = comma + 1;
  }
}

// The result refers to an element of kCaps, which has static storage, so run_check may keep its
// address in the matrix.
const Cap& cap_named(const std::string& list, const std::string& name) {
  for (const Cap& c : kCaps)
    if (name == c.name) return c;
  throw UsageError(fmt::format("--cap {}: {} is none of none, 667 or 533 (HB 0xE3 bits 7:6 = 0, "
                               "2, 3)",
                               list, name));
}

// The match is on text, not value: "0800" is refused even where 800 is a known rate.
unsigned fsb_named(const std::string& list, const std::string& name) {
  for (unsigned f : sim::fsb_rates_mts())
    if (name == std::to_string(f)) return f;
  throw UsageError(
      fmt::format("--fsb {}: {} is none of {} (MT/s)", list, name, sim::rates_or(sim::fsb_rates_mts())));
}

// Runs one cell on its own copy of the board and its own machine. The base and the population are
// only read, which lets parallel_for call it for many cells at once.
Cell boot_cell(const sim::Board& base, const Population& p, unsigned fsb, const Cap& cap) {
  sim::Board b = base;
  // Every slot is emptied before it is filled, so a DIMM named in the board file does not stay in
  // a slot this population leaves open.
  for (unsigned s = 0; s < 4; ++s) {
    b.spd[s].reset();
    b.spd_source[s].clear();
    if (p.slots[s]) {
      b.spd[s] = p.slots[s]->image;
      b.spd_source[s] = p.slots[s]->file;
    }
  }
  b.fsb_mts = static_cast<u16>(fsb);
  // This code, the scenario and the saved block may come from the board file; they are dropped so
  // that none of them carries over into the cell.
  b.fsb_code.reset();
  // The cap replaces bits 7:6 and the low six bits keep the board's value. With 0x45 and the 533
  // cap (code 3) this gives 0x05 | 0xC0 = 0xC5.
  b.hb_e3 = static_cast<u8>((b.hb_e3 & 0x3F) | cap.code << 6);
  b.scenario.clear();
  b.saved_block.reset();
  sim::Machine m(b);
  const Run run = run_board(b, m);
  Cell c;
  // A run holds a list of boots and a list of views; the cell reports the last of each, so neither
  // may be empty here.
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
  // Without a memory result the two check fields keep their defaults.
  if (r.memory) {
    c.check_verdict = r.memory->verdict();
    c.check_failed = check_failed(r);
  }
  return c;
}

// An existing path wins over a shipped board of the same name. Only a name without a slash is
// looked up among the shipped boards, first as given and then with .toml added: "x" tries x, then
// x.toml. Anything else goes back unchanged for load_board_file to deal with.
fs::path resolve_base(const std::string& arg) {
  if (arg.empty()) return default_board();
  if (fs::exists(arg)) return arg;
  if (arg.find('/') == std::string::npos)
    for (const fs::path& p : {boards_dir() / arg, boards_dir() / (arg + ".toml")})
      if (fs::is_regular_file(p)) return p;
  return arg;
}

// Arguments, images, the board file and the output files are all dealt with before the first boot,
// so a usage error costs no simulation time.
int run_check(const CheckOptions& o) {
  // Standard output takes one document.
  const int to_stdout = (o.svg == "-") + (o.html == "-") + (o.json ? 1 : 0);
  if (to_stdout > 1)
    throw UsageError("--json, --svg - and --html - each ask for standard output; give the others a file");
  Matrix m;
  for (const std::string& f : list_items("--fsb", o.fsb, sim::rates_or(sim::fsb_rates_mts()).c_str()))
    m.fsb.push_back(fsb_named(o.fsb, f));
  for (const std::string& c : list_items("--cap", o.caps, "none, 667 or 533"))
    m.caps.push_back(&cap_named(o.caps, c));
  // This vector must live until the last report is written, since the rows point into it.
  const std::vector<Dimm> dimms = load_dimms(o.dimms);
  m.rows = populations(dimms, o.pairs);
  const sim::Board base = sim::load_board_file(resolve_base(o.board));
  // The files are opened before the boots: one that cannot be written is
  // told before the run.
  Output svg, html;
  if (!o.svg.empty()) svg = Output("--svg", o.svg);
  if (!o.html.empty()) html = Output("--html", o.html);

  // Cells lie row by row, within a row by FSB, and within an FSB by cap.
  const std::size_t per_row = m.fsb.size() * m.caps.size();
  const std::size_t total = m.rows.size() * per_row;
  // The vector gets its full size before the workers start; each then writes its own element, and
  // nothing reallocates under them.
  m.cells.resize(total);
  m.threads = worker_count(total);
  const bool tty = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  parallel_for(
      total,
      [&](std::size_t i) {
        // Undoes the cell order. With 3 FSB rates and 3 caps per_row is 9, and cell 14 is row 1,
        // FSB 14 % 9 / 3 = 1, cap 14 % 3 = 2. The cap needs no reduction by per_row first because
        // per_row is a multiple of the cap count.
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
  // The progress text ends without a newline, so this moves later output off its line.
  if (tty) std::fprintf(stderr, "\n");
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (svg.is_open()) svg.write(svg_matrix(m));
  if (html.is_open()) html.write(html_matrix(m));
  svg.close();
  html.close();
  const bool picture_on_stdout = o.svg == "-" || o.html == "-";
  // The text matrix is printed even when pictures go to files; it gives way only to --json or to a
  // picture on standard output. The count at the top has already ruled out two of these at once.
  if (o.json || !picture_on_stdout) {
    Output out = Output::standard_output();
    out.write(o.json ? json_matrix(m).dump(2) + "\n" : text_matrix(m));
    out.close();
  }
  return m.exit_status();
}

}  // namespace

Command add_check_command(CLI::App& app) {
  // The parser stores values through references into this object. The returned Command's callback
  // shares ownership, so it must be kept until parsing is over.
  auto o = std::make_shared<CheckOptions>();
  CLI::App* cmd = app.add_subcommand(
      "check", "compatibility matrix: boot DIMM images at each FSB and frequency cap");
  cmd->add_option("DIMM", o->dimms,
                  "SPD image (binary, hexdump -C, xxd, i2cdump, plain hex), a directory of "
                  "them, or - for standard input")
      ->required();
  // The check here refuses only an empty or option-like value; the separate rates are checked by
  // list_items and fsb_named once the command runs.
  cmd->add_option("--fsb", o->fsb, "FSB data rates in MT/s, comma-separated (default all)")
      ->type_name("LIST")
      ->check(not_an_option("a comma-separated list of " + sim::rates_comma(sim::fsb_rates_mts())));
  offer(cmd->get_option("--fsb"), {.words = number_words(sim::fsb_rates_mts()), .list = true});
  cmd->add_option("--cap", o->caps,
                  "host-bridge frequency caps (HB 0xE3 bits 7:6): none, 667, 533, "
                  "comma-separated (default all)")
      ->type_name("LIST")
      ->check(not_an_option("a comma-separated list of none, 667, 533"));
  {
    // The offered words are built from kCaps, the same table cap_named searches, so a new cap
    // shows up in both.
    std::vector<std::string> caps;
    for (const Cap& c : kCaps) caps.emplace_back(c.name);
    offer(cmd->get_option("--cap"), {.words = caps, .list = true});
  }
  // With the override disabled, --pairs=false is a parse error instead of a value, and
  // parse_error_text words it as a flag that takes no value.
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
