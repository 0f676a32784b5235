// The two clock-crossing calibrations run against the controller's phase
// sampler: the clock-phase alignment stepped through MC 0x1F8 bit 19, and the
// centring of the crossing phase held in MC 0x190.
#include "ddr2/clock_crossing_registers.hpp"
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
constexpr u8 align_extra_steps[] = {
    5, 6, 3,  // FSB 1066
    5, 0, 0,  // FSB 533
    5, 5, 4,  // FSB 800
};
static_assert(count_of(align_extra_steps) == kFsbFreqRows);

// The crossing phase MC 0x190; bit 7 is kept by every write.
using Crossing = Mc::Crossing;
// The fine steps the sweep moves between.
constexpr u32 kFineLow = 2, kFineHigh = 6;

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
  constexpr u8 coarse_bits = Crossing::coarse.bits(), fine_bits = Crossing::fine.bits();
  const u32 coarse = v & coarse_bits;
  const u32 fine = (v & fine_bits) >> Crossing::fine.shift;
  return coarse * at(units, PhaseUnit::coarse) + fine * at(units, PhaseUnit::fine);
}

}  // namespace

void start_sampler() { SamplerRegs::control.set(SamplerRegs::Control::start); }

u32 read_sampler() {
  while (!SamplerRegs::ControlWord::done.in(SamplerRegs::control_word.read())) {
  }
  const u32 low = SamplerRegs::sample_low.read();
  const u32 high = SamplerRegs::sample_high.read();
  return (high << SamplerRegs::sample_high_shift) | low;
}

void step_crossing_phase() {
  const u8 v = Mc::crossing.read();
  const u8 fine = v & Crossing::fine.bits();
  const u32 coarse = Crossing::coarse.get(v);
  if (fine == Crossing::fine.place(kFineLow)) {
    // Fine 2 becomes fine 6, coarse kept.
    Mc::crossing.write(static_cast<u8>(v | Crossing::fine.place(kFineHigh)));
  } else if (fine == Crossing::fine.place(kFineHigh) && coarse == Crossing::coarse.mask()) {
    // The end of the sweep: it stays here.
  } else if (fine == Crossing::fine.place(kFineHigh)) {
    // Next coarse step, then fine 2.
    Mc::crossing.write(static_cast<u8>(v + 1));
    const u8 again = Mc::crossing.read();
    Mc::crossing.write(Crossing::fine.put(again, kFineLow));
  } else {
    // Any other fine step: fine 2, coarse kept.
    Mc::crossing.write(Crossing::fine.put(v, kFineLow));
  }
}

void step_clock_phase() {
  Mc::clock_phase.set(Mc::ClockPhase::step);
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
    if (fine > Crossing::fine.mask()) {
      fine = 0;
      ++coarse;
    }
  }

  // A middle beyond the fields stops.
  if (coarse > Crossing::coarse.mask()) fatal_stop(Fatal::phase_coarse);
  if (fine > Crossing::fine.mask()) fatal_stop(Fatal::phase_fine);

  // The middle into the crossing phase, bit 7 kept.
  Mc::crossing.update(Crossing::fine.to_placed(fine) | Crossing::coarse.to_placed(coarse));
  return kCentred;
}

}  // namespace ddr2
