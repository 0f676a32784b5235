// Factories of the devices every machine carries.
#pragma once

#include <memory>

#include "sim/machine.hpp"

namespace sim {

std::unique_ptr<Device> make_smbus(const Board& b);
std::unique_ptr<Device> make_cmos(const Board& b);
std::unique_ptr<Device> make_tpm(const Board& b);
std::unique_ptr<Device> make_controller_model(const Board& b);
std::unique_ptr<Device> make_phase_sampler(const Board& b);
std::unique_ptr<Device> make_rcven_lanes(const Board& b);
std::unique_ptr<Device> make_dram_model(const Board& b);

}  // namespace sim
