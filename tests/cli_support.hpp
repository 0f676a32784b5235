// Running the built ddr2init as a user runs it: arguments, standard input,
// output and exit status.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace cli {

namespace fs = std::filesystem;

inline const fs::path kSource = DDR2_SOURCE_DIR;
inline const fs::path kBoards = kSource / "boards";
inline const fs::path kSpd = kBoards / "spd";

// Where a test process keeps its files: one directory per process, made
// fresh (no other process's, whatever its leftovers) and removed with
// everything in it when the process exits.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::path(testing::TempDir()) / "ddr2init_cli_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch directory in " + testing::TempDir());
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline const fs::path& scratch_dir() {
  static const ScratchDir dir;
  return dir.path();
}

inline fs::path scratch(const std::string& name) {
  static std::atomic<int> n{0};
  fs::create_directories(scratch_dir());
  return scratch_dir() / fmt::format("{}_{}", n++, name);
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

struct Result {
  int status = -1;
  std::string out, err;
};

// Shell redirections that take the place of the runner's own files for
// standard input and output ("<&-" closes standard input, ">/dev/full" makes
// every write fail); empty keeps the file. `timeout_s` ends a run that hangs
// (exit status 124); 0 waits for as long as it takes.
struct Streams {
  std::string in, out;
  unsigned timeout_s = 0;
};

// Runs ddr2init with the arguments (shell words) in `dir` (the tests' own
// directory when empty); `input` goes to its standard input.
inline Result run(const std::string& args, const std::string& input = {},
                  const fs::path& dir = {}, const Streams& streams = {}) {
  const fs::path in = scratch("in"), out = scratch("out"), err = scratch("err");
  spit(in, input);
  const std::string cd = dir.empty() ? "" : fmt::format("cd '{}' && ", dir.string());
  const std::string limit =
      streams.timeout_s ? fmt::format("timeout -k 5 {} ", streams.timeout_s) : std::string();
  const std::string in_redirect = streams.in.empty() ? fmt::format("<'{}'", in.string()) : streams.in;
  const std::string out_redirect =
      streams.out.empty() ? fmt::format(">'{}'", out.string()) : streams.out;
  const std::string cmd = fmt::format("{}{}'{}' {} {} {} 2>'{}'", cd, limit, DDR2_TOOL_PATH, args,
                                      in_redirect, out_redirect, err.string());
  const int rc = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// What a shell command (another program the tests compare with) prints on
// standard output.
inline std::string slurp_command(const std::string& command) {
  const fs::path out = scratch("command.out");
  const int rc = std::system(fmt::format("{} > '{}' 2>/dev/null", command, out.string()).c_str());
  EXPECT_EQ(rc, 0) << command;
  return slurp(out);
}

inline bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

}  // namespace cli
