#include "emu/emulator.hpp"

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace emu {

namespace {

// Windows whose every access goes to the machine. Each is mapped as RAM with
// a read and a write hook: the read hook asks the machine and stores its
// answer where the instruction is about to load from. (Unicorn's own MMIO
// regions are not used: they split an unaligned access into two aligned ones
// or into bytes, and the module makes odd-offset accesses on purpose.)
struct Window {
  std::uint32_t base;
  std::uint32_t size;
  const char* name;
};
constexpr std::array<Window, 4> kWindows = {{
    {0x00000000, sim::kDramTop, "DRAM"},
    {sim::kEcamBase, 0x10000000, "configuration window"},
    {sim::kMcBase, 0x1000, "controller window"},
    {sim::kTpmAccess, 0x1000, "TPM registers"},
}};

// The caller's frame: return address, then the two pointer arguments.
constexpr std::uint32_t kFrameBytes = 12;
constexpr std::uint32_t kEntryEsp = kStackTop - kFrameBytes;
// Stack bytes are filled with this pattern (by address mod 4) before a boot;
// the lowest byte that no longer holds it is the deepest the stack reached.
constexpr std::array<std::uint8_t, 4> kStackFill = {0x3C, 0xC3, 0xA5, 0x5A};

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

}  // namespace

struct Emulator::Engine {
  uc_engine* uc = nullptr;
  std::uint32_t entry = kImageBase;
  EmuOptions options;

  // State of the boot being run.
  sim::Machine* machine = nullptr;
  std::exception_ptr pending;  // thrown in a callback, rethrown after the run
  bool stopping = false;       // no access reaches the machine once set
  std::uint64_t instructions = 0;
  std::optional<std::string> problem;  // what Unicorn could not execute, and where

  ~Engine() {
    if (uc) uc_close(uc);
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
  void stop_with_fault(std::string message) {
    stop_with(std::make_exception_ptr(sim::StopSignal{sim::Outcome::fault, std::move(message)}));
  }

  // ---- callbacks: no C++ exception may leave them ----

  static void on_mem(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                     std::int64_t value, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (e->stopping) return;
    const auto addr = static_cast<std::uint32_t>(address);
    const auto width = static_cast<unsigned>(size);
    try {
      if (type == UC_MEM_READ) {
        const std::uint32_t v = e->machine->mem_read(addr, width);
        if (uc_mem_write(uc, address, &v, width) != UC_ERR_OK)
          e->stop_with_fault(fmt::format("emulator: cannot place r{} {:08x}, pc {:08x}", width * 8,
                                         addr, e->pc()));
      } else {
        e->machine->mem_write(addr, width, static_cast<std::uint32_t>(value) & width_mask(width));
      }
    } catch (...) {
      e->stop_with(std::current_exception());
    }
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
    msg += fmt::format("), pc {:08x}", e->pc());
    if (!e->problem) e->problem = std::move(msg);
    return false;
  }

  static std::uint32_t on_in(uc_engine*, std::uint32_t port, int size, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (e->stopping) return 0;
    try {
      return e->machine->port_read(static_cast<std::uint16_t>(port), static_cast<unsigned>(size));
    } catch (...) {
      e->stop_with(std::current_exception());
      return 0;
    }
  }

  static void on_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (e->stopping) return;
    try {
      const auto width = static_cast<unsigned>(size);
      e->machine->port_write(static_cast<std::uint16_t>(port), width, value & width_mask(width));
    } catch (...) {
      e->stop_with(std::current_exception());
    }
  }

  static void on_interrupt(uc_engine*, std::uint32_t intno, void* user) {
    auto* e = static_cast<Engine*>(user);
    e->stop_with_fault(fmt::format("emulator: CPU exception {} at pc {:08x}", intno, e->pc()));
  }

  static void on_code(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (++e->instructions > e->options.instruction_limit && !e->stopping)
      e->stop_with(std::make_exception_ptr(sim::StopSignal{
          sim::Outcome::hang,
          fmt::format("more than {} instructions in one boot", e->options.instruction_limit)}));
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
    // Flash: the image, erased bytes after it.
    check(uc_mem_map(uc, kImageBase, kImageSpan, UC_PROT_READ | UC_PROT_EXEC), "map image");
    std::vector<std::uint8_t> flash(kImageSpan, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin());
    check(uc_mem_write(uc, kImageBase, flash.data(), flash.size()), "load image");
    // The caller's RAM: stack, records and the return address.
    check(uc_mem_map(uc, kCallerBase, kCallerSpan, UC_PROT_ALL), "map caller RAM");
    for (const Window& w : kWindows) {
      check(uc_mem_map(uc, w.base, w.size, UC_PROT_READ | UC_PROT_WRITE), w.name);
      uc_hook h;
      check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void*>(&Engine::on_mem), this, w.base,
                        static_cast<std::uint64_t>(w.base) + w.size - 1),
            "hook window");
    }
    uc_hook h;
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
      check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Engine::on_code), this, 1,
                        0),
            "hook instructions");
  }

  void put(std::uint32_t addr, const void* p, std::size_t n) {
    check(uc_mem_write(uc, addr, p, n), "write caller RAM");
  }
  void get(std::uint32_t addr, void* p, std::size_t n) {
    check(uc_mem_read(uc, addr, p, n), "read caller RAM");
  }
  void set_reg(int reg, std::uint32_t v) { check(uc_reg_write(uc, reg, &v), "set register"); }
  std::uint32_t reg(int r) {
    std::uint32_t v = 0;
    check(uc_reg_read(uc, r, &v), "read register");
    return v;
  }

  // Prepares the caller's RAM and registers for one call of mem_init.
  void prepare(const ddr2::MemInitInput& in, const ddr2::MemInitOutput& out) {
    std::vector<std::uint8_t> stack(kStackTop - kCallerBase);
    for (std::size_t i = 0; i < stack.size(); ++i) stack[i] = kStackFill[i % kStackFill.size()];
    put(kCallerBase, stack.data(), stack.size());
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
    problem.reset();
  }

  std::uint32_t stack_depth() {
    std::vector<std::uint8_t> stack(kEntryEsp - kCallerBase);
    get(kCallerBase, stack.data(), stack.size());
    for (std::size_t i = 0; i < stack.size(); ++i)
      if (stack[i] != kStackFill[i % kStackFill.size()])
        return static_cast<std::uint32_t>(stack.size() - i);
    return 0;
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

Image load_image(const std::filesystem::path& bin) {
  std::ifstream f(bin, std::ios::binary);
  if (!f) throw std::runtime_error(fmt::format("{}: cannot read the image", bin.string()));
  Image img;
  img.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (img.bytes.empty() || img.bytes.size() > kImageMaxBytes)
    throw std::runtime_error(fmt::format("{}: {} bytes, an image holds 1 to {}", bin.string(),
                                         img.bytes.size(), kImageMaxBytes));
  // The entry point from the ELF header of the linked image, when it is there.
  std::filesystem::path elf = bin;
  elf.replace_extension(".elf");
  std::ifstream e(elf, std::ios::binary);
  std::array<unsigned char, 28> hdr{};
  if (e && e.read(reinterpret_cast<char*>(hdr.data()), hdr.size())) {
    constexpr std::array<unsigned char, 5> kElf32 = {0x7F, 'E', 'L', 'F', 1};
    if (!std::equal(kElf32.begin(), kElf32.end(), hdr.begin()))
      throw std::runtime_error(fmt::format("{}: not a 32-bit ELF file", elf.string()));
    constexpr std::size_t kEntryOffset = 24;
    img.entry = static_cast<std::uint32_t>(hdr[kEntryOffset] | hdr[kEntryOffset + 1] << 8 |
                                           hdr[kEntryOffset + 2] << 16 |
                                           static_cast<std::uint32_t>(hdr[kEntryOffset + 3]) << 24);
    if (img.entry < kImageBase || img.entry - kImageBase >= img.bytes.size())
      throw std::runtime_error(
          fmt::format("{}: entry {:08x} lies outside the image", elf.string(), img.entry));
  }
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
