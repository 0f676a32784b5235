// The entry point and its two boot paths, and the caller's overrides.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

struct EntryRegs {
  static constexpr HbReg<u8> hb_dfh{0xDF};  // written whole; meaning not known
  static constexpr u8 hb_dfh_value = 0x13;
  // HB 0x48: the controller register window and its enable.
  struct Mchbar : HbFields<u32, Mchbar> {
    static constexpr F<0, 1> enable{};
  };
  static constexpr Mchbar hb_mchbar{0x48};
  // HB 0xE8: capabilities; bit 11 says the platform has no TPM.
  struct Capid : HbFields<u32, Capid> {
    static constexpr F<11, 1> no_tpm{};
  };
  static constexpr Capid hb_capid{0xE8};
};

// The TPM access register: bit 7 once the TPM answers.
struct TpmAccess {
  static constexpr Field valid{7, 1};
};

// The SPD bytes are needed only until the configuration is derived from
// them. Reading and analysing them in a frame of their own gives the
// 200-byte buffer back before the controller is programmed, which is the
// deepest part of a boot (never inlined, or the buffer would stay in
// mem_init's frame).
[[gnu::noinline]] void configure_from_spd(const MemInitInput* input, MemConfig* cfg) {
  // zero_fill clears whole 32-bit words first: keep the buffer on a word
  // boundary (it is all bytes and would not be otherwise).
  alignas(4) SpdBuffer spd;
  zero_fill(&spd, sizeof spd);
  read_spd_all(&spd);
  analyze_spd(input, &spd, cfg);
}

}  // namespace

void zero_fill(void* start, u32 count) {
  // Whole 32-bit words first, then the remaining 0 to 3 bytes.
  auto* words = static_cast<volatile u32*>(start);
  u32 nwords = count / 4;
  for (u32 i = 0; i < nwords; ++i) words[i] = 0;
  auto* bytes = static_cast<volatile u8*>(start) + nwords * 4;
  for (u32 i = 0; i < count % 4; ++i) bytes[i] = 0;
}

namespace {

// Each override byte of the input and the configuration byte it replaces
// (with the value minus 1).
struct Override {
  u8 input_offset;
  u8 cfg_offset;
};
#define DDR2_OVERRIDE(input_field, cfg_field)                          \
  {                                                                    \
    static_cast<u8>(__builtin_offsetof(MemInitInput, input_field)),    \
        static_cast<u8>(__builtin_offsetof(MemConfig, cfg_field))      \
  }
constexpr Override overrides[] = {
    DDR2_OVERRIDE(cas_override, cas),   DDR2_OVERRIDE(trcd_override, trcd),
    DDR2_OVERRIDE(trp_override, trp),   DDR2_OVERRIDE(tras_override, tras),
    DDR2_OVERRIDE(trfc_override, trfc),
};
#undef DDR2_OVERRIDE

}  // namespace

void apply_overrides(const MemInitInput* input, MemConfig* cfg) {
  for (const Override& o : overrides) {
    const u8 v = reinterpret_cast<const u8*>(input)[o.input_offset];
    if (v != 0) reinterpret_cast<u8*>(cfg)[o.cfg_offset] = static_cast<u8>(v - 1);
  }
}

}  // namespace ddr2

using namespace ddr2;

extern "C" __attribute__((section(".text.mem_init"))) void mem_init(MemInitInput* input,
                                                                  MemInitOutput* output) {
  // zero_fill clears whole 32-bit words first: keep the record on a word
  // boundary.
  alignas(4) MemConfig cfg;

  // Progress.
  port_out8(Ports::post_85, Progress::entry_port85);
  post_code(Progress::entry);

  // Scratch record cleared before anything reads it (the SPD buffer is
  // cleared where it lives).
  zero_fill(&cfg, sizeof cfg);

  // The path is decided by this one read of boot_mode.
  const u8 boot_mode = *static_cast<volatile const u8*>(&input->boot_mode);

  // Host bridge set-up.
  (void)EntryRegs::hb_dfh.read();
  EntryRegs::hb_dfh.write(EntryRegs::hb_dfh_value);

  // The controller register window.
  post_code(Progress::window);
  EntryRegs::hb_mchbar.write(AddressMap::mc_base | EntryRegs::Mchbar::enable.bits());

  // Wait for the TPM unless the host bridge says there is none.
  if (!EntryRegs::Capid::no_tpm.in(EntryRegs::hb_capid.read())) {
    while ((tpm_access_read8() & TpmAccess::valid.bits()) == 0) {
    }
  }

  // The TPM wait is over; the reset check begins.
  post_code(Progress::tpm_done);
  post_code(Progress::reset_check);

  // An earlier call that did not finish: reset the platform.
  using P = D31f0::Pmcon2;
  const u8 v = D31f0::pmcon2.read();
  if ((P::in_progress | P::reset_flag).in(v)) {
    D31f0::pmcon2.write(static_cast<u8>(P::in_progress.put(v, 0) | P::reset_flag.bits()));
    D31f0::pmcon3.set(D31f0::Pmcon3::before_reset);
    post_code(Progress::reset_check);
    platform_reset();
  }

  // The in-progress bit, read afresh.
  D31f0::pmcon2.set(P::in_progress);

  // Path choice.
  if (boot_mode == kResumeBootMode) {
    restore_config(&cfg, input);
  } else {
    post_code(Progress::full_path);
    configure_from_spd(input, &cfg);
  }

  // The caller's overrides, then the programming sequence.
  apply_overrides(input, &cfg);
  program_controller(input, boot_mode, &cfg);

  // Full path only: the block for the next resume.
  if (boot_mode != kResumeBootMode) save_config(&cfg, output);

  // The call is over. Cleared only once the block is written: a power loss
  // inside those writes leaves a block half old, half new in CMOS, and the
  // bit still set makes the next boot treat the call as unfinished.
  clear_in_progress();
}
