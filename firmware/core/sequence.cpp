// The controller programming sequence: every programming and training step
// in its fixed order, the warm-start decision and the resets around it.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

struct SeqRegs {
  static constexpr McReg<u32> warm_status{0xF14};      // MC, dword
  static constexpr u32 warm_bit = 1u << 8;
  static constexpr u32 ch0_done = 1u << 0;
  static constexpr u32 ch1_done = 1u << 1;
  // The saved receive-enable setting (CH 0x248 bits 20:16) of each channel
  // in bits 4:0 of a byte: MC 0xA0C for channel 0, MC 0xA0D for channel 1.
  static constexpr McReg<u8> rcven_save_ch0{0xA0C};
  static constexpr McReg<u16> rcven_save_both{0xA0C};
  static constexpr u8 save_field = static_cast<u8>(Ch::rcven_saved.mask());
  static constexpr u16 rcven_save_mask = static_cast<u16>(save_field | save_field << 8);
  static constexpr McReg<u8> reset_done{0xC20};       // MC, byte, bit 0
  static constexpr u8 reset_done_bit = 0x01;
  static constexpr McReg<u16> clock_ctl{0xC1C};        // MC, word, bit 15
  static constexpr u16 clock_ctl_bit = 0x8000;
  static constexpr u16 io_ctl_keep = keep_outside<u16>(Mc::io_ctl_low);
  static constexpr u16 io_ctl_set = field_value<u16>(Mc::io_ctl_low, 1);
};

}  // namespace

// The in-progress bit cleared: before each reset here, and by mem_init at
// the end of the call.
void clear_in_progress() { D31f0::pmcon2.clear(field_bits<u8>(D31f0::in_progress)); }

void program_controller(const MemInitInput* input, u8 boot_mode, MemConfig* cfg) {
  // A resume boot shows itself on port 0x84.
  if (boot_mode == kResumeBootMode) port_out8(Ports::post_84, Progress::resume_port84);

  // The sequence flag cleared while it runs.
  post_code(Progress::sequence);
  Mc::seq_flag.clear(field_bits<u8>(Mc::seq_running));

  // Warm-start status, read once.
  bool reset_needed = false;
  const u32 status = SeqRegs::warm_status.read();
  if ((status & SeqRegs::warm_bit) != 0) {
    cfg->warm_start = 1;
    const bool ch0_dimm = cfg->rank_present[0] != 0 || cfg->rank_present[2] != 0;
    const bool ch1_dimm = cfg->rank_present[4] != 0 || cfg->rank_present[6] != 0;
    reset_needed = (ch0_dimm && (status & SeqRegs::ch0_done) == 0) ||
                   (ch1_dimm && (status & SeqRegs::ch1_done) == 0);
  }

  // Without a saved receive-enable setting, train as on a cold boot.
  if ((SeqRegs::rcven_save_both.read() & SeqRegs::rcven_save_mask) == 0) cfg->warm_start = 0;

  // A warm start that needs the reset it has not had yet.
  if (reset_needed && (SeqRegs::reset_done.read() & SeqRegs::reset_done_bit) == 0) {
    D31f0::pmcon3.set(field_bits<u8>(D31f0::pmcon3_bit3));
    clear_in_progress();
    platform_reset();
  }

  const bool warm = cfg->warm_start != 0;

  // Both channel-done bits set.
  post_code(Progress::warm_done);
  SeqRegs::warm_status.set(SeqRegs::ch0_done | SeqRegs::ch1_done);

  // The memory frequency, on a cold start.
  post_code(Progress::memory_frequency);
  if (!warm) set_memory_frequency(cfg);

  // The clock set-up bit.
  post_code(Progress::clock_a);
  post_code(Progress::clock_b);
  SeqRegs::clock_ctl.set(SeqRegs::clock_ctl_bit);

  // The clock-ratio patterns.
  post_code(Progress::clock_ratio);
  program_clock_ratio(cfg);

  // The frequency-dependent settings, on a cold start.
  post_code(Progress::frequency_settings);
  if (!warm) program_frequency_settings(cfg);

  // The DRAM timing registers.
  post_code(Progress::dram_timings);
  program_dram_timings(input, cfg);

  // Every step before this one sees alt_mode 0.
  cfg->alt_mode = input->alt_mode_select == kAltModeSelect ? 1 : 0;

  // I/O timing and clock crossing, on a cold start.
  post_code(Progress::io_timing);
  if (!warm) (void)program_io_timing(cfg);

  // Drive and compensation settings, on a cold start.
  post_code(Progress::drive);
  if (!warm) program_drive_settings(cfg);

  // The latency tables.
  post_code(Progress::latency);
  program_latency_settings(cfg);

  // Wait for the compensation cycle, then apply its result.
  post_code(Progress::compensation);
  if (!warm) {
    while ((Mc::comp_ctl_byte.read() & field_bits<u8>(Mc::comp_busy)) != 0) {
    }
    apply_compensation_result(cfg);
  }

  // Default rank map and the DRAM initialisation around it.
  post_code(Progress::map_defaults);
  set_map_defaults();
  post_code(Progress::pre_init);
  pre_init_channel_setup(cfg);
  post_code(Progress::dram_init);
  if (boot_mode != kResumeBootMode) dram_init_sequence(cfg);
  post_code(Progress::post_init);
  post_init_channel_setup(cfg);

  // Revision 0 needs one extra reset on a warm start.
  if (Hb::revision.read() == 0) {
    if (cfg->warm_start == 1 && (SeqRegs::reset_done.read() & SeqRegs::reset_done_bit) == 0) {
      Mc::seq_flag.clear(field_bits<u8>(Mc::seq_running));
      clear_in_progress();
      SeqRegs::reset_done.set(SeqRegs::reset_done_bit);
      port_out8(Ports::reset_control, ResetValue::warm_start_rev0);
      halt_forever();
    }
    SeqRegs::reset_done.clear(SeqRegs::reset_done_bit);
  }

  // Receive enable: train and save, or restore the saved setting.
  post_code(Progress::rcven);
  if (!warm) {
    rcven_calibrate(cfg);
    for (u32 c = 0; c < kChannels; ++c) {
      const u32 coarse = Ch::rcven_saved.unpack(Ch::rcven.read(c));
      SeqRegs::rcven_save_ch0.plus(c).update(static_cast<u8>(~SeqRegs::save_field), static_cast<u8>(coarse));
    }
  } else {
    for (u32 c = 0; c < kChannels; ++c) {
      const u32 saved = SeqRegs::rcven_save_ch0.plus(c).read() & SeqRegs::save_field;
      Ch::rcven.update(c, keep_outside<u32>(Ch::rcven_saved), saved << Ch::rcven_saved.shift);
    }
    for (u32 c = 0; c < kChannels; ++c) {
      if (cfg->rank_mask[c] != 0) Ch::rcven_ctl.set(c, field_bits<u8>(Ch::rcven_done));
    }
  }

  // Rank boundaries, channel mode, memory map and the final channel settings.
  post_code(Progress::boundaries);
  program_rank_boundaries(cfg);
  post_code(Progress::channel_mode);
  program_channel_mode(cfg);
  post_code(Progress::memory_map);
  program_memory_map(cfg, input);
  post_code(Progress::finish);
  Mc::map_ctl.set(field_bits<u8>(Mc::map_enable));
  finish_channel_settings(cfg);

  // The closing writes of a cold start.
  post_code(Progress::closing);
  if (!warm) {
    Mc::comp_ctl_byte.clear(field_bits<u8>(Mc::comp_done_low));
    (void)Mc::comp_ctl_byte.read();
    Mc::io_ctl.update(SeqRegs::io_ctl_keep, SeqRegs::io_ctl_set);
  }

  // The sequence is done.
  Mc::seq_flag.set(field_bits<u8>(Mc::seq_running));
  Mc::comp_ctl_byte.set(Mc::comp_done_bits);
  post_code(Progress::end_a);
  post_code(Progress::end_b);
  // The in-progress bit stays set: mem_init clears it once the call is over.
}

}  // namespace ddr2
