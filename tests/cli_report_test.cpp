// The boot report read at a glance, and the pictures of a boot, as a user
// gets them from the built ddr2init.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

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

namespace {

// ---- the pictures ----------------------------------------------------------

// A <text> of a picture as a viewer places it: where it starts, its size
// and anchor (inherited from the picture's root), the shift of its group.
struct PlacedText {
  double x = 0, y = 0, size = 12;
  std::string anchor = "start", content;
};

struct Picture {
  double width = 0, height = 0;
  std::vector<PlacedText> texts;
  std::string raw;
};

double number(xmlNode* n, const char* attr, double fallback) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(attr));
  if (!v) return fallback;
  const double d = std::strtod(reinterpret_cast<const char*>(v), nullptr);
  xmlFree(v);
  return d;
}

std::string attribute(xmlNode* n, const char* attr, const std::string& fallback) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(attr));
  if (!v) return fallback;
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

void collect(xmlNode* n, PlacedText inherited, double shift, Picture& p) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string name(reinterpret_cast<const char*>(n->name));
    PlacedText here = inherited;
    here.size = number(n, "font-size", inherited.size);
    here.anchor = attribute(n, "text-anchor", inherited.anchor);
    double s = shift;
    const std::string transform = attribute(n, "transform", "");
    if (transform.starts_with("translate(0,")) s += std::strtod(transform.c_str() + 12, nullptr);
    if (name == "text") {
      here.x = number(n, "x", 0);
      here.y = number(n, "y", 0) + s;
      xmlChar* c = xmlNodeGetContent(n);
      here.content = reinterpret_cast<const char*>(c);
      xmlFree(c);
      p.texts.push_back(here);
      continue;
    }
    collect(n->children, here, s, p);
  }
}

// The picture --svg writes for `args`, parsed.
Picture picture(const std::string& args) {
  const fs::path file = cli::scratch("picture.svg");
  const cli::Result r = cli::run(fmt::format("{} --svg '{}' --quiet", args, file.string()));
  EXPECT_NE(r.status, 2) << r.err;
  Picture p;
  p.raw = cli::slurp(file);
  xmlDoc* doc = xmlReadMemory(p.raw.data(), static_cast<int>(p.raw.size()), "picture.svg", nullptr,
                              XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr) << args << ": not well-formed XML";
  if (!doc) return p;
  xmlNode* root = xmlDocGetRootElement(doc);
  p.width = number(root, "width", 0);
  p.height = number(root, "height", 0);
  collect(root, PlacedText{}, 0, p);
  xmlFreeDoc(doc);
  return p;
}

// No text runs past the picture's edges, at a sans-serif font's average
// width of 0.55 em (what a renderer gives for these texts): long titles of
// a stop and legends are wrapped.
TEST(CliSvg, NoTextRunsPastThePicture) {
  for (const char* args : {"boot", "boot graphics", "boot rcven-late", "boot rcven-stuck-low",
                           "boot rcven-no-preamble", "boot x4", "boot cold-resume --svg-boot 2",
                           "boot --scenario resume,cold --svg-boot 1", "boot no-dimm"}) {
    SCOPED_TRACE(args);
    const Picture p = picture(args);
    ASSERT_GT(p.width, 0);
    ASSERT_FALSE(p.texts.empty());
    for (const PlacedText& t : p.texts) {
      const double w = 0.55 * t.size * static_cast<double>(t.content.size());
      const double left = t.anchor == "end" ? t.x - w : t.anchor == "middle" ? t.x - w / 2 : t.x;
      EXPECT_GE(left, 0) << t.content;
      EXPECT_LE(left + w, p.width) << t.content;
      EXPECT_GT(t.y - t.size, 0) << t.content;
      EXPECT_LE(t.y, p.height) << t.content;
    }
  }
}

// --svg-boot N draws the N-th boot of the scenario; a boot the run does not
// have is refused and leaves no file.
TEST(CliSvg, TheBootAskedForIsDrawn) {
  const Picture first = picture("boot cold-resume --svg-boot 1");
  const Picture second = picture("boot cold-resume --svg-boot 2");
  EXPECT_TRUE(has(first.raw, "boot 1 of 2 (cold): completed")) << first.raw.substr(0, 400);
  EXPECT_TRUE(has(second.raw, "boot 2 of 2 (resume): completed")) << second.raw.substr(0, 400);
  // A resume from an empty CMOS stops before the map; the cold boot after
  // it completes, and is the one drawn unless the first is asked for.
  const Picture stopped = picture("boot --scenario resume,cold --svg-boot 1");
  EXPECT_TRUE(has(stopped.raw, "boot 1 of 2 (resume): fatal 0x40")) << stopped.raw.substr(0, 400);
  EXPECT_TRUE(has(stopped.raw, "memory map not programmed in this boot"));
  const Picture chosen = picture("boot --scenario resume,cold");
  EXPECT_TRUE(has(chosen.raw, "boot 2 of 2 (cold): completed")) << chosen.raw.substr(0, 400);
  EXPECT_FALSE(has(chosen.raw, "memory map not programmed"));

  const fs::path file = cli::scratch("none.svg");
  const cli::Result past = cli::run(fmt::format("boot cold-resume --svg '{}' --svg-boot 3", file.string()));
  EXPECT_EQ(past.status, 2);
  EXPECT_TRUE(has(past.err, "--svg-boot 3: the run has 2 boots (1 to 2)")) << past.err;
  EXPECT_FALSE(fs::exists(file));
  for (const char* bad : {"--svg-boot 0", "--svg-boot x", "--svg-boot -1"}) {
    const cli::Result r = cli::run(fmt::format("boot --svg '{}' {}", file.string(), bad));
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(has(r.err, "--svg-boot")) << bad << ": " << r.err;
  }
  const cli::Result alone = cli::run("boot --svg-boot 1");
  EXPECT_EQ(alone.status, 2);
  EXPECT_TRUE(has(alone.err, "give --svg too")) << alone.err;
}

// A receive-enable search that stops is drawn with every sample it took:
// the marks of channel 0's lane 0 count the status reads of the trace
// during calibration, high as the strobe bit of each read, and the stop is
// named with its code.
TEST(CliSvg, AFailedSearchDrawsItsSamples) {
  struct Case {
    const char* board;
    const char* stop;
  };
  for (const Case c : {Case{"rcven-late", "fatal 0x6F"}, Case{"rcven-stuck-low", "fatal 0x60"},
                       Case{"rcven-no-preamble", "fatal 0x62"}}) {
    SCOPED_TRACE(c.board);
    // The status reads of the trace: channel 0, lane 0, during the search.
    const std::string annotated = cli::slurp_command(fmt::format(
        "'{0}' boot {1} --trace - | '{0}' trace annotate -", DDR2_TOOL_PATH, c.board));
    unsigned reads = 0, high = 0;
    for (const std::string& l : lines_of(annotated)) {
      std::istringstream words(l);
      std::string kind, addr, value, step;
      words >> kind >> addr >> value >> step;
      if (kind != "r8" || addr != "fed145cc" || step != "38") continue;
      ++reads;
      high += (std::stoul(value, nullptr, 16) & 0x40) != 0;
    }
    ASSERT_GT(reads, 0u);
    const Picture p = picture(fmt::format("boot {}", c.board));
    unsigned drawn = 0, drawn_high = 0;
    const std::regex mark(R"(<title>lane 0, \d+ ps: (\d+) of (\d+) samples high</title>)");
    // Only channel 0 is searched before these stops.
    for (std::sregex_iterator m(p.raw.begin(), p.raw.end(), mark), end; m != end; ++m) {
      drawn_high += std::stoul((*m)[1]);
      drawn += std::stoul((*m)[2]);
    }
    EXPECT_EQ(drawn, reads);
    EXPECT_EQ(drawn_high, high);
    EXPECT_TRUE(has(p.raw, "receive-enable search, stopped"));
    EXPECT_TRUE(has(p.raw, "channel 1: not searched before the stop"));
    const bool stop_named = std::ranges::any_of(p.texts, [&](const PlacedText& t) { return has(t.content, c.stop); });
    EXPECT_TRUE(stop_named) << c.stop;
    EXPECT_TRUE(std::ranges::any_of(p.texts, [](const PlacedText& t) { return t.content == "stopped"; }));
  }
}

}  // namespace
