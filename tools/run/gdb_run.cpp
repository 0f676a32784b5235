/*
 * Opens a port for gdb, prints how to connect, and then runs the board's boots under one debug
 * session until a pass finishes or gdb kills it. Control comes back from a pass by return or by
 * exception: a rerun request starts the loop again with a fresh machine, a kill ends it without a
 * result. Listener and session live outside the loop and so serve every pass.
 */
#include "tools/run/gdb_run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "emu/debug_session.hpp"
#include "tools/explain/explain.hpp"
#include "tools/io/edge.hpp"
#include "tools/module/register_names.hpp"
#include "tools/module/terms.hpp"

namespace tool {

// The returned Run keeps a pointer to `board`, which must outlive it.
std::optional<Run> run_board_under_gdb(const sim::Board& board, emu::Emulator& emulator,
                                       const GdbOptions& g, sim::TraceSink* trace,
                                       std::string& killed) {
  // Optional, so that it can be built inside the try block and still live to the end of the
  // function.
  std::optional<gdb::Listener> listener;
  try {
    listener.emplace(g.port);
  } catch (const std::runtime_error& e) {
    throw UsageError(fmt::format("--gdb {}: {} (check that no other program uses the port, or "
                                 "give --gdb 0 for a free one)",
                                 g.port, e.what()));
  }
  const std::string elf = std::filesystem::exists(g.elf) ? g.elf.string() : "";
  // Shown relative to the current directory when it lies below it.
  std::string shown = elf.empty() ? "ddr2init.elf" : std::filesystem::proximate(elf).string();
  // A path that climbs out of the current directory is shown as it was given.
  if (shown.starts_with("..")) shown = elf;
  // The ready line: tells the port (also the one the system picked).
  std::fprintf(stderr, "ddr2init: gdb stub listening on 127.0.0.1:%u%s; connect with: gdb -readnow %s -ex 'target remote :%u'\n",
               listener->port(), g.wait ? ", waiting before the first instruction" : "",
               shown.c_str(), listener->port());
  std::fflush(stderr);

  const SpdAnalysis spd = analyze_board_spd(board);
  emu::DebugTexts texts;
  texts.where = [](const sim::Access& a) {
    const Location l = locate(a);
    return l.name.empty() ? l.where : l.where + " " + l.name;
  };
  // Captures `board` and `spd` by reference; both are declared before the session and outlive it.
  texts.boot_end = [&](const sim::BootResult& r) {
    const std::string why = explain_stop({board, r, spd});
    return why.empty() ? fmt::format("{} after progress 0x{:02X}", sim::outcome_name(r.outcome),
                                     r.last_progress)
                       : why;
  };
  texts.progress = [](std::uint8_t code) { return std::string(progress_name(code)); };
  emu::DebugSession session(*listener, g.wait, std::move(texts), elf);
  for (;;) {
    sim::Machine m(board);
    emulator.attach(m);
    session.begin_run(m, emulator);
    try {
      Run run = run_board(board, m, &session);
      session.end_run(exit_status(run));
      // Reached only when a pass has finished, so passes cut short by a rerun or a kill write
      // nothing to `trace` here.
      if (trace) session.write_trace(*trace);
      return run;
    } catch (const emu::Rerun&) {
      continue;
    } catch (const emu::Killed& k) {
      killed = fmt::format("gdb killed the run in boot {} after {} instructions", k.at.boot, k.at.count);
      return std::nullopt;
    }
  }
}

}  // namespace tool
