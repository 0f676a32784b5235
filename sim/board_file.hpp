// Board files: one simulated machine described in TOML (see docs/boards.md).
//
// Every key is checked: an unknown key, a value of the wrong type or out of
// range, or an SPD image that cannot be loaded is a BoardFileError naming the
// file, the key, the line where toml++ knows it, and what was expected.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.hpp"

namespace sim {

class BoardFileError : public std::runtime_error {
 public:
  // what() reads "file:line: key: reason" ("file: key: reason" without a
  // line, "file: reason" without a key).
  BoardFileError(std::string file, std::string key, std::size_t line, std::string reason);
  const std::string& file() const noexcept { return file_; }
  const std::string& key() const noexcept { return key_; }  // dotted, e.g. "input.gfx_mem_mb"
  std::size_t line() const noexcept { return line_; }       // 1-based; 0 when unknown
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string file_, key_;
  std::size_t line_;
  std::string reason_;
};

// The largest board file read: a board is a page of TOML.
inline constexpr std::size_t kMaxBoardFileBytes = 1 << 20;

// Reads a board file. SPD image paths are relative to the file's directory.
Board load_board_file(const std::filesystem::path& path);

// The same on text held in memory: `path` names the file in messages and
// gives the directory SPD image paths are relative to.
Board parse_board_text(std::string_view text, const std::filesystem::path& path);

// Sets one key from its text form, as the command line's --set does. `name`
// is a key of [straps] or [input] ("cas_override", "tpm_present"), or any
// section key in dotted form ("controller.comp_busy_reads"). `value` is a
// TOML value: 12, 0x1F, true, "text", [1, 2]. Errors are BoardFileErrors
// whose file is `origin`.
void set_board_key(Board& board, std::string_view name, std::string_view value,
                   std::string_view origin = "--set");

// Every name set_board_key takes, in dotted form.
std::vector<std::string> board_key_names();

// A saved block from 32 hex digits, byte 0 first; spaces and underscores
// between digits are ignored. Throws std::invalid_argument.
std::array<u8, 16> parse_saved_block(std::string_view hex);

// One entry of a board's `expect`. Throws std::invalid_argument.
ExpectedBoot parse_expected_boot(std::string_view text);

// "cold", "resume", "warm-reset", "power-cycle". Throws std::invalid_argument.
BootKind parse_boot_kind(std::string_view name);

// A list of boot kinds separated by commas ("cold,resume").
std::vector<BootKind> parse_scenario(std::string_view list);

}  // namespace sim
