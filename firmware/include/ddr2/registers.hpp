// The registers more than one stage of the module uses, with their fields.
// A register used at two widths has an entry for each width. Registers only
// one stage uses are declared in that stage.
#pragma once

#include "ddr2/field.hpp"
#include "ddr2/reg.hpp"

namespace ddr2 {

// Memory-controller registers (MC x).
struct Mc {
  // Map control: rank-map writes take effect while enabled.
  struct MapCtl : McFields<u8, MapCtl> {
    static constexpr F<1, 1> writes_enabled{};
  };
  static constexpr MapCtl map_ctl{0x40};

  // Rank mode of the channel interleave.
  struct RankMode : McFields<u8, RankMode> {
    static constexpr F<2, 6> mode{};         // the mode for uniform ranks
    static constexpr F<1, 1> default_map{};  // the default rank map is in place
  };
  static constexpr RankMode rank_mode{0x111};

  // Compensation control: written whole by frequency, then a channel's
  // compensation turned off when the channel is empty; as a byte, the start
  // and busy bit and the two bits that tell the result is applied.
  struct CompCtl : McFields<u32, CompCtl> {
    static constexpr F<27, 1> ch0_enable{};
    static constexpr F<28, 1> ch1_enable{};
  };
  static constexpr CompCtl comp_ctl{0x130};
  struct CompCtlByte : McFields<u8, CompCtlByte> {
    static constexpr F<0, 1> busy{};       // start, and set while the cycle runs
    static constexpr F<1, 1> done_low{};
    static constexpr F<7, 1> done_high{};
    static constexpr Fields done = done_low | done_high;
  };
  static constexpr CompCtlByte comp_ctl_byte{0x130};

  // The clock-crossing phase; bit 7 is kept (its meaning is not known).
  struct Crossing : McFields<u8, Crossing> {
    static constexpr F<0, 4> coarse{};  // whole steps
    static constexpr F<4, 3> fine{};    // fine steps
  };
  static constexpr Crossing crossing{0x190};
  static constexpr McReg<u16> crossing_word{0x190};  // cleared as a word

  // MC 0x1AC as a byte: a setting by FSB code, and a bit pulsed after it.
  struct Io1ac : McFields<u8, Io1ac> {
    static constexpr F<0, 1> pulse{};
    static constexpr F<1, 4> fsb_setting{};
  };
  static constexpr Io1ac io_1ac{0x1AC};
  // MC 0x1AC as a dword: the receive-enable timing by frequency.
  struct RcvenTiming : McFields<u32, RcvenTiming> {
    static constexpr F<7, 5> by_freq{};
  };
  static constexpr RcvenTiming rcven_timing{0x1AC};

  // MC 0x1F0: two two-bit settings whose meaning is not known; the I/O
  // set-up writes the high one, the closing writes of the sequence the low.
  struct IoCtl : McFields<u16, IoCtl> {
    static constexpr F<14, 2> high{};
    static constexpr F<12, 2> low{};
  };
  static constexpr IoCtl io_ctl{0x1F0};

  static constexpr McReg<u16> freq_timing{0x1F8};  // written whole by frequency
  // MC 0x1F8 as a dword: bit 19 steps the clock phase.
  struct ClockPhase : McFields<u32, ClockPhase> {
    static constexpr F<19, 1> step{};
  };
  static constexpr ClockPhase clock_phase{0x1F8};

  // Sequence flag: set while the programming sequence runs.
  struct SeqFlag : McFields<u8, SeqFlag> {
    static constexpr F<7, 1> running{};
  };
  static constexpr SeqFlag seq_flag{0x5FF};
  static constexpr McReg<u32> seq_flag_dword{0x5FF};  // read back as a dword

  // Memory frequency: the index asked for, and the enable that makes the
  // controller take it.
  struct FreqCtl : McFields<u32, FreqCtl> {
    static constexpr F<4, 3> freq{};
    static constexpr F<10, 1> enable{};
  };
  static constexpr FreqCtl freq_ctl{0xC00};
  // The same register as a byte: the FSB code the platform strapped.
  struct FsbStrap : McFields<u8, FsbStrap> {
    static constexpr F<0, 3> fsb{};
  };
  static constexpr FsbStrap fsb_strap{0xC00};
};

// Per-channel registers (CH x = MC x + 0x400 * channel).
struct Ch {
  static constexpr ChReg<u16> rank_boundary{0x200};       // word per rank, + 2 * rank
  static constexpr ChReg<u32> boundaries_01{0x200};       // ranks 0 and 1 as a dword
  static constexpr ChReg<u32> boundaries_23{0x204};       // ranks 2 and 3 as a dword
  static constexpr ChReg<u32> rank_geometry{0x208};       // a geometry byte per rank
  static constexpr ChReg<u8> rank_geometry_byte{0x208};   // + rank

  // CH 0x241: a control dword whose meaning is not known; written whole as
  // a word by frequency, its bit 0 cleared when the channel is finished.
  struct Ctl241 : ChFields<u32, Ctl241> {
    static constexpr F<0, 1> bit0{};
  };
  static constexpr Ctl241 ctl_241{0x241};
  static constexpr ChReg<u16> ctl_241_word{0x241};
  // CH 0x244: control bits whose meaning is not known, set and cleared by
  // the timing step and the channel finish; the low word is written whole.
  struct Ctl244 : ChFields<u32, Ctl244> {
    static constexpr F<16, 1> bit16{};
    static constexpr F<17, 1> bit17{};
    static constexpr F<18, 1> bit18{};
    static constexpr F<19, 1> bit19{};
    static constexpr F<20, 1> bit20{};
  };
  static constexpr Ctl244 ctl_244{0x244};
  static constexpr ChReg<u16> ctl_244_word{0x244};
  // CH 0x246: the I/O delay, and the flag of the alternative timing tables.
  struct IoDelay : ChFields<u8, IoDelay> {
    static constexpr F<1, 1> alt_mode{};
    static constexpr F<2, 2> delay{};  // in quarter clocks
  };
  static constexpr IoDelay io_delay{0x246};
  // CH 0x248: the receive-enable coarse delay in bits 19:16 (the search
  // moves it from 0 to 15); the common setting written from the earliest lane
  // can carry into bit 20, and bits 20:16 are what a warm start saves and
  // restores.
  struct Rcven : ChFields<u32, Rcven> {
    static constexpr F<16, 4> coarse{};  // whole clocks
    static constexpr F<16, 5> saved{};   // coarse with its carry
    static constexpr F<20, 1> carry{};
  };
  static constexpr Rcven rcven{0x248};
  // CH 0x248 as a word: the read-return setting in FSB clocks, and the mask
  // of the read-return candidates below it.
  struct ReadReturn : ChFields<u16, ReadReturn> {
    static constexpr F<0, 4> mask{};
    static constexpr F<8, 5> clocks{};
  };
  static constexpr ReadReturn rcven_word{0x248};
  // CH 0x260: control fields whose meaning is not known. Bit 0 as a byte
  // tells whether the first ranks of both DIMMs are present (below).
  struct Ctl260 : ChFields<u32, Ctl260> {
    static constexpr F<10, 4> bits_13_10{};
    static constexpr F<14, 2> bits_15_14{};
    static constexpr F<16, 4> bits_19_16{};
    static constexpr F<24, 3> bits_26_24{};
    static constexpr F<27, 1> bit27{};
  };
  static constexpr Ctl260 ctl_260{0x260};
  // The low word of CH 0x260: bits 9:1 written by the timing step.
  struct Ctl260Word : ChFields<u16, Ctl260Word> {
    static constexpr F<1, 9> bits_9_1{};
  };
  static constexpr Ctl260Word ctl_260_word{0x260};
  // CH 0x260 bit 0: 0 when the first ranks of both DIMMs are present.
  struct FirstRanks : ChFields<u8, FirstRanks> {
    static constexpr F<0, 1> not_both{};
  };
  static constexpr FirstRanks first_ranks{0x260};
  // CH 0x264: the CAS-latency setting (CL + 9); the low byte is written whole.
  struct Ctl264 : ChFields<u32, Ctl264> {
    static constexpr F<16, 6> cl_setting{};  // CAS latency (CL) + 9
  };
  static constexpr Ctl264 ctl_264{0x264};
  static constexpr ChReg<u8> ctl_264_byte{0x264};
  // CH 0x268: the refresh interval; bits 31:30, whose meaning is not known,
  // are set after the DRAM initialisation.
  struct Ctl268 : ChFields<u32, Ctl268> {
    static constexpr F<8, 14> refi{};        // Average periodic refresh interval (tREFI), clocks
    static constexpr F<30, 2> bits_31_30{};
  };
  static constexpr Ctl268 ctl_268{0x268};
  // CH 0x26C: bit 0 set by the set-up after the DRAM initialisation and by the
  // channel finish; its meaning is not known.
  struct Ctl26c : ChFields<u8, Ctl26c> {
    static constexpr F<0, 1> bit0{};
  };
  static constexpr Ctl26c ctl_26c{0x26C};
  // CH 0x271: the DRAM command the controller issues on a rank read.
  struct Command : ChFields<u8, Command> {
    static constexpr F<1, 5> code{};
    static constexpr F<1, 3> code_low{};  // set after the DRAM initialisation
  };
  static constexpr Command command{0x271};
  // CH 0x274: two delays after the DRAM initialisation, whose meaning is not
  // known beyond their clocks.
  struct Ctl274 : ChFields<u32, Ctl274> {
    static constexpr F<8, 5> delay_b{};
    static constexpr F<13, 6> delay_a{};
    static constexpr F<19, 1> bit19{};
  };
  static constexpr Ctl274 ctl_274{0x274};
  // CH 0x274 as a byte: the read-return enable; bit 7 (meaning not known) is
  // cleared after the DRAM initialisation.
  struct Ctl274Byte : ChFields<u8, Ctl274Byte> {
    static constexpr F<0, 1> read_return{};
    static constexpr F<7, 1> bit7{};
  };
  static constexpr Ctl274Byte ctl_274_byte{0x274};
  // CH 0x27C: bit 8 set after the DRAM initialisation, the low word written
  // whole by the channel finish; meaning not known.
  struct Ctl27c : ChFields<u32, Ctl27c> {
    static constexpr F<8, 1> bit8{};
  };
  static constexpr Ctl27c ctl_27c{0x27C};
  static constexpr ChReg<u16> ctl_27c_word{0x27C};
  static constexpr ChReg<u8> ctl_292{0x292};  // written whole; meaning not known
  // CH 0x29C: the CAS latency in bits 19:17 (CL - 3); the latency tables
  // replace the dword whole later.
  struct Ctl29c : ChFields<u32, Ctl29c> {
    static constexpr F<17, 3> cl_setting{};  // CAS latency (CL) - 3
    static constexpr F<0, 32> whole{};       // as the latency tables write it
  };
  static constexpr Ctl29c ctl_29c{0x29C};
  // The receive-enable fine values, a nibble per lane: lanes 0-3 in CH 0x52C,
  // lanes 4-7 in CH 0x530.
  struct FineValues : ChFields<u16, FineValues> {
    static constexpr F<0, 4> lane0{};  // the lane the search moves
  };
  static constexpr FineValues fine_low{0x52C};
  static constexpr FineValues fine_high{0x530};
  // CH 0x53D: the receive-enable delay in quarter clocks.
  struct Quarter : ChFields<u8, Quarter> {
    static constexpr F<2, 2> quarters{};
  };
  static constexpr Quarter quarter{0x53D};
  // CH 0x5D0: I/O control flags whose meaning is not known: bit 31 at every
  // frequency, bits 29:9 at 800 MT/s, the signal groups' flags, and as a
  // byte bits 2:0.
  struct Io5d0 : ChFields<u32, Io5d0> {
    static constexpr F<9, 21> bits_29_9{};
    static constexpr F<31, 1> bit31{};
  };
  static constexpr Io5d0 io_5d0{0x5D0};
  struct Io5d0Byte : ChFields<u8, Io5d0Byte> {
    static constexpr F<0, 3> bits_2_0{};
  };
  static constexpr Io5d0Byte io_5d0_byte{0x5D0};
  // CH 0x5F4: receive-enable control: the done bit, the sample pulse and the
  // sample mode of the search.
  struct RcvenCtl : ChFields<u8, RcvenCtl> {
    static constexpr F<0, 1> done{};
    static constexpr F<1, 1> sample_pulse{};  // one sample per pulse
    static constexpr F<2, 2> mode{};          // cleared for the search, set bit by bit after it
    static constexpr F<2, 1> mode_low{};
    static constexpr F<3, 1> mode_high{};
  };
  static constexpr RcvenCtl rcven_ctl{0x5F4};
  static constexpr ChReg<u32> rcven_ctl_dword{0x5F4};  // read back as a dword
  // CH 0x5F8: the clock-ratio flag by frequency.
  struct DllCtl : ChFields<u8, DllCtl> {
    static constexpr F<1, 1> ratio{};
  };
  static constexpr DllCtl dll_ctl{0x5F8};
};

// Host-bridge registers (HB x).
struct Hb {
  static constexpr HbReg<u8> revision{0x08};
  static constexpr HbReg<u16> top{0xA0};                  // 64 MB units
  static constexpr HbReg<u16> upper_top{0xA2};            // MB
  static constexpr HbReg<u32> gfx_base{0xA4};             // bytes
  static constexpr HbReg<u32> gtt_base{0xAC};             // bytes
  static constexpr HbReg<u16> low_top{0xB0};              // MB << 4
};

// Device 31 function 0 registers.
struct D31f0 {
  static constexpr D31f0Reg<u8> revision{0x08};
  // D31F0 0xA2: the in-progress bit, set by a call of the module before its
  // configuration work and cleared when it is done or resets; and a flag in
  // bit 2, whose meaning beyond this is not known: found set at entry, it too
  // takes the reset branch, and that branch writes it back as 1.
  struct Pmcon2 : D31f0Fields<u8, Pmcon2> {
    static constexpr F<2, 1> reset_flag{};
    static constexpr F<7, 1> in_progress{};
  };
  static constexpr Pmcon2 pmcon2{0xA2};
  // D31F0 0xA4: bit 3, set before each platform reset of the entry and of
  // the sequence; its meaning beyond this is not known.
  struct Pmcon3 : D31f0Fields<u8, Pmcon3> {
    static constexpr F<3, 1> before_reset{};
  };
  static constexpr Pmcon3 pmcon3{0xA4};
};

}  // namespace ddr2
