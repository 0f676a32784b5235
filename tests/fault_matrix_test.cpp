// Hardware that fails: every fault the model can inject, one row each, with
// the outcome the module documents for it. Every row also holds the rules
// that no failure may break: a boot that does not complete leaves the CMOS
// block of the last good boot byte for byte, or is cut short by the power
// inside the block's writes with the in-progress bit set; and a boot that
// stopped with the in-progress bit set makes the next boot see it and
// request the reset.
#include <climits>

#include "boot_support.hpp"
#include "fuzz/harness.hpp"
#include "support.hpp"

using ddr2::D31f0;
using ddr2::Mc;

namespace {

using sim::BootKind;
using sim::Outcome;

constexpr unsigned kNever = UINT_MAX;

// The five polls the module does not bound, by the register a hang stands at.
std::string poll_at(const sim::Access& a) {
  struct Poll { sim::Access::Kind kind; sim::u32 addr; const char* name; };
  static constexpr Poll polls[] = {{sim::Access::read, sim::kTpmAccess, "TPM access"},
                                   {sim::Access::in, 0x500, "SMBus status"},
                                   {sim::Access::read, test::addr(Mc::comp_ctl_byte), "MC 0x130"},
                                   {sim::Access::read, sim::kMcBase + 0x180, "MC 0x180"},
                                   {sim::Access::read, sim::kMcBase + 0x1A8, "MC 0x1A8"}};
  for (const Poll& p : polls)
    if (a.kind == p.kind && a.addr == p.addr) return p.name;
  return "unbounded? " + sim::format_access(a);
}

// How each boot of a run ended, one line per boot: its kind, its outcome, the
// fatal code, the poll a hang stood at, every reset it requested (value and
// the progress code shown) and the last progress code of a stop.
std::vector<std::string> summary(const std::vector<sim::BootResult>& boots, const sim::Machine& m) {
  std::vector<std::string> out;
  std::size_t end = 0;
  for (const auto& r : boots) {
    end += r.accesses;
    std::string s = sim::boot_label(r) + " " + sim::outcome_name(r.outcome);
    if (r.fatal_code) s += fmt::format(" {:02x}", *r.fatal_code);
    if (r.outcome == Outcome::hang) s += " at " + poll_at(m.trace()[end - 1]);
    if (r.outcome != Outcome::completed) s += fmt::format(" after {:02x}", r.last_progress);
    for (const auto& q : r.reset_requests) s += fmt::format(" reset {:02x}@{:02x}", q.value, q.last_progress);
    out.push_back(s);
  }
  return out;
}

// Whether the transition into `next` clears D31F0 0xA2: a power cycle does;
// a cold step right after a power loss boots the machine as it stands.
bool clears_reset_status(const sim::BootResult& r, const sim::BootResult& next) {
  if (next.after_reset) return false;
  return next.kind == BootKind::power_cycle ||
         (next.kind == BootKind::cold && r.outcome != Outcome::power_loss);
}

// The rules every row keeps, whatever the fault.
void check_invariants(const sim::Board& board, const std::vector<sim::BootResult>& boots) {
  auto standing = board.saved_block.value_or(std::array<sim::u8, 16>{});
  for (std::size_t i = 0; i < boots.size(); ++i) {
    const auto& r = boots[i];
    const bool full = r.input_before.boot_mode != 1;
    const bool in_progress = (r.d31f0.get8(test::off(D31f0::pmcon2)) & 0x80) != 0;
    EXPECT_EQ(r.cmos_block_before, standing) << test::describe(r);
    if (r.outcome == Outcome::completed && full) {
      EXPECT_EQ(r.cmos_block_after, std::to_array(r.output.saved)) << test::describe(r);
    } else if (r.cmos_block_after != r.cmos_block_before) {
      // Only a save cut short may leave the block otherwise than it found
      // it, and only with the call marked unfinished (the next boot's
      // reaction is checked below).
      EXPECT_TRUE(r.outcome == Outcome::power_loss && in_progress)
          << "CMOS block " << sim::hex_bytes(r.cmos_block_before.data(), 16) << " changed to "
          << sim::hex_bytes(r.cmos_block_after.data(), 16) << " by a boot not seen as unfinished: "
          << test::describe(r);
    }
    standing = r.cmos_block_after;
    if (r.outcome == Outcome::completed) {
      EXPECT_FALSE(in_progress) << test::describe(r);
    }
    // The bit survives every reset but a power cycle: the next boot sees it
    // and requests the full reset at once.
    if (in_progress && i + 1 < boots.size() && !clears_reset_status(r, boots[i + 1])) {
      const auto& next = boots[i + 1];
      ASSERT_FALSE(next.reset_requests.empty()) << "in-progress bit not seen: " << test::describe(next);
      EXPECT_EQ(next.reset_requests[0].value, 0x0E);
      EXPECT_EQ(next.reset_requests[0].last_progress, 0x03);
    }
  }
}

// The default board with the CMOS block its own cold boot leaves, so that
// every row starts from a last good boot.
sim::Board base() {
  auto b = test::default_board();
  b.saved_block = fuzzh::default_block();
  return b;
}

// A fault that stays: the boot after the reset button sees the in-progress
// bit and requests the full reset, the fault stops it again, and so on
// until the platform's chain of four automatic boots ends.
std::vector<std::string> again_and_again(const std::string& first, const std::string& each) {
  std::vector<std::string> v = {"cold " + first, "warm-reset " + each};
  for (int i = 0; i < 4; ++i) v.push_back("after-full-reset " + each);
  return v;
}

struct Row : test::Named {
  sim::Board board;
  std::vector<std::string> expected;  // summary() of the run
};
std::vector<Row> rows() {
  std::vector<Row> t;
  auto add = [&](std::string name, sim::Board b, std::vector<std::string> expected) {
    t.push_back({std::move(name), std::move(b), std::move(expected)});
  };
  // Each unbounded poll that never ends: a hang naming it, and the boot after
  // the reset button stands at it again (the fault stays).
  {
    auto b = base();
    b.tpm_ready_after = kNever;
    b.scenario = {BootKind::cold, BootKind::warm_reset};
    // The TPM poll comes before the in-progress bit is set.
    add("TPM never ready", b, {"cold hang at TPM access after 01", "warm-reset hang at TPM access after 01"});
  }
  {
    auto b = base();
    b.smbus_busy_reads = kNever;
    b.scenario = {BootKind::cold, BootKind::warm_reset};
    add("SMBus host never done", b,
        again_and_again("hang at SMBus status after dd", "hang at SMBus status after dd reset 0e@03"));
  }
  {
    auto b = base();
    b.controller.comp_busy_reads = kNever;
    b.scenario = {BootKind::cold, BootKind::warm_reset};
    add("compensation cycle never ends", b,
        again_and_again("hang at MC 0x130 after 33", "hang at MC 0x130 after 33 reset 0e@03"));
  }
  {
    auto b = base();
    b.sampler.busy_polls = kNever;
    add("phase sampler never done", b, {"cold hang at MC 0x180 after 30"});
  }
  {
    auto b = base();
    b.rcven.prep_busy_reads = kNever;
    add("receive-enable preparation never ends", b, {"cold hang at MC 0x1A8 after 38"});
  }
  // A lane that never toggles: stuck high or stuck low, ends in the
  // receive-enable search's own stops.
  for (const bool high : {true, false}) {
    for (const unsigned lane : {0u, 7u}) {
      auto b = base();
      sim::RcvenWaveform w;
      w.channel = lane == 7 ? 1 : 0;
      w.lane = lane;
      if (!high) w.edges_ps = {0};
      b.rcven.waveforms.push_back(w);
      b.scenario = {BootKind::cold, BootKind::warm_reset};
      // Stuck high: the first search never finds the preamble (0x6F); stuck
      // low: the strobe never rises (0x60).
      const std::string stop = high ? "fatal 6f after 38" : "fatal 60 after 38";
      add(fmt::format("channel {} lane {} stuck {}", w.channel, lane, high ? "high" : "low"), b,
          again_and_again(stop, stop + " reset 0e@03"));
    }
  }
  // The frequency the controller takes up, each value of MC 0xC00 bits 6:4
  // for each rate asked (the frequency cap of HB 0xE3 bits 7:6 lowers it) on
  // each FSB: the asked one boots; any other stops with 0x25 (a faster one
  // whether the FSB carries it or not, a slower one because a warm start
  // would keep its clock under the timings of the rate asked), index 0 with
  // 0x40 and 4 to 7 with 0xFF (no ratio row).
  struct Asked { unsigned fsb; sim::u8 cap; unsigned freq; };
  for (const Asked a : {Asked{533, 0x00, 1}, Asked{800, 0xC0, 1}, Asked{800, 0x80, 2},
                        Asked{800, 0x00, 3}, Asked{1066, 0xC0, 1}, Asked{1066, 0x80, 2},
                        Asked{1066, 0x00, 3}}) {
    for (unsigned f = 0; f < 8; ++f) {
      auto b = base();
      b.fsb_mts = static_cast<sim::u16>(a.fsb);
      b.hb_e3 = a.cap;
      b.controller.freq_readback = static_cast<sim::u8>(f);
      std::string end = "cold completed";
      if (f == 0) {
        end = "cold fatal 40 after 27";
      } else if (f > 3) {
        end = "cold fatal ff after 24";
      } else if (f != a.freq) {
        end = "cold fatal 25 after 24";
      }
      add(fmt::format("FSB {} asks frequency {} and reads back {}", a.fsb, a.freq, f), b, {end});
    }
  }
  // A warm start with a populated channel not done: one full reset, after
  // which the boot trains as cold.
  for (const unsigned ch : {0u, 1u}) {
    auto b = base();
    b.scenario = {BootKind::cold, BootKind::warm_reset};
    sim::Poke p;
    p.boot = 2;
    p.offset = 0xF14;
    p.width = 4;
    p.and_mask = ~(1u << ch);
    b.pokes.push_back(p);
    add(fmt::format("warm start, channel {} not done", ch), b,
        {"cold completed", "warm-reset completed reset 0e@22", "after-full-reset completed"});
  }
  // Every kind of damaged saved block: the resume refuses it with 0xE1.
  {
    struct Damage { const char* name; unsigned byte; sim::u8 and_mask, or_mask; };
    const Damage damages[] = {
        {"frequency index 4", 0, 0xF8, 0x04}, {"frequency index 7", 0, 0xF8, 0x07},
        {"FSB code 3", 0, 0x8F, 0x30},        {"FSB code 7", 0, 0x8F, 0x70},
        {"CAS field 4", 1, 0x8F, 0x40},       {"CAS field 7", 1, 0x8F, 0x70},
        // 667 and 800 MT/s with the 533 FSB.
        {"FSB 533 with 667 MT/s", 0, 0x88, 0x12}, {"FSB 533 with 800 MT/s", 0, 0x88, 0x13},
        {"geometry code 10 on rank 0", 8, 0x80, 10}, {"geometry code 127 on rank 0", 8, 0x80, 0x7F},
        {"geometry code 10 on channel 1 rank 0", 12, 0x80, 10},
    };
    for (const Damage& d : damages) {
      auto b = base();
      auto block = fuzzh::default_block();
      block[d.byte] = static_cast<sim::u8>((block[d.byte] & d.and_mask) | d.or_mask);
      b.saved_block = block;
      b.scenario = {BootKind::resume, BootKind::warm_reset};
      // The warm reset after the refusal: the in-progress bit asks for the
      // full reset at once, and the controller's done bits (never set since
      // power-on) ask for it again at the warm-start decision; the boot after
      // the reset trains as cold.
      add(std::string("damaged block: ") + d.name, b,
          {"resume fatal e1 after 03", "warm-reset completed reset 0e@03 reset 0e@22",
           "after-full-reset completed"});
    }
  }
  // A power loss after each progress code of a cold boot and of a resume,
  // followed by the next boot: a loss once the in-progress bit is set
  // (after the reset check, 0x03) leaves it in the RTC well, and the next
  // boot requests the full reset at once and completes after it.
  {
    sim::Machine probe(base());
    const auto cold = probe.run().at(0).progress;
    std::vector<sim::u8> seen;
    for (std::size_t k = 0; k < cold.size(); ++k) {
      const sim::u8 code = cold[k];
      const auto n = static_cast<unsigned>(std::count(cold.begin(), cold.begin() + static_cast<std::ptrdiff_t>(k) + 1, code));
      auto b = base();
      b.power_loss.progress = code;
      b.power_loss.occurrence = n;
      b.scenario = {BootKind::cold, BootKind::cold};
      const bool bit_set = k > 3;  // A0 01 02 03 come before the bit
      const std::string lost = fmt::format("cold power-loss after {:02x}", code);
      add(fmt::format("power loss after {:02x} ({} of the cold boot)", code, k + 1), b,
          bit_set ? std::vector<std::string>{lost, "cold completed reset 0e@03", "after-full-reset completed"}
                  : std::vector<std::string>{lost, "cold completed"});
    }
    sim::Board rb = base();
    rb.scenario = {BootKind::resume};
    sim::Machine resume_probe(rb);
    const auto resume = resume_probe.run().at(0).progress;
    for (std::size_t k = 0; k < resume.size(); ++k) {
      const sim::u8 code = resume[k];
      const auto n = static_cast<unsigned>(std::count(resume.begin(), resume.begin() + static_cast<std::ptrdiff_t>(k) + 1, code));
      auto b = base();
      b.power_loss.progress = code;
      b.power_loss.occurrence = n;
      b.scenario = {BootKind::resume, BootKind::resume};
      const bool bit_set = k > 3;
      const std::string lost = fmt::format("resume power-loss after {:02x}", code);
      add(fmt::format("power loss after {:02x} ({} of the resume)", code, k + 1), b,
          bit_set ? std::vector<std::string>{lost, "resume completed reset 0e@03", "after-full-reset completed"}
                  : std::vector<std::string>{lost, "resume completed"});
    }
  }
  return t;
}

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, DocumentedOutcomeAndNothingLost) {
  const Row& row = GetParam();
  sim::Machine m(row.board);
  const auto boots = m.run();
  EXPECT_EQ(summary(boots, m), row.expected);
  check_invariants(row.board, boots);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& p) {
                           std::string n;
                           for (char c : p.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// ---- a power loss at any write --------------------------------------------

// A boot to cut at its writes, seen once without a cut. It starts from the
// block a cold boot with the first DIMM alone leaves, which differs from the
// block a cold boot with both DIMMs writes: a block the cut left half
// written is told from the old one. (A resume restores that block and
// writes none.)
struct WriteCuts {
  sim::Board board;                // the boot to cut, then the same kind of boot again
  std::vector<sim::Access> writes; // every write of the uncut boot, in order
  std::vector<sim::u8> shown;      // the progress code shown before each of them
  std::size_t bit_set = 0;         // the write that sets the in-progress bit
  std::array<sim::u8, 16> starting{}, written{};  // the block before and after the uncut boot
};

WriteCuts probe_writes(BootKind kind) {
  WriteCuts w;
  auto one = test::default_board();
  one.spd[2].reset();
  sim::Machine first(one);
  w.starting = first.run().at(0).cmos_block_after;
  w.board = test::default_board();
  w.board.saved_block = w.starting;
  w.board.scenario = {kind};
  sim::Machine m(w.board);
  const auto r = m.run().at(0);
  EXPECT_EQ(r.outcome, Outcome::completed) << test::describe(r);
  w.written = r.cmos_block_after;
  sim::u8 shown = 0;
  for (const sim::Access& a : m.trace()) {
    if (a.kind == sim::Access::write || a.kind == sim::Access::out) {
      if (a.kind == sim::Access::write && a.addr == test::addr(D31f0::pmcon2) && (a.value & 0x80) != 0 &&
          w.bit_set == 0)
        w.bit_set = w.writes.size();
      w.writes.push_back(a);
      w.shown.push_back(shown);
    }
    if (a.kind == sim::Access::out && a.addr == 0x80 && a.width == 1) shown = static_cast<sim::u8>(a.value);
  }
  w.board.scenario = {kind, kind};
  return w;
}

// Cuts the boot just before write i (from 0) and boots again. The rule: the
// cut boot leaves the block it found, or the call marked unfinished, which
// the next boot sees (it requests the full reset at 0x03 and completes after
// it); before the in-progress bit is set there is nothing to see.
std::array<sim::u8, 16> cut_at(const WriteCuts& w, std::size_t i) {
  const sim::Access& a = w.writes[i];
  SCOPED_TRACE(fmt::format("power loss before write {} ({})", i + 1, sim::format_access(a)));
  sim::Board b = w.board;
  b.power_loss.write = static_cast<sim::u32>(i + 1);
  sim::Machine m(b);
  const auto boots = m.run();
  const std::string kind = sim::boot_kind_name(w.board.scenario[0]);
  const std::string lost = fmt::format("{} power-loss after {:02x}", kind, w.shown[i]);
  const std::vector<std::string> expected =
      i > w.bit_set ? std::vector<std::string>{lost, kind + " completed reset 0e@03", "after-full-reset completed"}
                    : std::vector<std::string>{lost, kind + " completed"};
  EXPECT_EQ(summary(boots, m), expected);
  check_invariants(b, boots);
  return boots.at(0).cmos_block_after;
}

// Every one of the 32 port writes of the saved block (index, data, 16
// times): a cut there leaves the block partly written, and the in-progress
// bit still set marks it.
TEST(FaultMatrixPowerLoss, EveryWriteOfTheSave) {
  const WriteCuts w = probe_writes(BootKind::cold);
  ASSERT_NE(w.starting, w.written);
  std::vector<std::size_t> save;
  for (std::size_t i = 0; i < w.writes.size(); ++i)
    if (w.writes[i].kind == sim::Access::out && (w.writes[i].addr == 0x72 || w.writes[i].addr == 0x73))
      save.push_back(i);
  ASSERT_EQ(save.size(), 32u);
  ASSERT_EQ(save.back() - save.front(), 31u);  // one run of writes
  unsigned torn = 0;
  for (const std::size_t i : save) {
    const auto left = cut_at(w, i);
    if (left != w.starting && left != w.written) ++torn;
  }
  // The fixture shows the fault: some cuts leave a block no boot wrote.
  EXPECT_GT(torn, 0u);
}

// A spread of all the writes of a cold boot and of a resume: every k-th,
// k chosen for about 50 cuts per boot, and the last (the end of the call).
struct Spread : test::Named {
  BootKind kind;
};
class FaultMatrixPowerLossSpread : public ::testing::TestWithParam<Spread> {};

TEST_P(FaultMatrixPowerLossSpread, CutsAcrossTheBoot) {
  const WriteCuts w = probe_writes(GetParam().kind);
  ASSERT_GT(w.writes.size(), 1000u);
  const std::size_t step = w.writes.size() / 50;
  for (std::size_t i = 0; i < w.writes.size(); i += step) cut_at(w, i);
  cut_at(w, w.writes.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultMatrixPowerLossSpread,
                         ::testing::Values(Spread{{"cold"}, BootKind::cold},
                                           Spread{{"resume"}, BootKind::resume}),
                         [](const ::testing::TestParamInfo<Spread>& p) { return p.param.name; });

// An SMBus error at each byte the module reads, of each slot, with DIMMs in
// all four: the read of that slot ends at the error, the slot counts as
// empty and the boot completes with the other three.
TEST(FaultMatrixSmbus, ErrorAtEveryByteOfEverySlot) {
  for (unsigned slot = 0; slot < 4; ++slot) {
    for (unsigned byte = 0; byte < ddr2::kSpdBytesRead; ++byte) {
      auto b = base();
      for (auto& s : b.spd) s = fuzzh::default_image();
      b.smbus_faults.push_back({slot, byte, static_cast<sim::u8>(0x04 << (byte % 3))});
      b.scenario = {BootKind::cold};
      sim::Machine m(b);
      const auto boots = m.run();
      ASSERT_EQ(summary(boots, m), std::vector<std::string>{"cold completed"}) << slot << " " << byte;
      for (unsigned d = 0; d < 4; ++d)
        EXPECT_EQ(boots[0].output.dimm_size_mb[d], d == slot ? 0u : 1024u) << slot << " " << byte;
      check_invariants(b, boots);
    }
  }
}

}  // namespace
