// Frequency and CAS-latency selection: the highest frequency the host bridge,
// the FSB and every present DIMM allow, and there the lowest CAS latency.
#include "ddr2/module.hpp"
#include "ddr2/limits.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

struct FreqRegs {
  // HB 0xE3: the host bridge's memory-rate capability in bits 7:6.
  struct Capability : HbFields<u8, Capability> {
    static constexpr F<6, 2> rate{};
  };
  static constexpr Capability capability{0xE3};
};

// Starting frequency index by HB 0xE3 bits 7:6.
constexpr u8 start_freq_by_capability[4] = {3, 3, 2, 1};

struct FreqValues {
  static constexpr u8 candidates = 0x78;         // CAS latencies 3 to 6
  static constexpr u8 odt_50_ohm = 0x02;         // SPD byte 22 bit 1
  static constexpr u8 cas_base = 3;
  static constexpr u8 lowest_freq = 1;
  static constexpr u8 highest_override = 3;
  static constexpr u8 failed_freq = 1;           // left behind by the stop
  static constexpr u8 failed_cas = 1;
};

constexpr u8 kBits = 8;

// The low nibble of an SPD cycle-time byte gives tenths of a nanosecond (0
// to 9) or .25, .33, .66 and .75 (0xA to 0xD; 0xE and 0xF are reserved), so
// within one whole nanosecond the raw bytes do not sort as their times: a
// byte is longer than a limit ending in 0xA to 0xF from these tenths on.
// Indexed by the limit's low nibble less 0xA: 0 to 5, every row there.
constexpr u8 tenths_longer_than[6] = {3, 4, 7, 8, 10, 10};
static_assert(count_of(tenths_longer_than) == 0x10 - 0xA);

// Whether cycle-time byte c is within limit: the raw bytes compared, and
// within one nanosecond the times, since raw 3.8 and 3.9 ns (0x38, 0x39)
// come below the 3.75 ns of 0x3D and would run a DIMM faster than it allows.
bool cycle_within(u8 c, u8 limit) {
  const u8 tenths = c & 0x0F, limit_low = limit & 0x0F;
  if (c > limit) return false;
  if ((c >> 4) != (limit >> 4) || limit_low < 0xA || tenths >= 0xA) return true;
  return tenths < tenths_longer_than[limit_low - 0xA];
}

// Whether candidate latency h is served by a DIMM at frequency index e.
bool dimm_passes(const SpdSlot& s, u8 h, u8 e) {
  const u8 highest = highest_set_bit(at(s.spd, SpdByte::cas_latencies));
  const u8 distance = static_cast<u8>(highest - h);
  if (distance >= sizeof cl_timing_bytes / sizeof cl_timing_bytes[0]) return false;
  const ClTimingPair& pair = at(cl_timing_bytes, distance);
  const u8 c = at(s.spd, pair.cycle_time);
  const u8 a = at(s.spd, pair.access_time);
  // e starts from the capability table or a checked override and only
  // falls: always a row (asserted below).
  const CycleLimit& limit = freq_cycle_limits[e];
  return c != 0 && a != 0 && cycle_within(c, limit.cycle_time) && a <= limit.access_time;
}

static_assert(values_below(start_freq_by_capability, count_of(freq_cycle_limits)) &&
              FreqValues::highest_override < count_of(freq_cycle_limits));

}  // namespace

u8 lowest_set_bit(u8 value) {
  for (u8 i = 0; i < kBits; ++i)
    if ((value >> i) & 1u) return i;
  return kBits;
}

u8 highest_set_bit(u8 value) {
  for (u8 i = kBits; i > 0; --i)
    if ((value >> (i - 1)) & 1u) return static_cast<u8>(i - 1);
  return 0;  // not defined for 0; callers never pass it
}

u8 apply_freq_override(const MemInitInput* input, MemConfig* cfg) {
  if (input->freq_override == 0) return 0;
  cfg->freq = input->freq_override;
  return 1;
}

void select_frequency_cas(const MemInitInput* input, const SpdBuffer* spd, MemConfig* cfg) {
  // The FSB code from the controller.
  post_code(Progress::frequency_selection);
  const u8 fsb = Mc::fsb_strap.get(Mc::FsbStrap::fsb);
  if (fsb >= kFsbCodes) fatal_stop(Fatal::fsb_code);
  cfg->fsb = fsb;

  // The latencies of the DIMMs.
  post_code(Progress::frequency_selection);

  // Latencies every present DIMM supports; 50-ohm termination on all.
  u8 b = FreqValues::candidates;
  bool odt_50 = true;
  for (u8 d = 0; d < kSlots; ++d) {
    if (cfg->rank_present[2u * d] == 0) continue;
    const SpdSlot& s = spd->slot[d];
    b &= at(s.spd, SpdByte::cas_latencies);
    if ((at(s.spd, SpdByte::features) & FreqValues::odt_50_ohm) == 0) odt_50 = false;
  }

  // The starting frequency from the host bridge's capability.
  post_code(Progress::cas_search);
  const u8 cap = FreqRegs::capability.get(FreqRegs::Capability::rate);
  u8 e = at(start_freq_by_capability, cap);

  // An override beyond the tables is refused here, before any use.
  if (apply_freq_override(input, cfg) == 1) {
    if (input->freq_override > FreqValues::highest_override) fatal_stop(Fatal::freq_override);
    e = input->freq_override;
  }

  // Without 50-ohm termination on every DIMM, or on the 533 FSB, 533 MT/s at most.
  if (e > FreqValues::lowest_freq) {
    if (!odt_50) e = FreqValues::lowest_freq;
    if (cfg->fsb == FsbCode::fsb_533) e = FreqValues::lowest_freq;
  }

  // Frequencies downwards; at each, latencies upwards.
  for (; e >= FreqValues::lowest_freq; --e) {
    u8 g = b;
    while (g != 0) {
      const u8 h = lowest_set_bit(g);
      bool all_pass = true;
      for (u8 d = 0; d < kSlots; ++d) {
        if (cfg->rank_present[2u * d] == 0) continue;
        if (!dimm_passes(spd->slot[d], h, e)) {
          all_pass = false;
          break;
        }
      }
      if (all_pass) {
        cfg->freq = e;
        cfg->cas = static_cast<u8>(h - FreqValues::cas_base);
        return;
      }
      g = static_cast<u8>(g & ~(1u << h));
    }
  }

  // No frequency and latency for every DIMM.
  cfg->freq = FreqValues::failed_freq;
  cfg->cas = FreqValues::failed_cas;
  fatal_stop(Fatal::no_cas_latency);
}

}  // namespace ddr2
