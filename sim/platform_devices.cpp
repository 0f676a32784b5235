// The simple devices of the platform: the plain register files (the host
// bridge's and the LPC bridge's with their straps), the reset status
// registers of D31F0, and the delay, progress and reset ports.
#include "sim/devices.hpp"

namespace sim {

namespace {

// The register file of a region: every byte nobody else claims. Every reset
// clears the whole file; the devices told after it put back what their
// registers keep.
class PlainRegisters : public Device {
 public:
  explicit PlainRegisters(Region r) : region_(r) {}
  std::vector<Claim> claims(const Machine&) const override {
    return {register_claim(region_, 0, RegFile::kSize)};
  }
  void on_reset(Machine& m, const Reset&) override { m.regs(region_).clear(); }

 private:
  Region region_;
};

// The host bridge's register file. Every reset latches its straps from the
// board: the revision HB 0x08 and the capability bytes HB 0xE3 and HB 0xE9,
// whose bit 3 (HB 0xE8 bit 11) tells that no TPM is fitted.
class HostBridge final : public PlainRegisters {
 public:
  HostBridge() : PlainRegisters(Region::hb) {}
  void on_reset(Machine& m, const Reset& r) override {
    PlainRegisters::on_reset(m, r);
    const Board& b = m.board();
    RegFile& hb = m.hb();
    hb.put8(kRevision, b.hb_revision);
    hb.put8(kCapsE3, b.hb_e3);
    hb.put8(kCapsE9, static_cast<u8>((b.hb_e9 & ~kNoTpm) | (b.tpm_present ? 0 : kNoTpm)));
  }

 private:
  static constexpr u32 kRevision = 0x08, kCapsE3 = 0xE3, kCapsE9 = 0xE9;
  static constexpr u8 kNoTpm = 0x08;
};

// The LPC bridge's register file (D31F0). Every reset latches its revision,
// D31F0 0x08, from the board.
class LpcBridge final : public PlainRegisters {
 public:
  LpcBridge() : PlainRegisters(Region::d31f0) {}
  void on_reset(Machine& m, const Reset& r) override {
    PlainRegisters::on_reset(m, r);
    m.d31f0().put8(kRevision, m.board().lpc_revision);
  }

 private:
  static constexpr u32 kRevision = 0x08;
};

// D31F0 0xA2 and 0xA4, which sit in the RTC well. 0xA2: bit 7 the
// in-progress bit, bit 2 a status bit that writing 1 clears and writing 0
// keeps; the board can have the status bit set at the first power-on
// (`pwr_fail_status`). Every reset but a power cycle keeps both bytes whole.
class ResetStatus final : public Device {
 public:
  explicit ResetStatus(const Board& b) : status_at_power_on_(b.pwr_fail_status) {}
  std::vector<Claim> claims(const Machine&) const override {
    Claim c = register_claim(Region::d31f0, kDword, 4);
    c.w1c = u32{kStatusBit} << (8 * (kPmcon2 - kDword));
    c.reads_stored = true;
    return {c};
  }
  void on_reset(Machine& m, const Reset& r) override {
    RegFile& f = m.d31f0();
    if (r.kind != ResetKind::power_cycle)
      for (const u32 reg : {kPmcon2, kPmcon3}) f.put8(reg, r.before(Region::d31f0).get8(reg));
    if (status_at_power_on_) {
      f.set_bits(kPmcon2, 1, kStatusBit);
      status_at_power_on_ = false;
    }
  }

 private:
  static constexpr u32 kDword = 0xA0;  // the claimed dword, 0xA0..0xA3
  static constexpr u32 kPmcon2 = 0xA2, kPmcon3 = 0xA4;
  static constexpr u8 kStatusBit = 0x04;
  bool status_at_power_on_;  // until the first power-on has set it
};

class DelayPort final : public Device {
 public:
  std::vector<Claim> claims(const Machine&) const override {
    return {{Space::io, kPort, 1, kByte, 0, 0}};
  }
  u32 read(Machine&, Space, u32, unsigned) override { return kShown; }

 private:
  static constexpr u16 kPort = 0x61;
  static constexpr u8 kShown = 0x20;
};

class PostCodes final : public Device {
 public:
  std::vector<Claim> claims(const Machine&) const override {
    return {{Space::io, kPost, 1, 0, kByte | kWord, 0},
            {Space::io, kPost84, 1, 0, kByte, 0},
            {Space::io, kPost85, 1, 0, kByte, 0}};
  }
  void write(Machine& m, Space, u32 port, unsigned width, u32 value) override {
    if (port != kPost) return;
    if (width == 1)
      m.note_progress(static_cast<u8>(value));
    else
      m.note_post_word(static_cast<u16>(value));
  }

 private:
  static constexpr u16 kPost = 0x80, kPost84 = 0x84, kPost85 = 0x85;
};

class ResetControl final : public Device {
 public:
  std::vector<Claim> claims(const Machine&) const override {
    return {{Space::io, kPort, 1, 0, kByte, 0}};
  }
  void write(Machine& m, Space, u32, unsigned, u32 value) override {
    m.note_reset_request(static_cast<u8>(value));
  }

 private:
  static constexpr u16 kPort = 0xCF9;
};

}  // namespace

std::unique_ptr<Device> make_plain_registers(Region r) {
  switch (r) {
    case Region::hb: return std::make_unique<HostBridge>();
    case Region::d31f0: return std::make_unique<LpcBridge>();
    default: return std::make_unique<PlainRegisters>(r);
  }
}
std::unique_ptr<Device> make_reset_status(const Board& b) { return std::make_unique<ResetStatus>(b); }
std::unique_ptr<Device> make_delay_port(const Board&) { return std::make_unique<DelayPort>(); }
std::unique_ptr<Device> make_post_codes(const Board&) { return std::make_unique<PostCodes>(); }
std::unique_ptr<Device> make_reset_control(const Board&) { return std::make_unique<ResetControl>(); }

}  // namespace sim
