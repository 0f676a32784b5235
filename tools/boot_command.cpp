// ddr2init boot: runs a board and reports its boots.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "emu/emulator.hpp"
#include "sim/board_file.hpp"
#include "sim/spd_image.hpp"
#include "tools/cli.hpp"
#include "tools/paths.hpp"
#include "tools/report_json.hpp"
#include "tools/report_svg.hpp"
#include "tools/regs_dump.hpp"
#include "tools/report_text.hpp"

namespace fs = std::filesystem;

namespace tool {

namespace {

// Values as the parser leaves them. An unset optional or an empty string means the option was not
// given, and apply_options then keeps what the board file says.
struct BootOptions {
  std::string board;
  std::vector<std::string> spd, set;
  std::optional<unsigned> fsb, freq, cas;
  std::string scenario, saved, trace, svg;
  std::optional<std::string> image;  // run the flash image instead of the host build
  bool json = false, quiet = false, regs = false;
};

// A board argument is a file, or the name of a shipped board.
fs::path resolve_board(const std::string& arg) {
  if (arg.empty()) return tool::default_board();
  // A path that exists wins over a shipped board of the same name.
  if (fs::exists(arg)) return arg;
  if (arg.find('/') == std::string::npos) {
    // The name x4 is tried as x4 and then as x4.toml in the boards directory; an argument with a
    // slash is not looked up there.
    for (const fs::path& p : {tool::boards_dir() / arg, tool::boards_dir() / (arg + ".toml")})
      if (fs::is_regular_file(p)) return p;
  }
  return arg;  // the loader reports it missing
}

// Splits at the first =, so the value may hold further = signs or be empty, while an empty name is
// refused.
std::pair<std::string, std::string> split_assignment(const std::string& opt, const std::string& s) {
  const auto eq = s.find('=');
  if (eq == std::string::npos || eq == 0)
    throw UsageError(fmt::format("{} {}: expected NAME=VALUE", opt, s));
  return {s.substr(0, eq), s.substr(eq + 1)};
}

// Changes the loaded board in place, in a fixed order whatever the order on the command line.
// --set runs after --fsb, --freq and --cas, so a raw key for the same field has the last word.
void apply_options(sim::Board& b, const BootOptions& o) {
  for (const std::string& a : o.spd) {
    auto [slot_text, file] = split_assignment("--spd", a);
    // The length test refuses 01, and the digit test keeps the slot, used as an index below,
    // within 0 to 3.
    if (slot_text.size() != 1 || slot_text[0] < '0' || slot_text[0] > '3')
      throw UsageError(fmt::format("--spd {}: the slot must be 0, 1, 2 or 3", a));
    const unsigned slot = static_cast<unsigned>(slot_text[0] - '0');
    // The word none is reserved here: a file of that name needs a path such as ./none.
    if (file == "none") {
      b.spd[slot].reset();
      b.spd_source[slot].clear();
      continue;
    }
    try {
      b.spd[slot] = sim::load_spd_image(file);
    } catch (const sim::SpdImageError& e) {
      throw UsageError(fmt::format("--spd {}: {}", a, e.what()));
    }
    b.spd_source[slot] = file;
  }
  if (o.fsb) {
    b.fsb_mts = static_cast<sim::u16>(*o.fsb);
    // A code from the board file would stand beside the new rate, so it is dropped.
    b.fsb_code.reset();
  }
  // The parser lets through 533, 667 or 800, so the last branch means 800 and gives 3.
  if (o.freq) b.input.freq_override = *o.freq == 533 ? 1 : *o.freq == 667 ? 2 : 3;
  // CL 5 is stored as 3; the parser's range of 3 to 6 keeps the subtraction from wrapping.
  if (o.cas) b.input.cas_override = static_cast<sim::u8>(*o.cas - 2);
  for (const std::string& a : o.set) {
    auto [name, value] = split_assignment("--set", a);
    sim::set_board_key(b, name, value, "--set");
  }
  if (!o.scenario.empty()) {
    // Rethrown as a UsageError so that the message names the option and the text the user typed.
    try {
      b.scenario = sim::parse_scenario(o.scenario);
    } catch (const std::invalid_argument& e) {
      throw UsageError(fmt::format("--scenario {}: {}", o.scenario, e.what()));
    }
  }
  if (!o.saved.empty()) {
    try {
      b.saved_block = sim::parse_saved_block(o.saved);
    } catch (const std::invalid_argument& e) {
      throw UsageError(fmt::format("--saved {}: {}", o.saved, e.what()));
    }
  }
}

void write_file(const std::string& opt, const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  if (f) f << text;
  // A failed open leaves the stream in its error state, so this one test covers it as well as a
  // failed write.
  if (!f) throw UsageError(fmt::format("{} {}: cannot write the file", opt, path));
}

int run_boot(const BootOptions& o) {
  const fs::path path = resolve_board(o.board);
  sim::Board board = sim::load_board_file(path);
  apply_options(board, o);
  // Has to come after apply_options, so that the machine is made from the changed board.
  sim::Machine m(board);
  // With --image the boots run the flash image under the CPU emulator.
  std::optional<emu::Emulator> emulator;
  fs::path image_path;
  if (o.image) {
    // A bare --image leaves an empty string, which selects the path fixed at build time.
    image_path = o.image->empty() ? fs::path(DDR2_IMAGE_PATH) : fs::path(*o.image);
    try {
      emulator.emplace(emu::load_image(image_path));
    } catch (const std::exception& e) {
      throw UsageError(fmt::format("--image {}: {}", image_path.string(), e.what()));
    }
    // Has to come before run_board, which is handed the machine and not the emulator.
    emulator->attach(m);
  }
  Run run = run_board(board, m);
  // Shown relative to the current directory when it lies below it.
  const fs::path shown = fs::proximate(path);
  run.board_path = shown.string().starts_with("..") ? path.string() : shown.string();
  if (!o.trace.empty()) write_file("--trace", o.trace, m.trace_text());
  if (!o.svg.empty()) write_file("--svg", o.svg, svg_report(run));
  if (o.json) {
    nlohmann::json report = json_report(run);
    add_registers_json(report, run, o.regs ? &m.trace() : nullptr);
    // The key is there in every JSON report, and stays null unless the image was run.
    report["image"] = nullptr;
    if (emulator) {
      nlohmann::json boots = nlohmann::json::array();
      for (const emu::EmuFigures& f : emulator->history())
        boots.push_back({{"instructions", f.instructions}, {"max_stack_bytes", f.max_stack_bytes}});
      report["image"] = {{"path", image_path.string()}, {"boots", boots}};
    }
    std::cout << report.dump(2) << "\n";
  } else {
    std::cout << (o.quiet ? summary_lines(run) : text_report(run));
    if (o.regs) std::cout << registers_text(run, m.trace());
    if (emulator) {
      std::cout << fmt::format("flash image {} under the CPU emulator:\n", image_path.string());
      unsigned n = 0;
      for (const emu::EmuFigures& f : emulator->history())
        std::cout << fmt::format("  boot {}: {} instructions, {} bytes of stack\n", ++n,
                                 f.instructions, f.max_stack_bytes);
    }
  }
  return exit_status(run);
}

}  // namespace

Command add_boot_command(CLI::App& app) {
  // The parser writes into these fields after this function has returned, and the run reads them
  // later still; the copy of the pointer in the lambda keeps them alive.
  auto o = std::make_shared<BootOptions>();
  CLI::App* boot = app.add_subcommand("boot", "boot a board (default: boards/default.toml)");
  boot->add_option("BOARD", o->board, "board file, or the name of a board under boards/");
  // A list option would otherwise go on taking the words after its value, the BOARD argument
  // included; this holds it to one value per --spd.
  boot->add_option("--spd", o->spd, "SLOT=FILE: put an SPD image in a slot (FILE none empties it)")
      ->allow_extra_args(false);
  boot->add_option("--fsb", o->fsb, "FSB data rate in MT/s")
      ->check(CLI::IsMember({533u, 800u, 1066u}));
  boot->add_option("--freq", o->freq, "memory data rate override in MT/s (freq_override)")
      ->check(CLI::IsMember({533u, 667u, 800u}));
  boot->add_option("--cas", o->cas, "CAS latency override (cas_override = CL - 2)")
      ->check(CLI::Range(3u, 6u));
  boot->add_option("--set", o->set, "NAME=VALUE: an input field or strap, raw")
      ->allow_extra_args(false);
  boot->add_option("--scenario", o->scenario, "boots: cold, resume, warm-reset, power-cycle");
  boot->add_option("--saved", o->saved, "CMOS saved block before the first boot, 32 hex digits");
  boot->add_option("--trace", o->trace, "write the access trace of every boot to FILE");
  boot->add_option("--svg", o->svg, "write the memory map and training picture to FILE");
  // Takes no value or one: without the option o->image stays unset, and a bare --image sets it to
  // an empty string.
  boot->add_option("--image", o->image,
                   "run the flash image under the CPU emulator (default: the build's image)")
      ->expected(0, 1)
      ->default_str("");
  auto* json_flag = boot->add_flag("--json", o->json, "print the report as JSON (docs/json.md)");
  boot->add_flag("--quiet", o->quiet, "print one line per boot")->excludes(json_flag);
  boot->add_flag("--regs", o->regs,
                 "also list every register the module wrote: offset, width, final value, name "
                 "(JSON: registers of each boot)");
  return {boot, [o] { return run_boot(*o); }};
}

}  // namespace tool
