// The SMBus host controller at ports 0x500..0x505 and the SPD EEPROMs of the
// four slots at 0xA0, 0xA2, 0xA4 and 0xA6.
//
// Status (0x500): bit 0 busy, bit 1 done, bit 2 device error, bit 3 bus
// error, bit 4 failed; bits 4:1 stay set until cleared by writing 1. Writing
// control (0x502) with bit 6 set starts the transaction in bits 4:2 (0x08 =
// byte data), but only while the host is enabled (D31F3 0x40 bit 3): a
// disabled host ignores the start and its status never changes. While the
// host is busy the status shows bit 0 with whatever bits 4:1 were left; the
// result bits and the data byte arrive when it finishes. An empty slot does
// not acknowledge and the transaction ends with a device error. On a revision-0 south bridge (D31F0 0x08 = 0) the data
// port shows 0 for the first reads after each transaction before the byte
// arrives, the behaviour the module's re-reads are there for.
#include <fmt/format.h>

#include "sim/devices.hpp"

namespace sim {

namespace {

constexpr u16 kBase = 0x500;
constexpr u16 kStatus = 0x500, kControl = 0x502, kCommand = 0x503, kAddress = 0x504,
              kData = 0x505;
constexpr u8 kBusy = 0x01, kDone = 0x02, kDevErr = 0x04, kErrors = 0x1C, kClearable = 0x1E;
constexpr u32 kHostConfig = 0x40;  // D31F3
constexpr u8 kHostEnable = 0x08;
constexpr u8 kStart = 0x40, kProtocolMask = 0x1C, kByteData = 0x08;

class Smbus final : public Device {
 public:
  explicit Smbus(const Board& b) : board_(b) {}

  bool claims_port(u16 port) const override { return port >= kBase && port <= kBase + 5; }

  u32 port_read(Machine& m, u16 port, unsigned) override {
    switch (port) {
      case kStatus:
        if (busy_left_ > 0) {
          const u8 shown = static_cast<u8>(kBusy | status_);
          if (--busy_left_ == 0) finish();
          return shown;  // the result shows only once the host is idle
        }
        return status_;
      case kData:
        if (m.board().lpc_revision == 0 && zero_reads_left_ > 0) {
          --zero_reads_left_;
          return 0;
        }
        return data_;
      case kControl: return control_;
      case kCommand: return command_;
      case kAddress: return address_;
      default: return 0xFF;
    }
  }

  void port_write(Machine& m, u16 port, unsigned, u32 value) override {
    const u8 v = static_cast<u8>(value);
    switch (port) {
      case kStatus: status_ = static_cast<u8>(status_ & ~(v & kClearable)); break;
      case kCommand: command_ = v; break;
      case kAddress: address_ = v; break;
      case kData: data_ = v; break;
      case kControl:
        control_ = static_cast<u8>(v & ~kStart);
        if (v & kStart) start(m, v);
        break;
      default: break;
    }
  }

  void on_reset(Machine&, ResetKind) override {
    status_ = control_ = command_ = address_ = data_ = 0;
    result_status_ = result_data_ = 0;
    busy_left_ = zero_reads_left_ = 0;
  }

 private:
  void start(Machine& m, u8 control) {
    if ((m.d31f3().get8(kHostConfig) & kHostEnable) == 0) return;
    zero_reads_left_ = board_.smbus_rev0_zero_reads;
    result_data_ = data_;
    result_status_ = transaction(m, control);
    busy_left_ = board_.smbus_busy_reads;
    if (busy_left_ == 0) finish();
  }

  // The status bits the transaction ends with; a read also leaves its byte.
  u8 transaction(Machine& m, u8 control) {
    const bool read = (address_ & 1) != 0;
    const unsigned target = address_ & 0xFE;
    // Only byte-data reads reach an EEPROM here.
    if ((control & kProtocolMask) != kByteData || !read) return kDevErr;
    if (target < 0xA0 || target > 0xA6) return kDevErr;
    const unsigned slot = (target - 0xA0) / 2;
    const auto& image = m.board().spd[slot];
    if (!image) return kDevErr;
    for (const SmbusFault& f : m.board().smbus_faults) {
      if (f.slot == slot && f.byte == command_) {
        const u8 err = static_cast<u8>(f.status & kErrors);
        return err != 0 ? err : kDevErr;
      }
    }
    result_data_ = command_ < image->size() ? (*image)[command_] : 0xFF;
    return kDone;
  }

  void finish() {
    status_ = static_cast<u8>(status_ | result_status_);
    data_ = result_data_;
  }

  const Board& board_;
  u8 status_ = 0, control_ = 0, command_ = 0, address_ = 0, data_ = 0;
  u8 result_status_ = 0, result_data_ = 0;
  unsigned busy_left_ = 0, zero_reads_left_ = 0;
};

}  // namespace

std::unique_ptr<Device> make_smbus(const Board& b) { return std::make_unique<Smbus>(b); }

}  // namespace sim
