#include "emu/emulator.hpp"

#include <capstone/capstone.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <elf.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "sim/file_read.hpp"

namespace emu {

namespace {

// Windows whose every access goes to the machine. Each is RAM of a backing
// memory the emulator owns, with a read and a write hook: the hooks see each
// access whole, as the instruction makes it (odd offsets included: the
// module makes them on purpose, and the trace shows them as made), and make
// it on the machine; the read hook stores the answer in the backing memory,
// where the instruction's load finds it. Unicorn splits only an access that
// crosses a page: the two aligned pieces of a read come to the read hook
// once more, right after the access itself, and are let by there; a write
// across a page is refused by the machine (no window takes one), and the
// run ends with it. As RAM, a window's accesses skip Unicorn's dispatch of
// an MMIO access, and its stores pay the search for translated code that
// Unicorn makes on each store into RAM instead: measured, the faster of the
// two for the windows (docs/emulator.md).
struct Window {
  std::uint32_t base;
  std::uint32_t size;
  const char* name;
};
// Unicorn's page on x86: the span within which it makes an access whole.
constexpr std::uint32_t kPageSize = 0x1000;
constexpr std::uint32_t kPageMask = kPageSize - 1;
constexpr std::array<Window, 4> kWindows = {{
    {0x00000000, sim::kDramTop, "DRAM"},
    {sim::kEcamBase, 0x10000000, "configuration window"},
    {sim::kMcBase, 0x1000, "controller window"},
    {sim::kTpmAccess, 0x1000, "TPM registers"},
}};

// The caller's frame: return address, then the two pointer arguments.
constexpr std::uint32_t kFrameBytes = 12;
constexpr std::uint32_t kEntryEsp = kStackTop - kFrameBytes;
// The stack window below the caller's frame is filled with this pattern (by
// address mod 4) before a boot; the lowest byte that no longer holds it is
// the deepest the stack reached. Below the window nothing is mapped: a
// deeper stack faults. The caller's RAM is an MMIO region served from a
// buffer of the emulator: in Unicorn every store to RAM pays for a search of
// translated code on its page, which the stack, written by most calls,
// would pay thousands of times a boot (the shape of an access does not
// matter there).
constexpr std::array<std::uint8_t, 4> kStackFill = {0x3C, 0xC3, 0xA5, 0x5A};
constexpr std::uint32_t kStackWindow = kEntryEsp - kCallerBase;
static_assert(kCallerBase % kStackFill.size() == 0);

// Callee-saved registers of the cdecl convention, loaded with these values
// at entry and expected back at return.
struct Preserved {
  int reg;
  const char* name;
  std::uint32_t value;
};
constexpr std::array<Preserved, 4> kPreserved = {{
    {UC_X86_REG_EBX, "ebx", 0xB0B0B0B0},
    {UC_X86_REG_ESI, "esi", 0x51515151},
    {UC_X86_REG_EDI, "edi", 0xD1D1D1D1},
    {UC_X86_REG_EBP, "ebp", 0xBEBEBEBE},
}};

constexpr std::uint8_t kHlt = 0xF4;
constexpr std::uint32_t kEflagsReset = 0x00000002;  // interrupts off, direction up

std::uint32_t width_mask(unsigned width) {
  return width >= 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1;
}

// Instructions are counted per translated block: a block hook adds the
// block's instruction count, which Unicorn tells once per block address.
// When a hook stops the run inside a block, the count is cut back to the
// instruction whose access the hook saw, found by decoding the block.
struct BlockInsns {
  std::uint16_t size = 0;   // bytes of the block, 0 while unknown
  std::uint16_t count = 0;  // its instructions
};

}  // namespace

struct Emulator::Engine {
  // A window's backing memory, reserved and not committed: only pages the
  // module touches are ever allocated.
  struct Backing {
    Engine* engine = nullptr;
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    std::uint8_t* bytes = nullptr;
  };

  uc_engine* uc = nullptr;
  std::array<Backing, kWindows.size()> windows{};
  csh disasm = 0;
  std::uint32_t entry = kImageBase;
  EmuOptions options;
  std::vector<std::uint8_t> caller_ram;     // stack, records, return address
  std::vector<std::uint8_t> stack_pattern;  // the painted stack window
  // The top bytes of the window the last boot may have changed: only these
  // are painted again before the next boot.
  std::uint32_t stack_dirty = kStackWindow;

  // Instructions of each block, by start address: the image's in a table by
  // offset, any other in a map.
  std::vector<BlockInsns> image_blocks = std::vector<BlockInsns>(kImageSpan);
  std::unordered_map<std::uint32_t, BlockInsns> other_blocks;

  // The block being executed and what the hooks saw of it so far.
  std::uint32_t block_pc = 0;
  std::uint32_t block_size = 0;
  std::uint64_t before_block = 0;            // instructions before it
  unsigned block_ports = 0;                  // port accesses made in it so far
  // A read of a window across a page comes to the read hook once as made,
  // then as the two aligned reads Unicorn splits it into, by the same
  // instruction: these are let by.
  unsigned pieces_left = 0;
  std::uint32_t pieces_pc = 0, next_piece = 0;
  unsigned piece_width = 0;

  // State of the boot being run.
  sim::Machine* machine = nullptr;
  std::exception_ptr pending;  // thrown in a callback, rethrown after the run
  bool stopping = false;       // no access reaches the machine once set
  std::uint64_t instructions = 0;
  std::optional<std::string> problem;  // what Unicorn could not execute, and where
  DebugHooks* debug = nullptr;
  std::uint64_t debug_count = 0;       // instructions of this boot, counted one by one

  ~Engine() {
    if (uc) uc_close(uc);
    if (disasm) cs_close(&disasm);
    for (Backing& w : windows)
      if (w.bytes) munmap(w.bytes, w.size);
  }

  std::uint32_t pc() const {
    std::uint32_t v = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &v);
    return v;
  }

  void stop_with(std::exception_ptr e) {
    if (!stopping) pending = std::move(e);
    stopping = true;
    uc_emu_stop(uc);
  }

  // The block's instruction count, asked of Unicorn the first time the
  // block runs.
  std::uint16_t block_insns(std::uint32_t addr, std::uint32_t size) {
    BlockInsns& b = addr >= kImageBase ? image_blocks[addr - kImageBase] : other_blocks[addr];
    if (b.size != size) {
      uc_tb tb{};
      if (uc_ctl_request_cache(uc, addr, &tb) != UC_ERR_OK || tb.size != size)
        tb.icount = 0;  // counted by decoding below
      b = {static_cast<std::uint16_t>(size), tb.icount};
      if (b.count == 0) b.count = static_cast<std::uint16_t>(decode_block(addr, size).size());
    }
    return b.count;
  }

  // The start addresses and kinds of the instructions of a block.
  struct Insn {
    std::uint32_t address;
    bool port;  // an in, out, ins or outs: one port access
  };
  std::vector<Insn> decode_block(std::uint32_t addr, std::uint32_t size) {
    std::vector<Insn> insns;
    std::vector<std::uint8_t> bytes(size);
    if (uc_mem_read(uc, addr, bytes.data(), size) != UC_ERR_OK) return insns;
    cs_insn* insn = nullptr;
    const std::size_t n = cs_disasm(disasm, bytes.data(), size, addr, 0, &insn);
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned id = insn[i].id;
      const bool port = id == X86_INS_IN || id == X86_INS_OUT || id == X86_INS_INSB ||
                        id == X86_INS_INSW || id == X86_INS_INSD || id == X86_INS_OUTSB ||
                        id == X86_INS_OUTSW || id == X86_INS_OUTSD;
      insns.push_back({static_cast<std::uint32_t>(insn[i].address), port});
    }
    if (insn) cs_free(insn, n);
    return insns;
  }

  // A hook ends the run inside the current block: the count stops at the
  // instruction whose access the hook saw, the memory access at `mem_pc`
  // (Unicorn keeps the pc exact for memory hooks) or, without one, the
  // block's latest port access (each in, out, ins or outs makes one).
  void count_to(std::optional<std::uint32_t> mem_pc) {
    if (!options.count_instructions) return;
    const std::vector<Insn> insns = decode_block(block_pc, block_size);
    std::size_t i = 0;
    if (mem_pc) {
      while (i < insns.size() && insns[i].address != *mem_pc) ++i;
    } else {
      for (unsigned ports = 0; i < insns.size(); ++i)
        if (insns[i].port && ++ports == block_ports) break;
    }
    if (i < insns.size()) instructions = before_block + i + 1;
  }
  void stop_with_fault(std::string message) {
    stop_with(std::make_exception_ptr(sim::StopSignal{sim::Outcome::fault, std::move(message)}));
  }

  // ---- callbacks: no C++ exception may leave them ----

  // Two hooks serve the four windows: one on DRAM, one from the
  // configuration window to the TPM registers, which finds the window (the
  // gaps between them are unmapped: an access there faults).
  static void on_dram_mem(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                          std::int64_t value, void* user) {
    auto* w = static_cast<Backing*>(user);
    on_mem(w->engine, *w, type, static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
           value);
  }
  static void on_device_mem(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t value, void* user) {
    auto* e = static_cast<Engine*>(user);
    const auto addr = static_cast<std::uint32_t>(address);
    static_assert(kWindows[1].base == sim::kEcamBase && kWindows[2].base == sim::kMcBase &&
                  kWindows[3].base == sim::kTpmAccess && sim::kMcBase < sim::kTpmAccess);
    Backing& w = e->windows[addr >= sim::kTpmAccess ? 3 : addr >= sim::kMcBase ? 2 : 1];
    if (addr - w.base >= w.size) return;
    on_mem(e, w, type, addr, static_cast<unsigned>(size), value);
  }

  static void on_mem(Engine* e, Backing& window, uc_mem_type type, std::uint32_t addr,
                     unsigned width, std::int64_t value) {
    Backing* w = &window;
    if (e->stopping) return;
    if (e->pieces_left > 0) {
      if (type == UC_MEM_READ && addr == e->next_piece && width == e->piece_width &&
          e->pc() == e->pieces_pc) {
        // One of the aligned pieces Unicorn reads an unaligned access of a
        // window in: the access itself has been made.
        --e->pieces_left;
        e->next_piece += width;
        return;
      }
      e->pieces_left = 0;  // the pieces come right after the access, or not at all
    }
    try {
      if (type == UC_MEM_READ) {
        if ((addr & kPageMask) + width > kPageSize) {
          // Unicorn reads an access across a page again as the two aligned
          // accesses around it.
          e->pieces_left = 2;
          e->pieces_pc = e->pc();
          e->next_piece = addr & ~(width - 1);
          e->piece_width = width;
        }
        const std::uint32_t v = e->machine->mem_read(addr, width);
        const std::uint32_t offset = addr - w->base;
        if (offset + width > w->size)
          e->stop_with_fault(fmt::format("emulator: cannot place r{} {:08x}, pc {:08x}", width * 8,
                                         addr, e->pc()));
        else
          caller_write(nullptr, offset, width, v, w->bytes);
      } else {
        e->machine->mem_write(addr, width, static_cast<std::uint32_t>(value) & width_mask(width));
      }
    } catch (...) {
      e->stop_with(std::current_exception());
    }
    if (e->stopping) e->count_to(e->pc());
  }

  static bool on_invalid_mem(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                             std::int64_t value, void* user) {
    auto* e = static_cast<Engine*>(user);
    const char* what = "access";
    switch (type) {
      case UC_MEM_READ_UNMAPPED: what = "read of unmapped memory"; break;
      case UC_MEM_WRITE_UNMAPPED: what = "write of unmapped memory"; break;
      case UC_MEM_FETCH_UNMAPPED: what = "fetch from unmapped memory"; break;
      case UC_MEM_WRITE_PROT: what = "write to read-only memory"; break;
      case UC_MEM_READ_PROT: what = "read of protected memory"; break;
      case UC_MEM_FETCH_PROT: what = "fetch from non-executable memory"; break;
      default: break;
    }
    std::string msg = fmt::format("emulator: {} at {:08x} ({} bytes", what,
                                  static_cast<std::uint32_t>(address), size);
    if (type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT)
      msg += fmt::format(", value {:x}", static_cast<std::uint32_t>(value) & width_mask(size));
    const std::uint32_t pc = e->pc();
    msg += fmt::format("), pc {:08x}", pc);
    if (!e->problem) e->problem = std::move(msg);
    if (!e->stopping) e->count_to(pc);
    return false;
  }

  static std::uint32_t on_in(uc_engine*, std::uint32_t port, int size, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (e->stopping) return 0;
    ++e->block_ports;
    try {
      return e->machine->port_read(static_cast<std::uint16_t>(port), static_cast<unsigned>(size));
    } catch (...) {
      e->stop_with(std::current_exception());
      e->count_to(std::nullopt);
      return 0;
    }
  }

  static void on_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (e->stopping) return;
    ++e->block_ports;
    try {
      const auto width = static_cast<unsigned>(size);
      e->machine->port_write(static_cast<std::uint16_t>(port), width, value & width_mask(width));
    } catch (...) {
      e->stop_with(std::current_exception());
      e->count_to(std::nullopt);
    }
  }

  static void on_interrupt(uc_engine*, std::uint32_t intno, void* user) {
    auto* e = static_cast<Engine*>(user);
    e->stop_with_fault(fmt::format("emulator: CPU exception {} at pc {:08x}", intno, e->pc()));
  }

  // A block that would pass the limit is not run: the count is then the
  // limit plus the one instruction that would pass it.
  static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (e->stopping) return;
    const auto pc = static_cast<std::uint32_t>(address);
    e->block_pc = pc;
    e->block_size = size;
    e->before_block = e->instructions;
    e->block_ports = 0;
    const std::uint64_t n = e->block_insns(pc, size);
    if (e->instructions + n > e->options.instruction_limit) {
      e->instructions = e->options.instruction_limit + 1;
      e->stop_with(std::make_exception_ptr(sim::StopSignal{
          sim::Outcome::hang,
          fmt::format("more than {} instructions in one boot", e->options.instruction_limit)}));
      return;
    }
    e->instructions += n;
  }

  static void on_code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (e->stopping || e->debug == nullptr) return;
    try {
      e->debug->before_instruction(static_cast<std::uint32_t>(address), e->debug_count);
    } catch (...) {
      e->stop_with(std::current_exception());
      return;
    }
    ++e->debug_count;
  }

  void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK)
      throw std::runtime_error(fmt::format("emulator: {}: {}", what, uc_strerror(err)));
  }

  void setup(const std::vector<std::uint8_t>& image) {
    if (image.size() > kImageMaxBytes)
      throw std::runtime_error(fmt::format("emulator: image of {} bytes does not fit below {:08x}",
                                           image.size(), kImageBase + kImageMaxBytes));
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "open");
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &disasm) != CS_ERR_OK)
      throw std::runtime_error("emulator: cannot open the instruction decoder");
    stack_pattern.resize(kStackWindow);
    for (std::size_t i = 0; i < stack_pattern.size(); ++i)
      stack_pattern[i] = kStackFill[i % kStackFill.size()];
    // Flash: the image, erased bytes after it.
    check(uc_mem_map(uc, kImageBase, kImageSpan, UC_PROT_READ | UC_PROT_EXEC), "map image");
    std::vector<std::uint8_t> flash(kImageSpan, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin());
    check(uc_mem_write(uc, kImageBase, flash.data(), flash.size()), "load image");
    // The caller's RAM: stack, records and the return address.
    caller_ram.assign(kCallerSpan, 0);
    check(uc_mmio_map(uc, kCallerBase, kCallerSpan, &Engine::caller_read, caller_ram.data(),
                      &Engine::caller_write, caller_ram.data()),
          "map caller RAM");
    for (std::size_t i = 0; i < kWindows.size(); ++i) {
      const Window& w = kWindows[i];
      Backing& b = windows[i];
      void* p = mmap(nullptr, w.size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED)
        throw std::runtime_error(fmt::format("emulator: cannot reserve the {}", w.name));
      b = {this, w.base, w.size, static_cast<std::uint8_t*>(p)};
      check(uc_mem_map_ptr(uc, w.base, w.size, UC_PROT_READ | UC_PROT_WRITE, b.bytes), w.name);
    }
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&Engine::on_dram_mem), &windows[0], kWindows[0].base,
                      static_cast<std::uint64_t>(kWindows[0].base) + kWindows[0].size - 1),
          "hook DRAM");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&Engine::on_device_mem), this, kWindows[1].base,
                      static_cast<std::uint64_t>(kWindows[3].base) + kWindows[3].size - 1),
          "hook device windows");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Engine::on_invalid_mem),
                      this, 1, 0),
          "hook invalid memory");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Engine::on_in), this, 1, 0,
                      UC_X86_INS_IN),
          "hook in");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Engine::on_out), this, 1, 0,
                      UC_X86_INS_OUT),
          "hook out");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Engine::on_interrupt), this,
                      1, 0),
          "hook interrupts");
    if (options.count_instructions)
      check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Engine::on_block), this, 1,
                        0),
            "hook blocks");
    if (options.debug)
      check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Engine::on_code), this, 1, 0),
            "hook instructions");
    if (!options.caller_code.empty()) {
      if (options.caller_code.size() > kCallerCodeSpan)
        throw std::runtime_error(fmt::format("emulator: caller program of {} bytes does not fit in {}",
                                             options.caller_code.size(), kCallerCodeSpan));
      check(uc_mem_map(uc, kCallerCodeBase, kCallerCodeSpan, UC_PROT_READ | UC_PROT_EXEC),
            "map caller program");
      check(uc_mem_write(uc, kCallerCodeBase, options.caller_code.data(), options.caller_code.size()),
            "load caller program");
    }
  }

  static constexpr std::array<int, kRegs> kUcRegs = {
      UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
      UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI,
      UC_X86_REG_EIP, UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_SS,
      UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS};

  // Where a debugger's bytes live: the caller's RAM buffer, or Unicorn's
  // memory for the flash and the caller program.
  enum class Place { none, caller_ram, unicorn };
  Place place_of(std::uint32_t addr, std::size_t n) const {
    const auto inside = [&](std::uint32_t base, std::uint32_t span) {
      return addr >= base && addr - base < span && n <= span - (addr - base);
    };
    if (inside(kCallerBase, kCallerSpan)) return Place::caller_ram;
    if (inside(kImageBase, kImageSpan)) return Place::unicorn;
    if (!options.caller_code.empty() && inside(kCallerCodeBase, kCallerCodeSpan)) return Place::unicorn;
    return Place::none;
  }

  void put(std::uint32_t addr, const void* p, std::size_t n) {
    std::memcpy(caller_ram.data() + (addr - kCallerBase), p, n);
  }
  void get(std::uint32_t addr, void* p, std::size_t n) {
    std::memcpy(p, caller_ram.data() + (addr - kCallerBase), n);
  }
  template <class T>
  static std::uint64_t load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <class T>
  static void store(std::uint8_t* p, std::uint64_t value) {
    const auto v = static_cast<T>(value);
    std::memcpy(p, &v, sizeof v);
  }
  static std::uint64_t caller_read(uc_engine*, std::uint64_t offset, unsigned size, void* ram) {
    const std::uint8_t* p = static_cast<std::uint8_t*>(ram) + offset;
    switch (size) {
      case 1: return load<std::uint8_t>(p);
      case 2: return load<std::uint16_t>(p);
      case 4: return load<std::uint32_t>(p);
      default: return load<std::uint64_t>(p);
    }
  }
  static void caller_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* ram) {
    std::uint8_t* p = static_cast<std::uint8_t*>(ram) + offset;
    switch (size) {
      case 1: return store<std::uint8_t>(p, value);
      case 2: return store<std::uint16_t>(p, value);
      case 4: return store<std::uint32_t>(p, value);
      default: return store<std::uint64_t>(p, value);
    }
  }
  void set_reg(int reg, std::uint32_t v) { check(uc_reg_write(uc, reg, &v), "set register"); }
  std::uint32_t reg(int r) {
    std::uint32_t v = 0;
    check(uc_reg_read(uc, r, &v), "read register");
    return v;
  }

  // Prepares the caller's RAM and registers for one call of mem_init.
  void prepare(const ddr2::MemInitInput& in, const ddr2::MemInitOutput& out) {
    const std::uint32_t from = kStackWindow - stack_dirty;
    put(kCallerBase + from, stack_pattern.data() + from, stack_dirty);
    put(kInputAddr, &in, sizeof in);
    put(kOutputAddr, &out, sizeof out);
    const std::array<std::uint32_t, 3> frame = {kReturnAddr, kInputAddr, kOutputAddr};
    put(kEntryEsp, frame.data(), sizeof frame);
    for (int r : {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX}) set_reg(r, 0);
    for (const Preserved& p : kPreserved) set_reg(p.reg, p.value);
    set_reg(UC_X86_REG_ESP, kEntryEsp);
    set_reg(UC_X86_REG_EFLAGS, kEflagsReset);
    pending = nullptr;
    stopping = false;
    instructions = 0;
    debug_count = 0;
    block_pc = block_size = 0;
    before_block = 0;
    block_ports = 0;
    pieces_left = 0;
    problem.reset();
  }

  // The lowest byte of the window that lost the pattern, as a depth below
  // the caller's frame: compared a chunk at a time, then byte by byte.
  std::uint32_t stack_depth() {
    const std::uint8_t* ram = caller_ram.data();  // the window starts the caller's RAM
    constexpr std::uint32_t kChunk = 256;
    std::uint32_t i = 0;
    while (i + kChunk <= kStackWindow && std::memcmp(ram + i, stack_pattern.data() + i, kChunk) == 0)
      i += kChunk;
    while (i < kStackWindow && ram[i] == stack_pattern[i]) ++i;
    stack_dirty = kStackWindow - i;
    return stack_dirty;
  }

  // Why the run ended, when it did not end by returning: nullopt for a hlt.
  std::optional<std::string> unexplained_end(uc_err err, std::uint32_t pc) {
    if (err != UC_ERR_OK) {
      if (problem) return *problem;
      if (err == UC_ERR_INSN_INVALID)
        return fmt::format("emulator: invalid instruction at pc {:08x}", pc);
      return fmt::format("emulator: {} at pc {:08x}", uc_strerror(err), pc);
    }
    std::uint8_t before = 0;
    if (pc > kImageBase && uc_mem_read(uc, pc - 1, &before, 1) == UC_ERR_OK && before == kHlt)
      return std::nullopt;
    return fmt::format("emulator: the run ended at pc {:08x} without a hlt or a return", pc);
  }

  // After a return: the cdecl contract towards the caller.
  std::optional<std::string> broken_contract() {
    const std::uint32_t esp = reg(UC_X86_REG_ESP);
    if (esp != kEntryEsp + 4)
      return fmt::format("emulator: mem_init returned with esp {:08x}, not {:08x}", esp,
                         kEntryEsp + 4);
    for (const Preserved& p : kPreserved) {
      const std::uint32_t v = reg(p.reg);
      if (v != p.value)
        return fmt::format("emulator: mem_init returned with {} {:08x}, not {:08x}", p.name, v,
                           p.value);
    }
    return std::nullopt;
  }
};

namespace {

// The linked image's ELF file, beside the flat image: a 32-bit little-endian
// i386 executable whose entry lies in the image and whose loadable bytes are
// the flat image's own (an ELF of another build does not fit its .bin).
std::uint32_t entry_from_elf(const std::filesystem::path& elf, const std::vector<std::uint8_t>& bin) {
  constexpr std::size_t kMaxElfBytes = 16u << 20;
  std::string data;
  try {
    data = sim::read_file_bounded(elf, kMaxElfBytes);
  } catch (const sim::FileReadError& e) {
    throw std::runtime_error(fmt::format("{}: {}", elf.string(), e.what()));
  }
  auto fail = [&](const std::string& what) -> std::runtime_error {
    return std::runtime_error(fmt::format("{}: {}; check the .elf and the .bin come from one build",
                                          elf.string(), what));
  };
  Elf32_Ehdr h{};
  if (data.size() < sizeof h) throw fail(fmt::format("{} bytes, shorter than an ELF header", data.size()));
  std::memcpy(&h, data.data(), sizeof h);
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS32)
    throw fail("not a 32-bit ELF file");
  if (h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != EM_386 || h.e_type != ET_EXEC)
    throw fail(fmt::format("not a little-endian i386 executable (machine {}, type {})", h.e_machine,
                           h.e_type));
  if (h.e_entry < kImageBase || h.e_entry - kImageBase >= bin.size())
    throw fail(fmt::format("entry {:08x} lies outside the image ({:08x} to {:08x})", h.e_entry,
                           kImageBase, kImageBase + bin.size() - 1));
  if (h.e_phentsize != sizeof(Elf32_Phdr) ||
      h.e_phoff + std::size_t{h.e_phnum} * sizeof(Elf32_Phdr) > data.size())
    throw fail("its program headers lie outside the file");
  for (unsigned i = 0; i < h.e_phnum; ++i) {
    Elf32_Phdr ph{};
    std::memcpy(&ph, data.data() + h.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (ph.p_paddr < kImageBase || ph.p_paddr - kImageBase + std::size_t{ph.p_filesz} > bin.size() ||
        std::size_t{ph.p_offset} + ph.p_filesz > data.size())
      throw fail(fmt::format("a segment at {:08x} of {} bytes lies outside the image", ph.p_paddr,
                             ph.p_filesz));
    if (std::memcmp(data.data() + ph.p_offset, bin.data() + (ph.p_paddr - kImageBase),
                    ph.p_filesz) != 0)
      throw fail(fmt::format("its segment at {:08x} differs from the flat image's bytes", ph.p_paddr));
  }
  return h.e_entry;
}

}  // namespace

Image load_image(const std::filesystem::path& bin) {
  std::string data;
  try {
    data = sim::read_file_bounded(bin, kImageMaxBytes);
  } catch (const sim::FileReadError& e) {
    if (e.kind() == sim::FileReadError::Kind::too_large)
      throw std::runtime_error(fmt::format(
          "{}; a flat image is {} bytes (0x{:08X} up to the reset vector): check it is the "
          "image (build/image/ddr2init.bin), not another file",
          e.what(), kImageMaxBytes, kImageBase));
    throw std::runtime_error(e.what());
  }
  // The linker fills the whole flash window: a file of another size was cut
  // short or is not an image.
  if (data.size() != kImageMaxBytes)
    throw std::runtime_error(fmt::format(
        "{} bytes; a flat image is {} bytes (0x{:08X} up to the reset vector): check it is the "
        "whole image (build/image/ddr2init.bin), not cut short or another file",
        data.size(), kImageMaxBytes, kImageBase));
  Image img;
  img.bytes.assign(data.begin(), data.end());
  std::filesystem::path elf = bin;
  elf.replace_extension(".elf");
  std::error_code ec;
  if (std::filesystem::exists(elf, ec)) img.entry = entry_from_elf(elf, img.bytes);
  if (img.bytes[img.entry - kImageBase] == 0xFF)
    throw std::runtime_error(fmt::format(
        "no code at the entry {:08x} (erased flash, 0xFF): check it is the image, not an empty "
        "flash dump",
        img.entry));
  return img;
}

Emulator::Emulator(std::vector<std::uint8_t> image, EmuOptions options)
    : engine_(std::make_unique<Engine>()) {
  engine_->options = options;
  engine_->entry = options.entry;
  engine_->setup(image);
}

Emulator::Emulator(const Image& image, EmuOptions options)
    : Emulator(image.bytes, [&] {
        options.entry = image.entry;
        return options;
      }()) {}

Emulator::~Emulator() = default;

void Emulator::attach(sim::Machine& m) {
  m.set_entry([this](ddr2::MemInitInput* in, ddr2::MemInitOutput* out) {
    run(sim::current_machine(), in, out);
  });
}

void Emulator::set_debug_hooks(DebugHooks* hooks) {
  if (hooks != nullptr && !engine_->options.debug)
    throw std::logic_error("emulator: debug hooks need EmuOptions::debug");
  engine_->debug = hooks;
}

std::uint32_t Emulator::reg(Reg r) const {
  std::uint32_t v = 0;
  uc_reg_read(engine_->uc, Engine::kUcRegs[static_cast<unsigned>(r)], &v);
  return v;
}

void Emulator::set_reg(Reg r, std::uint32_t value) {
  engine_->set_reg(Engine::kUcRegs[static_cast<unsigned>(r)], value);
}

bool Emulator::read_memory(std::uint32_t addr, std::uint8_t* out, std::size_t n) const {
  switch (engine_->place_of(addr, n)) {
    case Engine::Place::caller_ram:
      std::memcpy(out, engine_->caller_ram.data() + (addr - kCallerBase), n);
      return true;
    case Engine::Place::unicorn: return uc_mem_read(engine_->uc, addr, out, n) == UC_ERR_OK;
    case Engine::Place::none: break;
  }
  return false;
}

bool Emulator::write_memory(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n) {
  if (engine_->place_of(addr, n) != Engine::Place::caller_ram) return false;
  std::memcpy(engine_->caller_ram.data() + (addr - kCallerBase), bytes, n);
  return true;
}

std::uint64_t Emulator::debug_instructions() const { return engine_->debug_count; }

const EmuFigures& Emulator::figures() const {
  static const EmuFigures none{};
  return history_.empty() ? none : history_.back();
}

void Emulator::run(sim::Machine& m, ddr2::MemInitInput* in, ddr2::MemInitOutput* out) {
  Engine& e = *engine_;
  e.machine = &m;
  e.prepare(*in, *out);
  const uc_err err = uc_emu_start(e.uc, e.entry, kReturnAddr, 0, 0);
  const std::uint32_t pc = e.pc();
  e.machine = nullptr;

  // The caller's records as the module left them, whatever ended the run.
  e.get(kInputAddr, in, sizeof *in);
  e.get(kOutputAddr, out, sizeof *out);
  history_.push_back({e.instructions, e.stack_depth()});

  if (e.pending) std::rethrow_exception(e.pending);
  if (err == UC_ERR_OK && pc == kReturnAddr) {
    if (auto broken = e.broken_contract()) m.fault(*broken);
    return;
  }
  if (auto why = e.unexplained_end(err, pc)) m.fault(*why);
  // The module stopped the processor: the machine tells what kind of stop it
  // was from what the module wrote last.
  m.halt();
}

}  // namespace emu
