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
#include <fmt/format.h>

#include <iostream>

#include "sim/board_file.hpp"
#include "tools/cli.hpp"
#include "tools/commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"ddr2init: boots simulated DDR2 boards with the memory-initialisation module"};
  app.require_subcommand(1);
  std::vector<tool::Command> commands = {tool::add_boot_command(app),
                                         tool::add_spd_command(app)};
  // The bench tools, each in a unit of its own.
  for (tool::Command& c : tool::add_bench_commands(app)) commands.push_back(std::move(c));

  // A first word that is neither a command nor an option is named as such
  // (the parser would only say that a command is missing).
  if (argc > 1 && argv[1][0] != '-' && !tool::has_subcommand(app, argv[1])) {
    std::string names;
    for (const CLI::App* c : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + c->get_name();
    std::cerr << fmt::format("ddr2init: unknown command \"{}\"; expected one of {}\n", argv[1], names);
    std::cerr << "run 'ddr2init --help' for the options\n";
    return tool::kUsageError;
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
    return tool::kUsageError;
  }

  try {
    for (const tool::Command& c : commands)
      if (*c.app) return c.run();
  } catch (const sim::BoardFileError& e) {
    std::cerr << "ddr2init: " << e.what() << "\n";
  } catch (const tool::UsageError& e) {
    std::cerr << "ddr2init: " << e.what() << "\n";
  }
  return tool::kUsageError;
}
