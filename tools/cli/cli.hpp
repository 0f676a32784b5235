// What every subcommand of ddr2init shares: its registration, the help
// layout, parse errors in words, option values and their completion.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/io/edge.hpp"

namespace tool {

// A subcommand: its parser and what runs once it matched. Each subcommand
// has one registration function that adds it to the application; its help
// ends with examples and exit codes (set with `footer`).
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

Command add_boot_command(CLI::App& app);
Command add_spd_command(CLI::App& app);

// The help layout: a flag that takes its value only as --flag=VALUE shows as
// "--flag[=FILE]".
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override;
};

// "ddr2init trace diff": the command as the user types it.
std::string command_path(const CLI::App& sub);
// "see 'ddr2init boot --help'".
std::string help_hint(const CLI::App& sub);
// A parse error in words: the option, what it takes, the subcommand's help.
std::string parse_error_text(const CLI::App& app, const CLI::ParseError& e,
                             const CLI::App* sub);

// Validators for option values: a value that looks like an option ("--quiet",
// "-x") is refused; "-" passes where `dash` is true.
CLI::Validator not_an_option(std::string takes, bool dash = false);
// A whole number from lo to hi.
CLI::Validator whole_number(std::string takes, unsigned lo, unsigned hi);
// One of a list of whole numbers.
CLI::Validator one_of(std::string takes, std::vector<unsigned> values);
// Whole numbers as the words the shell completion offers.
std::vector<std::string> number_words(const std::vector<unsigned>& values);

// The width of the terminal output goes to: $COLUMNS when set, else the
// terminal's own when standard output is one, else 80.
std::size_t terminal_columns();

// What the shell completion offers as an option's value: these words, or
// with `list` items of a comma-separated list of them; with `assignment`
// each word is a NAME= or SLOT= to go on from (no space after it), and
// after SLOT= a file; with `boards` the names of the shipped boards.
struct OfferedValues {
  std::vector<std::string> words = {};
  bool list = false;
  bool assignment = false;
  bool boards = false;  // the shipped boards' names (and files)
};
CLI::Option* offer(CLI::Option* o, OfferedValues values);
const OfferedValues* offered(const CLI::Option* o);

}  // namespace tool
