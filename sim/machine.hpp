// The simulated platform: address decoding, register files, devices, the
// access trace, resets and the outcome of each boot.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ddr2/records.hpp"
#include "sim/board.hpp"
#include "sim/memory_check.hpp"
#include "sim/regfile.hpp"
#include "sim/types.hpp"

namespace sim {

inline constexpr u32 kMcBase = 0xFED14000;
inline constexpr u32 kEcamBase = 0xE0000000;
inline constexpr u32 kTpmAccess = 0xFED40000;
inline constexpr u32 kDramTop = 0x40000000;  // eight ranks of 128 MB during init

constexpr u32 ecam(u32 dev, u32 fn) { return kEcamBase + (dev << 15) + (fn << 12); }

enum class Outcome { completed, fatal, halted, reset_wait, hang, fault };
const char* outcome_name(Outcome o);

// The platform reaction to a reset request or a scenario step.
enum class ResetKind { power_cycle, full, warm, resume };
const char* reset_kind_name(ResetKind k);
const char* boot_kind_name(BootKind k);

struct Access {
  enum Kind : u8 { read, write, in, out };
  Kind kind;
  u8 width;  // bytes
  u32 addr;  // address or port
  u32 value;
};

struct ResetRequest {
  u8 value;          // written to port 0xCF9
  u8 last_progress;  // progress code shown when it was written
};

struct DramRankReport {
  unsigned rank = 0;
  bool initialised = false;
  std::optional<unsigned> cas_latency, burst_length, write_recovery;
  std::string termination;  // "off", "75", "150", "50", or "" when never set
  std::vector<std::string> violations;
};

struct BootResult {
  unsigned index = 0;       // 1-based within the run
  std::string kind;         // cold, resume, warm-reset, power-cycle, reset
  Outcome outcome = Outcome::completed;
  std::optional<u8> fatal_code;
  u8 last_progress = 0;
  std::vector<u8> progress;  // every byte written to port 0x80
  std::vector<ResetRequest> reset_requests;
  u64 accesses = 0;
  std::string detail;        // fault or hang explanation
  ddr2::MemInitInput input_before{};
  ddr2::MemInitInput input_after{};
  ddr2::MemInitOutput output{};
  bool output_written = false;
  std::array<u8, 16> cmos_block_before{};
  std::array<u8, 16> cmos_block_after{};
  std::vector<DramRankReport> dram;
  bool dram_checked = false;
  // Completed boots: whether the memory works (timings, memory test).
  std::optional<MemoryCheck> memory;
  // Register files as the boot left them.
  RegFile mc, hb, d31f0, d31f3;
};

class Machine;

// A device sees every access to what it claims. Register-file devices act
// through hooks around the Machine's own register files.
class Device {
 public:
  virtual ~Device() = default;
  // Memory outside the register files (TPM, DRAM): claim and serve.
  virtual bool claims(u32 /*addr*/) const { return false; }
  virtual bool accepts_width(u32 /*addr*/, unsigned width, bool /*write*/) const {
    return width == 1 || width == 2 || width == 4;
  }
  virtual u32 read(Machine&, u32 /*addr*/, unsigned /*width*/) { return 0; }
  virtual void write(Machine&, u32 /*addr*/, unsigned /*width*/, u32 /*value*/) {}
  // Ports.
  virtual bool claims_port(u16 /*port*/) const { return false; }
  virtual bool port_width_ok(u16 /*port*/, unsigned width, bool /*write*/) const {
    return width == 1;
  }
  virtual u32 port_read(Machine&, u16 /*port*/, unsigned /*width*/) { return 0xFF; }
  virtual void port_write(Machine&, u16 /*port*/, unsigned /*width*/, u32 /*value*/) {}
  // Register-file hooks: before a read is served, after a write is stored.
  virtual void before_read(Machine&, Region, u32 /*offset*/, unsigned /*width*/) {}
  virtual void after_write(Machine&, Region, u32 /*offset*/, unsigned /*width*/,
                           u32 /*value*/, u32 /*old*/) {}
  // Lifecycle.
  virtual void on_reset(Machine&, ResetKind) {}
  virtual void on_boot_start(Machine&) {}
  virtual void on_boot_end(Machine&, BootResult&) {}
};

// Thrown through the module to end a boot.
struct StopSignal {
  Outcome outcome;
  std::string detail;
};

class Machine {
 public:
  explicit Machine(Board board);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs the board's scenario (or one cold boot), following every reset the
  // module requests with the boot that reset leads to.
  std::vector<BootResult> run();
  // One boot after the given transition of the platform.
  BootResult boot(BootKind kind);
  // Runs any piece of the module on this machine, as a boot would: the
  // accesses are traced and a stop ends the call with its outcome.
  BootResult call(const std::function<void()>& fn);
  // Applies a reset to the platform state (the module is not run).
  void reset(ResetKind kind);

  // ---- access entry points used by the module's primitives ----
  u32 mem_read(u32 addr, unsigned width);
  void mem_write(u32 addr, unsigned width, u32 value);
  u32 port_read(u16 port, unsigned width);
  void port_write(u16 port, unsigned width, u32 value);
  [[noreturn]] void halt();

  // ---- state, for devices and tests ----
  RegFile& regs(Region r);
  const RegFile& regs(Region r) const;
  RegFile& mc() { return mc_; }
  RegFile& hb() { return hb_; }
  RegFile& d31f0() { return d31f0_; }
  RegFile& d31f3() { return d31f3_; }
  std::array<u8, 128>& cmos() { return cmos_; }
  const Board& board() const { return board_; }
  Board& board_mut() { return board_; }
  unsigned boot_number() const { return boot_number_; }
  const std::vector<Access>& trace() const { return trace_; }
  // The trace of every boot so far in the text format.
  std::string trace_text() const;
  void annotate(std::string text);
  void add_device(std::unique_ptr<Device> d);
  // What runs as the module: the host build's mem_init unless replaced (the
  // emulated flash image replaces it). A stop is reported by throwing
  // StopSignal, or through halt().
  using Entry = std::function<void(ddr2::MemInitInput*, ddr2::MemInitOutput*)>;
  void set_entry(Entry e) { entry_ = std::move(e); }
  template <class T>
  T* find_device() {
    for (auto& d : devices_)
      if (auto* p = dynamic_cast<T*>(d.get())) return p;
    return nullptr;
  }
  [[noreturn]] void fault(std::string message);

  // The CMOS locations of the saved block.
  static constexpr std::array<u8, 16> kCmosIndex = {0x85, 0x86, 0x87, 0xA7, 0xA8, 0xA9,
                                                    0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
                                                    0xB0, 0xB1, 0xB2, 0xB3};
  std::array<u8, 16> cmos_block() const;
  void set_cmos_block(const std::array<u8, 16>& b);

  // Limits of hang detection.
  static constexpr u64 kPollLimit = 200000;       // identical reads in a row
  static constexpr u64 kAccessLimit = 20000000;   // accesses in one boot

 private:
  BootResult run_boot(const std::string& kind, u8 boot_mode);
  void record(Access a);
  void apply_straps();
  void apply_pokes(unsigned boot);
  std::optional<Region> decode_region(u32 addr, u32& offset) const;

  Board board_;
  RegFile mc_, hb_, d31f0_, d31f3_;
  std::array<u8, 128> cmos_{};
  std::vector<std::unique_ptr<Device>> devices_;
  Entry entry_;
  std::vector<Access> trace_;
  std::vector<std::pair<size_t, std::string>> notes_;
  unsigned boot_number_ = 0;
  BootResult* current_ = nullptr;
  // Hang detection.
  Access last_read_{};
  u64 same_reads_ = 0;
  u64 boot_accesses_ = 0;
  // State of port 0x80.
  std::optional<u16> last_word_;
  bool last_was_reset_request_ = false;
  std::optional<ResetKind> pending_reset_;
};

std::string hex_bytes(const void* p, size_t n);
// One access as a line of the trace format (without the newline).
std::string format_access(const Access& a);

// The machine the module's accesses go to on this thread.
Machine& current_machine();

}  // namespace sim
