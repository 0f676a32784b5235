// How long a boot would take on the real board, estimated from its trace
// with the cost model of docs/hardware-time.md: the SMBus transfers at the
// bus's clock, the module's waits (its port 0x61 delays, the repeated reads
// of a poll, the DRAM's own waits after each initialisation command) and
// every other access at the board's cost of an uncached memory-mapped or
// port access. The model itself takes no time; this is what the same
// accesses cost on hardware.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/machine.hpp"

namespace tool {

// What the cost model counts in one boot's trace.
struct HardwareCounts {
  // SMBus transactions (a start written to the host control port, ended by
  // the host status showing done or an error) and their bit times.
  unsigned long long smbus_transactions = 0, smbus_bytes = 0, smbus_not_acknowledged = 0,
                     smbus_bits = 0;
  unsigned long long delays = 0;           // port 0x61 reads
  unsigned long long poll_iterations = 0;  // reads that repeat the read of a poll before them
  // DRAM initialisation commands, by the wait each needs.
  unsigned long long dram_nops = 0, dram_precharges = 0, dram_mode_sets = 0, dram_dll_resets = 0,
                     dram_refreshes = 0;
  unsigned long long memory_accesses = 0, port_accesses = 0;  // every other access
};

// The estimate of one boot, in nanoseconds, and what it rests on.
struct HardwareTime {
  HardwareCounts counts;
  unsigned smbus_clock_khz = 0, mmio_ns = 0, port_ns = 0;
  unsigned tck_ps = 0;                 // the boot's memory clock; 0 when unknown
  unsigned trp_clocks = 0, trfc_clocks = 0;
  double smbus_ns = 0, delays_ns = 0, polls_ns = 0, dram_ns = 0, accesses_ns = 0;
  double waits_ns() const { return delays_ns + polls_ns + dram_ns; }
  double total_ns() const { return smbus_ns + waits_ns() + accesses_ns; }
};

// Counts the accesses of each boot as the trace passes on to `next`.
class HardwareTimer : public sim::TraceSink {
 public:
  explicit HardwareTimer(sim::TraceSink* next) : next_(next) {}
  void access(const sim::Access& a) override;
  void note(const std::string& text) override;
  // The counts of the i-th boot; empty counts for a boot it did not see.
  HardwareCounts of_boot(std::size_t i) const { return i < boots_.size() ? boots_[i] : HardwareCounts{}; }

 private:
  sim::TraceSink* next_;
  std::vector<HardwareCounts> boots_;
  bool in_transaction_ = false;
  bool have_last_ = false;
  sim::Access last_{};
  unsigned command_[2] = {0, 0};  // the command field of CH 0x271, per channel
};

// The estimate from the counts, the board's costs and the boot's clock and
// timings (tRP, tRFC in clocks).
HardwareTime estimate_hardware_time(const HardwareCounts& counts, const sim::Board& board,
                                    unsigned tck_ps, unsigned trp_clocks, unsigned trfc_clocks);

// The estimate in JSON: the total and each part in milliseconds, with the
// counts and costs it rests on (docs/json.md).
nlohmann::json hardware_time_json(const HardwareTime& t);

// "41.6 ms", "980 us", "2.4 us": a duration for the reports.
std::string duration_text(double ns);
// "about 42 ms: SMBus 37.7 ms, waits 1.0 ms, register accesses 3.0 ms".
std::string hardware_time_line(const HardwareTime& t);

}  // namespace tool
