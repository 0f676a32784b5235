// What every subcommand of ddr2init shares: its registration, the usage
// error, and where its output goes.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace tool {

inline constexpr int kUsageError = 2;

// Bad input at the tool's edge: reported on standard error, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A subcommand: its parser and what runs once it matched. Each subcommand
// has one registration function that adds it to the application.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

Command add_boot_command(CLI::App& app);
Command add_spd_command(CLI::App& app);

}  // namespace tool
