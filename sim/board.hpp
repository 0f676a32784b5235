// One simulated machine: DIMMs, straps, the caller's input record, model
// parameters, fault injections and an optional scenario of several boots.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ddr2/records.hpp"
#include "sim/controller_params.hpp"
#include "sim/dram_params.hpp"
#include "sim/rcven_params.hpp"
#include "sim/sampler_params.hpp"
#include "sim/types.hpp"

namespace sim {

enum class Region { mc, hb, d31f0, d31f3 };

// A register change made before a given boot of a scenario (boot 1 is the
// first), to put the machine into a state a test needs.
struct Poke {
  unsigned boot = 1;
  Region region = Region::mc;
  u32 offset = 0;
  unsigned width = 1;
  u32 and_mask = 0xFFFFFFFF;
  u32 or_mask = 0;
};

// An SMBus transaction that fails: the byte offset of a slot's EEPROM, and
// the status bits (4:2) the controller reports for it.
struct SmbusFault {
  unsigned slot = 0;
  unsigned byte = 0;
  u8 status = 0x04;
};

enum class BootKind { cold, resume, warm_reset, power_cycle };

// A power loss injected into the run, at one of two places: right after the
// module writes progress code `progress` to port 0x80 for the
// `occurrence`-th time (counted over the whole scenario), or just before
// the `write`-th hardware write (memory, configuration space or port;
// counted from 1) of boot number `boot` (numbered as the boots of a poke).
// The boot ends there, the platform loses power, and the scenario goes on
// with its next boot. A board file gives one of `progress` and `write`.
struct PowerLoss {
  std::optional<u8> progress;  // none (and no write): no power loss
  unsigned occurrence = 1;
  std::optional<u32> write;
  unsigned boot = 1;
};

// What one access costs on the real board, for the estimate of how long
// memory initialisation takes there (docs/hardware-time.md); the model
// itself takes no time.
struct AccessCost {
  unsigned mmio_ns = 200;   // an uncached memory-mapped access: registers, configuration, DRAM
  unsigned port_ns = 1000;  // an I/O port access
};

// What one boot of a board is there to show (the board file's `expect`):
// "completed", "check-failed", "reset-wait", "halted after 21", "fatal e3
// after 08", "fatal e8".
struct ExpectedBoot {
  std::string text;               // as written
  std::string outcome;            // completed, fatal, halted, reset-wait, hang or fault
  // "check-failed": a completed boot (outcome "completed") whose memory
  // check fails; a plain "completed" expects the check to pass.
  bool check_fails = false;
  std::optional<u8> fatal_code;   // with fatal
  std::optional<u8> last_progress;  // "after YY"
};

struct Board {
  std::string name = "board";

  // EEPROM contents of each slot (128 or 256 bytes); empty = no DIMM.
  std::array<std::optional<std::vector<u8>>, 4> spd;
  std::array<std::string, 4> spd_source;  // where each image came from

  // Straps.
  u16 fsb_mts = 800;              // 533, 800 or 1066
  std::optional<u8> fsb_code;     // raw MC 0xC00 bits 2:0, overrides fsb_mts
  u8 hb_revision = 0x02;          // HB 0x08
  u8 lpc_revision = 0x02;         // D31F0 0x08
  u8 hb_e3 = 0x00;                // HB 0xE3
  u8 hb_e9 = 0x00;                // HB 0xE9 (bit 3 follows tpm_present)
  bool tpm_present = true;
  unsigned tpm_ready_after = 3;   // TPM access reads before bit 7 shows

  // The caller's input record; boot_mode is set per boot from the boot kind
  // unless forced here.
  ddr2::MemInitInput input{};
  std::optional<u8> boot_mode;

  // CMOS block as it stands before the first boot (16 bytes), if any.
  std::optional<std::array<u8, 16>> saved_block;

  // Devices and their faults.
  std::vector<SmbusFault> smbus_faults;
  unsigned smbus_busy_reads = 1;      // status reads that show the host busy
  unsigned smbus_rev0_zero_reads = 1; // data reads that show 0 on revision 0
  unsigned smbus_clock_khz = 100;     // the real board's SMBus clock (time estimate only)
  AccessCost access_cost;             // the real board's access costs (time estimate only)
  bool pwr_fail_status = false;       // D31F0 0xA2 bit 2 at the first boot
  PowerLoss power_loss;

  ControllerParams controller;
  SamplerParams sampler;
  RcvenParams rcven;
  DramParams dram;

  std::vector<ExpectedBoot> expect;   // one per boot; empty = nothing expected

  std::vector<Poke> pokes;
  std::vector<BootKind> scenario;     // empty = one cold boot
};

// FSB code as the controller reports it for this board.
u8 board_fsb_code(const Board& b);

}  // namespace sim
