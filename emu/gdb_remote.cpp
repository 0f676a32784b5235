/*
 * Serves a debugger over gdb's remote serial protocol: bytes from a Connection become events in
 * PacketReader, and Server answers the packets among them by calling its target. Control
 * alternates between serve, which handles requests at a stop until one of them resumes the target,
 * and interrupted, which looks for a break request while the target runs. Both draw on one queue
 * of pending events, so a packet that arrives early waits its turn. A flag records whether gdb is
 * still owed a stop reply, and acknowledgements are exchanged until gdb switches them off. At the
 * end, a loopback TCP listener supplies the connections.
 */
#include "emu/gdb_remote.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace gdb {

namespace {

// The byte gdb sends outside a packet for Ctrl-C. It counts as an interrupt only between packets;
// inside a body it is ordinary data, as in an escaped '#', which travels as '}' and 0x03.
constexpr char kInterrupt = 0x03;

// Accepts both cases, and returns -1 for a character that is no hex digit, so callers must test
// the sign before they shift or combine the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr const char* kHexDigits = "0123456789abcdef";

// '$' and '#' delimit a packet and '}' starts an escape. '*' marks run-length encoding in replies,
// so a literal one would be expanded by gdb if sent bare.
bool needs_escape(char c) { return c == '$' || c == '#' || c == '}' || c == '*'; }

// The target description: the i386 core registers, with names and types as
// gdb's i386 architecture expects them.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>i386</architecture>
  <feature name="org.gnu.gdb.i386.core">
    <flags id="i386_eflags" size="4">
      <field name="CF" start="0" end="0"/>
      <field name="" start="1" end="1"/>
      <field name="PF" start="2" end="2"/>
      <field name="AF" start="4" end="4"/>
      <field name="ZF" start="6" end="6"/>
      <field name="SF" start="7" end="7"/>
      <field name="TF" start="8" end="8"/>
      <field name="IF" start="9" end="9"/>
      <field name="DF" start="10" end="10"/>
      <field name="OF" start="11" end="11"/>
      <field name="NT" start="14" end="14"/>
      <field name="RF" start="16" end="16"/>
      <field name="VM" start="17" end="17"/>
      <field name="AC" start="18" end="18"/>
      <field name="VIF" start="19" end="19"/>
      <field name="VIP" start="20" end="20"/>
      <field name="ID" start="21" end="21"/>
    </flags>
    <reg name="eax" bitsize="32" type="int32" regnum="0"/>
    <reg name="ecx" bitsize="32" type="int32"/>
    <reg name="edx" bitsize="32" type="int32"/>
    <reg name="ebx" bitsize="32" type="int32"/>
    <reg name="esp" bitsize="32" type="data_ptr"/>
    <reg name="ebp" bitsize="32" type="data_ptr"/>
    <reg name="esi" bitsize="32" type="int32"/>
    <reg name="edi" bitsize="32" type="int32"/>
    <reg name="eip" bitsize="32" type="code_ptr"/>
    <reg name="eflags" bitsize="32" type="i386_eflags"/>
    <reg name="cs" bitsize="32" type="int32"/>
    <reg name="ss" bitsize="32" type="int32"/>
    <reg name="ds" bitsize="32" type="int32"/>
    <reg name="es" bitsize="32" type="int32"/>
    <reg name="fs" bitsize="32" type="int32"/>
    <reg name="gs" bitsize="32" type="int32"/>
    <reg name="st0" bitsize="80" type="i387_ext"/>
    <reg name="st1" bitsize="80" type="i387_ext"/>
    <reg name="st2" bitsize="80" type="i387_ext"/>
    <reg name="st3" bitsize="80" type="i387_ext"/>
    <reg name="st4" bitsize="80" type="i387_ext"/>
    <reg name="st5" bitsize="80" type="i387_ext"/>
    <reg name="st6" bitsize="80" type="i387_ext"/>
    <reg name="st7" bitsize="80" type="i387_ext"/>
    <reg name="fctrl" bitsize="32" type="int" group="float"/>
    <reg name="fstat" bitsize="32" type="int" group="float"/>
    <reg name="ftag" bitsize="32" type="int" group="float"/>
    <reg name="fiseg" bitsize="32" type="int" group="float"/>
    <reg name="fioff" bitsize="32" type="int" group="float"/>
    <reg name="foseg" bitsize="32" type="int" group="float"/>
    <reg name="fooff" bitsize="32" type="int" group="float"/>
    <reg name="fop" bitsize="32" type="int" group="float"/>
  </feature>
</target>
)";

// The answer to qSupported. Each feature named here is a promise that other code must keep: the
// two qXfer objects in xfer, the reverse packets in the 'b' case of answer, vCont in vcont, and
// no-ack mode in serve. PacketSize is in hex, so 4000 means 16384 bytes.
constexpr std::string_view kSupported =
    "PacketSize=4000;qXfer:features:read+;qXfer:exec-file:read+;swbreak+;hwbreak+;"
    "ReverseStep+;ReverseContinue+;QStartNoAckMode+;vContSupported+";
static_assert(kMaxPayload == 0x4000, "PacketSize above is kMaxPayload in hex");

// Registers travel in target byte order, lowest byte first, with the high digit of each byte
// leading: 0x12345678 becomes "78563412".
std::string le_hex(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<std::uint8_t>(v >> (8 * i));
    s += kHexDigits[b >> 4];
    s += kHexDigits[b & 0xF];
  }
  return s;
}

// The inverse of le_hex: needs exactly eight hex digits. The loop starts at the last byte, the
// most significant one, so "78563412" gives 0x12345678.
std::optional<std::uint32_t> le_value(std::string_view hex) {
  const auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | (*bytes)[static_cast<std::size_t>(i)];
  return v;
}

// "addr,length" of the memory and point packets.
struct Range {
  std::uint32_t addr = 0, length = 0;
};
// Both numbers are hex without a prefix: "fff0,10" is address 0xFFF0 and length 16. A missing
// comma or a bad number on either side gives no range, which callers answer with an error.
std::optional<Range> parse_range(std::string_view s) {
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto addr = hex_u32(s.substr(0, comma));
  const auto length = hex_u32(s.substr(comma + 1));
  if (!addr || !length) return std::nullopt;
  return Range{*addr, *length};
}

// The signal takes exactly two hex digits, and the reason text follows directly: signal 5 with an
// empty reason gives "T05".
std::string stop_packet(const Stop& s) {
  return fmt::format("T{:02x}{}", s.signal & 0xFF, s.reason);
}

}  // namespace

// ---- framing -------------------------------------------------------------------

void PacketReader::feed(std::span<const std::uint8_t> bytes, std::vector<Event>& out) {
  // The state lives in members, so a packet may be split over any number of calls, and one call
  // may yield several events. Payloads come out still escaped; of the requests, only the binary
  // memory write undoes that.
  for (const std::uint8_t b : bytes) {
    const char c = static_cast<char>(b);
    switch (state_) {
      case State::idle:
        if (c == '$') {
          state_ = State::body;
          body_.clear();
          too_long_ = false;
          sum_ = 0;
        } else if (c == '+') {
          out.push_back({Event::ack, {}});
        } else if (c == '-') {
          out.push_back({Event::nack, {}});
        } else if (c == kInterrupt) {
          out.push_back({Event::interrupt, {}});
        }
        // Other bytes between packets are dropped without an event.
        break;
      case State::body:
        if (c == '#') {
          state_ = State::check_high;
        } else if (c == '$') {
          // A packet cut off by a new one: the first is lost.
          out.push_back({Event::bad_checksum, {}});
          // The new '$' has already been consumed, so the state stays in the body and the fields
          // are reset here just as on the way out of idle.
          body_.clear();
          too_long_ = false;
          sum_ = 0;
        } else {
          // The sum is taken modulo 256 over the bytes as sent, and goes on past kMaxPayload. An
          // overlong packet with a correct checksum can thus be told from a damaged one.
          sum_ = static_cast<std::uint8_t>(sum_ + b);
          if (body_.size() < kMaxPayload)
            body_ += c;
          else
            too_long_ = true;
        }
        break;
      case State::check_high:
      case State::check_low: {
        const int v = hex_value(c);
        // A non-digit in either checksum place ends the packet as damaged. The collected body is
        // left alone here, because the next '$' clears it.
        if (v < 0) {
          out.push_back({Event::bad_checksum, {}});
          state_ = State::idle;
          break;
        }
        if (state_ == State::check_high) {
          check_ = static_cast<std::uint8_t>(v << 4);
          state_ = State::check_low;
          break;
        }
        check_ = static_cast<std::uint8_t>(check_ | v);
        state_ = State::idle;
        if (check_ != sum_)
          out.push_back({Event::bad_checksum, {}});
        else if (too_long_)
          out.push_back({Event::oversized, {}});
        else
          out.push_back({Event::packet, std::move(body_)});
        // The body may have been moved into the event, which leaves the string in an unspecified
        // state, so it is cleared explicitly.
        body_.clear();
        break;
      }
    }
  }
}

// The checksum covers the escaped text, so escaping must come first. For "OK" the sum is 0x4F +
// 0x4B = 0x9A, and the result is "$OK#9a".
std::string frame(std::string_view payload) {
  std::string body = escape_binary(payload);
  std::uint8_t sum = 0;
  for (const char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return fmt::format("${}#{:02x}", body, sum);
}

std::string escape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    if (needs_escape(c)) {
      out += '}';
      // The escaped byte is the original with bit 5 flipped: '}' (0x7D) is sent as '}' followed by
      // 0x5D. Flipping it again restores the byte.
      out += static_cast<char>(c ^ 0x20);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      out += data[i];
      continue;
    }
    // Steps over the '}' to the byte it protects. An escape with nothing after it is malformed and
    // fails the whole text.
    if (++i == data.size()) return std::nullopt;
    out += static_cast<char>(data[i] ^ 0x20);
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    s += kHexDigits[b >> 4];
    s += kHexDigits[b & 0xF];
  }
  return s;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  // An odd number of digits cannot form whole bytes. Empty text is valid and yields an empty
  // vector, which differs from the failure result.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<std::uint32_t> hex_u32(std::string_view hex) {
  // The limit of eight digits counts leading zeros too, and it keeps the shift below from losing
  // bits.
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : hex) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// Sizes follow the register order of the target description: the general registers, eight 80-bit
// x87 registers, then the 32-bit x87 control registers. Zero marks a number that does not exist,
// which the 'p' request relies on.
std::size_t reg_bytes(unsigned regno) {
  if (regno < kGeneralRegs) return 4;
  if (regno < kGeneralRegs + 8) return 10;  // st0..st7
  if (regno < kAllRegs) return 4;
  return 0;
}

// ---- the server ------------------------------------------------------------------

void Server::send_packet(std::string_view payload) {
  if (closed_) return;
  const std::string f = frame(payload);
  // A nack leads to another transmission, three in all at most; after that the packet is given up
  // without closing the connection.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!conn_.write(f)) {
      closed_ = true;
      return;
    }
    if (no_ack_) return;
    // Wait for the acknowledgement; a request that arrives first is kept.
    for (;;) {
      const std::optional<Event> e = next_event();
      // The connection ended while waiting; next_event has already set closed_.
      if (!e) return;
      if (e->kind == Event::ack) return;
      if (e->kind == Event::nack) break;
      if (e->kind == Event::interrupt) {
        // The interrupt has been taken off the queue, so it is remembered here for interrupted()
        // to report.
        interrupt_seen_ = true;
        continue;
      }
      // Anything else: gdb went on without acknowledging; it is read again.
      --next_;
      return;
    }
  }
}

void Server::send_message(std::string_view text) {
  // O packets of at most a few hundred bytes each.
  constexpr std::size_t kChunk = 400;
  // Hex doubles the size, so a full chunk becomes a packet of 801 characters with its 'O'. Empty
  // text sends nothing.
  for (std::size_t at = 0; at < text.size(); at += kChunk)
    send_packet("O" + to_hex(text.substr(at, kChunk)));
}

std::optional<Event> Server::next_event() {
  // Blocks until an event is complete. The loop is needed because one read may bring only part of
  // a packet and so add no event. Events already queued are still delivered after the connection
  // has closed.
  while (next_ >= pending_.size()) {
    pending_.clear();
    next_ = 0;
    if (closed_) return std::nullopt;
    std::array<std::uint8_t, 4096> buf{};
    const std::size_t n = conn_.read(buf.data(), buf.size());
    if (n == 0) {
      closed_ = true;
      return std::nullopt;
    }
    reader_.feed(std::span(buf.data(), n), pending_);
  }
  // Returned by value, so the caller's payload stays valid when a later call clears the queue.
  return pending_[next_++];
}

// Polled while the target runs, without waiting for input. A closed connection also counts as an
// interrupt, so that the target stops and serve can report the detach.
bool Server::interrupted() {
  if (interrupt_seen_) {
    // Reported once: an interrupt that came in while a reply awaited its acknowledgement is used
    // up here.
    interrupt_seen_ = false;
    return true;
  }
  if (closed_) return true;
  // Only the interrupt byte is expected while the target runs; anything
  // else waits for the next stop.
  while (conn_.readable()) {
    std::array<std::uint8_t, 4096> buf{};
    const std::size_t n = conn_.read(buf.data(), buf.size());
    if (n == 0) {
      closed_ = true;
      return true;  // the debugger went away: stop and notice it
    }
    reader_.feed(std::span(buf.data(), n), pending_);
  }
  bool hit = false;
  // Starts at the unread part, since events before next_ are already handled. Interrupts are
  // removed and the rest keep their order for the next serve, so several Ctrl-C bytes make a
  // single stop.
  const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(next_);
  pending_.erase(std::remove_if(from, pending_.end(),
                                [&](const Event& e) {
                                  if (e.kind != Event::interrupt) return false;
                                  hit = true;
                                  return true;
                                }),
                 pending_.end());
  return hit;
}

void Server::exited(int status) {
  if (closed_) return;
  // The exit status is a stop reply, so it goes out only if gdb has resumed the target and is
  // waiting. Clearing the flag afterwards prevents a second one.
  if (waiting_) send_packet(fmt::format("W{:02x}", status & 0xFF));
  waiting_ = false;
}

Resume Server::serve(const Stop& stop) {
  // An interrupt left over from before this stop must not halt the next run at once.
  interrupt_seen_ = false;
  // False when gdb has not resumed the target through this server; it then asks for the state
  // itself with '?'. The message must precede the stop packet, because gdb takes O packets only
  // while it waits for a stop.
  if (waiting_) {
    if (!stop.message.empty()) send_message(stop.message + "\n");
    send_packet(stop_packet(stop));
    waiting_ = false;
  }
  for (;;) {
    const std::optional<Event> e = next_event();
    // A lost connection is treated as a detach.
    if (!e) return {Resume::detach};
    switch (e->kind) {
      case Event::ack:
      case Event::nack:
      case Event::interrupt: continue;
      case Event::bad_checksum:
        // Asks gdb to send the packet again. In no-ack mode there is no retransmission, so the
        // damaged packet is dropped silently.
        if (!no_ack_ && !conn_.write("-")) closed_ = true;
        continue;
      case Event::oversized:
        // The packet arrived intact and is acknowledged, since a nack would only bring the same
        // overlong packet again. The error reply then refuses it.
        if (!no_ack_ && !conn_.write("+")) closed_ = true;
        send_packet("E02");
        continue;
      case Event::packet: break;
    }
    // The acknowledgement must leave before any reply, because gdb expects it first.
    if (!no_ack_ && !conn_.write("+")) closed_ = true;
    Answer a = answer(e->payload, stop);
    // Console output of a monitor command goes ahead of its final reply, which ends the command
    // for gdb.
    for (const std::string& o : a.output) send_packet(o);
    if (e->payload == "QStartNoAckMode") {
      // This reply still belongs to the acknowledged mode, so the flag is set only after it has
      // been sent and acknowledged. The continue keeps it from being sent twice.
      send_packet(a.reply);
      no_ack_ = true;
      continue;
    }
    if (a.has_reply) send_packet(a.reply);
    if (a.resume) {
      // After a step or continue gdb waits for a stop reply, which the next serve or exited sends.
      // After a detach or kill it expects none.
      if (a.resume->kind != Resume::detach && a.resume->kind != Resume::kill) waiting_ = true;
      return *a.resume;
    }
  }
}

// Turns one request into a reply, a resume, or both, and sends nothing itself. An empty reply is
// the protocol's way to say that a request is unsupported, so gdb falls back to another one; E
// replies mean that it was understood but failed.
Server::Answer Server::answer(std::string_view p, const Stop& stop) {
  Answer a;
  if (p.empty()) {
    a.reply = "";
    return a;
  }
  const char cmd = p[0];
  const std::string_view args = p.substr(1);
  switch (cmd) {
    case '?': a.reply = stop_packet(stop); return a;
    case 'g': a.reply = read_registers(); return a;
    case 'G': {
      if (args.size() < kGeneralRegs * 8) {
        a.reply = "E01";
        return a;
      }
      std::array<std::uint32_t, kGeneralRegs> v{};
      // All values are decoded before the first is written, so a malformed packet leaves the
      // registers unchanged. Digits beyond the general registers are ignored.
      for (unsigned i = 0; i < kGeneralRegs; ++i) {
        const auto r = le_value(args.substr(i * 8, 8));
        if (!r) {
          a.reply = "E01";
          return a;
        }
        v[i] = *r;
      }
      // Only registers whose value differs are written, so sending back an unchanged set causes no
      // writes in the target.
      for (unsigned i = 0; i < kGeneralRegs; ++i)
        if (target_.reg(i) != v[i]) target_.set_reg(i, v[i]);
      a.reply = "OK";
      return a;
    }
    case 'p': {
      const auto n = hex_u32(args);
      if (!n || reg_bytes(*n) == 0) {
        a.reply = "E01";
      } else if (*n < kGeneralRegs) {
        a.reply = le_hex(target_.reg(*n));
      } else {
        a.reply = std::string(reg_bytes(*n) * 2, '0');  // the image uses no x87 register
      }
      return a;
    }
    case 'P': {
      const auto eq = args.find('=');
      // Without '=' the number is taken from empty text, which hex_u32 refuses, so that case ends
      // in E01 as well.
      const auto n = hex_u32(args.substr(0, eq == std::string_view::npos ? 0 : eq));
      const auto v = eq == std::string_view::npos ? std::nullopt : le_value(args.substr(eq + 1));
      if (!n || !v || *n >= kGeneralRegs) {
        a.reply = "E01";
      } else {
        target_.set_reg(*n, *v);
        a.reply = "OK";
      }
      return a;
    }
    case 'm': a.reply = read_memory(args); return a;
    case 'M': a.reply = write_memory(args, false); return a;
    case 'X': a.reply = write_memory(args, true); return a;
    case 'Z':
    case 'z': a.reply = point(args, cmd == 'Z'); return a;
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // C sig[;addr] and S sig[;addr]: the signal is not delivered (the
      // target has none).
      std::string_view addr = args;
      if (cmd == 'C' || cmd == 'S') {
        const auto semi = args.find(';');
        addr = semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1);
      }
      // Without an address the target resumes where it stands. A bad address is refused before any
      // resume is set, so the target stays stopped.
      if (!addr.empty() && !set_pc(addr)) {
        a.reply = "E01";
        return a;
      }
      // Resuming has no immediate reply; the stop packet of the next serve is the answer.
      a.has_reply = false;
      a.resume = Resume{cmd == 'c' || cmd == 'C' ? Resume::cont : Resume::step};
      return a;
    }
    // "bc" and "bs" run backwards, to the previous stop or by one instruction. Like the forward
    // requests, they are answered by the next stop.
    case 'b':
      if (args == "c" || args == "s") {
        a.has_reply = false;
        a.resume = Resume{args == "c" ? Resume::reverse_cont : Resume::reverse_step};
      } else {
        a.reply = "";
      }
      return a;
    // Unlike 'k', which has no reply, a detach is confirmed before serve returns.
    case 'D': a.reply = "OK"; a.resume = Resume{Resume::detach}; return a;
    case 'k': a.has_reply = false; a.resume = Resume{Resume::kill}; return a;
    // Selecting a thread and asking whether it is alive both succeed without a look at the id, as
    // there is only one thread.
    case 'H':
    case 'T': a.reply = "OK"; return a;
    case 'v': {
      if (p == "vCont?") {
        a.reply = "vCont;c;C;s;S;r";
      } else if (p.starts_with("vCont;")) {
        a.resume = vcont(p.substr(6), a.reply);
        // On failure vcont has filled in the error reply, so a reply is sent exactly when there is
        // no resume.
        a.has_reply = !a.resume;
      } else if (p.starts_with("vKill")) {
        a.reply = "OK";
        a.resume = Resume{Resume::kill};
      } else {
        a.reply = "";  // vFile, vRun, vAttach, vMustReplyEmpty, ...: not served
      }
      return a;
    }
    // The thread queries describe a single thread with id 1: "m1" lists it and "l" ends the list.
    // "1" for qAttached says that the target existed before gdb came, so gdb detaches rather than
    // kills when it quits.
    case 'q':
      if (p.starts_with("qSupported")) a.reply = std::string(kSupported);
      else if (p == "qAttached") a.reply = "1";
      else if (p == "qC") a.reply = "QC1";
      else if (p == "qfThreadInfo") a.reply = "m1";
      else if (p == "qsThreadInfo") a.reply = "l";
      else if (p == "qSymbol::") a.reply = "OK";
      else if (p.starts_with("qRcmd,")) a.reply = monitor(p.substr(6), a.output);
      else if (p.starts_with("qXfer:")) a.reply = xfer(p.substr(6));
      else a.reply = "";
      return a;
    case 'Q':
      // Only the reply is made here; serve switches the mode after sending it.
      a.reply = p == "QStartNoAckMode" ? "OK" : "";
      return a;
    default: a.reply = ""; return a;
  }
}

std::string Server::read_registers() {
  std::string s;
  for (unsigned i = 0; i < kGeneralRegs; ++i) s += le_hex(target_.reg(i));
  // The x87 registers are filled with zeros at their full width, because gdb finds each register
  // by its offset in this text.
  for (unsigned i = kGeneralRegs; i < kAllRegs; ++i) s += std::string(reg_bytes(i) * 2, '0');
  return s;
}

std::string Server::read_memory(std::string_view args) {
  const auto r = parse_range(args);
  if (!r) return "E01";
  if (r->length > kMaxRead) return "E02";
  std::vector<std::uint8_t> buf(r->length);
  const std::size_t n = target_.read_memory(r->addr, buf.data(), buf.size());
  // A read that fails partway returns the bytes it got, and gdb accepts the shorter answer. An
  // error is given only if not even the first byte could be read.
  if (n == 0 && r->length > 0) return "E14";
  return to_hex(std::span(buf.data(), n));
}

std::string Server::write_memory(std::string_view args, bool binary) {
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto r = parse_range(args.substr(0, colon));
  if (!r) return "E01";
  std::vector<std::uint8_t> bytes;
  if (binary) {
    const auto data = unescape_binary(args.substr(colon + 1));
    if (!data) return "E01";
    bytes.assign(data->begin(), data->end());
  } else {
    auto data = from_hex(args.substr(colon + 1));
    if (!data) return "E01";
    bytes = std::move(*data);
  }
  // The length is compared after decoding, so it counts memory bytes rather than characters on the
  // wire.
  if (bytes.size() != r->length) return "E01";
  if (bytes.empty()) return "OK";  // gdb's probe of X
  const std::string refused = target_.write_memory(r->addr, bytes);
  if (refused.empty()) return "OK";
  // The form "E." followed by text lets gdb show the target's own reason to the user.
  return "E." + refused;
}

std::string Server::point(std::string_view args, bool insert) {
  // type,addr,kind[;cond...]
  if (args.size() < 2 || args[1] != ',' || args[0] < '0' || args[0] > '4') return "";
  // Types '0' to '4' are software breakpoint, hardware breakpoint, write, read and access
  // watchpoint in the protocol; the digit converts directly, so the enum's values must match. Any
  // other type got the empty, unsupported reply above.
  const auto kind = static_cast<PointKind>(args[0] - '0');
  std::string_view rest = args.substr(2);
  // Drops conditions after the first ';'. Without one, find gives npos and the whole text is kept.
  rest = rest.substr(0, rest.find(';'));
  const auto r = parse_range(rest);
  if (!r) return "E01";
  const bool ok = insert ? target_.insert_point(kind, r->addr, r->length)
                         : target_.remove_point(kind, r->addr, r->length);
  return ok ? "OK" : "E01";
}

std::string Server::monitor(std::string_view hex, std::vector<std::string>& output) {
  const auto bytes = from_hex(hex);
  if (!bytes) return "E01";
  const std::string text = target_.monitor(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  constexpr std::size_t kChunk = 400;
  // The text is only collected here; serve sends it before the "OK". Text of 900 bytes makes three
  // packets, of 400, 400 and 100 bytes.
  for (std::size_t at = 0; at < text.size(); at += kChunk)
    output.push_back("O" + to_hex(std::string_view(text).substr(at, kChunk)));
  return "OK";
}

std::string Server::xfer(std::string_view args) {
  // features:read:target.xml:offset,length  or  exec-file:read:annex:offset,length
  std::string data;
  std::string_view rest;
  if (args.starts_with("features:read:target.xml:")) {
    data = kTargetXml;
    // 25 is the length of the prefix just matched, as 15 is for the one below; each must change
    // together with its literal.
    rest = args.substr(25);
  } else if (args.starts_with("exec-file:read:")) {
    rest = args.substr(15);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return "E01";
    // Skips the annex, whatever it holds: the same file name is served for each one.
    rest = rest.substr(colon + 1);
    data = target_.exec_file();
    if (data.empty()) return "E01";
  } else if (args.starts_with("features:read:")) {
    return "E00";  // no other annex
  } else {
    return "";
  }
  const auto r = parse_range(rest);
  if (!r) return "E01";
  // A read at or past the end gets an 'l' without data, which ends the transfer. This check also
  // keeps the subtraction below from wrapping.
  if (r->addr >= data.size()) return "l";
  // At most kMaxRead bytes: escaped, each takes two at the most.
  const std::size_t n = std::min<std::size_t>({r->length, data.size() - r->addr, kMaxRead});
  // Binary data: frame() escapes what a packet may not carry.
  return (r->addr + n < data.size() ? "m" : "l") + data.substr(r->addr, n);
}

// For example, "c:2;s:1" skips the continue, meant for another thread, and yields a step. If no
// action applies, or the one that does is malformed or unknown, the reply is set and nothing is
// resumed.
std::optional<Resume> Server::vcont(std::string_view actions, std::string& reply) {
  // The first action that applies to our one thread (no thread id, -1, 1,
  // p1.1 or p1.-1) decides.
  while (!actions.empty()) {
    const auto semi = actions.find(';');
    std::string_view action = actions.substr(0, semi);
    actions = semi == std::string_view::npos ? std::string_view{} : actions.substr(semi + 1);
    const auto colon = action.find(':');
    const std::string_view thread =
        colon == std::string_view::npos ? std::string_view{} : action.substr(colon + 1);
    action = action.substr(0, colon);
    if (!thread.empty() && thread != "-1" && thread != "1" && thread != "p1.1" &&
        thread != "p1.-1" && thread != "p-1.-1")
      continue;
    if (action.empty()) break;
    switch (action[0]) {
      case 'c':
      case 'C': return Resume{Resume::cont};
      case 's':
      case 'S': return Resume{Resume::step};
      case 'r': {
        // parse_range serves here for its two hex numbers. In the protocol the second number of
        // 'r' is the end address of the range, not a length, and it is passed on as received.
        const auto range = parse_range(action.substr(1));
        if (!range) break;
        return Resume{Resume::range_step, range->addr, range->length};
      }
      default: break;
    }
    break;
  }
  reply = "E01";
  return std::nullopt;
}

bool Server::set_pc(std::string_view hex_addr) {
  const auto pc = hex_u32(hex_addr);
  if (!pc) return false;
  // 8 is the number of eip in the target description, after the eight registers from eax to edi.
  target_.set_reg(8, *pc);
  return true;
}

// ---- the socket ------------------------------------------------------------------

namespace {

// Owns the descriptor from construction on and closes it when destroyed.
class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { ::close(fd_); }
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    for (;;) {
      // Returns as soon as some bytes are there, not when the buffer is full. An orderly end and
      // an error both become 0, which Server takes as closed; a call broken off by a signal is
      // repeated.
      const ssize_t got = ::recv(fd_, buf, n, 0);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got < 0 && errno == EINTR) continue;
      return 0;
    }
  }
  bool readable() override {
    pollfd p{fd_, POLLIN, 0};
    // The zero timeout makes this a pure check. A hang-up counts as readable too, so the read that
    // follows returns 0 and the loss is noticed.
    return ::poll(&p, 1, 0) > 0;
  }
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // vanished peer into an error return instead of a SIGPIPE that would end the process.
      const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

Listener::Listener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(fmt::format("cannot open a socket: {}", std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
    // Saved first, because closing the socket may overwrite errno. The close is needed here since
    // a constructor that throws never reaches its destructor.
    const int err = errno;
    close();
    throw std::runtime_error(
        fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(err)));
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  // With port 0 the system picks a free port, so the number is read back from the socket instead
  // of copied from the argument.
  port_ = ntohs(a.sin_port);
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless, such as the destructor's after an explicit close, and tells
  // pending() that there is no socket.
  fd_ = -1;
}

bool Listener::pending() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Blocks until a debugger connects; pending() tells beforehand whether it would. An interrupted
// call or a client that gave up while queued is no failure, so the wait goes on.
std::unique_ptr<Connection> Listener::accept() {
  for (;;) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      // The protocol exchanges many tiny packets, each waiting for the other side, and TCP's
      // batching of small writes would delay them.
      const int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_unique<SocketConnection>(c);
    }
    if (errno != EINTR && errno != ECONNABORTED)
      throw std::runtime_error(fmt::format("cannot accept the debugger: {}", std::strerror(errno)));
  }
}

}  // namespace gdb
