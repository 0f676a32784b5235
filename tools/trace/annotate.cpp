/*
 * Turns trace entries into readable text: annotate_trace pulls them from the reader one at a time,
 * and annotated sets each access beside its step and the meaning that locate gives it. Each line
 * goes to the output before the next is read, so memory use does not grow with the trace.
 */
#include "tools/trace/annotate.hpp"

#include <fmt/format.h>

#include "tools/io/edge.hpp"
#include "tools/module/register_names.hpp"

namespace tool {

namespace {

// What the line means: the register and its name, and for port 0x80 the
// progress code or the fatal stop.
std::string meaning(const TraceEntry& e) {
  if (!e.access) return {};
  const Location l = locate(e.a);
  std::string s = l.where;
  if (!l.name.empty()) s += " " + l.name;
  if (e.a.kind == sim::Access::out && e.a.addr == 0x80) {
    // Wider writes count as a fatal stop only with EE in bits 8-15: 0xEE12 prints as stop 0x12.
    if (e.a.width == 1)
      s += fmt::format(": progress 0x{:02x} ({})", e.a.value,
                       progress_name(static_cast<u8>(e.a.value)));
    else if ((e.a.value & 0xFF00) == 0xEE00)
      s += fmt::format(": fatal stop 0x{:02X} (ddr2init explain EE{:02X})", e.a.value & 0xFF,
                       e.a.value & 0xFF);
  }
  return s;
}

std::string step_column(const TraceEntry& e) {
  return e.access ? (e.step ? fmt::format("{:02x}", *e.step) : std::string("--")) : std::string();
}

}  // namespace

std::string step_text(const std::optional<u8>& step) {
  return step ? fmt::format("0x{:02x} ({})", *step, progress_name(*step)) : std::string("none yet");
}

std::string annotated(const TraceEntry& e) {
  if (!e.access) return e.text;
  return fmt::format("{:<24} {:<3} {}", e.text, step_column(e), meaning(e));
}

int annotate_trace(const std::string& path) {
  TraceReader t(path);
  Output out = Output::standard_output();
  std::optional<u8> step;
  unsigned boot = 0;
  std::string line;
  for (TraceEntry e; t.next(e);) {
    line.clear();
    // A heading where the step changes.
    if (e.access && (e.step != step || e.boot != boot)) {
      // An entry carries the step from before its own write, so an out8 to port 0x80 stands under
      // the old heading.
      line += fmt::format("#   step {}\n", step_text(e.step));
      step = e.step;
      boot = e.boot;
    }
    line += annotated(e);
    line += '\n';
    out.write(line);
  }
  out.close();
  return 0;
}

}  // namespace tool
