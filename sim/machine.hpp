// The simulated platform: address decoding, register files, devices, the
// access trace, resets and the outcome of each boot.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
inline constexpr u32 kEcamSize = 0x10000000;  // bus 0..255
inline constexpr u32 kTpmWindow = 0x1000;     // locality 0

constexpr u32 ecam(u32 dev, u32 fn) { return kEcamBase + (dev << 15) + (fn << 12); }

enum class Outcome { completed, fatal, halted, reset_wait, hang, fault, power_loss };
const char* outcome_name(Outcome o);

// The platform reaction to a reset request or a scenario step; power_loss
// is what an injected power loss leaves (docs/reset-model.md).
enum class ResetKind { power_cycle, full, warm, resume, power_loss };
const char* reset_kind_name(ResetKind k);
const char* boot_kind_name(BootKind k);

struct Access {
  enum Kind : u8 { read, write, in, out };
  Kind kind;
  u8 width;  // bytes
  u32 addr;  // address or port
  u32 value;
};

// The accesses of every boot so far, in a buffer reserved up front: the
// slots are allocated (and kept between machines of a thread), and a record
// is one store into the next of them.
class TraceBuffer {
 public:
  TraceBuffer();
  ~TraceBuffer();
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;
  // The next slot, or nullptr where the reserved slots end or the limit set
  // by stop_after is reached (next() then takes it, unless the machine's
  // trace goes to a sink).
  Access* try_next() { return next_ != stop_ ? next_++ : nullptr; }
  // The next slot, growing the buffer as needed.
  Access& next();
  // try_next refuses from n slots after the present end on.
  void stop_after(size_t n);
  size_t size() const { return static_cast<size_t>(next_ - data_); }
  std::span<const Access> view() const { return {data_, size()}; }

 private:
  void grow();
  void place_stop();
  std::vector<Access> slots_;  // every slot allocated; the first size() recorded
  Access* data_ = nullptr;
  Access* next_ = nullptr;
  Access* stop_ = nullptr;     // the end of the slots or the limit, the nearer
  size_t limit_ = 0;           // as an index
};

struct ResetRequest {
  u8 value;          // written to port 0xCF9
  u8 last_progress;  // progress code shown when it was written
};

struct DramRankReport {
  unsigned rank = 0;
  bool initialised = false;
  std::optional<unsigned> cas_latency, burst_length, write_recovery;
  std::optional<bool> burst_interleaved;  // MRS A3, with a mode register
  std::optional<bool> dll_enabled;        // EMRS(1) A0 clear, with an extended mode register
  std::string termination;  // "off", "75", "150", "50", or "" when never set
  std::vector<std::string> violations;
};

struct BootResult {
  unsigned index = 0;       // 1-based within the run
  // The scenario step the boot belongs to; a boot that follows a reset the
  // module requested also names that reset.
  BootKind kind = BootKind::cold;
  std::optional<ResetKind> after_reset;
  bool call = false;        // a piece of the module run by Machine::call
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

// The boot's kind as the trace and the reports name it: "cold", "resume",
// "warm-reset", "power-cycle", "after-full-reset", "after-warm-reset" (or
// "call" for Machine::call).
std::string boot_label(const BootResult& r);

class Machine;

// Receives the trace as it is made (a note comes before the access that
// follows it), in place of the Machine's own trace buffer.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void access(const Access& a) = 0;
  virtual void note(const std::string& text) = 0;
};

// The address spaces the machine decodes. The first four are the register
// files of `Region` (in the same order); `io` is the processor's port space
// (offset = port number).
enum class Space : u8 { mc, hb, d31f0, d31f3, tpm, dram, io };
inline constexpr unsigned kSpaces = 7;
inline constexpr unsigned kRegisterSpaces = 4;  // Space::mc .. Space::d31f3
constexpr Space space_of(Region r) { return static_cast<Space>(r); }
const char* space_name(Space s);

// Access widths a claim takes, as a mask.
inline constexpr u8 kByte = 1, kWord = 2, kDword = 4;
inline constexpr u8 kAnyWidth = kByte | kWord | kDword;

// Registers (or ports) a device answers: `size` bytes (ports) from `offset`
// in `space`, the widths it takes in each direction (0: that direction is
// not taken), and the write-1-to-clear bits of its first four bytes (bit 8n
// is bit 0 of byte offset + n). Writes through Machine::store keep a
// write-1-to-clear bit when 0 is written and clear it when 1 is written.
struct Claim {
  Space space = Space::mc;
  u32 offset = 0;
  u32 size = 1;
  u8 read_widths = 0;
  u8 write_widths = 0;
  u32 w1c = 0;
  // Reads return what is stored and have no effect: the machine serves
  // them from the register file and the device sees only the writes.
  bool reads_stored = false;
  // Writes are stored and the device hears of a write only through
  // Device::rose, when it sets some of these bits of the bytes it writes
  // from 0 to 1 (bit 8n is bit 0 of byte offset + n, of the first four
  // bytes): a control whose edge starts the device's work. Not with
  // write-1-to-clear bits.
  u32 rising = 0;
  bool operator==(const Claim&) const = default;
};
// A claim of `size` bytes of a register file taking, in both directions, the
// widths the module uses in that file.
Claim register_claim(Region r, u32 offset, u32 size = 4);
// The widths the module uses in each register file: MC byte, word and
// dword; HB byte, word and dword; D31F0 byte and dword; D31F3 byte.
u8 region_widths(Region r);

// A reset as the devices are told of it: its kind, and the register files as
// they stood when it came. Each device puts its own registers into the state
// this kind of reset leaves them in: a register file's plain device clears
// the whole file, and the devices told after it put back what their
// registers keep (from `before`) and latch their straps from the board.
struct Reset {
  ResetKind kind;
  const std::array<RegFile, 4>& files;  // in the order of Region
  const RegFile& before(Region r) const { return files[static_cast<unsigned>(r)]; }
};

// A device of the platform. It claims registers and ports when it is added
// to the machine; every access to a claimed register then goes to it alone,
// and only with a width the claim takes (anything else is a fault). The
// bytes of a register file nobody claims are the plain register file of
// their region: reads return what was last written.
class Device {
 public:
  virtual ~Device() = default;
  // Asked once, when the device is added. Two devices may not claim the same
  // byte (a register file's plain device gives way to any claim).
  virtual std::vector<Claim> claims(const Machine&) const { return {}; }
  // An access to a claimed register. The defaults serve the register file
  // of a register space as stored (Machine::stored / Machine::store).
  virtual u32 read(Machine& m, Space s, u32 offset, unsigned width);
  virtual void write(Machine& m, Space s, u32 offset, unsigned width, u32 value);
  // A write to a claim with `rising` bits, after it is stored: `bits` are
  // the claim's bits it set from 0 to 1 (as a value of the write's width).
  virtual void rose(Machine&, Space, u32 /*offset*/, unsigned /*width*/, u32 /*bits*/) {}
  // The byte at `offset` as a debugger sees it now, without the effects a
  // read by the module has (a status that clears, a counter that moves on).
  // The default: the register file's byte for a register space, nothing for
  // the others.
  virtual std::optional<u8> peek(const Machine& m, Space s, u32 offset) const;
  // A poll of a claimed register that never ends: what it waits for, as
  // the hang's detail ("" for the machine's own text).
  virtual std::string endless_poll(Space, u32 /*offset*/, unsigned /*width*/) const { return {}; }
  // Bytes a device keeps up to date only when they are read: before the
  // machine hands its register files out whole (the end of a boot or a
  // call) or changes one directly (a debugger's poke), the device puts them
  // into the file.
  virtual void settle(Machine&) {}
  // Lifecycle. A reset is told to every device in the order they were added
  // (the plain register files first); each keeps its own rules of what
  // survives which kind.
  virtual void on_reset(Machine&, const Reset&) {}
  virtual void on_boot_start(Machine&) {}
  virtual void on_boot_end(Machine&, BootResult&) {}
};

// Answers to reads in place of the devices (for fuzzing): asked for every
// memory and port read the machine takes (after its address and width are
// checked), before the device. A value given is the read's value and the
// device is not asked; none lets the device answer.
class ReadAnswers {
 public:
  virtual ~ReadAnswers() = default;
  // kind is Access::read or Access::in; addr the address or port.
  virtual std::optional<u32> answer(Access::Kind kind, u32 addr, unsigned width) = 0;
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
  // Tells every device of a reset of the platform (the module is not run).
  void reset(ResetKind kind);

  // ---- access entry points used by the module's primitives ----
  u32 mem_read(u32 addr, unsigned width);
  void mem_write(u32 addr, unsigned width, u32 value);
  // A read-modify-write: the read, then the write of op(what it returned),
  // each an access of its own as mem_read and mem_write make it.
  template <class Op>
  void mem_update(u32 addr, unsigned width, Op op);
  u32 port_read(u16 port, unsigned width);
  void port_write(u16 port, unsigned width, u32 value);
  [[noreturn]] void halt();

  // ---- what a debugger sees and changes (not traced, no device told) ----
  // The byte a register or device window holds at `addr` now, read without
  // side effects; nullopt for DRAM (a read there is a command to the DRAM
  // model) and for addresses nothing decodes.
  std::optional<u8> peek(u32 addr) const;
  // Stores a byte into the register file behind `addr`; false where no
  // register file lies behind it.
  bool poke(u32 addr, u8 value);

  // ---- what the platform devices report to the machine ----
  // A progress byte written to port 0x80.
  void note_progress(u8 code);
  // A word written to port 0x80 (0xEEcc: the fatal stop with code cc).
  void note_post_word(u16 word);
  // A byte written to the reset control port 0xCF9.
  void note_reset_request(u8 value);
  // The stored contents of a register file, and a store into it that keeps
  // the write-1-to-clear bits of the claims.
  u32 stored(Space s, u32 offset, unsigned width) const {
    return file(s).get(offset, width);
  }
  void store(Space s, u32 offset, unsigned width, u32 value) {
    if (has_w1c(s)) [[unlikely]]
      store_w1c(s, offset, width, value);
    else
      file(s).put(offset, width, value);
  }

  // ---- state, for devices and tests ----
  RegFile& regs(Region r) { return files_[static_cast<unsigned>(r)]; }
  const RegFile& regs(Region r) const { return files_[static_cast<unsigned>(r)]; }
  RegFile& mc() { return regs(Region::mc); }
  RegFile& hb() { return regs(Region::hb); }
  RegFile& d31f0() { return regs(Region::d31f0); }
  RegFile& d31f3() { return regs(Region::d31f3); }
  std::array<u8, 128>& cmos() { return cmos_; }
  const Board& board() const { return board_; }
  Board& board_mut() { return board_; }
  unsigned boot_number() const { return boot_number_; }
  std::span<const Access> trace() const { return trace_.view(); }
  // The trace of every boot so far in the text format.
  std::string trace_text() const;
  void annotate(std::string text);
  // With a sink the trace goes to it as it is made and is not kept here.
  void set_trace_sink(TraceSink* sink) {
    sink_ = sink;
    if (sink_ != nullptr) trace_.stop_after(0);  // every access takes the way to the sink
  }
  void add_device(std::unique_ptr<Device> d);
  // What runs as the module: the host build's mem_init unless replaced (the
  // emulated flash image replaces it). A stop is reported by throwing
  // StopSignal, or through halt().
  using Entry = std::function<void(ddr2::MemInitInput*, ddr2::MemInitOutput*)>;
  void set_entry(Entry e) { entry_ = std::move(e); }
  // Reads answered in place of the devices; null (the default): none.
  void set_read_answers(ReadAnswers* answers) { answers_ = answers; }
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

  // Ports from this one up are never decoded.
  static constexpr u32 kPortsDecoded = 0x1000;

  // Limits of hang detection.
  static constexpr u64 kPollLimit = 200000;       // identical reads in a row
  static constexpr u64 kAccessLimit = 20000000;   // accesses in one boot

 private:
  friend class Device;  // the default register access
  BootResult run_boot(BootKind kind, std::optional<ResetKind> after_reset, u8 boot_mode);
  void record(Access::Kind kind, unsigned width, u32 addr, u32 value);
  // With a sink, at the end of the reserved slots and past the limit of a
  // boot.
  [[gnu::noinline]] void record_slow(Access::Kind kind, unsigned width, u32 addr, u32 value);
  void check_poll(const Access& a);
  // The accesses of this boot (or call) so far.
  u64 boot_accesses() const {
    return sink_ != nullptr ? sink_accesses_ : trace_.size() - boot_first_;
  }
  void start_counting();
  // The accesses that leave the common path: a device's register, a fault,
  // answered reads.
  [[gnu::noinline]] u32 mem_read_slow(u32 addr, unsigned width);
  [[gnu::noinline]] void mem_write_slow(u32 addr, unsigned width, u32 value);
  [[gnu::noinline]] u32 port_read_slow(u16 port, unsigned width);
  [[gnu::noinline]] void port_write_slow(u16 port, unsigned width, u32 value);
  [[noreturn]] void too_many_accesses();
  // The register file of a register space (a logic error for the others).
  RegFile& file(Space s) {
    if (static_cast<unsigned>(s) >= files_.size()) [[unlikely]]
      no_file(s);
    return files_[static_cast<unsigned>(s)];
  }
  const RegFile& file(Space s) const { return const_cast<Machine*>(this)->file(s); }
  [[noreturn]] static void no_file(Space s);
  void store_w1c(Space s, u32 offset, unsigned width, u32 value);
  bool has_w1c(Space s) const;
  [[noreturn]] void endless_poll(const Access& a);
  void lose_power();
  [[noreturn]] void cut_before_write(Access::Kind kind, unsigned width, u32 addr, u32 value);
  void apply_pokes(unsigned boot);
  void settle_devices();

  // Routing: every space has a table of its bytes (ports), each naming the
  // device that owns it (0: nobody, else devices_[owner - 1]) and the
  // widths it takes.
  // Slot::widths and Slot::ok bit 3: reads served from the register file;
  // bit 7: writes stored, the owner told of rising bits (Claim::rising).
  static constexpr u8 kStoredReads = 0x08;
  static constexpr u8 kStoredWrites = 0x80;
  struct Slot {
    u8 owner = 0;
    u8 widths = 0;  // bits 2:0 read widths, bits 6:4 write widths (kByte, kWord, kDword),
                    // bit 3: reads served from the register file, bit 7: writes stored
    u8 ok = 0;      // the widths an access from here may have (within its owner's bytes),
                    // bit 3: reads served from the register file, bit 7: writes stored
    u8 w1c = 0;     // write-1-to-clear bits of this byte
    u8 rise = 0;    // bits of this byte whose rise the owner is told of
  };
  struct SpaceMap {
    Space id = Space::mc;
    u32 size = 0;        // bytes (ports) the space spans
    u8 shift = 0;        // bytes per slot: 1 << shift
    bool spans = true;   // an access may cover several bytes (not for ports)
    u8 plain = 0;        // owner index of the region's plain register file
    bool w1c = false;    // some byte has write-1-to-clear bits
    std::vector<Slot> slots;
    const Slot& slot(u32 offset) const { return slots[offset >> shift]; }
  };

 public:
  struct Routing {
    std::array<SpaceMap, kSpaces> spaces;
    static Routing empty();
    void claim(u8 owner, const Claim& c);
  };

 private:
  const SpaceMap* decode(u32 addr, u32& offset) const;
  // The device window (DRAM, TPM) an address outside the register files lies
  // in, with its offset; nullptr for none.
  const SpaceMap* window_of(u32 addr, u32& offset) const;
  // The register file (Region order) an address lies in, with its offset;
  // kRegisterSpaces where it lies in none.
  static unsigned register_file_of(u32 addr, u32& offset);
  // The owner index of a region's plain register file.
  static constexpr u8 plain_owner(unsigned file) { return static_cast<u8>(1 + file); }
  // A read of a register file's byte that has passed the checks: from the
  // file (Slot::ok kStoredReads) or by the claim's owner.
  u32 read_register(unsigned file, const Slot& slot, u32 offset, unsigned width);
  // A write to a register file's byte that has passed the checks: into the
  // file, or to the claim's owner.
  void write_register(unsigned file, const Slot& slot, u32 offset, unsigned width, u32 value);
  void use_routing(std::shared_ptr<const Routing> r);
  [[noreturn]] void access_fault(const SpaceMap* s, const Slot* slot, bool write, u32 addr,
                                 unsigned width, u32 value);

  Board board_;
  std::array<RegFile, 4> files_{};
  // Shared with the other machines of this thread until a device is added
  // that claims registers.
  std::shared_ptr<const Routing> routing_;
  // The slots of each register file and of the ports in routing_, for the
  // common paths.
  std::array<const Slot*, 4> file_slots_{};
  const Slot* port_slots_ = nullptr;
  std::array<u8, 128> cmos_{};
  std::vector<std::unique_ptr<Device>> devices_;
  Entry entry_;
  ReadAnswers* answers_ = nullptr;
  TraceBuffer trace_;
  TraceSink* sink_ = nullptr;
  Access sink_slot_{};  // the access being recorded, with a sink
  std::vector<std::pair<size_t, std::string>> notes_;
  unsigned boot_number_ = 0;
  BootResult* current_ = nullptr;
  // Hang detection: the last read (kind, width and address as one key;
  // kNoRead after a write) and how many reads in a row were the same.
  static constexpr u64 kNoRead = ~u64{0};
  static u64 read_key(Access::Kind kind, unsigned width, u32 addr) {
    return (u64{addr} << 16) | (u64{kind} << 8) | width;
  }
  u64 last_read_key_ = kNoRead;
  u32 last_read_value_ = 0;
  u64 same_reads_ = 0;
  // Where this boot's accesses begin in the trace (without a sink), and how
  // many went to the sink.
  size_t boot_first_ = 0;
  u64 sink_accesses_ = 0;
  // State of port 0x80; the access after which the last reset request was
  // written (it is the last access while boot_accesses() is still this).
  std::optional<u16> last_word_;
  static constexpr u64 kNoResetRequest = ~u64{0};
  u64 reset_request_at_ = kNoResetRequest;
  std::optional<ResetKind> pending_reset_;
  // Power loss: the times the chosen progress code was written so far; the
  // hardware writes of this boot so far and the one the power goes before
  // (0: none in this boot); whether the platform is off (a cold step then
  // boots without a cycle).
  unsigned power_loss_seen_ = 0;
  u64 boot_writes_ = 0, cut_before_write_ = 0;
  bool powered_off_ = true;
};

inline bool Machine::has_w1c(Space s) const { return routing_->spaces[static_cast<unsigned>(s)].w1c; }

// ---- the common path of every access, inline where the module's primitives
// call it ----

// The width's bit in a claim's width mask; 0 for a width no claim can take.
constexpr u8 width_bit(unsigned width) {
  constexpr u8 kBits[5] = {0, kByte, kWord, 0, kDword};
  return width < 5 ? kBits[width] : 0;
}

[[gnu::always_inline]] inline unsigned Machine::register_file_of(u32 addr, u32& offset) {
  if (const u32 o = addr - kMcBase; o < RegFile::kSize) {
    offset = o;
    return static_cast<unsigned>(Region::mc);
  }
  if (const u32 o = addr - kEcamBase; o < kEcamSize) {
    offset = o & (RegFile::kSize - 1);
    switch (o >> 12) {
      case (0u << 3) | 0u: return static_cast<unsigned>(Region::hb);
      case (31u << 3) | 0u: return static_cast<unsigned>(Region::d31f0);
      case (31u << 3) | 3u: return static_cast<unsigned>(Region::d31f3);
      default: break;
    }
  }
  return kRegisterSpaces;
}

[[gnu::always_inline]] inline const Machine::SpaceMap* Machine::decode(u32 addr,
                                                                         u32& offset) const {
  if (const unsigned f = register_file_of(addr, offset); f < kRegisterSpaces)
    return &routing_->spaces[f];
  return window_of(addr, offset);
}

[[gnu::always_inline]] inline const Machine::SpaceMap* Machine::window_of(u32 addr,
                                                                            u32& offset) const {
  if (addr < kDramTop) {
    offset = addr;
    return &routing_->spaces[static_cast<unsigned>(Space::dram)];
  }
  if (const u32 o = addr - kTpmAccess; o < kTpmWindow) {
    offset = o;
    return &routing_->spaces[static_cast<unsigned>(Space::tpm)];
  }
  return nullptr;  // a configuration function nothing decodes, or no window
}

// Every access of the module passes here once: into the trace (or the
// sink), counted, and compared with the reads before it.
[[gnu::always_inline]] inline void Machine::record(Access::Kind kind, unsigned width, u32 addr,
                                                   u32 value) {
  Access* a = trace_.try_next();  // none with a sink
  if (a == nullptr) [[unlikely]] {
    record_slow(kind, width, addr, value);
    return;
  }
  // Built in place: the fields go straight into the reserved buffer.
  a->kind = kind;
  a->width = static_cast<u8>(width);
  a->addr = addr;
  a->value = value;
  check_poll(*a);
}

[[gnu::always_inline]] inline void Machine::check_poll(const Access& a) {
  if (a.kind == Access::read || a.kind == Access::in) {
    const u64 key = read_key(a.kind, a.width, a.addr);
    if (key == last_read_key_ && a.value == last_read_value_) {
      if (++same_reads_ > kPollLimit) [[unlikely]]
        endless_poll(a);
    } else {
      same_reads_ = 1;
      last_read_key_ = key;
      last_read_value_ = a.value;
    }
  } else {
    last_read_key_ = kNoRead;
  }
}

// The common read: a register with a width it takes, served from the
// machine's file (the plain registers and the claims whose reads return what
// is stored) or by its device, or a device's window (DRAM, TPM), with no
// answers in place of the devices.
[[gnu::always_inline]] inline u32 Machine::mem_read(u32 addr, unsigned width) {
  u32 offset = 0;
  if (answers_ == nullptr) [[likely]] {
    if (const unsigned f = register_file_of(addr, offset); f < kRegisterSpaces) {
      const Slot& slot = file_slots_[f][offset];
      if ((slot.ok & width_bit(width)) != 0 && offset + width <= RegFile::kSize) {
        const u32 v = read_register(f, slot, offset, width);
        record(Access::read, width, addr, v);
        return v;
      }
    } else if (const SpaceMap* s = window_of(addr, offset); s != nullptr) {
      const Slot& slot = s->slot(offset);
      if ((slot.ok & width_bit(width)) != 0 && offset + width <= s->size) {
        const u32 v = devices_[slot.owner - 1u]->read(*this, s->id, offset, width);
        record(Access::read, width, addr, v);
        return v;
      }
    }
  }
  return mem_read_slow(addr, width);
}

// The common write: a register or a device's window with a width it takes,
// not the one a power loss cuts.
[[gnu::always_inline]] inline void Machine::mem_write(u32 addr, unsigned width, u32 value) {
  u32 offset = 0;
  if (boot_writes_ + 1 != cut_before_write_) [[likely]] {
    if (const unsigned f = register_file_of(addr, offset); f < kRegisterSpaces) {
      const Slot& slot = file_slots_[f][offset];
      if (((slot.ok >> 4) & width_bit(width)) != 0 && offset + width <= RegFile::kSize) {
        ++boot_writes_;
        record(Access::write, width, addr, value);
        write_register(f, slot, offset, width, value);
        return;
      }
    } else if (const SpaceMap* s = window_of(addr, offset); s != nullptr) {
      const Slot& slot = s->slot(offset);
      if (((slot.ok >> 4) & width_bit(width)) != 0 && offset + width <= s->size) {
        ++boot_writes_;
        record(Access::write, width, addr, value);
        devices_[slot.owner - 1u]->write(*this, s->id, offset, width, value);
        return;
      }
    }
  }
  mem_write_slow(addr, width, value);
}

// The common read-modify-write: a register that takes the width both
// ways, found once for the read and the write.
template <class Op>
[[gnu::always_inline]] inline void Machine::mem_update(u32 addr, unsigned width, Op op) {
  u32 offset = 0;
  if (answers_ == nullptr) [[likely]] {
    if (const unsigned f = register_file_of(addr, offset); f < kRegisterSpaces) {
      const Slot& slot = file_slots_[f][offset];
      const u8 both = static_cast<u8>(width_bit(width) | width_bit(width) << 4);
      if ((slot.ok & both) == both && offset + width <= RegFile::kSize) {
        const u32 v = read_register(f, slot, offset, width);
        record(Access::read, width, addr, v);
        const u32 value = op(v);
        if (boot_writes_ + 1 != cut_before_write_) [[likely]] {
          ++boot_writes_;
          record(Access::write, width, addr, value);
          write_register(f, slot, offset, width, value);
          return;
        }
        mem_write_slow(addr, width, value);
        return;
      }
    }
  }
  mem_write(addr, width, op(mem_read(addr, width)));
}

[[gnu::always_inline]] inline u32 Machine::read_register(unsigned file, const Slot& slot,
                                                         u32 offset, unsigned width) {
  return (slot.ok & kStoredReads) != 0
             ? files_[file].load(offset, width)
             : devices_[slot.owner - 1u]->read(*this, static_cast<Space>(file), offset, width);
}

[[gnu::always_inline]] inline void Machine::write_register(unsigned file, const Slot& slot,
                                                           u32 offset, unsigned width, u32 value) {
  RegFile& f = files_[file];
  if (slot.owner == plain_owner(file)) {
    f.store(offset, width, value);
  } else if ((slot.ok & kStoredWrites) != 0) {
    const u32 before = f.load(offset, width);
    f.store(offset, width, value);
    u32 rising = 0;
    for (unsigned i = 0; i < width; ++i) rising |= u32{file_slots_[file][offset + i].rise} << (8 * i);
    if (const u32 rose = rising & value & ~before; rose != 0) [[unlikely]]
      devices_[slot.owner - 1u]->rose(*this, static_cast<Space>(file), offset, width, rose);
  } else {
    devices_[slot.owner - 1u]->write(*this, static_cast<Space>(file), offset, width, value);
  }
}

// Ports: a device's with a width it takes.
[[gnu::always_inline]] inline u32 Machine::port_read(u16 port, unsigned width) {
  if (port < kPortsDecoded && answers_ == nullptr) [[likely]] {
    const Slot& slot = port_slots_[port];
    if ((slot.ok & width_bit(width)) != 0) {
      const u32 v = devices_[slot.owner - 1u]->read(*this, Space::io, port, width);
      record(Access::in, width, port, v);
      return v;
    }
  }
  return port_read_slow(port, width);
}

[[gnu::always_inline]] inline void Machine::port_write(u16 port, unsigned width, u32 value) {
  if (port < kPortsDecoded && boot_writes_ + 1 != cut_before_write_) [[likely]] {
    const Slot& slot = port_slots_[port];
    if (((slot.ok >> 4) & width_bit(width)) != 0) {
      ++boot_writes_;
      record(Access::out, width, port, value);
      devices_[slot.owner - 1u]->write(*this, Space::io, port, width, value);
      return;
    }
  }
  port_write_slow(port, width, value);
}

std::string hex_bytes(const void* p, size_t n);
// One access as a line of the trace format (without the newline).
std::string format_access(const Access& a);

// The machine the module's accesses go to on this thread.
namespace detail {
extern thread_local constinit Machine* current;
[[noreturn]] void no_current_machine();
}  // namespace detail
inline Machine& current_machine() {
  Machine* m = detail::current;
  if (m == nullptr) [[unlikely]]
    detail::no_current_machine();
  return *m;
}

}  // namespace sim
