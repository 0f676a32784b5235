/*
 * Reads a descriptor to its end into a string and turns each failure into a FileReadError. Both
 * entry points refuse by fstat what they can, then share one read loop, which holds the bound for
 * pipes and devices that tell no size.
 */
#include "sim/file_read.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

using Kind = FileReadError::Kind;

// Reads `fd` to its end or one byte past the bound, whichever comes first.
std::string read_fd(int fd, std::size_t limit) {
  std::string data;
  char buf[1 << 16];
  for (;;) {
    // Asking for one byte past the bound tells an input of exactly `limit` bytes from a longer
    // one: with a limit of 10 and 10 bytes held, 1 more is requested, and getting it means too
    // large.
    const std::size_t want = std::min(sizeof buf, limit + 1 - data.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EISDIR) throw FileReadError(Kind::directory, "is a directory, not a file");
      throw FileReadError(Kind::unreadable, fmt::format("reading failed: {}", std::strerror(errno)));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > limit)
      throw FileReadError(Kind::too_large, fmt::format("more than {} bytes", limit));
  }
}

}  // namespace

std::string read_file_bounded(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw FileReadError(Kind::missing, "no such file");
    throw FileReadError(Kind::unreadable, fmt::format("cannot open: {}", std::strerror(errno)));
  }
  // Closes the descriptor on every way out, including a throw from read_fd().
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw FileReadError(Kind::directory, "is a directory, not a file");
    // A regular file says its size: one over the bound is refused unread.
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > limit)
      throw FileReadError(Kind::too_large, fmt::format("more than {} bytes", limit));
  }
  return read_fd(fd, limit);
}

std::string read_stdin_bounded(std::size_t limit) {
  struct stat st {};
  // Only EBADF means there is no standard input; another fstat failure is left for the read to
  // report.
  if (::fstat(STDIN_FILENO, &st) != 0 && errno == EBADF)
    throw FileReadError(Kind::closed, "closed: the command has no standard input");
  if (S_ISDIR(st.st_mode)) throw FileReadError(Kind::directory, "is a directory, not a file");
  return read_fd(STDIN_FILENO, limit);
}

}  // namespace sim
