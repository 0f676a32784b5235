// The caller's side of the image: the installed C header agrees with the
// module's records field by field, and a small C caller built against the
// installed header and ELF (freestanding, 32-bit) calls the installed image
// under the emulator as platform firmware would.
#include <ddr2init/mem_init.h>

#include <cstddef>
#include <cstring>

#include "cli_support.hpp"
#include "ddr2/records.hpp"
#include "emu/emulator.hpp"
#include "sim/board_file.hpp"

namespace {

namespace fs = std::filesystem;

// ---- the header's layout is the module's ---------------------------------------

#define SAME_FIELD(rec, field)                                                      \
  static_assert(offsetof(::rec, field) == offsetof(ddr2::rec, field) &&             \
                    sizeof(::rec::field) == sizeof(ddr2::rec::field),               \
                #rec "." #field " differs between the header and the module")
SAME_FIELD(MemInitInput, boot_mode);
SAME_FIELD(MemInitInput, saved);
SAME_FIELD(MemInitInput, gfx_mem_mb);
SAME_FIELD(MemInitInput, gtt_mem_mb);
SAME_FIELD(MemInitInput, pci_hole_mb);
SAME_FIELD(MemInitInput, freq_override);
SAME_FIELD(MemInitInput, cas_override);
SAME_FIELD(MemInitInput, trcd_override);
SAME_FIELD(MemInitInput, trp_override);
SAME_FIELD(MemInitInput, tras_override);
SAME_FIELD(MemInitInput, alt_mode_select);
SAME_FIELD(MemInitInput, trfc_override);
SAME_FIELD(MemInitOutput, dimm_size_mb);
SAME_FIELD(MemInitOutput, saved);
SAME_FIELD(MemInitOutput, no_interleave);
SAME_FIELD(MemInitOutput, zero_49);
SAME_FIELD(MemInitOutput, freq);
static_assert(sizeof(::MemInitInput) == sizeof(ddr2::MemInitInput));
static_assert(sizeof(::MemInitOutput) == sizeof(ddr2::MemInitOutput));
static_assert(DDR2INIT_ENTRY == emu::kImageBase && DDR2INIT_IMAGE_BYTES == emu::kImageMaxBytes);
static_assert(DDR2INIT_BOOT_MODE_RESUME == ddr2::kResumeBootMode &&
              DDR2INIT_ALT_MODE_SELECT == ddr2::kAltModeSelect);
#undef SAME_FIELD

// ---- a C caller against the installed files --------------------------------------

int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::vector<std::uint8_t> read_file(const fs::path& p) {
  const std::string s = cli::slurp(p);
  return {s.begin(), s.end()};
}

TEST(Caller, CBuiltAgainstTheInstalledHeaderCallsTheInstalledImage) {
  const fs::path prefix = cli::scratch("caller_prefix");
  ASSERT_EQ(run(fmt::format("'{}' --install '{}' --prefix '{}'", DDR2_CMAKE, DDR2_BUILD_DIR,
                            prefix.string())),
            0);
  const fs::path share = prefix / "share" / "ddr2init";
  const fs::path obj = cli::scratch("caller.o"), elf = cli::scratch("caller.elf"),
                 bin = cli::scratch("caller.bin"), script = cli::scratch("caller.ld");
  const std::string compile = fmt::format(
      "'{}' -m32 -march=i686 -std=c11 -ffreestanding -fno-pic -fno-pie -fno-stack-protector "
      "-fno-asynchronous-unwind-tables -fcf-protection=none -O2 -Wall -Wextra -Werror "
      "-I'{}' -c '{}' -o '{}'",
      DDR2_C_COMPILER, (prefix / "include").string(),
      (cli::kSource / "tests" / "caller" / "platform_init.c").string(), obj.string());
  ASSERT_EQ(run(compile), 0) << compile;
  // Placed where the emulator maps a caller program; mem_init comes from
  // the installed ELF's symbols.
  cli::spit(script, fmt::format("SECTIONS {{ . = {:#x}; .text : {{ *(.text .text.*) *(.rodata .rodata.*) }}"
                                " /DISCARD/ : {{ *(.note*) *(.comment) *(.eh_frame*) }} }}\n",
                                emu::kCallerCodeBase));
  const std::string link = fmt::format(
      "'{}' -m elf_i386 -T '{}' -e platform_memory_init --just-symbols='{}' '{}' -o '{}' && "
      "'{}' -O binary '{}' '{}'",
      DDR2_IMAGE_LD, script.string(), (share / "ddr2init.elf").string(), obj.string(),
      elf.string(), DDR2_OBJCOPY, elf.string(), bin.string());
  ASSERT_EQ(run(link), 0) << link;
  const std::vector<std::uint8_t> elf_bytes = read_file(elf);
  ASSERT_GE(elf_bytes.size(), 28u);
  std::uint32_t entry = 0;
  std::memcpy(&entry, elf_bytes.data() + 24, 4);

  // The caller sets these before its call: the host build gets them in its
  // record, and the two boots must make the same accesses.
  sim::Board board = sim::load_board_file(cli::kBoards / "default.toml");
  board.input.gfx_mem_mb = 8;
  board.input.gtt_mem_mb = 2;
  board.input.pci_hole_mb = 512;
  sim::Machine host(board);
  const auto host_boots = host.run();

  const emu::Image image = emu::load_image(share / "ddr2init.bin");
  ASSERT_EQ(image.entry, DDR2INIT_ENTRY);
  emu::Emulator emulator(image.bytes, emu::EmuOptions{.entry = entry, .caller_code = read_file(bin)});
  sim::Board as_given = board;
  as_given.input = sim::load_board_file(cli::kBoards / "default.toml").input;
  sim::Machine m(as_given);
  emulator.attach(m);
  const auto boots = m.run();
  ASSERT_EQ(boots.size(), 1u);
  EXPECT_EQ(boots[0].outcome, sim::Outcome::completed) << boots[0].detail;
  // The module's accesses (the notes differ: the record the caller was
  // handed is not the one it passed on).
  EXPECT_EQ(std::memcmp(&boots[0].input_after, &host_boots[0].input_after, sizeof host_boots[0].input_after), 0);
  const auto a = host.trace(), b = m.trace();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_TRUE(a[i].kind == b[i].kind && a[i].width == b[i].width && a[i].addr == b[i].addr &&
                a[i].value == b[i].value)
        << "access " << i + 1 << ": " << sim::format_access(a[i]) << " / " << sim::format_access(b[i]);
  // What the caller read back through the header's field names.
  const ddr2::MemInitOutput& h = host_boots[0].output;
  const ddr2::MemInitOutput& c = boots[0].output;
  EXPECT_EQ(std::memcmp(c.dimm_size_mb, h.dimm_size_mb, sizeof h.dimm_size_mb), 0);
  EXPECT_EQ(std::memcmp(c.saved, h.saved, sizeof h.saved), 0);
  std::uint32_t total = 0;
  std::memcpy(&total, c.unused_32, 4);
  EXPECT_EQ(total, h.dimm_size_mb[0] + h.dimm_size_mb[1] + h.dimm_size_mb[2] + h.dimm_size_mb[3]);
  EXPECT_EQ(c.unused_32[4], h.freq);
  EXPECT_EQ(c.unused_32[5], h.no_interleave);
  EXPECT_EQ(c.unused_32[6], h.saved[0]);
  EXPECT_EQ(c.unused_32[7], 0);  // boot_mode of a cold boot
  for (const fs::path& p : {prefix, obj, elf, bin, script}) fs::remove_all(p);
}

}  // namespace
