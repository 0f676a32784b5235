// ddr2init: boots simulated boards with the memory-initialisation module and
// tells what it did; explains SPD images in the module's terms. This file
// only parses the command line and hands it to the subcommand; each
// subcommand registers itself (tools/cli.hpp) and lives in its own file.
//
// Exit status: 0 success, 1 the module stopped or refused, 2 a usage or
// input error (see each subcommand's --help).
#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "sim/board_file.hpp"
#include "tools/cli/cli.hpp"
#include "tools/cli/commands.hpp"

#ifndef DDR2INIT_VERSION
#define DDR2INIT_VERSION "unknown"
#endif

namespace {

const CLI::App* find_command(const std::vector<tool::Command>& commands, std::string_view name) {
  for (const tool::Command& c : commands)
    if (c.app->get_name() == name) return c.app;
  return nullptr;
}

std::string command_names(const std::vector<tool::Command>& commands) {
  std::string s;
  for (std::size_t i = 0; i < commands.size(); ++i)
    s += fmt::format("{}{}", i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ",
                     commands[i].app->get_name());
  return s;
}

}  // namespace

namespace {

int run(int argc, char** argv);

}  // namespace

// Standard output is flushed and checked at the end whatever the command
// printed (help and version included): a write that failed is a failure.
int main(int argc, char** argv) {
  const int status = run(argc, argv);
  if (status == tool::kUsageError) return status;  // told already
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno ? errno : EIO;
    std::clearerr(stdout);
    std::cerr << "ddr2init: " << tool::write_failure("standard output", error) << "\n";
    return tool::kUsageError;
  }
  return status;
}

namespace {

int run(int argc, char** argv) {
  CLI::App app{"ddr2init: boots simulated DDR2 boards with the memory-initialisation module",
               "ddr2init"};
  app.formatter(std::make_shared<tool::HelpFormatter>());
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("ddr2init ") + DDR2INIT_VERSION);
  app.footer("Run 'ddr2init help COMMAND' or 'ddr2init COMMAND --help' for a command's options.");
  std::vector<tool::Command> commands = {tool::add_boot_command(app),
                                         tool::add_spd_command(app)};
  // The bench tools, each in a unit of its own.
  for (tool::Command& c : tool::add_bench_commands(app)) commands.push_back(std::move(c));

  if (const auto status = tool::write_generated_docs(app, argc, argv)) return *status;

  const std::string_view first = argc > 1 ? argv[1] : "";
  // ddr2init help [COMMAND], as git does.
  if (first == "help") {
    if (argc == 2) {
      std::cout << app.help();
      return 0;
    }
    if (argc > 3) {
      std::string words;
      for (int i = 2; i < argc; ++i) words += fmt::format("{}{}", i > 2 ? " " : "", argv[i]);
      std::cerr << fmt::format("ddr2init: help takes one command, got \"{}\"; the commands are {}\n",
                               words, command_names(commands));
      return tool::kUsageError;
    }
    if (const CLI::App* c = find_command(commands, argv[2])) {
      std::cout << c->help(app.get_name());
      return 0;
    }
    std::cerr << fmt::format("ddr2init help: no command \"{}\"; the commands are {}\n",
                             argc > 2 ? argv[2] : "", command_names(commands));
    return tool::kUsageError;
  }
  // A first word that is neither a command nor an option is named as such
  // (the parser would only say that a command is missing), and so is an
  // option before the command.
  if (!first.empty() && first[0] != '-' && !find_command(commands, first)) {
    std::cerr << fmt::format("ddr2init: unknown command \"{}\"; expected {}\n", first,
                             command_names(commands));
    std::cerr << "see 'ddr2init --help'\n";
    return tool::kUsageError;
  }
  if (first.size() > 1 && first[0] == '-' && first != "--help" && first != "-h" &&
      first != "--version") {
    std::cerr << fmt::format("ddr2init: unknown option {}; options follow the command ({})\n",
                             first, command_names(commands));
    std::cerr << "see 'ddr2init --help'\n";
    return tool::kUsageError;
  }

  // The command the words name, down to a command of a command ("trace
  // diff"), and the first word after it.
  const CLI::App* sub = nullptr;
  int rest = 1;
  for (const CLI::App* at = &app; rest < argc && argv[rest][0] != '-';) {
    const CLI::App* next = nullptr;
    for (const CLI::App* c : at->get_subcommands({}))
      if (c->get_name() == argv[rest]) next = c;
    if (!next) break;
    sub = at = next;
    ++rest;
  }
  // A command that takes commands (trace) names a word that is none of them
  // as such, and says which it takes when none is given.
  if (sub && !sub->get_subcommands({}).empty()) {
    std::string names;
    const auto subs = sub->get_subcommands({});
    for (std::size_t k = 0; k < subs.size(); ++k)
      names += fmt::format("{}{}", k == 0 ? "" : k + 1 == subs.size() ? " or " : ", ",
                           subs[k]->get_name());
    const std::string_view word = rest < argc ? argv[rest] : "";
    if (!word.empty() && word[0] != '-') {
      std::cerr << fmt::format("{}: unknown command \"{}\"; expected {}\n{}\n",
                               tool::command_path(*sub), word, names, tool::help_hint(*sub));
      return tool::kUsageError;
    }
    if (!word.empty() && word != "--help" && word != "-h") {
      std::cerr << fmt::format("{}: option {} not known here; {} takes a command first: {}\n{}\n",
                               tool::command_path(*sub), word.substr(0, word.find('=')),
                               sub->get_name(), names, tool::help_hint(*sub));
      return tool::kUsageError;
    }
    if (word.empty()) {
      std::cerr << fmt::format("{}: a command is required: {}\n{}\n", tool::command_path(*sub),
                               names, tool::help_hint(*sub));
      return tool::kUsageError;
    }
  }
  // "--opt=" with nothing after it: the parser would take some such options
  // as not given at all (--image=).
  if (sub)
    for (int i = rest; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg == "--") break;
      if (!arg.starts_with("--") || !arg.ends_with('=')) continue;
      const std::string name(arg.substr(0, arg.size() - 1));
      if (const CLI::Option* o = sub->get_option_no_throw(name)) {
        // A flag that takes its value after = shows it as {VALUE} in its names.
        const bool value_after_eq = o->get_name(false, true).find('{') != std::string::npos;
        if (o->get_expected_min() == 0 && !value_after_eq)
          std::cerr << fmt::format("{}: {} is a flag: it takes no value ({})\n{}\n",
                                   tool::command_path(*sub), name, o->get_description(),
                                   tool::help_hint(*sub));
        else
          std::cerr << fmt::format("{}: {}: takes {}, got an empty value\n{}\n",
                                   tool::command_path(*sub), arg,
                                   value_after_eq ? std::string("a FILE after =") : o->get_type_name(),
                                   tool::help_hint(*sub));
        return tool::kUsageError;
      }
    }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An option the command does not know is the first thing to tell (the
    // parser may report a missing argument instead). A negative number is
    // a value, not an option.
    if (sub)
      for (int i = rest; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1])))
          continue;
        const std::string name(arg.substr(0, arg.find('=')));
        if (sub->get_option_no_throw(name) == nullptr) {
          std::cerr << fmt::format("{}: option {} not known here\n{}\n", tool::command_path(*sub),
                                   name, tool::help_hint(*sub));
          return tool::kUsageError;
        }
      }
    std::cerr << tool::parse_error_text(app, e, sub) << "\n";
    return tool::kUsageError;
  }

  for (const tool::Command& c : commands) {
    if (!*c.app) continue;
    // Errors are told by the command that was run, "ddr2init trace diff".
    const CLI::App& named = sub ? *sub : *c.app;
    try {
      return c.run();
    } catch (const sim::BoardFileError& e) {
      // A fault of an option (--set) points to the command's help; one of a
      // board file names its file and line.
      if (e.file().starts_with("--"))
        std::cerr << fmt::format("{}: {}\n{}\n", tool::command_path(named), e.what(),
                                 tool::help_hint(named));
      else
        std::cerr << "ddr2init: " << e.what() << "\n";
    } catch (const tool::UsageError& e) {
      std::cerr << fmt::format("{}: {}\n{}\n", tool::command_path(named), e.what(),
                               tool::help_hint(named));
    }
    return tool::kUsageError;
  }
  return tool::kUsageError;
}

}  // namespace
