/*
 * Sorts a byte buffer into one queue per access kind, width and address, then hands the bytes out
 * as read values until a queue runs dry. The constructor does all the parsing, so answer only
 * finds a queue and moves its cursor. encode writes the layout the constructor reads.
 */
#include "sim/read_answers.hpp"

#include <algorithm>

namespace sim {

namespace {

constexpr size_t kHeader = 8;  // kind, width, address (4), length (2)
constexpr u8 kKindRead = 0, kKindIn = 1;
constexpr size_t kMaxRecord = 0xFFFF;

bool valid_width(unsigned w) { return w == 1 || w == 2 || w == 4; }

}  // namespace

// Address in bits 31:0, width from bit 32, kind from bit 40, so reads of different widths at one
// address draw on separate streams.
u64 ByteStreamAnswers::key(Access::Kind kind, u32 addr, unsigned width) {
  return (u64{kind} << 40) | (u64{width} << 32) | addr;
}

ByteStreamAnswers::ByteStreamAnswers(const u8* data, size_t size) {
  size_t pos = 0;
  while (size - pos >= kHeader) {
    const u8 kind = data[pos];
    const unsigned width = data[pos + 1];
    const u32 addr = u32{data[pos + 2]} | u32{data[pos + 3]} << 8 | u32{data[pos + 4]} << 16 |
                     u32{data[pos + 5]} << 24;
    const size_t length = size_t{data[pos + 6]} | size_t{data[pos + 7]} << 8;
    pos += kHeader;
    // The cap keeps pos within size; past it, the unsigned size - pos in the loop condition would
    // wrap.
    const size_t take = std::min(length, size - pos);
    if ((kind == kKindRead || kind == kKindIn) && valid_width(width)) {
      const Access::Kind k = kind == kKindRead ? Access::read : Access::in;
      auto& bytes = streams_[key(k, addr, width)].bytes;
      bytes.insert(bytes.end(), data + pos, data + pos + take);
    }
    pos += take;
  }
}

std::optional<u32> ByteStreamAnswers::answer(Access::Kind kind, u32 addr, unsigned width) {
  const auto it = streams_.find(key(kind, addr, width));
  if (it == streams_.end()) return std::nullopt;
  Pending& p = it->second;
  if (p.next >= p.bytes.size()) return std::nullopt;
  u32 v = 0;
  // With bytes 11 22 left, a 4-byte read gives 0x2211.
  for (unsigned i = 0; i < width && p.next < p.bytes.size(); ++i) v |= u32{p.bytes[p.next++]} << (8 * i);
  ++answered_;
  return v;
}

std::vector<u8> ByteStreamAnswers::encode(const std::vector<Stream>& streams) {
  std::vector<u8> out;
  for (const Stream& s : streams) {
    size_t pos = 0;
    // The body runs at least once, so an empty stream still gets a record, of length 0; 65536
    // bytes give records of 65535 and 1.
    do {
      const size_t n = std::min(kMaxRecord, s.bytes.size() - pos);
      out.push_back(s.kind == Access::in ? kKindIn : kKindRead);
      out.push_back(static_cast<u8>(s.width));
      for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<u8>(s.addr >> (8 * i)));
      out.push_back(static_cast<u8>(n));
      out.push_back(static_cast<u8>(n >> 8));
      out.insert(out.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                 s.bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
    } while (pos < s.bytes.size());
  }
  return out;
}

}  // namespace sim
