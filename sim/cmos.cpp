// The upper CMOS bank behind ports 0x72 (index) and 0x73 (data). It is
// battery-backed: its contents survive every kind of reset.
#include "sim/devices.hpp"

namespace sim {

namespace {

class Cmos final : public Device {
 public:
  std::vector<Claim> claims(const Machine&) const override {
    return {{Space::io, kIndex, 2, kByte, kByte, 0}};
  }
  u32 read(Machine& m, Space, u32 port, unsigned) override {
    if (port == kIndex) return index_;
    return m.cmos()[index_ & 0x7F];
  }
  void write(Machine& m, Space, u32 port, unsigned, u32 value) override {
    if (port == kIndex)
      index_ = static_cast<u8>(value);
    else
      m.cmos()[index_ & 0x7F] = static_cast<u8>(value);
  }

 private:
  static constexpr u16 kIndex = 0x72;  // data at 0x73
  u8 index_ = 0;
};

}  // namespace

std::unique_ptr<Device> make_cmos(const Board&) { return std::make_unique<Cmos>(); }

}  // namespace sim
