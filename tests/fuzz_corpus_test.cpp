// The fuzz targets' seeds and their corpus (fuzz/corpus/<target>/), replayed
// on the host build: no input may end in a finding. Whole boots also run
// on the flash image under the emulator with the same trace.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "boot_support.hpp"
#include "emu/emulator.hpp"
#include "fuzz/harness.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using fuzzh::Target;

struct Input {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

std::vector<Input> corpus(const std::string& target) {
  std::vector<Input> out;
  const fs::path dir = fs::path(DDR2_SOURCE_DIR) / "fuzz" / "corpus" / target;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    out.push_back({e.path().filename().string(),
                   std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {})});
  }
  std::sort(out.begin(), out.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
  return out;
}

std::vector<Input> seed_inputs(Target t) {
  std::vector<Input> out;
  for (auto& s : fuzzh::seeds(t)) out.push_back({"seed " + s.name, std::move(s.bytes)});
  return out;
}

const emu::Image& flash_image() {
  static const emu::Image image = emu::load_image(DDR2_IMAGE_PATH);
  return image;
}

std::string outcomes(const fuzzh::RunResult& r) {
  std::string s;
  for (const auto& b : r.boots) {
    if (!s.empty()) s += ", ";
    s += sim::boot_label(b) + " " + sim::outcome_name(b.outcome);
    if (b.fatal_code) s += fmt::format(" {:02x}", *b.fatal_code);
  }
  return s;
}

// A fuzz target, named by its corpus.
struct ReplayCase : test::Named {
  fuzzh::Target target;
};
std::vector<ReplayCase> replay_cases() {
  std::vector<ReplayCase> v;
  for (const fuzzh::TargetName& t : fuzzh::kTargets) v.push_back({{t.name}, t.target});
  return v;
}

class Replay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(Replay, SeedsAndCorpusEndInDocumentedOutcomes) {
  const auto t = GetParam();
  auto inputs = seed_inputs(t.target);
  const auto stored = corpus(t.name);
  inputs.insert(inputs.end(), stored.begin(), stored.end());
  for (const auto& in : inputs) {
    const auto r = fuzzh::run(t.target, in.bytes);
    EXPECT_EQ(r.finding, "") << t.name << " " << in.name;
  }
}

TEST_P(Replay, CorpusIsStored) {
  // `make fuzz` keeps a minimised corpus of every target in the tree.
  EXPECT_FALSE(corpus(GetParam().name).empty()) << "fuzz/corpus/" << GetParam().name;
}

TEST_P(Replay, ShippedDictionaryIsCurrent) {
  // fuzz/<target>.dict is what ddr2_fuzz_seeds --dict writes from the
  // seeds' boots today: a register the module has come to read, or a new
  // progress code, is in it (make fuzz-dict writes them again).
  const auto t = GetParam();
  const fs::path path = fs::path(DDR2_SOURCE_DIR) / "fuzz" / (t.name + ".dict");
  if (fuzzh::dictionary(t.target).empty()) {
    EXPECT_FALSE(fs::exists(path)) << path << ": no dictionary is written for this target";
    return;
  }
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f) << path << " missing (make fuzz-dict)";
  const std::string shipped(std::istreambuf_iterator<char>(f), {});
  EXPECT_TRUE(shipped == fuzzh::dictionary_text(t.target)) << path << " is stale: make fuzz-dict";
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(replay_cases()),
                         [](const ::testing::TestParamInfo<ReplayCase>& p) { return p.param.name; });

// The memory check as the oracle of a run: which boots it judges. A failing
// check on every boot that completes, so that only the rules decide.
struct OracleCase : test::Named {
  struct Boot {
    sim::BootKind kind;
    bool resume, completed, fails;
    std::uint8_t before, after;  // first byte of the CMOS block before and after the boot
    std::optional<sim::ResetKind> after_reset = std::nullopt;
  };
  std::vector<Boot> boots;
  std::uint8_t cas_override;
  std::string finding;  // "" or the boot it names
};

TEST(MemoryOracle, JudgesTheModulesOwnConfigurationsOnly) {
  using K = sim::BootKind;
  sim::MemoryCheck failed;
  failed.timing_violations = {"rank 0: tRCD 7.5 ns < 12.5 ns from slot 0 SPD byte 29"};
  const std::vector<OracleCase> cases = {
      {{"cold"}, {{K::cold, false, true, true, 0, 1}}, 0, "cold 1"},
      {{"cold with an override"}, {{K::cold, false, true, true, 0, 1}}, 3, ""},
      {{"cold that stops"}, {{K::cold, false, false, true, 0, 0}}, 0, ""},
      {{"resume from the caller's block"}, {{K::resume, true, true, true, 7, 7}}, 0, ""},
      {{"resume from the block of the cold boot before"},
       {{K::cold, false, true, false, 0, 1}, {K::resume, true, true, true, 1, 1}}, 0, "resume 2"},
      {{"warm start after the caller's block"},
       {{K::resume, true, true, false, 7, 7}, {K::warm_reset, false, true, true, 7, 2}}, 0, ""},
      {{"warm reset the module asked for after the caller's block"},
       {{K::resume, true, true, false, 7, 7},
        {K::resume, true, true, true, 7, 7, sim::ResetKind::warm}}, 0, ""},
      {{"cold boot after the caller's block and a warm start"},
       {{K::resume, true, true, false, 7, 7}, {K::warm_reset, false, true, false, 7, 2},
        {K::cold, false, true, true, 2, 3}}, 0, "cold 3"},
  };
  for (const auto& c : cases) {
    std::vector<sim::BootResult> boots;
    for (const auto& b : c.boots) {
      sim::BootResult r;
      r.index = static_cast<unsigned>(boots.size() + 1);
      r.kind = b.kind;
      r.after_reset = b.after_reset;
      r.input_before.boot_mode = b.resume ? ddr2::kResumeBootMode : 0;
      r.input_before.cas_override = c.cas_override;
      r.outcome = b.completed ? sim::Outcome::completed : sim::Outcome::fatal;
      r.cmos_block_before[0] = b.before;
      r.cmos_block_after[0] = b.after;
      if (b.completed) r.memory = b.fails ? failed : sim::MemoryCheck{};
      boots.push_back(std::move(r));
    }
    const std::string finding = fuzzh::judge_memory(boots);
    if (c.finding.empty())
      EXPECT_EQ(finding, "") << c.name;
    else
      EXPECT_EQ(finding, c.finding + ": " + failed.verdict()) << c.name;
  }
}

// The module's documented outcomes that the check reports but the oracle
// excuses: a tCK max exceeded in a boot that flagged it, and a tRFC short
// only by the fraction of SPD byte 40. Anything beside them is a finding.
TEST(MemoryOracle, ExcusesOnlyTheDocumentedOutcomes) {
  auto row = [](const char* name, sim::u64 programmed, sim::u64 required) {
    sim::TimingRow r;
    r.name = name;
    r.programmed_ps = programmed;
    r.required_ps = required;
    r.ok = false;
    return r;
  };
  const auto tck_max = row("tCK max", 3750, 3000);
  const auto trfc_fraction = row("tRFC", 105000, 105667);  // 105 ns covers byte 42's 105
  const auto trfc_short = row("tRFC", 105000, 106000);
  const auto trcd = row("tRCD", 7500, 12500);
  const std::string tck_text = "rank 0: tCK max 3.75 ns > 3 ns from slot 0 SPD byte 43";
  const std::string trfc_text = "rank 0: tRFC 105 ns < 105.667 ns from slot 0 SPD bytes 42, 40";
  const struct {
    const char* name;
    std::vector<sim::TimingRow> rows;
    std::vector<std::string> violations;
    bool flagged;  // `tckmax_ok` clear in the block the boot saved
    bool data_fails;
    bool finding;
  } cases[] = {
      {"tCK max, flagged", {tck_max}, {tck_text}, true, false, false},
      {"tCK max, not flagged", {tck_max}, {tck_text}, false, false, true},
      {"tCK max, flagged, data failed", {tck_max}, {tck_text}, true, true, true},
      {"tRFC short by the fraction", {trfc_fraction}, {trfc_text}, false, false, false},
      {"tRFC short by more", {trfc_short}, {"rank 0: tRFC 105 ns < 106 ns"}, false, false, true},
      {"both, and tRCD", {tck_max, trfc_fraction, trcd}, {tck_text, trfc_text, "rank 0: tRCD"}, true,
       false, true},
      {"a violation without a row", {}, {"rank 0: the controller's CAS latency 5 (CH 0x264) is "
                                         "not the DRAM's 4"}, true, false, true},
  };
  for (const auto& c : cases) {
    sim::BootResult r;
    r.index = 1;
    r.kind = sim::BootKind::cold;
    r.outcome = sim::Outcome::completed;
    r.output.saved[0] = c.flagged ? 0x03 : 0x0B;  // frequency 3, bit 3 `tckmax_ok`
    sim::MemoryCheck m;
    m.dimms.push_back({0, 0, c.rows});
    m.timing_violations = c.violations;
    if (c.data_fails) m.data_failures = {"a word read back wrong"};
    r.memory = m;
    EXPECT_EQ(fuzzh::judge_memory({r}).empty(), !c.finding) << c.name;
  }
}

// Whole boots from fuzz input, on the model and with every read answered
// from the input: the flash image makes the same accesses.
class ImageReplay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(ImageReplay, TracesEqualHost) {
  const auto t = GetParam();
  auto inputs = seed_inputs(t.target);
  const auto stored = corpus(t.name);
  inputs.insert(inputs.end(), stored.begin(), stored.end());
  for (const auto& in : inputs) {
    const auto host = fuzzh::run(t.target, in.bytes, [](sim::Machine&) {});
    emu::Emulator e(flash_image(), emu::EmuOptions{.count_instructions = false});
    const auto image = fuzzh::run(t.target, in.bytes, [&](sim::Machine& m) { e.attach(m); });
    ASSERT_EQ(outcomes(image), outcomes(host)) << in.name;
    ASSERT_TRUE(host.trace == image.trace) << in.name << ": traces differ";
  }
}

INSTANTIATE_TEST_SUITE_P(WholeBoots, ImageReplay,
                         ::testing::Values(replay_cases().at(4), replay_cases().at(5)),
                         [](const ::testing::TestParamInfo<ReplayCase>& p) { return p.param.name; });

}  // namespace
