// The controller's phase sampler.
//
// Writing MC 0x180 with bit 4 set starts a measurement: bit 8 clears, and
// after `busy_polls` word reads of MC 0x180 that still show it clear the next
// one shows it set, bit 4 clears, and words MC 0x184 (bits 15:0) and MC 0x188
// (bits 31:16) hold the sample taken at the start.
//
// The sample depends on two phases. The clock phase counts the writes to
// MC 0x1F8 that carry bit 19 (a write of any width that covers byte MC 0x1FA
// with its bit 3 set), modulo the period of the board's clock eye. The
// crossing phase is MC 0x190 as it stands at the start. At rest (coarse 0,
// fine 0) the sampler reads the clock eye at the current clock phase; at any
// other crossing phase it reads the crossing eye at the half coarse step the
// crossing phase lies in.
#include <stdexcept>
#include <string>

#include "sim/devices.hpp"

namespace sim {

namespace {

constexpr u32 kControl = 0x180;
constexpr u32 kDoneByte = 0x181;   // bit 8 of the control word
constexpr u8 kStartBit = 0x10;
constexpr u8 kDoneBit = 0x01;      // in kDoneByte
constexpr u32 kSampleLow = 0x184;
constexpr u32 kSampleHigh = 0x188;
constexpr u32 kClockStep = 0x1F8;
constexpr u32 kClockStepByte = 0x1FA;  // bit 3 = MC 0x1F8 bit 19
constexpr u8 kClockStepBit = 0x08;
constexpr u32 kCrossing = 0x190;
constexpr u8 kCrossingPhase = 0x7F;
constexpr unsigned kFineHalf = 4;       // fine 4..7 is the second half of a coarse step

bool covers(u32 offset, unsigned width, u32 byte) { return byte >= offset && byte < offset + width; }

u8 byte_of(u32 value, u32 offset, u32 byte) { return static_cast<u8>(value >> (8 * (byte - offset))); }

void check_eye(const std::string& eye, const char* name) {
  if (eye.empty()) throw std::invalid_argument(std::string("sampler ") + name + " is empty");
  for (char ch : eye) {
    if (ch != '0' && ch != '1' && ch != 'x')
      throw std::invalid_argument(std::string("sampler ") + name + ": '" + ch +
                                  "' is not one of 0, 1, x");
  }
}

class PhaseSampler final : public Device {
 public:
  explicit PhaseSampler(const SamplerParams& p) : p_(p) {
    check_eye(p_.clock_eye, "clock_eye");
    check_eye(p_.crossing_eye, "crossing_eye");
    clock_phase_ = start_phase();
  }

  std::vector<Claim> claims(const Machine&) const override {
    Claim step = register_claim(Region::mc, kClockStep);
    step.reads_stored = true;  // only its writes step the clock phase
    return {register_claim(Region::mc, kControl), step};
  }

  u32 read(Machine& m, Space s, u32 offset, unsigned width) override {
    if (busy_ && covers(offset, width, kDoneByte)) poll(m);
    return m.stored(s, offset, width);
  }

  void write(Machine& m, Space s, u32 offset, unsigned width, u32 value) override {
    m.store(s, offset, width, value);
    if (covers(offset, width, kClockStepByte) &&
        (byte_of(value, offset, kClockStepByte) & kClockStepBit) != 0) {
      clock_phase_ = (clock_phase_ + 1) % p_.clock_eye.size();
    }
    if (covers(offset, width, kControl) && (byte_of(value, offset, kControl) & kStartBit) != 0) {
      start(m);
    }
  }

  std::string endless_poll(Space, u32 offset, unsigned width) const override {
    return covers(offset, width, kDoneByte) ? "phase sampler (MC 0x180 bit 8) never shows done" : "";
  }

  void on_reset(Machine&, const Reset&) override {
    clock_phase_ = start_phase();
    busy_ = false;
    busy_left_ = 0;
  }

 private:
  // A read of the done bit while a measurement runs.
  void poll(Machine& m) {
    if (busy_left_ > 0) {
      --busy_left_;
      return;
    }
    busy_ = false;
    RegFile& mc = m.mc();
    mc.put16(kSampleLow, static_cast<u16>(sample_));
    mc.put16(kSampleHigh, static_cast<u16>(sample_ >> 16));
    mc.put8(kControl, static_cast<u8>(mc.get8(kControl) & ~kStartBit));
    mc.put8(kDoneByte, static_cast<u8>(mc.get8(kDoneByte) | kDoneBit));
  }

  size_t start_phase() const { return p_.clock_start % p_.clock_eye.size(); }

  void start(Machine& m) {
    RegFile& mc = m.mc();
    const u8 crossing = mc.get8(kCrossing) & kCrossingPhase;
    char seen;
    if (crossing == 0) {
      seen = p_.clock_eye[clock_phase_];
    } else {
      const unsigned coarse = crossing & 0x0F;
      const unsigned fine = (crossing >> 4) & 0x07;
      const size_t pos = coarse * 2u + (fine >= kFineHalf ? 1u : 0u);
      seen = pos < p_.crossing_eye.size() ? p_.crossing_eye[pos] : p_.crossing_eye.back();
    }
    sample_ = seen == '1' ? 0xFFFFFFFFu : seen == '0' ? 0u : p_.mixed_word;
    busy_ = true;
    busy_left_ = p_.busy_polls;
    mc.put8(kDoneByte, static_cast<u8>(mc.get8(kDoneByte) & ~kDoneBit));
  }

  SamplerParams p_;
  size_t clock_phase_ = 0;
  bool busy_ = false;
  unsigned busy_left_ = 0;
  u32 sample_ = 0;
};

}  // namespace

std::unique_ptr<Device> make_phase_sampler(const Board& b) {
  return std::make_unique<PhaseSampler>(b.sampler);
}

}  // namespace sim
