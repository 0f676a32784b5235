// Where an access lands and the name the module gives the register.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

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

// A field the module declares for a register: its name, lowest bit and
// width in bits.
struct DeclaredField {
  const char* name;  // "tfaw"
  unsigned shift;
  unsigned bits;
};
// The fields the module declares for the register at an offset and access
// width (bytes), highest bit first (the wider first where two start at one
// bit); an MC offset of a channel's range also has the fields of its
// per-channel register. Empty where the module declares none.
std::vector<DeclaredField> register_fields(Space s, u32 offset, unsigned width);

struct Location {
  std::optional<Space> space;  // for a register of the four files
  u32 offset = 0;
  std::string where;  // "MC 0x248 (CH0 0x248)", "HB 0xE3", "port 0x80", "DRAM rank 2 +0x20"
  std::string name;   // the module's name at the access's width, or ""
};
Location locate(const sim::Access& a);

}  // namespace tool
