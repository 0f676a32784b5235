// The libFuzzer entry of one target; the build makes one executable per
// target, naming it with DDR2_FUZZ_TARGET (fuzz/harness.hpp has the list).
#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzh::fuzz_one(fuzzh::Target::DDR2_FUZZ_TARGET, data, size);
}
