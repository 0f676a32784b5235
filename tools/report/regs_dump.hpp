// boot --regs: the final state of every register the module wrote, one line
// per register and width as written, in the style of register-dump tools.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/module/register_names.hpp"
#include "tools/run/run_board.hpp"

namespace tool {

struct WrittenRegister {
  Space space = Space::mc;  // mc, hb, d31f0 or d31f3
  u32 offset = 0;
  unsigned width = 1;               // bytes, as the module wrote it
  u32 value = 0;                    // the register file's value at the end of the boot
  std::optional<unsigned> channel;  // for a per-channel controller register
  u32 channel_offset = 0;           // its CH offset
  std::string name;                 // the module's name, "" where no unit names it
  unsigned writes = 0;
  std::optional<u8> step;  // the progress code shown at the last write
};

// A field of a written register with its value at the end of the boot.
struct FieldValue {
  const char* name;  // the module's name; nullptr for bits no declared field covers
  unsigned shift;
  unsigned bits;
  u32 value;
};
// The fields the module declares for the register, highest bit first, with
// their values, then each run of bits no declared field covers that holds
// a nonzero value. Empty for a register the module declares no fields for.
std::vector<FieldValue> decoded_fields(const WrittenRegister& r);

// Keeps the accesses of a run on their way to the next sink (the trace
// output), when asked to.
class AccessRecorder : public sim::TraceSink {
 public:
  AccessRecorder(sim::TraceSink* next, bool keep) : next_(next), keep_(keep) {}
  void access(const sim::Access& a) override {
    if (keep_) accesses_.push_back(a);
    if (next_) next_->access(a);
  }
  void note(const std::string& text) override {
    if (next_) next_->note(text);
  }
  const std::vector<sim::Access>& accesses() const { return accesses_; }

 private:
  sim::TraceSink* next_;
  bool keep_;
  std::vector<sim::Access> accesses_;
};

// The registers one boot wrote, in space and offset order; `trace` is that
// boot's accesses.
std::vector<WrittenRegister> written_registers(const sim::BootResult& boot,
                                               std::span<const sim::Access> trace);

// The accesses of each boot of a run, from the machine's trace.
std::vector<std::span<const sim::Access>> boot_traces(const Run& run,
                                                      const std::vector<sim::Access>& trace);

std::string registers_text(const Run& run, const std::vector<sim::Access>& trace);
// Sets "registers" in each boot of a JSON report: the array of the boot's
// registers, or null without a trace (boot without --regs).
void add_registers_json(nlohmann::json& report, const Run& run,
                        const std::vector<sim::Access>* trace);

}  // namespace tool
