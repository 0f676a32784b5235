/*
 * Adds explain, check and trace to the parser, left to right as braces guarantee, and finds
 * subcommands by name.
 */
#include "tools/cli/commands.hpp"

namespace tool {

std::vector<Command> add_bench_commands(CLI::App& app) {
  return {add_explain_command(app), add_check_command(app), add_trace_command(app)};
}

bool has_subcommand(const CLI::App& app, std::string_view name) {
  for (const CLI::App* c : app.get_subcommands({}))
    if (c->get_name() == name) return true;
  return false;
}

}  // namespace tool
