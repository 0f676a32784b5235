// The upper CMOS bank behind ports 0x72 (index) and 0x73 (data). It is
// battery-backed: its contents survive every kind of reset.
#include "sim/devices.hpp"

namespace sim {

namespace {

class Cmos final : public Device {
 public:
  bool claims_port(u16 port) const override { return port == 0x72 || port == 0x73; }
  u32 port_read(Machine& m, u16 port, unsigned) override {
    if (port == 0x72) return index_;
    return m.cmos()[index_ & 0x7F];
  }
  void port_write(Machine& m, u16 port, unsigned, u32 value) override {
    if (port == 0x72)
      index_ = static_cast<u8>(value);
    else
      m.cmos()[index_ & 0x7F] = static_cast<u8>(value);
  }

 private:
  u8 index_ = 0;
};

}  // namespace

std::unique_ptr<Device> make_cmos(const Board&) { return std::make_unique<Cmos>(); }

}  // namespace sim
