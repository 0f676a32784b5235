// The registers of the phase sampler that only the clock-crossing
// calibrations use: its control and the two halves of a sample. Tests
// name them from here.
#pragma once

#include "ddr2/reg.hpp"

namespace ddr2 {

struct SamplerRegs {
  // MC 0x180: the phase sampler; as a byte bit 4 starts a sample, as a word
  // bit 8 tells it is done.
  struct Control : McFields<u8, Control> {
    static constexpr F<4, 1> start{};
  };
  static constexpr Control control{0x180};
  struct ControlWord : McFields<u16, ControlWord> {
    static constexpr F<8, 1> done{};
  };
  static constexpr ControlWord control_word{0x180};
  static constexpr McReg<u16> sample_low{0x184};    // sample bits 15:0
  static constexpr McReg<u16> sample_high{0x188};   // sample bits 31:16
  static constexpr u32 sample_high_shift = 16;
  static constexpr u32 clock_settle_reads = 3;
};

}  // namespace ddr2
