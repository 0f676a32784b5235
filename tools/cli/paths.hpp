// Where the shipped files live. Boards: $DDR2INIT_BOARDS when set, else
// share/ddr2init/boards beside an installed program (PREFIX/bin/ddr2init),
// else the boards/ directory of the source tree the tool was built from.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tool {

inline std::filesystem::path boards_dir() {
  if (const char* env = std::getenv("DDR2INIT_BOARDS"); env != nullptr && *env != '\0')
    return env;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed =
        exe.parent_path().parent_path() / "share" / "ddr2init" / "boards";
    if (std::filesystem::is_regular_file(installed / "default.toml", ec)) return installed;
  }
#ifdef DDR2INIT_BOARDS_DIR
  return DDR2INIT_BOARDS_DIR;
#else
  // This header sits in tools/cli/ of the source tree.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "boards";
#endif
}

inline std::filesystem::path default_board() { return boards_dir() / "default.toml"; }

// The flash image a bare --image boots: share/ddr2init/ddr2init.bin beside
// an installed program, else the image of the build the tool comes from
// (its ELF lies beside it).
inline std::filesystem::path image_file() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed =
        exe.parent_path().parent_path() / "share" / "ddr2init" / "ddr2init.bin";
    if (std::filesystem::is_regular_file(installed, ec)) return installed;
  }
#ifdef DDR2_IMAGE_PATH
  return DDR2_IMAGE_PATH;
#else
  return {};
#endif
}

}  // namespace tool
