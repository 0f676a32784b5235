// ddr2init: boots simulated boards with the memory-initialisation module and
// tells what it did; explains SPD images in the module's terms.
//
//   ddr2init boot [BOARD] [--spd SLOT=FILE] [--fsb MTS] [--freq MTS] [--cas CL]
//                 [--set NAME=VALUE] [--scenario LIST] [--saved HEX]
//                 [--trace FILE] [--svg FILE] [--image [FILE]] [--json | --quiet]
//   ddr2init spd FILE... [--json]
//
// Exit status: 0 every boot completed (spd: every image accepted), 1 the
// module stopped (spd: refused), 2 a usage or input error.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "emu/emulator.hpp"
#include "sim/board_file.hpp"
#include "sim/spd_image.hpp"
#include "tools/commands.hpp"
#include "tools/paths.hpp"
#include "tools/report.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageError = 2;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct BootOptions {
  std::string board;
  std::vector<std::string> spd, set;
  std::optional<unsigned> fsb, freq, cas;
  std::string scenario, saved, trace, svg;
  std::optional<std::string> image;  // run the flash image instead of the host build
  bool json = false, quiet = false;
};

// A board argument is a file, or the name of a shipped board.
fs::path resolve_board(const std::string& arg) {
  if (arg.empty()) return tool::default_board();
  if (fs::exists(arg)) return arg;
  if (arg.find('/') == std::string::npos) {
    for (const fs::path& p : {tool::boards_dir() / arg, tool::boards_dir() / (arg + ".toml")})
      if (fs::is_regular_file(p)) return p;
  }
  return arg;  // the loader reports it missing
}

std::pair<std::string, std::string> split_assignment(const std::string& opt, const std::string& s) {
  const auto eq = s.find('=');
  if (eq == std::string::npos || eq == 0)
    throw UsageError(fmt::format("{} {}: expected NAME=VALUE", opt, s));
  return {s.substr(0, eq), s.substr(eq + 1)};
}

void apply_options(sim::Board& b, const BootOptions& o) {
  for (const std::string& a : o.spd) {
    auto [slot_text, file] = split_assignment("--spd", a);
    if (slot_text.size() != 1 || slot_text[0] < '0' || slot_text[0] > '3')
      throw UsageError(fmt::format("--spd {}: the slot must be 0, 1, 2 or 3", a));
    const unsigned slot = static_cast<unsigned>(slot_text[0] - '0');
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
    b.fsb_code.reset();
  }
  if (o.freq) b.input.freq_override = *o.freq == 533 ? 1 : *o.freq == 667 ? 2 : 3;
  if (o.cas) b.input.cas_override = static_cast<sim::u8>(*o.cas - 2);
  for (const std::string& a : o.set) {
    auto [name, value] = split_assignment("--set", a);
    sim::set_board_key(b, name, value, "--set");
  }
  if (!o.scenario.empty()) {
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
  if (!f) throw UsageError(fmt::format("{} {}: cannot write the file", opt, path));
}

int run_boot(const BootOptions& o) {
  const fs::path path = resolve_board(o.board);
  sim::Board board = sim::load_board_file(path);
  apply_options(board, o);
  sim::Machine m(board);
  // With --image the boots run the flash image under the CPU emulator.
  std::optional<emu::Emulator> emulator;
  fs::path image_path;
  if (o.image) {
    image_path = o.image->empty() ? fs::path(DDR2_IMAGE_PATH) : fs::path(*o.image);
    try {
      emulator.emplace(emu::load_image(image_path));
    } catch (const std::exception& e) {
      throw UsageError(fmt::format("--image {}: {}", image_path.string(), e.what()));
    }
    emulator->attach(m);
  }
  tool::Run run = tool::run_board(board, m);
  // Shown relative to the current directory when it lies below it.
  const fs::path shown = fs::proximate(path);
  run.board_path = shown.string().starts_with("..") ? path.string() : shown.string();
  if (!o.trace.empty()) write_file("--trace", o.trace, m.trace_text());
  if (!o.svg.empty()) write_file("--svg", o.svg, tool::svg_report(run));
  if (o.json) {
    nlohmann::json report = tool::json_report(run);
    report["image"] = nullptr;
    if (emulator) {
      nlohmann::json boots = nlohmann::json::array();
      for (const emu::EmuFigures& f : emulator->history())
        boots.push_back({{"instructions", f.instructions}, {"max_stack_bytes", f.max_stack_bytes}});
      report["image"] = {{"path", image_path.string()}, {"boots", boots}};
    }
    std::cout << report.dump(2) << "\n";
  } else {
    std::cout << (o.quiet ? tool::summary_lines(run) : tool::text_report(run));
    if (emulator) {
      std::cout << fmt::format("flash image {} under the CPU emulator:\n", image_path.string());
      unsigned n = 0;
      for (const emu::EmuFigures& f : emulator->history())
        std::cout << fmt::format("  boot {}: {} instructions, {} bytes of stack\n", ++n,
                                 f.instructions, f.max_stack_bytes);
    }
  }
  return tool::exit_status(run);
}

int run_spd(const std::vector<std::string>& files, bool json) {
  std::vector<tool::SpdReport> reports;
  for (const std::string& f : files) {
    try {
      reports.push_back(tool::analyze_spd_image(f, sim::load_spd_image(f)));
    } catch (const sim::SpdImageError& e) {
      throw UsageError(e.what());
    }
  }
  int status = 0;
  nlohmann::json all = nlohmann::json::array();
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (!reports[i].analysis.accepted()) status = 1;
    if (json)
      all.push_back(tool::spd_json(reports[i]));
    else
      std::cout << (i ? "\n" : "") << tool::spd_text(reports[i]);
  }
  if (json) std::cout << nlohmann::json{{"images", all}}.dump(2) << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ddr2init: boots simulated DDR2 boards with the memory-initialisation module"};
  app.require_subcommand(1);

  BootOptions bo;
  CLI::App* boot = app.add_subcommand("boot", "boot a board (default: boards/default.toml)");
  boot->add_option("BOARD", bo.board, "board file, or the name of a board under boards/");
  boot->add_option("--spd", bo.spd, "SLOT=FILE: put an SPD image in a slot (FILE none empties it)")
      ->allow_extra_args(false);
  boot->add_option("--fsb", bo.fsb, "FSB data rate in MT/s")
      ->check(CLI::IsMember({533u, 800u, 1066u}));
  boot->add_option("--freq", bo.freq, "memory data rate override in MT/s (freq_override)")
      ->check(CLI::IsMember({533u, 667u, 800u}));
  boot->add_option("--cas", bo.cas, "CAS latency override (cas_override = CL - 2)")
      ->check(CLI::Range(3u, 6u));
  boot->add_option("--set", bo.set, "NAME=VALUE: an input field or strap, raw")
      ->allow_extra_args(false);
  boot->add_option("--scenario", bo.scenario, "boots: cold, resume, warm-reset, power-cycle");
  boot->add_option("--saved", bo.saved, "CMOS saved block before the first boot, 32 hex digits");
  boot->add_option("--trace", bo.trace, "write the access trace of every boot to FILE");
  boot->add_option("--svg", bo.svg, "write the memory map and training picture to FILE");
  boot->add_option("--image", bo.image,
                   "run the flash image under the CPU emulator (default: the build's image)")
      ->expected(0, 1)
      ->default_str("");
  auto* json_flag = boot->add_flag("--json", bo.json, "print the report as JSON (docs/json.md)");
  boot->add_flag("--quiet", bo.quiet, "print one line per boot")->excludes(json_flag);

  std::vector<std::string> spd_files;
  bool spd_json = false;
  CLI::App* spd = app.add_subcommand("spd", "explain SPD images and the module's verdict");
  spd->add_option("FILE", spd_files, "SPD image (binary, hexdump -C, i2cdump or plain hex)")
      ->required();
  spd->add_flag("--json", spd_json, "print the explanation as JSON");

  // The bench tools, each in a unit of its own.
  const std::vector<tool::Command> commands = tool::add_bench_commands(app);

  // A first word that is neither a command nor an option is named as such
  // (the parser would only say that a command is missing).
  if (argc > 1 && argv[1][0] != '-' && !tool::has_subcommand(app, argv[1])) {
    std::string names;
    for (const CLI::App* c : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + c->get_name();
    std::cerr << fmt::format("ddr2init: unknown command \"{}\"; expected one of {}\n", argv[1], names);
    std::cerr << "run 'ddr2init --help' for the options\n";
    return kUsageError;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "ddr2init: " << e.what() << "\n";
    std::cerr << "run 'ddr2init --help' for the options\n";
    return kUsageError;
  }

  try {
    for (const tool::Command& c : commands)
      if (*c.app) return c.run();
    if (*boot) return run_boot(bo);
    return run_spd(spd_files, spd_json);
  } catch (const sim::BoardFileError& e) {
    std::cerr << "ddr2init: " << e.what() << "\n";
  } catch (const UsageError& e) {
    std::cerr << "ddr2init: " << e.what() << "\n";
  } catch (const tool::UsageError& e) {
    std::cerr << "ddr2init: " << e.what() << "\n";
  }
  return kUsageError;
}
