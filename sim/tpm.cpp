// The TPM access register of locality 0: bit 7 (valid) shows after a number
// of reads. Without a TPM the bus floats and every read returns 0xFF.
#include "sim/devices.hpp"

namespace sim {

namespace {

class Tpm final : public Device {
 public:
  explicit Tpm(const Board& b) : present_(b.tpm_present), ready_after_(b.tpm_ready_after) {}
  // The access register at the start of the locality 0 window, read only.
  std::vector<Claim> claims(const Machine&) const override {
    return {{Space::tpm, 0, 1, kByte, 0, 0}};
  }
  u32 read(Machine&, Space, u32, unsigned) override {
    const u8 v = shown();
    if (present_ && reads_ < ready_after_) ++reads_;
    return v;
  }
  // What the next read returns, without counting it.
  std::optional<u8> peek(const Machine&, Space, u32) const override { return shown(); }
  void on_reset(Machine&, const Reset&) override { reads_ = 0; }
  std::string endless_poll(Space, u32, unsigned) const override {
    return "TPM access register never shows ready";
  }

 private:
  u8 shown() const {
    if (!present_) return 0xFF;
    return reads_ < ready_after_ ? 0x00 : 0x81;  // 0x81: valid, locality 0 established
  }
  bool present_;
  unsigned ready_after_;
  unsigned reads_ = 0;
};

}  // namespace

std::unique_ptr<Device> make_tpm(const Board& b) { return std::make_unique<Tpm>(b); }

}  // namespace sim
