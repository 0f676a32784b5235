// Reading an input whole, up to a bound that fits what it holds: a board
// file, an SPD dump, a trace, a flash image. Files, pipes and standard input
// alike; what cannot be read is told in words (a directory, a missing file,
// a closed standard input, the system's reason for a failed read), and an
// input that goes on past the bound (a device such as /dev/zero, a huge or
// sparse file) is refused as soon as the bound is passed, before the rest is
// read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

class FileReadError : public std::runtime_error {
 public:
  enum class Kind { missing, directory, closed, unreadable, too_large };
  FileReadError(Kind kind, const std::string& reason)
      : std::runtime_error(reason), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// The whole file, at most `limit` bytes. what() is the reason alone, without
// the file's name: "is a directory, not a file", "no such file", "cannot
// open: Permission denied", "reading failed: Input/output error", "more than
// 65536 bytes".
std::string read_file_bounded(const std::filesystem::path& path, std::size_t limit);

// The same for standard input (file descriptor 0); "closed" when the process
// has none.
std::string read_stdin_bounded(std::size_t limit);

}  // namespace sim
