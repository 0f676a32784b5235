// The simple devices of the platform: the plain register files, the reset
// status register of D31F0, and the delay, progress and reset ports.
#include "sim/devices.hpp"

namespace sim {

namespace {

class PlainRegisters final : public Device {
 public:
  explicit PlainRegisters(Region r) : region_(r) {}
  std::vector<Claim> claims(const Machine&) const override {
    return {register_claim(region_, 0, RegFile::kSize)};
  }

 private:
  Region region_;
};

// D31F0 0xA2: bit 7 the in-progress bit, bit 2 a status bit that writing 1
// clears and writing 0 keeps. What survives a reset: Machine::reset.
class ResetStatus final : public Device {
 public:
  std::vector<Claim> claims(const Machine&) const override {
    Claim c = register_claim(Region::d31f0, kDword, 4);
    c.w1c = u32{kStatusBit} << (8 * (kPmcon2 - kDword));
    c.reads_stored = true;
    return {c};
  }

 private:
  static constexpr u32 kDword = 0xA0;
  static constexpr u32 kPmcon2 = 0xA2;
  static constexpr u8 kStatusBit = 0x04;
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

std::unique_ptr<Device> make_plain_registers(Region r) { return std::make_unique<PlainRegisters>(r); }
std::unique_ptr<Device> make_reset_status(const Board&) { return std::make_unique<ResetStatus>(); }
std::unique_ptr<Device> make_delay_port(const Board&) { return std::make_unique<DelayPort>(); }
std::unique_ptr<Device> make_post_codes(const Board&) { return std::make_unique<PostCodes>(); }
std::unique_ptr<Device> make_reset_control(const Board&) { return std::make_unique<ResetControl>(); }

}  // namespace sim
