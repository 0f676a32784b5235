// What every subcommand of ddr2init shares: its registration, the usage
// error, option values, and where its output goes.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tool {

inline constexpr int kUsageError = 2;

// Bad input at the tool's edge: reported on standard error, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

// An input file: refused when missing or a directory, with the option named.
void check_input_file(std::string_view opt, const std::string& path);

// An input read whole with a bound (sim::read_file_bounded): a file, or
// standard input for "-". A fault is a UsageError naming the option and the
// file (or standard input), the reason and what to check; `limit_text` says
// what the bound stands for ("an SPD image is at most 1 MB").
std::string read_input(std::string_view opt, const std::string& path, std::size_t limit,
                       std::string_view limit_text);
// How messages name an input or output given as `path` to option `opt`:
// "--trace t.txt", "--spd 0=a.hex", "a.hex", "standard input".
std::string input_name(std::string_view opt, const std::string& path);

// An output: a file, or standard output for "-". Write failures are kept and
// reported by close() with the system's reason.
class Output {
 public:
  Output() = default;
  Output(std::string opt, const std::string& path);
  // The command's own standard output (its report).
  static Output standard_output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  Output(Output&& o) noexcept;
  Output& operator=(Output&& o) noexcept;
  ~Output();
  bool is_open() const { return f_ != nullptr; }
  bool is_stdout() const { return f_ == stdout; }
  void write(std::string_view text);
  // Flushes and closes; throws UsageError naming the option, the file and the reason.
  void close();

 private:
  std::string name() const;
  std::string opt_, path_;
  std::FILE* f_ = nullptr;
  int error_ = 0;  // errno of the first failed write
};

// What a failed write of standard output says, from the error number:
// "standard output: writing failed: No space left on device (check ...)".
std::string write_failure(const std::string& name, int error);

}  // namespace tool
