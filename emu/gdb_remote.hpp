// GDB's remote serial protocol, the stub's side: packet framing, the
// requests a debugger makes of an i386 target, and a TCP listener bound to
// 127.0.0.1. Nothing here knows the emulator: the stub serves a `Target`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// The largest packet payload the stub takes (told to gdb as PacketSize), and
// the most memory one read may ask for (its reply is twice as long in hex).
inline constexpr std::size_t kMaxPayload = 0x4000;
inline constexpr std::size_t kMaxRead = kMaxPayload / 2 - 16;

// ---- framing -----------------------------------------------------------------
// What a run of bytes from gdb holds: packets ($payload#xx), acknowledgements
// (+ and -) and the interrupt byte (0x03); bytes outside a packet are
// skipped.
struct Event {
  enum Kind { packet, ack, nack, interrupt, bad_checksum, oversized };
  Kind kind = packet;
  std::string payload;  // of a packet, as sent (binary data still escaped)
};

class PacketReader {
 public:
  // Splits `bytes` into events, appended to `out`. A packet may span calls.
  // A payload longer than kMaxPayload is not kept: it ends as `oversized`.
  void feed(std::span<const std::uint8_t> bytes, std::vector<Event>& out);

 private:
  enum class State { idle, body, check_high, check_low };
  State state_ = State::idle;
  std::string body_;
  bool too_long_ = false;
  std::uint8_t sum_ = 0;
  std::uint8_t check_ = 0;
};

// "$payload#xx" with the payload's $, #, } and * escaped: every reply goes
// through it, binary data (qXfer) included.
std::string frame(std::string_view payload);
// Binary data as a reply carries it: $, #, } and * escaped (0x7D, byte ^ 0x20).
std::string escape_binary(std::string_view data);
// The data of an X packet; nullopt for an escape at its end.
std::optional<std::string> unescape_binary(std::string_view data);
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
// nullopt unless every character is a hex digit and there is an even number.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A hex number that fits 32 bits (at most 8 digits, no sign, no prefix).
std::optional<std::uint32_t> hex_u32(std::string_view hex);

// ---- what the stub serves --------------------------------------------------------
// i386: eax ecx edx ebx esp ebp esi edi eip eflags cs ss ds es fs gs, then
// the x87 registers st0..st7 (10 bytes each) and fctrl, fstat, ftag, fiseg,
// fioff, foseg, fooff, fop (4 bytes each).
inline constexpr unsigned kGeneralRegs = 16;
inline constexpr unsigned kAllRegs = 32;
std::size_t reg_bytes(unsigned regno);  // 0 for a number past the set

enum class PointKind : std::uint8_t { software, hardware, write, read, access };

struct Stop {
  int signal = 5;          // GDB's signal number: 5 SIGTRAP, 2 SIGINT, 6 SIGABRT, 11 SIGSEGV, 14 SIGALRM
  std::string reason;      // "swbreak:;", "hwbreak:;", "watch:fed14252;", "replaylog:begin;", ""
  std::string message;     // shown by gdb before it reports the stop; "" for none
};

class Target {
 public:
  virtual ~Target() = default;
  virtual std::uint32_t reg(unsigned regno) = 0;  // regno < kGeneralRegs
  virtual void set_reg(unsigned regno, std::uint32_t value) = 0;
  // Reads from `addr` on; returns how many bytes could be read (from the
  // first, with none skipped).
  virtual std::size_t read_memory(std::uint32_t addr, std::uint8_t* out, std::size_t n) = 0;
  // "" when written, else why not.
  virtual std::string write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes) = 0;
  // false for a kind or length the target cannot watch.
  virtual bool insert_point(PointKind kind, std::uint32_t addr, std::uint32_t length) = 0;
  virtual bool remove_point(PointKind kind, std::uint32_t addr, std::uint32_t length) = 0;
  // The text a monitor command answers.
  virtual std::string monitor(std::string_view command) = 0;
  // The program gdb should load ("" when none is known).
  virtual std::string exec_file() = 0;
};

// How gdb let the target go on.
struct Resume {
  enum Kind { cont, step, range_step, reverse_cont, reverse_step, detach, kill };
  Kind kind = cont;
  std::uint32_t range_start = 0, range_end = 0;  // range_step: step while start <= pc < end
};

// A byte stream to and from gdb.
class Connection {
 public:
  virtual ~Connection() = default;
  // Blocks for at least one byte; 0 once the peer has closed.
  virtual std::size_t read(std::uint8_t* buf, std::size_t n) = 0;
  // Whether a read would not block (bytes, or the peer's close).
  virtual bool readable() = 0;
  virtual bool write(std::string_view bytes) = 0;
};

// One debugger session over one connection: answers gdb's requests while the
// target is stopped, and tells it the stops.
class Server {
 public:
  Server(Connection& c, Target& t) : conn_(c), target_(t) {}
  // Tells gdb that the target stopped (when it is waiting to be told) and
  // answers its requests until it lets the target go on. A closed
  // connection counts as a detach.
  Resume serve(const Stop& stop);
  // While the target runs: whether gdb asked to interrupt it (^C).
  bool interrupted();
  // The target is gone (the run ended): "W" with the exit status.
  void exited(int status);
  bool closed() const { return closed_; }

  // One request and its reply, for the fuzz target and the tests: the reply
  // packet's payload, and whether (and how) it resumes the target.
  struct Answer {
    std::string reply;
    bool has_reply = true;
    std::vector<std::string> output;  // O packets that go before the reply
    std::optional<Resume> resume;
  };
  Answer answer(std::string_view payload, const Stop& stop);

 private:
  void send_packet(std::string_view payload);
  void send_message(std::string_view text);  // O packets
  std::optional<Event> next_event();
  std::string read_registers();
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string point(std::string_view args, bool insert);
  std::string monitor(std::string_view hex, std::vector<std::string>& output);
  std::string xfer(std::string_view args);
  std::optional<Resume> vcont(std::string_view actions, std::string& reply);
  bool set_pc(std::string_view hex_addr);

  Connection& conn_;
  Target& target_;
  PacketReader reader_;
  std::vector<Event> pending_;
  std::size_t next_ = 0;
  bool no_ack_ = false;
  bool waiting_ = false;  // gdb has resumed the target and waits for a stop
  bool closed_ = false;
  bool interrupt_seen_ = false;
};

// A TCP socket bound to 127.0.0.1 that gdb connects to.
class Listener {
 public:
  // Port 0 lets the system choose one (port() tells it). Throws
  // std::runtime_error with the system's reason when it cannot listen.
  explicit Listener(std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::uint16_t port() const { return port_; }
  // Whether a debugger is waiting to be accepted (no wait).
  bool pending() const;
  // Blocks until a debugger connects.
  std::unique_ptr<Connection> accept();
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace gdb
