// The receive-enable lanes: each pulse of a channel's sample bit (MC 0x5F4 /
// 0x9F4 bit 1) samples every lane's read strobe at the channel's current
// receive-enable position and latches the level into the lane's status bit;
// also the preparation-busy bit the calibration waits on. A latched level
// reaches its status byte when the byte is next read or written, or when the
// machine settles its register files (the calibration pulses both channels
// and reads one lane's status per sample).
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

// A lane's status byte: CH kStatusLane0 less kLaneStride per lane.
constexpr u32 status_offset(unsigned c, unsigned lane) {
  return kChannelStride * c + kStatusLane0 - kLaneStride * lane;
}
static_assert(kStatusLane0 >= kLaneStride * (kLanes - 1) &&
              status_offset(kChannelsModelled - 1, 0) < RegFile::kSize &&
              status_offset(0, 0) < kSampleCtl && kPrepStatus < status_offset(0, kLanes - 1));

// The status byte an offset is, if any.
struct Lane {
  bool status = false;
  unsigned channel = 0, lane = 0;
};
constexpr Lane lane_of(u32 offset) {
  const unsigned c = offset >= status_offset(1, kLanes - 1) ? 1 : 0;
  const u32 below = kChannelStride * c + kStatusLane0 - offset;  // wraps above lane 0
  if (below % kLaneStride != 0 || below / kLaneStride >= kLanes) return {};
  return {true, c, below / kLaneStride};
}
// Of the bytes this device claims (the status bytes, the sample controls,
// the preparation status), the status bytes are the ones at 0xC within their
// 16 bytes: that alone tells them on the way of an access.
constexpr bool claimed_status(u32 offset) { return (offset & 0xF) == (kStatusLane0 & 0xF); }
constexpr Lane claimed_lane(u32 offset) {
  const unsigned c = offset >= status_offset(1, kLanes - 1) ? 1 : 0;
  return {true, c, (status_offset(c, 0) - offset) / kLaneStride};
}
static_assert(claimed_status(status_offset(0, 0)) && claimed_status(status_offset(1, 8)) &&
              !claimed_status(kSampleCtl) && !claimed_status(kSampleCtl + 3) &&
              !claimed_status(kPrepStatus) && !claimed_status(kPrepStatus + 3));
static_assert(lane_of(0x5CC).status && lane_of(0x9CC).channel == 1 && lane_of(0x54C).lane == 8 &&
              !lane_of(0x53C).status && !lane_of(0x5DC).status && !lane_of(0x1A8).status &&
              !lane_of(0x5F4).status && !lane_of(0x9F4).status);

bool covers(u32 offset, unsigned width, u32 reg) { return reg >= offset && reg < offset + width; }

class RcvenLanes : public Device {
 public:
  explicit RcvenLanes(RcvenParams p) : p_(std::move(p)) {
    for (const RcvenWaveform& w : p_.waveforms)
      if (w.channel < kChannelsModelled && w.lane < kLanes) shape_[w.channel][w.lane] = &w.edges_ps;
  }

  void on_reset(Machine&, const Reset&) override {
    samples_ = {};
    stale_ = {};
    busy_left_ = p_.prep_busy_reads;
    showing_busy_ = false;
  }

  std::vector<Claim> claims(const Machine&) const override {
    std::vector<Claim> c = {register_claim(Region::mc, kPrepStatus)};
    for (unsigned ch = 0; ch < kChannelsModelled; ++ch) {
      // A sample is taken by the write that raises the sample bit; the
      // register itself reads and writes as stored.
      c.push_back(register_claim(Region::mc, kSampleCtl + kChannelStride * ch));
      c.back().reads_stored = true;
      c.back().rising = kSamplePulse;
      for (unsigned lane = 0; lane < kLanes; ++lane)
        c.push_back(register_claim(Region::mc, status_offset(ch, lane), 1));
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
    if (claimed_status(offset)) {
      // The claims of the status bytes are of single bytes.
      const Lane l = claimed_lane(offset);
      if ((stale_[l.channel] >> l.lane) & 1u) {
        stale_[l.channel] = static_cast<u16>(stale_[l.channel] & ~(1u << l.lane));
        u8* status = mc.data() + offset;
        *status = latched_byte(*status, l);
      }
      return mc.load(offset, width);
    }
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
    RegFile& mc = m.mc();
    if (claimed_status(offset)) {
      // The whole byte is written: the latched level gives way.
      const Lane l = claimed_lane(offset);
      stale_[l.channel] = static_cast<u16>(stale_[l.channel] & ~(1u << l.lane));
    }
    // The preparation status is a whole register; the sample controls'
    // writes are stored by the machine.
    mc.store(offset, width, value);
  }

  // The sample bit of a channel's sample control rose (the sample controls
  // are this device's only claims with a rising bit; channel 1's lies at
  // kChannelStride + kSampleCtl).
  void rose(Machine& m, Space, u32 offset, unsigned, u32) override {
    static_assert(kChannelsModelled == 2);
    sample(m, offset >= kChannelStride + kSampleCtl ? 1 : 0);
  }

 private:
  // The level every lane of channel c reads at the channel's position. The
  // calibration samples each position several times and comes back to
  // positions it has sampled: the levels are kept by position (the clock
  // byte and the three delay fields as read).
  void sample(Machine& m, unsigned c) {
    const RegFile& mc = m.mc();
    const u32 base = kChannelStride * c;
    const unsigned count = ++samples_[c];
    const Position at{mc.load(kClockCtl, 1) | ((mc.load(base + kCoarse, 4) >> 16) & 0x1F) << 8 |
                      ((mc.load(base + kQuarter, 1) >> 2) & 0x3) << 16 |
                      (mc.load(base + kFine, 2) & 0xF) << 24};
    Known& known = known_[c][(at.fields * 0x9E3779B1u) >> (32 - kKnownBits)];
    if (known.fields != at.fields) known = {at.fields, levels_at(c, at)};
    const Levels& lv = known.levels;
    const unsigned high = (lv.clean & ~lv.noisy) | ((count & 1u) != 0 ? lv.noisy : 0u);
    latched_[c] = static_cast<u16>(high);
    stale_[c] = kAllLanes;
  }

  // Every latched level not yet in its status byte.
  void settle(Machine& m) override {
    RegFile& mc = m.mc();
    for (unsigned c = 0; c < kChannelsModelled; ++c) {
      for (unsigned lane = 0; lane < kLanes; ++lane) {
        if (((stale_[c] >> lane) & 1u) == 0) continue;
        u8* status = mc.data() + status_offset(c, lane);
        *status = latched_byte(*status, Lane{true, c, lane});
      }
      stale_[c] = 0;
    }
  }

  std::optional<u8> peek(const Machine& m, Space s, u32 offset) const override {
    const std::optional<u8> stored = Device::peek(m, s, offset);
    const Lane l = lane_of(offset);
    if (!stored || !l.status || ((stale_[l.channel] >> l.lane) & 1u) == 0) return stored;
    return latched_byte(*stored, l);
  }

  // The byte with the lane's latched level in its status bit.
  u8 latched_byte(u8 byte, const Lane& l) const {
    const bool high = ((latched_[l.channel] >> l.lane) & 1u) != 0;
    return static_cast<u8>((byte & ~kStatusBit) | (high ? kStatusBit : 0));
  }

  // Where a channel samples: the clock byte (MC 0xC00 bits 6:4 frequency,
  // bits 2:0 FSB code) and the coarse, quarter and fine delay fields.
  struct Position {
    u32 fields = 0;  // the clock byte, then coarse, quarter and fine a byte each
    unsigned clock() const { return fields & 0xFF; }
    std::int32_t coarse() const { return static_cast<std::int32_t>((fields >> 8) & 0xFF); }
    std::int32_t quarter() const { return static_cast<std::int32_t>((fields >> 16) & 0xFF); }
    std::int32_t fine() const { return static_cast<std::int32_t>(fields >> 24); }
  };

  // What the lanes of a channel read at one position: the clean level of
  // each (bit per lane), and the lanes within the noise of an edge, which
  // read alternately high and low from one sample to the next. Without a
  // clock the lanes see no strobe: the lines float high.
  struct Levels {
    u16 clean = 0, noisy = 0;
  };
  static constexpr Levels kFloating = {0x1FF, 0};

  [[gnu::noinline]] Levels levels_at(unsigned c, const Position& at) const {
    const unsigned freq = (at.clock() >> 4) & 0x7;
    const auto scale = rcven_line_scale(freq, at.clock() & 0x7);
    if (freq >= kClockPs.size() || !scale) return kFloating;
    const std::int32_t period = kClockPs[freq];
    const std::int32_t pos = at.coarse() * period + at.quarter() * period / 4 +
                             at.fine() * scale->fine_ps + scale->insertion_ps;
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
    return lv;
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
  // Per channel, bit per lane: the levels of the last sample, and the lanes
  // whose status byte does not hold its level yet.
  static constexpr u16 kAllLanes = (1u << kLanes) - 1;
  std::array<u16, kChannelsModelled> latched_{}, stale_{};
  // The levels of positions sampled so far, a table per channel by a hash
  // of the position; a position that meets another's entry is worked out
  // again. The default board's cold boot samples 57 positions 303 times.
  static constexpr unsigned kKnownBits = 7;
  static constexpr u32 kNoPosition = ~u32{0};  // the fine field is 4 bits
  struct Known {
    u32 fields = kNoPosition;
    Levels levels;
  };
  std::array<std::array<Known, 1u << kKnownBits>, kChannelsModelled> known_{};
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
