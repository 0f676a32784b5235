// The host build booting the default board on the simulated machine: time
// per boot and per hardware access, against the floor of the same boot's
// accesses replayed on flat register files, and boots per second on every
// core.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "sim/machine.hpp"
#include "sim/spd_image.hpp"

namespace {

using bench::default_board;

// One cold boot of a fresh machine; returns its access count.
sim::u64 cold_boot(const sim::Board& board) {
  sim::Machine m(board);
  auto boots = m.run();
  benchmark::DoNotOptimize(boots.data());
  return boots.at(0).accesses;
}

// The floor: the accesses of a boot against flat register files, with the
// same address decode as the machine and nothing behind it (no device, no
// trace, no checks).
class FlatReplay {
 public:
  explicit FlatReplay(std::vector<sim::Access> trace) : trace_(std::move(trace)) {}
  size_t size() const { return trace_.size(); }

  // Not inlined, so that callgrind can count it by name (scripts/bench.py).
  [[gnu::noinline]] sim::u32 run() {
    sim::u32 sum = 0;
    for (const sim::Access& a : trace_) {
      sim::u8* p = decode(a);
      if (a.kind == sim::Access::read || a.kind == sim::Access::in) {
        sim::u32 v = 0;
        for (unsigned i = 0; i < a.width; ++i) v |= sim::u32{p[i]} << (8 * i);
        sum += v;
      } else {
        for (unsigned i = 0; i < a.width; ++i) p[i] = static_cast<sim::u8>(a.value >> (8 * i));
      }
    }
    return sum;
  }

 private:
  sim::u8* decode(const sim::Access& a) {
    const sim::u32 addr = a.addr;
    if (a.kind == sim::Access::in || a.kind == sim::Access::out) return &ports_[addr & 0xFFF];
    if (const sim::u32 o = addr - sim::kMcBase; o < 0x1000) return &files_[0][o];
    if (const sim::u32 o = addr - sim::kEcamBase; o < 0x10000000) {
      switch (o >> 12) {
        case 0: return &files_[1][o & 0xFFF];
        case 31 << 3: return &files_[2][o & 0xFFF];
        default: return &files_[3][o & 0xFFF];
      }
    }
    return other_.data();  // DRAM, TPM
  }

  std::vector<sim::Access> trace_;
  std::array<std::array<sim::u8, 0x1003>, 4> files_{};
  std::array<sim::u8, 0x1003> ports_{};
  std::array<sim::u8, 4> other_{};
};

FlatReplay replay_of_default_boot(const sim::Board& board) {
  sim::Machine m(board);
  m.run();
  const auto trace = m.trace();
  return FlatReplay({trace.begin(), trace.end()});
}

void BM_HostColdBoot(benchmark::State& state) {
  const sim::Board board = default_board();
  sim::u64 accesses = 0;
  for (auto _ : state) accesses = cold_boot(board);
  const auto total = static_cast<double>(accesses * state.iterations());
  state.counters["accesses"] = static_cast<double>(accesses);
  state.counters["s_per_access"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostColdBoot)->Unit(benchmark::kMicrosecond);

void BM_FlatReplayFloor(benchmark::State& state) {
  FlatReplay replay = replay_of_default_boot(default_board());
  for (auto _ : state) benchmark::DoNotOptimize(replay.run());
  const auto total = static_cast<double>(replay.size() * state.iterations());
  state.counters["accesses"] = static_cast<double>(replay.size());
  state.counters["s_per_access"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlatReplayFloor)->Unit(benchmark::kMicrosecond);

// Both in one loop, so that the ratio compares the same run: each
// iteration boots once and replays that boot's accesses once. Argument 1:
// the board without its DRAM model, so without the end-of-boot DRAM report
// and memory check (the same accesses; what is left is the cost of the
// accesses themselves and the module's own work).
void BM_HostOverFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  sim::Board board = default_board();
  if (state.range(0) == 1) board.dram.model = false;
  FlatReplay replay = replay_of_default_boot(board);
  std::chrono::nanoseconds host{0}, floor{0};
  sim::u64 accesses = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    accesses = cold_boot(board);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(replay.run());
    const auto t2 = Clock::now();
    host += t1 - t0;
    floor += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  const double host_ns = static_cast<double>(host.count()) / n / static_cast<double>(accesses);
  const double floor_ns =
      static_cast<double>(floor.count()) / n / static_cast<double>(replay.size());
  state.counters["host_ns_per_access"] = host_ns;
  state.counters["floor_ns_per_access"] = floor_ns;
  state.counters["ratio"] = host_ns / floor_ns;
}
BENCHMARK(BM_HostOverFloor)->ArgName("without_dram_model")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ColdThenResume(benchmark::State& state) {
  sim::Board board = default_board();
  board.scenario = {sim::BootKind::cold, sim::BootKind::resume};
  for (auto _ : state) {
    sim::Machine m(board);
    benchmark::DoNotOptimize(m.run().data());
  }
}
BENCHMARK(BM_ColdThenResume)->Unit(benchmark::kMicrosecond);

// Every core boots its own machine.
void BM_BootsPerSecondAllCores(benchmark::State& state) {
  const sim::Board board = default_board();
  for (auto _ : state) benchmark::DoNotOptimize(cold_boot(board));
  state.counters["boots_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BootsPerSecondAllCores)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
