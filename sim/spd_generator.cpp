/*
 * Builds a 128-byte DDR2 SPD image from a short module recipe, together with the name, size and
 * checksum that go with it. generate_spd validates the recipe, looks up its speed bin, works out
 * the timings in picoseconds and then passes them through small encoders, one per byte format. An
 * encoder or lookup throws std::logic_error for a value it has no code for, which for a validated
 * recipe means the tables no longer agree with each other. The only shared data are constants, so
 * the public functions can be called in any order.
 */
#include "sim/spd_generator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace sim {
namespace {

// Indexed by the SpeedBin value in speed_bin_info, so the rows must stay in the order of the
// enumerators. A zero cycle time marks a latency the bin lacks.
constexpr std::array<SpeedBinInfo, 4> kBins = {{
    // rate  CL tRCD tRP  tCK at CL, CL-1, CL-2
    {533, 4, 4, 4, {3750, 5000, 0}},
    {667, 5, 5, 5, {3000, 3750, 5000}},
    {800, 5, 5, 5, {2500, 3000, 3750}},
    {800, 6, 6, 6, {2500, 3000, 3750}},
}};

// Times in picoseconds that do not depend on the bin or density.
constexpr unsigned kTras = 45000;
constexpr unsigned kTwr = 15000;
constexpr unsigned kTwtr = 7500;
constexpr unsigned kTrtp = 7500;
constexpr unsigned kTckMax = 8000;

std::uint8_t byte(unsigned v) { return static_cast<std::uint8_t>(v); }

// Cycle-time form: whole ns in the upper nibble, tenths in the lower, with
// 0xA..0xD standing for .25, .33, .66 and .75.
std::uint8_t encode_tck(unsigned ps) {
  // 3750 ps splits into 3 and 750 and gives 0x3D; 2500 ps gives 0x25. A fraction that is neither
  // special nor a whole tenth throws instead of being rounded.
  const unsigned ns = ps / 1000;
  const unsigned frac = ps % 1000;
  unsigned low = 0;
  switch (frac) {
    case 250: low = 0xA; break;
    case 333: low = 0xB; break;
    case 667: low = 0xC; break;
    case 750: low = 0xD; break;
    default:
      if (frac % 100 != 0) throw std::logic_error(fmt::format("{} ps has no cycle-time code", ps));
      low = frac / 100;
  }
  // The whole nanoseconds have four bits, so 16 ns or more would spill out of the byte.
  if (ns > 15) throw std::logic_error(fmt::format("{} ps has no cycle-time code", ps));
  return byte(ns << 4 | low);
}

// Tenths of ns in the upper nibble, hundredths in the lower.
std::uint8_t encode_tenths_hundredths(unsigned ps) {
  // 450 ps is 45 hundredths and becomes 0x45. The upper digit fits its nibble only below 1.6 ns.
  const unsigned hundredths = ps / 10;
  return byte((hundredths / 10) << 4 | (hundredths % 10));
}

// Bytes 27..29 and 36..38: ns in bits 7:2, quarter ns in bits 1:0.
std::uint8_t encode_quarter_ns(unsigned ps) {
  if (ps % 250 != 0) throw std::logic_error(fmt::format("{} ps is not a whole quarter ns", ps));
  // Counting quarters fills both fields at once: 12500 ps is 50 quarters, 0x32, which reads as 12
  // in bits 7:2 and 2 in bits 1:0. The largest time that fits is 63750 ps.
  return byte(ps / 250);
}

// Byte 40's three-bit fraction code for tRC and tRFC.
unsigned fraction_code(unsigned ps) {
  switch (ps % 1000) {
    case 0: return 0;
    case 250: return 1;
    case 333: return 2;
    case 500: return 3;
    case 667: return 4;
    case 750: return 5;
  }
  throw std::logic_error(fmt::format("{} ps has no fraction code", ps));
}

// tAC follows the cycle time the latency runs at.
unsigned tac_ps(unsigned tck_ps) {
  switch (tck_ps) {
    case 2500: return 400;
    case 3000: return 450;
    case 3750: return 500;
    case 5000: return 600;
  }
  throw std::logic_error(fmt::format("no tAC for tCK {} ps", tck_ps));
}

unsigned trfc_ps(unsigned density_mbit) {
  switch (density_mbit) {
    case 256: return 75000;
    case 512: return 105000;
    case 1024: return 127500;
    case 2048: return 197500;
  }
  throw std::logic_error("density");
}

// Two encodings sit side by side. The first four bytes hold decimal digits in nibbles, so 0x25 is
// 0.25 ns, while the last two are plain counts, so 30 is 0.30 ns.
struct InterfaceTimes {
  std::uint8_t tis, tih, tds, tdh;  // bytes 32..35
  std::uint8_t tdqsq, tqhs;         // bytes 44, 45, in 10 ps units
};

InterfaceTimes interface_times(unsigned rate) {
  switch (rate) {
    case 533: return {0x25, 0x37, 0x10, 0x22, 30, 40};
    case 667: return {0x20, 0x27, 0x10, 0x17, 24, 34};
    case 800: return {0x17, 0x25, 0x05, 0x12, 20, 30};
  }
  throw std::logic_error("rate");
}

// Byte 31: one bit per rank size.
std::uint8_t rank_density_code(unsigned rank_mb) {
  // The bits wrap round: 128 to 512 MB take bits 5 to 7, and 1 GB starts again at bit 0.
  switch (rank_mb) {
    case 128: return 0x20;
    case 256: return 0x40;
    case 512: return 0x80;
    case 1024: return 0x01;
    case 2048: return 0x02;
    case 4096: return 0x04;
  }
  throw std::logic_error(fmt::format("no rank density code for {} MB", rank_mb));
}

// A rank fills a 64-bit bus with 64 / width devices: eight x8 devices of 1024 Mbit make 1024 * 8 /
// 8 = 1024 MB. Callers validate first, as a zero width would divide by zero.
unsigned rank_size_mb(const DimmRecipe& dimm) { return dimm.density_mbit * (64 / dimm.width) / 8; }

std::string density_label(unsigned density_mbit) {
  return density_mbit >= 1024 ? fmt::format("{}g", density_mbit / 1024)
                              : fmt::format("{}m", density_mbit);
}

}  // namespace

const SpeedBinInfo& speed_bin_info(SpeedBin bin) {
  // A negative enumerator value turns into a huge index here, so the one comparison below rejects
  // it too.
  const auto i = static_cast<std::size_t>(bin);
  if (i >= kBins.size()) throw std::invalid_argument("unknown speed bin");
  return kBins[i];
}

std::string speed_bin_name(SpeedBin bin) {
  const auto& b = speed_bin_info(bin);
  return fmt::format("{}-{}{}{}", b.rate, b.cl, b.trcd, b.trp);
}

SpeedBin parse_speed_bin(std::string_view text) {
  // Comparing with the generated names keeps this the exact inverse of speed_bin_name.
  for (SpeedBin bin : kAllSpeedBins) {
    if (text == speed_bin_name(bin)) return bin;
  }
  std::string known;
  for (SpeedBin bin : kAllSpeedBins) known += (known.empty() ? "" : ", ") + speed_bin_name(bin);
  throw std::invalid_argument(fmt::format("unknown speed bin \"{}\" (known: {})", text, known));
}

unsigned resolved_banks(const DimmRecipe& dimm) {
  if (dimm.banks != 0) return dimm.banks;
  return dimm.density_mbit >= 1024 ? 8 : 4;
}

void validate(const DimmRecipe& dimm) {
  const unsigned d = dimm.density_mbit;
  if (d != 256 && d != 512 && d != 1024 && d != 2048)
    throw std::invalid_argument(fmt::format("density {} Mbit: expected 256, 512, 1024 or 2048", d));
  if (dimm.width != 8 && dimm.width != 16)
    throw std::invalid_argument(fmt::format("width x{}: expected x8 or x16", dimm.width));
  if (dimm.ranks != 1 && dimm.ranks != 2)
    throw std::invalid_argument(fmt::format("{} ranks: expected 1 or 2", dimm.ranks));
  const unsigned banks = resolved_banks(dimm);
  // Only 512 Mbit devices offer a choice of bank count. A count of 0 has already been replaced by
  // the default, so it passes.
  const bool ok = d == 512 ? (banks == 4 || banks == 8) : banks == (d >= 1024 ? 8u : 4u);
  if (!ok)
    throw std::invalid_argument(fmt::format("{} banks: a {} Mbit device has {}", banks, d,
                                            d == 512 ? "4 or 8" : (d >= 1024 ? "8" : "4")));
  // Called only for its exception on a bin outside the table.
  speed_bin_info(dimm.bin);
}

Geometry device_geometry(const DimmRecipe& dimm) {
  validate(dimm);
  const bool x8 = dimm.width == 8;
  // Rows, columns, banks and width multiply to the density: 1024 Mbit x8 is 2^14 * 2^10 * 8 * 8 =
  // 2^30 bits. Eight banks at 512 Mbit therefore need one row bit fewer than four.
  switch (dimm.density_mbit) {
    case 256: return x8 ? Geometry{13, 10} : Geometry{13, 9};
    case 512:
      if (resolved_banks(dimm) == 8) return x8 ? Geometry{13, 10} : Geometry{12, 10};
      return x8 ? Geometry{14, 10} : Geometry{13, 10};
    case 1024: return x8 ? Geometry{14, 10} : Geometry{13, 10};
    default: return x8 ? Geometry{15, 10} : Geometry{14, 10};
  }
}

unsigned module_size_mb(const DimmRecipe& dimm) {
  validate(dimm);
  return rank_size_mb(dimm) * dimm.ranks;
}

std::string spd_image_name(const DimmRecipe& dimm) {
  validate(dimm);
  const bool eight_bank_512 = dimm.density_mbit == 512 && resolved_banks(dimm) == 8;
  return fmt::format("ddr2-{}_{}b-x{}_{}r{}{}", speed_bin_name(dimm.bin),
                     density_label(dimm.density_mbit), dimm.width, dimm.ranks,
                     eight_bank_512 ? "_8b" : "",
                     dimm.trfc_ns ? fmt::format("_trfc{}", dimm.trfc_ns) : "");
}

std::uint8_t spd_checksum(std::span<const std::uint8_t> image) {
  unsigned sum = 0;
  // Byte 63 is left out of the sum, so the result is the same before and after the checksum is
  // stored.
  for (std::size_t i = 0; i < 63 && i < image.size(); ++i) sum += image[i];
  return byte(sum & 0xFF);
}

std::vector<std::uint8_t> generate_spd(const DimmRecipe& dimm) {
  validate(dimm);
  const SpeedBinInfo& bin = speed_bin_info(dimm.bin);
  const Geometry geo = device_geometry(dimm);
  const unsigned banks = resolved_banks(dimm);
  // 1024 columns make a 1024-byte page on x8 devices and 2048 bytes on x16, which decides byte 28
  // below.
  const unsigned page_bytes = (1u << geo.cols) * dimm.width / 8;
  const unsigned tck = bin.tck_ps[0];
  const unsigned trcd = bin.trcd * tck;
  const unsigned trp = bin.trp * tck;
  const unsigned trc = kTras + trp;
  const unsigned trfc = dimm.trfc_ns ? dimm.trfc_ns * 1000 : trfc_ps(dimm.density_mbit);
  const InterfaceTimes io = interface_times(bin.rate);

  std::vector<std::uint8_t> s(128, 0);
  s[0] = 128;   // bytes written by the manufacturer
  s[1] = 8;     // log2 of the EEPROM size: 256 bytes
  s[2] = 0x08;  // DDR2 SDRAM
  s[3] = byte(geo.rows);
  s[4] = byte(geo.cols);
  s[5] = byte(0x60 | (dimm.ranks - 1));  // 30.0 mm high, planar, ranks - 1
  s[6] = 64;
  s[8] = 0x05;  // SSTL 1.8 V
  s[9] = encode_tck(tck);
  s[10] = encode_tenths_hundredths(tac_ps(tck));
  s[11] = 0x00;  // no ECC, no parity
  s[12] = 0x82;  // 7.8 us, self refresh
  s[13] = byte(dimm.width);
  s[14] = 0;     // no ECC devices
  s[16] = 0x0C;  // burst lengths 4 and 8
  s[17] = byte(banks);
  unsigned cas_mask = 0;
  for (unsigned i = 0; i < 3; ++i) {
    // Bit n stands for CAS latency n: 800-555 runs at 5, 4 and 3 and gives 0x38, 533-444 only at 4
    // and 3 and gives 0x18.
    if (bin.tck_ps[i] != 0) cas_mask |= 1u << (bin.cl - i);
  }
  s[18] = byte(cas_mask);
  s[20] = 0x02;  // unbuffered DIMM
  s[22] = 0x03;  // weak driver, 50 ohm ODT
  for (unsigned i = 1; i < 3; ++i) {
    if (bin.tck_ps[i] == 0) continue;
    // i = 1 fills bytes 23 and 24, i = 2 fills bytes 25 and 26. A latency skipped above leaves its
    // pair zero.
    s[23 + 2 * (i - 1)] = encode_tck(bin.tck_ps[i]);
    s[24 + 2 * (i - 1)] = encode_tenths_hundredths(tac_ps(bin.tck_ps[i]));
  }
  s[27] = encode_quarter_ns(trp);
  s[28] = encode_quarter_ns(page_bytes >= 2048 ? 10000 : 7500);
  s[29] = encode_quarter_ns(trcd);
  s[30] = byte(kTras / 1000);
  s[31] = rank_density_code(rank_size_mb(dimm));
  s[32] = io.tis;
  s[33] = io.tih;
  s[34] = io.tds;
  s[35] = io.tdh;
  s[36] = encode_quarter_ns(kTwr);
  s[37] = encode_quarter_ns(kTwtr);
  s[38] = encode_quarter_ns(kTrtp);
  // Holds what bytes 41 and 42 cannot: the fractions of tRC and tRFC, and in bit 0 the 256 ns part
  // of tRFC. For 800-555 at 1024 Mbit, 57.5 and 127.5 ns give 3 << 4 | 3 << 1 = 0x36, with 57 and
  // 127 in the next two bytes.
  s[40] = byte(fraction_code(trc) << 4 | fraction_code(trfc) << 1 | (trfc / 1000 >= 256 ? 1 : 0));
  s[41] = byte(trc / 1000);
  s[42] = byte(trfc / 1000 % 256);
  s[43] = encode_tck(kTckMax);
  s[44] = io.tdqsq;
  s[45] = io.tqhs;
  s[62] = 0x12;  // SPD revision 1.2
  // Must follow the last write to bytes 0 to 62. The name below lies outside that range and leaves
  // the sum valid.
  s[63] = spd_checksum(s);

  // Bytes 73..90: the module's name in ASCII, space padded ("800555-1Gx8-1R").
  const std::string model =
      fmt::format("{}{}{}{}-{}x{}-{}R{}", bin.rate, bin.cl, bin.trcd, bin.trp,
                  dimm.density_mbit >= 1024 ? fmt::format("{}G", dimm.density_mbit / 1024)
                                            : fmt::format("{}", dimm.density_mbit),
                  dimm.width, dimm.ranks, dimm.density_mbit == 512 && banks == 8 ? "8B" : "");
  // The longest names, such as "800555-512x16-2R8B", have exactly 18 characters and just fill the
  // field.
  std::fill(s.begin() + 73, s.begin() + 91, ' ');
  std::copy_n(model.begin(), std::min<std::size_t>(model.size(), 18), s.begin() + 73);
  return s;
}

}  // namespace sim
