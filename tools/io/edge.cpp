/*
 * Opens the tool's inputs and outputs and turns file trouble into a UsageError that names the
 * option and the path. On both sides the path "-" stands for the standard stream. An Output opens
 * its file when built and takes text through write, which keeps the first error silently; close is
 * what reports it. A caller that skips close never learns that its output is incomplete.
 */
#include "tools/io/edge.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sim/file_read.hpp"

namespace fs = std::filesystem;

namespace tool {

std::string input_name(std::string_view opt, const std::string& path) {
  if (path == "-") return opt.empty() ? std::string("standard input") : fmt::format("{} - (standard input)", opt);
  if (opt.empty()) return path;
  // An option ending in "=" is joined without a space, as the user typed it: "--in=" and "a.bin"
  // give "--in=a.bin".
  return opt.ends_with('=') ? fmt::format("{}{}", opt, path) : fmt::format("{} {}", opt, path);
}

void check_input_file(std::string_view opt, const std::string& path) {
  const std::string head = input_name(opt, path);
  std::error_code ec;
  // The error_code overload keeps the file system from throwing; a path that cannot be examined
  // counts as no directory here.
  if (fs::is_directory(path, ec)) throw UsageError(fmt::format("{}: is a directory, not a file", head));
  if (!fs::exists(path, ec)) throw UsageError(fmt::format("{}: no such file", head));
}

std::string read_input(std::string_view opt, const std::string& path, std::size_t limit,
                       std::string_view limit_text) {
  try {
    return path == "-" ? sim::read_stdin_bounded(limit) : sim::read_file_bounded(path, limit);
  } catch (const sim::FileReadError& e) {
    const std::string head = input_name(opt, path);
    using Kind = sim::FileReadError::Kind;
    switch (e.kind()) {
      case Kind::too_large:
        throw UsageError(fmt::format("{}: {}: {}; check it is the right file", head, e.what(), limit_text));
      case Kind::closed:
        throw UsageError(fmt::format("{}: {}; check the redirection (- reads standard input)", head,
                                     e.what()));
      case Kind::missing:
        throw UsageError(fmt::format("{}: {}; check the path (- reads standard input)", head, e.what()));
      default:
        throw UsageError(fmt::format("{}: {}", head, e.what()));
    }
  }
}

std::string write_failure(const std::string& name, int error) {
  std::string hint;
  if (error == ENOSPC || error == EDQUOT) hint = " (check the space left on the device)";
  else if (error == EBADF) hint = " (check the redirection: the output is closed)";
  else if (error == EPIPE) hint = " (the reader of the pipe has gone)";
  return fmt::format("{}: writing failed: {}{}", name, std::strerror(error), hint);
}

Output::Output(std::string opt, const std::string& path) : opt_(std::move(opt)), path_(path) {
  if (path == "-") {
    f_ = stdout;
    return;
  }
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw UsageError(fmt::format("{} {}: is a directory; {} takes a file (or - for standard output)",
                                 opt_, path, opt_));
  // Binary mode keeps line ends as written; an existing file is emptied at this point.
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_)
    throw UsageError(fmt::format("{} {}: cannot write the file: {}", opt_, path, std::strerror(errno)));
}

Output Output::standard_output() { return Output("", "-"); }

std::string Output::name() const {
  if (path_ == "-") return opt_.empty() ? std::string("standard output") : fmt::format("{} - (standard output)", opt_);
  return opt_.empty() ? path_ : fmt::format("{} {}", opt_, path_);
}

Output::Output(Output&& o) noexcept
    : opt_(std::move(o.opt_)), path_(std::move(o.path_)), f_(o.f_), error_(o.error_) {
  // Leaves the source without a stream, so its destructor, write and close do nothing.
  o.f_ = nullptr;
}

Output& Output::operator=(Output&& o) noexcept {
  if (this != &o) {
    if (f_ && f_ != stdout) std::fclose(f_);
    opt_ = std::move(o.opt_);
    path_ = std::move(o.path_);
    f_ = o.f_;
    error_ = o.error_;
    o.f_ = nullptr;
  }
  return *this;
}

Output::~Output() {
  // Closes without reporting, as a destructor must not throw; stdout is left open.
  if (f_ && f_ != stdout) std::fclose(f_);
}

void Output::write(std::string_view text) {
  if (!f_ || error_ != 0) return;
  // A short count is the failure; EIO stands in when errno holds nothing.
  if (std::fwrite(text.data(), 1, text.size(), f_) != text.size()) error_ = errno ? errno : EIO;
}

void Output::close() {
  if (!f_) return;
  // Buffered text may fail only when flushed, so a full disk can first show here.
  if (std::fflush(f_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
  // Catches an earlier failure on stdout, including text written outside this class.
  if (f_ == stdout && std::ferror(stdout) && error_ == 0) error_ = EIO;
  if (f_ != stdout && std::fclose(f_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
  if (f_ == stdout) std::clearerr(stdout);
  // Cleared before the throw, so the destructor does not close the file again.
  f_ = nullptr;
  if (error_ != 0) throw UsageError(write_failure(name(), error_));
}

}  // namespace tool
