// The access trace of a run written as it is made (docs/trace-format.md),
// and a progress line on standard error for long runs at a terminal.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "sim/machine.hpp"
#include "tools/io/edge.hpp"

namespace tool {

class TraceOutput : public sim::TraceSink {
 public:
  // Without an output the trace is dropped as it is made.
  explicit TraceOutput(Output* out);
  void access(const sim::Access& a) override;
  void note(const std::string& text) override;
  // Writes what is buffered and ends the progress line.
  void finish();

 private:
  void flush();
  void tick();

  Output* out_;
  fmt::memory_buffer buf_;
  std::chrono::steady_clock::time_point start_, drawn_{};
  std::uint64_t accesses_ = 0;
  unsigned boots_ = 0;
  bool terminal_ = false;
  bool shown_ = false;  // a progress line is on the terminal
};

}  // namespace tool
