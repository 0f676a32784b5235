// How long the host build takes to boot simulated boards, and how many
// hardware accesses a boot makes.
#include <benchmark/benchmark.h>

#include <string>

#include "sim/machine.hpp"
#include "sim/spd_image.hpp"

namespace {

sim::Board default_board() {
  sim::Board b;
  const auto image =
      sim::load_spd_image(std::string(DDR2_SOURCE_DIR) + "/boards/spd/ddr2-800-555_1gb-x8_1r.hex");
  b.spd[0] = image;
  b.spd[2] = image;
  return b;
}

void BM_ColdBoot(benchmark::State& state) {
  const sim::Board board = default_board();
  sim::u64 accesses = 0;
  for (auto _ : state) {
    sim::Machine m(board);
    auto boots = m.run();
    // Overwritten on each pass, so the counter shows the accesses of the last iteration's first
    // boot and not a sum; at() throws if the run returned no boots.
    accesses = boots.at(0).accesses;
    benchmark::DoNotOptimize(boots);
  }
  state.counters["accesses"] = static_cast<double>(accesses);
}
BENCHMARK(BM_ColdBoot)->Unit(benchmark::kMillisecond);

void BM_ColdThenResume(benchmark::State& state) {
  sim::Board board = default_board();
  // One run() covers both boots, so the time reported is that of the pair plus building the
  // Machine, not that of the resume alone.
  board.scenario = {sim::BootKind::cold, sim::BootKind::resume};
  for (auto _ : state) {
    sim::Machine m(board);
    benchmark::DoNotOptimize(m.run());
  }
}
BENCHMARK(BM_ColdThenResume)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
