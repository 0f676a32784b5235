// The gdb_packets target: bytes as gdb would send them to the stub, through
// the stub's packet reader and request handling against a small target.
// A finding is a reply the stub frames wrongly or makes longer than the
// packet size it tells gdb; a crash, a hang or a sanitizer report is one
// by itself.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "emu/gdb_remote.hpp"
#include "fuzz/harness.hpp"

namespace fuzzh {

namespace {

// The input, handed over in pieces whose sizes the first byte chooses, so
// that packets also arrive split.
class Feed final : public gdb::Connection {
 public:
  explicit Feed(std::span<const std::uint8_t> data)
      : piece_(data.empty() ? 1 : data[0] % 16 + 1), data_(data.empty() ? data : data.subspan(1)) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    const std::size_t k = std::min({n, piece_, data_.size() - at_});
    std::memcpy(buf, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  bool readable() override { return at_ < data_.size(); }
  bool write(std::string_view bytes) override {
    out.append(bytes);
    return true;
  }
  std::string out;

 private:
  std::size_t piece_;
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// 64 bytes of memory at 0x1000, the rest unreadable; registers that keep
// what is written.
class Small final : public gdb::Target {
 public:
  std::uint32_t reg(unsigned n) override { return regs_.at(n); }
  void set_reg(unsigned n, std::uint32_t v) override { regs_.at(n) = v; }
  std::size_t read_memory(std::uint32_t addr, std::uint8_t* out, std::size_t n) override {
    std::size_t i = 0;
    for (; i < n && inside(addr + i); ++i) out[i] = mem_[addr + i - kBase];
    return i;
  }
  std::string write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes) override {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (!inside(addr + i)) return "outside";
    std::copy(bytes.begin(), bytes.end(), mem_.begin() + (addr - kBase));
    return "";
  }
  bool insert_point(gdb::PointKind, std::uint32_t, std::uint32_t len) override { return len < 64; }
  bool remove_point(gdb::PointKind, std::uint32_t, std::uint32_t) override { return true; }
  std::string monitor(std::string_view command) override {
    // Long enough to take several output packets.
    std::string s;
    for (int i = 0; i < 8; ++i) s += fmt::format("{} {}\n", i, command);
    return s;
  }
  std::string exec_file() override { return "ddr2init.elf"; }

 private:
  static constexpr std::uint32_t kBase = 0x1000;
  static bool inside(std::uint64_t a) { return a >= kBase && a < kBase + 64; }
  std::array<std::uint32_t, gdb::kGeneralRegs> regs_{};
  std::array<std::uint8_t, 64> mem_{};
};

// What the stub wrote must be acknowledgements and well-formed packets,
// none longer than the packet size.
std::string check_output(const std::string& out) {
  gdb::PacketReader r;
  std::vector<gdb::Event> events;
  r.feed(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), events);
  for (const gdb::Event& e : events) {
    if (e.kind == gdb::Event::bad_checksum) return "the stub sent a packet with a wrong checksum";
    if (e.kind == gdb::Event::oversized) return "the stub sent a packet longer than its PacketSize";
    if (e.kind == gdb::Event::interrupt) return "the stub sent an interrupt byte";
  }
  return "";
}

}  // namespace

RunResult run_gdb_packets(std::span<const std::uint8_t> data) {
  Feed feed(data);
  Small target;
  gdb::Server server(feed, target);
  // The target "runs" between a resume and the next stop: no time passes.
  const gdb::Stop stops[] = {{5, "", ""}, {5, "swbreak:;", ""}, {5, "watch:1000;", "a message"},
                             {6, "", "boot 1 (cold) ended"}, {5, "replaylog:begin;", ""}};
  RunResult res;
  for (unsigned n = 0; !server.closed() && n < 100000; ++n) {
    const gdb::Resume r = server.serve(stops[n % std::size(stops)]);
    if (r.kind == gdb::Resume::detach || r.kind == gdb::Resume::kill) break;
    (void)server.interrupted();
  }
  server.exited(0);
  res.finding = check_output(feed.out);
  return res;
}

std::vector<Seed> gdb_packet_seeds() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> sessions = {
      {"attach", {"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;fork-events+;vContSupported+",
                  "vMustReplyEmpty", "QStartNoAckMode", "Hg0", "qXfer:features:read:target.xml:0,ffb",
                  "qXfer:features:read:target.xml:7f0,ffb", "qTStatus", "?", "qfThreadInfo", "qsThreadInfo",
                  "qAttached", "qC", "g", "qXfer:exec-file:read::0,fff", "D"}},
      {"memory", {"m1000,10", "m1038,10", "m0,4", "M1000,4:01020304", "X1008,4:a}]}\x03b", "m1000,0",
                  "X1000,0:", "M2000,1:ff", "m1000,4000", "D"}},
      {"registers", {"g", "p8", "p10", "p1f", "p20", "P8=0000ffff", "P0=zz", "G" + std::string(128, '0'),
                     "G00", "D"}},
      {"points", {"Z0,1000,1", "z0,1000,1", "Z1,1004,1", "Z2,1000,4", "Z3,1000,2", "Z4,1000,1;X1,0",
                  "z4,1000,1", "Z2,1000,40", "Z5,1000,1", "D"}},
      {"run", {"vCont?", "vCont;s:1;c", "vCont;r1000,1010:p1.1", "c", "s", "C05;1000", "S05", "c1000",
               "bc", "bs", "vCont;c", "k"}},
      {"monitor", {"qRcmd,626f6f74", "qRcmd,7472616365206c617374203230", "qRcmd,zz", "qRcmd,", "D"}},
      {"refused", {"vFile:setfs:0", "vFile:open:2f6574632f706173737764,0,0", "vRun;", "vAttach;1", "!",
                   "qSymbol::", "QNonStop:1", "D"}},
  };
  std::vector<Seed> out;
  for (const auto& [name, packets] : sessions) {
    std::string bytes(1, '\x07');  // pieces of 8 bytes
    for (const std::string& p : packets) bytes += gdb::frame(p) + "+";
    out.push_back({name, {bytes.begin(), bytes.end()}});
  }
  // Framing faults: a wrong checksum, a cut-off packet, an interrupt,
  // garbage between packets. (An oversized packet is longer than the
  // inputs the fuzzer is given: tests/gdb_test.cpp has one.)
  std::string faults = "\x0f$g#00$m1000,4$?#3f\x03junk$$#00" + gdb::frame("D");
  out.push_back({"framing", {faults.begin(), faults.end()}});
  return out;
}

}  // namespace fuzzh
