// The DRAM timing registers of a channel: where the timing step places each
// count, and where a reader of the finished boot finds it. Several accesses
// overlap: the word at CH 0x25B rewrites byte 0x25B of the dword at CH 0x258.
#pragma once

#include "ddr2/field.hpp"
#include "ddr2/reg.hpp"

namespace ddr2 {

struct TimingRegs {
  static constexpr ChReg<u16> ras_wr{0x250};      // CH, word
  static constexpr Field tras{11, 5};             //   tRAS clocks
  static constexpr Field cl_twr{6, 5};            //   CL + tWR + wr_extra
  static constexpr ChReg<u32> rp_rfc{0x252};      // CH, dword
  static constexpr Field faw{22, 5};              //   tFAW clocks
  static constexpr Field four_bank{21, 1};        //   no present DIMM has eight banks
  static constexpr Field trp{13, 5};              //   tRP clocks (0xA0 set above them)
  static constexpr Field rp_bank{9, 4};           //   tRP plus the eight-bank flag
  static constexpr Field trfc{0, 9};              //   tRFC clocks + 10
  static constexpr ChReg<u16> rcd{0x256};         // CH, word
  static constexpr Field rcd_word{12, 4};         //   tRCD clocks
  static constexpr ChReg<u32> rcd_cl{0x258};      // CH, dword
  static constexpr Field rcd_dword{16, 8};        //   tRCD clocks
  static constexpr Field cl{11, 5};               //   CL + cl_extra
  static constexpr ChReg<u16> rp_rfc_b{0x25B};    // CH, word: overlaps the dword at 0x258
  static constexpr ChReg<u32> cl_pattern{0x24C};  // CH, dword, bits 16:8
  static constexpr ChReg<u16> ctl_25e{0x25E};     // CH, word
  static constexpr ChReg<u32> ctl_265{0x265};     // CH, dword: overlaps 0x264 and 0x268
  static constexpr ChReg<u32> ctl_269{0x269};     // CH, dword: overlaps 0x268
  static constexpr McReg<u8> done{0x2C};         // MC, byte, bit 0

  // What the count fields carry beyond the counts.
  static constexpr u32 wr_extra = 3;      // CL + tWR + 3
  static constexpr u32 cl_extra = 6;      // CL + 6
};

}  // namespace ddr2
