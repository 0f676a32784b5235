// libFuzzer target: any SPD bytes, saved block and input record, booted cold
// and then resumed on the default board, must end completed, in a
// documented stop or in the geometry halt; never in an access the platform
// rejects, a hang, or the internal table-index stop.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DDDR2_FUZZ=ON
//   cmake --build build-fuzz --target ddr2_boot_fuzz
//   build-fuzz/ddr2_boot_fuzz -max_total_time=60
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/machine.hpp"
#include "sim/spd_image.hpp"

namespace {

const std::vector<std::uint8_t>& default_image() {
  static const auto image =
      sim::load_spd_image(std::string(DDR2_SOURCE_DIR) + "/boards/spd/ddr2-800-555_1gb-x8_1r.hex");
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Layout of the input: 48 SPD bytes of slot 0, 16 bytes of saved block,
  // then the caller's record; missing bytes keep the default board's.
  sim::Board board;
  auto image = default_image();
  board.spd[0] = image;
  board.spd[2] = image;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 48 && at < size; ++i) (*board.spd[0])[i] = data[at++];
  std::array<sim::u8, 16> block{};
  for (std::size_t i = 0; i < 16 && at < size; ++i) block[i] = data[at++];
  board.saved_block = block;
  auto* input = reinterpret_cast<std::uint8_t*>(&board.input);
  for (std::size_t i = 1; i < sizeof board.input && at < size; ++i) input[i] = data[at++];
  board.scenario = {sim::BootKind::cold, sim::BootKind::resume};

  sim::Machine m(board);
  for (const sim::BootResult& r : m.run()) {
    const bool internal_stop = r.outcome == sim::Outcome::fatal && r.fatal_code == 0xFF;
    if (r.outcome == sim::Outcome::fault || r.outcome == sim::Outcome::hang || internal_stop) {
      std::fprintf(stderr, "boot %u %s: %s %s\n", r.index, sim::boot_label(r).c_str(),
                   sim::outcome_name(r.outcome), r.detail.c_str());
      std::abort();
    }
  }
  return 0;
}
