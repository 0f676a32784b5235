// The subcommands that live in units of their own: each adds itself to the
// parser and returns what runs it once the command line has been parsed.
#pragma once

#include <string_view>
#include <vector>

#include "tools/cli.hpp"

namespace tool {

Command add_explain_command(CLI::App& app);
Command add_check_command(CLI::App& app);
Command add_trace_command(CLI::App& app);

// All of them, in the order --help lists them.
std::vector<Command> add_bench_commands(CLI::App& app);

bool has_subcommand(const CLI::App& app, std::string_view name);

}  // namespace tool
