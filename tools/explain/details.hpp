// The boot's own values behind each stop, in words: one function for each
// check the table of stops names (an empty result leaves the row's
// condition), and the rank geometry that halts without a fatal code.
#pragma once

#include <optional>
#include <string>

#include "tools/explain/explain.hpp"
#include "tools/explain/stops.hpp"

namespace tool {

// What a detail looks at: the boot, the row it stopped on, the DIMM an SPD
// step was looking at, and the frequency and FSB code the boot worked with.
// Where the row's culprit is an SPD byte, the detail notes the slot and the
// byte it names in `culprit`.
struct Detail {
  const StopContext& ctx;
  const Stop* stop = nullptr;
  std::optional<unsigned> slot{};
  const u8* spd = nullptr;  // the slot's SPD bytes as the module read them
  unsigned freq = 0;
  unsigned fsb = 0;
  StopCulprit* culprit = nullptr;
};

namespace stop_detail {

// DIMM validation.
std::string memory_type(const Detail& d);
std::string module_type(const Detail& d);
std::string ranks(const Detail& d);
std::string width_banks(const Detail& d);
std::string no_dimm(const Detail& d);
// Frequency and CAS-latency selection.
std::string fsb(const Detail& d);
std::string no_cas(const Detail& d);
std::string freq_override(const Detail& d);
// Timing derivation.
std::string tras(const Detail& d);
std::string trp(const Detail& d);
std::string trcd(const Detail& d);
std::string twr(const Detail& d);
std::string trfc(const Detail& d);
std::string twtr(const Detail& d);
std::string trrd(const Detail& d);
std::string trtp(const Detail& d);
std::string refresh(const Detail& d);
std::string burst(const Detail& d);
// The resume path's saved block.
std::string saved(const Detail& d);
// The programming sequence.
std::string rate(const Detail& d);
std::string cas_override(const Detail& d);
std::string pop_code(const Detail& d);
std::string rcven(const Detail& d);
std::string gfx(const Detail& d);
// The rank geometry without a geometry code (the halt after 0x21).
std::string geometry(const Detail& d);

}  // namespace stop_detail

}  // namespace tool
