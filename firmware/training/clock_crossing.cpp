// The two clock-crossing calibrations run against the controller's phase
// sampler: the clock-phase alignment stepped through MC 0x1F8 bit 19, and the
// centring of the crossing phase held in MC 0x190.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

struct PhaseUnit {
  static constexpr usize coarse = 0;  // column of phase_step_units
  static constexpr usize fine = 1;
};

// Clock steps taken past the ones-to-zeros edge before the alignment test,
// by fsb * 3 + (freq - 1).
constexpr u8 align_extra_steps[9] = {
    5, 6, 3,  // FSB 1066
    5, 0, 0,  // FSB 533
    5, 5, 4,  // FSB 800
};

struct SamplerRegs {
  static constexpr McReg<u8> control{0x180};  // MC: byte bit 4 start, word bit 8 done
  static constexpr u8 start_bit = 0x10;
  static constexpr u16 done_bit = 0x100;
  static constexpr McReg<u16> sample_low{0x184};    // MC, word: sample bits 15:0
  static constexpr McReg<u16> sample_high{0x188};   // MC, word: sample bits 31:16
  static constexpr u32 sample_high_shift = 16;
  static constexpr u32 clock_settle_reads = 3;
};

// The crossing phase, byte MC 0x190: coarse in bits 3:0, fine in bits 6:4,
// bit 7 kept by every write.
struct Crossing {
  static constexpr u8 coarse_mask = field_bits<u8>(Mc::crossing_coarse);
  static constexpr u8 fine_mask = field_bits<u8>(Mc::crossing_fine);
  static constexpr u32 fine_shift = Mc::crossing_fine.shift;
  static constexpr u8 keep_bit7 = static_cast<u8>(~(coarse_mask | fine_mask));
  static constexpr u8 keep_not_fine = keep_outside<u8>(Mc::crossing_fine);
  static constexpr u8 fine_2 = field_value<u8>(Mc::crossing_fine, 2);
  static constexpr u8 fine_6 = field_value<u8>(Mc::crossing_fine, 6);
  static constexpr u32 coarse_last = Mc::crossing_coarse.mask();
  static constexpr u32 fine_last = Mc::crossing_fine.mask();
};

constexpr u32 kAllZeros = 0x00000000;
constexpr u32 kAllOnes = 0xFFFFFFFF;

enum class Sample : u8 { zeros, ones, mixed };

Sample classify(u32 word) {
  if (word == kAllZeros) return Sample::zeros;
  if (word == kAllOnes) return Sample::ones;
  return Sample::mixed;
}

// States of the clock-phase alignment. `edge` is the test made a fixed number
// of steps past the first all-zeros reading after all ones; `gave_up` ends
// the search with 1.
enum State : u8 { mixed, zero, zero_mixed, ones, edge, gave_up };

// Next state by current state and reading (zeros, ones, mixed).
constexpr State align_transitions[4][3] = {
    /* mixed      */ {zero, ones, mixed},
    /* zero       */ {zero, ones, zero_mixed},
    /* zero_mixed */ {gave_up, ones, zero_mixed},
    /* ones       */ {edge, ones, ones},
};

// The state a first reading (or an edge test that missed) leads to.
constexpr State entry_state[3] = {zero, ones, mixed};

constexpr u32 kStateIterations = 16;  // readings per state; the 17th iteration gives up
constexpr u32 kSweepLimit = 70;       // at most 71 readings per sweep loop

constexpr u8 kAligned = 0, kAlignGaveUp = 1;
constexpr u8 kCentred = 0, kNoWindow = 1;

Sample measure() {
  start_sampler();
  return classify(read_sampler());
}

// Position of the crossing phase now in MC 0x190, in delay units.
u32 crossing_position(const u16 (&units)[2]) {
  const u8 v = Mc::crossing.read();
  const u32 coarse = v & Crossing::coarse_mask;
  const u32 fine = (v & Crossing::fine_mask) >> Crossing::fine_shift;
  return coarse * at(units, PhaseUnit::coarse) + fine * at(units, PhaseUnit::fine);
}

}  // namespace

void start_sampler() { SamplerRegs::control.set(SamplerRegs::start_bit); }

u32 read_sampler() {
  while ((SamplerRegs::control.as<u16>().read() & SamplerRegs::done_bit) == 0) {
  }
  const u32 low = SamplerRegs::sample_low.read();
  const u32 high = SamplerRegs::sample_high.read();
  return (high << SamplerRegs::sample_high_shift) | low;
}

void step_crossing_phase() {
  const u8 v = Mc::crossing.read();
  const u8 fine = v & Crossing::fine_mask;
  const u32 coarse = v & Crossing::coarse_mask;
  if (fine == Crossing::fine_2) {
    // Fine 2 becomes fine 6, coarse kept.
    Mc::crossing.write(static_cast<u8>(v | Crossing::fine_6));
  } else if (fine == Crossing::fine_6 && coarse == Crossing::coarse_last) {
    // The end of the sweep: it stays here.
  } else if (fine == Crossing::fine_6) {
    // Next coarse step, then fine 2.
    Mc::crossing.write(static_cast<u8>(v + 1));
    const u8 again = Mc::crossing.read();
    Mc::crossing.write(static_cast<u8>((again & Crossing::keep_not_fine) | Crossing::fine_2));
  } else {
    // Any other fine step: fine 2, coarse kept.
    Mc::crossing.write(static_cast<u8>((v & Crossing::keep_not_fine) | Crossing::fine_2));
  }
}

void step_clock_phase() {
  Mc::clock_phase.set(Mc::clock_step.bits());
  for (u32 i = 0; i < SamplerRegs::clock_settle_reads; ++i) io_delay();
}

u8 align_clock_phase(const MemConfig* cfg) {
  // The steps past the edge for this (fsb, freq).
  u32 extra = at(align_extra_steps, fsb_freq_row(cfg->fsb, cfg->freq));

  // The state of the first reading.
  State state = at(entry_state, static_cast<usize>(measure()));

  for (;;) {
    if (state == edge) {
      // N steps past the edge, then one reading.
      for (u32 i = 0; i < extra; ++i) step_clock_phase();
      const Sample s = measure();
      if (s == Sample::ones) return kAligned;
      if (extra == 0) return kAlignGaveUp;
      --extra;
      state = at(entry_state, static_cast<usize>(s));
      continue;
    }
    // Iterations in one state; the counter starts again on every entry.
    const State current = state;
    for (u32 count = 0; state == current; ++count) {
      step_clock_phase();
      start_sampler();
      if (count == kStateIterations) return kAlignGaveUp;
      const Sample s = classify(read_sampler());
      state = at(at(align_transitions, current), static_cast<usize>(s));
    }
    if (state == gave_up) return kAlignGaveUp;
  }
}

u8 center_crossing_phase(const MemConfig* cfg) {
  // The step units of the clock-crossing class.
  const u8 cls = at(freq_fsb_class, fsb_freq_row(cfg->fsb, cfg->freq));
  const u16(&units)[2] = at(phase_step_units, cls);
  const u32 unit_coarse = at(units, PhaseUnit::coarse);
  const u32 unit_fine = at(units, PhaseUnit::fine);

  // The first step and sample.
  step_crossing_phase();
  start_sampler();

  // First loop: over the all-ones readings to the first mixed one.
  for (u32 a = 0;;) {
    const Sample s = classify(read_sampler());
    if (s == Sample::zeros) return kCentred;
    if (s == Sample::mixed) break;
    ++a;
    step_crossing_phase();
    start_sampler();
    if (a > kSweepLimit) return kNoWindow;
  }

  // Where the window opens.
  const u32 first_mixed = crossing_position(units);

  // Second loop: over the mixed readings to the first all-zeros one.
  for (u32 b = 0;; ++b) {
    step_crossing_phase();
    start_sampler();
    if (b > kSweepLimit) return kNoWindow;
    const Sample s = classify(read_sampler());
    if (s == Sample::zeros) break;
    if (s == Sample::ones) return kNoWindow;
  }

  // Where the window closes, and its middle.
  const u32 first_zeros = crossing_position(units);
  const u32 middle = (first_mixed + first_zeros) >> 1;

  // Fine rounded up, with a carry into coarse.
  u32 coarse = middle / unit_coarse;
  const u32 rest = middle - coarse * unit_coarse;
  u32 fine = rest / unit_fine;
  if (rest % unit_fine != 0) {
    ++fine;
    if (fine > Crossing::fine_last) {
      fine = 0;
      ++coarse;
    }
  }

  // A middle beyond the fields stops.
  if (coarse > Crossing::coarse_last) fatal_stop(Fatal::phase_coarse);
  if (fine > Crossing::fine_last) fatal_stop(Fatal::phase_fine);

  // The middle into the crossing phase, bit 7 kept.
  Mc::crossing.update(Crossing::keep_bit7, static_cast<u8>((fine << Crossing::fine_shift) | coarse));
  return kCentred;
}

}  // namespace ddr2
