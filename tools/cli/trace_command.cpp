// ddr2init trace annotate TRACE / ddr2init trace diff A B: traces
// (docs/trace-format.md) with the register names and the progress step of
// each access, and where two traces first part.
#include <memory>

#include "tools/cli/commands.hpp"
#include "tools/trace/annotate.hpp"
#include "tools/trace/diff.hpp"

namespace tool {

namespace {

// Filled by the parser and read by the lambda that add_trace_command returns.
struct AnnotateOptions {
  std::string trace;
};

struct DiffOptions {
  // The initial context holds when --context is not given, and the help text of that option states
  // the same 3.
  std::string a, b;
  unsigned context = 3;
};

}  // namespace

// Registers a command with two commands of its own. Just the outer one is returned, so main tests
// and runs "trace" as a whole and the choice between the two is made in the lambda.
Command add_trace_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("trace", "read access traces: annotate one, diff two");
  cmd->require_subcommand(1);
  // Both option records are held by shared pointers because the parser keeps references to their
  // fields and the lambda reads them after this function has returned.
  auto ao = std::make_shared<AnnotateOptions>();
  CLI::App* annotate = cmd->add_subcommand(
      "annotate", "a trace with register names and the progress step of each access");
  annotate
      ->add_option("TRACE", ao->trace, "trace file (ddr2init boot --trace), - for standard input")
      ->required();
  annotate->footer(
      "Each access gets the progress code shown when it was made, where it lands (MC offset "
      "with its channel register, HB/D31F0/D31F3 offset, port, DRAM rank) and the name the "
      "module gives the register; a heading marks each new step.\n\n"
      "Examples:\n"
      "  ddr2init trace annotate boot.trace\n"
      "  ddr2init boot x4 --trace - --quiet | ddr2init trace annotate -\n\n"
      "Exit status:\n"
      "  0  annotated\n"
      "  2  the trace cannot be read, or a line is malformed (told as file:line and what was "
      "expected)");
  auto dop = std::make_shared<DiffOptions>();
  CLI::App* diff = cmd->add_subcommand("diff", "where two traces first differ");
  diff->add_option("A", dop->a, "first trace, - for standard input")->required();
  diff->add_option("B", dop->b, "second trace, - for standard input")->required();
  diff->add_option("--context", dop->context,
                   "accesses of context around the difference (default 3, at most 1000)")
      ->type_name("N")
      ->check(whole_number("a number of accesses", 0, 1000));
  diff->footer(
      "Tells the boot, the access number within it and the progress step of the first line "
      "that differs, with the lines around it (- from A, + from B), annotated.\n\n"
      "Examples:\n"
      "  ddr2init trace diff before.trace after.trace\n"
      "  ddr2init boot --image --trace - --quiet | ddr2init trace diff host.trace -\n\n"
      "Exit status:\n"
      "  0  the traces are equal\n"
      "  1  they differ\n"
      "  2  a trace cannot be read, or a line is malformed");
  // An App converts to true once it was parsed. As exactly one inner command is required, "not
  // annotate" can only mean diff. The annotate pointer is owned by the parser, so the lambda must
  // not be called after the App is gone.
  return {cmd, [annotate, ao, dop] {
            return *annotate ? annotate_trace(ao->trace) : diff_traces(dop->a, dop->b, dop->context);
          }};
}

}  // namespace tool
