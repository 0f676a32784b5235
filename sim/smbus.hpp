// The SMBus host controller and the devices on its bus.
#pragma once

#include <memory>
#include <vector>

#include "sim/machine.hpp"

namespace sim {

// Status bits of the host (port 0x500) a transaction ends with.
inline constexpr u8 kSmbusDone = 0x02, kSmbusDeviceError = 0x04;

// A device on the SMBus, addressed by the host through its slave address.
class SmbusTarget {
 public:
  virtual ~SmbusTarget() = default;
  struct Reply {
    u8 status = kSmbusDone;  // kSmbusDone, or error bits of status bits 4:2
    u8 data = 0;             // the byte read, with kSmbusDone
  };
  // A byte-data read of the target's register `command`.
  virtual Reply read_byte_data(u8 command) = 0;
};

class SmbusHost : public Device {
 public:
  // Puts a target on the bus at an address byte (bits 7:1 the slave
  // address, bit 0 the direction, ignored here); replaces one already there.
  virtual void attach(u8 address, std::unique_ptr<SmbusTarget> target) = 0;
};

// The SPD EEPROM of a DIMM: its bytes (a read past the end shows 0xFF), and
// the transactions the board makes fail (the faults of its slot).
std::unique_ptr<SmbusTarget> make_spd_eeprom(std::vector<u8> image,
                                             std::vector<SmbusFault> faults);

// The SMBus address byte of the SPD EEPROM in a slot (0xA0, 0xA2, ...).
constexpr u8 spd_address(unsigned slot) { return static_cast<u8>(0xA0 + 2 * slot); }

}  // namespace sim
