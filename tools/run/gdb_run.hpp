// boot --gdb: the board's boots on the flash image with GDB attached, run
// again from the start whenever gdb goes back in time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "emu/emulator.hpp"
#include "tools/run/run_board.hpp"

namespace tool {

struct GdbOptions {
  std::uint16_t port = 0;  // 0: the system picks a free one (told on standard error)
  bool wait = false;       // stop before the first instruction until gdb attaches
  std::filesystem::path elf;  // the image's ELF, offered to gdb
};

// The last run of the boots (the one gdb let finish), with its trace passed
// on to `trace`; nullopt when gdb killed it (`killed` says where).
std::optional<Run> run_board_under_gdb(const sim::Board& board, emu::Emulator& emulator,
                                       const GdbOptions& g, sim::TraceSink* trace,
                                       std::string& killed);

}  // namespace tool
