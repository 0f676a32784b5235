// The DRAM of every rank. During initialisation rank r sits at r * 128 MB;
// a dword read inside a rank is a command to it, the command being the one
// selected in CH 0x271 of the rank's channel and the mode-register value
// (if any) being the read's address bits (DRAM address bit An at system
// address bit n + 3). With the command field at 7 (normal operation) a read
// is an ordinary data read.
//
// Every rank checks the DDR2 initialisation sequence: the order of the
// commands, the contents of the mode registers and that only present ranks
// are addressed.
//
// Reset model: mode registers and sequence state are lost on a power cycle,
// a full reset and a warm reset, and kept across a resume (the DRAM sits in
// self-refresh). A boot that issues no command reports no violation.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "sim/devices.hpp"

namespace sim {

namespace {

constexpr u32 kRankStride = 0x8000000;  // rank r at r * 128 MB up to kDramTop
constexpr unsigned kRanks = 8;
static_assert(kRanks * kRankStride == kDramTop);
constexpr unsigned kRanksPerChannel = 4;
constexpr u32 kCommandReg = 0x271;
constexpr u32 kChannelStride = 0x400;
constexpr u32 kRankOffsetMask = kRankStride - 1;
constexpr unsigned kAddressShift = 3;  // DRAM A0 at system address bit 3

// CH 0x271: bits 3:1 the command field, bits 5:1 the command byte.
constexpr u8 kFieldMask = 0x0E;
constexpr u8 kFieldNormal = 0x0E;  // field 7: normal operation, data reads
constexpr u8 kCommandMask = 0x3E;

// SPD bytes the rank count comes from.
constexpr size_t kSpdRows = 3;
constexpr size_t kSpdRanks = 5;
constexpr u8 kSpdRankBits = 0x07;
constexpr u8 kSpdRowsLimit = 16;

enum class Cmd { nop, precharge_all, mrs, refresh, emrs1, emrs2, emrs3 };

struct CommandByte {
  u8 byte;
  Cmd cmd;
  const char* name;
};
constexpr CommandByte kCommands[] = {
    {0x02, Cmd::nop, "NOP"},       {0x04, Cmd::precharge_all, "precharge all"},
    {0x06, Cmd::mrs, "MRS"},       {0x0C, Cmd::refresh, "refresh"},
    {0x18, Cmd::emrs1, "EMRS(1)"}, {0x28, Cmd::emrs2, "EMRS(2)"},
    {0x38, Cmd::emrs3, "EMRS(3)"},
};

const char* command_name(Cmd c) {
  for (const CommandByte& b : kCommands)
    if (b.cmd == c) return b.name;
  return "?";
}

// The DDR2 initialisation sequence, one entry per command.
struct Step {
  Cmd cmd;
  const char* name;
};
enum StepIndex : size_t {
  kNop, kPrecharge1, kEmrs2, kEmrs3, kEmrs1DllEnable, kMrsDllReset, kPrecharge2,
  kRefresh1, kRefresh2, kMrsNoDllReset, kEmrs1OcdDefault, kEmrs1OcdExit, kDone
};
constexpr Step kSequence[kDone] = {
    {Cmd::nop, "NOP"},
    {Cmd::precharge_all, "precharge all"},
    {Cmd::emrs2, "EMRS(2)"},
    {Cmd::emrs3, "EMRS(3)"},
    {Cmd::emrs1, "EMRS(1) enabling the DLL"},
    {Cmd::mrs, "MRS with DLL reset"},
    {Cmd::precharge_all, "precharge all after the DLL reset"},
    {Cmd::refresh, "first refresh"},
    {Cmd::refresh, "second refresh"},
    {Cmd::mrs, "MRS without DLL reset"},
    {Cmd::emrs1, "EMRS(1) with OCD default"},
    {Cmd::emrs1, "EMRS(1) with OCD exit"},
};

// Mode register (MRS) fields.
struct Mr {
  static unsigned burst_length(u32 v) { return v & 0x7; }        // A2:A0
  static bool interleaved(u32 v) { return (v & 0x8) != 0; }       // A3
  static unsigned cas(u32 v) { return (v >> 4) & 0x7; }           // A6:A4
  static bool test_mode(u32 v) { return (v & 0x80) != 0; }        // A7
  static bool dll_reset(u32 v) { return (v & 0x100) != 0; }       // A8
  static unsigned write_recovery(u32 v) { return (v >> 9) & 0x7; }  // A11:A9
  static constexpr unsigned kBl4 = 2, kBl8 = 3;
  static constexpr unsigned kCasMin = 3, kCasMax = 6;
  static constexpr unsigned kWrMin = 1, kWrMax = 5;  // 2 to 6 clocks
};

// Extended mode register 1 fields.
struct Emr1 {
  static bool dll_disabled(u32 v) { return (v & 0x1) != 0; }      // A0
  static unsigned rtt(u32 v) { return ((v >> 2) & 1) | (((v >> 6) & 1) << 1); }  // A6, A2
  static unsigned additive_latency(u32 v) { return (v >> 3) & 0x7; }  // A5:A3
  static unsigned ocd(u32 v) { return (v >> 7) & 0x7; }           // A9:A7
  static bool outputs_off(u32 v) { return (v & 0x1000) != 0; }    // A12
  static constexpr unsigned kOcdExit = 0, kOcdDefault = 7;
};

// Termination by Rtt code (A6, A2).
constexpr const char* kTermination[4] = {"off", "75", "150", "50"};

// Address bits above A12 are not mode-register bits; EMRS(2) uses only A7
// and A3:A0, EMRS(3) none.
constexpr u32 kModeBits = 0x1FFF;
constexpr u32 kEmrs2Bits = 0x8F;

struct Rank {
  // Kept across a resume.
  size_t next = kNop;     // the step the rank waits for
  bool clean = true;      // no violation since the sequence's NOP
  std::optional<u32> mr, emr1;
  // This boot.
  bool touched = false;
  std::vector<std::string> violations;
};

class DramModel final : public Device {
 public:
  explicit DramModel(const Board& b) : params_(b.dram) { find_ranks(b); }

  std::vector<Claim> claims(const Machine&) const override {
    return {{Space::dram, 0, kDramTop, kDword, 0, 0}};
  }

  u32 read(Machine& m, Space, u32 addr, unsigned) override {
    const unsigned r = addr / kRankStride;
    const u32 value = (addr & kRankOffsetMask) >> kAddressShift;
    const u32 channel = r / kRanksPerChannel;
    const u8 reg = m.mc().get8(kCommandReg + kChannelStride * channel);
    Rank& rank = ranks_[r];
    const bool present = (present_ >> r & 1u) != 0;

    if ((reg & kFieldMask) == kFieldNormal) {
      if (!present) {
        flag(rank, fmt::format("data read at {:08x} from an absent rank", addr));
      } else if (rank.next != kNop && rank.next != kDone) {
        flag(rank, fmt::format("data read at {:08x} before the initialisation sequence finished",
                               addr));
      }
      return params_.read_data;
    }

    commands_seen_ = true;
    const CommandByte* cb = decode(reg);
    if (cb == nullptr) {
      flag(rank, fmt::format("read at {:08x} while CH 0x271 = {:02x} selects no DRAM command",
                             addr, reg));
      return params_.read_data;
    }
    if (!present) {
      flag(rank, fmt::format("{} to an absent rank", cb->name));
      return params_.read_data;
    }
    command(rank, cb->cmd, value);
    return params_.read_data;
  }

  void on_reset(Machine&, const Reset& r) override {
    if (r.kind == ResetKind::resume) return;  // self-refresh keeps the mode registers
    ranks_ = {};
  }

  void on_boot_start(Machine& m) override {
    find_ranks(m.board());
    commands_seen_ = false;
    for (Rank& r : ranks_) {
      r.touched = false;
      r.violations.clear();
    }
  }

  void on_boot_end(Machine& m, BootResult& res) override { report(m, res); }

  void report(Machine& m, BootResult& res) const {
    res.dram.clear();
    for (unsigned r = 0; r < kRanks; ++r) {
      const Rank& rank = ranks_[r];
      const bool present = rank_present(m.board(), r);
      if (!present && rank.violations.empty()) continue;
      DramRankReport rep;
      rep.rank = r;
      rep.violations = rank.violations;
      if (present) {
        // Initialised: the whole sequence came, and nothing was wrong with it.
        rep.initialised = rank.next == kDone && rank.clean;
        if (rank.mr) {
          const u32 v = *rank.mr;
          const unsigned cl = Mr::cas(v);
          if (cl >= Mr::kCasMin && cl <= Mr::kCasMax) rep.cas_latency = cl;
          if (Mr::burst_length(v) == Mr::kBl4) rep.burst_length = 4;
          if (Mr::burst_length(v) == Mr::kBl8) rep.burst_length = 8;
          const unsigned wr = Mr::write_recovery(v);
          if (wr >= Mr::kWrMin && wr <= Mr::kWrMax) rep.write_recovery = wr + 1;
          rep.burst_interleaved = Mr::interleaved(v);
        }
        if (rank.emr1) {
          rep.termination = kTermination[Emr1::rtt(*rank.emr1)];
          rep.dll_enabled = !Emr1::dll_disabled(*rank.emr1);
        }
        // A sequence this boot began and did not finish.
        if (rank.touched && rank.next != kNop && rank.next != kDone)
          rep.violations.push_back(
              fmt::format("initialisation incomplete: {} never came", kSequence[rank.next].name));
      }
      res.dram.push_back(std::move(rep));
    }
    res.dram_checked = commands_seen_;
  }

 private:
  // The ranks the board's DIMMs have, as a mask.
  void find_ranks(const Board& b) {
    present_ = 0;
    for (unsigned r = 0; r < kRanks; ++r)
      if (rank_present(b, r)) present_ |= 1u << r;
  }

  static const CommandByte* decode(u8 reg) {
    for (const CommandByte& b : kCommands)
      if ((reg & kCommandMask) == b.byte) return &b;
    return nullptr;
  }

  static bool rank_present(const Board& b, unsigned r) {
    return dimm_rank_count(b.spd[r / 2]) > r % 2;
  }

  // Records a violation once per boot (a probe loop repeats the same read).
  static void flag(Rank& rank, std::string text) {
    rank.touched = true;
    rank.clean = false;
    for (const std::string& v : rank.violations)
      if (v == text) return;
    rank.violations.push_back(std::move(text));
  }

  // One command to a present rank: its place in the sequence, then its
  // effect on the mode registers and their contents.
  static void command(Rank& rank, Cmd cmd, u32 value) {
    rank.touched = true;
    size_t step = rank.next;
    if (cmd == Cmd::nop) {
      // A NOP opens a new sequence; one in the middle of a sequence breaks it.
      rank.clean = true;
      rank.next = kPrecharge1;
      if (step != kNop && step != kDone)
        flag(rank, fmt::format("NOP in the middle of the sequence, before {}",
                               kSequence[step].name));
      return;
    }
    if (step == kDone) {
      flag(rank, fmt::format("{} after the initialisation sequence was complete",
                             command_name(cmd)));
      apply(rank, cmd, value, kDone);
      return;
    }
    if (cmd == Cmd::refresh && step == kMrsNoDllReset) {
      return;  // more than two refreshes are allowed
    }
    if (kSequence[step].cmd != cmd) {
      size_t later = step + 1;
      while (later < kDone && kSequence[later].cmd != cmd) ++later;
      if (later == kDone) {
        flag(rank, fmt::format("{} out of order: {} expected", command_name(cmd),
                               kSequence[step].name));
        apply(rank, cmd, value, kDone);
        return;
      }
      std::string missing;
      for (size_t s = step; s < later; ++s) {
        if (!missing.empty()) missing += ", ";
        missing += kSequence[s].name;
      }
      flag(rank, fmt::format("wrong order: {} missing before this {}", missing,
                             command_name(cmd)));
      step = later;
    }
    apply(rank, cmd, value, step);
    rank.next = step + 1;
  }

  // The command's effect on the mode registers, checked against what the
  // given step needs (kDone: a command outside the sequence).
  static void apply(Rank& rank, Cmd cmd, u32 v, size_t step) {
    switch (cmd) {
      case Cmd::mrs: check_mr(rank, v, step); rank.mr = v; break;
      case Cmd::emrs1: check_emr1(rank, v, step); rank.emr1 = v; break;
      case Cmd::emrs2:
        if ((v & ~kEmrs2Bits) != 0)
          flag(rank, fmt::format("EMRS(2) value {:x} sets reserved bits", v));
        break;
      case Cmd::emrs3:
        if (v != 0) flag(rank, fmt::format("EMRS(3) value {:x} sets reserved bits", v));
        break;
      default: break;
    }
  }

  static void check_mr(Rank& rank, u32 v, size_t step) {
    const unsigned bl = Mr::burst_length(v);
    if (bl == Mr::kBl4)
      flag(rank, "MRS burst length 4, the controller needs 8");
    else if (bl != Mr::kBl8)
      flag(rank, fmt::format("MRS burst length code {} is reserved", bl));
    if (!Mr::interleaved(v)) flag(rank, "MRS sequential burst, the controller needs interleaved");
    const unsigned cl = Mr::cas(v);
    if (cl < Mr::kCasMin || cl > Mr::kCasMax)
      flag(rank, fmt::format("MRS CAS latency code {} is not 3 to 6", cl));
    if (Mr::test_mode(v)) flag(rank, "MRS selects test mode");
    const unsigned wr = Mr::write_recovery(v);
    if (wr < Mr::kWrMin || wr > Mr::kWrMax)
      flag(rank, fmt::format("MRS write recovery code {} is not 1 to 5 (2 to 6 clocks)", wr));
    if ((v & ~kModeBits) != 0)
      flag(rank, fmt::format("MRS value {:x} sets address bits above A12", v));
    if (step == kMrsDllReset && !Mr::dll_reset(v))
      flag(rank, "first MRS does not reset the DLL (DLL reset missing)");
    if (step == kMrsNoDllReset && Mr::dll_reset(v))
      flag(rank, "second MRS still resets the DLL");
  }

  static void check_emr1(Rank& rank, u32 v, size_t step) {
    if (Emr1::dll_disabled(v)) flag(rank, "EMRS(1) disables the DLL");
    const unsigned al = Emr1::additive_latency(v);
    if (al != 0) flag(rank, fmt::format("EMRS(1) additive latency {}, expected 0", al));
    if (Emr1::outputs_off(v)) flag(rank, "EMRS(1) turns the outputs off");
    if ((v & ~kModeBits) != 0)
      flag(rank, fmt::format("EMRS(1) value {:x} sets address bits above A12", v));
    const unsigned ocd = Emr1::ocd(v);
    if (step == kEmrs1OcdDefault && ocd != Emr1::kOcdDefault)
      flag(rank, fmt::format("EMRS(1) OCD field {:03b} where the OCD default (111) was due", ocd));
    if ((step == kEmrs1DllEnable || step == kEmrs1OcdExit) && ocd != Emr1::kOcdExit)
      flag(rank, fmt::format("EMRS(1) OCD field {:03b} where OCD exit (000) was due", ocd));
  }

  DramParams params_;
  std::array<Rank, kRanks> ranks_{};
  unsigned present_ = 0;
  bool commands_seen_ = false;
};

// DRAM with the model off: dword reads, each answered with 0.
class UnmodelledDram final : public Device {
 public:
  std::vector<Claim> claims(const Machine&) const override {
    return {{Space::dram, 0, kDramTop, kDword, 0, 0}};
  }
  u32 read(Machine&, Space, u32, unsigned) override { return 0; }
};

}  // namespace

unsigned dimm_rank_count(const std::optional<std::vector<u8>>& spd) {
  if (!spd || spd->size() <= kSpdRanks) return 0;
  const unsigned ranks = ((*spd)[kSpdRanks] & kSpdRankBits) + 1u;
  if (ranks == 1) return 1;
  if (ranks == 2) return (*spd)[kSpdRows] < kSpdRowsLimit ? 2 : 1;
  return 0;
}

void report_dram(Machine& m, BootResult& result) {
  if (auto* model = m.find_device<DramModel>()) model->report(m, result);
}

std::unique_ptr<Device> make_dram_model(const Board& b) {
  if (!b.dram.model) return std::make_unique<UnmodelledDram>();
  return std::make_unique<DramModel>(b);
}

}  // namespace sim
