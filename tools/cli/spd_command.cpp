// ddr2init spd FILE...: SPD images explained in the module's terms, with the
// verdict of the module's own SPD analysis, one after another, as JSON or
// side by side.
#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/spd_image.hpp"
#include "tools/cli/cli.hpp"
#include "tools/report/spd.hpp"
#include "tools/spd/identity.hpp"

namespace tool {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Says in words the limit that sim::kMaxSpdFileBytes sets as a number for standard input; change
// the two together.
constexpr const char* kSpdBound = "an SPD dump is at most 1 MB";

// Each file in turn; a file that cannot be read is told on standard error
// and the others still shown. Exit status 2 when a file was bad, else 1
// when a board with one of the images stops.
int run_spd(const std::vector<std::string>& files, bool as_json, bool table, bool wide) {
  std::vector<SpdReport> reports;
  std::vector<std::pair<std::string, std::string>> bad;  // file, error
  // The index counts within reports or within bad, whichever the flag picks. A good, a bad and a
  // good file give {true, 0}, {false, 0}, {true, 1}, so the output can follow the command line
  // although the results lie in two vectors.
  std::vector<std::pair<bool, std::size_t>> order;         // (read, index) per file, in order
  for (const std::string& f : files) {
    // Entered as read before the attempt: reports.size() is the slot the push_back below will
    // fill. When reading or analysis throws, nothing was added to reports, and the handler
    // rewrites this entry.
    order.emplace_back(true, reports.size());
    try {
      if (f == "-") {
        const std::string text = read_input("", "-", sim::kMaxSpdFileBytes, kSpdBound);
        reports.push_back(analyze_spd_image("standard input", sim::parse_spd_dump(text, "standard input")));
        continue;
      }
      check_input_file("", f);
      reports.push_back(analyze_spd_image(f, sim::load_spd_dump(f)));
    } catch (const sim::SpdImageError& e) {
      // The index is taken before the error is appended, so it names the entry that the next line
      // adds.
      order.back() = {false, bad.size()};
      bad.emplace_back(f, e.what());
    } catch (const UsageError& e) {
      order.back() = {false, bad.size()};
      bad.emplace_back(f, e.what());
    }
  }
  // With a single file there is nothing else to show, so the error goes to the handler in main,
  // which adds the command's path and the help hint. Nothing is printed on standard output then,
  // not even with --json.
  if (files.size() == 1 && !bad.empty()) throw UsageError(bad.front().second);
  int status = 0;
  for (const SpdReport& r : reports)
    if (!r.accepted()) status = 1;
  Output out = Output::standard_output();
  if (as_json) {
    json all = json::array();
    // Files that could not be read keep their place in the array, as an object with "file" and
    // "error" instead of a report.
    for (const auto& [read, i] : order)
      all.push_back(read ? spd_json(reports[i]) : json{{"file", bad[i].first}, {"error", bad[i].second}});
    out.write(json{{"schema_version", kSpdSchemaVersion}, {"images", all}}.dump(2) + "\n");
  } else if (table) {
    std::vector<std::vector<std::string>> columns;
    for (const auto& [read, i] : order) {
      if (read) {
        columns.push_back(table_column(reports[i]));
        continue;
      }
      // A file that was not read still gets a cell for each label, as the columns have to line up
      // with kTableLabels. The first cell must be the file name, since the base-name step below
      // rewrites the front of each column.
      std::vector<std::string> c(kTableLabels.size(), "-");
      c.front() = bad[i].first;
      c.back() = "not read: see the error";
      columns.push_back(std::move(c));
    }
    // Files by their base names where those tell them apart.
    std::set<std::string> bases;
    // It is all or none: a/x.hex and b/x.hex give one base name for two columns, so the whole
    // table keeps its full paths.
    for (const auto& c : columns) bases.insert(fs::path(c.front()).filename().string());
    if (bases.size() == columns.size())
      for (auto& c : columns) c.front() = fs::path(c.front()).filename().string();
    out.write(side_by_side(kTableLabels, columns, wide ? std::nullopt : std::optional(terminal_columns())));
  } else {
    // Only files that were read appear here; a blank line separates one report from the next.
    for (std::size_t i = 0; i < reports.size(); ++i) out.write((i ? "\n" : "") + spd_text(reports[i]));
  }
  out.close();
  for (const auto& [file, error] : bad) std::cerr << "ddr2init spd: " << error << "\n";
  return bad.empty() ? status : kUsageError;
}

constexpr const char* kSpdFooter = R"(The verdict is what a board with the DIMM alone in slot 0 and default straps
does when it boots; what the module's SPD analysis made of the DIMM is shown
beneath it. An image of another memory type than DDR2 is shown as its type,
who made it (SDRAM and DDR SDRAM), the verdict and its bytes.

Examples:
  ddr2init spd boards/spd/ddr2-800-555_1gb-x8_1r.hex
  ddr2init spd --json a.bin b.hex
  ddr2init spd --table boards/spd/*.hex      one column per image
  i2cdump -y 0 0x50 | ddr2init spd -
  xxd eeprom.bin | ddr2init spd -

Images are read as binary, hexdump -C, xxd (and xxd -p), i2cdump or plain
hex. An i2cdump may show XX in bytes 48 and above (the module never reads
them); XX in a byte the module reads is an error naming the byte. Of several
files, one that cannot be read is told on standard error and the others are
still shown.

Exit status:
  0  every image's board boots
  1  a board with one of the images stops
  2  a usage or input error, or a file that could not be read)";

// The parser writes into these fields through references, so the object has to stay in place from
// registration until the command has run.
struct SpdOptions {
  std::vector<std::string> files;
  bool json = false, table = false, wide = false;
};

}  // namespace

Command add_spd_command(CLI::App& app) {
  // Shared with the returned lambda, which keeps the options alive after this function returns;
  // main parses first and calls the lambda later.
  auto o = std::make_shared<SpdOptions>();
  CLI::App* spd = app.add_subcommand("spd", "explain SPD images and the module's verdict");
  spd->footer(kSpdFooter);
  spd->add_option("FILE", o->files, "SPD image (binary, hexdump -C, xxd, i2cdump or plain hex; - standard input)")
      ->required()
      ->check(not_an_option("an SPD image file (or - for standard input)", true));
  // Without flag override the parser refuses --json=false and the like. The exclusion on --table
  // keeps run_spd from getting both forms at once; it would test JSON first.
  auto* json_flag = spd->add_flag("--json", o->json, "print the explanation as JSON (docs/json.md)")->disable_flag_override();
  auto* table_flag = spd->add_flag("--table", o->table,
                                   "the images side by side, one column each, in blocks that fit "
                                   "the terminal ($COLUMNS)")
                         ->disable_flag_override()
                         ->excludes(json_flag);
  spd->add_flag("--wide", o->wide, "with --table: every column in one block, however wide")
      ->disable_flag_override()
      ->needs(table_flag);
  return {spd, [o] { return run_spd(o->files, o->json, o->table, o->wide); }};
}

}  // namespace tool
