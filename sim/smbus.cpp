// The SMBus host controller at ports 0x500..0x505, and the SPD EEPROMs of
// the populated slots on its bus at 0xA0, 0xA2, 0xA4 and 0xA6.
//
// Status (0x500): bit 0 busy, bit 1 done, bit 2 device error, bit 3 bus
// error, bit 4 failed; bits 4:1 stay set until cleared by writing 1. Writing
// control (0x502) with bit 6 set starts the transaction in bits 4:2 (0x08 =
// byte data), but only while the host is enabled (D31F3 0x40 bit 3): a
// disabled host ignores the start and its status never changes. While the
// host is busy the status shows bit 0 with whatever bits 4:1 were left; the
// result bits and the data byte arrive when it finishes. An empty slot does
// not acknowledge (nothing is attached at its address) and the transaction
// ends with a device error. On a revision-0 south bridge (D31F0 0x08 = 0) the data
// port shows 0 for the first reads after each transaction before the byte
// arrives, the behaviour the module's re-reads are there for.
#include <fmt/format.h>

#include <array>

#include "sim/devices.hpp"
#include "sim/smbus.hpp"

namespace sim {

namespace {

constexpr u16 kBase = 0x500;
constexpr u16 kStatus = 0x500, kControl = 0x502, kCommand = 0x503, kAddress = 0x504,
              kData = 0x505;
constexpr u8 kBusy = 0x01, kDone = kSmbusDone, kDevErr = kSmbusDeviceError, kErrors = 0x1C,
             kClearable = 0x1E;
constexpr u32 kHostConfig = 0x40;  // D31F3
constexpr u8 kHostEnable = 0x08;
constexpr u8 kStart = 0x40, kProtocolMask = 0x1C, kByteData = 0x08;

class SpdEeprom final : public SmbusTarget {
 public:
  SpdEeprom(std::vector<u8> image, std::vector<SmbusFault> faults)
      : image_(std::move(image)), faults_(std::move(faults)) {}

  Reply read_byte_data(u8 command) override {
    for (const SmbusFault& f : faults_) {
      if (f.byte == command) {
        const u8 err = static_cast<u8>(f.status & kErrors);
        return {err != 0 ? err : kDevErr, 0};
      }
    }
    return {kDone, command < image_.size() ? image_[command] : u8{0xFF}};
  }

 private:
  std::vector<u8> image_;
  std::vector<SmbusFault> faults_;
};

class Smbus final : public SmbusHost {
 public:
  explicit Smbus(const Board& b) : board_(b) {
    for (unsigned slot = 0; slot < b.spd.size(); ++slot) {
      if (!b.spd[slot]) continue;
      std::vector<SmbusFault> faults;
      for (const SmbusFault& f : b.smbus_faults)
        if (f.slot == slot) faults.push_back(f);
      attach(spd_address(slot), make_spd_eeprom(*b.spd[slot], std::move(faults)));
    }
  }

  void attach(u8 address, std::unique_ptr<SmbusTarget> target) override {
    targets_[address >> 1] = std::move(target);
  }

  std::vector<Claim> claims(const Machine&) const override {
    return {{Space::io, kBase, 6, kByte, kByte, 0}};
  }

  u32 read(Machine& m, Space, u32 port, unsigned) override {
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

  void write(Machine& m, Space, u32 port, unsigned, u32 value) override {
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

  std::string endless_poll(Space, u32 port, unsigned) const override {
    return port == kStatus ? "SMBus host status never shows done" : "";
  }

  void on_reset(Machine&, const Reset&) override {
    status_ = control_ = command_ = address_ = data_ = 0;
    result_status_ = result_data_ = 0;
    busy_left_ = zero_reads_left_ = 0;
  }

 private:
  void start(Machine& m, u8 control) {
    if ((m.d31f3().get8(kHostConfig) & kHostEnable) == 0) return;
    zero_reads_left_ = board_.smbus_rev0_zero_reads;
    result_data_ = data_;
    result_status_ = transaction(control);
    busy_left_ = board_.smbus_busy_reads;
    if (busy_left_ == 0) finish();
  }

  // The status bits the transaction ends with; a read also leaves its byte.
  u8 transaction(u8 control) {
    const bool read = (address_ & 1) != 0;
    // Only byte-data reads reach a target here.
    if ((control & kProtocolMask) != kByteData || !read) return kDevErr;
    SmbusTarget* target = targets_[address_ >> 1].get();
    if (target == nullptr) return kDevErr;  // nobody acknowledges
    const SmbusTarget::Reply reply = target->read_byte_data(command_);
    if (reply.status == kDone) result_data_ = reply.data;
    return reply.status;
  }

  void finish() {
    status_ = static_cast<u8>(status_ | result_status_);
    data_ = result_data_;
  }

  const Board& board_;
  std::array<std::unique_ptr<SmbusTarget>, 128> targets_;
  u8 status_ = 0, control_ = 0, command_ = 0, address_ = 0, data_ = 0;
  u8 result_status_ = 0, result_data_ = 0;
  unsigned busy_left_ = 0, zero_reads_left_ = 0;
};

}  // namespace

std::unique_ptr<SmbusTarget> make_spd_eeprom(std::vector<u8> image,
                                             std::vector<SmbusFault> faults) {
  return std::make_unique<SpdEeprom>(std::move(image), std::move(faults));
}

std::unique_ptr<Device> make_smbus(const Board& b) { return std::make_unique<Smbus>(b); }

}  // namespace sim
