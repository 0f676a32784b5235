// A field belongs to its register: each FIELD_CASE below applies a field to
// a register it does not belong to, and must not compile. Without
// FIELD_CASE the file is the same accesses with the right fields, and must
// compile: the failures are then the pairing's and nothing else's.
#include "ddr2/registers.hpp"

namespace ddr2 {

void pairings(u32 c, u32 v) {
#if !defined(FIELD_CASE)
  Mc::freq_ctl.update(Mc::FreqCtl::freq.to(v) | Mc::FreqCtl::enable.ones());
  Mc::freq_ctl.set(Mc::FreqCtl::enable);
  Mc::freq_ctl.clear(Mc::FreqCtl::freq | Mc::FreqCtl::enable);
  (void)Mc::freq_ctl.get(Mc::FreqCtl::freq);
  Ch::rcven.update(c, Ch::Rcven::coarse.to(v));
  (void)Ch::rcven.get(c, Ch::Rcven::coarse);
  Ch::rcven_ctl.set(c, Ch::RcvenCtl::sample_pulse | Ch::RcvenCtl::mode);
#elif FIELD_CASE == 1
  // A per-channel register's field in an update of a controller register.
  Mc::freq_ctl.update(Ch::Rcven::coarse.to(v));
#elif FIELD_CASE == 2
  // A field of another register of the same space and width.
  Mc::freq_ctl.update(Mc::RcvenTiming::by_freq.to(v));
#elif FIELD_CASE == 3
  // set with another register's field.
  Mc::freq_ctl.set(Mc::ClockPhase::step);
#elif FIELD_CASE == 4
  // clear with another register's field, per channel.
  Ch::rcven.clear(c, Ch::Ctl244::bit20);
#elif FIELD_CASE == 5
  // get with another register's field.
  (void)Ch::rcven.get(c, Ch::Ctl268::refi);
#elif FIELD_CASE == 6
  // Two fields of different registers joined into one set.
  Ch::rcven_ctl.set(c, Ch::RcvenCtl::done | Ch::IoDelay::alt_mode);
#elif FIELD_CASE == 7
  // Values of one register merged with those of another.
  Ch::rcven.update(c, Ch::Rcven::coarse.to(v) | Ch::Ctl244::bit20.ones());
#elif FIELD_CASE == 8
  // A raw mask where a register's fields are expected.
  Mc::freq_ctl.set(0x400u);
#endif
}

#if FIELD_CASE == 9
// A field that does not fit its register.
struct Narrow : McFields<u8, Narrow> {
  static constexpr F<6, 3> too_wide{};
};
#endif

}  // namespace ddr2
