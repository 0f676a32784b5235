// The emulated image served to GDB: breakpoints, stepping, watchpoints on
// the accesses the machine traces, and reverse execution by replay. The
// boots are deterministic, so any earlier point of a run is reached again by
// running the boots once more from the start, on a new machine, and
// stopping there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emu/emulator.hpp"
#include "emu/gdb_remote.hpp"
#include "sim/machine.hpp"

namespace emu {

// A point of a run: boot `boot` (1-based) with `count` of its instructions
// run. The end of a boot (mem_init returned, or the boot stopped) is `count`
// equal to all its instructions; before the next instruction of that boot
// would have been any smaller count.
struct Position {
  unsigned boot = 0;
  std::uint64_t count = 0;
  auto operator<=>(const Position&) const = default;
};

// Thrown out of a run the debugger gives up: the boots run again from the
// start and the session stops them where gdb asked (Rerun), or the debugger
// killed the run (Killed).
struct Rerun {};
struct Killed {
  Position at;
};

// The tool's words for what the session shows.
struct DebugTexts {
  // Where an access lands and the module's name for it: "MC 0x252 (CH0 0x252) Ch::timing".
  std::function<std::string(const sim::Access&)> where;
  // How a boot ended: "fatal 0xE3 after progress 0x08: slot 1, SPD byte 13 ...".
  std::function<std::string(const sim::BootResult&)> boot_end;
  // What a progress code stands for.
  std::function<std::string(std::uint8_t)> progress;
};

class DebugSession final : public gdb::Target, public DebugHooks, public sim::TraceSink {
 public:
  // `elf`: the image's ELF, offered to gdb as the program ("" when none).
  DebugSession(gdb::Listener& listener, bool wait_at_start, DebugTexts texts, std::string elf);
  ~DebugSession() override;

  // Before each run of the boots, the first and every replay: the machine
  // (the session adds a device to it) and the emulator (it sets its hooks).
  // The run's trace goes through the session (it is the trace sink).
  void begin_run(sim::Machine& m, Emulator& e);
  // The run came to its end with the tool's exit status: gdb is told. When
  // no debugger ever attached, waits for one and throws Rerun: the run is
  // then held at its end for it.
  void end_run(int status);
  // The run's trace, recorded as it was made, passed on to `out`.
  void write_trace(sim::TraceSink& out) const;

  // ---- DebugHooks ----
  void before_instruction(std::uint32_t pc, std::uint64_t count) override;
  // ---- TraceSink ----
  void access(const sim::Access& a) override;
  void note(const std::string& text) override;
  // ---- gdb::Target ----
  std::uint32_t reg(unsigned regno) override;
  void set_reg(unsigned regno, std::uint32_t value) override;
  std::size_t read_memory(std::uint32_t addr, std::uint8_t* out, std::size_t n) override;
  std::string write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes) override;
  bool insert_point(gdb::PointKind kind, std::uint32_t addr, std::uint32_t length) override;
  bool remove_point(gdb::PointKind kind, std::uint32_t addr, std::uint32_t length) override;
  std::string monitor(std::string_view command) override;
  std::string exec_file() override { return elf_; }

 private:
  class BootWatch;
  enum class Mode { live, replay, scan };
  struct Watch {
    gdb::PointKind kind;
    std::uint32_t addr, length;
    bool operator==(const Watch&) const = default;
  };
  // A change gdb made while stopped at `at`, made again when a replay
  // passes there.
  struct Edit {
    Position at;
    enum Kind { reg, memory, device } kind;
    unsigned regno = 0;
    std::uint32_t addr = 0, value = 0;
    std::vector<std::uint8_t> bytes;
  };
  struct Hit {
    Watch watch;
    sim::Access access;
    std::size_t number;  // the access's number in its boot, from 1
  };

  void boot_started(unsigned boot);
  void boot_ended(const sim::BootResult& r);
  // Tells gdb of a stop at `here_` and follows its answer.
  void stop(gdb::Stop s);
  void attach();
  void detach();
  void apply_edits(Position at);
  void apply(const Edit& e);
  bool reached(Position at, const gdb::Stop& here);
  std::optional<Position> before(Position p) const;
  std::string store(std::uint32_t addr, std::span<const std::uint8_t> bytes);
  // One stop for the accesses of one instruction that hit (a read-modify-write
  // instruction makes two), told as the trace tells each of them.
  gdb::Stop watch_stop(const std::vector<Hit>& hits) const;
  gdb::Stop end_stop(const sim::BootResult& r) const;
  std::string access_text(const sim::Access& a, std::size_t number, unsigned boot) const;
  // The progress code shown when access `index` of the run (in boot `boot`) was made.
  std::optional<std::uint8_t> step_at(std::size_t index, unsigned boot) const;
  std::string monitor_trace(unsigned n) const;
  std::string monitor_regs(std::string_view args) const;
  std::string monitor_boot() const;
  std::string monitor_progress() const;

  gdb::Listener& listener_;
  bool wait_at_start_;
  DebugTexts texts_;
  std::string elf_;
  std::unique_ptr<gdb::Connection> conn_;
  std::unique_ptr<gdb::Server> server_;
  bool ever_attached_ = false, detached_ = false;
  bool device_writes_ = false;

  // What gdb set.
  std::set<std::uint32_t> soft_breaks_, hard_breaks_;
  std::vector<Watch> watches_;
  std::vector<Edit> edits_;

  // Where the run is heading: live (gdb's resume decides), replay (to
  // target_, quietly, then stop with target_stop_), scan (to target_,
  // noting the last stop on the way, then replay to it).
  Mode mode_ = Mode::live;
  Position target_;
  gdb::Stop target_stop_;
  std::optional<Position> found_;
  gdb::Stop found_stop_;
  std::vector<Hit> found_hits_;  // the hits of the instruction at found_
  gdb::Resume resume_;

  // The run.
  sim::Machine* machine_ = nullptr;
  Emulator* emulator_ = nullptr;
  unsigned boot_ = 0;
  std::uint64_t count_ = 0;  // instructions of this boot run (the one running is not)
  Position here_;            // where the run is stopped, while gdb is told
  std::vector<Hit> hits_;   // accesses that hit a watchpoint, told before the next instruction
  std::size_t edit_next_ = 0;
  std::vector<std::uint64_t> totals_;  // instructions of each boot that ended, by boot - 1
  std::vector<std::string> labels_;    // "1 cold", from the trace's boot notes
  std::vector<std::string> ends_;      // how each boot that ended ended
  std::vector<sim::Access> trace_;
  std::vector<std::pair<std::size_t, std::string>> notes_;
  std::vector<std::size_t> boot_first_;  // index in trace_ of each boot's first access
};

}  // namespace emu
