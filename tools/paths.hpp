// Where the shipped board files live: $DDR2INIT_BOARDS when set, else the
// boards/ directory of the source tree the tool was built from.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace tool {

inline std::filesystem::path boards_dir() {
  if (const char* env = std::getenv("DDR2INIT_BOARDS"); env != nullptr && *env != '\0')
    return env;
#ifdef DDR2INIT_BOARDS_DIR
  return DDR2INIT_BOARDS_DIR;
#else
  // This header sits in tools/ of the source tree.
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "boards";
#endif
}

inline std::filesystem::path default_board() { return boards_dir() / "default.toml"; }

}  // namespace tool
