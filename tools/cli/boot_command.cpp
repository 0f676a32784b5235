// ddr2init boot: runs a board and reports its boots.
#include <fmt/format.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <iostream>
#include <memory>

#include "emu/emulator.hpp"
#include "sim/board_file.hpp"
#include "sim/rates.hpp"
#include "sim/spd_image.hpp"
#include "tools/cli/cli.hpp"
#include "tools/cli/paths.hpp"
#include "tools/report/json.hpp"
#include "tools/report/regs_dump.hpp"
#include "tools/report/svg.hpp"
#include "tools/report/text.hpp"
#include "tools/run/gdb_run.hpp"
#include "tools/trace/output.hpp"

namespace fs = std::filesystem;

namespace tool {

namespace {

// Rates and CAS latency stay text here: the validators in add_boot_command check them while
// parsing, and apply_options converts them. An empty string or list means the option was not
// given.
struct BootOptions {
  std::string board;
  std::vector<std::string> spd, set, scenario;
  std::string fsb, freq, cas;
  std::string saved, trace, svg;
  unsigned svg_boot = 0;      // --svg-boot N; 0 for the picture's own choice
  std::string image;          // --image=FILE; kBuildImage for a bare --image
  std::string gdb;            // --gdb PORT
  bool gdb_wait = false;
  bool json = false, quiet = false, check = false, regs = false, margins = false;
};

// What a bare --image stands for: the image of this build.
constexpr const char* kBuildImage = "@build";

// A board argument is a file, or the name of a shipped board.
fs::path resolve_board(const std::string& arg) {
  if (arg.empty()) return tool::default_board();
  // Files come first, so a local file named x4 hides the shipped board x4.
  if (fs::exists(arg)) return arg;
  if (arg.find('/') == std::string::npos) {
    // Tried as written and then with .toml added, so both x4 and x4.toml find the shipped board.
    for (const fs::path& p : {tool::boards_dir() / arg, tool::boards_dir() / (arg + ".toml")})
      if (fs::is_regular_file(p)) return p;
  }
  return arg;  // the loader reports it missing
}

// The form is the wording for the error message, such as SLOT=FILE. The first = splits, so "2=a=b"
// gives slot 2 and the file a=b; an empty value passes and is left to the caller.
std::pair<std::string, std::string> split_assignment(const std::string& opt, const std::string& s,
                                                     const char* form) {
  const auto eq = s.find('=');
  if (eq == std::string::npos || eq == 0)
    throw UsageError(fmt::format("{} {}: expected {}", opt, s, form));
  return {s.substr(0, eq), s.substr(eq + 1)};
}

// What each option of the command line sets, so that two that set the same
// thing are refused rather than one silently winning: "--fsb 533" and
// "--set fsb=1066" both set the FSB.
class Settings {
 public:
  // Compares the option texts, not the resulting values: the same text given twice is accepted,
  // but "--fsb 533" with "--set fsb=533" is refused although both agree.
  void record(const std::string& what, const std::string& option) {
    // try_emplace leaves an earlier entry untouched, so the message can name the option that came
    // first.
    const auto [it, fresh] = by_.try_emplace(what, option);
    if (!fresh && it->second != option)
      throw UsageError(fmt::format("{} and {} both set {}; give one of them", it->second, option, what));
  }

 private:
  // From the thing set to the full text of the option that set it first.
  std::map<std::string, std::string> by_;
};

// What a --set name sets, as the other options name it.
std::string set_target(const std::string& name) {
  // Both keys decide the same strap, so they share one entry. The returned names must match those
  // apply_options records for --fsb, --freq and --cas, or a clash goes unnoticed.
  if (name == "fsb" || name == "fsb_code") return "the FSB";
  return name;
}

// Applies the options to the loaded board in place. Each setter goes through Settings before it
// touches the board, so the fixed order used here cannot hide a conflict. Anything wrong leaves as
// a UsageError, and the board may then be half changed.
void apply_options(sim::Board& b, const BootOptions& o) {
  Settings settings;
  for (const std::string& a : o.spd) {
    auto [slot_text, file] = split_assignment("--spd", a, "SLOT=FILE");
    if (slot_text.size() != 1 || slot_text[0] < '0' || slot_text[0] > '3')
      throw UsageError(fmt::format("--spd {}: the slot must be 0, 1, 2 or 3", a));
    const unsigned slot = static_cast<unsigned>(slot_text[0] - '0');
    // Recorded before the test for none, so "0=none" together with "0=a.bin" is refused too.
    settings.record(fmt::format("dimms.slot{}", slot), "--spd " + a);
    if (file == "none") {
      b.spd[slot].reset();
      b.spd_source[slot].clear();
      continue;
    }
    // The = at the end makes the message read "--spd 2=a.bin: no such file", as the user typed it.
    // An empty file name is refused here as well.
    check_input_file(fmt::format("--spd {}=", slot_text), file);
    try {
      b.spd[slot] = sim::load_spd_image(file);
    } catch (const sim::SpdImageError& e) {
      throw UsageError(fmt::format("--spd {}: {}", a, e.what()));
    }
    b.spd_source[slot] = file;
  }
  if (!o.fsb.empty()) {
    settings.record("the FSB", "--fsb " + o.fsb);
    // The one_of check has let through just the listed rates, so the conversion cannot fail.
    b.fsb_mts = static_cast<sim::u16>(std::stoul(o.fsb));
    // A code set by the board file must not remain beside the new rate.
    b.fsb_code.reset();
  }
  if (!o.freq.empty()) {
    settings.record("freq_override", "--freq " + o.freq);
    // value() throws when there is no override for the rate; the option's check against
    // memory_rates_mts() stands before it.
    b.input.freq_override = sim::freq_override_of(static_cast<unsigned>(std::stoul(o.freq))).value();
  }
  if (!o.cas.empty()) {
    settings.record("cas_override", "--cas " + o.cas);
    // CL 6 is stored as 4. The option takes 3 to 6, so the result lies in 1 to 4.
    b.input.cas_override = static_cast<sim::u8>(std::stoul(o.cas) - 2);
  }
  for (const std::string& a : o.set) {
    auto [name, value] = split_assignment("--set", a, "NAME=VALUE");
    // The key is recorded under the name that the dedicated options use, so "--set
    // freq_override=1" clashes with "--freq 667".
    settings.record(set_target(name), "--set " + a);
    sim::set_board_key(b, name, value, "--set");
  }
  // The option is kept as a list so that a second --scenario gets here and is refused with an
  // explanation.
  if (o.scenario.size() > 1)
    throw UsageError(fmt::format("--scenario is given {} times; it takes one comma-separated list "
                                 "of boots (cold, resume, warm-reset, power-cycle)",
                                 o.scenario.size()));
  if (!o.scenario.empty()) {
    try {
      b.scenario = sim::parse_scenario(o.scenario[0]);
    } catch (const std::invalid_argument& e) {
      throw UsageError(fmt::format("--scenario {}: {}", o.scenario[0], e.what()));
    }
  }
  if (!o.saved.empty()) {
    try {
      b.saved_block = sim::parse_saved_block(o.saved);
    } catch (const std::invalid_argument& e) {
      throw UsageError(fmt::format("--saved {}: {}", o.saved, e.what()));
    }
    // Only the resume path reads the block: without a boot that takes it,
    // the block would be ignored.
    const bool forced = b.boot_mode.has_value();
    // A boot mode fixed by the board decides for the whole run, and the scenario then does not
    // count; 1 is resume. Both are read after --set and --scenario have been applied, so a resume
    // added on the command line is seen.
    const bool resume_path =
        forced ? *b.boot_mode == 1
               : std::ranges::find(b.scenario, sim::BootKind::resume) != b.scenario.end();
    if (!resume_path)
      throw UsageError(fmt::format(
          "--saved {}: no boot of the run takes the resume path, the only one that reads the "
          "saved block; add a resume boot (--scenario resume or cold,resume)",
          o.saved));
  }
}

// The options that change the board as written; its expect holds only for
// the board unchanged.
std::vector<std::string> board_changes(const BootOptions& o) {
  // Each change is spelled as the user typed it, for the message of --check. A --set that repeats
  // the board's own value counts as a change too. Options such as --trace, --svg and --image are
  // left out, as they leave the board alone.
  std::vector<std::string> out;
  for (const std::string& a : o.spd) out.push_back("--spd " + a);
  if (!o.fsb.empty()) out.push_back("--fsb " + o.fsb);
  if (!o.freq.empty()) out.push_back("--freq " + o.freq);
  if (!o.cas.empty()) out.push_back("--cas " + o.cas);
  for (const std::string& a : o.set) out.push_back("--set " + a);
  for (const std::string& a : o.scenario) out.push_back("--scenario " + a);
  if (!o.saved.empty()) out.push_back("--saved " + o.saved);
  return out;
}

// Prints one line per entry of the emulator's history, numbered from 1 like the boots of the
// report.
void print_image_figures(Output& out, const emu::Emulator& emulator, const fs::path& image) {
  out.write(fmt::format("flash image {} under the CPU emulator:\n", image.string()));
  unsigned n = 0;
  for (const emu::EmuFigures& f : emulator.history())
    out.write(fmt::format("  boot {}: {} instructions, {} bytes of stack\n", ++n, f.instructions,
                          f.max_stack_bytes));
}

// The block --saved put in CMOS is lost when a full boot writes its own
// before the first resume reads CMOS: said, naming the boot that wins.
std::optional<std::string> saved_block_unread(const Run& run, const std::string& saved) {
  // Walks the boots in order until either a resume or a changed block turns up. For "cold,resume"
  // boot 1 replaces the block, so the warning names it; for "resume,cold" the first boot already
  // read the block and there is nothing to say.
  if (saved.empty()) return std::nullopt;
  for (const sim::BootResult& b : run.boots) {
    if (b.input_before.boot_mode == 1) return std::nullopt;  // the first resume read it
    // A change is seen by comparing the block before and after the boot, so rewriting the same
    // bytes does not count.
    if (b.cmos_block_after != b.cmos_block_before)
      return fmt::format("--saved {}: boot {} ({}) wrote its own saved block before the first "
                         "resume, which reads that one",
                         saved, b.index, sim::boot_label(b));
  }
  return std::nullopt;
}

// Refuses contradictory options first, then prepares board, machine and emulator, opens the
// outputs, runs the boots, and writes picture and report. Usage errors are thrown to the caller;
// the return value is the exit status. Keep checks that need no run ahead of the machine, since a
// run can be long under a debugger.
int run_boot(const BootOptions& o) {
  // At most one of the outputs may go to standard output; the report takes
  // it unless --trace or --svg asks for it.
  const bool trace_stdout = o.trace == "-", svg_stdout = o.svg == "-";
  // Two writers on standard output would mix their text, so the clash is refused before anything
  // is loaded.
  if (trace_stdout && svg_stdout)
    throw UsageError("--trace - and --svg - both ask for standard output; give one a file");
  if (o.json && (trace_stdout || svg_stdout))
    throw UsageError(fmt::format("--json prints to standard output, which {} - asks for too",
                                 trace_stdout ? "--trace" : "--svg"));

  if (o.svg_boot && o.svg.empty())
    throw UsageError(fmt::format("--svg-boot {}: it picks the boot --svg FILE draws; give --svg too",
                                 o.svg_boot));
  const fs::path path = resolve_board(o.board);
  sim::Board board = sim::load_board_file(path);
  apply_options(board, o);
  const std::vector<std::string> changes = board_changes(o);
  // An empty expect would leave nothing to compare, and --check could not tell success from
  // failure.
  if (o.check && board.expect.empty())
    throw UsageError(fmt::format("--check: the board {} has no expect key to check against",
                                 path.string()));
  if (o.check && !changes.empty())
    throw UsageError(fmt::format(
        "--check: {} changes the board, and its expect holds only for the board as written; "
        "check the board unchanged, or drop --check",
        fmt::join(changes, ", ")));
  sim::Machine m(board);
  // With --image the boots run the flash image under the CPU emulator.
  // --gdb serves the image to a debugger (a bare --image is implied).
  std::optional<emu::Emulator> emulator;
  fs::path image_path;
  // Without a port no debugger could attach, and the wait would have no end.
  if (o.gdb_wait && o.gdb.empty())
    throw UsageError("--gdb-wait waits for the debugger of --gdb PORT; give --gdb too");
  if (!o.image.empty() || !o.gdb.empty()) {
    // The build's image serves a bare --image, and also --gdb on its own, where o.image is empty.
    image_path = o.image.empty() || o.image == kBuildImage ? image_file() : fs::path(o.image);
    check_input_file("--image=", image_path.string());
    try {
      // Debug support is switched on just for --gdb; a plain --image run goes without it.
      emulator.emplace(emu::load_image(image_path), emu::EmuOptions{.debug = !o.gdb.empty()});
    } catch (const std::exception& e) {
      throw UsageError(fmt::format("--image={}: {}", image_path.string(), e.what()));
    }
    // Has to come before the run, since run_board is given the machine and no emulator.
    emulator->attach(m);
  }
  // The outputs are opened before the boots: a file that cannot be written
  // is told before the run, and the trace is written as it is made.
  Output trace, svg;
  // The opened Output is moved into the empty one, which stays closed when the option is absent;
  // is_open() tells the two apart below.
  if (!o.trace.empty()) trace = Output("--trace", o.trace);
  if (!o.svg.empty()) svg = Output("--svg", o.svg);
  // A null target stands for no --trace; the sink is still made, because the recorder below
  // forwards to it.
  TraceOutput trace_sink(trace.is_open() ? &trace : nullptr);
  // --regs keeps the accesses on their way to the trace, and the picture
  // the receive-enable samples.
  AccessRecorder writes(&trace_sink, o.regs);
  // The sinks form a chain: samples hands on to writes, and writes to trace_sink. They refer to
  // each other by address, so all three must live until the run is over.
  RcvenSamples samples(&writes);
  // The run feeds the head of the chain. Without a picture the samples stage is skipped and the
  // accesses enter at writes.
  sim::TraceSink* sink = svg.is_open() ? static_cast<sim::TraceSink*>(&samples) : &writes;
  std::optional<Run> ran;
  if (o.gdb.empty()) {
    ran = run_board(board, m, sink);
  } else {
    // The option's check limits the port to 0 to 65535, so the cast loses nothing.
    GdbOptions g{static_cast<std::uint16_t>(std::stoul(o.gdb)), o.gdb_wait, image_path};
    // The debugger's ELF file is looked for beside the image under the same base name: rom.bin
    // gives rom.elf.
    g.elf.replace_extension(".elf");
    std::string killed;
    ran = run_board_under_gdb(board, *emulator, g, sink, killed);
    // No Run means the session ended early. The trace made so far is finished and closed, so it is
    // kept, and the reason goes to standard error with status 1.
    if (!ran) {
      trace_sink.finish();
      trace.close();
      std::cerr << "ddr2init boot: " << killed << "; no report\n";
      return 1;
    }
  }
  Run& run = *ran;
  // Must be set before expect_mismatches and the reports get the run: a board changed by options
  // no longer has to meet its expect.
  run.expect_applies = changes.empty();
  // Ends the trace before the file is closed further down; text written after close() would be
  // dropped.
  trace_sink.finish();
  // Shown relative to the current directory when it lies below it.
  const fs::path shown = fs::proximate(path);
  // A relative form that starts with .. is longer than it is useful, so the resolved path is shown
  // for boards outside the current directory.
  run.board_path = shown.string().starts_with("..") ? path.string() : shown.string();
  // The number of boots is known only after the run, so this check cannot stand with the others.
  // With two boots, 3 is refused and 2 draws the last.
  if (o.svg_boot > run.boots.size()) {
    // Nothing is drawn: the file opened for it goes.
    trace.close();
    // Closed before the file is removed, as some platforms do not remove an open file.
    svg.close();
    if (o.svg != "-") {
      // A failed removal is ignored, so that the usage error below is the one reported.
      std::error_code ec;
      fs::remove(o.svg, ec);
    }
    throw UsageError(fmt::format("--svg-boot {}: the run has {} boot{} (1 to {}); see the "
                                 "scenario's boots in the report",
                                 o.svg_boot, run.boots.size(), run.boots.size() == 1 ? "" : "s",
                                 run.boots.size()));
  }
  // The user counts boots from 1 and the picture from 0: --svg-boot 1 passes index 0. Without the
  // option nullopt leaves the choice to svg_report.
  if (svg.is_open())
    svg.write(svg_report(run, {.boot = o.svg_boot ? std::optional<std::size_t>(o.svg_boot - 1)
                                                  : std::nullopt,
                               .samples = &samples}));
  // close() throws when a write has failed, so a damaged trace or picture ends the command before
  // a report is printed.
  trace.close();
  svg.close();

  const std::vector<std::string> mismatches = expect_mismatches(run);
  // With --trace - or --svg - standard output belongs to that text, and no report is printed at
  // all.
  if (!trace_stdout && !svg_stdout) {
    Output out = Output::standard_output();
    if (o.json) {
      nlohmann::json report = json_report(run);
      // The recorder was told to keep accesses only for --regs; without it a null pointer says
      // there are none to list.
      add_registers_json(report, run, o.regs ? &writes.accesses() : nullptr);
      // Set in either case, so that readers of the JSON find the key and a null when no image was
      // run.
      report["image"] = nullptr;
      if (emulator) {
        nlohmann::json boots = nlohmann::json::array();
        for (const emu::EmuFigures& f : emulator->history())
          boots.push_back({{"instructions", f.instructions}, {"max_stack_bytes", f.max_stack_bytes}});
        report["image"] = {{"path", image_path.string()}, {"boots", boots}};
      }
      out.write(report.dump(2) + "\n");
    } else {
      out.write(o.quiet ? summary_lines(run) : text_report(run, {.margins = o.margins}));
      if (o.regs) out.write(registers_text(run, writes.accesses()));
      if (emulator) print_image_figures(out, *emulator, image_path);
    }
    // Reports a failed write to standard output, such as a full disk behind a redirection, as a
    // usage error.
    out.close();
  }
  // Warnings go to standard error, so a JSON report or a trace on standard output stays parseable.
  for (const std::string& line : mismatches) std::cerr << "ddr2init: warning: " << line << "\n";
  if (const auto w = saved_block_unread(run, o.saved)) std::cerr << "ddr2init: warning: " << *w << "\n";
  // With --check the expect alone decides: a board that is expected to stop and does so returns 0,
  // where exit_status would report the stop.
  if (o.check) return mismatches.empty() ? 0 : 1;
  return exit_status(run);
}

// Help text shown below the options. The exit statuses listed here have to be kept in step with
// run_boot and exit_status.
constexpr const char* kBootFooter = R"(Examples:
  ddr2init boot                          the default board (boards/default.toml)
  ddr2init boot x4                       a shipped board by name
  ddr2init boot --spd 2=none --freq 667  the default board changed from the command line
  ddr2init boot cold-resume --trace t.txt --svg map.svg
  ddr2init boot cold-resume --svg b1.svg --svg-boot 1   the picture of the first boot
  ddr2init boot rcven-late --svg s.svg   a stopped receive-enable search, sample by sample
  ddr2init boot --margins                each DIMM's margin table as well
  ddr2init boot --image --quiet          the flash image under the CPU emulator
  ddr2init boot --gdb 1234 --gdb-wait    the image served to gdb on 127.0.0.1:1234 (docs/debugging.md)
  ddr2init boot x4 --check               exit status: does the board boot as it expects?
  ddr2init boot --trace - | less         the trace on standard output (no report then)

Values are given as --opt VALUE or --opt=VALUE; a value that starts with - is
refused (it is taken for a forgotten value), except - for standard output.
--image takes its file only as --image=FILE.

Exit status:
  0  every boot completed (with --check: every boot ended as the board's expect says)
  1  a boot stopped (with --check: a boot ended otherwise than expected, or
     completed with a failed memory check)
  2  a usage or input error
  3  every boot completed, but a memory check failed (timings or data))";

// A decimal number from `least` to `most`; refused as "takes TAKES, got V".
CLI::Validator whole_number(unsigned least, unsigned most, std::string takes) {
  return CLI::Validator(
      [=](std::string& v) -> std::string {
        // The length test comes before std::stoul and keeps it from overflowing; the digit test
        // keeps it from throwing. For 65535 up to five characters pass, so 00080 is taken as 80
        // and 000080 is refused.
        const std::size_t digits = fmt::format("{}", most).size();
        if (v.empty() || v.size() > digits || v.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(v) < least || std::stoul(v) > most)
          return fmt::format("takes {}, got {}", takes, v);
        return {};
      },
      "");
}

// The boot kinds a scenario lists.
std::vector<std::string> scenario_words() {
  // Takes the names from boot_kind_name, so the words offered follow the simulator's spelling.
  std::vector<std::string> out;
  for (sim::BootKind k : {sim::BootKind::cold, sim::BootKind::resume, sim::BootKind::warm_reset,
                          sim::BootKind::power_cycle})
    out.emplace_back(sim::boot_kind_name(k));
  return out;
}

}  // namespace

Command add_boot_command(CLI::App& app) {
  // Shared with the returned lambda: the parser keeps references to these fields and fills them
  // after this function has returned.
  auto o = std::make_shared<BootOptions>();
  CLI::App* boot = app.add_subcommand("boot", "boot a board (default: boards/default.toml)");
  boot->footer(kBootFooter);
  offer(boot->add_option("BOARD", o->board, "board file, or the name of a board under boards/")
            ->check(not_an_option("a board file or the name of a shipped board")),
        {.boards = true});
  boot->add_option("--spd", o->spd, "put an SPD image in a slot (FILE none empties it)")
      ->type_name("SLOT=FILE")
      ->check(not_an_option("SLOT=FILE"));
  offer(boot->get_option("--spd"), {.words = {"0=", "1=", "2=", "3="}, .assignment = true});
  // The message and the accepted values come from the same list, so a rate added to
  // fsb_rates_mts() shows up in both.
  boot->add_option("--fsb", o->fsb, "FSB data rate in MT/s")
      ->type_name("MTS")
      ->check(one_of(sim::rates_or(sim::fsb_rates_mts()) + " (MT/s)", sim::fsb_rates_mts()));
  offer(boot->get_option("--fsb"), {.words = number_words(sim::fsb_rates_mts())});
  boot->add_option("--freq", o->freq, "memory data rate override in MT/s (freq_override)")
      ->type_name("MTS")
      ->check(one_of(sim::rates_or(sim::memory_rates_mts()) + " (MT/s)", sim::memory_rates_mts()));
  offer(boot->get_option("--freq"), {.words = number_words(sim::memory_rates_mts())});
  boot->add_option("--cas", o->cas, "CAS latency override (cas_override = CL - 2)")
      ->type_name("CL")
      ->check(one_of("a CAS latency of 3, 4, 5 or 6", {3, 4, 5, 6}));
  offer(boot->get_option("--cas"), {.words = {"3", "4", "5", "6"}});
  boot->add_option("--set", o->set, "an input field, strap or model key, raw (see docs/boards.md)")
      ->type_name("NAME=VALUE")
      ->check(not_an_option("NAME=VALUE"));
  {
    std::vector<std::string> names;
    for (const std::string& n : sim::board_key_names()) names.push_back(n + "=");
    offer(boot->get_option("--set"), {.words = names, .assignment = true});
  }
  boot->add_option("--scenario", o->scenario, "the boots, in order: cold, resume, warm-reset, power-cycle")
      ->type_name("LIST")
      ->check(not_an_option("a comma-separated list of boots (cold, resume, warm-reset, power-cycle)"));
  offer(boot->get_option("--scenario"), {.words = scenario_words(), .list = true});
  // Just a forgotten value is caught here; the hex digits themselves are checked by
  // parse_saved_block in apply_options.
  boot->add_option("--saved", o->saved, "CMOS saved block before the first boot")
      ->type_name("HEX")
      ->check(not_an_option("32 hex digits"));
  // The true lets a lone - through, which Output takes as standard output.
  boot->add_option("--trace", o->trace, "write the access trace of every boot to FILE (- standard output)")
      ->type_name("FILE")
      ->check(not_an_option("a FILE (or - for standard output)", true));
  boot->add_option("--svg", o->svg, "write the memory map and training picture to FILE (- standard output)")
      ->type_name("FILE")
      ->check(not_an_option("a FILE (or - for standard output)", true));
  // The lowest number accepted is 1, so a 0 in svg_boot means the option was not given, as
  // run_boot assumes.
  boot->add_option("--svg-boot", o->svg_boot,
                   "the boot of the scenario --svg draws, 1 for the first (default: the last that "
                   "reached the memory map, else the last)")
      ->type_name("N")
      ->check(whole_number(1, 9999, "the number of a boot of the run, 1 for the first"));
  // A flag with a default in braces: a bare --image stores kBuildImage, and another file has to
  // follow an =. A word after a space is therefore read as the BOARD argument, not as the image.
  boot->add_flag(std::string("--image{") + kBuildImage + "}", o->image,
                 "run the flash image under the CPU emulator: --image for the build's image, "
                 "--image=FILE for another")
      ->check(not_an_option("a FILE after = (--image=FILE)"));
  boot->add_option("--gdb", o->gdb,
                   "serve the flash image to gdb on 127.0.0.1:PORT (0: a free port, told on "
                   "standard error); implies --image")
      ->type_name("PORT")
      ->check(whole_number(0, 65535, "a TCP port from 0 to 65535"));
  // disable_flag_override refuses a value on the flag, such as --gdb-wait=false; the other plain
  // flags below do the same.
  boot->add_flag("--gdb-wait", o->gdb_wait,
                 "with --gdb: stop before the first instruction until gdb attaches")
      ->disable_flag_override();
  auto* json_flag = boot->add_flag("--json", o->json, "print the report as JSON (docs/json.md)")->disable_flag_override();
  // One line per boot and a JSON document cannot share the output, so the parser refuses the pair.
  boot->add_flag("--quiet", o->quiet, "print one line per boot")->disable_flag_override()->excludes(json_flag);
  boot->add_flag("--check", o->check,
                 "exit status 0 when every boot ends as the board's expect says, else 1 (the "
                 "board as written: refused when an option changes it)")->disable_flag_override();
  boot->add_flag("--regs", o->regs,
                 "also list every register the module wrote: offset, width, final value, name, "
                 "and below it the fields the module declares with their values (JSON: "
                 "registers of each boot)")->disable_flag_override();
  boot->add_flag("--margins", o->margins,
                 "also each DIMM's margin table: every timing as programmed against what the "
                 "DIMM needs (JSON: memory.dimms)")->disable_flag_override();
  // The lambda copies the pointer, which keeps the options alive until the command has run.
  return {boot, [o] { return run_boot(*o); }};
}

}  // namespace tool
