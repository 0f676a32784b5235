// The subcommands that live in units of their own: each adds itself to the
// parser and returns what runs it once the command line has been parsed.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tools/cli/cli.hpp"

namespace tool {

Command add_explain_command(CLI::App& app);
Command add_check_command(CLI::App& app);
Command add_trace_command(CLI::App& app);

// All of them, in the order --help lists them.
std::vector<Command> add_bench_commands(CLI::App& app);

bool has_subcommand(const CLI::App& app, std::string_view name);

// ddr2init --write-man FILE / --write-completion FILE / --write-stop-codes
// FILE: the manual page and the bash completion from the parser, and
// docs/stop-codes.md from the table of stops; nullopt for any other command
// line.
std::optional<int> write_generated_docs(const CLI::App& app, int argc, char** argv);

}  // namespace tool
