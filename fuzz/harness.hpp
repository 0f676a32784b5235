// What the fuzz targets run, shared by the libFuzzer executables and by the
// corpus replay in the tests: each target turns its input bytes into a
// machine and the stage (or whole boot) it runs, and judges every outcome.
//
// The `answers` target boots as `boot` does, with every read the machine
// takes answered from the rest of the input (sim::ByteStreamAnswers) where a
// stream for its register has bytes left: any value any register or port,
// DRAM included, can return.
//
// A finding is an outcome the module must never reach: an access the
// platform rejects, the internal table-index stop 0xFF (unless hardware read
// back a value the module has no row for), a hang anywhere but at one of
// the five polls the module does not bound (TPM access, SMBus host status,
// MC 0x130 bit 0, MC 0x180 bit 8, MC 0x1A8 bit 5), or, in `boot`, a
// completed boot configured from the DIMMs alone whose memory check fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/machine.hpp"

namespace fuzzh {

enum class Target { spd, restore, overrides, memory_map, boot, answers, gdb_packets };

struct TargetName {
  Target target;
  const char* name;  // executable ddr2_fuzz_<name>, corpus fuzz/corpus/<name>/
};
inline constexpr TargetName kTargets[] = {{Target::spd, "spd"},
                                          {Target::restore, "restore"},
                                          {Target::overrides, "overrides"},
                                          {Target::memory_map, "memory_map"},
                                          {Target::boot, "boot"},
                                          {Target::answers, "answers"},
                                          {Target::gdb_packets, "gdb_packets"}};

// Input bytes, taken front to back; past the end every read gives the
// default it is asked with, so a short input is a board close to the
// default one.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t take(std::uint8_t dflt = 0) { return at_ < data_.size() ? data_[at_++] : dflt; }
  std::uint16_t take16(std::uint16_t dflt = 0);
  std::uint32_t take32(std::uint32_t dflt = 0);
  // Copies up to n bytes over dst, leaving the rest of dst as it was.
  void fill(void* dst, std::size_t n);
  std::span<const std::uint8_t> rest() const { return data_.subspan(at_); }
  std::size_t left() const { return data_.size() - at_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// How far the answers a boot saw can be trusted: the model's own, or any
// value a read can return (the read-answer hook).
enum class Answers { model, any };

// "" for a documented outcome, else what is wrong. `last` is the boot's last
// access (a hang names the poll it stood at), null when it made none.
std::string judge(const sim::BootResult& r, const sim::Access* last, Answers answers);

// The memory check as an oracle over the boots of one run, in order: "" or
// the first completed boot whose configuration comes from the DIMMs alone
// and fails the check (its timings against the DIMMs, or the memory test),
// with the check's verdict. Not judged: a boot whose record overrides the
// frequency or a timing (an override the DIMMs cannot take is reported, not
// refused), and a boot that builds on a saved block the caller supplied (a
// resume from a block no completed full boot of the run wrote, and the warm
// starts after it). Excused, the module's documented outcomes (the check
// still lists them): a clock slower than a DIMM's tCK max (SPD byte 43) in a
// boot whose block has `tckmax_ok` clear, and a tRFC short only by the
// fraction of SPD byte 40, which the module leaves out.
std::string judge_memory(const std::vector<sim::BootResult>& boots);

// Called on each machine before it runs anything (the emulator attaches
// itself here).
using MachineHook = std::function<void(sim::Machine&)>;

struct RunResult {
  std::vector<sim::BootResult> boots;  // one per boot or stage call
  std::string finding;                 // "" when every outcome is documented
  std::string trace;                   // the machine's trace text
};

RunResult run(Target t, std::span<const std::uint8_t> data, const MachineHook& hook = {});

// The gdb_packets target (fuzz/gdb_packets.cpp): the input as bytes from
// gdb to the debugger stub; it runs no machine.
RunResult run_gdb_packets(std::span<const std::uint8_t> data);

// The libFuzzer entry of a target: a finding is printed and aborts.
int fuzz_one(Target t, const std::uint8_t* data, std::size_t size);

// The shipped SPD images, sorted by name (a slot byte v > 0 picks image
// (v - 1) mod count).
const std::vector<std::vector<std::uint8_t>>& shipped_images();
const std::vector<std::string>& shipped_image_names();

// The SPD image of the default board (DDR2-800 1 GB x8 single rank) and the
// saved block its cold boot leaves.
const std::vector<std::uint8_t>& default_image();
const std::array<std::uint8_t, 16>& default_block();

}  // namespace fuzzh

namespace fuzzh {

// A starting input for a target, built from the layout its run reads, with
// the path it is there to reach.
struct Seed {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
// Every target's seeds: together they reach every path of the module the
// model can show (cold, resume, warm start, resets, revision 0, each FSB and
// frequency, the alternative tables, four dual-rank DIMMs, the stops).
std::vector<Seed> seeds(Target t);
std::vector<Seed> gdb_packet_seeds();

// Dictionary entries of a target (libFuzzer -dict): values its input layout
// carries that random mutation rarely hits. Empty for the stage targets.
struct DictEntry {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
std::vector<DictEntry> dictionary(Target t);
// The entries in libFuzzer's dictionary format, as fuzz/<target>.dict holds them.
std::string dictionary_text(Target t);

}  // namespace fuzzh
