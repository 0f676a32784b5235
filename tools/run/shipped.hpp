// The shipped boards (boards/*.toml), booted on every core: how each boot
// ended, for the tools that point at a board showing a code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.hpp"

namespace tool {

struct ShippedBoot {
  unsigned index = 0;
  std::string label;  // "cold", "after-warm-reset", ...
  sim::Outcome outcome = sim::Outcome::completed;
  std::optional<sim::u8> fatal_code;
  sim::u8 last_progress = 0;
  std::vector<sim::u8> progress;
  std::string explanation;  // the stop in words; empty for a completed boot
};

struct ShippedBoard {
  std::string name;  // file name without .toml
  std::filesystem::path path;
  std::vector<ShippedBoot> boots;
};

// Every board file of the directory, by name; a board that does not load is
// left out. Empty when the directory does not exist.
std::vector<ShippedBoard> boot_shipped_boards(const std::filesystem::path& dir);

}  // namespace tool
