// The ddr2init command line, run as a user runs it: output and exit status.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "ddr2/codes.hpp"
#include "sim/board_file.hpp"
#include "sim/machine.hpp"
#include "sim/spd_image.hpp"
#include "tests/cli_support.hpp"
#include "tests/support.hpp"
#include "tools/module/progress_names.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kBoards = fs::path(DDR2_SOURCE_DIR) / "boards";
const std::string kImage = (kBoards / "spd" / "ddr2-800-555_1gb-x8_1r.hex").string();

using cli::has;
using cli::Result;
using cli::scratch;
using cli::slurp;

// Runs the tool in `dir` (the tests' own directory when empty).
Result ddr2init_in(const fs::path& dir, const std::string& args) { return cli::run(args, {}, dir); }

Result ddr2init(const std::string& args) { return ddr2init_in({}, args); }

TEST(Cli, DefaultBoardBootReport) {
  const Result r = ddr2init("boot");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* piece :
       {"board default", "boot 1 (cold): completed after progress 0x45",
        "slot 0: 1024 MB single-rank x8", "slot 2: 1024 MB single-rank x8",
        "800 MT/s on FSB 800 MT/s, CAS latency 5", "tRCD 5 (12.50 ns)", "tRFC 51 (127.50 ns)",
        "2048 MB +", "low top", "translation table, 1 MB", "receive enable", "channel 0: common",
        "rank 0: initialised, CL 5, BL 8, WR 6", "saved block"})
    EXPECT_TRUE(has(r.out, piece)) << "missing \"" << piece << "\" in\n" << r.out;
  // Each boot tells its hardware accesses and the time it took.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n  accesses +\d+ in \d+\.\d ms\n)")))
      << r.out;
}

// Each stop is told with its code, the progress code before it and the
// culprit; the exit status is 1.
struct Stop : test::Named {
  const char* line;
};

class CliStops : public testing::TestWithParam<Stop> {};

TEST_P(CliStops, ExplainsTheStop) {
  const Result r = ddr2init(fmt::format("boot {}", GetParam().name));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, GetParam().line)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliStops,
    testing::Values(
        Stop{"x4", "fatal 0xE3 after progress 0x08: slot 1, SPD byte 13 (device width) is 4, "
                   "neither 8 nor 16"},
        Stop{"registered", "fatal 0xE0 after progress 0x05: slot 0, SPD byte 20 (module type) is "
                           "1 (registered DIMM)"},
        Stop{"ddr1", "fatal 0xE0 after progress 0x04: slot 0, SPD byte 2 (memory type) is 7"},
        Stop{"long-trfc", "fatal 0xE4 after progress 0x17: slot 0, tRFC (SPD bytes 42 and 40) "
                          "is 383 ns, 153 clocks at 800 MT/s"},
        Stop{"bad-geometry", "halted after progress 0x21 without a fatal code: unsupported rank "
                             "geometry: slot 0: 14 row bits, 9 column bits, x8, 4 banks"},
        Stop{"--spd 0=none --spd 2=none", "fatal 0xE8 after progress 0xdd: no DIMM in any slot"},
        Stop{"--fsb 533 --freq 800",
             "fatal 0x25 after progress 0x24: memory at 800 MT/s is faster than the FSB at 533"},
        // The controller takes up a faster rate than asked, one the FSB
        // carries or one it does not.
        Stop{"ddr2-533-fsb1066 --set controller.freq_readback=3",
             "fatal 0x25 after progress 0x24: MC 0xC00 bits 6:4 read back 3: the controller took "
             "800 MT/s, faster than the 533 MT/s asked\n"},
        Stop{"ddr2-533 --set controller.freq_readback=2",
             "fatal 0x25 after progress 0x24: MC 0xC00 bits 6:4 read back 2: the controller took "
             "667 MT/s, faster than the 533 MT/s asked and than the FSB at 533 MT/s\n"},
        Stop{"--set pci_hole_mb=1024 --set gfx_mem_mb=9",
             "fatal 0xEA after progress 0x41: gfx_mem_mb is 9"},
        Stop{"--set fsb_code=3", "fatal 0xE9 after progress 0x09: the FSB code in MC 0xC00 bits "
                                 "2:0 is 3"},
        Stop{"damaged-saved", "fatal 0xE1 after progress 0x03: saved block "
                              "2b221111521a39330c00000086000000: geometry code 12 for rank 0"},
        // A resume works with the restored FSB code (533 here), not the straps' 800.
        Stop{"--scenario resume --saved 1b221111521a39338600000086000000",
             "fatal 0xE1 after progress 0x03: saved block 1b221111521a39338600000086000000: "
             "freq 3 (800 MT/s) above the rate of fsb 1 (533 MT/s)"},
        Stop{"ddr2-400", "fatal 0x10 after progress 0x10: no frequency and CAS latency that every "
                         "DIMM supports (533 MT/s, the slowest, needs a cycle time of at most "
                         "3.75 ns and an access time of at most 0.50 ns): slot 0: CL 3 "
                         "5.00/0.60 ns, CL 4 5.00/0.60 ns"},
        Stop{"dual-rank-x16-alone", "fatal 0x70 after progress 0x30: channel 0 has ranks (mask "
                                    "0x3) but population code 0: slot 0 holds a dual-rank x16 "
                                    "DIMM, which has none"},
        Stop{"rcven-no-preamble", "fatal 0x62 after progress 0x38: channel 0, lane 0: "
                                  "the receive-enable coarse delay would go below 0"}));

fs::path write_file(const std::string& name, const std::string& text) {
  const fs::path p = scratch(name);
  std::ofstream(p) << text;
  return p;
}

std::set<std::string> keys(const json& j) {
  std::set<std::string> k;
  for (const auto& [key, value] : j.items()) k.insert(key);
  return k;
}

TEST(Cli, JsonCarriesEveryDocumentedKey) {
  const Result r = ddr2init("boot --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(keys(j), (std::set<std::string>{"schema_version", "board", "booted", "board_file",
                                            "expect", "dimms_not_found", "exit_status",
                                            "elapsed_ms", "boots", "image"}));
  EXPECT_EQ(j["schema_version"], 2);
  EXPECT_EQ(keys(j["booted"]),
            (std::set<std::string>{"slots", "straps", "input", "saved_block", "scenario"}));
  EXPECT_EQ(j["booted"]["slots"][0]["image"], "spd/ddr2-800-555_1gb-x8_1r.hex");
  EXPECT_EQ(j["booted"]["slots"][1]["dimm"], false);
  EXPECT_EQ(j["booted"]["straps"]["fsb_code"], 2);
  EXPECT_TRUE(j["dimms_not_found"].empty());
  EXPECT_EQ(j["expect"], json::parse(R"({"boots": ["completed"], "applies": true, "met": true,
                                         "mismatches": []})"));
  EXPECT_TRUE(j["image"].is_null());
  EXPECT_EQ(j["board"], "default");
  ASSERT_EQ(j["boots"].size(), 1u);
  const json& b = j["boots"][0];
  EXPECT_EQ(keys(b), (std::set<std::string>{
                         "index", "kind", "path", "outcome", "fatal_code", "last_progress",
                         "explanation", "culprit", "detail", "progress", "reset_requests",
                         "accesses", "elapsed_ms", "hardware_time", "saved", "timings", "overrides", "output",
                         "memory_map", "dram", "memory", "training", "registers"}));
  EXPECT_TRUE(b["culprit"].is_null());
  EXPECT_EQ(b["kind"], "cold");
  const json& mem = b["memory"];
  EXPECT_EQ(keys(mem),
            (std::set<std::string>{"passed", "verdict", "data_rate_mts", "tck_ps", "timings_passed",
                                   "timings_verdict", "timing_violations", "timing_notes",
                                   "data_passed", "data_verdict", "data_path_faults",
                                   "data_failures", "dimms", "ranks", "reachable", "expected",
                                   "addresses_tested", "blocks_tested"}));
  EXPECT_EQ(mem["verdict"], "timings: passed; data: passed on 2048 MB");
  ASSERT_EQ(mem["dimms"].size(), 2u);
  EXPECT_EQ(keys(mem["dimms"][0]["rows"][0]),
            (std::set<std::string>{"name", "source", "programmed_in", "at_most",
                                   "programmed_clocks", "programmed_ps", "required_clocks",
                                   "required_ps", "ok", "rounding_note"}));
  EXPECT_EQ(b["outcome"], "completed");
  EXPECT_TRUE(b["fatal_code"].is_null());
  EXPECT_EQ(b["last_progress"], 0x45);
  EXPECT_EQ(b["progress"].front(), 0xA0);
  EXPECT_EQ(b["progress"].back(), 0x45);
  EXPECT_GT(b["accesses"].get<unsigned>(), 1000u);
  EXPECT_TRUE(b.contains("elapsed_ms") && b["elapsed_ms"].is_number());

  const json& s = b["saved"];
  EXPECT_EQ(keys(s), (std::set<std::string>{"hex", "freq", "tckmax_ok", "fsb", "ecc",
                                            "no_interleave", "fast_refresh", "cas", "rank_mask",
                                            "dimm_codes", "trcd", "trp", "tras", "twr", "trfc",
                                            "trrd", "trtp", "twtr", "geom"}));
  EXPECT_EQ(s["hex"].get<std::string>().size(), 32u);
  EXPECT_EQ(s["freq"], 3);
  EXPECT_EQ(s["fsb"], 2);
  EXPECT_EQ(s["cas"], 2);
  EXPECT_EQ(s["rank_mask"], json::array({1, 1}));
  EXPECT_EQ(s["dimm_codes"], json::array({1, 1}));
  EXPECT_EQ(s["tras"], 9);
  EXPECT_EQ(s["geom"], json::array({0x86, 0x86}));
  EXPECT_EQ(b["timings"]["cas_latency"], 5);
  EXPECT_EQ(b["timings"]["programmed"], true);
  EXPECT_TRUE(b["overrides"].empty());
  EXPECT_EQ(b["timings"]["tras"]["clocks"], 18);
  EXPECT_DOUBLE_EQ(b["timings"]["tras"]["ns"].get<double>(), 45.0);

  EXPECT_EQ(b["output"]["dimm_size_mb"], json::array({1024, 0, 1024, 0}));
  EXPECT_EQ(b["output"]["no_interleave"], 0);
  EXPECT_EQ(b["output"]["freq"], 3);

  const json& m = b["memory_map"];
  EXPECT_EQ(keys(m), (std::set<std::string>{"low_top_mb", "top_of_memory_mb", "remap_base_mb",
                                            "remap_limit_mb", "upper_top_mb", "gfx_base",
                                            "gtt_base", "gfx_mem_mb", "gtt_mem_mb"}));
  EXPECT_EQ(m["low_top_mb"], 2048);
  EXPECT_EQ(m["top_of_memory_mb"], 2048);
  EXPECT_TRUE(m["remap_base_mb"].is_null());
  EXPECT_TRUE(m["remap_limit_mb"].is_null());
  EXPECT_EQ(m["upper_top_mb"], 2048);
  EXPECT_EQ(m["gfx_base"], 0x80000000u);
  EXPECT_EQ(m["gtt_base"], 0x7FF00000u);

  ASSERT_EQ(b["dram"].size(), 2u);
  EXPECT_EQ(keys(b["dram"][0]), (std::set<std::string>{"rank", "initialised", "cas_latency",
                                                       "burst_length", "write_recovery",
                                                       "termination", "violations"}));
  EXPECT_EQ(b["dram"][1]["rank"], 4);
  EXPECT_EQ(b["dram"][0]["cas_latency"], 5);
  EXPECT_TRUE(b["dram"][0]["violations"].empty());

  ASSERT_EQ(b["training"].size(), 2u);
  for (const json& t : b["training"]) {
    EXPECT_EQ(keys(t), (std::set<std::string>{"channel", "coarse", "quarter", "fine", "common_ps",
                                              "step_ps", "insertion_ps", "lane_ps", "searched"}));
    EXPECT_EQ(t["fine"].size(), 8u);
  }
}

// A stop names its culprit in fields as well as in words: the DIMM and SPD
// byte, the register or port read back, the input field.
TEST(Cli, JsonNamesTheCulpritOfAStop) {
  struct Case {
    const char* args;
    json culprit;
  } cases[] = {
      {"boot x4", {{"slot", 1}, {"spd_byte", 13}, {"register", nullptr}, {"input", nullptr}}},
      {"boot long-trcd", {{"slot", 0}, {"spd_byte", 29}, {"register", nullptr}, {"input", nullptr}}},
      {"boot rate-above-fsb",
       {{"slot", nullptr}, {"spd_byte", nullptr}, {"register", "MC 0xC00 bits 6:4 (frequency taken)"},
        {"input", "freq_override"}}},
      {"boot damaged-saved",
       {{"slot", nullptr}, {"spd_byte", nullptr}, {"register", "CMOS 0x85..0x87, 0xA7..0xB3"},
        {"input", "saved block"}}},
      {"boot --set controller.comp_busy_reads=400000",
       {{"slot", nullptr}, {"spd_byte", nullptr}, {"register", "MC 0x130 bit 0 (compensation busy)"},
        {"input", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = ddr2init(std::string(c.args) + " --json");
    const json j = json::parse(r.out);
    EXPECT_EQ(j["boots"][0]["culprit"], c.culprit);
  }
}

TEST(Cli, JsonOfAStopAndOfARemapWindow) {
  const Result stop = ddr2init("boot x4 --json");
  EXPECT_EQ(stop.status, 1);
  const json s = json::parse(stop.out)["boots"][0];
  EXPECT_EQ(s["outcome"], "fatal");
  EXPECT_EQ(s["fatal_code"], 0xE3);
  EXPECT_EQ(s["last_progress"], 0x08);
  EXPECT_TRUE(s["output"].is_null());
  EXPECT_TRUE(s["saved"].is_null());
  EXPECT_TRUE(s["memory_map"].is_null());
  EXPECT_TRUE(s["training"].is_null());
  EXPECT_TRUE(has(s["explanation"].get<std::string>(), "slot 1, SPD byte 13"));

  const Result remap = ddr2init("boot graphics --json");
  ASSERT_EQ(remap.status, 0) << remap.err;
  const json m = json::parse(remap.out)["boots"][0]["memory_map"];
  EXPECT_EQ(m["low_top_mb"], 3584);
  EXPECT_EQ(m["remap_base_mb"], 4096);
  EXPECT_EQ(m["remap_limit_mb"], 4544);
  EXPECT_EQ(m["upper_top_mb"], 4608);
  EXPECT_EQ(m["gfx_base"], 0xDF800000u);
  EXPECT_EQ(m["gtt_base"], 0xDF600000u);
  EXPECT_EQ(m["gfx_mem_mb"], 8);
  EXPECT_EQ(m["gtt_mem_mb"], 2);
}

TEST(Cli, ColdThenResumePrintsTwoBootsAndOneTrace) {
  const fs::path trace = scratch("trace.txt");
  const Result r = ddr2init(fmt::format("boot --scenario cold,resume --trace '{}'", trace.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "boot 1 (cold): completed"));
  EXPECT_TRUE(has(r.out, "boot 2 (resume): completed"));
  EXPECT_TRUE(has(r.out, "resume (configuration restored from CMOS)"));
  const std::string text = slurp(trace);
  EXPECT_TRUE(has(text, "# boot 1 cold"));
  EXPECT_TRUE(has(text, "# boot 2 resume"));

  const json j = json::parse(ddr2init("boot --scenario cold,resume --json").out);
  ASSERT_EQ(j["boots"].size(), 2u);
  const json& cold = j["boots"][0];
  const json& resume = j["boots"][1];
  EXPECT_EQ(resume["path"], "resume");
  EXPECT_TRUE(resume["output"].is_null());  // the resume path writes no output record
  EXPECT_EQ(resume["saved"]["hex"], cold["saved"]["hex"]);
  EXPECT_EQ(resume["memory_map"], cold["memory_map"]);
  // One trace line per access, both boots.
  std::size_t lines = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') ++lines;
  EXPECT_EQ(lines, cold["accesses"].get<std::size_t>() + resume["accesses"].get<std::size_t>());
}

// --image boots the flash image under the CPU emulator: the same trace, the
// same report, plus the image's own figures.
TEST(Cli, ImageBootsLikeTheHostBuild) {
  const fs::path host_trace = scratch("host.trace"), image_trace = scratch("image.trace");
  const Result host = ddr2init(fmt::format("boot cold-resume --json --trace '{}'", host_trace.string()));
  const Result image =
      ddr2init(fmt::format("boot cold-resume --json --image --trace '{}'", image_trace.string()));
  ASSERT_EQ(host.status, 0) << host.err;
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(slurp(host_trace), slurp(image_trace));
  const json h = json::parse(host.out), i = json::parse(image.out);
  ASSERT_EQ(i["boots"].size(), 2u);
  for (size_t n = 0; n < 2; ++n) {
    EXPECT_EQ(h["boots"][n]["saved"], i["boots"][n]["saved"]);
    EXPECT_EQ(h["boots"][n]["accesses"], i["boots"][n]["accesses"]);
    EXPECT_GT(i["image"]["boots"][n]["instructions"].get<long>(), 10000);
    EXPECT_GT(i["image"]["boots"][n]["max_stack_bytes"].get<long>(), 0);
  }
  const Result text = ddr2init("boot --image --quiet");
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(has(text.out, "instructions,")) << text.out;
  EXPECT_EQ(ddr2init("boot --image /nonexistent.bin").status, 2);
}

TEST(Cli, SvgIsWellFormedAndCarriesTheRunsNumbers) {
  const fs::path svg = scratch("map.svg");
  const Result r = ddr2init(fmt::format("boot graphics --json --svg '{}'", svg.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::system(fmt::format("xmllint --noout '{}'", svg.string()).c_str()), 0);
  const std::string text = slurp(svg);
  for (const char* piece : {"PCI hole 3584..4096 MB", "remap window 4096..4608 MB",
                            "graphics memory 8 MB", "translation table 2 MB"})
    EXPECT_TRUE(has(text, piece)) << piece;
  const json b = json::parse(r.out)["boots"][0];
  for (const json& t : b["training"]) {
    const unsigned c = t["channel"];
    EXPECT_TRUE(has(text, fmt::format("channel {}: common {} clocks + {}/4 = {} ps", c,
                                      t["coarse"].get<unsigned>(), t["quarter"].get<unsigned>(),
                                      t["common_ps"].get<unsigned>())));
    for (unsigned lane = 0; lane < 8; ++lane)
      EXPECT_TRUE(has(text, fmt::format("lane {}: fine {}, {} ps", lane,
                                        t["fine"][lane].get<unsigned>(),
                                        t["lane_ps"][lane].get<unsigned>())))
          << "channel " << c << " lane " << lane;
  }
}

TEST(Cli, OptionsReachTheBoard) {
  // --spd, --freq and --cas, read back through what the boot did.
  const Result r = ddr2init(fmt::format("boot --spd 1={} --spd 2=none --freq 667 --cas 4 --json",
                                        kImage));
  ASSERT_EQ(r.status, 0) << r.err;
  const json b = json::parse(r.out)["boots"][0];
  EXPECT_EQ(b["output"]["dimm_size_mb"], json::array({1024, 1024, 0, 0}));
  EXPECT_EQ(b["saved"]["freq"], 2);
  EXPECT_EQ(b["timings"]["cas_latency"], 4);
  // --saved puts the block in CMOS before the first boot; the resume path
  // applies the overrides to what it restored (CL 5 in the block, 4 used).
  const Result s =
      ddr2init("boot --scenario resume --saved 2b231111521a39338600000086000000 --cas 4 --json");
  ASSERT_EQ(s.status, 0) << s.err;
  const json resume = json::parse(s.out)["boots"][0];
  EXPECT_EQ(resume["saved"]["no_interleave"], 1);
  EXPECT_EQ(resume["saved"]["cas"], 2);
  EXPECT_EQ(resume["timings"]["cas_latency"], 4);
  // --quiet: one line per boot.
  const Result q = ddr2init("boot warm-reset --quiet");
  EXPECT_EQ(q.out,
            "boot 1 (cold): completed after progress 0x45 (timings: passed; data: passed on 2048 MB)\n"
            "boot 2 (warm-reset): completed after progress 0x45 (timings: passed; data: passed on "
            "2048 MB)\n");
}

TEST(Cli, SpdExplainsAnImageWithTheModulesVerdict) {
  const Result r = ddr2init("spd " + kImage);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* piece :
       {"byte 2 = 0x08: DDR2 SDRAM", "byte 20 = 0x02: unbuffered DIMM", "byte 13 = 8: x8",
        "geometry        code 6: 14 rows, 10 columns, 8 banks, x8, rank size 1024 MB",
        "CL 5: cycle 2.50 ns (byte 9 = 0x25), access 0.40 ns (byte 10 = 0x40)",
        "tRAS 45.00 ns (byte 30)",
        "verdict         accepted: a board with this DIMM alone in slot 0 boots",
        "                at 800 MT/s with CAS latency 5 on an FSB of 800 MT/s, in clocks tRCD 5, "
        "tRP 5, tRAS 18, tWR 6, tRFC 51"})
    EXPECT_TRUE(has(r.out, piece)) << "missing \"" << piece << "\" in\n" << r.out;

  const json j = json::parse(ddr2init("spd --json " + kImage).out);
  EXPECT_EQ(j["schema_version"], 1);
  EXPECT_EQ(j["images"][0]["geometry_code"], 6);
  EXPECT_EQ(j["images"][0]["verdict"]["accepted"], true);
  EXPECT_EQ(j["images"][0]["analysis"]["clocks"]["tras"], 18);

  // The same image with x4 devices, as a plain hex file: the module refuses it.
  std::vector<std::uint8_t> image = sim::load_spd_image(kImage);
  image[13] = 4;
  const fs::path x4 = scratch("x4.txt");
  {
    std::ofstream f(x4);
    for (unsigned b : image) f << fmt::format("{:02x}\n", b);
  }
  const Result refused = ddr2init(fmt::format("spd {} '{}'", kImage, x4.string()));
  EXPECT_EQ(refused.status, 1);
  // A refused image's verdict carries the same keys, null where they do not apply.
  const json both = json::parse(ddr2init(fmt::format("spd --json {} '{}'", kImage, x4.string())).out);
  json no = both["images"][1]["analysis"];  // a copy: a missing key reads as null
  EXPECT_EQ(keys(both["images"][0]["analysis"]), keys(no));
  EXPECT_EQ(keys(both["images"][0]["verdict"]), keys(both["images"][1]["verdict"]));
  EXPECT_TRUE(no["freq_mts"].is_null() && no["clocks"].is_null());
  EXPECT_TRUE(has(refused.out, "at 800 MT/s with CAS latency 5"));
  EXPECT_TRUE(has(refused.out, "verdict         refused: a board with this DIMM alone in slot 0 "
                               "stops: fatal 0xE3 after progress 0x08: slot 0, SPD byte 13 "
                               "(device width) is 4, neither 8 nor 16"))
      << refused.out;
}

}  // namespace

namespace {

// A value option never takes the option after it, and --image takes its
// file only as --image=FILE: nothing is written under an option's name.
TEST(Cli, AValueThatLooksLikeAnOptionIsRefused) {
  const fs::path dir = scratch("swallow");
  fs::create_directories(dir);
  for (const char* args : {"boot --trace --quiet", "boot --svg --json", "boot --scenario --quiet",
                           "boot --spd --json", "boot --fsb --quiet", "boot --image=--quiet"}) {
    SCOPED_TRACE(args);
    const Result r = ddr2init_in(dir, args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "got the option --") || has(r.err, "takes")) << r.err;
    EXPECT_TRUE(has(r.err, "see 'ddr2init boot --help'")) << r.err;
  }
  EXPECT_TRUE(fs::is_empty(dir)) << "a file was written under an option's name";
  // --image x4: x4 is the board, the build's image runs it.
  const Result image = ddr2init("boot --image x4 --quiet");
  EXPECT_EQ(image.status, 1) << image.err;
  EXPECT_TRUE(has(image.out, "fatal 0xE3 after progress 0x08")) << image.out;
  EXPECT_TRUE(has(image.out, "under the CPU emulator")) << image.out;
  EXPECT_TRUE(has(ddr2init("boot --help").out, "--image[=FILE]"));
}

// "-" is standard output for --trace and --svg, standard input for spd.
TEST(Cli, DashIsStandardOutputAndInput) {
  const fs::path trace = scratch("dash.trace");
  ASSERT_EQ(ddr2init(fmt::format("boot --trace '{}' --quiet", trace.string())).status, 0);
  const Result t = ddr2init("boot --trace -");
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out, slurp(trace));  // the trace alone: the report gives way
  const Result svg = ddr2init("boot --svg -");
  EXPECT_TRUE(svg.out.starts_with("<?xml")) << svg.out.substr(0, 80);
  const Result in = cli::run("spd -", slurp(kImage));
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_TRUE(has(in.out, "standard input: 128 bytes")) << in.out;
  EXPECT_EQ(ddr2init("boot --trace - --svg -").status, 2);
  EXPECT_EQ(ddr2init("boot --trace - --json").status, 2);
}

// Parser errors name the option, what it takes and the subcommand's help.
TEST(Cli, ParseErrorsSayWhatWasExpected) {
  struct Case {
    const char* args;
    std::vector<const char*> pieces;
  };
  const fs::path dir = cli::scratch_dir();
  const Case cases[] = {
      {"--bogus", {"unknown option --bogus", "see 'ddr2init --help'"}},
      {"boot --bogus", {"option --bogus not known here", "see 'ddr2init boot --help'"}},
      {"spd --bogus", {"--bogus", "see 'ddr2init spd --help'"}},
      {"boot --scenario cold --scenario resume",
       {"--scenario is given 2 times", "comma-separated list", "see 'ddr2init boot --help'"}},
      {"boot --fsb -800", {"--fsb: takes 533, 800 or 1066 (MT/s), got -800", "boot --help"}},
      {"boot --cas 9", {"--cas: takes a CAS latency of 3, 4, 5 or 6, got 9", "boot --help"}},
      {"boot --image=/no/such.bin", {"--image=/no/such.bin: no such file", "boot --help"}},
      {"help nope", {"no command \"nope\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = ddr2init(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    for (const char* p : c.pieces) EXPECT_TRUE(has(r.err, p)) << "missing \"" << p << "\" in\n" << r.err;
    EXPECT_FALSE(has(r.err, "A subcommand is required")) << r.err;
    EXPECT_FALSE(has(r.err, "At Most")) << r.err;
  }
  // Directories given as files, and a write that fails, say so.
  const std::string d = dir.string();
  const Case files[] = {
      {"spd DIR", {"DIR: is a directory, not a file"}},
      {"boot --image=DIR", {"--image=DIR: is a directory, not a file"}},
      {"boot --trace DIR", {"--trace DIR: is a directory"}},
      {"boot --svg DIR/no/such/dir/map.svg", {"cannot write the file: No such file or directory"}},
  };
  for (const Case& c : files) {
    std::string args = c.args;
    for (auto at = args.find("DIR"); at != std::string::npos; at = args.find("DIR")) args.replace(at, 3, d);
    SCOPED_TRACE(c.args);
    const Result r = ddr2init(args);
    EXPECT_EQ(r.status, 2);
    std::string want = c.pieces[0];
    for (auto at = want.find("DIR"); at != std::string::npos; at = want.find("DIR")) want.replace(at, 3, d);
    EXPECT_TRUE(has(r.err, want)) << r.err;
  }
  const Result full = ddr2init("boot --quiet --trace /dev/full");
  EXPECT_EQ(full.status, 2);
  EXPECT_TRUE(has(full.err, "--trace /dev/full: writing failed: No space left on device")) << full.err;
}

TEST(Cli, VersionAndHelp) {
  const Result v = ddr2init("--version");
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_TRUE(std::regex_match(v.out, std::regex("ddr2init \\d+\\.\\d+\\.\\d+\n"))) << v.out;
  for (const char* sub : {"boot", "spd"}) {
    const Result help = ddr2init(fmt::format("help {}", sub));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, ddr2init(fmt::format("{} --help", sub)).out);
    for (const char* piece : {"Examples:", "Exit status:", "  2  a usage or input error"})
      EXPECT_TRUE(has(help.out, piece)) << sub << ": " << piece;
  }
  EXPECT_TRUE(has(ddr2init("help").out, "boot"));
}

// The verdict of spd is what a board with the DIMM alone does when it boots.
TEST(Cli, SpdVerdictIsTheBootOfTheDimmAlone) {
  const std::string small = (kBoards / "spd" / "ddr2-800-555_256mb-x16_1r.hex").string();
  const Result r = ddr2init("spd " + small);
  EXPECT_EQ(r.status, 1) << r.out;
  // One verdict: the refusal, with what the module's SPD analysis made of
  // the DIMM beneath it, not an acceptance above a refusal.
  EXPECT_TRUE(has(r.out, "\n  verdict         refused: a board with this DIMM alone in slot 0 stops: "
                         "fatal 0xE5 after progress 0x40")) << r.out;
  EXPECT_TRUE(has(r.out, "\n                  its SPD analysis accepts it: 800 MT/s")) << r.out;
  EXPECT_FALSE(has(r.out, "SPD analysis    ")) << r.out;
  EXPECT_FALSE(has(r.out, "accepted")) << r.out;
  const json j = json::parse(ddr2init("spd --json " + small).out)["images"][0];
  EXPECT_EQ(j["verdict"]["accepted"], false);
  EXPECT_EQ(j["verdict"]["fatal_code"], 0xE5);
  EXPECT_EQ(j["analysis"]["accepted"], true);
  // The same as the boot of such a board.
  const Result boot = ddr2init(fmt::format("boot --spd 0={} --spd 2=none --quiet", small));
  EXPECT_EQ(boot.status, 1);
  EXPECT_TRUE(has(boot.out, "fatal 0xE5 after progress 0x40")) << boot.out;
}

// An image that is not DDR2 is shown as its type, the refusal and its bytes.
TEST(Cli, SpdOfAnotherMemoryTypeDecodesNoDdr2Field) {
  std::vector<std::uint8_t> image = sim::load_spd_image(kImage);
  image[2] = 0x07;  // DDR SDRAM
  image[64] = 0x7F;  // who made it, at the offsets DDR2 keeps them at too
  image[65] = 0x98;
  image[93] = 0x05;
  image[94] = 0x17;
  const fs::path ddr1 = scratch("ddr1.txt");
  {
    std::ofstream f(ddr1);
    for (unsigned b : image) f << fmt::format("{:02x}\n", b);
  }
  const Result r = ddr2init(fmt::format("spd '{}'", ddr1.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "byte 2 = 0x07: DDR SDRAM, not DDR2 SDRAM")) << r.out;
  EXPECT_TRUE(has(r.out, "refused: a board with this DIMM alone in slot 0 stops: fatal 0xE0 after "
                         "progress 0x04")) << r.out;
  EXPECT_TRUE(has(r.out, "00000000  80 08 07 0e")) << r.out;  // the raw bytes
  EXPECT_TRUE(has(r.out, "\n  manufacturer    bytes 64-71: Kingston (JEDEC bank 2, id 0x98)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n  part number     bytes 73-90: 800555-1Gx8-1R\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n  made            bytes 93-94: 2005-W17\n")) << r.out;
  for (const char* ddr2_field : {"module type", "CAS latencies", "geometry", "timings", "checksum"})
    EXPECT_FALSE(has(r.out, ddr2_field)) << ddr2_field << " in\n" << r.out;
  const json j = json::parse(ddr2init(fmt::format("spd --json '{}'", ddr1.string())).out)["images"][0];
  EXPECT_EQ(j["ddr2"], false);
  EXPECT_EQ(j["memory_type_name"], "DDR SDRAM");
  EXPECT_FALSE(j.contains("cas_latencies") || j.contains("geometry_code") || j.contains("timings_ns"));
  EXPECT_EQ(j["raw"].get<std::string>().substr(0, 8), "8008070e");
  EXPECT_EQ(j["identity"]["manufacturer"]["name"], "Kingston");
  EXPECT_EQ(j["identity"]["manufacturing_date"], "2005-W17");
}

}  // namespace

namespace {

// A board's expect is checked when it is loaded and against every boot; with
// --check it is the exit status.
TEST(Cli, ExpectIsCheckedAndCheckMakesItTheExitStatus) {
  const fs::path bad = write_file("works.toml", "expect = \"works\"\n");
  const Result refused = ddr2init("boot " + bad.string());
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(has(refused.err, ":1: expect: \"works\": \"works\" is not an outcome")) << refused.err;
  const fs::path bad_code = write_file("code.toml", "expect = [\"completed\", \"fatal e3 after 8x\"]\n");
  EXPECT_TRUE(has(ddr2init("boot " + bad_code.string()).err, "\"8x\" is not a hex byte"));

  // x4 is there to stop with 0xE3 after 0x08: no warning, and --check says 0.
  const Result x4 = ddr2init("boot x4 --quiet");
  EXPECT_EQ(x4.status, 1);
  EXPECT_TRUE(x4.err.empty()) << x4.err;
  EXPECT_EQ(ddr2init("boot x4 --quiet --check").status, 0);
  // A board file whose boot stops against its expect, and one with more
  // boots than it names.
  const fs::path stops = write_file("stops.toml", "expect = \"completed\"\n[dimms]\n");
  const Result gone = ddr2init("boot " + stops.string() + " --quiet");
  EXPECT_TRUE(has(gone.err, "warning: boot 1 ended fatal e8 after dd; the board expects completed"))
      << gone.err;
  EXPECT_EQ(ddr2init("boot " + stops.string() + " --quiet --check").status, 1);
  const fs::path two = write_file("two.toml", "expect = \"completed\"\nscenario = [\"cold\", \"resume\"]\n"
                                              "[dimms]\nslot0 = \"" + kImage + "\"\n");
  const Result more = ddr2init("boot " + two.string() + " --quiet --check");
  EXPECT_EQ(more.status, 1);
  EXPECT_TRUE(has(more.err, "the run made 2 boots; the board expects 1")) << more.err;
  // A board changed on the command line is another board: its expect does
  // not apply, so nothing is warned of (two boots asked for, a stop the
  // changed board has), and --check is refused naming the change.
  for (const char* changed : {"boot --spd 0=none --spd 2=none --quiet", "boot ddr2-533 --scenario cold,warm-reset --quiet",
                              "boot x4 --set hb_e9=0x10 --quiet"}) {
    SCOPED_TRACE(changed);
    const Result r = ddr2init(changed);
    EXPECT_TRUE(r.err.empty()) << r.err;
    const Result check = ddr2init(std::string(changed) + " --check");
    EXPECT_EQ(check.status, 2);
    EXPECT_TRUE(has(check.err, "changes the board, and its expect holds only for the board as written"))
        << check.err;
  }
  const json changed = json::parse(ddr2init("boot --spd 2=none --json").out)["expect"];
  EXPECT_EQ(changed["applies"], false);
  EXPECT_TRUE(changed["met"].is_null());
  // Without an expect there is nothing to check.
  const fs::path none = write_file("none.toml", "[dimms]\nslot0 = \"" + kImage + "\"\n");
  EXPECT_EQ(ddr2init("boot " + none.string() + " --check").status, 2);
}

}  // namespace

namespace {

// The trace the tool streams to its file is the machine's own trace, byte
// for byte, for every shipped board (scenarios and resets included).
TEST(Cli, StreamedTraceIsTheMachinesTrace) {
  for (const auto& entry : fs::directory_iterator(kBoards)) {
    if (entry.path().extension() != ".toml") continue;
    SCOPED_TRACE(entry.path().filename().string());
    sim::Machine m(sim::load_board_file(entry.path()));
    m.run();
    const fs::path trace = scratch("stream.trace");
    ddr2init(fmt::format("boot '{}' --quiet --trace '{}'", entry.path().string(), trace.string()));
    EXPECT_EQ(slurp(trace), m.trace_text());
  }
}

}  // namespace

namespace {

// A long run keeps no trace in memory: a boot of 20 million accesses (the
// hang limit) written to a trace stays far below what holding it would take
// (12 bytes an access, twice: the boot and the SPD analysis machine).
TEST(Cli, ALongTraceIsStreamedNotHeld) {
  const Result r = ddr2init("boot four-ranks --set smbus.busy_reads=199999 --quiet --trace /dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "more than 20000000 accesses in one boot")) << r.out;
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // AddressSanitizer's shadow memory and quarantine add to the figure; the
  // trace held in memory (hundreds of MB) stays far above either ceiling.
  // (gcc names the sanitizer with a macro, clang with a feature.)
  bool asan = false;
#if defined(__SANITIZE_ADDRESS__)
  asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  asan = true;
#endif
#endif
  const long ceiling_kb = asan ? 256 * 1024 : 64 * 1024;
  EXPECT_LT(usage.ru_maxrss, ceiling_kb) << "kilobytes at most in the tool";
}

}  // namespace

namespace {

// The timings the report shows are what the controller was programmed with
// (CH 0x250 tRAS, 0x252 tRP and the tRFC field, which counts 10 clocks more,
// 0x256 tRCD), on the cold boot and on the resume after it, with every
// override named and the value it replaced.
TEST(Cli, ReportedTimingsAreTheProgrammedOnes) {
  const std::vector<std::vector<std::pair<std::string, unsigned>>> cases = {
      {{"trcd_override", 3}},
      {{"trp_override", 4}},
      {{"tras_override", 10}, {"trfc_override", 40}},
      {{"cas_override", 2}, {"trcd_override", 7}, {"trp_override", 6}, {"tras_override", 20},
       {"trfc_override", 70}},
  };
  for (const auto& overrides : cases) {
    std::string args = "boot --scenario cold,resume";
    sim::Board board = sim::load_board_file(kBoards / "default.toml");
    board.scenario = {sim::BootKind::cold, sim::BootKind::resume};
    for (const auto& [name, value] : overrides) {
      args += fmt::format(" --set {}={}", name, value);
      sim::set_board_key(board, name, std::to_string(value));
    }
    SCOPED_TRACE(args);
    sim::Machine m(board);
    const auto boots = m.run();
    const Result text = ddr2init(args);
    const json j = json::parse(ddr2init(args + " --json").out);
    // An override the DIMMs cannot run completes with a failed memory check.
    const bool check_passes = std::ranges::all_of(boots, [](const auto& b) { return b.memory && b.memory->passed(); });
    ASSERT_EQ(text.status, check_passes ? 0 : 3) << text.err;
    ASSERT_EQ(boots.size(), 2u);
    for (std::size_t i = 0; i < boots.size(); ++i) {
      const sim::RegFile& mc = boots[i].mc;
      const unsigned trcd = mc.get16(0x256) >> 12, tras = mc.get16(0x250) >> 11,
                     trp = (mc.get32(0x252) >> 13) & 0x1F, trfc = (mc.get32(0x252) & 0x1FF) - 10;
      const json& t = j["boots"][i]["timings"];
      EXPECT_TRUE(t["programmed"].get<bool>());
      EXPECT_EQ(t["trcd"]["clocks"], trcd) << "boot " << i + 1;
      EXPECT_EQ(t["trp"]["clocks"], trp) << "boot " << i + 1;
      EXPECT_EQ(t["tras"]["clocks"], tras) << "boot " << i + 1;
      EXPECT_EQ(t["trfc"]["clocks"], trfc) << "boot " << i + 1;
      const std::string shown = fmt::format("tRCD {} (", trcd);
      EXPECT_TRUE(has(text.out, shown)) << shown << " in\n" << text.out;
      EXPECT_TRUE(has(text.out, fmt::format("tRFC {} (", trfc))) << text.out;
      const json& listed = j["boots"][i]["overrides"];
      ASSERT_EQ(listed.size(), overrides.size());
      for (std::size_t k = 0; k < overrides.size(); ++k) {
        EXPECT_EQ(listed[k]["value"], overrides[k].second);
        EXPECT_FALSE(listed[k]["replaced"].is_null());
        EXPECT_TRUE(has(text.out, listed[k]["text"].get<std::string>())) << listed[k];
      }
    }
  }
  // One override that replaced a value, in words.
  EXPECT_TRUE(has(ddr2init("boot --set trcd_override=3").out,
                  "overrides      trcd_override 3: tRCD 3 clocks in place of 5"));
}

}  // namespace

namespace {

// Where the report says a lane is programmed and the lane model's own delay
// are on one scale (the delay line's, fixed insertion delay included): the
// delay lies within one fine step of the programmed position less one
// insertion delay, on every lane given by its delay of every shipped board
// that trains (docs/json.md).
TEST(Cli, LaneDelayLiesWithinAFineStepOfWhereTheLaneIsProgrammed) {
  unsigned lanes = 0;
  for (const auto& entry : fs::directory_iterator(kBoards)) {
    if (entry.path().extension() != ".toml") continue;
    const sim::Board board = sim::load_board_file(entry.path());
    const Result r = ddr2init(fmt::format("boot '{}' --json", entry.path().string()));
    const json j = json::parse(r.out);
    for (const json& boot : j["boots"]) {
      if (boot["training"].is_null()) continue;
      for (const json& t : boot["training"]) {
        // Lanes the boot searched (a warm start keeps what it finds).
        if (t.is_null() || t["lane_ps"].is_null() || !t["searched"].get<bool>()) continue;
        const unsigned c = t["channel"];
        const int step = t["step_ps"], insertion = t["insertion_ps"];
        for (unsigned lane = 0; lane < 8; ++lane) {
          const bool by_waveform = std::any_of(
              board.rcven.waveforms.begin(), board.rcven.waveforms.end(),
              [&](const sim::RcvenWaveform& w) { return w.channel == c && w.lane == lane; });
          if (by_waveform) continue;
          const int at = t["lane_ps"][lane].get<int>() - insertion;
          const int delay = board.rcven.delay_ps[c][lane];
          EXPECT_LT(std::abs(delay - at), step)
              << entry.path().filename() << " channel " << c << " lane " << lane << ": delay "
              << delay << ", lane_ps " << at + insertion;
          ++lanes;
        }
      }
    }
  }
  EXPECT_GT(lanes, 100u);
}

}  // namespace

namespace {

// A DIMM the board has and the module did not find is named with its slot
// and the reason; one populated channel is not called interleaved.
TEST(Cli, DimmsNotFoundAndOneChannelAreTold) {
  struct Case {
    std::string args;
    std::string line;
  };
  const Case cases[] = {
      {"boot --set 'smbus.faults=[{slot = 2, byte = 0, status = 0x08}]'",
       "slot 2: not found (1024 MB DDR2 unbuffered DIMM, 1 rank of x8, 8 banks, 14 rows x 10 "
       "columns): its SPD read failed: the SMBus controller reports an error (status 0x08) at "
       "byte 0"},
      {fmt::format("boot --spd 1={} --set hb_e9=0x10", kImage),
       "slot 1: not found (1024 MB DDR2 unbuffered DIMM, 1 rank of x8, 8 banks, 14 rows x 10 "
       "columns): not read: HB 0xE9 = 0x10, bit 4 makes slots 1 and 3 unusable"},
      {"boot --set hb_e9=0x20",
       "slot 2: not found (1024 MB DDR2 unbuffered DIMM, 1 rank of x8, 8 banks, 14 rows x 10 "
       "columns): not read: HB 0xE9 = 0x20, bit 5 makes slots 2 and 3 unusable"},
      {"boot one-dimm", "one channel populated (channel 0), no interleave"},
      {"boot channel1-only", "one channel populated (channel 1), no interleave"},
      {"boot", "channels interleaved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = ddr2init(c.args);
    // A DIMM whose SPD cannot be read is on the bus all the same: its
    // memory is not set up, and the memory check fails (exit 3). A slot
    // the host bridge removes holds no DIMM the check expects.
    EXPECT_EQ(r.status, c.args.find("smbus.faults") != std::string::npos ? 3 : 0) << r.err;
    EXPECT_TRUE(has(r.out, c.line)) << r.out;
  }
  EXPECT_FALSE(has(ddr2init("boot one-dimm").out, "channels interleaved"));
  const json j = json::parse(ddr2init("boot --set hb_e9=0x20 --json").out);
  EXPECT_EQ(j["dimms_not_found"][0]["slot"], 2);
  // With no DIMM found at all, the stop says why for each slot.
  const Result none = ddr2init("boot --spd 2=none --set 'smbus.faults=[{slot = 0, byte = 0}]'");
  EXPECT_TRUE(has(none.out, "no DIMM in any slot: slot 0: its SPD read failed: the SMBus "
                            "controller reports an error (status 0x04) at byte 0; slot 1: empty"))
      << none.out;
}

}  // namespace

namespace {

// docs/stop-codes.md is what the tool writes from its table of stops, and
// agrees with the module: the progress code it says precedes the no-DIMM
// stop is what a board shows, and the byte-wide POST card caveat names every
// fatal code that is also a progress code.
TEST(Cli, StopCodesDocumentIsTheToolsTableAndAgreesWithTheModule) {
  const std::string doc = slurp(fs::path(DDR2_SOURCE_DIR) / "docs" / "stop-codes.md");
  const fs::path written = scratch("stop-codes.md");
  const Result w = ddr2init(fmt::format("--write-stop-codes '{}'", written.string()));
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(slurp(written) == doc)
      << "docs/stop-codes.md is not what the tool writes: edit the table of stops or its prose "
         "(tools/explain/), then run build/ddr2init --write-stop-codes docs/stop-codes.md";

  const std::smatch none = [&] {
    std::smatch m;
    std::regex_search(doc, m, std::regex(R"(\| 0xE8 \| (0x[0-9A-F]{2}) \|)"));
    return m;
  }();
  ASSERT_FALSE(none.empty()) << "no row for 0xE8";
  const Result r = ddr2init("boot --spd 0=none --spd 2=none --quiet");
  const std::string after = fmt::format("fatal 0xE8 after progress 0x{:02x}",
                                        std::stoul(none[1].str(), nullptr, 16));
  EXPECT_TRUE(has(r.out, after)) << after << " in\n" << r.out;
  EXPECT_EQ(doc.find("0xE8 | 0x0"), std::string::npos) << "a second row for 0xE8";

  const auto section = doc.find("### On a byte-wide POST card");
  ASSERT_NE(section, std::string::npos);
  const std::string caveat = doc.substr(section, doc.find("\n## ", section) - section);
  std::set<unsigned> fatal;
  const auto table = doc.find("## Fatal codes");
  ASSERT_NE(table, std::string::npos);
  const std::string rows = doc.substr(table, doc.find("\n### ", table) - table);
  const std::regex row(R"(\n\| 0x([0-9A-F]{2}) \|)");
  for (auto it = std::sregex_iterator(rows.begin(), rows.end(), row); it != std::sregex_iterator(); ++it)
    fatal.insert(static_cast<unsigned>(std::stoul((*it)[1], nullptr, 16)));
  unsigned both = 0;
  for (const tool::ProgressName& p : tool::progress_names)
    if (fatal.contains(p.code)) {
      ++both;
      EXPECT_TRUE(has(caveat, fmt::format("0x{:02X}", p.code))) << fmt::format("0x{:02X}", p.code);
      EXPECT_TRUE(has(caveat, fmt::format("EE{:02X}", p.code))) << fmt::format("EE{:02X}", p.code);
    }
  EXPECT_GT(both, 0u);
}

}  // namespace

namespace {

// A test process removes the files it made: this test binary, run on one
// test that writes traces and standard streams to its scratch directory,
// leaves its temporary directory as empty as it found it.
TEST(CliSupport, ATestProcessLeavesNoFilesBehind) {
  const fs::path tmp = scratch("tmpdir");
  fs::create_directories(tmp);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string cmd =
      fmt::format("TEST_TMPDIR='{}' '{}' --gtest_filter=Cli.DashIsStandardOutputAndInput >/dev/null 2>&1",
                  tmp.string(), self);
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << fmt::format("{}", fmt::join(left, ", "));
}

}  // namespace

namespace {

// The time the default board's cold boot takes on hardware, worked out by
// hand from its trace (13788 accesses) with the costs of docs/hardware-time.md
// (SMBus at 100 kHz, 200 ns an uncached memory access, 1 us a port access):
//
//   SMBus: 98 transactions (48 bytes of slots 0 and 2 each, and one address
//     of each empty slot 1 and 3 that no device acknowledges):
//     96 x 39 + 2 x 11 = 3766 bit times x 10 us                 = 37.66 ms
//   waits: 996 reads of port 0x61 x 1 us                        =  0.996 ms
//     56 repeated poll reads (TPM 3, MC 0x130 3, MC 0x180 48,
//     MC 0x1A8 2) x 200 ns                                      =  0.0112 ms
//     DRAM, two ranks at tCK 2.5 ns, each: a NOP 400 ns, two
//     precharges of tRP + 1 = 6 clocks, six mode-register sets of
//     2 clocks, one DLL reset of 200 clocks, two refreshes of
//     tRFC 51 clocks: 400 + 30 + 30 + 500 + 255 = 1215 ns x 2   =  0.00243 ms
//   register accesses: 13788 - 196 SMBus status reads - 996 - 56
//     = 12540: 11953 memory x 200 ns + 587 port x 1 us           =  2.9776 ms
//   total                                                       = 41.64723 ms
TEST(Cli, HardwareTimeOfTheDefaultBoardIsItsTracesCost) {
  const Result r = ddr2init("boot --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const json h = json::parse(r.out)["boots"][0]["hardware_time"];
  EXPECT_EQ(h["smbus"]["transactions"], 98);
  EXPECT_EQ(h["smbus"]["bytes_read"], 96);
  EXPECT_EQ(h["smbus"]["not_acknowledged"], 2);
  EXPECT_EQ(h["smbus"]["bit_times"], 3766);
  EXPECT_NEAR(h["smbus"]["ms"].get<double>(), 37.66, 1e-9);
  EXPECT_EQ(h["waits"]["delays"]["reads"], 996);
  EXPECT_EQ(h["waits"]["polls"]["iterations"], 56);
  EXPECT_NEAR(h["waits"]["dram"]["ms"].get<double>(), 0.00243, 1e-9);
  EXPECT_NEAR(h["waits"]["ms"].get<double>(), 0.996 + 0.0112 + 0.00243, 1e-9);
  EXPECT_EQ(h["register_accesses"]["memory"], 11953);
  EXPECT_EQ(h["register_accesses"]["port"], 587);
  EXPECT_NEAR(h["register_accesses"]["ms"].get<double>(), 2.9776, 1e-9);
  EXPECT_NEAR(h["total_ms"].get<double>(), 41.64723, 1e-9);
  EXPECT_TRUE(has(ddr2init("boot").out,
                  "\n  hardware time  about 42 ms: SMBus 37.7 ms, waits 1.0 ms, register accesses 3.0 ms\n"));

  // The board keys: a 400 kHz SMBus takes a quarter of the bus time, and
  // the access costs scale their parts.
  const json fast = json::parse(ddr2init("boot --json --set smbus.clock_khz=400 --set "
                                          "access_cost.port_ns=500 --set access_cost.mmio_ns=100")
                                     .out)["boots"][0]["hardware_time"];
  EXPECT_NEAR(fast["smbus"]["ms"].get<double>(), 37.66 / 4, 1e-9);
  EXPECT_NEAR(fast["waits"]["delays"]["ms"].get<double>(), 0.498, 1e-9);
  EXPECT_NEAR(fast["register_accesses"]["ms"].get<double>(), 2.9776 / 2, 1e-9);
}

}  // namespace
