// The boot report read at a glance, and the pictures of a boot, as a user
// gets them from the built ddr2init.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/cli_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using cli::has;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The lines of a report's labelled block: the label's line and the indented
// ones below it.
std::vector<std::string> block_of(const std::string& report, const std::string& label) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : lines_of(report)) {
    if (l.starts_with("  " + label + " ")) {
      in = true;
      out.push_back(l.substr(17));
    } else if (in && l.starts_with(std::string(17, ' '))) {
      out.push_back(l.substr(17));
    } else {
      in = false;
    }
  }
  return out;
}

// The default board's report fits a screen; the margin tables it leaves out
// come with --margins, and nothing else of the report changes with it.
TEST(CliReport, DefaultReportFitsAScreenAndMarginsComeWithAnOption) {
  const cli::Result plain = cli::run("boot");
  const cli::Result full = cli::run("boot --margins");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_LE(lines_of(plain.out).size(), 44u) << plain.out;
  // One line for the margins, with the tightest margin; no table.
  const auto m = block_of(plain.out, "margins");
  ASSERT_EQ(m.size(), 1u) << plain.out;
  EXPECT_TRUE(has(m[0], "tightest +0 ns (tCK")) << m[0];
  EXPECT_TRUE(has(m[0], "every row met on slots 0, 2")) << m[0];
  EXPECT_FALSE(has(plain.out, "needs clk")) << plain.out;
  // With --margins each DIMM's table follows the line, every row of it.
  const auto t = block_of(full.out, "margins");
  EXPECT_EQ(t.front(), m[0]);
  for (const char* slot : {"slot 0 (channel 0):", "slot 2 (channel 1):"}) {
    const auto at = std::ranges::find(t, std::string(slot));
    ASSERT_NE(at, t.end()) << slot << " in\n" << full.out;
    EXPECT_TRUE(has(*(at + 1), "needs clk"));
    for (const char* row : {"tCK ", "tRCD ", "tRFC ", "tREFI (max) ", "tRRD ", "tWTR ", "tRTP "})
      EXPECT_TRUE(std::any_of(at + 2, at + 18, [&](const std::string& l) { return has(l, row); }))
          << row << " under " << slot;
  }
  // Apart from the tables the two reports are the same, but for the times.
  const std::regex times(R"(\d+\.\d ms)");
  std::vector<std::string> rest;
  bool margins = false;
  for (const std::string& l : lines_of(full.out)) {
    const bool table = margins && l.starts_with(std::string(17, ' '));
    margins = l.starts_with("  margins ") || table;
    if (!table) rest.push_back(std::regex_replace(l, times, "T"));
  }
  std::vector<std::string> plain_lines;
  for (const std::string& l : lines_of(plain.out)) plain_lines.push_back(std::regex_replace(l, times, "T"));
  EXPECT_EQ(rest, plain_lines);
}

// Rows not met are listed on the margins line by slot, with the margin; the
// tightest margin is theirs.
TEST(CliReport, MarginsLineListsEveryRowNotMet) {
  const cli::Result r = cli::run("boot --set trcd_override=3");
  ASSERT_EQ(r.status, 3) << r.err;
  const auto m = block_of(r.out, "margins");
  ASSERT_EQ(m.size(), 1u) << r.out;
  EXPECT_EQ(m[0], "tightest -5 ns (tRCD); not met: slot 0 tRCD -5 ns, slot 2 tRCD -5 ns");
}

// tRRD, tWTR and tRTP are derived and carried by no register: said once, on
// the timings, with their values; the margins line does not call them unset.
TEST(CliReport, TimingsNoRegisterCarriesAreSaidOnce) {
  const cli::Result r = cli::run("boot");
  EXPECT_EQ(count(r.out, "no register carries"), 1u) << r.out;
  EXPECT_TRUE(has(r.out, "no register carries tRRD 3 (7.50 ns), tRTP 3 (7.50 ns), tWTR 3 (7.50 ns)"))
      << r.out;
  EXPECT_FALSE(has(r.out, "not set")) << r.out;
}

// The progress line groups the codes by stage and keeps every code in
// order: expanding its runs by the progress codes of the JSON gives them
// all, on boards that complete, stop and reset.
TEST(CliReport, ProgressGroupedByStageKeepsEveryCode) {
  for (const char* board : {"default", "interrupted", "cold-resume", "rcven-late", "x4"}) {
    SCOPED_TRACE(board);
    const cli::Result text = cli::run(fmt::format("boot {}", board));
    const json j = json::parse(cli::run(fmt::format("boot {} --json", board)).out);
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> block;
    for (const std::string& l : lines_of(text.out)) {
      if (l.starts_with("  progress ")) {
        if (!block.empty()) blocks.push_back(block);
        block = {l.substr(17)};
      } else if (!block.empty() && l.starts_with(std::string(17, ' ')) && !block.back().empty()) {
        block.push_back(l.substr(17));
      } else if (!block.empty()) {
        blocks.push_back(block);
        block.clear();
      }
    }
    if (!block.empty()) blocks.push_back(block);
    ASSERT_EQ(blocks.size(), j["boots"].size()) << text.out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const json& codes = j["boots"][i]["progress"];
      // Each group starts with its stage's name; a run a..b stands for the
      // codes between a and b as the boot showed them.
      std::size_t at = 0;
      for (const std::string& line : blocks[i]) {
        std::istringstream words(line);
        for (std::string w; words >> w;) {
          if (w == "|" || !std::isxdigit(static_cast<unsigned char>(w[0])) || w.size() < 2 ||
              (w.size() > 2 && w.find("..") == std::string::npos))
            continue;
          ASSERT_LT(at, codes.size()) << line;
          const unsigned first = std::stoul(w.substr(0, 2), nullptr, 16);
          EXPECT_EQ(codes[at].get<unsigned>(), first) << w << " in " << line;
          if (w.size() == 2) {
            ++at;
            continue;
          }
          const unsigned last = std::stoul(w.substr(4), nullptr, 16);
          while (at < codes.size() && codes[at].get<unsigned>() != last) ++at;
          ASSERT_LT(at, codes.size()) << w;
          ++at;
        }
      }
      EXPECT_EQ(at, codes.size()) << "boot " << i + 1;
      EXPECT_TRUE(blocks[i].front().starts_with("entry a0 01..03")) << blocks[i].front();
    }
  }
}

}  // namespace
