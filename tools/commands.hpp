// The subcommands that live in units of their own: each adds itself to the
// parser and returns what runs it once the command line has been parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// A usage or input error: the tool prints it and exits with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

Command add_explain_command(CLI::App& app);
Command add_check_command(CLI::App& app);
Command add_trace_command(CLI::App& app);

// All of them, in the order --help lists them.
std::vector<Command> add_bench_commands(CLI::App& app);

bool has_subcommand(const CLI::App& app, std::string_view name);

}  // namespace tool
