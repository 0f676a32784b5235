#include "fuzz/harness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "ddr2/module.hpp"
#include "ddr2/saved_block.hpp"
#include "sim/read_answers.hpp"
#include "sim/spd_image.hpp"

namespace fuzzh {

namespace {

using sim::Access;
using sim::Outcome;
using sim::u8;
using sim::u32;

// The polls the module does not bound: a hang there is how the platform
// reports hardware that never answers.
struct UnboundedPoll {
  Access::Kind kind;
  u32 addr;
  const char* name;
};
constexpr UnboundedPoll kUnboundedPolls[] = {
    {Access::read, sim::kTpmAccess, "TPM access"},
    {Access::in, 0x500, "SMBus host status"},
    {Access::read, sim::kMcBase + 0x130, "compensation cycle MC 0x130"},
    {Access::read, sim::kMcBase + 0x180, "phase sampler MC 0x180"},
    {Access::read, sim::kMcBase + 0x1A8, "receive-enable preparation MC 0x1A8"},
};

// Fatal codes inputs on the model can bring about (docs/stop-codes.md);
// the crossing-phase and table-path frequency stops need hardware that
// answers otherwise.
const std::set<int> kModelFatal = {0x00, 0x10, 0x25, 0x40, 0x60, 0x62, 0x6F, 0x70, 0x77,
                                   0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
                                   0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};
const std::set<int> kHardwareFatal = {0x50, 0x51, 0x75, 0x76};
// Progress codes after which a read-back with no table row stops with 0xFF:
// the frequency the controller took, and the geometry bytes of the final
// channel settings.
const std::set<int> kReadbackStops = {0x24, 0x42};

// Whether the caller's record overrides the frequency or a timing.
bool caller_overrides(const ddr2::MemInitInput& in) {
  return in.freq_override != 0 || in.cas_override != 0 || in.trcd_override != 0 || in.trp_override != 0 ||
         in.tras_override != 0 || in.trfc_override != 0;
}

constexpr u32 kWarmStatus = 0xF14, kRcvenSave = 0xA0C, kResetDone = 0xC20;
// D31F0 0xA2 bit 7: the in-progress bit, set while a call runs.
constexpr u32 kPmcon2 = 0xA2;
constexpr u8 kInProgressBit = 0x80;

// Warm-start state of the controller as a warm reset leaves it: MC 0xF14
// bit 8 and the two done bits, MC 0xC20 bit 0 and the receive-enable save
// bytes MC 0xA0C and 0xA0D. Three bytes: flags (bit 0 warm, bits 2:1 done,
// bit 3 reset done), save byte of channel 0, of channel 1.
struct WarmState {
  u8 flags = 0, save0 = 0, save1 = 0;
};
WarmState take_warm_state(Bytes& in) {
  WarmState w;
  w.flags = in.take(0);
  w.save0 = in.take(0);
  w.save1 = in.take(0);
  return w;
}
void apply_warm_state(const WarmState& w, sim::Machine& m) {
  u32 status = m.mc().get32(kWarmStatus) & ~0x103u;
  if (w.flags & 0x01) status |= 1u << 8;
  status |= (w.flags >> 1) & 0x3u;
  m.mc().put32(kWarmStatus, status);
  m.mc().put8(kResetDone, static_cast<u8>((m.mc().get8(kResetDone) & ~1u) | ((w.flags >> 3) & 1u)));
  m.mc().put8(kRcvenSave, w.save0);
  m.mc().put8(kRcvenSave + 1, w.save1);
}

// Four slots with their SPD bytes and the straps the analysis reads:
//   flags: bits 3:0 the slots holding a DIMM, bit 4 south bridge revision 0,
//          bit 5 host bridge revision 0
//   HB 0xE9 straps, FSB code (MC 0xC00 bits 2:0), HB 0xE3
//   SMBus: bits 1:0 busy status reads, bit 2 a failing transaction at
//          slot (bits 4:3), byte (next byte mod 48), status (the byte after)
//   freq_override
//   48 SPD bytes of each slot over the default image
sim::Board take_spd_board(Bytes& in, ddr2::MemInitInput& input) {
  sim::Board b;
  b.name = "fuzz";
  const u8 flags = in.take(0x05);
  b.lpc_revision = (flags & 0x10) ? 0 : 2;
  b.hb_revision = (flags & 0x20) ? 0 : 2;
  b.hb_e9 = in.take(0);
  b.fsb_code = static_cast<u8>(in.take(2) & 0x07);
  b.hb_e3 = in.take(0);
  const u8 smbus = in.take(1);
  b.smbus_busy_reads = smbus & 0x3u;
  const u8 fault_byte = in.take(0), fault_status = in.take(0x04);
  if (smbus & 0x04) b.smbus_faults.push_back({(smbus >> 3) & 0x3u, fault_byte % 48u, fault_status});
  input.freq_override = in.take(0);
  for (unsigned s = 0; s < 4; ++s) {
    auto image = default_image();
    in.fill(image.data(), ddr2::kSpdBytesRead);
    if (flags & (1u << s)) b.spd[s] = image;
  }
  return b;
}

// The analysis of four slots on the machine: read_spd_all and analyze_spd.
sim::BootResult analyse(sim::Machine& m, const ddr2::MemInitInput& input, ddr2::MemConfig& cfg) {
  return m.call([&] {
    alignas(4) ddr2::SpdBuffer spd;
    std::memset(&spd, 0, sizeof spd);
    ddr2::read_spd_all(&spd);
    ddr2::analyze_spd(&input, &spd, &cfg);
  });
}

RunResult finish(RunResult res, const sim::Machine& m, Answers answers, const MachineHook& hook) {
  if (hook) res.trace = m.trace_text();
  std::size_t end = 0;  // the trace up to the end of this boot
  for (const auto& r : res.boots) {
    end += r.accesses;
    if (!res.finding.empty()) break;
    const sim::Access* last = end > 0 && end <= m.trace().size() ? &m.trace()[end - 1] : nullptr;
    const std::string j = judge(r, last, answers);
    if (!j.empty()) res.finding = fmt::format("{} {}: {}", sim::boot_label(r), r.index, j);
  }
  return res;
}

RunResult run_spd(Bytes& in, const MachineHook& hook) {
  ddr2::MemInitInput input{};
  sim::Machine m(take_spd_board(in, input));
  if (hook) hook(m);
  alignas(4) ddr2::MemConfig cfg{};
  RunResult res;
  res.boots.push_back(analyse(m, input, cfg));
  return finish(std::move(res), m, Answers::model, hook);
}

// The resume path's stages on a saved block taken from CMOS:
//   16 block bytes, FSB code, flags (bit 0 host bridge revision 0), the
//   warm-start state (see take_warm_state)
RunResult run_restore(Bytes& in, const MachineHook& hook) {
  sim::Board b;
  b.name = "fuzz-restore";
  std::array<u8, 16> block = default_block();
  in.fill(block.data(), block.size());
  b.saved_block = block;
  b.fsb_code = static_cast<u8>(in.take(2) & 0x07);
  b.hb_revision = (in.take(0) & 0x01) ? 0 : 2;
  const WarmState warm = take_warm_state(in);
  sim::Machine m(b);
  apply_warm_state(warm, m);
  if (hook) hook(m);
  alignas(4) ddr2::MemConfig cfg{};
  ddr2::MemInitInput input{};
  input.boot_mode = 1;
  RunResult res;
  res.boots.push_back(m.call([&] { ddr2::restore_config(&cfg, &input); }));
  if (res.boots.back().outcome == Outcome::completed) {
    res.boots.push_back(m.call([&] {
      ddr2::apply_overrides(&input, &cfg);
      ddr2::program_controller(&input, 1, &cfg);
    }));
  }
  return finish(std::move(res), m, Answers::model, hook);
}

// The caller's record over a restored or analysed configuration:
//   flags: bit 0 restored (else analysed); programmed as the entry does,
//          a restored configuration on the resume path, an analysed one on
//          the full path (the DRAM initialisation runs only there)
//   56 bytes of the input record (boot_mode aside), the warm-start state,
//   16 block bytes (restored), the four-slot layout of take_spd_board
//   (analysed; its freq_override is the record's)
RunResult run_overrides(Bytes& in, const MachineHook& hook) {
  const u8 flags = in.take(0);
  const bool restored = (flags & 0x01) != 0;
  const u8 boot_mode = restored ? 1 : 0;
  ddr2::MemInitInput input{};
  in.fill(&input, sizeof input);
  input.boot_mode = boot_mode;
  const WarmState warm = take_warm_state(in);
  std::array<u8, 16> block = default_block();
  in.fill(block.data(), block.size());
  ddr2::MemInitInput spd_input{};
  sim::Board b = take_spd_board(in, spd_input);
  b.name = "fuzz-overrides";
  if (restored) b.saved_block = block;
  sim::Machine m(b);
  apply_warm_state(warm, m);
  if (hook) hook(m);
  alignas(4) ddr2::MemConfig cfg{};
  RunResult res;
  if (restored) {
    ddr2::MemInitInput resume = input;
    res.boots.push_back(m.call([&] { ddr2::restore_config(&cfg, &resume); }));
  } else {
    res.boots.push_back(analyse(m, input, cfg));
  }
  if (res.boots.back().outcome == Outcome::completed) {
    res.boots.push_back(m.call([&] {
      ddr2::apply_overrides(&input, &cfg);
      ddr2::program_controller(&input, boot_mode, &cfg);
    }));
  }
  return finish(std::move(res), m, Answers::model, hook);
}

// The memory map from the two channel sizes and the caller's request:
//   channel 0 and 1 sizes (MB, u16), pci_hole_mb (u32), gfx_mem_mb and
//   gtt_mem_mb (u16), all little-endian
RunResult run_memory_map(Bytes& in, const MachineHook& hook) {
  alignas(4) ddr2::MemConfig cfg{};
  cfg.ch_size_mb[0] = in.take16(1024);
  cfg.ch_size_mb[1] = in.take16(1024);
  ddr2::MemInitInput input{};
  input.pci_hole_mb = in.take32(0);
  input.gfx_mem_mb = in.take16(0);
  input.gtt_mem_mb = in.take16(1);
  sim::Board b;
  b.name = "fuzz-map";
  sim::Machine m(b);
  if (hook) hook(m);
  RunResult res;
  res.boots.push_back(m.call([&] { ddr2::program_memory_map(&cfg, &input); }));
  return finish(std::move(res), m, Answers::model, hook);
}

// Slots the host bridge's straps remove (HB 0xE9 bit 4: the second slot of
// each channel, bit 5: channel 1) hold no DIMM on a `boot` board with those
// straps: the module never reads them, and the memory check would judge
// DIMMs the platform does not have. (With `answers` the module may be shown
// other straps than the board's; the board keeps its DIMMs there.)
bool strapped_off(u8 hb_e9, unsigned slot) {
  return ((hb_e9 & 0x10) && slot % 2 == 1) || ((hb_e9 & 0x20) && slot >= 2);
}

// SPD byte 31 (the size of a rank) made to state what bytes 3, 4 and 17
// give (rows, columns, banks of a 64-bit rank), where that size has a code:
// bit 5 128 MB, 6 256 MB, 7 512 MB, bits 0 to 4 1 to 16 GB. The module never
// reads byte 31 for what it programs; a DIMM whose SPD contradicts itself
// there has no size to judge its boot by (the memory check fails it).
void state_rank_size(std::vector<u8>& spd) {
  constexpr std::size_t kRows = 3, kCols = 4, kBanks = 17, kRankSize = 31;
  const unsigned rows = spd[kRows], cols = spd[kCols], banks = spd[kBanks];
  if (rows < 11 || rows > 16 || cols < 8 || cols > 12 || (banks != 4 && banks != 8)) return;
  const unsigned log2_mb = rows + cols + (banks == 8 ? 3 : 2) + 3 - 20;
  if (log2_mb < 7 || log2_mb > 14) return;
  spd[kRankSize] = static_cast<u8>(log2_mb <= 9 ? 0x20u << (log2_mb - 7) : 1u << (log2_mb - 10));
}

// A whole scenario on the model:
//   scenario: bits 1:0 boots - 1; kinds two bits each in the next byte
//             (cold, resume, warm reset, power cycle)
//   straps: bits 2:0 FSB code, bit 3 host bridge revision 0, bit 4 south
//           bridge revision 0, bit 5 no TPM, bit 6 power-failure status,
//           bit 7 the controller reads back a frequency of its own
//   bits 2:0 that frequency, bits 5:3 TPM reads before ready, bits 7:6
//           SMBus busy status reads
//   HB 0xE9, HB 0xE3
//   four slot bytes (0 empty, v picks shipped image (v - 1) mod count; with
//   `boot`, a slot the HB 0xE9 straps remove stays empty)
//   bits 1:0 the slot whose first 48 bytes the next 48 are XORed into
//   (with `boot`, its byte 31 then states the rank size of bytes 3, 4, 17)
//   flags (bit 0: a saved block in CMOS before the first boot), 16 bytes
//   the input record (56 bytes; boot_mode follows the boot kind)
//   compensation busy reads, sampler busy polls, receive-enable preparation
//   busy reads (bits 2:0 each)
//   a power loss: flags (bit 0: after a progress code; else bit 1: before
//   a write, in boot 1 + bits 3:2), then two bytes: with bit 0 the progress
//   code and the occurrence (1 + bits 1:0), with bit 1 the write (1 + the
//   two bytes, low byte first)
//   with `answers`, the rest: the read answers (sim/read_answers.hpp)
RunResult run_boot(Bytes& in, const MachineHook& hook, bool answers) {
  sim::Board b;
  b.name = "fuzz-boot";
  const u8 shape = in.take(0), kinds = in.take(0);
  const unsigned boots = 1u + (shape & 0x3u);
  for (unsigned i = 0; i < boots; ++i)
    b.scenario.push_back(static_cast<sim::BootKind>((kinds >> (2 * i)) & 0x3u));
  const u8 straps = in.take(2);
  b.fsb_code = static_cast<u8>(straps & 0x07);
  b.hb_revision = (straps & 0x08) ? 0 : 2;
  b.lpc_revision = (straps & 0x10) ? 0 : 2;
  b.tpm_present = (straps & 0x20) == 0;
  b.pwr_fail_status = (straps & 0x40) != 0;
  const u8 timing = in.take(3u << 3 | 1u << 6);
  if (straps & 0x80) b.controller.freq_readback = static_cast<u8>(timing & 0x07);
  b.tpm_ready_after = (timing >> 3) & 0x7u;
  b.smbus_busy_reads = (timing >> 6) & 0x3u;
  b.hb_e9 = in.take(0);
  b.hb_e3 = in.take(0);
  const auto& images = shipped_images();
  const auto& names = shipped_image_names();
  const std::size_t dflt = static_cast<std::size_t>(
      std::find(names.begin(), names.end(), "ddr2-800-555_1gb-x8_1r") - names.begin());
  for (unsigned s = 0; s < 4; ++s) {
    const u8 pick = in.take(s % 2 == 0 ? static_cast<u8>(dflt + 1) : 0);
    const bool strapped = !answers && strapped_off(b.hb_e9, s);
    if (pick != 0 && !strapped) b.spd[s] = images[(pick - 1u) % images.size()];
  }
  const unsigned xor_slot = in.take(0) & 0x3u;
  std::array<u8, ddr2::kSpdBytesRead> flips{};
  in.fill(flips.data(), flips.size());
  if (b.spd[xor_slot]) {
    for (std::size_t i = 0; i < flips.size(); ++i) (*b.spd[xor_slot])[i] ^= flips[i];
    if (!answers) state_rank_size(*b.spd[xor_slot]);
  }
  const u8 block_flags = in.take(0);
  std::array<u8, 16> block = default_block();
  in.fill(block.data(), block.size());
  if (block_flags & 0x01) b.saved_block = block;
  in.fill(&b.input, sizeof b.input);
  b.input.boot_mode = 0;
  b.controller.comp_busy_reads = in.take(3) & 0x7u;
  b.sampler.busy_polls = in.take(2) & 0x7u;
  b.rcven.prep_busy_reads = in.take(2) & 0x7u;
  const u8 loss = in.take(0), loss_code = in.take(0), loss_count = in.take(0);
  if (loss & 0x01) {
    b.power_loss.progress = loss_code;
    b.power_loss.occurrence = 1u + (loss_count & 0x3u);
  } else if (loss & 0x02) {
    b.power_loss.write = 1u + (loss_code | static_cast<unsigned>(loss_count) << 8);
    b.power_loss.boot = 1u + ((loss >> 2) & 0x3u);
  }

  sim::Machine m(b);
  std::optional<sim::ByteStreamAnswers> streams;
  if (answers) {
    const auto rest = in.rest();
    streams.emplace(rest.data(), rest.size());
    m.set_read_answers(&*streams);
  }
  if (hook) hook(m);
  RunResult res;
  res.boots = m.run();
  const Answers trust = answers || b.controller.freq_readback ? Answers::any : Answers::model;
  res = finish(std::move(res), m, trust, hook);
  // The CMOS block changes only at the end of a completed full boot, to the
  // block that boot hands the caller, or in a boot the power cut short
  // inside the block's writes: that boot leaves the in-progress bit set, so
  // the next one sees the call unfinished.
  for (const auto& r : res.boots) {
    if (!res.finding.empty()) break;
    const bool full = r.input_before.boot_mode != 1;
    const bool writes = r.outcome == Outcome::completed && full;
    const bool unfinished = r.outcome == Outcome::power_loss &&
                            (r.d31f0.get8(kPmcon2) & kInProgressBit) != 0;
    if (writes ? r.cmos_block_after != std::to_array(r.output.saved)
               : r.cmos_block_after != r.cmos_block_before && !unfinished)
      res.finding = fmt::format("{} {}: CMOS block {} after {}{}", sim::boot_label(r), r.index,
                                sim::hex_bytes(r.cmos_block_after.data(), 16),
                                sim::hex_bytes(r.cmos_block_before.data(), 16),
                                r.outcome == Outcome::power_loss ? ", in-progress bit clear" : "");
  }
  // With `answers` the module saw the input's answers (SPD bytes, straps,
  // read-backs), not the board the memory check judges against: the
  // check's verdict is not the module's there.
  if (res.finding.empty() && !answers) res.finding = judge_memory(res.boots);
  return res;
}

std::vector<std::filesystem::path> image_paths() {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(std::string(DDR2_SOURCE_DIR) + "/boards/spd"))
    if (e.path().extension() == ".hex") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

std::uint16_t Bytes::take16(std::uint16_t dflt) {
  if (left() < 2) return dflt;
  const std::uint16_t lo = take(), hi = take();
  return static_cast<std::uint16_t>(lo | hi << 8);
}

std::uint32_t Bytes::take32(std::uint32_t dflt) {
  if (left() < 4) return dflt;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= std::uint32_t{take()} << (8 * i);
  return v;
}

void Bytes::fill(void* dst, std::size_t n) {
  const std::size_t k = std::min(n, left());
  if (k != 0) std::memcpy(dst, data_.data() + at_, k);
  at_ += k;
}

std::string judge(const sim::BootResult& r, const sim::Access* last, Answers answers) {
  switch (r.outcome) {
    case Outcome::completed:
    case Outcome::halted:
    case Outcome::reset_wait:
    case Outcome::power_loss: return "";
    case Outcome::fatal: {
      const int code = r.fatal_code.value_or(0xFF);
      if (kModelFatal.count(code)) return "";
      if (answers == Answers::any && kHardwareFatal.count(code)) return "";
      if (answers == Answers::any && code == 0xFF && kReadbackStops.count(r.last_progress)) return "";
      return fmt::format("fatal {:02x} after progress {:02x}", code, r.last_progress);
    }
    case Outcome::hang: {
      if (last != nullptr && r.detail.find("accesses in one boot") == std::string::npos) {
        for (const auto& p : kUnboundedPolls)
          if (last->kind == p.kind && last->addr == p.addr) return "";
      }
      return "hang: " + r.detail;
    }
    default: return std::string(sim::outcome_name(r.outcome)) + ": " + r.detail;
  }
}

namespace {

// Whether a boot told its caller that some DIMM cannot take a clock as slow
// as 3.75 ns: `tckmax_ok` clear in the block it saved (a full boot) or
// restored (a resume).
bool tck_max_flagged(const sim::BootResult& r, bool resume) {
  const auto* block = resume ? r.cmos_block_before.data() : r.output.saved;
  return (ddr2::saved_word(block, 0) & ddr2::SavedLayout::tckmax_ok.bits()) == 0;
}

// The module's documented outcomes the check reports truthfully but which
// are no finding: a clock slower than a DIMM's longest cycle time (SPD byte
// 43) in a boot that flagged it (recorded for the caller, not refused), and
// a tRFC short only by the fraction of SPD byte 40, which the module's rule
// leaves out (n clocks cover the whole nanoseconds of bytes 42 and 40 bit
// 0, their length rounded up to a whole nanosecond).
bool documented_row(const sim::TimingRow& r, bool flagged) {
  if (r.ok) return true;
  if (r.name == "tCK max") return flagged;
  return r.name == "tRFC" && r.programmed_ps && r.required_ps &&
         (*r.programmed_ps + 999) / 1000 >= *r.required_ps / 1000;
}

// A failed check is a finding unless every timing row that failed is a
// documented outcome and the data passed. Violations without a row (a clock
// the controller names none for, a CAS latency apart from the DRAM's, the
// rows of a rank whose mode register differs) are judged by their text.
bool fails_beyond_documented(const sim::MemoryCheck& m, bool flagged) {
  if (m.passed()) return false;
  if (!m.data_passed()) return true;
  for (const auto& d : m.dimms)
    for (const auto& r : d.rows)
      if (!documented_row(r, flagged)) return true;
  return std::any_of(m.timing_violations.begin(), m.timing_violations.end(), [&](const std::string& v) {
    const bool tck_max = v.find(": tCK max ") != std::string::npos;
    const bool trfc = v.find(": tRFC ") != std::string::npos;
    return !(tck_max && flagged) && !trfc;
  });
}

}  // namespace

std::string judge_memory(const std::vector<sim::BootResult>& boots) {
  // Blocks the module wrote in this run: a resume from one of them restores
  // the module's own configuration. A block from elsewhere also stands
  // behind every warm start after it (a warm start keeps the clocks and the
  // training of the boot before).
  std::vector<std::array<u8, 16>> written;
  bool foreign_block = false;
  for (const auto& r : boots) {
    const bool resume = r.input_before.boot_mode == ddr2::kResumeBootMode;
    const bool warm = r.after_reset ? *r.after_reset == sim::ResetKind::warm : r.kind == sim::BootKind::warm_reset;
    if (!warm) foreign_block = false;
    if (resume && std::find(written.begin(), written.end(), r.cmos_block_before) == written.end())
      foreign_block = true;
    const bool judged = r.outcome == Outcome::completed && r.memory && !caller_overrides(r.input_before) &&
                        !foreign_block;
    if (judged && fails_beyond_documented(*r.memory, tck_max_flagged(r, resume)))
      return fmt::format("{} {}: {}", sim::boot_label(r), r.index, r.memory->verdict());
    if (r.outcome == Outcome::completed && !resume) written.push_back(r.cmos_block_after);
  }
  return "";
}

RunResult run(Target t, std::span<const std::uint8_t> data, const MachineHook& hook) {
  Bytes in(data);
  switch (t) {
    case Target::spd: return run_spd(in, hook);
    case Target::restore: return run_restore(in, hook);
    case Target::overrides: return run_overrides(in, hook);
    case Target::memory_map: return run_memory_map(in, hook);
    case Target::boot: return run_boot(in, hook, false);
    case Target::answers: return run_boot(in, hook, true);
    case Target::gdb_packets: return run_gdb_packets(data);
  }
  return {};
}

int fuzz_one(Target t, const std::uint8_t* data, std::size_t size) {
  const RunResult r = run(t, std::span<const std::uint8_t>(data, size));
  if (!r.finding.empty()) {
    std::fprintf(stderr, "finding: %s\n", r.finding.c_str());
    std::abort();
  }
  return 0;
}

const std::vector<std::vector<std::uint8_t>>& shipped_images() {
  static const auto images = [] {
    std::vector<std::vector<std::uint8_t>> v;
    for (const auto& p : image_paths()) v.push_back(sim::load_spd_image(p));
    return v;
  }();
  return images;
}

const std::vector<std::string>& shipped_image_names() {
  static const auto names = [] {
    std::vector<std::string> v;
    for (const auto& p : image_paths()) v.push_back(p.stem().string());
    return v;
  }();
  return names;
}

const std::vector<std::uint8_t>& default_image() {
  static const auto image =
      sim::load_spd_image(std::string(DDR2_SOURCE_DIR) + "/boards/spd/ddr2-800-555_1gb-x8_1r.hex");
  return image;
}

const std::array<std::uint8_t, 16>& default_block() {
  static const auto block = [] {
    sim::Board b;
    b.spd[0] = default_image();
    b.spd[2] = default_image();
    sim::Machine m(b);
    return m.run().at(0).cmos_block_after;
  }();
  return block;
}

}  // namespace fuzzh
