// Writes every target's seeds as files: ddr2_fuzz_seeds <dir> gives
// <dir>/<target>/<seed name>, the starting corpus of `make fuzz`.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/harness.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  for (const auto& t : fuzzh::kTargets) {
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / t.name;
    std::filesystem::create_directories(dir);
    for (const auto& s : fuzzh::seeds(t.target)) {
      std::ofstream out(dir / s.name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
      if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", (dir / s.name).c_str());
        return 1;
      }
    }
  }
  return 0;
}
