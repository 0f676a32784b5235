// The flash image served to Debian's gdb (boot --gdb): gdb in batch mode
// against the stub on a free local port, and the stub's answers to
// malformed and oversized packets.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "cli_support.hpp"
#include "emu/gdb_remote.hpp"
#include "sim/board_file.hpp"
#include "sim/machine.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cli::has;
using cli::scratch;
using cli::slurp;

const std::string kElf = fs::path(DDR2_IMAGE_PATH).replace_extension(".elf").string();

// ddr2init boot ... --gdb 0 --gdb-wait, with gdb -batch run against it
// once the stub has told its port.
struct Session {
  std::string gdb;       // gdb's output
  std::string out, err;  // ddr2init's
  int status = -1;       // ddr2init's exit status
};

Session debug(const std::string& boot_args, const std::vector<std::string>& commands) {
  Session s;
  const fs::path out = scratch("stub_out");
  std::vector<std::string> argv = {DDR2_TOOL_PATH, "boot", "--gdb", "0", "--gdb-wait"};
  std::istringstream words(boot_args);
  for (std::string w; words >> w;) argv.push_back(w);
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int err_pipe[2];
  if (pipe(err_pipe) != 0) ADD_FAILURE() << "pipe";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(err_pipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << DDR2_TOOL_PATH;
    return s;
  }
  // The ready line tells the port; reading it blocks until the stub listens.
  FILE* err = fdopen(err_pipe[0], "r");
  std::string line;
  for (int c; (c = std::fgetc(err)) != EOF;) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  s.err = line;
  std::smatch m;
  if (std::regex_search(line, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) {
    // Bounded: a stub that stopped answering fails the test instead of hanging it.
    std::string cmd = fmt::format("cd '{}' && timeout 300 gdb -batch -nx -readnow '{}' -ex 'target remote :{}'",
                                  DDR2_SOURCE_DIR, kElf, m[1].str());
    for (const std::string& c : commands) cmd += " -ex '" + c + "'";
    const fs::path gdb_out = scratch("gdb_out");
    cmd += fmt::format(" >'{}' 2>&1 </dev/null", gdb_out.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    s.gdb = slurp(gdb_out);
    fs::remove(gdb_out);
  } else {
    ADD_FAILURE() << "no ready line: " << line;
  }
  for (int c; (c = std::fgetc(err)) != EOF;) s.err += static_cast<char>(c);
  std::fclose(err);
  int ws = 0;
  waitpid(pid, &ws, 0);
  s.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  s.out = slurp(out);
  fs::remove(out);
  return s;
}

// The default board's trace as the host build makes it, and its accesses.
sim::Machine& host_default() {
  static sim::Machine m(sim::load_board_file(cli::kBoards / "default.toml"));
  static const bool ran = (m.run(), true);
  (void)ran;
  return m;
}

// The accesses of the first boot that touch [addr, addr + length), as the
// stub shows a watchpoint hit: "w32 fed14252 03d4ac3d  access 907 of boot 1".
std::vector<std::string> traced(std::uint32_t addr, std::uint32_t length, bool writes_only) {
  std::vector<std::string> out;
  std::size_t n = 0;
  for (const sim::Access& a : host_default().trace()) {
    ++n;
    if (a.kind == sim::Access::in || a.kind == sim::Access::out) continue;
    if (writes_only && a.kind != sim::Access::write) continue;
    if (a.addr < addr + length && addr < a.addr + a.width)
      out.push_back(fmt::format("{}  access {} of boot 1", sim::format_access(a), n));
  }
  return out;
}

// The watchpoint hits the stub reported, in order, without the step and
// register name that follow.
std::vector<std::string> hits(const std::string& gdb_output) {
  std::vector<std::string> out;
  std::istringstream in(gdb_output);
  const std::regex hit("^watchpoint: (.* of boot [0-9]+),");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, hit)) out.push_back(m[1]);
  return out;
}

std::string pc_after(const std::string& gdb_output, const std::string& marker) {
  const auto at = gdb_output.find(marker);
  if (at == std::string::npos) return "";
  std::smatch m;
  const std::string rest = gdb_output.substr(at + marker.size());
  return std::regex_search(rest, m, std::regex("= (0x[0-9a-f]+)")) ? m[1].str() : "";
}

// ---- with gdb ---------------------------------------------------------------------

// The line of `text` in a source file of the module, from 1.
unsigned source_line(const std::string& file, const std::string& text) {
  std::istringstream in(slurp(cli::kSource / file));
  unsigned n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (has(line, text)) return n;
  }
  ADD_FAILURE() << text << " not in " << file;
  return 0;
}

TEST(Gdb, BreakStepFinishAndDetach) {
  // A line of a function the link inlines into mem_init.
  const unsigned line = source_line("firmware/controller/dram_timings.cpp", "at(fsb_period_10ps, cfg->fsb);");
  const Session s = debug("--quiet", {
      "info registers eip",
      "printf \"input %#x output %#x\\n\", *(unsigned*)($esp+4), *(unsigned*)($esp+8)",
      "x/16wx $esp",
      "break program_dram_timings",
      "continue",
      "bt",
      fmt::format("break dram_timings.cpp:{}", line),
      "continue",
      "bt",
      "next",
      "step",
      "echo ==step==\\n",
      "bt 2",
      "finish",
      "echo ==finish==\\n",
      "bt 1",
      "detach",
  });
  // Stopped before the first instruction, in mem_init with the caller's
  // frame: the two record pointers above the return address.
  EXPECT_TRUE(has(s.gdb, "eip            0xffff0000          0xffff0000 <mem_init()>")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "input 0x7f0f0000 output 0x7f0f0100")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "0x7f0efff4:\t0x7f0ff000\t0x7f0f0000\t0x7f0f0100")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "Breakpoint 1, program_dram_timings () at firmware/controller/dram_timings.cpp"))
      << s.gdb;
  EXPECT_TRUE(std::regex_search(s.gdb, std::regex("#1  program_controller \\(\\) at .*sequence.cpp:[0-9]+\n"
                                                  "#2  0x[0-9a-f]+ in mem_init \\(\\) at .*entry.cpp")))
      << s.gdb;
  // A source line, in a function the link inlined; finish returns to its caller.
  const std::string at_line = fmt::format("compute_timings () at firmware/controller/dram_timings.cpp:{}", line);
  EXPECT_TRUE(has(s.gdb, "Breakpoint 2, " + at_line)) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "#0  " + at_line + "\n#1  program_dram_timings () at firmware/controller/dram_timings.cpp"))
      << s.gdb;
  const std::regex frame1("==step==\n#0  .*\n#1  (0x[0-9a-f]+ in )?([a-z_]+) \\(\\)");
  const std::regex frame0("==finish==\n#0  (0x[0-9a-f]+ in )?([a-z_]+) \\(\\)");
  std::smatch caller, back;
  ASSERT_TRUE(std::regex_search(s.gdb, caller, frame1)) << s.gdb;
  ASSERT_TRUE(std::regex_search(s.gdb, back, frame0)) << s.gdb;
  EXPECT_EQ(back[2], caller[2]) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "[Inferior 1 (Remote target) detached]")) << s.gdb;
  // Detached, the boot runs to its end and is reported as without gdb,
  // with the same instruction count.
  EXPECT_EQ(s.status, 0) << s.err;
  const cli::Result plain = cli::run("boot --image --quiet");
  EXPECT_EQ(s.out, plain.out);
}

// Access watchpoints on a short list of registers stop at every access the
// trace lists for them, and at nothing else; the boot then ends with its
// reason.
TEST(Gdb, WatchpointsStopAtTheTracedAccesses) {
  struct Watched {
    const char* expr;
    std::uint32_t addr, length;
  };
  const Watched list[] = {
      {"*(unsigned*)0xFED14C00", 0xFED14C00, 4},  // MC 0xC00
      {"*(unsigned*)0xFED14252", 0xFED14252, 4},  // CH0 0x252
      {"*(unsigned*)0xFED14648", 0xFED14648, 4},  // CH1 0x248
      {"*(unsigned short*)0xE00000A0", 0xE00000A0, 2},  // HB 0xA0
  };
  std::vector<std::string> expected;
  std::vector<std::string> commands;
  for (const Watched& w : list) {
    commands.push_back(std::string("awatch ") + w.expr);
    for (const std::string& t : traced(w.addr, w.length, false)) expected.push_back(t);
  }
  // Every hit in trace order.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    auto number = [](const std::string& s) { return std::stoul(s.substr(s.find("access ") + 7)); };
    return number(a) < number(b);
  });
  ASSERT_GT(expected.size(), 8u);
  // At most one continue per hit (an instruction that reads and writes the
  // register stops once and tells both accesses), one to the end of the boot,
  // one past it. The continues left over find no program; gdb's exit status
  // is its last command's.
  for (std::size_t i = 0; i < expected.size() + 2; ++i) commands.push_back("continue");
  commands.push_back("echo end of commands\\n");
  const Session s = debug("--quiet", commands);
  EXPECT_EQ(hits(s.gdb), expected) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "boot 1 (cold) ended: mem_init returned: completed after progress 0x45"))
      << s.gdb;
  EXPECT_TRUE(has(s.gdb, "[Inferior 1 (Remote target) exited normally]")) << s.gdb;
  EXPECT_EQ(s.status, 0) << s.err;
}

// A write watchpoint shows the value written; reverse-stepi and
// reverse-continue go back by replaying the boots; continued to its end, the
// run leaves the trace it leaves without a debugger.
TEST(Gdb, ReverseExecutionAndTheSameTrace) {
  const fs::path trace = scratch("gdb_trace");
  const auto writes = traced(0xFED14248, 4, true);  // CH0 0x248: written again and again by the calibration
  ASSERT_GE(writes.size(), 2u);
  const Session s = debug(fmt::format("--quiet --scenario cold,resume --trace {}", trace.string()),
                          {
                              "x/1bx 0xFED40000",
                              "x/1bx 0xFED40000",
                              "watch *(unsigned*)0xFED14252",
                              "continue",
                              "x/4wx 0xFED14130",
                              "delete",
                              "stepi",
                              "stepi",
                              "printf \"before = %#x\\n\", $pc",
                              "stepi",
                              "reverse-stepi",
                              "printf \"back = %#x\\n\", $pc",
                              "continue",
                              "watch *(unsigned*)0xFED14248",
                              "reverse-continue",
                              "monitor boot",
                              "reverse-finish",
                              "bt 2",
                              "delete",
                              "continue",
                              "continue",
                              "monitor boot",
                              "continue",
                          });
  // The TPM shows not ready before the module's first read, and a look is
  // not a read: the module's poll, in the trace, is as without gdb.
  EXPECT_TRUE(has(s.gdb, "0xfed40000:\t0x00\n0xfed40000:\t0x00")) << s.gdb;
  // The write, with the value the trace shows.
  const auto first_write = traced(0xFED14252, 4, true).at(0);
  EXPECT_TRUE(has(s.gdb, "watchpoint: " + first_write)) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "New value = " + std::to_string(std::stoul(first_write.substr(13, 8), nullptr, 16))))
      << s.gdb;
  // One instruction back is where the run was one instruction before.
  EXPECT_NE(pc_after(s.gdb, "before"), "");
  EXPECT_EQ(pc_after(s.gdb, "back"), pc_after(s.gdb, "before")) << s.gdb;
  // From the end of boot 1 back to the last write of CH0 0x248.
  EXPECT_TRUE(has(s.gdb, "boot 1 (cold) ended: mem_init returned")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "watchpoint: " + writes.back())) << s.gdb;
  EXPECT_TRUE(std::regex_search(s.gdb, std::regex("watchpoint: " + writes.back() +
                                                  ".*\n\nHardware watchpoint [0-9]+: \\*\\(unsigned\\*\\)0xFED14248\n")))
      << s.gdb;
  // reverse-finish went back to the caller's call.
  // The stub stays attached across the boots.
  EXPECT_TRUE(has(s.gdb, "boot 2 (resume) ended: mem_init returned")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "[Inferior 1 (Remote target) exited normally]")) << s.gdb;
  EXPECT_EQ(s.status, 0) << s.err;
  sim::Board board = sim::load_board_file(cli::kBoards / "default.toml");
  board.scenario = {sim::BootKind::cold, sim::BootKind::resume};
  sim::Machine host(board);
  host.run();
  EXPECT_TRUE(slurp(trace) == host.trace_text()) << "the trace differs from the host build's";
  fs::remove(trace);
}

// A fatal stop is a stop with its reason; the monitor commands tell what gdb
// cannot; device registers read without side effects and are not written;
// kill ends the run without a report.
TEST(Gdb, FatalStopMonitorAndKill) {
  const Session s = debug("x4 --quiet", {
      "continue",
      "monitor boot",
      "monitor trace last 3",
      "monitor regs HB 0xDF 1",
      "monitor progress",
      "x/1bx 0xE00000DF",
      "set {int}0xFED14252 = 5",
      "monitor nonsense",
      "kill",
  });
  EXPECT_TRUE(has(s.gdb, "boot 1 (cold) ended: fatal 0xE3 after progress 0x08: slot 1, SPD byte 13"))
      << s.gdb;
  EXPECT_TRUE(has(s.gdb, "Program received signal SIGABRT")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "boot 1 (cold), ")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "out16 0080 eee3  access ")) << s.gdb;
  EXPECT_TRUE(std::regex_search(s.gdb, std::regex("e00000df = 13  HB 0xDF.*\n  last written: w8 e00000df 13  access [0-9]+ of boot 1, step 0xA0")))
      << s.gdb;
  EXPECT_TRUE(has(s.gdb, "0x08  access ")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "0xe00000df:\t0x13")) << s.gdb;
  EXPECT_TRUE(has(s.gdb, "Cannot access memory at address 0xfed14252")) << s.gdb;
  EXPECT_TRUE(has(s.err, "is a device register: the debugger does not write it")) << s.err;
  EXPECT_TRUE(has(s.gdb, "unknown monitor command \"nonsense\"")) << s.gdb;
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(has(s.err, "gdb killed the run in boot 1")) << s.err;
  EXPECT_EQ(s.out, "");
}

// The options' refusals say what to check.
TEST(Gdb, OptionsAreChecked) {
  struct Case {
    std::string args, says;
  };
  const Case cases[] = {
      {"boot --gdb-wait", "--gdb-wait waits for the debugger of --gdb PORT; give --gdb too"},
      {"boot --gdb 65536", "takes a TCP port from 0 to 65535, got 65536"},
      {"boot --gdb x", "takes a TCP port from 0 to 65535, got x"},
      {"boot --gdb 0 --image=/no/such.bin", "--image=/no/such.bin: no such file"},
  };
  for (const Case& c : cases) {
    const cli::Result r = cli::run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_TRUE(has(r.err, c.says)) << c.args << "\n" << r.err;
  }
  // A port another program holds.
  const gdb::Listener taken(0);
  const cli::Result r = cli::run(fmt::format("boot --gdb {}", taken.port()));
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, fmt::format("--gdb {}: cannot listen on 127.0.0.1:{}: Address already in use "
                                     "(check that no other program uses the port, or give --gdb 0",
                                     taken.port(), taken.port())))
      << r.err;
}

// ---- the packets, without gdb -----------------------------------------------------

// A connection that hands over fixed bytes and keeps what the stub writes.
class Scripted final : public gdb::Connection {
 public:
  explicit Scripted(std::string in) : in_(std::move(in)) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    const std::size_t k = std::min(n, in_.size() - at_);
    std::memcpy(buf, in_.data() + at_, k);
    at_ += k;
    return k;
  }
  bool readable() override { return at_ < in_.size(); }
  bool write(std::string_view bytes) override {
    out += bytes;
    return true;
  }
  std::string out;

 private:
  std::string in_;
  std::size_t at_ = 0;
};

// A target of 16 bytes of memory at 0x1000 and registers that read their number.
class Tiny final : public gdb::Target {
 public:
  std::uint32_t reg(unsigned n) override { return n; }
  void set_reg(unsigned, std::uint32_t) override {}
  std::size_t read_memory(std::uint32_t addr, std::uint8_t* out, std::size_t n) override {
    std::size_t i = 0;
    for (; i < n && addr + i >= 0x1000 && addr + i < 0x1010; ++i) out[i] = static_cast<std::uint8_t>(addr + i);
    return i;
  }
  std::string write_memory(std::uint32_t, std::span<const std::uint8_t>) override { return "no"; }
  bool insert_point(gdb::PointKind, std::uint32_t, std::uint32_t) override { return true; }
  bool remove_point(gdb::PointKind, std::uint32_t, std::uint32_t) override { return true; }
  std::string monitor(std::string_view) override { return "hi\n"; }
  std::string exec_file() override { return "/a}b*c$d#"; }
};

TEST(GdbPackets, MalformedRequestsGetErrorReplies) {
  Scripted c("");
  Tiny t;
  gdb::Server server(c, t);
  struct Case {
    std::string request, reply;
  };
  const Case cases[] = {
      {"m1000,4", "00010203"},
      {"m100e,8", "0e0f"},      // a read that runs off the memory stops there
      {"m2000,4", "E14"},
      {"m1000", "E01"},
      {"m1000,", "E01"},
      {"mzz,4", "E01"},
      {"m123456789,4", "E01"},  // more than 32 bits of address
      {"m1000,4000", "E02"},    // more than one reply can carry
      {"M1000,2:0g", "E01"},
      {"M1000,2:00", "E01"},    // length and data disagree
      {"M1000,1:00", "E.no"},
      {"X1000,1:}", "E01"},     // an escape with nothing after it
      {"p20", "E01"},
      {"pzz", "E01"},
      {"P8=123", "E01"},
      {"Pzz=00000000", "E01"},
      {"G00", "E01"},
      {"Z9,1000,1", ""},
      {"Z0,1000", "E01"},
      {"vCont;x", "E01"},
      {"vFile:open:2f6574632f706173737764,0,0", ""},  // no host files
      {"qRcmd,zz", "E01"},
      {"qXfer:features:read:target.xml:zz", "E01"},
      {"qXfer:features:read:other.xml:0,10", "E00"},
      {"!", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(server.answer(k.request, {}).reply, k.reply) << k.request;
}

TEST(GdbPackets, FramingErrorsAndOversizedPackets) {
  // A bad checksum asks for the packet again; an oversized packet is
  // acknowledged and refused; a good one after both is still answered.
  const std::string big(gdb::kMaxPayload + 100, 'a');
  std::uint8_t sum = 0;
  for (char ch : big) sum = static_cast<std::uint8_t>(sum + ch);
  const std::string input = "$g#00" + fmt::format("${}#{:02x}", big, sum) + gdb::frame("qAttached") + "+";
  Scripted c(input + gdb::frame("D") + "+");
  Tiny t;
  gdb::Server server(c, t);
  const gdb::Resume r = server.serve({});
  EXPECT_EQ(r.kind, gdb::Resume::detach);
  EXPECT_EQ(c.out, "-+" + gdb::frame("E02") + "+" + gdb::frame("1") + "+" + gdb::frame("OK"));
}

TEST(GdbPackets, InterruptWhileRunning) {
  // While the target runs only ^C counts; a request waits for the stop.
  Scripted c(gdb::frame("qAttached") + "\x03");
  Tiny t;
  gdb::Server server(c, t);
  EXPECT_TRUE(server.interrupted());
  EXPECT_FALSE(server.interrupted());
  EXPECT_EQ(server.serve({}).kind, gdb::Resume::detach);  // the request is answered, then the end
  EXPECT_EQ(c.out, "+" + gdb::frame("1"));
}

TEST(GdbPackets, EscapesAndHex) {
  // Binary data is escaped once, by the framing.
  Scripted c("");
  Tiny t;
  gdb::Server server(c, t);
  EXPECT_EQ(gdb::frame(server.answer("qXfer:exec-file:read::0,100", {}).reply),
            gdb::frame("l/a}b*c$d#"));
  EXPECT_EQ(gdb::frame("l/a}b*c$d#").substr(0, 15), "$l/a}]b}\x0a" "c}\x04" "d}\x03");
  EXPECT_EQ(server.answer("qXfer:exec-file:read::3,2", {}).reply, "mb*");
  EXPECT_EQ(gdb::frame("a$#}*"), "$a}\x04}\x03}]}\x0a#" + fmt::format("{:02x}", ('a' + '}' * 4 + 4 + 3 + ']' + 0x0a) & 0xFF));
  EXPECT_EQ(gdb::unescape_binary("a}\x04}]"), std::optional<std::string>("a$}"));
  EXPECT_EQ(gdb::hex_u32("ffffffff"), 0xFFFFFFFFu);
  EXPECT_EQ(gdb::hex_u32("100000000"), std::nullopt);
  EXPECT_EQ(gdb::hex_u32(""), std::nullopt);
  EXPECT_EQ(gdb::from_hex("0a1"), std::nullopt);
}

}  // namespace
