// An access trace (docs/trace-format.md) read line by line: each line with
// the boot it belongs to, its number there and the progress step shown
// when it was made. Every line is checked and bounded; a fault is a usage
// error naming the file, the line and what was expected.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sim/machine.hpp"
#include "tools/module/terms.hpp"

namespace tool {

// One line of a trace, with where it stands in its boot.
struct TraceEntry {
  std::size_t line = 0;  // 1-based line number in the file
  std::string text;
  bool access = false;
  sim::Access a{};
  unsigned boot = 0;       // 1-based; 0 before the first "# boot"
  std::size_t number = 0;  // the access's 1-based number within its boot
  std::optional<u8> step;  // the progress code shown when it was made
};

// A trace read line by line as it is needed: a file, or standard input for
// "-". Nothing but the current line is held, so a trace of any length is
// read in the same memory; a line is bounded, and every line is checked.
class TraceReader {
 public:
  explicit TraceReader(const std::string& path);
  TraceReader(const TraceReader&) = delete;
  TraceReader& operator=(const TraceReader&) = delete;
  ~TraceReader();

  const std::string& name() const { return name_; }

  // The next entry (a blank line is skipped); false at the end of the
  // trace. A trace with no line at all is refused: an empty file, /dev/null,
  // a closed pipe are no trace.
  bool next(TraceEntry& e);

 private:
  // The next line without its newline, from the buffer or the file.
  bool read_line(std::string_view& line);
  [[noreturn]] void too_long() const;
  void parse(std::string_view line, TraceEntry& e);

  std::string name_;
  int fd_ = -1;
  bool owned_ = false, eof_ = false;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0, entries_ = 0, accesses_ = 0;
  unsigned boot_ = 0;
  std::optional<u8> step_;
};

}  // namespace tool
