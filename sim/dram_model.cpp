// Placeholder until the model is written: the registers behave as plain
// storage.
#include "sim/devices.hpp"

namespace sim {

std::unique_ptr<Device> make_dram_model(const Board&) { return nullptr; }

}  // namespace sim
