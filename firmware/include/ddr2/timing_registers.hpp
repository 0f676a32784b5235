// The DRAM timing registers of a channel: where the timing step places each
// count, and where a reader of the finished boot finds it. Several accesses
// overlap: the word at CH 0x25B rewrites byte 0x25B of the dword at CH 0x258.
#pragma once

#include "ddr2/reg.hpp"

namespace ddr2 {

// The registers of the timing values. Where a field carries a JEDEC timing,
// its comment names it.
struct TimingRegs {
  struct RasWr : ChFields<u16, RasWr> {
    static constexpr F<0, 6> fixed{};  // always 0x29
    static constexpr F<6, 5> wr{};     // CAS latency + write recovery (tWR) + 3
    static constexpr F<11, 5> tras{};  // Activate-to-precharge interval (tRAS)
  };
  static constexpr RasWr ras_wr{0x250};
  struct RpRfc : ChFields<u32, RpRfc> {
    static constexpr F<0, 9> trfc{};            // Refresh-to-activate interval (tRFC) + 10
    static constexpr F<9, 4> rp_bank{};         // tRP + the eight-bank flag
    static constexpr F<13, 5> trp{};            // Precharge-to-activate interval (tRP)
    static constexpr F<18, 1> bit18{};
    static constexpr F<20, 1> bit20{};  // always set; meaning not known
    static constexpr F<21, 1> four_bank_only{};
    static constexpr F<22, 5> tfaw{};           // Four-activate window (tFAW)
  };
  static constexpr RpRfc rp_rfc{0x252};
  struct Rcd : ChFields<u16, Rcd> {
    static constexpr F<0, 12> fixed{};  // always 0x468
    static constexpr F<12, 4> trcd{};   // Activate-to-read/write delay (tRCD)
  };
  static constexpr Rcd rcd{0x256};
  struct RcdCl : ChFields<u32, RcdCl> {
    static constexpr F<0, 11> fixed{};  // always 0x546
    static constexpr F<11, 5> cl{};     // CAS latency (CL) + 6
    static constexpr F<16, 8> trcd{};   // Activate-to-read/write delay (tRCD)
  };
  static constexpr RcdCl rcd_cl{0x258};
  // CH 0x25B overlaps the dword at 0x258: bits 12:0 of CH 0x252 again.
  struct RpRfcLow : ChFields<u16, RpRfcLow> {
    static constexpr F<0, 9> trfc{};     // Refresh-to-activate interval (tRFC) + 10
    static constexpr F<9, 4> rp_bank{};  // tRP + the eight-bank flag
  };
  static constexpr RpRfcLow rp_rfc_low{0x25B};
  static_assert(RpRfcLow::trfc.bits() == RpRfc::trfc.bits() &&
                RpRfcLow::rp_bank.bits() == RpRfc::rp_bank.bits(),
                "CH 0x25B holds bits 12:0 of CH 0x252 in the same places");
  // CH 0x24C: the CAS-latency pattern in bits 16:8.
  struct ClPattern : ChFields<u32, ClPattern> {
    static constexpr F<8, 9> pattern{};
    static constexpr F<8, 4> low{};
    static constexpr F<12, 4> high{};  // both CL - 4, from CL 5
    static constexpr F<16, 1> cl4{};              // from CL 4
  };
  static constexpr ClPattern cl_pattern{0x24C};
  static constexpr ChReg<u16> ctl_25e{0x25E};  // written whole; meaning not known
  // CH 0x265 overlaps 0x264 and 0x268: bits 4:0 cleared; meaning not known.
  struct Ctl265 : ChFields<u32, Ctl265> {
    static constexpr F<0, 5> bits_4_0{};
  };
  static constexpr Ctl265 ctl_265{0x265};
  // CH 0x269 overlaps 0x268: bits 19:14 set; meaning not known.
  struct Ctl269 : ChFields<u32, Ctl269> {
    static constexpr F<14, 6> bits_19_14{};
  };
  static constexpr Ctl269 ctl_269{0x269};
  // MC 0x2C: set once the timings are in, even with no channel populated.
  struct Done : McFields<u8, Done> {
    static constexpr F<0, 1> all_written{};
  };
  static constexpr Done done{0x2C};

  // What the count fields carry beyond the counts.
  static constexpr u32 wr_extra = 3;  // CL + tWR + 3
  static constexpr u32 cl_extra = 6;  // CL + 6
};

}  // namespace ddr2
