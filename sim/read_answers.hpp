// Read answers taken from a byte buffer, for fuzzing the module against
// arbitrary register contents.
//
// The buffer is a sequence of records, each giving bytes for one register
// key (a memory read or a port read of one width at one address or port):
//
//   record := kind:u8 width:u8 address:u32 length:u16 bytes[length]
//   kind   := 0 memory read (the trace's r), 1 port read (in)
//   width  := 1, 2 or 4
//
// Multi-byte fields are little-endian. The records of one key form its
// stream, in buffer order. A record of an unknown kind or width is skipped
// (its bytes too); a record cut short by the end of the buffer keeps the
// bytes present; a header cut short ends the buffer.
//
// Each read of a key with bytes left takes the next `width` bytes of its
// stream as a little-endian value (fewer at the end of the stream: the
// missing high bytes are 0); a key without a stream or with an empty one
// gets no answer, and its device answers.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/machine.hpp"

namespace sim {

class ByteStreamAnswers final : public ReadAnswers {
 public:
  struct Stream {
    Access::Kind kind = Access::read;  // read or in
    u32 addr = 0;
    unsigned width = 1;
    std::vector<u8> bytes;
  };

  explicit ByteStreamAnswers(const u8* data, size_t size);
  explicit ByteStreamAnswers(const std::vector<u8>& buffer)
      : ByteStreamAnswers(buffer.data(), buffer.size()) {}

  std::optional<u32> answer(Access::Kind kind, u32 addr, unsigned width) override;

  // The reads answered so far.
  u64 answered() const { return answered_; }
  // The buffer that gives these streams (one record per stream; a stream of
  // more than 65535 bytes takes several).
  static std::vector<u8> encode(const std::vector<Stream>& streams);

 private:
  static u64 key(Access::Kind kind, u32 addr, unsigned width);
  struct Pending {
    std::vector<u8> bytes;
    size_t next = 0;
  };
  std::unordered_map<u64, Pending> streams_;
  u64 answered_ = 0;
};

}  // namespace sim
