#include "tools/run/hardware_time.hpp"

#include <fmt/format.h>

#include "ddr2/platform.hpp"
#include "ddr2/registers.hpp"

namespace tool {

namespace {

using ddr2::AddressMap;
using ddr2::Ports;

// The host control port's start bit, and the host status bits that end a
// transaction: done (bit 1), the device did not acknowledge (bit 2), a bus
// collision or a failed transaction (bits 3 and 4).
constexpr sim::u32 kSmbusStart = 0x40;
constexpr sim::u32 kSmbusDone = 0x02, kSmbusNoAck = 0x04, kSmbusEnded = 0x1E;

// Bit times of a byte-data read on the bus: start, address and write bit
// with its acknowledge (9), the command byte (9), a repeated start, address
// and read bit (9), the data byte with the host's not-acknowledge (9), stop.
// A device that does not answer is left after its address: start, 9, stop.
constexpr unsigned kByteReadBits = 1 + 9 + 9 + 1 + 9 + 9 + 1;
constexpr unsigned kNoAckBits = 1 + 9 + 1;

// The registers the module polls until a bit changes: the TPM access
// register, the compensation busy bit, the phase sampler's done bit and the
// receive-enable preparation bit.
constexpr sim::u32 kPhaseSampler = AddressMap::mc_base + 0x180;
constexpr sim::u32 kRcvenPrep = AddressMap::mc_base + 0x1A8;
bool polled(sim::u32 addr) {
  return addr == AddressMap::tpm_access || addr == ddr2::Mc::comp_ctl_byte.address() ||
         addr == kPhaseSampler || addr == kRcvenPrep;
}

// The command field of CH 0x271 (bits 3:1 of the byte written) and what a
// DRAM read issues under it.
enum : unsigned { kNop = 1, kPrecharge = 2, kModeSet = 3, kExtModeSet = 4, kRefresh = 6 };
// A8 of the mode register, DLL reset, at system address bit 11.
constexpr sim::u32 kDllReset = 0x800;

// The DRAM's own waits after its initialisation commands (JEDEC DDR2):
// 400 ns after the first NOP with the clock enabled, tRPA (tRP and one clock)
// after a precharge of all banks, tMRD (2 clocks) after a mode-register set,
// 200 clocks for the DLL to lock after a reset of it, tRFC after a refresh.
constexpr double kNopWaitNs = 400;
constexpr unsigned kModeSetClocks = 2, kDllLockClocks = 200;

}  // namespace

void HardwareTimer::note(const std::string& text) {
  if (next_) next_->note(text);
  if (!text.starts_with("boot ")) return;
  boots_.emplace_back();
  in_transaction_ = have_last_ = false;
  command_[0] = command_[1] = 0;
}

void HardwareTimer::access(const sim::Access& a) {
  if (next_) next_->access(a);
  if (boots_.empty()) boots_.emplace_back();
  HardwareCounts& c = boots_.back();
  const bool port = a.kind == sim::Access::in || a.kind == sim::Access::out;
  const bool repeated = have_last_ && last_.kind == a.kind && last_.addr == a.addr && last_.width == a.width;
  last_ = a;
  have_last_ = true;
  if (port) {
    if (a.kind == sim::Access::out && a.addr == Ports::smbus_control && (a.value & kSmbusStart)) {
      in_transaction_ = true;
      ++c.smbus_transactions;
    } else if (a.kind == sim::Access::in && a.addr == Ports::smbus_status && in_transaction_) {
      // The status reads of a transaction wait out the transfer on the bus:
      // its bit times are their time.
      if (a.value & kSmbusEnded) {
        in_transaction_ = false;
        if (a.value & kSmbusNoAck) {
          ++c.smbus_not_acknowledged;
          c.smbus_bits += kNoAckBits;
        } else {
          c.smbus_bytes += (a.value & kSmbusDone) && !(a.value & 0x18) ? 1 : 0;
          c.smbus_bits += kByteReadBits;
        }
      }
      return;
    } else if (a.kind == sim::Access::in && a.addr == Ports::delay) {
      ++c.delays;
      return;
    }
    ++c.port_accesses;
    return;
  }
  if (a.kind == sim::Access::read && repeated && polled(a.addr)) {
    ++c.poll_iterations;
    return;
  }
  ++c.memory_accesses;
  if (a.kind == sim::Access::write && a.width == 1)
    for (unsigned ch = 0; ch < 2; ++ch)
      if (a.addr == ddr2::Ch::command.address(ch)) command_[ch] = (a.value >> 1) & 7;
  if (a.kind == sim::Access::read && a.addr < sim::kDramTop) {
    const unsigned channel = a.addr / AddressMap::rank_stride / 4;
    switch (command_[channel & 1]) {
      case kNop: ++c.dram_nops; break;
      case kPrecharge: ++c.dram_precharges; break;
      case kModeSet: ++((a.addr & kDllReset) ? c.dram_dll_resets : c.dram_mode_sets); break;
      case kExtModeSet: ++c.dram_mode_sets; break;
      case kRefresh: ++c.dram_refreshes; break;
      default: break;  // a data read
    }
  }
}

HardwareTime estimate_hardware_time(const HardwareCounts& counts, const sim::Board& board,
                                    unsigned tck_ps, unsigned trp_clocks, unsigned trfc_clocks) {
  HardwareTime t;
  t.counts = counts;
  t.smbus_clock_khz = board.smbus_clock_khz;
  t.mmio_ns = board.access_cost.mmio_ns;
  t.port_ns = board.access_cost.port_ns;
  t.tck_ps = tck_ps;
  t.trp_clocks = trp_clocks;
  t.trfc_clocks = trfc_clocks;
  const double bit_ns = 1e6 / t.smbus_clock_khz, tck_ns = tck_ps / 1000.0;
  t.smbus_ns = static_cast<double>(counts.smbus_bits) * bit_ns;
  t.delays_ns = static_cast<double>(counts.delays) * t.port_ns;
  t.polls_ns = static_cast<double>(counts.poll_iterations) * t.mmio_ns;
  t.dram_ns = static_cast<double>(counts.dram_nops) * kNopWaitNs +
              static_cast<double>(counts.dram_precharges) * (trp_clocks + 1) * tck_ns +
              static_cast<double>(counts.dram_mode_sets) * kModeSetClocks * tck_ns +
              static_cast<double>(counts.dram_dll_resets) * kDllLockClocks * tck_ns +
              static_cast<double>(counts.dram_refreshes) * trfc_clocks * tck_ns;
  t.accesses_ns = static_cast<double>(counts.memory_accesses) * t.mmio_ns +
                  static_cast<double>(counts.port_accesses) * t.port_ns;
  return t;
}

nlohmann::json hardware_time_json(const HardwareTime& t) {
  const HardwareCounts& c = t.counts;
  auto ms = [](double ns) { return ns / 1e6; };
  return {
      {"total_ms", ms(t.total_ns())},
      {"smbus",
       {{"ms", ms(t.smbus_ns)},
        {"clock_khz", t.smbus_clock_khz},
        {"transactions", c.smbus_transactions},
        {"bytes_read", c.smbus_bytes},
        {"not_acknowledged", c.smbus_not_acknowledged},
        {"bit_times", c.smbus_bits}}},
      {"waits",
       {{"ms", ms(t.waits_ns())},
        {"delays", {{"ms", ms(t.delays_ns)}, {"reads", c.delays}}},
        {"polls", {{"ms", ms(t.polls_ns)}, {"iterations", c.poll_iterations}}},
        {"dram",
         {{"ms", ms(t.dram_ns)},
          {"tck_ps", t.tck_ps},
          {"nops", c.dram_nops},
          {"precharges", c.dram_precharges},
          {"mode_register_sets", c.dram_mode_sets},
          {"dll_resets", c.dram_dll_resets},
          {"refreshes", c.dram_refreshes}}}}},
      {"register_accesses",
       {{"ms", ms(t.accesses_ns)},
        {"memory", c.memory_accesses},
        {"port", c.port_accesses},
        {"mmio_ns", t.mmio_ns},
        {"port_ns", t.port_ns}}},
  };
}

std::string duration_text(double ns) {
  if (ns == 0) return "0 ms";
  if (ns >= 100e6) return fmt::format("{:.0f} ms", ns / 1e6);
  if (ns >= 1e6) return fmt::format("{:.1f} ms", ns / 1e6);
  if (ns >= 100e3) return fmt::format("{:.0f} us", ns / 1e3);
  if (ns >= 1e3) return fmt::format("{:.1f} us", ns / 1e3);
  return fmt::format("{:.0f} ns", ns);
}

std::string hardware_time_line(const HardwareTime& t) {
  const double total = t.total_ns();
  const std::string about = total >= 10e6 ? fmt::format("{:.0f} ms", total / 1e6) : duration_text(total);
  return fmt::format("about {}: SMBus {}, waits {}, register accesses {}", about,
                     duration_text(t.smbus_ns), duration_text(t.waits_ns()),
                     duration_text(t.accesses_ns));
}

}  // namespace tool
