// Where an access lands and the name the module gives the register.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "sim/machine.hpp"

namespace tool {

using sim::u16;
using sim::u32;
using sim::u8;

// Register spaces: the controller window, its per-channel registers (CH x
// is MC x + 0x400 * channel), and the three configuration functions.
enum class Space { mc, ch, hb, d31f0, d31f3 };
const char* space_name(Space s);

struct RegisterName {
  Space space;
  u32 offset;
  unsigned width;    // bytes; 0 for a name of the offset at any width
  const char* name;  // "TimingRegs::rcd", "Mc::map_ctl"
};

// The module's names of a register at an access width (bytes), joined by
// ", " where several units name it; "" where none does.
std::string register_name(Space s, u32 offset, unsigned width);

struct Location {
  std::optional<Space> space;  // for a register of the four files
  u32 offset = 0;
  std::string where;  // "MC 0x248 (CH0 0x248)", "HB 0xE3", "port 0x80", "DRAM rank 2 +0x20"
  std::string name;   // the module's name at the access's width, or ""
};
Location locate(const sim::Access& a);

}  // namespace tool
