// One picture of a boot: the memory map to scale and the receive-enable
// lanes, or the samples of a receive-enable search that stopped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/run/run_board.hpp"

namespace tool {

// One sample of the receive-enable search: a read of a lane's status byte,
// the delay its channel was set to then, and whether the strobe bit was set.
struct RcvenSample {
  unsigned channel = 0, lane = 0;
  unsigned coarse = 0, quarter = 0, fine = 0;  // CH 0x248 bits 20:16, CH 0x53D bits 3:2, CH 0x52C bits 3:0
  bool high = false;                           // the status byte's strobe bit
};

// Notes the receive-enable samples of each boot as the accesses go by, and
// passes every access and note on unchanged.
class RcvenSamples : public sim::TraceSink {
 public:
  explicit RcvenSamples(sim::TraceSink* next) : next_(next) {}
  void access(const sim::Access& a) override;
  void note(const std::string& text) override;
  // The samples of boot i (0-based) of the run, in the order they were taken.
  const std::vector<RcvenSample>& of_boot(std::size_t i) const;

 private:
  struct Delay {
    unsigned coarse = 0, quarter = 0, fine = 0;
  };
  sim::TraceSink* next_;
  std::vector<std::vector<RcvenSample>> boots_;
  std::array<Delay, 2> delay_{};
  bool searching_ = false;
};

struct SvgOptions {
  // The boot to draw (0-based); none: the last boot that got as far as the
  // memory map, else the last boot.
  std::optional<std::size_t> boot;
  // The receive-enable samples of every boot; none: not recorded.
  const RcvenSamples* samples = nullptr;
};

std::string svg_report(const Run& run, const SvgOptions& opts = {});

}  // namespace tool
