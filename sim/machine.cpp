#include "sim/machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "ddr2/module.hpp"
#include "sim/devices.hpp"

namespace sim {

namespace {

thread_local Machine* g_current = nullptr;

constexpr u16 kFatalHigh = 0xEE;

// The windows the machine decodes besides the controller window and DRAM.
constexpr u32 kEcamSize = 0x10000000;  // bus 0..255
constexpr u32 kTpmWindow = 0x1000;     // locality 0
constexpr u32 kPortsDecoded = 0x1000;  // ports above are never decoded

// D31F0 0xA2 (bit 7 the in-progress bit, bit 2 a write-1-to-clear status)
// and 0xA4: kept by every reset but a power cycle.
constexpr u32 kPmcon2 = 0xA2;
constexpr u32 kPmcon3 = 0xA4;
constexpr u8 kPmcon2Status = 0x04;

// Controller warm-start state kept across a warm reset.
constexpr u32 kWarmStatus = 0xF14;
constexpr u32 kWarmBit = 1u << 8;
constexpr u32 kDoneBits = 0x3;
constexpr u32 kSaveBytes = 0xA0C;
constexpr u32 kResetDone = 0xC20;
constexpr u8 kResetDoneBit = 0x01;

// The controller's clock set-up, also kept across a warm reset (the module
// skips setting the frequency and the frequency-dependent settings on a warm
// start): the frequency field and its enable bit, and the fields the
// frequency settings write, in both channels.
struct KeptField {
  u32 offset;
  unsigned width;  // bytes
  u32 mask;
};
constexpr u32 kChannelStride = 0x400;
constexpr KeptField kWarmClockFields[] = {
    {0xC00, 4, 0x00000470},                   // bits 6:4 frequency index, bit 10 enable
    {0x1FA, 2, 0x0007},                       // bits 2:0 frequency select
    {0x1F8, 2, 0xFFFF},                       // frequency timing word
    {0x5F8, 1, 0x02},                         // CH 0x5F8 bit 1
    {0x5F8 + kChannelStride, 1, 0x02},
    {0x5D0, 4, 0xBFFFFE00},                   // CH 0x5D0 bit 31 and bits 29:9
    {0x5D0 + kChannelStride, 4, 0xBFFFFE00},
};

struct ScopedCurrent {
  explicit ScopedCurrent(Machine* m) : prev(g_current) { g_current = m; }
  ~ScopedCurrent() { g_current = prev; }
  Machine* prev;
};

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::completed: return "completed";
    case Outcome::fatal: return "fatal";
    case Outcome::halted: return "halted";
    case Outcome::reset_wait: return "reset-wait";
    case Outcome::hang: return "hang";
    case Outcome::fault: return "fault";
  }
  return "?";
}

const char* reset_kind_name(ResetKind k) {
  switch (k) {
    case ResetKind::power_cycle: return "power-cycle";
    case ResetKind::full: return "full-reset";
    case ResetKind::warm: return "warm-reset";
    case ResetKind::resume: return "resume";
  }
  return "?";
}

const char* boot_kind_name(BootKind k) {
  switch (k) {
    case BootKind::cold: return "cold";
    case BootKind::resume: return "resume";
    case BootKind::warm_reset: return "warm-reset";
    case BootKind::power_cycle: return "power-cycle";
  }
  return "?";
}

std::string boot_label(const BootResult& r) {
  if (r.call) return "call";
  if (r.after_reset) return std::string("after-") + reset_kind_name(*r.after_reset);
  return boot_kind_name(r.kind);
}

u8 board_fsb_code(const Board& b) {
  if (b.fsb_code) return *b.fsb_code;
  switch (b.fsb_mts) {
    case 1066: return 0;
    case 533: return 1;
    default: return 2;
  }
}

Machine& current_machine() {
  if (g_current == nullptr) throw std::logic_error("no simulated machine on this thread");
  return *g_current;
}

const char* space_name(Space s) {
  switch (s) {
    case Space::mc: return "MC";
    case Space::hb: return "HB";
    case Space::d31f0: return "D31F0";
    case Space::d31f3: return "D31F3";
    case Space::tpm: return "TPM";
    case Space::dram: return "DRAM";
    case Space::io: return "port";
  }
  return "?";
}

u8 region_widths(Region r) {
  switch (r) {
    case Region::mc:
    case Region::hb: return kAnyWidth;
    case Region::d31f0: return kByte | kDword;
    case Region::d31f3: return kByte;
  }
  return 0;
}

Claim register_claim(Region r, u32 offset, u32 size) {
  const u8 w = region_widths(r);
  return {space_of(r), offset, size, w, w, 0};
}

u32 Device::read(Machine& m, Space s, u32 offset, unsigned width) {
  return m.stored(s, offset, width);
}
void Device::write(Machine& m, Space s, u32 offset, unsigned width, u32 value) {
  m.store(s, offset, width, value);
}

Machine::Machine(Board board) : board_(std::move(board)) {
  auto space = [&](Space id, u32 size, u8 shift, bool spans) {
    SpaceMap& s = spaces_[static_cast<unsigned>(id)];
    s.id = id;
    s.size = size;
    s.shift = shift;
    s.spans = spans;
    s.slots.assign(size >> shift, Slot{});
  };
  space(Space::tpm, kTpmWindow, 0, true);
  space(Space::dram, kDramTop, 30, true);  // one slot: DRAM has a single owner
  space(Space::io, kPortsDecoded, 0, false);
  for (Region r : {Region::mc, Region::hb, Region::d31f0, Region::d31f3}) {
    space(space_of(r), RegFile::kSize, 0, true);
    SpaceMap& s = spaces_[static_cast<unsigned>(r)];
    s.file = &regs(r);
    add_device(make_plain_registers(r));
    s.plain = static_cast<u8>(devices_.size());
  }
  add_device(make_reset_status(board_));
  add_device(make_delay_port(board_));
  add_device(make_post_codes(board_));
  add_device(make_reset_control(board_));
  add_device(make_smbus(board_));
  add_device(make_cmos(board_));
  add_device(make_tpm(board_));
  add_device(make_controller_model(board_));
  add_device(make_phase_sampler(board_));
  add_device(make_rcven_lanes(board_));
  add_device(make_dram_model(board_));
  add_device(make_memory_check(board_));  // after the DRAM model, whose report it reads
  if (board_.saved_block) set_cmos_block(*board_.saved_block);
  reset(ResetKind::power_cycle);
  if (board_.pwr_fail_status) d31f0().set_bits(kPmcon2, 1, kPmcon2Status);
}

Machine::~Machine() = default;

void Machine::add_device(std::unique_ptr<Device> d) {
  if (!d) return;
  if (devices_.size() >= 255) throw std::logic_error("more than 255 devices on one machine");
  devices_.push_back(std::move(d));
  const auto owner = static_cast<u8>(devices_.size());
  std::array<bool, kSpaces> touched{};
  for (const Claim& c : devices_.back()->claims(*this)) {
    claim(owner, c);
    touched[static_cast<unsigned>(c.space)] = true;
  }
  for (unsigned i = 0; i < kSpaces; ++i)
    if (touched[i]) update_runs(spaces_[i]);
}

void Machine::claim(u8 owner, const Claim& c) {
  SpaceMap& s = spaces_[static_cast<unsigned>(c.space)];
  const u32 granule = 1u << s.shift;
  if (c.size == 0 || c.offset >= s.size || c.size > s.size - c.offset ||
      c.offset % granule != 0 || c.size % granule != 0)
    throw std::logic_error(fmt::format("claim of {} bytes at {} {:x} does not fit the space",
                                       c.size, space_name(c.space), c.offset));
  const auto widths = static_cast<u8>((c.read_widths & kAnyWidth) | ((c.write_widths & kAnyWidth) << 4));
  for (u32 i = 0; i < c.size; i += granule) {
    Slot& slot = s.slots[(c.offset + i) >> s.shift];
    if (slot.owner != 0 && slot.owner != s.plain && slot.owner != owner)
      throw std::logic_error(
          fmt::format("{} {:x} is claimed by two devices", space_name(c.space), c.offset + i));
    slot.owner = owner;
    slot.widths = widths;
    slot.w1c = i < 4 ? static_cast<u8>(c.w1c >> (8 * i)) : 0;
  }
}

void Machine::update_runs(SpaceMap& s) {
  const size_t n = s.slots.size();
  for (size_t i = n; i-- > 0;) {
    Slot& slot = s.slots[i];
    if (!s.spans || s.shift != 0) {
      slot.run = 4;
    } else if (i + 1 < n && s.slots[i + 1].owner == slot.owner) {
      slot.run = static_cast<u8>(std::min(4, s.slots[i + 1].run + 1));
    } else {
      slot.run = 1;
    }
  }
}

u32 Machine::stored(Space s, u32 offset, unsigned width) const {
  const SpaceMap& m = spaces_[static_cast<unsigned>(s)];
  if (m.file == nullptr) throw std::logic_error(fmt::format("{} has no register file", space_name(s)));
  return m.file->get(offset, width);
}

void Machine::store(Space s, u32 offset, unsigned width, u32 value) {
  SpaceMap& m = spaces_[static_cast<unsigned>(s)];
  if (m.file == nullptr) throw std::logic_error(fmt::format("{} has no register file", space_name(s)));
  for (unsigned i = 0; i < width; ++i) {
    auto byte = static_cast<u8>(value >> (8 * i));
    if (const u8 w1c = m.slots[offset + i].w1c; w1c != 0) {
      const u8 before = m.file->get8(offset + i);
      byte = static_cast<u8>((byte & ~w1c) | (before & w1c & ~byte));
    }
    m.file->put8(offset + i, byte);
  }
}

std::array<u8, 16> Machine::cmos_block() const {
  std::array<u8, 16> b{};
  for (size_t i = 0; i < 16; ++i) b[i] = cmos_[kCmosIndex[i] & 0x7F];
  return b;
}
void Machine::set_cmos_block(const std::array<u8, 16>& b) {
  for (size_t i = 0; i < 16; ++i) cmos_[kCmosIndex[i] & 0x7F] = b[i];
}

void Machine::apply_straps() {
  RegFile& hb_ = hb();
  hb_.put8(0x08, board_.hb_revision);
  hb_.put8(0xE3, board_.hb_e3);
  u8 e9 = static_cast<u8>(board_.hb_e9 & ~0x08);
  if (!board_.tpm_present) e9 |= 0x08;  // HB 0xE8 bit 11: no TPM
  hb_.put8(0xE9, e9);
  d31f0().put8(0x08, board_.lpc_revision);
  RegFile& mc_ = mc();
  mc_.put8(0xC00, static_cast<u8>((mc_.get8(0xC00) & ~0x07) | (board_fsb_code(board_) & 0x07)));
}

void Machine::reset(ResetKind kind) {
  // What survives: see docs/reset-model.md.
  RegFile& mc_ = mc();
  RegFile& d31f0_ = d31f0();
  const u32 warm_status = mc_.get32(kWarmStatus);
  const u16 save = mc_.get16(kSaveBytes);
  const u8 reset_done = mc_.get8(kResetDone);
  const u8 pmcon2 = d31f0_.get8(kPmcon2), pmcon3 = d31f0_.get8(kPmcon3);
  std::array<u32, std::size(kWarmClockFields)> clock{};
  for (size_t i = 0; i < clock.size(); ++i)
    clock[i] = mc_.get(kWarmClockFields[i].offset, kWarmClockFields[i].width) & kWarmClockFields[i].mask;

  for (RegFile& f : files_) f.clear();
  if (kind != ResetKind::power_cycle) {
    d31f0_.put8(kPmcon2, pmcon2);
    d31f0_.put8(kPmcon3, pmcon3);
  }
  if (kind == ResetKind::warm) {
    mc_.put32(kWarmStatus, (warm_status & kDoneBits) | kWarmBit);
    mc_.put16(kSaveBytes, save);
    mc_.put8(kResetDone, static_cast<u8>(reset_done & kResetDoneBit));
    for (size_t i = 0; i < clock.size(); ++i)
      mc_.put(kWarmClockFields[i].offset, kWarmClockFields[i].width, clock[i]);
  }
  apply_straps();
  for (auto& d : devices_) d->on_reset(*this, kind);
}

void Machine::apply_pokes(unsigned boot) {
  for (const Poke& p : board_.pokes) {
    if (p.boot != boot) continue;
    RegFile& r = regs(p.region);
    r.put(p.offset, p.width, (r.get(p.offset, p.width) & p.and_mask) | p.or_mask);
  }
}

Machine::SpaceMap* Machine::decode(u32 addr, u32& offset) {
  if (const u32 o = addr - kMcBase; o < RegFile::kSize) {
    offset = o;
    return &spaces_[static_cast<unsigned>(Space::mc)];
  }
  if (const u32 o = addr - kEcamBase; o < kEcamSize) {
    offset = o & (RegFile::kSize - 1);
    switch (o >> 12) {
      case (0u << 3) | 0u: return &spaces_[static_cast<unsigned>(Space::hb)];
      case (31u << 3) | 0u: return &spaces_[static_cast<unsigned>(Space::d31f0)];
      case (31u << 3) | 3u: return &spaces_[static_cast<unsigned>(Space::d31f3)];
      default: return nullptr;
    }
  }
  if (addr < kDramTop) {
    offset = addr;
    return &spaces_[static_cast<unsigned>(Space::dram)];
  }
  if (const u32 o = addr - kTpmAccess; o < kTpmWindow) {
    offset = o;
    return &spaces_[static_cast<unsigned>(Space::tpm)];
  }
  return nullptr;
}

void Machine::record(Access a) {
  if (sink_)
    sink_->access(a);
  else
    trace_.push_back(a);
  if (current_) ++current_->accesses;
  if (++boot_accesses_ > kAccessLimit) {
    throw StopSignal{Outcome::hang, fmt::format("more than {} accesses in one boot", kAccessLimit)};
  }
  if (a.kind == Access::read || a.kind == Access::in) {
    if (same_reads_ > 0 && a.kind == last_read_.kind && a.addr == last_read_.addr &&
        a.width == last_read_.width && a.value == last_read_.value) {
      if (++same_reads_ > kPollLimit) {
        throw StopSignal{Outcome::hang,
                         fmt::format("poll never ends: {} reads of {:08x} returned {:x}",
                                     kPollLimit, a.addr, a.value)};
      }
    } else {
      same_reads_ = 1;
      last_read_ = a;
    }
  } else {
    same_reads_ = 0;
  }
  last_was_reset_request_ = false;
}

void Machine::fault(std::string message) { throw StopSignal{Outcome::fault, std::move(message)}; }

namespace {

// The width's bit in a claim's width mask; 0 for a width no claim can take.
constexpr u8 width_bit(unsigned width) {
  constexpr u8 bits[5] = {0, kByte, kWord, 0, kDword};
  return width < 5 ? bits[width] : 0;
}

}  // namespace

void Machine::access_fault(const SpaceMap* s, const Slot* slot, bool write, u32 addr,
                           unsigned width, u32 value) {
  const unsigned bits = width * 8;
  if (s != nullptr && s->id == Space::io) {
    const char* op = write ? "out" : "in";
    if (slot == nullptr || slot->owner == 0) {
      if (write) fault(fmt::format("out{} {:04x} {:x}: no device at this port", bits, addr, value));
      fault(fmt::format("in{} {:04x}: no device at this port", bits, addr));
    }
    const u8 taken = write ? slot->widths >> 4 : slot->widths & kAnyWidth;
    if (taken == 0)
      fault(fmt::format("{}{} {:04x}: port not {}", op, bits, addr, write ? "written" : "read"));
    fault(fmt::format("{}{} {:04x}: width not taken by this port", op, bits, addr));
  }
  const char op = write ? 'w' : 'r';
  if (s == nullptr || slot == nullptr || slot->owner == 0) {
    if (write) fault(fmt::format("w{} {:08x} {:x}: nothing decodes this address", bits, addr, value));
    fault(fmt::format("r{} {:08x}: nothing decodes this address", bits, addr));
  }
  u32 offset = 0;
  decode(addr, offset);
  if (offset + width > s->size)
    fault(fmt::format("{}{} {:08x} crosses the end of its register space", op, bits, addr));
  const u8 taken = write ? slot->widths >> 4 : slot->widths & kAnyWidth;
  if (taken == 0)
    fault(fmt::format("{}{} {:08x}: register not {}", op, bits, addr, write ? "written" : "read"));
  if ((taken & width_bit(width)) == 0)
    fault(fmt::format("{}{} {:08x}: width not taken by this register", op, bits, addr));
  fault(fmt::format("{}{} {:08x} spans registers of two devices", op, bits, addr));
}

u32 Machine::mem_read(u32 addr, unsigned width) {
  u32 offset = 0;
  SpaceMap* s = decode(addr, offset);
  const Slot* slot = s != nullptr ? &s->slot(offset) : nullptr;
  if (slot == nullptr || slot->owner == 0 || offset + width > s->size ||
      (slot->widths & width_bit(width)) == 0 || width > slot->run) [[unlikely]]
    access_fault(s, slot, false, addr, width, 0);
  const u32 v = slot->owner == s->plain ? s->file->get(offset, width)
                                        : devices_[slot->owner - 1u]->read(*this, s->id, offset, width);
  record({Access::read, static_cast<u8>(width), addr, v});
  return v;
}

void Machine::mem_write(u32 addr, unsigned width, u32 value) {
  u32 offset = 0;
  SpaceMap* s = decode(addr, offset);
  const Slot* slot = s != nullptr ? &s->slot(offset) : nullptr;
  if (slot == nullptr || slot->owner == 0 || offset + width > s->size ||
      ((slot->widths >> 4) & width_bit(width)) == 0 || width > slot->run) [[unlikely]]
    access_fault(s, slot, true, addr, width, value);
  record({Access::write, static_cast<u8>(width), addr, value});
  if (slot->owner == s->plain)
    s->file->put(offset, width, value);
  else
    devices_[slot->owner - 1u]->write(*this, s->id, offset, width, value);
}

u32 Machine::port_read(u16 port, unsigned width) {
  SpaceMap& s = spaces_[static_cast<unsigned>(Space::io)];
  const Slot* slot = port < s.size ? &s.slots[port] : nullptr;
  if (slot == nullptr || slot->owner == 0 || (slot->widths & width_bit(width)) == 0) [[unlikely]]
    access_fault(&s, slot, false, port, width, 0);
  const u32 v = devices_[slot->owner - 1u]->read(*this, Space::io, port, width);
  record({Access::in, static_cast<u8>(width), port, v});
  return v;
}

void Machine::port_write(u16 port, unsigned width, u32 value) {
  SpaceMap& s = spaces_[static_cast<unsigned>(Space::io)];
  const Slot* slot = port < s.size ? &s.slots[port] : nullptr;
  if (slot == nullptr || slot->owner == 0 || ((slot->widths >> 4) & width_bit(width)) == 0)
      [[unlikely]]
    access_fault(&s, slot, true, port, width, value);
  record({Access::out, static_cast<u8>(width), port, value});
  devices_[slot->owner - 1u]->write(*this, Space::io, port, width, value);
}

void Machine::note_progress(u8 code) {
  if (current_) {
    current_->progress.push_back(code);
    current_->last_progress = code;
  }
  last_word_.reset();
}

void Machine::note_post_word(u16 word) { last_word_ = word; }

void Machine::note_reset_request(u8 value) {
  if (current_) current_->reset_requests.push_back({value, current_->last_progress});
  pending_reset_ = (value & 0x08) != 0 ? ResetKind::full : ResetKind::warm;
  last_was_reset_request_ = true;
}

void Machine::halt() {
  if (last_word_ && (*last_word_ >> 8) == kFatalHigh) {
    if (current_) current_->fatal_code = static_cast<u8>(*last_word_ & 0xFF);
    throw StopSignal{Outcome::fatal, ""};
  }
  if (last_was_reset_request_) throw StopSignal{Outcome::reset_wait, ""};
  throw StopSignal{Outcome::halted, ""};
}

void Machine::annotate(std::string text) {
  if (sink_)
    sink_->note(text);
  else
    notes_.emplace_back(trace_.size(), std::move(text));
}

std::string hex_bytes(const void* p, size_t n) {
  std::string s;
  auto* b = static_cast<const u8*>(p);
  for (size_t i = 0; i < n; ++i) s += fmt::format("{:02x}", b[i]);
  return s;
}

BootResult Machine::boot(BootKind kind) {
  switch (kind) {
    case BootKind::cold:
      if (boot_number_ > 0) reset(ResetKind::power_cycle);
      break;
    case BootKind::power_cycle: reset(ResetKind::power_cycle); break;
    case BootKind::resume: reset(ResetKind::resume); break;
    case BootKind::warm_reset: reset(ResetKind::warm); break;
  }
  const u8 mode = board_.boot_mode ? *board_.boot_mode : (kind == BootKind::resume ? 1 : 0);
  return run_boot(kind, std::nullopt, mode);
}

BootResult Machine::run_boot(BootKind kind, std::optional<ResetKind> after_reset, u8 boot_mode) {
  BootResult res;
  res.kind = kind;
  res.after_reset = after_reset;
  ddr2::MemInitInput in = board_.input;
  in.boot_mode = boot_mode;
  ++boot_number_;
  res.index = boot_number_;
  apply_pokes(res.index);
  res.input_before = in;
  res.cmos_block_before = cmos_block();
  // The caller's output record starts out filled with a marker, so that a
  // boot that never writes it can be told apart.
  ddr2::MemInitOutput out;
  std::memset(&out, 0xCC, sizeof out);
  const ddr2::MemInitOutput untouched = out;
  annotate(fmt::format("boot {} {}", res.index, boot_label(res)));
  annotate(fmt::format("input {}", hex_bytes(&in, sizeof in)));
  current_ = &res;
  same_reads_ = 0;
  boot_accesses_ = 0;
  last_word_.reset();
  last_was_reset_request_ = false;
  pending_reset_.reset();
  for (auto& d : devices_) d->on_boot_start(*this);
  {
    ScopedCurrent sc(this);
    try {
      if (entry_)
        entry_(&in, &out);
      else
        ::mem_init(&in, &out);
      res.outcome = Outcome::completed;
    } catch (const StopSignal& s) {
      res.outcome = s.outcome;
      res.detail = s.detail;
    }
  }
  current_ = nullptr;
  res.input_after = in;
  res.output = out;
  res.output_written = std::memcmp(&out, &untouched, sizeof out) != 0;
  res.cmos_block_after = cmos_block();
  for (auto& d : devices_) d->on_boot_end(*this, res);
  std::string end = outcome_name(res.outcome);
  if (res.outcome == Outcome::fatal && res.fatal_code)
    end = fmt::format("fatal {:02x}", *res.fatal_code);
  if (!res.detail.empty()) end += " (" + res.detail + ")";
  annotate("end " + end);
  if (res.outcome == Outcome::completed && res.output_written)
    annotate(fmt::format("output {}", hex_bytes(&out, sizeof out)));
  res.mc = mc();
  res.hb = hb();
  res.d31f0 = d31f0();
  res.d31f3 = d31f3();
  return res;
}

BootResult Machine::call(const std::function<void()>& fn) {
  BootResult res;
  res.call = true;
  res.index = boot_number_;
  current_ = &res;
  same_reads_ = 0;
  boot_accesses_ = 0;
  last_word_.reset();
  last_was_reset_request_ = false;
  pending_reset_.reset();
  {
    ScopedCurrent sc(this);
    try {
      fn();
      res.outcome = Outcome::completed;
    } catch (const StopSignal& s) {
      res.outcome = s.outcome;
      res.detail = s.detail;
    }
  }
  current_ = nullptr;
  res.mc = mc();
  res.hb = hb();
  res.d31f0 = d31f0();
  res.d31f3 = d31f3();
  return res;
}

std::vector<BootResult> Machine::run() {
  std::vector<BootKind> kinds = board_.scenario;
  if (kinds.empty()) kinds.push_back(BootKind::cold);
  std::vector<BootResult> results;
  constexpr int kMaxResetChain = 4;
  for (BootKind k : kinds) {
    results.push_back(boot(k));
    // A requested reset takes effect once the module has run to its end; the
    // platform then boots again with the same boot mode.
    for (int chain = 0; chain < kMaxResetChain && pending_reset_; ++chain) {
      const ResetKind rk = *pending_reset_;
      pending_reset_.reset();
      reset(rk);
      results.push_back(run_boot(k, rk, results.back().input_before.boot_mode));
    }
  }
  return results;
}

std::string format_access(const Access& a) {
  const unsigned digits = a.width * 2u;
  switch (a.kind) {
    case Access::read: return fmt::format("r{} {:08x} {:0{}x}", a.width * 8, a.addr, a.value, digits);
    case Access::write: return fmt::format("w{} {:08x} {:0{}x}", a.width * 8, a.addr, a.value, digits);
    case Access::in: return fmt::format("in{} {:04x} {:0{}x}", a.width * 8, a.addr, a.value, digits);
    case Access::out: return fmt::format("out{} {:04x} {:0{}x}", a.width * 8, a.addr, a.value, digits);
  }
  return "?";
}

std::string Machine::trace_text() const {
  std::string out;
  out.reserve(trace_.size() * 18);
  size_t note = 0;
  auto flush_notes = [&](size_t upto) {
    while (note < notes_.size() && notes_[note].first <= upto) {
      out += "# " + notes_[note].second + "\n";
      ++note;
    }
  };
  for (size_t i = 0; i < trace_.size(); ++i) {
    flush_notes(i);
    out += format_access(trace_[i]);
    out += '\n';
  }
  flush_notes(trace_.size());
  return out;
}

}  // namespace sim
