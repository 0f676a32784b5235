// The bench tools of ddr2init, run as a user runs them: explain, check,
// trace annotate/diff, boot --regs and the SPD import and listing.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "ddr2/timing_registers.hpp"
#include "sim/spd_image.hpp"
#include "tests/cli_support.hpp"
#include "tests/support.hpp"
#include "tools/module/register_names.hpp"

using ddr2::Ch;

namespace {

using cli::has;
using cli::kBoards;
using cli::kSpd;
using cli::run;
using nlohmann::json;

const std::string kDefaultDimm = (kSpd / "ddr2-800-555_1gb-x8_1r.hex").string();
const std::string kDualX16 = (kSpd / "ddr2-800-555_1gb-x16_2r.hex").string();
const std::string k533Dimm = (kSpd / "ddr2-533-444_1gb-x8_1r.hex").string();

// ---- explain ---------------------------------------------------------------

// The fatal codes of docs/stop-codes.md, each with the progress codes it
// follows and the shipped board that file names for each ("" for none).
std::map<int, std::map<int, std::string>> documented_stops() {
  const std::string doc = cli::slurp(cli::kSource / "docs" / "stop-codes.md");
  std::string section = doc.substr(doc.find("## Fatal codes"));
  section = section.substr(0, section.find("\n###"));
  std::map<int, std::map<int, std::string>> stops;
  const std::regex row(R"(\n\| 0x([0-9A-F]{2}) \| ([^|]*)\|(?:[^|]*\|){3} ([^|]*) \|)");
  const std::regex hex(R"(0x([0-9A-F]{2}))"), board(R"((boards/[a-z0-9-]+\.toml|none))");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row);
       it != std::sregex_iterator(); ++it) {
    const int code = std::stoi((*it)[1], nullptr, 16);
    const std::string after = (*it)[2], shown = (*it)[3];
    std::vector<int> steps;
    for (auto h = std::sregex_iterator(after.begin(), after.end(), hex); h != std::sregex_iterator(); ++h)
      steps.push_back(std::stoi((*h)[1], nullptr, 16));
    auto b = std::sregex_iterator(shown.begin(), shown.end(), board);
    for (int step : steps) {
      const std::string named = b == std::sregex_iterator() ? "?" : (*b++)[1].str();
      stops[code][step] = named == "none" ? "" : named;
    }
  }
  return stops;
}

// One fatal reading of explain's output: the progress codes it names and
// the shipped board it says shows the stop after each ("" for none).
struct Reading {
  std::set<int> after;
  std::map<int, std::string> boards;
};

std::vector<Reading> fatal_readings(const std::string& out) {
  std::vector<Reading> readings;
  std::istringstream in(out);
  std::string line;
  const std::regex after_line(R"(^  after +(.*))"), hex(R"(0x([0-9A-F]{2}) \()");
  const std::regex shown(
      R"(^  shown by +(?:after ([0-9A-F]{2}): )?(boards/[a-z0-9-]+\.toml|no shipped board shows it))");
  bool fatal = false;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.starts_with("fatal code ")) {
      readings.emplace_back();
      fatal = true;
    } else if (line.starts_with("progress code ")) {
      fatal = false;
    } else if (fatal && std::regex_search(line, m, after_line)) {
      const std::string list = m[1];
      for (auto h = std::sregex_iterator(list.begin(), list.end(), hex);
           h != std::sregex_iterator(); ++h)
        readings.back().after.insert(std::stoi((*h)[1], nullptr, 16));
    } else if (fatal && std::regex_search(line, m, shown) && !readings.back().after.empty()) {
      const int p = m[1].matched ? std::stoi(m[1], nullptr, 16) : *readings.back().after.begin();
      readings.back().boards[p] = m[2] == "no shipped board shows it" ? "" : m[2].str();
    }
  }
  return readings;
}

// Every documented stop is explained after the progress codes the reference
// gives, with the shipped board the reference names, and every board named
// really stops that way.
TEST(CliExplain, EveryDocumentedStopWithABoardThatShowsIt) {
  const auto stops = documented_stops();
  ASSERT_GE(stops.size(), 30u);
  std::size_t boards_checked = 0;
  for (const auto& [code, documented] : stops) {
    const cli::Result r = run(fmt::format("explain {:02X}", code));
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<int, std::string> explained;
    for (const Reading& reading : fatal_readings(r.out))
      for (const auto& [progress, board] : reading.boards) {
        explained[progress] = board;
        if (board.empty()) continue;
        const cli::Result b = run(fmt::format("boot '{}' --json", (cli::kSource / board).string()));
        const json j = json::parse(b.out);
        bool shows = false;
        for (const json& boot : j["boots"])
          shows |= boot["fatal_code"] == code && boot["last_progress"] == progress;
        EXPECT_TRUE(shows) << board << " does not show fatal " << code << " after " << progress;
        ++boards_checked;
      }
    EXPECT_EQ(explained, documented) << fmt::format("fatal 0x{:02X}:\n{}", code, r.out);
  }
  EXPECT_GE(boards_checked, 25u);  // most stops have a shipped board
}

// Named by the arguments after "explain".
struct Explained : test::Named {
  std::vector<std::string> pieces;
  std::vector<std::string> absent;
};

class CliExplainForms : public testing::TestWithParam<Explained> {};

TEST_P(CliExplainForms, ReadsTheCodeAsTheCardShowsIt) {
  const cli::Result r = run("explain " + GetParam().name);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& p : GetParam().pieces)
    EXPECT_TRUE(has(r.out, p)) << p << " in\n" << r.out;
  for (const std::string& p : GetParam().absent)
    EXPECT_FALSE(has(r.out, p)) << p << " in\n" << r.out;
}

const std::string kE3 = "fatal code 0xE3 (the word 0xEEE3 on port 0x80)";

INSTANTIATE_TEST_SUITE_P(
    Table, CliExplainForms,
    testing::Values(
        Explained{"E3",
                  {kE3, "0x08 (DIMM validation: device width and banks)", "SPD bytes 13 and 17",
                   "boards/x4.toml: fatal 0xE3 after progress 0x08: slot 1"},
                  {"progress code"}},
        Explained{"0xEEE3", {kE3}, {}}, Explained{"ee e3", {kE3}, {}},
        Explained{"0xee 0xe3", {kE3}, {}}, Explained{"e3", {kE3}, {}},
        // Both readings of a shared byte; the word form keeps the fatal one.
        Explained{"25",
                  {"2 readings", "progress code 0x25: clock set-up",
                   "after       0x24 (memory frequency)", "fatal code 0x25",
                   "boards/rate-above-fsb.toml"},
                  {}},
        Explained{"EE25", {"fatal code 0x25"}, {"progress code"}},
        Explained{"10",
                  {"progress code 0x10", "fatal code 0x10", "SPD byte 18", "boards/ddr2-400.toml"},
                  {}},
        Explained{"40",
                  {"progress code 0x40: channel mode", "fatal code 0x40",
                   "after 27: boards/saved-freq-0.toml", "after 28: no shipped board shows it"},
                  {}},
        Explained{"00", {"fatal code 0x00", "boards/alt-cl4-rev0.toml"}, {"progress code"}},
        // --after narrows to what follows that progress code.
        Explained{"E0 --after 16",
                  {"tWR needs more than 8 clocks", "boards/long-twr.toml"},
                  {"module type", "memory type", "tRRD"}},
        Explained{"25 --after 24", {"progress code 0x25", "fatal code 0x25"}, {}},
        Explained{"E5 --after 36", {"mode register"}, {"256 MB"}},
        // The internal stop follows any step; after one without a read-back
        // of its own it is the internal check.
        Explained{"FF --after 31", {"0x31 (drive settings)", "internal check"}, {"MC 0xC00", "CH 0x208"}},
        // A progress code a shipped board stops on without a fatal word.
        Explained{"21",
                  {"progress code 0x21", "boards/bad-geometry.toml: halted after progress 0x21"},
                  {}},
        Explained{"EE", {"high byte of every fatal word", "tRCD needs more than 10 clocks"}, {}}));

TEST(CliExplain, RefusesWhatIsNoCodeSayingWhatWasExpected) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"3F", "0x3F is neither a progress code (A0, 01 .. 45, DD) nor a fatal code"},
      {"zz", "expected the code as the POST card shows it, in hex"},
      {"12345", "expected the code as the POST card shows it"},
      {"1234", "a word on port 0x80 is a fatal stop only with EE in the high byte"},
      {"E0 --after 30", "0xE0 never follows progress 0x30; it follows 04, 05, 14, 16, 19"},
      {"E3 --after 3F", "--after 3F: not a progress code"},
  };
  for (const auto& c : cases) {
    const cli::Result r = run(fmt::format("explain {}", c.args));
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_TRUE(r.out.empty()) << c.args;
    EXPECT_TRUE(has(r.err, c.message)) << c.args << ": " << r.err;
  }
}

// ---- check -------------------------------------------------------------------

// Each cell of the matrix is what a boot of the same board shows.
TEST(CliCheck, CellsAreTheBootsOfTheBoard) {
  const cli::Result r = run(fmt::format("check '{}' '{}' '{}' --fsb 533,800 --cap none,533 --json",
                                        kDefaultDimm, kDualX16, k533Dimm));
  EXPECT_EQ(r.status, 1) << r.err;  // the dual-rank x16 DIMM alone in its channel stops
  const json j = json::parse(r.out);
  EXPECT_EQ(j["schema_version"], 1);
  ASSERT_EQ(j["rows"].size(), 3u);
  EXPECT_EQ(j["boots"], 12);
  // The dual-rank x16 DIMM stops in the I/O timing step, its rate chosen.
  EXPECT_EQ(j["rows"][1]["cells"][2]["outcome"], "fatal");
  EXPECT_EQ(j["rows"][1]["cells"][2]["rate_mts"], 800);
  const std::map<std::string, unsigned> cap_e3 = {{"none", 0x00}, {"533", 0xC0}};
  for (const json& row : j["rows"]) {
    ASSERT_EQ(row["cells"].size(), 4u);
    for (const json& cell : row["cells"]) {
      const cli::Result b =
          run(fmt::format("boot --spd 0='{}' --spd 2=none --fsb {} --set hb_e3={} --json",
                          row["slots"][0].get<std::string>(), cell["fsb_mts"].get<unsigned>(),
                          cap_e3.at(cell["cap"])));
      const json boot = json::parse(b.out)["boots"][0];
      EXPECT_EQ(cell["outcome"], boot["outcome"]) << row["label"] << " " << cell;
      EXPECT_EQ(cell["fatal_code"], boot["fatal_code"]);
      EXPECT_EQ(cell["last_progress"], boot["last_progress"]);
      EXPECT_EQ(cell["explanation"], boot["explanation"]);
      // A stopped cell too carries the rate the boot had chosen, when it had.
      const json& t = boot["timings"];
      EXPECT_EQ(cell["rate_mts"], t.is_null() ? json(nullptr) : t["freq_mts"]) << row["label"] << " " << cell;
      EXPECT_EQ(cell["cas_latency"], t.is_null() ? json(nullptr) : t["cas_latency"]);
    }
  }
  // The text table of the same run.
  const cli::Result t =
      run(fmt::format("check '{}' '{}' --fsb 533,800 --cap none,533", kDefaultDimm, kDualX16));
  EXPECT_TRUE(std::regex_search(
      t.out, std::regex(R"(\nddr2-800-555_1gb-x8_1r +533/3 +533/3 +800/5 +533/3 +\d+ ms\n)")))
      << t.out;
  EXPECT_TRUE(has(t.out, "70@30 ")) << t.out;
  EXPECT_TRUE(has(t.out, "fatal 0x70 after progress 0x30: channel 0 has ranks")) << t.out;
}

// The whole shipped library, every pairing, every FSB and cap, on all cores.
TEST(CliCheck, WholeLibraryWithPairs) {
  const cli::Result r = run(fmt::format("check '{}' --pairs --json", kSpd.string()));
  ASSERT_EQ(r.status, 1) << r.err;
  const json j = json::parse(r.out);
  std::size_t images = 0;
  for (const auto& e : std::filesystem::directory_iterator(kSpd))
    images += e.path().extension() == ".hex";
  const std::size_t rows = images + images * (images + 1) / 2 + images;
  EXPECT_EQ(j["rows"].size(), rows);
  EXPECT_EQ(j["boots"], rows * 9);
  // Pairs sit in slots 0 and 2; the last rows hold one DIMM in all four slots.
  const json& pair = j["rows"][images + 1];
  EXPECT_TRUE(pair["slots"][1].is_null() && pair["slots"][3].is_null()) << pair["slots"];
  EXPECT_NE(pair["slots"][0], pair["slots"][2]);
  const json& quad = j["rows"][rows - 1];
  EXPECT_EQ(quad["slots"][0], quad["slots"][3]);
  std::set<std::string> outcomes;
  for (const json& row : j["rows"])
    for (const json& cell : row["cells"]) outcomes.insert(cell["outcome"]);
  EXPECT_EQ(outcomes, (std::set<std::string>{"completed", "fatal"}));
}

TEST(CliCheck, SvgAndHtmlHaveACellPerCombination) {
  const auto svg = cli::scratch("m.svg"), html = cli::scratch("m.html");
  const cli::Result r = run(fmt::format("check '{}' '{}' --svg '{}' --html '{}'", kDefaultDimm,
                                        kDualX16, svg.string(), html.string()));
  ASSERT_EQ(r.status, 1) << r.err;
  const std::string s = cli::slurp(svg), h = cli::slurp(html);
  auto count = [](const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(s, "<g class=\"cell\""), 18u);
  EXPECT_EQ(count(h, "<td "), 18u);
  EXPECT_TRUE(has(s, "<title>fatal 0x70 after progress 0x30")) << s.substr(0, 400);
  EXPECT_EQ(std::system(fmt::format("xmllint --noout '{}'", svg.string()).c_str()), 0);
  EXPECT_EQ(std::system(fmt::format("xmllint --html --noout '{}'", html.string()).c_str()), 0);
}

// A completed boot whose memory check fails carries the verdict through
// every tool: its own exit status, the quiet line, --check, the check cells
// (text, JSON, SVG, HTML) and explain.
TEST(CliVerdict, ACompletedBootWithAFailedCheckIsToldEverywhere) {
  const std::string failed =
      "completed after progress 0x45, but the memory check failed (timings: 2 violations; data: "
      "passed on 2048 MB)";
  // tRCD override 3 at 800 MT/s: 7.5 ns where the DIMMs need 12.5 ns.
  const cli::Result quiet = run("boot --set trcd_override=3 --quiet");
  EXPECT_EQ(quiet.status, 3) << quiet.err;
  EXPECT_EQ(quiet.out, "boot 1 (cold): " + failed + "\n");
  const json j = json::parse(run("boot --set trcd_override=3 --json").out)["boots"][0];
  EXPECT_EQ(j["memory"]["timings_passed"], false);
  EXPECT_EQ(j["memory"]["data_passed"], true);
  EXPECT_EQ(j["memory"]["timing_violations"][0], "rank 0: tRCD 7.5 ns < 12.5 ns from slot 0 SPD byte 29");
  EXPECT_EQ(j["explanation"], "completed, but the memory check failed: timings: rank 0: tRCD 7.5 ns < "
                              "12.5 ns from slot 0 SPD byte 29");
  // --check: the default board expects a passing check, the board made for
  // the case expects a failed one.
  // (--check takes a board as written: options that change it refuse it.)
  const auto expects_pass = cli::scratch("expects-pass.toml");
  cli::spit(expects_pass, fmt::format("expect = \"completed\"\n[dimms]\nslot0 = '{0}'\nslot2 = '{0}'\n"
                                      "[input]\ntrcd_override = 3\n",
                                      kDefaultDimm));
  const cli::Result wrong = run(fmt::format("boot '{}' --check --quiet", expects_pass.string()));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(has(wrong.err, "boot 1 completed and its memory check failed")) << wrong.err;
  EXPECT_EQ(run("boot trcd-override-3 --check --quiet").status, 0);
  // A shortfall inside the rounding of a whole-ns byte is a note.
  const cli::Result note = run("boot trfc-128ns --quiet");
  EXPECT_EQ(note.status, 0) << note.err;
  EXPECT_EQ(note.out, "boot 1 (cold): completed after progress 0x45 (timings: passed, 2 notes; data: "
                      "passed on 2048 MB)\n");
  // explain of the code such a boot ends on names the board and its row.
  EXPECT_TRUE(has(run("explain 45").out,
                  "shown by    boards/trcd-override-3.toml: completed, but the memory check failed: "
                  "timings: rank 0: tRCD 7.5 ns < 12.5 ns"));

  // check: the cell is marked, with its legend, and counted.
  const auto svg = cli::scratch("v.svg"), html = cli::scratch("v.html");
  const std::string args = fmt::format("check '{}' --board trcd-override-3 --fsb 800 --cap none", kDefaultDimm);
  const cli::Result text = run(args);
  EXPECT_EQ(text.status, 3) << text.err;
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(\nddr2-800-555_1gb-x8_1r +800/5! +\d+ ms\n)"))) << text.out;
  EXPECT_TRUE(has(text.out, "RATE/CL! completed, but the memory check failed")) << text.out;
  EXPECT_TRUE(has(text.out, "1 cells  timings: 1 violation; data: passed on 1024 MB")) << text.out;
  const json cells = json::parse(run(args + " --json").out);
  EXPECT_EQ(cells["exit_status"], 3);
  EXPECT_EQ(cells["rows"][0]["cells"][0]["memory_check"], "failed");
  ASSERT_EQ(run(fmt::format("{} --svg '{}' --html '{}'", args, svg.string(), html.string())).status, 3);
  const std::string s = cli::slurp(svg), h = cli::slurp(html);
  EXPECT_TRUE(has(s, ">800/5!</text>") && has(s, "RATE/CL! (orange): completed, but the memory check failed"))
      << s;
  EXPECT_TRUE(has(h, ">800/5!</td>") && has(h, "RATE/CL! (orange) completed, but the memory check failed"))
      << h;
  EXPECT_TRUE(has(s, "memory check failed: timings: 1 violation")) << s;
  // A cell that passes is not marked.
  EXPECT_EQ(run(fmt::format("check '{}' --fsb 800 --cap none", kDefaultDimm)).status, 0);
}

// Stops that share a code and progress code are told each with its own
// reason: a registered DIMM and an SO-DIMM both stop with 0xE0 after 0x05.
TEST(CliCheck, EachReasonOfAStopIsToldOnItsOwnRow) {
  auto module_type = [](std::uint8_t type, const std::string& name) {
    std::vector<std::uint8_t> b = sim::load_spd_image(kDefaultDimm);
    b[20] = type;
    const auto p = cli::scratch(name);
    std::string text;
    for (unsigned v : b) text += fmt::format("{:02x}\n", v);
    cli::spit(p, text);
    return p.string();
  };
  const std::string registered = module_type(0x01, "registered.hex"), so = module_type(0x04, "so.hex");
  const cli::Result r = run(fmt::format("check '{}' '{}' --fsb 800 --cap none,533", registered, so));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex(R"(\n  E0@05 +2 cells  fatal 0xE0 after progress 0x05: slot 0, SPD byte 20 \(module type\) is 1 \(registered DIMM\))")))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex(R"(\n  E0@05 +2 cells  fatal 0xE0 after progress 0x05: slot 0, SPD byte 20 \(module type\) is 4 \(SO-DIMM\))")))
      << r.out;
}

TEST(CliCheck, ReadsAnImageFromStandardInput) {
  const cli::Result r = run("check - --fsb 800 --cap none", cli::slurp(kDefaultDimm));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nstdin +800/5 +\d+ ms\n)"))) << r.out;
}

TEST(CliCheck, RefusesBadInputSayingWhatToCheck) {
  const auto empty = cli::scratch("empty");
  std::filesystem::create_directories(empty);
  const struct {
    std::string args, message;
  } cases[] = {
      {"check '" + kDefaultDimm + "' --cap 800", "--cap 800: 800 is none of none, 667 or 533"},
      {"check '" + kDefaultDimm + "' --fsb 900", "--fsb"},
      {"check '" + kDefaultDimm + "' --json --svg -", "each ask for standard output"},
      {"check /no/such.hex", "/no/such.hex: no such file"},
      {"check '" + empty.string() + "'", "no SPD images"},
      {"check '" + (kBoards / "default.toml").string() + "'", "check the file is an SPD dump"},
  };
  for (const auto& c : cases) {
    const cli::Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_TRUE(has(r.err, c.message)) << c.args << ": " << r.err;
  }
}

// ---- trace annotate / diff ---------------------------------------------------

std::string boot_trace(const std::string& board_args) {
  const auto path = cli::scratch("t.trace");
  const cli::Result r = run(fmt::format("boot {} --trace '{}' --quiet", board_args, path.string()));
  EXPECT_NE(r.status, 2) << r.err;  // a stop (1) or a failed memory check (3) still traces
  return path.string();
}

TEST(CliTrace, AnnotateNamesRegistersAndSteps) {
  const std::string trace = boot_trace("x4");
  const cli::Result r = run(fmt::format("trace annotate '{}'", trace));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* piece :
       {"#   step 0xa0 (entry)\n", "\nr8 e00000e9 00           dd  HB 0xE9 SlotStraps::reg\n",
        "\nout8 0080 08             07  port 0x80 Ports::post: progress 0x08 (DIMM validation: "
        "device width and banks)\n",
        "\nout16 0080 eee3          08  port 0x80 Ports::post: fatal stop 0xE3 (ddr2init explain "
        "EEE3)\n",
        "\n# end fatal e3\n"})
    EXPECT_TRUE(has(r.out, piece)) << piece;
  // Standard input gives the same.
  const cli::Result s = run("trace annotate -", cli::slurp(trace));
  EXPECT_EQ(s.out, r.out);
  // A controller register of channel 1 is named with its channel offset.
  const cli::Result d = run(fmt::format("trace annotate '{}'", boot_trace("default")));
  EXPECT_TRUE(std::regex_search(
      d.out,
      std::regex(
          R"(\nw32 fed14648 [0-9a-f]{8} +[0-9]{2}  MC 0x648 \(CH1 0x248\) Ch::rcven\b)")))
      << d.out.substr(0, 2000);
}

// The first differing access, counted within its boot, found independently
// (the annotations other than the boot headings left out).
std::pair<unsigned, unsigned> first_difference(const std::string& a, const std::string& b) {
  auto accesses = [](const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(cli::slurp(path));
    for (std::string l; std::getline(in, l);)
      if (l[0] != '#' || l.starts_with("# boot")) lines.push_back(l);
    return lines;
  };
  const auto x = accesses(a), y = accesses(b);
  unsigned boot = 0, access = 0;
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    if (x[i].starts_with("# boot")) {
      ++boot;
      access = 0;
    } else {
      ++access;
    }
    if (x[i] != y[i]) return {boot, access};
  }
  return {0, 0};
}

TEST(CliTrace, DiffFindsTheFirstDifferingAccess) {
  const std::string a = boot_trace("default"), b = boot_trace("default --cas 4");
  const auto [boot, access] = first_difference(a, b);
  ASSERT_GT(access, 0u);
  const cli::Result r = run(fmt::format("trace diff '{}' '{}'", a, b));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex(fmt::format(
          R"(^traces differ at boot {}, access {} \(.*t\.trace:\d+, .*t\.trace:\d+\), step 0x29 \(DRAM timing registers\)\n)",
          boot, access))))
      << r.out;
  EXPECT_TRUE(has(r.out, "note: boot 1: the input records differ: byte 49 (cas_override) 00 / 02"))
      << r.out;
  EXPECT_TRUE(has(r.out, "note: boot 1: the output records differ: byte 17 (saved) 22 / 12"))
      << r.out;
  // Three lines of context before, then four lines of each side from the
  // difference on, where the lines equal in both (the tRP/tRFC and tRCD
  // registers, which CL 4 leaves as they are) are shown once as common, not
  // as removed and added.
  std::map<char, unsigned> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, std::regex(R"([-+ ] +\d+  (r|w|in|out)\d+ .*)"))) ++lines[l[0]];
  EXPECT_EQ(lines, (std::map<char, unsigned>{{' ', 5}, {'-', 2}, {'+', 2}})) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n  +\d+  w32 fed14252 \w+ +29  .*rp_rfc\n)")))
      << r.out;

  // A line one trace has more: the lines after it are common again.
  const auto x = cli::scratch("x.trace"), y = cli::scratch("y.trace");
  cli::spit(x, "# boot 1 cold\nout8 0080 a0\nr8 e00000df 00\nw8 e00000df 13\n");
  cli::spit(y, "# boot 1 cold\nout8 0080 a0\nin8 0061 00\nr8 e00000df 00\nw8 e00000df 13\n");
  const cli::Result inserted = run(fmt::format("trace diff '{}' '{}'", x.string(), y.string()));
  EXPECT_EQ(inserted.status, 1);
  EXPECT_TRUE(std::regex_search(inserted.out,
                                std::regex(R"(\n  +2  out8 0080 a0 .*\n\+ +3  in8 0061 00 .*\n  +3  r8 e00000df 00 .*\n  +4  w8 e00000df 13 .*\n)")))
      << inserted.out;

  const cli::Result same = run(fmt::format("trace diff '{}' -", a), cli::slurp(a));
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(has(same.out, "traces are equal: 1 boots")) << same.out;

  // A trace cut short: the other goes on.
  const std::string full = cli::slurp(a);
  const auto cut = cli::scratch("cut.trace");
  cli::spit(cut, full.substr(0, full.find('\n', full.size() / 2) + 1));
  const cli::Result shorter = run(fmt::format("trace diff '{}' '{}'", a, cut.string()));
  EXPECT_EQ(shorter.status, 1);
  EXPECT_TRUE(has(shorter.out, cut.string() + " ends where " + a + " goes on at boot 1, access"))
      << shorter.out;
}

TEST(CliTrace, MalformedLinesNameFileLineAndWhatWasExpected) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"r8 fed1400 00", "expected an address of 8 lowercase hex digits"},
      {"r8 fed14000 0", "expected a value of 2 lowercase hex digits for a 8-bit access"},
      {"w64 fed14000 00", "expected a width of 8, 16 or 32 bits"},
      {"in8 80 00", "expected a port of 4 lowercase hex digits"},
      {"x8 0080 00", "expected an access (r8/r16/r32"},
      {"out8 0080 a0 extra", "expected an access"},
      {"# boot x", "expected \"# boot N KIND\""},
  };
  for (const auto& c : cases) {
    const auto path = cli::scratch("bad.trace");
    cli::spit(path, fmt::format("# boot 1 cold\nout8 0080 a0\n{}\n", c.line));
    for (const std::string& cmd :
         {fmt::format("trace annotate '{}'", path.string()),
          fmt::format("trace diff '{}' '{}'", path.string(), path.string())}) {
      const cli::Result r = run(cmd);
      EXPECT_EQ(r.status, 2) << c.line;
      EXPECT_TRUE(has(r.err, fmt::format("{}:3: {}", path.string(), c.message))) << r.err;
    }
  }
  const cli::Result missing = run("trace annotate /no/such.trace");
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(has(missing.err, "/no/such.trace: no such file")) << missing.err;
}

}  // namespace

// ---- boot --regs ---------------------------------------------------------------

// The firmware sources, for checking the names the tool gives registers.
std::string firmware_sources() {
  std::string all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cli::kSource / "firmware"))
    if (e.path().extension() == ".cpp" || e.path().extension() == ".hpp")
      all += cli::slurp(e.path());
  return all;
}

// A name the dump gives is the module's own: the struct and member exist,
// and a plain member holds the register's offset.
bool names_offset(const std::string& sources, const std::string& piece,
                  const std::vector<unsigned>& offsets, std::string& why) {
  const std::regex qualified(R"(^(\w+)::(\w+)(\[\d+\])?$)"), indexed(R"(^(\w+)\[(\d+)\]$)");
  std::smatch m;
  std::string def;
  if (std::regex_match(piece, m, qualified)) {
    // Units may each have a struct of the name: any of them. Its body runs to
    // the first "};" at the start of a line (found without a regex: the
    // catalogue's bodies are long enough to exhaust std::regex's recursion).
    const std::string open = "struct " + m[1].str() + " {";
    // A member, or a function that gives the register of an index.
    const std::regex member(R"(\b)" + m[2].str() + R"((\[\d+\])?(?: = |\{|\()([^;]*);)");
    for (std::size_t at = sources.find(open); at != std::string::npos; at = sources.find(open, at + 1)) {
      if (at != 0 && (std::isalnum(static_cast<unsigned char>(sources[at - 1])) || sources[at - 1] == '_'))
        continue;
      const std::size_t from = at + open.size();
      const std::size_t end = sources.find("\n};", from);
      if (end == std::string::npos) break;
      const std::string text = sources.substr(from, end - from);
      std::smatch found;
      if (std::regex_search(text, found, member)) def += found[2].str() + " ";
    }
    if (def.empty()) {
      why = "no member " + piece;
      return false;
    }
  } else if (std::regex_match(piece, m, indexed)) {
    std::smatch table;
    if (!std::regex_search(sources, table,
                           std::regex(R"(\b)" + m[1].str() + R"(\[[\w\s]*\] = \{([\s\S]*?)\};)"))) {
      why = "no table " + m[1].str();
      return false;
    }
    // The element of the index: a register {0x..} or another unit's register.
    const std::string elements = table[1];
    const std::regex element(R"(\{(0x[0-9A-Fa-f]+)\}|(\w+::\w+))");
    auto it = std::sregex_iterator(elements.begin(), elements.end(), element);
    for (int i = std::stoi(m[2]); i > 0 && it != std::sregex_iterator(); --i) ++it;
    if (it == std::sregex_iterator()) {
      why = "no element " + piece;
      return false;
    }
    def = (*it)[0];
  } else {
    std::smatch c;
    if (!std::regex_search(sources, c,
                           std::regex(R"(constexpr [\w<>]+ )" + piece + R"((?: = |\{)([^;]*);)"))) {
      why = "no constant " + piece;
      return false;
    }
    def = c[1];
  }
  // A register defined as another unit's: that one holds the offset.
  std::smatch alias;
  if (std::regex_match(def, alias, std::regex(R"(\s*(\w+::\w+)\s*)")))
    return names_offset(sources, alias[1], offsets, why);
  for (unsigned off : offsets)
    if (std::regex_search(def, std::regex(fmt::format("0x0*{:X}\\b", off), std::regex::icase)))
      return true;
  why = fmt::format("{} = {} holds none of the offsets", piece, def);
  return false;
}

// The value of the last write of each (space, offset, width in bits) of a
// trace file's register files.
using RegisterKey = std::tuple<std::string, unsigned, unsigned>;
std::map<RegisterKey, unsigned> last_writes(const std::filesystem::path& trace) {
  std::map<RegisterKey, unsigned> last;
  std::istringstream in(cli::slurp(trace));
  const std::regex write(R"(^w(8|16|32) ([0-9a-f]{8}) ([0-9a-f]+)$)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, write)) continue;
    const unsigned addr = static_cast<unsigned>(std::stoul(m[2], nullptr, 16));
    std::string space;
    unsigned off = 0;
    if (addr >= 0xFED14000 && addr < 0xFED15000)
      space = "MC", off = addr - 0xFED14000;
    else if (addr >> 12 == 0xE0000)
      space = "HB", off = addr & 0xFFF;
    else if (addr >> 12 == 0xE00F8)
      space = "D31F0", off = addr & 0xFFF;
    else if (addr >> 12 == 0xE00FB)
      space = "D31F3", off = addr & 0xFFF;
    else
      continue;
    last[{space, off, std::stoul(m[1])}] = static_cast<unsigned>(std::stoul(m[3], nullptr, 16));
  }
  return last;
}

RegisterKey key_of(const json& reg) {
  return {reg["space"].get<std::string>(), reg["offset"].get<unsigned>(),
          reg["width"].get<unsigned>()};
}

TEST(CliRegs, DumpListsEveryRegisterWrittenWithItsFinalValue) {
  const auto trace = cli::scratch("regs.trace");
  const cli::Result r = run(fmt::format("boot --regs --json --trace '{}'", trace.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const json boot = json::parse(r.out)["boots"][0];
  const json& regs = boot["registers"];
  // Exactly the (register, width) pairs the trace writes, with the value of
  // the last write where nothing changes the register afterwards.
  auto last = last_writes(trace);
  ASSERT_EQ(regs.size(), last.size());
  std::size_t same = 0;
  for (const json& reg : regs) {
    ASSERT_TRUE(last.contains(key_of(reg))) << reg;
    same += last[key_of(reg)] == reg["value"];
  }
  EXPECT_GT(same, regs.size() * 3 / 4);
  // Known registers at the end of the default boot.
  auto find = [&](const std::string& space, unsigned off, unsigned width) {
    for (const json& reg : regs)
      if (reg["space"] == space && reg["offset"] == off && reg["width"] == width) return reg;
    return json();
  };
  const json mchbar = find("HB", 0x48, 32);
  EXPECT_EQ(mchbar["value"], 0xFED14001u);
  EXPECT_EQ(mchbar["name"], "EntryRegs::hb_mchbar");
  const json coarse1 = find("MC", test::off(Ch::rcven, 1), 32);
  EXPECT_EQ(coarse1["channel"], 1);
  EXPECT_EQ(coarse1["channel_offset"], test::off(Ch::rcven));
  EXPECT_TRUE(has(coarse1["name"].get<std::string>(), "Ch::rcven")) << coarse1;

  // Without --regs the key is there and null; the text dump has a line per register.
  EXPECT_TRUE(json::parse(run("boot --json").out)["boots"][0]["registers"].is_null());
  const cli::Result t = run("boot --regs --quiet");
  EXPECT_TRUE(has(t.out, fmt::format("registers of boot 1 (cold): {} written", regs.size())))
      << t.out;
  EXPECT_TRUE(std::regex_search(
      t.out, std::regex(R"(\n  HB    0x048  32    fed14001  01 +EntryRegs::hb_mchbar\n)")))
      << t.out;
  EXPECT_TRUE(std::regex_search(
      t.out,
      std::regex(R"(\n  MC    0x648  32    [0-9a-f]{8}  \w\w    CH1 0x248   Ch::rcven\b)")))
      << t.out;
}

// The register-name table's space of a dump's space name.
tool::Space space_of(const std::string& name) {
  for (tool::Space s : {tool::Space::mc, tool::Space::hb, tool::Space::d31f0, tool::Space::d31f3})
    if (name == tool::space_name(s)) return s;
  ADD_FAILURE() << "no space " << name;
  return tool::Space::mc;
}

unsigned mask_of(unsigned bits) { return bits >= 32 ? ~0u : (1u << bits) - 1; }

std::string bits_of(unsigned shift, unsigned bits) {
  return bits == 1 ? fmt::format("{}", shift) : fmt::format("{}:{}", shift + bits - 1, shift);
}

// The fields of each register, against the module's declarations as the
// tool's table gives them (names, bits) and the raw value of the trace's
// last write (values); the bits no field covers that hold anything are shown
// as unknown, and nothing else is.
TEST(CliRegs, FieldsAreTheDeclaredBitsOfTheLastWrite) {
  const auto trace = cli::scratch("fields.trace");
  const cli::Result r = run(fmt::format("boot --regs --json --trace '{}'", trace.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const json regs = json::parse(r.out)["boots"][0]["registers"];
  const auto last = last_writes(trace);
  std::size_t declared = 0, from_write = 0;
  std::optional<json> with_unknown;
  for (const json& reg : regs) {
    const auto fields = tool::register_fields(space_of(reg["space"]), reg["offset"],
                                              reg["width"].get<unsigned>() / 8);
    if (fields.empty()) {
      EXPECT_TRUE(reg["fields"].empty() && reg["unknown_bits"].empty()) << reg;
      continue;
    }
    ++declared;
    // Every declared field with its bits, highest bit first.
    ASSERT_EQ(reg["fields"].size(), fields.size()) << reg;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(reg["fields"][i]["name"], fields[i].name) << reg;
      EXPECT_EQ(reg["fields"][i]["bits"], bits_of(fields[i].shift, fields[i].bits)) << reg;
      if (i > 0) {
        EXPECT_LE(fields[i].shift, fields[i - 1].shift) << reg;
      }
    }
    // The values: the declared bits of the last write, where the boot left
    // the register as written; the unknown runs hold exactly the rest.
    const unsigned raw = last.at(key_of(reg));
    if (raw != reg["value"]) continue;
    ++from_write;
    unsigned covered = 0, rest = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(reg["fields"][i]["value"], raw >> fields[i].shift & mask_of(fields[i].bits))
          << reg;
      covered |= mask_of(fields[i].bits) << fields[i].shift;
    }
    for (const json& u : reg["unknown_bits"]) {
      const std::string bits = u["bits"];
      const auto high = static_cast<unsigned>(std::stoul(bits));
      const auto low = static_cast<unsigned>(std::stoul(bits.substr(bits.find(':') + 1)));
      EXPECT_NE(u["value"], 0u) << reg;
      rest |= u["value"].get<unsigned>() << low;
      EXPECT_EQ((mask_of(high - low + 1) << low) & covered, 0u) << reg << " covered bits shown";
    }
    EXPECT_EQ(rest, raw & ~covered & mask_of(reg["width"])) << reg;
    if (rest && !with_unknown) with_unknown = reg;
  }
  EXPECT_GT(declared, 60u);  // the boot's registers with fields, not a handful
  EXPECT_GT(from_write, declared / 2);
  ASSERT_TRUE(with_unknown) << "no written register shows bits without a field";

  // The text dump: the fields on indented lines below the register, wrapped
  // between fields within 100 columns.
  const std::string text = run("boot --regs --quiet").out;
  auto lines_after = [&](const json& reg) {
    const std::string head = fmt::format("\n  {:<5} 0x{:03X}  {:>2}    ",
                                         reg["space"].get<std::string>(),
                                         reg["offset"].get<unsigned>(), reg["width"].get<unsigned>());
    std::size_t at = text.find(head);
    if (at == std::string::npos) return std::string();
    at = text.find('\n', at + 1) + 1;
    std::size_t end = at;
    while (text.compare(end, 8, "        ") == 0) end = text.find('\n', end) + 1;
    return text.substr(at, end - at);
  };
  std::size_t wrapped = 0;
  for (const json& reg : regs) {
    const std::string block = lines_after(reg);
    std::size_t pieces = block.empty() ? 0 : 1, lines = 0;
    for (std::size_t at = 0; at < block.size(); at = block.find('\n', at) + 1) {
      ++lines;
      EXPECT_LE(block.find('\n', at) - at, 100u) << block;
    }
    for (std::size_t at = block.find(", "); at != std::string::npos; at = block.find(", ", at + 1))
      ++pieces;
    pieces += lines > 1 ? lines - 1 : 0;  // a wrapped line ends in "," alone
    EXPECT_EQ(pieces, reg["fields"].size() + reg["unknown_bits"].size()) << reg << "\n" << block;
    wrapped += lines > 1;
  }
  EXPECT_GT(wrapped, 0u);  // the wrapping is reached
  const unsigned rp_rfc = ddr2::TimingRegs::rp_rfc.of_channel(1).offset;
  const unsigned raw = last.at({"MC", rp_rfc, 32});
  std::string expected = "        ";
  for (const tool::DeclaredField& f : tool::register_fields(tool::Space::mc, rp_rfc, 4))
    expected += fmt::format("{}{} {}", expected.size() > 8 ? ", " : "", f.name,
                            raw >> f.shift & mask_of(f.bits));
  EXPECT_EQ(lines_after({{"space", "MC"}, {"offset", rp_rfc}, {"width", 32}}), expected + "\n")
      << text;
  const json& u = (*with_unknown)["unknown_bits"][0];
  const std::string bits = u["bits"];
  EXPECT_TRUE(has(lines_after(*with_unknown),
                  fmt::format("unknown bit{} {} 0x{:x}", has(bits, ":") ? "s" : "", bits,
                              u["value"].get<unsigned>())))
      << *with_unknown << "\n" << text;
}

TEST(CliRegs, EveryNameIsTheModulesOwn) {
  const std::string sources = firmware_sources();
  std::set<std::string> checked;
  for (const char* board : {"default", "dual-rank", "channel1-only", "rev0", "cold-resume"}) {
    const cli::Result r = run(fmt::format("boot {} --regs --json", board));
    const json report = json::parse(r.out);
    for (const json& boot : report["boots"])
      for (const json& reg : boot["registers"]) {
        if (reg["name"].is_null()) continue;
        std::vector<unsigned> offsets = {reg["offset"].get<unsigned>()};
        if (!reg["channel_offset"].is_null()) offsets.push_back(reg["channel_offset"]);
        std::string names = reg["name"];
        for (std::size_t at = 0; at != std::string::npos;) {
          const std::size_t comma = names.find(", ", at);
          std::string piece =
              names.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
          at = comma == std::string::npos ? comma : comma + 2;
          const bool family = has(piece, " (");  // reached through a base and stride
          if (family) piece = piece.substr(0, piece.find(" ("));
          if (!checked.insert(piece + (family ? "" : fmt::format("@{}", offsets.back()))).second)
            continue;
          std::string why;
          EXPECT_TRUE(
              names_offset(sources, piece, family ? std::vector<unsigned>{} : offsets, why) ||
              (family && why.find("holds none") != std::string::npos))
              << reg << ": " << why
              << " (after naming or renaming registers in firmware/, run scripts/register_names.py)";
        }
      }
  }
  EXPECT_GT(checked.size(), 140u);  // not a handful: the check reaches the boots' registers
}

// ---- spd: dumps as users have them, who made the DIMM, several side by side ----

// The default DIMM's bytes with a maker, serial and date set.
std::vector<std::uint8_t> identified_image() {
  std::vector<std::uint8_t> b = sim::load_spd_image(kDefaultDimm);
  b[64] = 0x7F;  // one continuation code: bank 2
  b[65] = 0x98;  // Kingston
  b[93] = 0x08;
  b[94] = 0x23;
  b[95] = 0x12, b[96] = 0x34, b[97] = 0x56, b[98] = 0x78;
  return b;
}

std::string i2cdump_of(const std::vector<std::uint8_t>& b, const std::set<std::size_t>& unread) {
  std::string out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
  for (std::size_t row = 0; row < b.size(); row += 16) {
    out += fmt::format("{:02x}: ", row);
    for (std::size_t k = 0; k < 16; ++k)
      out += unread.contains(row + k) ? std::string("XX ") : fmt::format("{:02x} ", b[row + k]);
    out += "   ................\n";
  }
  return out;
}

TEST(CliSpd, ShowsWhoMadeTheDimm) {
  const auto bin = cli::scratch("id.bin");
  const auto image = identified_image();
  cli::spit(bin, std::string(image.begin(), image.end()));
  const cli::Result r = run(fmt::format("spd '{}'", bin.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* piece :
       {"  manufacturer    bytes 64-71: Kingston (JEDEC bank 2, id 0x98)\n",
        "  part number     bytes 73-90: 800555-1Gx8-1R\n",
        "  serial number   bytes 95-98: 0x12345678\n", "  made            bytes 93-94: 2008-W23\n"})
    EXPECT_TRUE(has(r.out, piece)) << piece << r.out;
  const json j =
      json::parse(run(fmt::format("spd '{}' --json", bin.string())).out)["images"][0]["identity"];
  EXPECT_EQ(j["manufacturer"]["jedec_bank"], 2);
  EXPECT_EQ(j["manufacturer"]["jedec_id"], 0x98);
  EXPECT_EQ(j["manufacturer"]["name"], "Kingston");
  EXPECT_EQ(j["part_number"], "800555-1Gx8-1R");
  EXPECT_EQ(j["serial_number"], "12345678");
  EXPECT_EQ(j["manufacturing_date"], "2008-W23");

  // An id the table does not know is shown by its code; the shipped images carry none.
  auto other = image;
  other[64] = 0x7F, other[65] = 0x7F, other[66] = 0x14;
  cli::spit(bin, std::string(other.begin(), other.end()));
  EXPECT_TRUE(has(run(fmt::format("spd '{}'", bin.string())).out,
                  "bytes 64-71: JEDEC bank 3, id 0x14, parity error\n"));
  EXPECT_TRUE(has(run(fmt::format("spd '{}'", kDefaultDimm)).out, "bytes 64-71: not given\n"));
}

TEST(CliSpd, I2cdumpWithUnreadBytes) {
  const auto image = identified_image();
  // XX where the module never reads: accepted, the identity bytes told as not read.
  const cli::Result r = run("spd -", i2cdump_of(image, {64, 65, 100, 127}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "bytes 64-71: not read (XX in the dump)")) << r.out;
  EXPECT_TRUE(has(r.out, "bytes 95-98: 0x12345678")) << r.out;
  EXPECT_EQ(json::parse(run("spd - --json", i2cdump_of(image, {64, 65, 100, 127}))
                            .out)["images"][0]["identity"]["unread_bytes"],
            json::array({64, 65}));
  // XX in a byte it reads: refused, naming the byte.
  const cli::Result bad = run("spd -", i2cdump_of(image, {13}));
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(has(bad.err,
                  "standard input:2: expected a hex byte, found \"XX\" (byte 0x0d was not read); "
                  "the module reads bytes 0 to 47"))
      << bad.err;
  // xxd output of the same bytes, through standard input.
  const auto bin = cli::scratch("x.bin");
  cli::spit(bin, std::string(image.begin(), image.end()));
  const auto dump = cli::scratch("x.xxd");
  ASSERT_EQ(std::system(fmt::format("xxd '{}' > '{}'", bin.string(), dump.string()).c_str()), 0);
  const cli::Result x = run("spd -", cli::slurp(dump));
  EXPECT_TRUE(has(x.out, "Kingston (JEDEC bank 2, id 0x98)")) << x.out << x.err;
}

TEST(CliSpd, TableSideBySideGoingOnPastABadFile) {
  const auto bad = cli::scratch("bad.hex");
  cli::spit(bad, "80 08 zz\n");
  const cli::Result r =
      run(fmt::format("spd --table --wide '{}' '{}' '{}'", kDefaultDimm, bad.string(), kDualX16));
  EXPECT_EQ(r.status, 2);  // a file could not be read
  EXPECT_TRUE(has(r.err, bad.string() + ":1: expected a hex byte, found \"zz\"")) << r.err;
  std::map<std::string, std::string> rows;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) rows[l.substr(0, l.find("  "))] = l;
  ASSERT_EQ(rows.size(), 15u) << r.out;
  EXPECT_TRUE(std::regex_match(
      rows["file"],
      std::regex(".*ddr2-800-555_1gb-x8_1r.hex +.*bad.hex +.*ddr2-800-555_1gb-x16_2r.hex")))
      << rows["file"];
  EXPECT_TRUE(std::regex_match(
      rows["verdict"],
      std::regex(
          "verdict +boots: 800 MT/s CL 5 +not read: see the error +stops: fatal 0x70 after 0x30")))
      << rows["verdict"];
  EXPECT_TRUE(
      std::regex_match(rows["ranks x width"], std::regex("ranks x width +1 x x8 +- +2 x x16")))
      << rows["ranks x width"];
  // Without a bad file the status is the verdicts'; without --table each image in full, in order.
  EXPECT_EQ(run(fmt::format("spd --table '{}' '{}'", kDefaultDimm, kDualX16)).status, 1);
  const cli::Result full =
      run(fmt::format("spd '{}' '{}' '{}'", kDefaultDimm, bad.string(), k533Dimm));
  EXPECT_EQ(full.status, 2);
  EXPECT_LT(full.out.find(kDefaultDimm + ": 128 bytes"), full.out.find(k533Dimm + ": 128 bytes"));
}

// Without --wide the table fits the terminal: the columns go in blocks no
// wider than $COLUMNS, each with the labels, the files by their base names.
TEST(CliSpd, TableFitsTheTerminal) {
  std::vector<std::string> files;
  for (const char* f : {"ddr2-533-444_1gb-x8_1r", "ddr2-667-555_1gb-x8_1r", "ddr2-800-555_1gb-x16_2r",
                        "ddr2-800-666_2gb-x8_2r", "ddr2-800-555_256mb-x16_1r"})
    files.push_back("'" + (kSpd / (std::string(f) + ".hex")).string() + "'");
  const std::string list = fmt::format("{}", fmt::join(files, " "));
  ASSERT_EQ(setenv("COLUMNS", "80", 1), 0);
  const cli::Result fit = run("spd --table " + list);
  const cli::Result wide = run("spd --table --wide " + list);
  unsetenv("COLUMNS");
  std::size_t blocks = 0, longest = 0;
  std::istringstream in(fit.out);
  for (std::string l; std::getline(in, l);) {
    longest = std::max(longest, l.size());
    blocks += l.starts_with("file ");
    EXPECT_FALSE(has(l, kSpd.string())) << "a file shown with its directory: " << l;
  }
  EXPECT_LE(longest, 80u) << fit.out;
  EXPECT_GE(blocks, 2u) << fit.out;
  for (const char* f : {"ddr2-533-444_1gb-x8_1r.hex", "ddr2-800-555_256mb-x16_1r.hex"})
    EXPECT_TRUE(has(fit.out, f)) << f;
  // --wide: one block, every file on its one line.
  EXPECT_EQ(std::count(wide.out.begin(), wide.out.end(), '\n'), 15) << wide.out;
  EXPECT_GT(wide.out.find('\n'), 80u);
}

// The timings at each rate the DIMM runs at are decode-dimms' own.
TEST(CliSpd, TimingsAtEachRateAreDecodeDimmsOnes) {
  for (const char* f : {"ddr2-533-444_1gb-x8_1r", "ddr2-667-555_512mb-x8_2r", "ddr2-800-555_1gb-x8_1r",
                        "ddr2-800-666_1gb-x8_1r"}) {
    const std::string path = (kSpd / (std::string(f) + ".hex")).string();
    SCOPED_TRACE(f);
    const std::string theirs = cli::slurp_command(fmt::format("decode-dimms -x '{}'", path));
    std::vector<std::string> want;
    const std::regex line(R"(\ntCL-tRCD-tRP-tRAS as DDR2-(\d+) +(\d+-\d+-\d+-\d+))");
    for (auto it = std::sregex_iterator(theirs.begin(), theirs.end(), line);
         it != std::sregex_iterator(); ++it)
      // decode-dimms rounds 667 MT/s down to 666.
      want.push_back(fmt::format("{} {}", (*it)[1] == "666" ? "667" : (*it)[1].str(), (*it)[2].str()));
    ASSERT_GE(want.size(), 2u) << theirs;
    const json j = json::parse(run("spd --json '" + path + "'").out)["images"][0]["timings_at_rates"];
    std::vector<std::string> ours;
    for (const json& t : j)
      ours.push_back(fmt::format("{} {}-{}-{}-{}", t["rate_mts"].get<unsigned>(), t["cas_latency"].get<unsigned>(),
                                 t["trcd"].get<unsigned>(), t["trp"].get<unsigned>(), t["tras"].get<unsigned>()));
    EXPECT_EQ(ours, want);
    const std::string text = run("spd '" + path + "'").out;
    for (const std::string& w : want)
      EXPECT_TRUE(has(text, fmt::format("DDR2-{:<4} {}", w.substr(0, w.find(' ')), w.substr(w.find(' ') + 1))))
          << w << "\n" << text;
  }
}

// The manufacturing date as decode-dimms reads it: BCD year and week, the
// 1900s from 80 on, a binary year and week where the bytes are not BCD, and
// neither where they read as no year and week.
TEST(CliSpd, ManufacturingDateAsDecodeDimmsReadsIt) {
  const struct {
    std::uint8_t year, week;
    const char* made;  // ours
  } cases[] = {
      {0x08, 0x23, "2008-W23"},        {0x98, 0x12, "1998-W12"},
      {0x0a, 0x0c, "2010-W12 (binary, not BCD)"},
      {0x5a, 0x05, "1990-W05 (binary, not BCD)"},
      {0x63, 0x0a, "1999-W10 (binary, not BCD)"},
      {0x1a, 0x40, "byte 93 = 0x1a, byte 94 = 0x40 (neither a BCD nor a binary year and week)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    std::vector<std::uint8_t> b = sim::load_spd_image(kDefaultDimm);
    b[64] = 0x2C;  // a maker, for decode-dimms to show the manufacturing section
    b[93] = c.year;
    b[94] = c.week;
    const auto dump = cli::scratch("date.hex");
    std::string text;
    for (std::size_t at = 0; at < b.size(); at += 16) {
      text += fmt::format("{:08x} ", at);
      for (std::size_t k = at; k < at + 16; ++k) text += fmt::format(" {:02x}", b[k]);
      text += "\n";
    }
    cli::spit(dump, text);
    const cli::Result r = run(fmt::format("spd '{}'", dump.string()));
    EXPECT_TRUE(has(r.out, fmt::format("  made            bytes 93-94: {}\n", c.made))) << r.out;
    const std::string theirs = cli::slurp_command(fmt::format("decode-dimms -x '{}'", dump.string()));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(theirs, m, std::regex(R"(\nManufacturing Date +(\S+))"))) << theirs;
    const std::string date = m[1];
    if (date.starts_with("0x"))
      EXPECT_TRUE(has(c.made, "neither")) << date;
    else
      EXPECT_TRUE(std::string(c.made).starts_with(date)) << date;
  }
}

// ---- manual page and completion ------------------------------------------------

// The options each command's --help lists.
std::map<std::string, std::set<std::string>> help_options() {
  std::map<std::string, std::set<std::string>> out;
  for (const char* cmd :
       {"", "boot", "spd", "explain", "check", "trace", "trace annotate", "trace diff"}) {
    const cli::Result r = run(fmt::format("{} --help", cmd));
    EXPECT_EQ(r.status, 0) << cmd;
    std::string options = r.out.substr(r.out.find("Options:"));
    options = options.substr(0, options.find("\n\n"));
    const std::regex opt(R"((?:^|[\s,])(--[a-z][a-z-]*))");
    for (auto it = std::sregex_iterator(options.begin(), options.end(), opt);
         it != std::sregex_iterator(); ++it)
      if ((*it)[1] != "--help") out[cmd].insert((*it)[1]);
  }
  return out;
}

TEST(CliManPage, CarriesEveryOptionOfTheHelpAndRendersCleanly) {
  const auto man = cli::scratch("ddr2init.1");
  ASSERT_EQ(run(fmt::format("--write-man '{}'", man.string())).status, 0);
  const std::string page = cli::slurp(man);
  // The build writes the same page.
  EXPECT_EQ(page, cli::slurp(std::filesystem::path(DDR2_TOOL_PATH).parent_path() / "ddr2init.1"));
  const auto options = help_options();
  std::size_t n = 0;
  for (const auto& [cmd, opts] : options)
    for (const std::string& o : opts) {
      std::string roff;
      for (char c : o) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      // Under the command's own heading.
      const std::size_t section =
          cmd.empty()
              ? page.find(".SH OPTIONS")
              : page.find(fmt::format(
                    ".SS \"ddr2init {}\"",
                    cli::has(cmd, " ") ? std::regex_replace(cmd, std::regex("-"), "\\-") : cmd));
      ASSERT_NE(section, std::string::npos) << cmd;
      const std::size_t next = page.find(".S", section + 4);
      EXPECT_TRUE(page.substr(section, next - section).find("\\fB" + roff) != std::string::npos)
          << cmd << " " << o;
      ++n;
    }
  EXPECT_GE(n, 25u);
  // Every command's examples and exit status are in it.
  for (const char* piece :
       {"ddr2init explain E3", "ddr2init check boards/spd/",
        "ddr2init trace diff before.trace after.trace", ".SH \"EXIT STATUS\"", "DDR2INIT_BOARDS"})
    EXPECT_TRUE(has(std::regex_replace(page, std::regex(R"(\\-)"), "-"), piece)) << piece;
  // groff finds nothing to warn about.
  const auto groff = cli::scratch("groff.out");
  const int status = std::system(
      fmt::format("groff -man -Tutf8 -ww -z '{}' > '{}' 2>&1", man.string(), groff.string())
          .c_str());
  const cli::Result g{status == 0 ? 0 : 1,
                      "groff-status " + std::to_string(status) + "\n" + cli::slurp(groff), ""};
  EXPECT_TRUE(has(g.out, "groff-status 0")) << g.out;
  EXPECT_EQ(g.out.find("warning"), std::string::npos) << g.out;
}

TEST(CliCompletion, CompletesCommandsOptionsAndBoards) {
  const auto script = cli::scratch("ddr2init.bash");
  ASSERT_EQ(run(fmt::format("--write-completion '{}'", script.string())).status, 0);
  // COMP_WORDS as bash splits the line (at = too); `boards_env` false: no
  // $DDR2INIT_BOARDS and no installed ddr2init on the PATH.
  auto complete = [&](const std::string& words, unsigned cword, bool boards_env = true) {
    const auto out = cli::scratch("complete.out");
    const std::string env = boards_env ? fmt::format("DDR2INIT_BOARDS='{}'", kBoards.string())
                                       : std::string("env -u DDR2INIT_BOARDS PATH=/usr/bin:/bin");
    const std::string cmd = fmt::format(
        "{} bash -c 'source \"{}\"; COMP_WORDS=({}); COMP_CWORD={}; _ddr2init; "
        "printf \"%s\\n\" \"${{COMPREPLY[@]}}\"' > '{}' 2>&1",
        env, script.string(), words, cword, out.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::set<std::string> got;
    std::istringstream in(cli::slurp(out));
    for (std::string l; std::getline(in, l);) got.insert(l);
    return got;
  };
  EXPECT_EQ(complete("ddr2init ch", 1), (std::set<std::string>{"check"}));
  auto options = help_options();
  for (auto& [cmd, opts] : options) opts.insert("--help");
  EXPECT_EQ(complete("ddr2init check --", 2), options.at("check"));
  EXPECT_EQ(complete("ddr2init trace diff --", 3), options.at("trace diff"));
  EXPECT_EQ(complete("ddr2init boot --", 2), options.at("boot"));
  EXPECT_TRUE(complete("ddr2init boot x", 2).contains("x4"));
  // Values: rates, caps and boot kinds (an item of a list after its comma),
  // the --set names, SLOT= for --spd and then a file.
  using Words = std::set<std::string>;
  EXPECT_EQ(complete("ddr2init boot --fsb \"\"", 3), (Words{"533", "800", "1066"}));
  EXPECT_EQ(complete("ddr2init boot --freq 6", 3), (Words{"667"}));
  EXPECT_EQ(complete("ddr2init boot --cas \"\"", 3), (Words{"3", "4", "5", "6"}));
  EXPECT_EQ(complete("ddr2init check a.hex --fsb 800,", 4), (Words{"800,533", "800,800", "800,1066"}));
  EXPECT_EQ(complete("ddr2init check a.hex --cap n", 4), (Words{"none"}));
  EXPECT_EQ(complete("ddr2init boot --scenario cold,w", 3), (Words{"cold,warm-reset"}));
  EXPECT_EQ(complete("ddr2init boot --set cas", 3), (Words{"cas_override="}));
  EXPECT_TRUE(complete("ddr2init boot --set contr", 3).contains("controller.comp_busy_reads="));
  EXPECT_EQ(complete("ddr2init boot --spd \"\"", 3), (Words{"0=", "1=", "2=", "3="}));
  const std::string prefix = (kSpd / "ddr2-533-444_1gb-x8").string();
  EXPECT_EQ(complete(fmt::format("ddr2init boot --spd 0 = \"{}\"", prefix), 5),
            (Words{prefix + "_1r.hex", prefix + "_1r_trfc128.hex"}));
  EXPECT_TRUE(complete("ddr2init boot --spd 2 =", 4).contains("=none"));
  // Boards of the source tree with no $DDR2INIT_BOARDS and no installed copy.
  EXPECT_TRUE(complete("ddr2init boot x", 2, false).contains("x4"));
  EXPECT_TRUE(complete("ddr2init check a.hex --board rcven-l", 4, false).contains("rcven-late"));
}
