// The controller programming sequence: every programming and training step
// in its fixed order, the warm-start decision and the resets around it.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"

namespace ddr2 {

namespace {

struct SeqRegs {
  static constexpr u32 warm_status = 0xF14;      // MC, dword
  static constexpr u32 warm_bit = 1u << 8;
  static constexpr u32 ch0_done = 1u << 0;
  static constexpr u32 ch1_done = 1u << 1;
  static constexpr u32 rcven_save = 0xA0C;       // MC 0xA0C (ch 0), 0xA0D (ch 1)
  static constexpr u16 rcven_save_mask = 0x1F1F;
  static constexpr u8 save_field = 0x1F;         // bits 4:0 of a save byte
  static constexpr u32 reset_done = 0xC20;       // MC, byte, bit 0
  static constexpr u8 reset_done_bit = 0x01;
  static constexpr u32 seq_flag = 0x5FF;         // MC, byte, bit 7
  static constexpr u8 seq_flag_bit = 0x80;
  static constexpr u32 clock_ctl = 0xC1C;        // MC, word, bit 15
  static constexpr u16 clock_ctl_bit = 0x8000;
  static constexpr u32 comp_ctl = 0x130;         // MC, byte
  static constexpr u8 comp_busy = 0x01;
  static constexpr u8 comp_bit1 = 0x02;
  static constexpr u8 comp_done_bits = 0x82;
  static constexpr u32 io_ctl = 0x1F0;           // MC, word
  static constexpr u16 io_ctl_keep = static_cast<u16>(~0x3000u);
  static constexpr u16 io_ctl_set = 0x1000;
  static constexpr u32 map_ctl = 0x40;           // MC, byte
  static constexpr u8 map_ctl_bit = 0x02;
  static constexpr u32 rcven_coarse = 0x248;     // CH, dword, bits 20:16
  static constexpr u32 rcven_shift = 16;
  static constexpr u32 rcven_done[kChannels] = {0x5F4, 0x9F4};  // MC, byte
  static constexpr u8 rcven_done_bit = 0x01;
  static constexpr u32 hb_revision = 0x08;       // HB, byte
  static constexpr u32 pmcon2 = 0xA2;            // D31F0, byte
  static constexpr u8 in_progress = 0x80;
  static constexpr u32 pmcon3 = 0xA4;            // D31F0, byte
  static constexpr u8 pmcon3_bit3 = 0x08;
};


void clear_in_progress() { d31f0_clear8(SeqRegs::pmcon2, SeqRegs::in_progress); }

}  // namespace

void program_controller(const MemInitInput* input, u8 boot_mode, MemConfig* cfg) {
  // 1.
  if (boot_mode == kResumeBootMode) port_out8(Ports::post_84, Progress::resume_port84);

  // 2.
  post_code(Progress::sequence);
  mc_clear8(SeqRegs::seq_flag, SeqRegs::seq_flag_bit);

  // 3. Warm-start status, read once.
  bool reset_needed = false;
  const u32 status = mc_read32(SeqRegs::warm_status);
  if ((status & SeqRegs::warm_bit) != 0) {
    cfg->warm_start = 1;
    const bool ch0_dimm = cfg->rank_present[0] != 0 || cfg->rank_present[2] != 0;
    const bool ch1_dimm = cfg->rank_present[4] != 0 || cfg->rank_present[6] != 0;
    reset_needed = (ch0_dimm && (status & SeqRegs::ch0_done) == 0) ||
                   (ch1_dimm && (status & SeqRegs::ch1_done) == 0);
  }

  // 4. Without a saved receive-enable setting, train as on a cold boot.
  if ((mc_read16(SeqRegs::rcven_save) & SeqRegs::rcven_save_mask) == 0) cfg->warm_start = 0;

  // 5.
  if (reset_needed && (mc_read8(SeqRegs::reset_done) & SeqRegs::reset_done_bit) == 0) {
    d31f0_set8(SeqRegs::pmcon3, SeqRegs::pmcon3_bit3);
    clear_in_progress();
    platform_reset();
  }

  const bool warm = cfg->warm_start != 0;

  // 6.
  post_code(Progress::warm_done);
  mc_set32(SeqRegs::warm_status, SeqRegs::ch0_done | SeqRegs::ch1_done);

  // 7.
  post_code(Progress::memory_frequency);
  if (!warm) set_memory_frequency(cfg);

  // 8.
  post_code(Progress::clock_a);
  post_code(Progress::clock_b);
  mc_set16(SeqRegs::clock_ctl, SeqRegs::clock_ctl_bit);

  // 9.
  post_code(Progress::clock_ratio);
  program_clock_ratio(cfg);

  // 10.
  post_code(Progress::frequency_settings);
  if (!warm) program_frequency_settings(cfg);

  // 11.
  post_code(Progress::dram_timings);
  program_dram_timings(input, cfg);

  // 12. Every step before this one sees alt_mode 0.
  cfg->alt_mode = input->alt_mode_select == kAltModeSelect ? 1 : 0;

  // 13.
  post_code(Progress::io_timing);
  if (!warm) (void)program_io_timing(cfg);

  // 14.
  post_code(Progress::drive);
  if (!warm) program_drive_settings(cfg);

  // 15.
  post_code(Progress::latency);
  program_latency_settings(cfg);

  // 16. Wait for the compensation cycle, then apply its result.
  post_code(Progress::compensation);
  if (!warm) {
    while ((mc_read8(SeqRegs::comp_ctl) & SeqRegs::comp_busy) != 0) {
    }
    apply_compensation_result(cfg);
  }

  // 17 to 20.
  post_code(Progress::map_defaults);
  set_map_defaults();
  post_code(Progress::pre_init);
  pre_init_channel_setup(cfg);
  post_code(Progress::dram_init);
  if (boot_mode != kResumeBootMode) dram_init_sequence(cfg);
  post_code(Progress::post_init);
  post_init_channel_setup(cfg);

  // 21. Revision 0 needs one extra reset on a warm start.
  if (hb_read8(SeqRegs::hb_revision) == 0) {
    if (cfg->warm_start == 1 && (mc_read8(SeqRegs::reset_done) & SeqRegs::reset_done_bit) == 0) {
      mc_clear8(SeqRegs::seq_flag, SeqRegs::seq_flag_bit);
      clear_in_progress();
      mc_set8(SeqRegs::reset_done, SeqRegs::reset_done_bit);
      port_out8(Ports::reset_control, ResetValue::warm_start_rev0);
      halt_forever();
    }
    mc_clear8(SeqRegs::reset_done, SeqRegs::reset_done_bit);
  }

  // 22. Receive enable: train and save, or restore the saved setting.
  post_code(Progress::rcven);
  if (!warm) {
    rcven_calibrate(cfg);
    for (u32 c = 0; c < kChannels; ++c) {
      const u32 coarse = (ch_read32(c, SeqRegs::rcven_coarse) >> SeqRegs::rcven_shift) &
                         SeqRegs::save_field;
      mc_update8(SeqRegs::rcven_save + c, static_cast<u8>(~SeqRegs::save_field),
                 static_cast<u8>(coarse));
    }
  } else {
    for (u32 c = 0; c < kChannels; ++c) {
      const u32 saved = mc_read8(SeqRegs::rcven_save + c) & SeqRegs::save_field;
      ch_update32(c, SeqRegs::rcven_coarse, ~(u32{SeqRegs::save_field} << SeqRegs::rcven_shift),
                  saved << SeqRegs::rcven_shift);
    }
    for (u32 c = 0; c < kChannels; ++c) {
      if (cfg->rank_mask[c] != 0) mc_set8(at(SeqRegs::rcven_done, c), SeqRegs::rcven_done_bit);
    }
  }

  // 23 to 26.
  post_code(Progress::boundaries);
  program_rank_boundaries(cfg);
  post_code(Progress::channel_mode);
  program_channel_mode(cfg);
  post_code(Progress::memory_map);
  program_memory_map(cfg, input);
  post_code(Progress::finish);
  mc_set8(SeqRegs::map_ctl, SeqRegs::map_ctl_bit);
  finish_channel_settings(cfg);

  // 27.
  post_code(Progress::closing);
  if (!warm) {
    mc_clear8(SeqRegs::comp_ctl, SeqRegs::comp_bit1);
    (void)mc_read8(SeqRegs::comp_ctl);
    mc_update16(SeqRegs::io_ctl, SeqRegs::io_ctl_keep, SeqRegs::io_ctl_set);
  }

  // 28 to 30.
  mc_set8(SeqRegs::seq_flag, SeqRegs::seq_flag_bit);
  mc_set8(SeqRegs::comp_ctl, SeqRegs::comp_done_bits);
  post_code(Progress::end_a);
  post_code(Progress::end_b);
  clear_in_progress();
}

}  // namespace ddr2
