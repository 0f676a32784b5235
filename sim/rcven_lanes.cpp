// The receive-enable lanes: each pulse of a channel's sample bit (MC 0x5F4 /
// 0x9F4 bit 1) samples every lane's read strobe at the channel's current
// receive-enable position and latches the level into the lane's status bit;
// also the preparation-busy bit the calibration waits on.
#include <algorithm>

#include "sim/devices.hpp"

namespace sim {

namespace {

constexpr unsigned kLanes = 9;
constexpr unsigned kChannelsModelled = 2;
constexpr u32 kChannelStride = 0x400;

constexpr u32 kPrepStatus = 0x1A8;  // MC, bit 5
constexpr u8 kPrepBusy = 0x20;
constexpr u32 kSampleCtl = 0x5F4;  // CH, bit 1 rising = one sample
constexpr u8 kSamplePulse = 0x02;
constexpr u32 kClockCtl = 0xC00;     // MC: bits 6:4 frequency, bits 2:0 FSB code
constexpr u32 kCoarse = 0x248;       // CH: bits 20:16
constexpr u32 kQuarter = 0x53D;      // CH: bits 3:2
constexpr u32 kFine = 0x52C;         // CH: bits 3:0
constexpr u32 kStatusLane0 = 0x5CC;  // CH, minus 0x10 per lane: bit 6
constexpr u32 kLaneStride = 0x10;
constexpr u8 kStatusBit = 0x40;

// Memory clock in ps by frequency index (400 .. 1066 MT/s).
constexpr std::array<std::int32_t, 5> kClockPs = {5000, 3750, 3000, 2500, 1870};

bool covers(u32 offset, unsigned width, u32 reg) { return reg >= offset && reg < offset + width; }

class RcvenLanes : public Device {
 public:
  explicit RcvenLanes(RcvenParams p) : p_(std::move(p)) {
    for (const RcvenWaveform& w : p_.waveforms)
      if (w.channel < kChannelsModelled && w.lane < kLanes) shape_[w.channel][w.lane] = &w.edges_ps;
  }

  void on_reset(Machine&, const Reset&) override {
    samples_ = {};
    busy_left_ = p_.prep_busy_reads;
    showing_busy_ = false;
  }

  std::vector<Claim> claims(const Machine&) const override {
    std::vector<Claim> c = {register_claim(Region::mc, kPrepStatus)};
    for (unsigned ch = 0; ch < kChannelsModelled; ++ch) {
      c.push_back(register_claim(Region::mc, kSampleCtl + kChannelStride * ch));
      c.back().reads_stored = true;  // a sample is taken by a write
    }
    return c;
  }

  std::string endless_poll(Space, u32 offset, unsigned width) const override {
    return covers(offset, width, kPrepStatus)
               ? "receive-enable preparation (MC 0x1A8 bit 5) never clears"
               : "";
  }

  u32 read(Machine& m, Space, u32 offset, unsigned width) override {
    RegFile& mc = m.mc();
    if (covers(offset, width, kPrepStatus)) {
      if (busy_left_ > 0) {
        --busy_left_;
        mc.set_bits(kPrepStatus, 1, kPrepBusy);
        showing_busy_ = true;
      } else if (showing_busy_) {
        mc.clear_bits(kPrepStatus, 1, kPrepBusy);
        showing_busy_ = false;
      }
    }
    return mc.load(offset, width);
  }

  void write(Machine& m, Space, u32 offset, unsigned width, u32 value) override {
    // The claims are of whole registers: the sample control of channel c
    // is the only one at or above c * kChannelStride + kSampleCtl, and a
    // write covers its first byte (the sample bit) when it starts there.
    RegFile& mc = m.mc();
    static_assert(kChannelsModelled == 2);
    const unsigned c = offset >= kChannelStride + kSampleCtl ? 1 : 0;
    const bool first_byte = offset == kSampleCtl + kChannelStride * c;
    const bool was = first_byte && (mc.load(offset, 1) & kSamplePulse) != 0;
    mc.store(offset, width, value);
    if (first_byte && !was && (value & kSamplePulse) != 0) sample(m, c);
  }

 private:
  // The level every lane of channel c reads at the channel's position.
  void sample(Machine& m, unsigned c) {
    RegFile& mc = m.mc();
    const u32 base = kChannelStride * c;
    const unsigned count = ++samples_[c];
    const Clocking& clk = clocking(static_cast<u8>(mc.load(kClockCtl, 1)));
    std::int32_t pos = 0;
    if (clk.clocked) {
      const auto n = static_cast<std::int32_t>((mc.load(base + kCoarse, 4) >> 16) & 0x1F);
      const auto j = static_cast<std::int32_t>((mc.load(base + kQuarter, 1) >> 2) & 0x3);
      const auto k = static_cast<std::int32_t>(mc.load(base + kFine, 2) & 0xF);
      pos = n * clk.period + j * clk.period / 4 + k * clk.fine_ps + clk.insertion_ps;
    }
    const Levels& lv = clk.clocked ? levels(c, pos, clk.period) : kFloating;
    const unsigned high = (lv.clean & ~lv.noisy) | ((count & 1u) != 0 ? lv.noisy : 0u);
    static_assert(kStatusLane0 >= kLaneStride * (kLanes - 1) &&
                  kChannelStride * (kChannelsModelled - 1) + kStatusLane0 < RegFile::kSize);
    u8* status = mc.data() + base + kStatusLane0;
    unsigned h = high << 6;  // lane 0's level at the status bit
#pragma GCC unroll 9
    for (unsigned lane = 0; lane < kLanes; ++lane, status -= kLaneStride, h >>= 1)
      *status = static_cast<u8>((*status & ~kStatusBit) | (h & kStatusBit));
    static_assert(kStatusBit == 1u << 6);
  }

  // The clock and the delay line's scale the clock byte (MC 0xC00 bits 6:4
  // frequency, bits 2:0 FSB code) gives, worked out again only when the byte
  // changes. Without a clock the lanes see no strobe: the lines float high.
  struct Clocking {
    bool valid = false;
    u8 byte = 0;
    bool clocked = false;
    std::int32_t period = 0, fine_ps = 0, insertion_ps = 0;
  };
  const Clocking& clocking(u8 byte) {
    if (clocking_.valid && clocking_.byte == byte) return clocking_;
    const unsigned freq = (byte >> 4) & 0x7;
    const auto scale = rcven_line_scale(freq, byte & 0x7);
    clocking_ = {true, byte, freq < kClockPs.size() && scale.has_value(), 0, 0, 0};
    if (clocking_.clocked)
      clocking_ = {true, byte, true, kClockPs[freq], scale->fine_ps, scale->insertion_ps};
    return clocking_;
  }

  // What the lanes of a channel read at one position: the clean level of
  // each (bit per lane), and the lanes within the noise of an edge, which
  // read alternately high and low from one sample to the next. The
  // calibration samples each position several times: the last position's
  // levels are kept.
  struct Levels {
    u16 clean = 0, noisy = 0;
  };
  static constexpr Levels kFloating = {0x1FF, 0};

  const Levels& levels(unsigned c, std::int32_t pos, std::int32_t period) {
    Memo& memo = memo_[c];
    if (memo.valid && memo.pos == pos && memo.period == period) return memo.levels;
    const auto noise = static_cast<std::int32_t>(p_.noise_ps);
    Levels lv;
    for (unsigned lane = 0; lane < kLanes; ++lane) {
      const bool clean = clean_level(c, lane, pos, period);
      if (noise > 0 && (clean_level(c, lane, pos - noise, period) != clean ||
                        clean_level(c, lane, pos + noise, period) != clean))
        lv.noisy = static_cast<u16>(lv.noisy | 1u << lane);
      else if (clean)
        lv.clean = static_cast<u16>(lv.clean | 1u << lane);
    }
    memo = {true, pos, period, lv};
    return memo.levels;
  }

  bool clean_level(unsigned c, unsigned lane, std::int32_t pos, std::int32_t period) const {
    if (const std::vector<std::int32_t>* edges = shape_[c][lane]) {
      const auto passed =
          std::count_if(edges->begin(), edges->end(), [&](std::int32_t e) { return pos >= e; });
      return passed % 2 == 0;
    }
    const std::int32_t delay = p_.delay_ps[c][lane];
    const std::int32_t half = period / 2;
    if (pos < delay - half) return true;   // floating before the preamble
    if (pos < delay + half) return false;  // preamble
    const std::int32_t t = pos - (delay + half);
    if (t >= static_cast<std::int32_t>(p_.burst_clocks) * period) return true;  // floating again
    return t % period < half;  // toggling: high half, then low half
  }

  RcvenParams p_;
  std::array<std::array<const std::vector<std::int32_t>*, kLanes>, kChannelsModelled> shape_{};
  std::array<unsigned, kChannelsModelled> samples_{};
  struct Memo {
    bool valid = false;
    std::int32_t pos = 0, period = 0;
    Levels levels;
  };
  std::array<Memo, kChannelsModelled> memo_{};
  Clocking clocking_;
  unsigned busy_left_ = 0;
  bool showing_busy_ = false;
};

}  // namespace

std::optional<RcvenWindow> rcven_window(const RcvenParams& p, unsigned channel, unsigned lane,
                                        std::int32_t period_ps) {
  if (channel >= kChannelsModelled || lane >= kLanes) return std::nullopt;
  for (const RcvenWaveform& w : p.waveforms) {
    if (w.channel != channel || w.lane != lane) continue;
    if (w.edges_ps.size() < 2) return std::nullopt;
    return RcvenWindow{w.edges_ps[0], w.edges_ps[1]};
  }
  const std::int32_t delay = p.delay_ps[channel][lane];
  return RcvenWindow{delay - period_ps / 2, delay + period_ps / 2};
}

std::unique_ptr<Device> make_rcven_lanes(const Board& b) {
  return std::make_unique<RcvenLanes>(b.rcven);
}

}  // namespace sim
