/*
 * Formats the accesses and notes of a run into a buffer that goes to the output in blocks, while
 * counters feed a progress line on standard error. finish has to come last: a remainder below the
 * flush size is not written otherwise.
 */
#include "tools/trace/output.hpp"

#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace tool {

namespace {
constexpr std::size_t kFlushBytes = 1 << 16;
constexpr std::uint64_t kTickAccesses = 1 << 16;  // accesses between looks at the clock
constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
}  // namespace

TraceOutput::TraceOutput(Output* out)
    : out_(out && out->is_open() ? out : nullptr),
      start_(std::chrono::steady_clock::now()),
      terminal_(isatty(STDERR_FILENO) == 1) {}

void TraceOutput::access(const sim::Access& a) {
  if (out_) {
    const std::string line = sim::format_access(a);
    buf_.append(line.data(), line.data() + line.size());
    buf_.push_back('\n');
    if (buf_.size() >= kFlushBytes) flush();
  }
  // Looking at the clock once in 65536 accesses keeps its cost off the common path.
  if (++accesses_ % kTickAccesses == 0) tick();
}

void TraceOutput::note(const std::string& text) {
  // Counted before the output check, so the progress line names the boot even when no trace is
  // kept.
  if (text.starts_with("boot ")) ++boots_;
  if (!out_) return;
  fmt::format_to(std::back_inserter(buf_), "# {}\n", text);
}

void TraceOutput::flush() {
  if (out_) out_->write(std::string_view(buf_.data(), buf_.size()));
  buf_.clear();
}

void TraceOutput::tick() {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = now - start_;
  if (elapsed < kQuietFor || now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  std::fprintf(stderr, "\rddr2init: boot %u, %llu accesses, %.1f s", boots_,
               static_cast<unsigned long long>(accesses_),
               std::chrono::duration<double>(elapsed).count());
  std::fflush(stderr);
  shown_ = true;
}

void TraceOutput::finish() {
  flush();
  if (shown_) {
    // Back to the first column and erase the line, so later text does not mix with it.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }
}

}  // namespace tool
