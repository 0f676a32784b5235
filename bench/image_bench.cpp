// The flash image booting the default board under the CPU emulator: time
// per boot, with the instructions the image executes and the stack it uses
// as counters (exact figures of the emulator, the same on every run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "emu/emulator.hpp"
#include "sim/board_file.hpp"
#include "sim/machine.hpp"

namespace {

sim::Board default_board() {
  return sim::load_board_file(std::string(DDR2_SOURCE_DIR) + "/boards/default.toml");
}

void report(benchmark::State& state, const emu::EmuFigures& figures) {
  state.counters["instructions"] = static_cast<double>(figures.instructions);
  state.counters["stack_bytes"] = static_cast<double>(figures.max_stack_bytes);
  state.counters["boots_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One emulator for all boots, as the tests and the command line use it: the
// image's code is translated on the first boot and reused after it.
void BM_ImageColdBoot(benchmark::State& state) {
  const sim::Board board = default_board();
  emu::Emulator emulator(emu::load_image(DDR2_IMAGE_PATH));
  for (auto _ : state) {
    sim::Machine m(board);
    emulator.attach(m);
    benchmark::DoNotOptimize(m.run());
  }
  report(state, emulator.figures());
}
BENCHMARK(BM_ImageColdBoot)->Unit(benchmark::kMillisecond);

// A new emulator for every boot: setting up Unicorn and translating the
// image's code each time.
void BM_ImageColdBootFreshEmulator(benchmark::State& state) {
  const sim::Board board = default_board();
  const emu::Image image = emu::load_image(DDR2_IMAGE_PATH);
  emu::EmuFigures figures;
  for (auto _ : state) {
    emu::Emulator emulator(image);
    sim::Machine m(board);
    emulator.attach(m);
    benchmark::DoNotOptimize(m.run());
    figures = emulator.figures();
  }
  report(state, figures);
}
BENCHMARK(BM_ImageColdBootFreshEmulator)->Unit(benchmark::kMillisecond);

// A boot with a debugger's hook before every instruction that looks for a
// position and a breakpoint and finds neither: what each replay of a
// reverse step or continue under boot --gdb costs for this boot.
class LookingHooks final : public emu::DebugHooks {
 public:
  void before_instruction(std::uint32_t pc, std::uint64_t count) override {
    if (count == target_ || pc == breakpoint_) ++seen_;
  }
  unsigned seen_ = 0;

 private:
  std::uint64_t target_ = ~0ull;
  std::uint32_t breakpoint_ = 0;
};

void BM_ImageColdBootDebugHooks(benchmark::State& state) {
  const sim::Board board = default_board();
  emu::Emulator emulator(emu::load_image(DDR2_IMAGE_PATH), emu::EmuOptions{.debug = true});
  LookingHooks hooks;
  emulator.set_debug_hooks(&hooks);
  for (auto _ : state) {
    sim::Machine m(board);
    emulator.attach(m);
    benchmark::DoNotOptimize(m.run());
  }
  benchmark::DoNotOptimize(hooks.seen_);
  report(state, emulator.figures());
}
BENCHMARK(BM_ImageColdBootDebugHooks)->Unit(benchmark::kMillisecond);

// Every shipped board's run under one emulator: the deepest stack and the
// most instructions of any of their boots.
void BM_ImageShippedBoards(benchmark::State& state) {
  std::vector<sim::Board> boards;
  for (const auto& f : std::filesystem::directory_iterator(std::string(DDR2_SOURCE_DIR) + "/boards"))
    if (f.path().extension() == ".toml") boards.push_back(sim::load_board_file(f.path()));
  emu::Emulator emulator(emu::load_image(DDR2_IMAGE_PATH));
  emu::EmuFigures most;
  std::size_t boots = 0;
  for (auto _ : state) {
    emulator.clear_history();
    for (const sim::Board& board : boards) {
      sim::Machine m(board);
      emulator.attach(m);
      benchmark::DoNotOptimize(m.run());
    }
    boots = emulator.history().size();
    for (const emu::EmuFigures& f : emulator.history()) {
      most.instructions = std::max(most.instructions, f.instructions);
      most.max_stack_bytes = std::max(most.max_stack_bytes, f.max_stack_bytes);
    }
  }
  state.counters["boards"] = static_cast<double>(boards.size());
  state.counters["boots"] = static_cast<double>(boots);
  state.counters["peak_stack_bytes"] = static_cast<double>(most.max_stack_bytes);
  state.counters["most_instructions"] = static_cast<double>(most.instructions);
}
BENCHMARK(BM_ImageShippedBoards)->Unit(benchmark::kMillisecond);

}  // namespace
