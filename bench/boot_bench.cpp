// The flash image booting the default board under the CPU emulator (the
// host build's figures: host_bench.cpp).
#include <benchmark/benchmark.h>

#include <string>

#include "emu/emulator.hpp"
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

// The flash image under the CPU emulator, with its instruction count.
void BM_ImageColdBoot(benchmark::State& state) {
  const sim::Board board = default_board();
  emu::Emulator emulator(emu::load_image(DDR2_IMAGE_PATH));
  for (auto _ : state) {
    sim::Machine m(board);
    emulator.attach(m);
    benchmark::DoNotOptimize(m.run());
  }
  state.counters["instructions"] = static_cast<double>(emulator.figures().instructions);
  state.counters["stack_bytes"] = static_cast<double>(emulator.figures().max_stack_bytes);
}
BENCHMARK(BM_ImageColdBoot)->Unit(benchmark::kMillisecond);

}  // namespace
