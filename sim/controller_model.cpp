// The controller behaviours the programming steps wait on or read back:
// the frequency field of MC 0xC00 as the controller takes it, and the
// compensation cycle started through MC 0x130 bit 0 with its result in
// CH 0x4A8. The controller also keeps its rules of what its registers hold
// after a reset: the FSB strap, and the warm-start state a warm reset keeps.
#include <algorithm>

#include "sim/devices.hpp"

namespace sim {

namespace {

constexpr u32 kFreqCtl = 0xC00;
constexpr u8 kFreqField = 0x70;   // bits 6:4
constexpr unsigned kFreqShift = 4;
constexpr u8 kFsbStrap = 0x07;    // bits 2:0, latched from the board at every reset
constexpr u32 kCompCtl = 0x130;
constexpr u8 kCompBusy = 0x01;    // start and busy bit
constexpr u32 kCompResult = 0x4A8;
constexpr u32 kChannelStride = 0x400;

// The warm-start state a warm reset keeps (the rest of the register file is
// cleared by every reset): MC 0xF14 with its warm-start status bit 8 set and
// the channel-done bits 1:0 kept, the receive-enable save bytes MC
// 0xA0C/0xA0D, and the reset-done bit 0 of MC 0xC20.
constexpr u32 kWarmStatus = 0xF14;
constexpr u32 kWarmBit = 1u << 8;
constexpr u32 kDoneBits = 0x3;
constexpr u32 kSaveBytes = 0xA0C;
constexpr u32 kResetDone = 0xC20;
constexpr u8 kResetDoneBit = 0x01;

// The controller's clock set-up, also kept across a warm reset (the module
// skips setting the frequency and the frequency-dependent settings on a warm
// start): the frequency field and its enable bit, and the fields the
// frequency settings write, in both channels.
struct KeptField {
  u32 offset;
  unsigned width;  // bytes
  u32 mask;
};
constexpr KeptField kWarmClockFields[] = {
    {0xC00, 4, 0x00000470},                   // bits 6:4 frequency index, bit 10 enable
    {0x1FA, 2, 0x0007},                       // bits 2:0 frequency select
    {0x1F8, 2, 0xFFFF},                       // frequency timing word
    {0x5F8, 1, 0x02},                         // CH 0x5F8 bit 1
    {0x5F8 + kChannelStride, 1, 0x02},
    {0x5D0, 4, 0xBFFFFE00},                   // CH 0x5D0 bit 31 and bits 29:9
    {0x5D0 + kChannelStride, 4, 0xBFFFFE00},
};

// The controller's electrical set-up and training, kept across a warm reset
// like the clocks (the module skips the I/O timing, drive, compensation and
// receive-enable steps on a warm start and relies on them): [offset, offset
// + size) of the register file, the CH ranges in both channels.
struct KeptRange {
  u32 offset, size;
};
constexpr KeptRange kWarmSetupRanges[] = {
    {0x134, 0x0C},                       // compensation control words
    {0x164, 0x10},                       // shared drive
    {0x190, 0x01},                       // clock-crossing phase
    {0x336, 0x122}, {0x736, 0x122},      // signal-group drive, termination drive
    {0x508, 0x18}, {0x908, 0x18},        // group delays
    {0x52C, 0x14}, {0x92C, 0x14},        // receive enable: fine values, quarter clock
    {0x550, 0x94}, {0x950, 0x94},        // byte-lane I/O timing, group settings and flags
};
static_assert(std::ranges::all_of(kWarmSetupRanges,
                                  [](const KeptRange& k) { return k.offset + k.size <= RegFile::kSize; }));

// Puts back into the cleared register file what a warm reset keeps of it.
void keep_warm_state(RegFile& mc, const RegFile& before) {
  mc.put32(kWarmStatus, (before.get32(kWarmStatus) & kDoneBits) | kWarmBit);
  mc.put16(kSaveBytes, before.get16(kSaveBytes));
  mc.put8(kResetDone, static_cast<u8>(before.get8(kResetDone) & kResetDoneBit));
  for (const KeptField& k : kWarmClockFields) mc.put(k.offset, k.width, before.get(k.offset, k.width) & k.mask);
  for (const KeptRange& k : kWarmSetupRanges)
    std::copy_n(before.bytes().begin() + k.offset, k.size, mc.data() + k.offset);
}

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

  // Told after the MC register file has been cleared.
  void on_reset(Machine& m, const Reset& r) override {
    busy_ = false;
    busy_reads_left_ = 0;
    RegFile& mc = m.mc();
    if (r.kind == ResetKind::warm) keep_warm_state(mc, r.before(Region::mc));
    mc.put8(kFreqCtl, static_cast<u8>((mc.get8(kFreqCtl) & ~kFsbStrap) | (board_fsb_code(m.board()) & kFsbStrap)));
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
