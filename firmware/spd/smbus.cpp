// SPD reading over SMBus: the first 48 bytes of each slot's EEPROM into the
// SPD buffer, one SMBus byte-data read per byte.
#include "ddr2/limits.hpp"
#include "ddr2/module.hpp"
#include "ddr2/platform.hpp"
#include "ddr2/reg.hpp"
#include "ddr2/registers.hpp"

namespace ddr2 {

namespace {

// SMBus slave address of each slot's EEPROM, 8-bit form (read/write bit clear).
constexpr u8 spd_slot_address[kSlots] = {0xA0, 0xA2, 0xA4, 0xA6};

struct SmbusHost {
  // D31F3 0x40: the host configuration; bit 3 enables the host controller.
  struct HostConfig : D31f3Fields<u8, HostConfig> {
    static constexpr F<3, 1> enable{};
  };
  static constexpr HostConfig host_config{0x40};
};

struct SmbusValues {
  static constexpr u8 clear_status = 0x1E;      // W1C of status bits 4:1
  static constexpr u8 command_mask = 0x7F;
  static constexpr u8 read_direction = 0x01;
  static constexpr u8 start_byte_data = 0x48;   // start, byte-data protocol
  static constexpr u8 finished = 0x1E;          // any of bits 4:1
  static constexpr u8 failed = 0x1C;            // any of bits 4:2
  static constexpr u8 max_rereads = 7;          // revision-0 data re-reads
};

constexpr i32 kReadOk = 1;
constexpr i32 kReadFailed = -1;

bool slot_skipped(u8 straps, u32 slot) {
  const bool second_dimm = (slot & 1u) != 0;
  const bool channel1 = slot >= 2;
  using S = SlotStraps::Straps;
  return (S::no_second_dimm.in(straps) && second_dimm) || (S::no_channel1.in(straps) && channel1);
}

}  // namespace

void read_spd_all(SpdBuffer* spd) {
  for (u8 slot = 0; slot < kSlots; ++slot) {
    SpdSlot& s = spd->slot[slot];
    // Read afresh for every slot.
    const u8 straps = SlotStraps::reg.read();
    // A slot the straps rule out is not read.
    if (slot_skipped(straps, slot)) {
      s.read_ok = 0;
      continue;
    }
    // Enable the SMBus host, then read the slot.
    SmbusHost::host_config.set(SmbusHost::HostConfig::enable);
    s.read_ok = smbus_read_spd(slot, 0, kSpdBytesRead, s.spd) == kReadOk ? 1 : 0;
  }
}

i32 smbus_read_spd(u8 slot, u32 first, u32 count, u8* dest) {
  const u8 address = static_cast<u8>(at(spd_slot_address, slot) | SmbusValues::read_direction);
  for (u32 i = 0; i < count; ++i) {
    // To 4., in exactly this port order.
    port_out8(Ports::smbus_status, SmbusValues::clear_status);
    port_out8(Ports::smbus_command, static_cast<u8>((first + i) & SmbusValues::command_mask));
    port_out8(Ports::smbus_address, address);
    port_out8(Ports::smbus_control, SmbusValues::start_byte_data);
    // No time limit, no delay between reads.
    u8 status = port_in8(Ports::smbus_status);
    while ((status & SmbusValues::finished) == 0) status = port_in8(Ports::smbus_status);
    // A failed transfer ends the read.
    if ((status & SmbusValues::failed) != 0) return kReadFailed;
    // The data byte.
    dest[i] = port_in8(Ports::smbus_data);
    // A revision-0 controller may show 0 before the byte arrives.
    if (D31f0::revision.read() == 0) {
      for (u8 n = 0; n < SmbusValues::max_rereads; ++n) {
        const u8 again = port_in8(Ports::smbus_data);
        dest[i] = again;
        if (again != 0) break;
      }
    }
  }
  return kReadOk;
}

}  // namespace ddr2
