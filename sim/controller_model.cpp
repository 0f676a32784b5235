// The controller behaviours the programming steps wait on or read back:
// the frequency field of MC 0xC00 as the controller takes it, and the
// compensation cycle started through MC 0x130 bit 0 with its result in
// CH 0x4A8.
#include "sim/devices.hpp"

namespace sim {

namespace {

constexpr u32 kFreqCtl = 0xC00;
constexpr u8 kFreqField = 0x70;   // bits 6:4
constexpr unsigned kFreqShift = 4;
constexpr u32 kCompCtl = 0x130;
constexpr u8 kCompBusy = 0x01;    // start and busy bit
constexpr u32 kCompResult = 0x4A8;
constexpr u32 kChannelStride = 0x400;

bool covers(u32 offset, unsigned width, u32 reg) { return offset <= reg && reg < offset + width; }

u8 byte_of(u32 value, u32 offset, u32 reg) {
  return static_cast<u8>(value >> (8 * (reg - offset)));
}

class ControllerModel final : public Device {
 public:
  explicit ControllerModel(const Board& b) : params_(b.controller) {}

  std::vector<Claim> claims(const Machine&) const override {
    Claim freq = register_claim(Region::mc, kFreqCtl);
    freq.reads_stored = true;  // the frequency taken is stored by the write
    return {freq, register_claim(Region::mc, kCompCtl)};
  }

  void write(Machine& m, Space s, u32 offset, unsigned width, u32 value) override {
    m.store(s, offset, width, value);
    if (covers(offset, width, kFreqCtl) && params_.freq_readback) {
      // The controller reports the frequency it took, not the one written.
      const u8 now = m.mc().get8(kFreqCtl);
      const u8 taken = static_cast<u8>((*params_.freq_readback << kFreqShift) & kFreqField);
      m.mc().put8(kFreqCtl, static_cast<u8>((now & ~kFreqField) | taken));
    }
    if (covers(offset, width, kCompCtl) && (byte_of(value, offset, kCompCtl) & kCompBusy) != 0) {
      busy_ = true;
      busy_reads_left_ = params_.comp_busy_reads;
    }
  }

  u32 read(Machine& m, Space s, u32 offset, unsigned width) override {
    if (busy_ && covers(offset, width, kCompCtl)) advance(m);
    return m.stored(s, offset, width);
  }

  void on_reset(Machine&, ResetKind) override {
    busy_ = false;
    busy_reads_left_ = 0;
  }

  std::string endless_poll(Space, u32 offset, unsigned width) const override {
    return covers(offset, width, kCompCtl) ? "compensation cycle (MC 0x130 bit 0) never ends" : "";
  }

 private:
  // A read of MC 0x130 while the cycle runs.
  void advance(Machine& m) {
    if (busy_reads_left_ > 0) {
      --busy_reads_left_;
      m.mc().set_bits(kCompCtl, 1, kCompBusy);
      return;
    }
    // The cycle ends: the busy bit clears and each channel holds its result.
    busy_ = false;
    m.mc().clear_bits(kCompCtl, 1, kCompBusy);
    for (u32 c = 0; c < params_.comp_result.size(); ++c)
      m.mc().put32(kCompResult + kChannelStride * c, params_.comp_result[c]);
  }

  ControllerParams params_;
  bool busy_ = false;
  unsigned busy_reads_left_ = 0;
};

}  // namespace

std::unique_ptr<Device> make_controller_model(const Board& b) {
  return std::make_unique<ControllerModel>(b);
}

}  // namespace sim
