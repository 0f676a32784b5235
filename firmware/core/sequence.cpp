// The controller programming sequence: every programming and training step
// in its fixed order, the warm-start decision and the resets around it.
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"
#include "ddr2/sequence_registers.hpp"

namespace ddr2 {

// The in-progress bit cleared: before each reset here, and by mem_init at
// the end of the call.
void clear_in_progress() { D31f0::pmcon2.clear(D31f0::Pmcon2::in_progress); }

void program_controller(const MemInitInput* input, u8 boot_mode, MemConfig* cfg) {
  // A resume boot shows itself on port 0x84.
  if (boot_mode == kResumeBootMode) port_out8(Ports::post_84, Progress::resume_port84);

  // The sequence flag cleared while it runs.
  post_code(Progress::sequence);
  Mc::seq_flag.clear(Mc::SeqFlag::running);

  // Warm-start status, read once.
  bool reset_needed = false;
  const u32 status = SeqRegs::warm_status.read();
  using W = SeqRegs::WarmStatus;
  if (W::warm.in(status)) {
    cfg->warm_start = 1;
    const bool ch0_dimm = cfg->rank_present[0] != 0 || cfg->rank_present[2] != 0;
    const bool ch1_dimm = cfg->rank_present[4] != 0 || cfg->rank_present[6] != 0;
    reset_needed = (ch0_dimm && !W::ch0_done.in(status)) || (ch1_dimm && !W::ch1_done.in(status));
  }

  // Without a saved receive-enable setting, train as on a cold boot.
  using B = SeqRegs::RcvenSaveBoth;
  if (!(B::ch0 | B::ch1).in(SeqRegs::rcven_save_both.read())) cfg->warm_start = 0;

  // A warm start that needs the reset it has not had yet.
  if (reset_needed && !SeqRegs::ResetDone::done.in(SeqRegs::reset_done.read())) {
    D31f0::pmcon3.set(D31f0::Pmcon3::before_reset);
    clear_in_progress();
    platform_reset();
  }

  const bool warm = cfg->warm_start != 0;

  // Both channel-done bits set.
  post_code(Progress::warm_done);
  SeqRegs::warm_status.set(W::ch0_done | W::ch1_done);

  // The memory frequency, on a cold start.
  post_code(Progress::memory_frequency);
  if (!warm) set_memory_frequency(cfg);

  // The clock set-up bit.
  post_code(Progress::clock_setup);
  post_code(Progress::clock_control_bit);
  SeqRegs::clock_ctl.set(SeqRegs::ClockCtl::bit15);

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
    while (Mc::CompCtlByte::busy.in(Mc::comp_ctl_byte.read())) {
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
    if (cfg->warm_start == 1 && !SeqRegs::ResetDone::done.in(SeqRegs::reset_done.read())) {
      Mc::seq_flag.clear(Mc::SeqFlag::running);
      clear_in_progress();
      SeqRegs::reset_done.set(SeqRegs::ResetDone::done);
      port_out8(Ports::reset_control, ResetValue::warm_start_rev0);
      halt_forever();
    }
    SeqRegs::reset_done.clear(SeqRegs::ResetDone::done);
  }

  // Receive enable: train and save, or restore the saved setting.
  post_code(Progress::rcven);
  if (!warm) {
    rcven_calibrate(cfg);
    for (u32 c = 0; c < kChannels; ++c) {
      const u32 coarse = Ch::rcven.get(c, Ch::Rcven::saved);
      SeqRegs::rcven_save_ch0.plus(c).update(SeqRegs::RcvenSave::saved.to_placed(coarse));
    }
  } else {
    for (u32 c = 0; c < kChannels; ++c) {
      const u32 saved = SeqRegs::rcven_save_ch0.plus(c).get(SeqRegs::RcvenSave::saved);
      Ch::rcven.update(c, Ch::Rcven::saved.to_placed(saved));
    }
    for (u32 c = 0; c < kChannels; ++c) {
      if (cfg->rank_mask[c] != 0) Ch::rcven_ctl.set(c, Ch::RcvenCtl::done);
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
  Mc::map_ctl.set(Mc::MapCtl::writes_enabled);
  finish_channel_settings(cfg);

  // The closing writes of a cold start.
  post_code(Progress::closing);
  if (!warm) {
    Mc::comp_ctl_byte.clear(Mc::CompCtlByte::done_low);
    (void)Mc::comp_ctl_byte.read();
    Mc::io_ctl.update(Mc::IoCtl::low.to(SeqRegs::io_ctl_low));
  }

  // The sequence is done.
  Mc::seq_flag.set(Mc::SeqFlag::running);
  Mc::comp_ctl_byte.set(Mc::CompCtlByte::done);
  post_code(Progress::sequence_end);
  post_code(Progress::sequence_exit);
  // The in-progress bit stays set: mem_init clears it once the call is over.
}

}  // namespace ddr2
