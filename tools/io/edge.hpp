// The tool's edge: bad input refused in words (a usage error, exit status
// 2), inputs read whole with a bound, and outputs whose failures are told.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tool {

inline constexpr int kUsageError = 2;

// Bad input at the tool's edge: reported on standard error, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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
