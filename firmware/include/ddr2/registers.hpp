// The registers more than one stage of the module uses, with their fields.
// A register used at two widths has an entry for each width. Registers only
// one stage uses are declared in that stage.
#pragma once

#include "ddr2/field.hpp"
#include "ddr2/reg.hpp"

namespace ddr2 {

// Memory-controller registers (MC x).
struct Mc {
  static constexpr McReg<u8> map_ctl{0x40};           // bit 1: map writes enabled
  static constexpr Field map_enable{1, 1};
  static constexpr McReg<u8> rank_mode{0x111};        // bits 7:2 rank mode, bit 1 default map
  static constexpr Field rank_mode_bits{2, 6}, default_map{1, 1};
  static constexpr McReg<u32> comp_ctl{0x130};        // compensation control
  static constexpr McReg<u8> comp_ctl_byte{0x130};    // bit 0 start and busy, bits 7 and 1 done
  static constexpr Field comp_busy{0, 1}, comp_done_low{1, 1}, comp_done_high{7, 1};
  static constexpr u8 comp_done_bits =                // set once the result is applied
      static_cast<u8>(comp_done_low.bits() | comp_done_high.bits());
  static constexpr McReg<u8> crossing{0x190};         // crossing phase: fine 6:4, coarse 3:0
  static constexpr McReg<u16> crossing_word{0x190};   // cleared as a word
  static constexpr Field crossing_coarse{0, 4}, crossing_fine{4, 3};
  static constexpr McReg<u8> io_1ac{0x1AC};           // bits 4:1 by FSB, bit 0 pulsed
  static constexpr McReg<u32> rcven_timing{0x1AC};    // bits 11:7 by frequency
  static constexpr Field rcven_timing_field{7, 5};
  static constexpr McReg<u16> io_ctl{0x1F0};          // bits 15:14, 13:12
  static constexpr Field io_ctl_high{14, 2}, io_ctl_low{12, 2};
  static constexpr McReg<u16> freq_timing{0x1F8};     // written whole by frequency
  static constexpr McReg<u32> clock_phase{0x1F8};     // bit 19 steps the clock phase
  static constexpr Field clock_step{19, 1};
  static constexpr McReg<u8> seq_flag{0x5FF};         // bit 7: sequence running
  static constexpr McReg<u32> seq_flag_dword{0x5FF};  // read back as a dword
  static constexpr Field seq_running{7, 1};
  static constexpr McReg<u32> freq_ctl{0xC00};        // bits 6:4 frequency index, bit 10 enable
  static constexpr McReg<u8> fsb_strap{0xC00};        // bits 2:0 FSB code
  static constexpr Field freq_field{4, 3}, freq_enable{10, 1}, fsb_field{0, 3};
};

// Per-channel registers (CH x = MC x + 0x400 * channel).
struct Ch {
  static constexpr ChReg<u16> rank_boundary{0x200};       // word per rank, + 2 * rank
  static constexpr ChReg<u32> boundaries_01{0x200};       // ranks 0 and 1 as a dword
  static constexpr ChReg<u32> boundaries_23{0x204};       // ranks 2 and 3 as a dword
  static constexpr ChReg<u32> rank_geometry{0x208};       // a geometry byte per rank
  static constexpr ChReg<u8> rank_geometry_byte{0x208};   // + rank
  static constexpr ChReg<u32> ctl_241{0x241};
  static constexpr ChReg<u16> ctl_241_word{0x241};
  static constexpr ChReg<u32> ctl_244{0x244};             // bits 20, 19, 18, 17, 16
  static constexpr ChReg<u16> ctl_244_word{0x244};
  static constexpr ChReg<u8> io_delay{0x246};             // bits 3:2 I/O delay, bit 1 alt_mode
  static constexpr Field io_delay_field{2, 2};
  // CH 0x248: the receive-enable coarse delay in bits 19:16 (the search
  // moves it from 0 to 15); the common setting written from the earliest lane
  // can carry into bit 20, and bits 20:16 are what a warm start saves and
  // restores. As a word: the FSB-clock count or read-return setting in
  // bits 12:8, the read-return mask in bits 3:0.
  static constexpr ChReg<u32> rcven{0x248};
  static constexpr ChReg<u16> rcven_word{0x248};
  static constexpr Field rcven_coarse{16, 4}, rcven_saved{16, 5}, rcven_carry{20, 1};
  static constexpr Field return_clocks{8, 5}, return_mask{0, 4};
  static constexpr ChReg<u32> ctl_260{0x260};
  static constexpr ChReg<u16> ctl_260_word{0x260};
  static constexpr ChReg<u8> first_ranks{0x260};          // bit 0
  static constexpr ChReg<u32> ctl_264{0x264};             // bits 21:16 CL + 9
  static constexpr ChReg<u8> ctl_264_byte{0x264};
  static constexpr ChReg<u32> ctl_268{0x268};             // bits 31:30, bits 21:8 refresh interval
  static constexpr ChReg<u8> ctl_26c{0x26C};
  static constexpr ChReg<u8> command{0x271};              // bits 5:1 DRAM command
  static constexpr Field command_field{1, 5};
  static constexpr ChReg<u32> ctl_274{0x274};             // bits 19:13 and 12:8 delays
  static constexpr ChReg<u8> ctl_274_byte{0x274};         // bit 0 read return, bit 7
  static constexpr ChReg<u32> ctl_27c{0x27C};
  static constexpr ChReg<u16> ctl_27c_word{0x27C};
  static constexpr ChReg<u8> ctl_292{0x292};
  static constexpr ChReg<u32> ctl_29c{0x29C};             // bits 19:17 CL, low bits by latency
  static constexpr ChReg<u16> fine_low{0x52C};            // lanes 0-3 fine values, a nibble each
  static constexpr ChReg<u16> fine_high{0x530};           // lanes 4-7
  static constexpr ChReg<u8> quarter{0x53D};              // bits 3:2 quarter clocks
  static constexpr Field quarter_field{2, 2};
  static constexpr ChReg<u32> io_5d0{0x5D0};              // bit 31, bits 29:9, group flags
  static constexpr ChReg<u8> io_5d0_byte{0x5D0};          // bits 2:0
  static constexpr ChReg<u8> rcven_ctl{0x5F4};            // bit 0 done, bit 1 sample, bits 3:2
  static constexpr Field rcven_done{0, 1};
  static constexpr ChReg<u32> rcven_ctl_dword{0x5F4};     // read back as a dword
  static constexpr ChReg<u8> dll_ctl{0x5F8};              // bit 1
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
  static constexpr D31f0Reg<u8> pmcon2{0xA2};             // bit 7 in progress, bit 2
  static constexpr Field in_progress{7, 1}, pmcon2_bit2{2, 1};
  static constexpr D31f0Reg<u8> pmcon3{0xA4};             // bit 3
  static constexpr Field pmcon3_bit3{3, 1};
};

}  // namespace ddr2
