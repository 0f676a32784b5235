// A 128-byte DDR2 SPD image for tests of the SPD path, holding every byte the
// module reads. The default is a single-rank unbuffered DIMM of 1 Gbit x8
// eight-bank devices (14 rows, 10 columns) for DDR2-800 at CL 5-5-5, with
// CL 4 at 3.0 ns and CL 3 at 3.75 ns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ddr2/records.hpp"

namespace test {

struct Spd {
  static constexpr unsigned memory_type = 2, row_bits = 3, col_bits = 4, ranks = 5;
  static constexpr unsigned tck_cl_x = 9, tac_cl_x = 10, refresh = 12, width = 13;
  static constexpr unsigned burst = 16, banks = 17, cas_latencies = 18, module_type = 20;
  static constexpr unsigned features = 22, tck_cl_x1 = 23, tac_cl_x1 = 24;
  static constexpr unsigned tck_cl_x2 = 25, tac_cl_x2 = 26;
  static constexpr unsigned trp = 27, trrd = 28, trcd = 29, tras = 30;
  static constexpr unsigned twr = 36, twtr = 37, trtp = 38, trfc_ext = 40, trfc = 42;
  static constexpr unsigned tck_max = 43;
};

class SpdImage {
 public:
  SpdImage() {
    b_.fill(0);
    set(0, 0x80).set(1, 0x08);           // 128 bytes written, 256-byte EEPROM
    set(Spd::memory_type, 0x08);         // DDR2 SDRAM
    set(Spd::row_bits, 14).set(Spd::col_bits, 10);
    set(Spd::ranks, 0x60);               // bits 2:0 = ranks - 1
    set(6, 0x40).set(8, 0x05);           // 64 data bits, SSTL 1.8 V
    set(Spd::tck_cl_x, 0x25).set(Spd::tac_cl_x, 0x40);    // CL 5: 2.5 ns, 0.40 ns
    set(Spd::refresh, 0x82);             // 7.8 us, self refresh
    set(Spd::width, 8);
    set(Spd::burst, 0x0C);               // burst lengths 4 and 8
    set(Spd::banks, 8);
    set(Spd::cas_latencies, 0x38);       // CL 3, 4, 5
    set(Spd::module_type, 0x02);         // unbuffered DIMM
    set(Spd::features, 0x03);            // weak driver, 50-ohm termination
    set(Spd::tck_cl_x1, 0x30).set(Spd::tac_cl_x1, 0x45);  // CL 4: 3.0 ns, 0.45 ns
    set(Spd::tck_cl_x2, 0x3D).set(Spd::tac_cl_x2, 0x50);  // CL 3: 3.75 ns, 0.50 ns
    set(Spd::trp, 50).set(Spd::trrd, 30).set(Spd::trcd, 50);  // quarter ns
    set(Spd::tras, 45);                  // ns
    set(31, 0x01);                       // 1 GB per rank
    set(Spd::twr, 60).set(Spd::twtr, 30).set(Spd::trtp, 30);  // quarter ns
    set(41, 0x39).set(Spd::trfc, 127);   // tRC 57 ns, tRFC 127 ns
    set(Spd::tck_max, 0x80);             // 8 ns
    set(62, 0x12);                       // SPD revision 1.2
  }

  SpdImage& set(unsigned byte, std::uint8_t value) {
    b_.at(byte) = value;
    return *this;
  }
  std::uint8_t get(unsigned byte) const { return b_.at(byte); }

  SpdImage& dual_rank() { return set(Spd::ranks, 0x61); }
  SpdImage& x16() { return set(Spd::width, 16); }
  SpdImage& banks4() { return set(Spd::banks, 4); }
  SpdImage& rows_cols(std::uint8_t rows, std::uint8_t cols) {
    return set(Spd::row_bits, rows).set(Spd::col_bits, cols);
  }

  // The EEPROM contents, with the checksum of bytes 0 to 62 in byte 63.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(b_.begin(), b_.end());
    unsigned sum = 0;
    for (unsigned i = 0; i < 63; ++i) sum += out[i];
    out[63] = static_cast<std::uint8_t>(sum);
    return out;
  }

  // An SPD buffer slot as a successful read leaves it.
  ddr2::SpdSlot slot() const {
    ddr2::SpdSlot s{};
    s.read_ok = 1;
    const auto img = bytes();
    for (unsigned i = 0; i < ddr2::kSpdBytesRead; ++i) s.spd[i] = img[i];
    return s;
  }

 private:
  std::array<std::uint8_t, 128> b_{};
};

// An SPD buffer from up to four images; an absent slot is all zero.
inline ddr2::SpdBuffer spd_buffer(const std::array<std::optional<SpdImage>, 4>& dimms) {
  ddr2::SpdBuffer buf{};
  for (unsigned d = 0; d < 4; ++d)
    if (dimms[d]) buf.slot[d] = dimms[d]->slot();
  return buf;
}

}  // namespace test
