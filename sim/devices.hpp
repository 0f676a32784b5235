// Factories of the devices every machine carries.
#pragma once

#include <memory>

#include "sim/machine.hpp"

namespace sim {

// The plain register file of a region: every byte nobody else claims,
// cleared by every reset. The host bridge's (HB) and the LPC bridge's
// (D31F0) latch their straps from the board at every reset.
std::unique_ptr<Device> make_plain_registers(Region r);
// D31F0 0xA0..0xA3 with the write-1-to-clear status bit 2 of 0xA2; 0xA2 and
// 0xA4 kept by every reset but a power cycle.
std::unique_ptr<Device> make_reset_status(const Board& b);
// Port 0x61: reads show the refresh toggle the module's delay reads.
std::unique_ptr<Device> make_delay_port(const Board& b);
// Ports 0x80 (progress bytes, the fatal word), 0x84 and 0x85.
std::unique_ptr<Device> make_post_codes(const Board& b);
// Port 0xCF9, reset control.
std::unique_ptr<Device> make_reset_control(const Board& b);
std::unique_ptr<Device> make_smbus(const Board& b);
std::unique_ptr<Device> make_cmos(const Board& b);
std::unique_ptr<Device> make_tpm(const Board& b);
std::unique_ptr<Device> make_controller_model(const Board& b);
std::unique_ptr<Device> make_phase_sampler(const Board& b);
std::unique_ptr<Device> make_rcven_lanes(const Board& b);
// The DRAM model, or (with the model off) DRAM that answers every dword
// read with 0.
std::unique_ptr<Device> make_dram_model(const Board& b);

}  // namespace sim
