// Writes every target's seeds as files: ddr2_fuzz_seeds <dir> gives
// <dir>/<target>/<seed name>, the starting corpus of `make fuzz`.
// ddr2_fuzz_seeds --dict <dir> writes the dictionaries instead,
// <dir>/<target>.dict for the targets that have one (fuzz/ holds them).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fuzz/harness.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool dict = argc == 3 && std::strcmp(argv[1], "--dict") == 0;
  if (argc != 2 && !dict) {
    std::fprintf(stderr, "usage: %s <directory>\n       %s --dict <directory>\n", argv[0], argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[argc - 1];
  for (const auto& t : fuzzh::kTargets) {
    if (dict) {
      if (fuzzh::dictionary(t.target).empty()) continue;
      std::filesystem::create_directories(root);
      const std::string text = fuzzh::dictionary_text(t.target);
      if (!write_file(root / (std::string(t.name) + ".dict"), text.data(), text.size())) return 1;
      continue;
    }
    const std::filesystem::path dir = root / t.name;
    std::filesystem::create_directories(dir);
    for (const auto& s : fuzzh::seeds(t.target))
      if (!write_file(dir / s.name, s.bytes.data(), s.bytes.size())) return 1;
  }
  return 0;
}
