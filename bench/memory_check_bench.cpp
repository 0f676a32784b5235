// What the memory check of a completed boot costs next to the boot itself:
// a cold boot of the default board without the check (no DRAM model), the
// same boot with the DRAM model and the check, and the check alone on the
// registers that boot left, for several sample counts. A large board (four
// dual-rank 2 GB DIMMs, 8 GB with a remap window) shows the check where it
// has the most blocks to test.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.hpp"
#include "sim/machine.hpp"
#include "sim/memory_check.hpp"
#include "sim/spd_generator.hpp"
#include "sim/spd_image.hpp"

namespace {

using bench::default_board;

sim::Board large_board() {
  sim::Board b;
  const auto image =
      sim::load_spd_image(std::string(DDR2_SOURCE_DIR) + "/boards/spd/ddr2-800-555_1gb-x8_2r.hex");
  for (auto& s : b.spd) s = image;
  return b;
}

void boot(benchmark::State& state, sim::Board board) {
  for (auto _ : state) {
    sim::Machine m(board);
    benchmark::DoNotOptimize(m.run());
  }
}

void BM_BootWithoutDramModel(benchmark::State& state) {
  auto b = default_board();
  b.dram.model = false;
  boot(state, b);
}
BENCHMARK(BM_BootWithoutDramModel)->Unit(benchmark::kMicrosecond);

void BM_BootWithMemoryCheck(benchmark::State& state) { boot(state, default_board()); }
BENCHMARK(BM_BootWithMemoryCheck)->Unit(benchmark::kMicrosecond);

void check_alone(benchmark::State& state, const sim::Board& board) {
  sim::Machine m(board);
  const auto r = m.run().at(0);
  sim::MemoryTestOptions options;
  options.extra_samples_per_block = static_cast<unsigned>(state.range(0));
  sim::u64 tested = 0;
  for (auto _ : state) {
    const auto check = sim::check_memory(m.board(), r.mc, r.hb, r.dram, r.dram_checked, options);
    tested = check.addresses_tested;
    benchmark::DoNotOptimize(check);
  }
  state.counters["addresses"] = static_cast<double>(tested);
}

void BM_MemoryCheckAlone(benchmark::State& state) { check_alone(state, default_board()); }
BENCHMARK(BM_MemoryCheckAlone)->Arg(0)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_LargeBoardBoot(benchmark::State& state) { boot(state, large_board()); }
BENCHMARK(BM_LargeBoardBoot)->Unit(benchmark::kMicrosecond);

void BM_LargeBoardMemoryCheckAlone(benchmark::State& state) { check_alone(state, large_board()); }
BENCHMARK(BM_LargeBoardMemoryCheckAlone)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
