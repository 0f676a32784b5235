// The flat flash image of the module run under a CPU emulator (32-bit
// protected mode, flat segments, ring 0), with every memory-mapped register,
// DRAM and I/O port access of the emulated processor served by a
// sim::Machine. Installed as the machine's entry, it replaces the host
// build's mem_init for every boot of that machine; the trace, the outcome and
// the records are then those of the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "ddr2/records.hpp"
#include "sim/machine.hpp"

namespace emu {

// The emulated machine's physical memory map.
inline constexpr std::uint32_t kImageBase = 0xFFFF0000;  // flash, read and execute
inline constexpr std::uint32_t kImageSpan = 0x10000;     // the whole last 64 KB
inline constexpr std::uint32_t kImageMaxBytes = 0xFFF0;  // up to the reset vector
inline constexpr std::uint32_t kStackTop = 0x7F0F0000;   // stack grows down from here
inline constexpr std::uint32_t kStackSpan = 0x10000;     // the stack a boot can use
inline constexpr std::uint32_t kCallerBase = kStackTop - kStackSpan;  // the caller's RAM
inline constexpr std::uint32_t kCallerSpan = 0x20000;
inline constexpr std::uint32_t kInputAddr = 0x7F0F0000;  // MemInitInput
inline constexpr std::uint32_t kOutputAddr = 0x7F0F0100; // MemInitOutput
inline constexpr std::uint32_t kReturnAddr = 0x7F0FF000; // where mem_init returns to

inline constexpr std::uint32_t kCallerCodeBase = 0x7F100000;  // a caller program, when given
inline constexpr std::uint32_t kCallerCodeSpan = 0x10000;

// What one boot of the image cost.
struct EmuFigures {
  std::uint64_t instructions = 0;    // executed instructions, the final hlt included
  std::uint32_t max_stack_bytes = 0; // deepest stack use below the return address
};

struct EmuOptions {
  std::uint32_t entry = kImageBase;  // address of mem_init
  // Count instructions (a hook on every translated block adds the block's
  // instruction count). Without it, `instructions` stays 0 and no
  // instruction limit applies.
  bool count_instructions = true;
  // A boot that executes more instructions than this ends as a hang: a loop
  // that makes no access the machine could see as a poll.
  std::uint64_t instruction_limit = 2'000'000'000;
  // Call a debugger's hooks before every instruction (set_debug_hooks).
  bool debug = false;
  // A caller program, mapped read/execute at kCallerCodeBase: with `entry`
  // set to its function, each boot calls that function as it would call
  // mem_init (same frame, same records), and it calls the image.
  std::vector<std::uint8_t> caller_code{};
};

// The processor's registers, in the order of the debugger's i386 register
// set.
enum class Reg : unsigned { eax, ecx, edx, ebx, esp, ebp, esi, edi, eip, eflags, cs, ss, ds, es, fs, gs };
inline constexpr unsigned kRegs = 16;

// What a debugger is told while a boot of an emulator with
// EmuOptions::debug runs.
class DebugHooks {
 public:
  virtual ~DebugHooks() = default;
  // Before each instruction: `count` instructions of this boot have run.
  // An exception ends the boot and leaves Emulator::run once the records
  // are copied back.
  virtual void before_instruction(std::uint32_t pc, std::uint64_t count) = 0;
};

// The image file and the entry address: the .bin, and the entry point from
// the .elf beside it when there is one.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::uint32_t entry = kImageBase;
};
// Refuses what is not a plausible image before it runs: a file that cannot be
// read, is not exactly kImageMaxBytes long (read only up to that bound), has
// erased flash at its entry, or whose .elf is not an i386 executable of this
// image (entry outside it, loadable bytes other than the .bin's). Throws
// std::runtime_error whose text does not name the .bin (the caller does).
Image load_image(const std::filesystem::path& bin);

class Emulator {
 public:
  // `image` is placed at kImageBase; the rest of the 64 KB reads 0xFF.
  explicit Emulator(std::vector<std::uint8_t> image, EmuOptions options = {});
  explicit Emulator(const Image& image, EmuOptions options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Makes this emulator the entry of `m` for every boot; the emulator must
  // outlive the machine's boots.
  void attach(sim::Machine& m);
  // One call of mem_init(in, out) on the machine. A stop ends it by throwing
  // sim::StopSignal, as the host build's primitives do.
  void run(sim::Machine& m, ddr2::MemInitInput* in, ddr2::MemInitOutput* out);

  // The figures of the last boot, and of every boot so far.
  const EmuFigures& figures() const;
  const std::vector<EmuFigures>& history() const { return history_; }
  void clear_history() { history_.clear(); }

  // ---- for a debugger: during a hook, and between boots ----
  void set_debug_hooks(DebugHooks* hooks);
  std::uint32_t reg(Reg r) const;
  void set_reg(Reg r, std::uint32_t value);
  // Bytes of the caller's RAM, the flash or the caller program; false when
  // a byte lies elsewhere (the device windows are the machine's).
  bool read_memory(std::uint32_t addr, std::uint8_t* out, std::size_t n) const;
  // Into the caller's RAM only; false elsewhere.
  bool write_memory(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n);
  // Instructions the boot being run (or the last one) started, counted one
  // by one for the debug hooks.
  std::uint64_t debug_instructions() const;

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
  std::vector<EmuFigures> history_;
};

}  // namespace emu
