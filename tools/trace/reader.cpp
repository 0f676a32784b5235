/*
 * Reads a trace from a file or standard input in chunks and hands out one checked entry per call
 * of next. read_line cuts lines from the buffer, and parse checks each against the trace grammar
 * and fills the entry. The boot, the access count and the progress step live in the reader and
 * carry over from line to line, so an entry depends on those read before it. Whatever is malformed
 * or unreadable ends in a UsageError.
 */
#include "tools/trace/reader.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "tools/io/edge.hpp"

namespace tool {

namespace {

// The longest line a trace holds is an input or output record (under 130
// characters) or the end note of a fault with its detail; a line past this
// bound is not a trace line.
constexpr std::size_t kMaxTraceLine = 512;

constexpr const char* kExpectedLine =
    "expected an access (r8/r16/r32/w8/w16/w32 ADDRESS VALUE with 8 hex digits of address, "
    "in8/in16/in32/out8/out16/out32 PORT VALUE with 4 hex digits of port; the value 2, 4 or 8 "
    "lowercase hex digits by width) or an annotation starting with #";

// Both the length and the lowercase digits are checked here, so std::stoul in parse can neither
// throw nor stop early on a field that passed.
bool hex_digits(std::string_view s, std::size_t n) {
  return s.size() == n && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

TraceReader::TraceReader(const std::string& path)
    : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0)
      throw UsageError("standard input: closed: the command has no standard input; check the "
                       "redirection (- reads standard input)");
    if (S_ISDIR(st.st_mode)) throw UsageError("standard input: is a directory, not a trace");
    // owned_ stays false, so the destructor leaves standard input open.
    fd_ = STDIN_FILENO;
    return;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw UsageError(fmt::format("{}: no such file; check the path (- reads standard input)", path));
    throw UsageError(fmt::format("{}: cannot open the trace: {}", path, std::strerror(errno)));
  }
  owned_ = true;
  struct stat st {};
  // On some systems opening a directory for reading succeeds, so it is told apart here. The
  // destructor does not run when a constructor throws, hence the close by hand.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    owned_ = false;
    throw UsageError(fmt::format("{}: is a directory, not a trace file", path));
  }
}

TraceReader::~TraceReader() {
  if (owned_) ::close(fd_);
}

bool TraceReader::next(TraceEntry& e) {
  std::string_view line;
  for (;;) {
    if (!read_line(line)) {
      // entries_ counts lines with content, so a file of blank lines alone is refused like an
      // empty one.
      if (entries_ == 0)
        throw UsageError(fmt::format("{}: an empty trace (no boot, no access); check it is a "
                                     "trace that ddr2init boot --trace wrote",
                                     name_));
      return false;
    }
    // Blank lines count too, so the numbers in messages match those in an editor.
    ++number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) break;
  }
  ++entries_;
  parse(line, e);
  return true;
}

// The next line without its newline, from the buffer or the file.
bool TraceReader::read_line(std::string_view& line) {
  // The line handed back is a view into buf_ and holds until the next call, which may erase or
  // grow the buffer. parse copies it into the entry before that.
  for (;;) {
    const std::size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      line = std::string_view(buf_).substr(pos_, nl - pos_);
      pos_ = nl + 1;
      if (line.size() > kMaxTraceLine) too_long();
      return true;
    }
    // No newline in what is left: past the bound it is refused now, so a file without newlines
    // cannot grow the buffer without end.
    if (buf_.size() - pos_ > kMaxTraceLine) too_long();
    buf_.erase(0, pos_);
    pos_ = 0;
    // A last line without a newline is still handed out; moving pos_ to the end makes the next
    // call empty the buffer and return false.
    if (eof_) {
      if (buf_.empty()) return false;
      line = buf_;
      pos_ = buf_.size();
      return true;
    }
    char chunk[1 << 16];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      throw UsageError(fmt::format("{}: reading failed: {}", name_, std::strerror(errno)));
    }
    if (n == 0)
      eof_ = true;
    else
      buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

void TraceReader::too_long() const {
  // number_ goes up only after read_line returns, so the line at fault is one further.
  throw UsageError(fmt::format("{}:{}: a line of more than {} bytes; a trace line is an access or "
                               "an annotation of a few dozen: check it is a trace that ddr2init "
                               "boot --trace wrote",
                               name_, number_ + 1, kMaxTraceLine));
}

void TraceReader::parse(std::string_view line, TraceEntry& e) {
  e = TraceEntry{};
  e.line = number_;
  e.text = std::string(line);
  auto fail = [&](const std::string& what) {
    throw UsageError(fmt::format(
        "{}:{}: {}, found \"{}\"", name_, number_, what,
        line.size() > 40 ? std::string(line.substr(0, 40)) + "..." : std::string(line)));
  };
  if (line[0] == '#') {
    if (line.starts_with("# boot ")) {
      unsigned n = 0;
      std::istringstream in{std::string(line.substr(7))};
      if (!(in >> n) || n == 0) fail("expected \"# boot N KIND\" with N from 1");
      boot_ = n;
      // Access numbers restart at 1 in each boot, and no progress step carries over from the boot
      // before.
      accesses_ = 0;
      step_.reset();
    }
    e.boot = boot_;
    e.number = accesses_;
    e.step = step_;
    return;
  }
  std::istringstream in{std::string(line)};
  std::string op, where, value, extra;
  in >> op >> where >> value;
  if (in >> extra || value.empty()) fail(kExpectedLine);
  sim::Access a{};
  std::string kind = op, width;
  while (!kind.empty() && std::isdigit(static_cast<unsigned char>(kind.back()))) {
    width.insert(width.begin(), kind.back());
    kind.pop_back();
  }
  if (kind == "r")
    a.kind = sim::Access::read;
  else if (kind == "w")
    a.kind = sim::Access::write;
  else if (kind == "in")
    a.kind = sim::Access::in;
  else if (kind == "out")
    a.kind = sim::Access::out;
  else
    fail(kExpectedLine);
  if (width != "8" && width != "16" && width != "32")
    fail("expected a width of 8, 16 or 32 bits");
  a.width = static_cast<u8>(std::stoul(width) / 8);
  const bool port = a.kind == sim::Access::in || a.kind == sim::Access::out;
  if (!hex_digits(where, port ? 4 : 8))
    fail(port ? "expected a port of 4 lowercase hex digits"
              : "expected an address of 8 lowercase hex digits");
  if (!hex_digits(value, 2u * a.width))
    fail(fmt::format("expected a value of {} lowercase hex digits for a {}-bit access",
                     2 * a.width, 8 * a.width));
  a.addr = static_cast<u32>(std::stoul(where, nullptr, 16));
  a.value = static_cast<u32>(std::stoul(value, nullptr, 16));
  e.access = true;
  e.a = a;
  e.boot = boot_;
  e.number = ++accesses_;
  e.step = step_;
  // Done after e.step is set: the write that shows a new code still belongs to the old step, and
  // the next access is the first under the new one.
  if (a.kind == sim::Access::out && a.addr == 0x80 && a.width == 1)
    step_ = static_cast<u8>(a.value);
}

}  // namespace tool
