/*
 * Runs a memory initialisation routine against a set of modelled devices and gives one result per
 * boot. An access is decoded to a space and a slot, checked against the widths the slot's owner
 * takes, served by a register file or a device, and recorded in the trace or passed to a sink. The
 * routing behind this is built from the devices' claims. Whatever ends a boot early is thrown as a
 * StopSignal and caught in run_boot() or call(), which settle the devices before copying the
 * register files. A reset requested during a boot is only noted; run() carries it out afterwards.
 */
#include "sim/machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "ddr2/module.hpp"
#include "sim/devices.hpp"
#include "sim/rates.hpp"

namespace sim {

namespace {

// High byte that marks a posted word as fatal. halt() takes the low byte as the code, so a last
// word of 0xEE51 ends the boot as fatal 51.
constexpr u16 kFatalHigh = 0xEE;

// The slots of the last trace buffer released on this thread, kept for the
// next one: a run of many machines allocates them once.
thread_local std::vector<Access> t_spare_slots;
constexpr size_t kTraceReserve = 1u << 14;  // a cold boot of the default board: 13,788

// Makes a machine the thread's current one for a scope. Restoring the previous pointer lets runs
// nest, and the destructor does it also when a StopSignal unwinds the scope.
struct ScopedCurrent {
  explicit ScopedCurrent(Machine* m) : prev(detail::current) { detail::current = m; }
  ~ScopedCurrent() { detail::current = prev; }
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
    case Outcome::power_loss: return "power-loss";
  }
  return "?";
}

const char* reset_kind_name(ResetKind k) {
  switch (k) {
    case ResetKind::power_cycle: return "power-cycle";
    case ResetKind::full: return "full-reset";
    case ResetKind::warm: return "warm-reset";
    case ResetKind::resume: return "resume";
    case ResetKind::power_loss: return "power-loss";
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

// A boot that follows a requested reset is named after the reset, not its kind: a cold boot
// repeated after a full reset is "after-full-reset".
std::string boot_label(const BootResult& r) {
  if (r.call) return "call";
  if (r.after_reset) return std::string("after-") + reset_kind_name(*r.after_reset);
  return boot_kind_name(r.kind);
}

u8 board_fsb_code(const Board& b) {
  // An explicit code wins over the rate. The fallback below is evaluated whatever the rate, so
  // fsb_code_of() must always know 800.
  if (b.fsb_code) return *b.fsb_code;
  // A rate no board offers reads as the default board's 800 MT/s.
  return fsb_code_of(b.fsb_mts).value_or(*fsb_code_of(800));
}

namespace detail {
thread_local constinit Machine* current = nullptr;
void no_current_machine() { throw std::logic_error("no simulated machine on this thread"); }
}  // namespace detail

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

// The same widths hold for reads and writes. D31F0 takes no words and D31F3 only bytes, unless
// another device claims the register with widths of its own.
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

// A routed access lies within its register file: no check here.
u32 Device::read(Machine& m, Space s, u32 offset, unsigned width) {
  return m.file(s).load(offset, width);
}
// A plain store would put a written 1 into a write-1-to-clear bit instead of clearing it, so
// spaces with such bits take the other path.
void Device::write(Machine& m, Space s, u32 offset, unsigned width, u32 value) {
  if (m.has_w1c(s))
    m.store(s, offset, width, value);
  else
    m.file(s).store(offset, width, value);
}

namespace {

// The routing of a machine with only its own devices is the same for every
// machine: each thread builds it once and shares it.
struct CachedRouting {
  // The claims the routing was built from, in device order. They are the cache's key: a machine
  // whose claims differ must not use this routing.
  std::vector<std::pair<u8, Claim>> claims;
  std::shared_ptr<const Machine::Routing> routing;
};
thread_local CachedRouting t_routing;

}  // namespace

Machine::Routing Machine::Routing::empty() {
  Routing r;
  auto space = [&](Space id, u32 size, u8 shift, bool spans) {
    SpaceMap& s = r.spaces[static_cast<unsigned>(id)];
    s.id = id;
    s.size = size;
    s.shift = shift;
    s.spans = spans;
    s.slots.assign(size >> shift, Slot{});
  };
  space(Space::tpm, kTpmWindow, 0, true);
  // 0x40000000 >> 30 is 1, so every DRAM address falls into slot 0.
  space(Space::dram, kDramTop, 30, true);  // one slot: DRAM has a single owner
  // Ports do not span: a wide access goes whole to the owner of its first port, so claim() does
  // not cut its widths at the next device's port.
  space(Space::io, kPortsDecoded, 0, false);
  for (Region reg : {Region::mc, Region::hb, Region::d31f0, Region::d31f3}) {
    // The plain owner is set by indexing the spaces with the region, so Region and Space must
    // number the four register files alike.
    space(space_of(reg), RegFile::kSize, 0, true);
    // The plain register file of each region is device 1 + its index.
    r.spaces[static_cast<unsigned>(reg)].plain = plain_owner(static_cast<unsigned>(reg));
  }
  return r;
}

// Gives a device the slots of one claim. All checks run before the first slot changes, so a
// refused claim leaves the map as it was. Slots of the plain register file may be taken over,
// those of another device may not; the plain files must therefore claim first.
void Machine::Routing::claim(u8 owner, const Claim& c) {
  SpaceMap& s = spaces[static_cast<unsigned>(c.space)];
  const u32 granule = 1u << s.shift;
  // The size is compared with the room left after the offset, because offset + size could wrap in
  // 32 bits.
  if (c.size == 0 || c.offset >= s.size || c.size > s.size - c.offset ||
      c.offset % granule != 0 || c.size % granule != 0)
    throw std::logic_error(fmt::format("claim of {} bytes at {} {:x} does not fit the space",
                                       c.size, space_name(c.space), c.offset));
  // One byte holds both directions, the write widths four bits above the read widths. That is why
  // the write paths test ok >> 4.
  const auto widths =
      static_cast<u8>((c.read_widths & kAnyWidth) | ((c.write_widths & kAnyWidth) << 4));
  if ((c.reads_stored || c.rising != 0) && static_cast<unsigned>(c.space) >= kRegisterSpaces)
    throw std::logic_error(fmt::format("{} has no register file to serve {} from",
                                       space_name(c.space), c.reads_stored ? "reads" : "writes"));
  if (c.rising != 0 && c.w1c != 0)
    throw std::logic_error(fmt::format("claim at {} {:x}: rising bits with write-1-to-clear bits",
                                       space_name(c.space), c.offset));
  // The mask must fit the claim: 0x10000 on a claim of 2 bytes leaves 1 after the shift and is
  // refused. From 4 bytes on the mask always fits, and shifting by 32 or more would be undefined.
  if (c.rising != 0 && (c.size < 4 ? c.rising >> (8 * c.size) : 0) != 0)
    throw std::logic_error(fmt::format("rising bits {:x} lie outside the claim of {} bytes at {} {:x}",
                                       c.rising, c.size, space_name(c.space), c.offset));
  const u32 first = c.offset >> s.shift, end = first + (c.size >> s.shift);
  for (u32 i = first; i < end; ++i) {
    const u8 o = s.slots[i].owner;
    if (o != 0 && o != s.plain && o != owner)
      throw std::logic_error(
          fmt::format("{} {:x} is claimed by two devices", space_name(c.space), i << s.shift));
  }
  for (u32 i = first; i < end; ++i) {
    Slot& slot = s.slots[i];
    slot.owner = owner;
    slot.widths = widths;
    if (c.reads_stored || owner == s.plain) slot.widths = static_cast<u8>(widths | kStoredReads);
    if (c.rising != 0) slot.widths = static_cast<u8>(slot.widths | kStoredWrites);
    // Each of the first four slots takes its own byte of the masks: a w1c of 0x040000 gives the
    // third slot 0x04 and the others 0. Slots after the fourth get none.
    slot.w1c = i - first < 4 && s.shift == 0 ? static_cast<u8>(c.w1c >> (8 * (i - first))) : 0;
    slot.rise = i - first < 4 ? static_cast<u8>(c.rising >> (8 * (i - first))) : 0;
    if (slot.w1c != 0) s.w1c = true;
  }
  // The widths an access from each slot can have: those its owner takes
  // that stay within the owner's bytes (an access may not run into the next
  // device's register, nor past the end of the space). A claim changes this
  // for its own slots and the three before.
  for (u32 i = first >= 3 ? first - 3 : 0; i < end; ++i) {
    Slot& slot = s.slots[i];
    u32 run = 4;
    if (s.spans && s.shift == 0) {
      run = 1;
      while (run < 4 && i + run < s.slots.size() && s.slots[i + run].owner == slot.owner) ++run;
    }
    // run is the number of bytes, up to 4, that the owner holds from this slot on. With 3 a word
    // still fits but a dword would reach the next device, so ok keeps byte and word at most, for
    // reads and writes alike.
    const u8 fits = run >= 4 ? kAnyWidth : run >= 2 ? kByte | kWord : kByte;
    slot.ok = slot.owner == 0 ? u8{0} : static_cast<u8>(slot.widths & (fits | fits << 4));
    // Cutting the widths to those that fit drops the two stored flags, so they are put back.
    slot.ok = static_cast<u8>(slot.ok | (slot.widths & (kStoredReads | kStoredWrites)));
  }
}

// Takes over the slots left by the last buffer on this thread, which may be more than
// kTraceReserve, and leaves the spare empty so that a second live buffer gets slots of its own.
TraceBuffer::TraceBuffer() : slots_(std::move(t_spare_slots)) {
  t_spare_slots = {};
  if (slots_.size() < kTraceReserve) slots_.resize(kTraceReserve);
  data_ = next_ = slots_.data();
  limit_ = ~size_t{0};
  place_stop();
}

// Only the larger vector is kept: when two machines end one after the other, the room of the
// longer trace survives.
TraceBuffer::~TraceBuffer() {
  if (slots_.size() > t_spare_slots.size()) t_spare_slots = std::move(slots_);
}

// The reference holds only until the buffer grows, so the caller must fill the slot before asking
// for the next one.
Access& TraceBuffer::next() {
  if (next_ == data_ + slots_.size()) grow();
  Access& a = *next_++;
  place_stop();
  return a;
}

// n counts from what is already held, so earlier boots in the same buffer do not use up this
// boot's share.
void TraceBuffer::stop_after(size_t n) {
  limit_ = size() + n;
  place_stop();
}

// stop_ is the end of the slots or the limit, whichever comes first, but not before what is
// recorded. With 16384 slots, 100 accesses held and stop_after(0), it is slot 100 and no room is
// left.
void TraceBuffer::place_stop() {
  stop_ = data_ + std::min(slots_.size(), std::max(limit_, size()));
}

void TraceBuffer::grow() {
  // The count must be taken before the resize, which moves the slots and leaves data_ and next_
  // pointing at the old ones.
  const size_t n = size();
  slots_.resize(slots_.size() * 2);
  data_ = slots_.data();
  next_ = data_ + n;
  place_stop();
}

Machine::Machine(Board board) : board_(std::move(board)) {
  auto put = [&](std::unique_ptr<Device> d) {
    if (d) devices_.push_back(std::move(d));
  };
  // These must come first and in this order: they become devices 1 to 4, the numbers
  // Routing::empty() records as the owners that others may displace.
  for (Region r : {Region::mc, Region::hb, Region::d31f0, Region::d31f3})
    put(make_plain_registers(r));
  put(make_reset_status(board_));
  put(make_delay_port(board_));
  put(make_post_codes(board_));
  put(make_reset_control(board_));
  put(make_smbus(board_));
  put(make_cmos(board_));
  put(make_tpm(board_));
  put(make_controller_model(board_));
  put(make_phase_sampler(board_));
  put(make_rcven_lanes(board_));
  put(make_dram_model(board_));
  put(make_memory_check(board_));  // after the DRAM model, whose report it reads
  std::vector<std::pair<u8, Claim>> claims;
  // An owner is the device's index + 1, because 0 marks an unclaimed slot; lookups subtract the 1
  // again.
  for (size_t i = 0; i < devices_.size(); ++i)
    for (const Claim& c : devices_[i]->claims(*this)) claims.emplace_back(static_cast<u8>(i + 1), c);
  // Equal claims give an equal map, so it can be shared. Otherwise a new one replaces the cached
  // one, and machines still using the old one keep it alive through their shared_ptr.
  if (!t_routing.routing || t_routing.claims != claims) {
    auto r = std::make_shared<Routing>(Routing::empty());
    for (const auto& [owner, c] : claims) r->claim(owner, c);
    t_routing = {std::move(claims), std::move(r)};
  }
  use_routing(t_routing.routing);
  // The saved block goes in before the power cycle, so the devices' on_reset() already finds it in
  // CMOS.
  if (board_.saved_block) set_cmos_block(*board_.saved_block);
  reset(ResetKind::power_cycle);
}

Machine::~Machine() = default;

// Adds a device to a built machine; null is ignored. The device joins the list last, so a claim
// that throws leaves routing and devices unchanged. It is not reset here: its first on_reset()
// comes with the machine's next reset.
void Machine::add_device(std::unique_ptr<Device> d) {
  if (!d) return;
  // Owners are index + 1 in a u8 with 0 taken for unclaimed, which leaves room for 255.
  if (devices_.size() >= 255) throw std::logic_error("more than 255 devices on one machine");
  const std::vector<Claim> claims = d->claims(*this);
  const auto owner = static_cast<u8>(devices_.size() + 1);
  if (!claims.empty()) {
    // This machine's routing is its own from here on.
    auto r = std::make_shared<Routing>(*routing_);
    for (const Claim& c : claims) r->claim(owner, c);
    use_routing(std::move(r));
  }
  devices_.push_back(std::move(d));
}

// The raw slot pointers are valid only as long as routing_ holds their map. Replace the routing
// only through here, or they would still point into the old one.
void Machine::use_routing(std::shared_ptr<const Routing> r) {
  routing_ = std::move(r);
  for (unsigned f = 0; f < file_slots_.size(); ++f) file_slots_[f] = routing_->spaces[f].slots.data();
  port_slots_ = routing_->spaces[static_cast<unsigned>(Space::io)].slots.data();
}

void Machine::no_file(Space s) {
  throw std::logic_error(fmt::format("{} has no register file", space_name(s)));
}

// A store into a file that holds write-1-to-clear bits (D31F0).
void Machine::store_w1c(Space s, u32 offset, unsigned width, u32 value) {
  RegFile& f = file(s);
  const SpaceMap& m = routing_->spaces[static_cast<unsigned>(s)];
  for (unsigned i = 0; i < width; ++i) {
    auto byte = static_cast<u8>(value >> (8 * i));
    if (const u8 w1c = m.slots.at(offset + i).w1c; w1c != 0) {
      const u8 before = f.get8(offset + i);
      // A written 1 clears a w1c bit and a written 0 keeps it. With w1c 0x04 and 0x05 held,
      // writing 0x06 stores 0x02, while writing 0x02 stores 0x06.
      byte = static_cast<u8>((byte & ~w1c) | (before & w1c & ~byte));
    }
    f.put8(offset + i, byte);
  }
}

// The block's bytes lie at the CMOS indexes in kCmosIndex, in the order of that table; the mask
// drops bit 7 of an index. set_cmos_block() must use the same mapping.
std::array<u8, 16> Machine::cmos_block() const {
  std::array<u8, 16> b{};
  for (size_t i = 0; i < 16; ++i) b[i] = cmos_[kCmosIndex[i] & 0x7F];
  return b;
}
void Machine::set_cmos_block(const std::array<u8, 16>& b) {
  for (size_t i = 0; i < 16; ++i) cmos_[kCmosIndex[i] & 0x7F] = b[i];
}

void Machine::reset(ResetKind kind) {
  // What each device keeps across which reset: docs/reset-model.md.
  settle_devices();
  // Devices change the files one after another in the loop below, so each is given this copy to
  // see what a register held before the reset. Settling comes first so that its effects are in the
  // copy.
  const std::array<RegFile, 4> before = files_;
  const Reset r{kind, before};
  for (auto& d : devices_) d->on_reset(*this, r);
}

void Machine::settle_devices() {
  for (auto& d : devices_) d->settle(*this);
}

// Runs after the reset that precedes the boot, which could otherwise wipe the values. It changes
// the register file directly, untraced and without telling a device. Bits outside and_mask are
// cleared, then or_mask is set: 0x5A with 0xF0 and 0x03 becomes 0x53.
void Machine::apply_pokes(unsigned boot) {
  for (const Poke& p : board_.pokes) {
    if (p.boot != boot) continue;
    RegFile& r = regs(p.region);
    r.put(p.offset, p.width, (r.get(p.offset, p.width) & p.and_mask) | p.or_mask);
  }
}

void Machine::too_many_accesses() {
  throw StopSignal{Outcome::hang, fmt::format("more than {} accesses in one boot", kAccessLimit)};
}

void Machine::endless_poll(const Access& a) {
  // The device that owns the register may know what the poll waits for.
  std::string what;
  if (a.kind == Access::in) {
    const SpaceMap& io = routing_->spaces[static_cast<unsigned>(Space::io)];
    if (a.addr < io.size && io.slots[a.addr].owner != 0)
      what = devices_[io.slots[a.addr].owner - 1u]->endless_poll(Space::io, a.addr, a.width);
  } else {
    u32 offset = 0;
    if (const SpaceMap* s = decode(a.addr, offset); s != nullptr && s->slot(offset).owner != 0)
      what = devices_[s->slot(offset).owner - 1u]->endless_poll(s->id, offset, a.width);
  }
  if (what.empty())
    what = fmt::format("poll never ends: {} reads of {:08x} returned {:x}", kPollLimit, a.addr,
                       a.value);
  throw StopSignal{Outcome::hang, std::move(what)};
}

// The access goes to the sink, or into a slot the buffer grows for; the
// first access past the limit of a boot is recorded and ends the boot.
void Machine::record_slow(Access::Kind kind, unsigned width, u32 addr, u32 value) {
  // With a sink one slot is reused for every access and the buffer does not grow, so the accesses
  // are counted separately below.
  Access& a = sink_ != nullptr ? sink_slot_ : trace_.next();
  a.kind = kind;
  a.width = static_cast<u8>(width);
  a.addr = addr;
  a.value = value;
  if (sink_ != nullptr) {
    sink_->access(a);
    ++sink_accesses_;
  }
  if (boot_accesses() > kAccessLimit) [[unlikely]]
    too_many_accesses();
  check_poll(a);
}

void Machine::start_counting() {
  boot_first_ = trace_.size();
  sink_accesses_ = 0;
  // With a sink the buffer is left no room, so that accesses come through record_slow(), which
  // feeds the sink.
  trace_.stop_after(sink_ != nullptr ? 0 : kAccessLimit);
}

void Machine::fault(std::string message) { throw StopSignal{Outcome::fault, std::move(message)}; }

namespace {

// The width's bit in a claim's width mask; 0 for a width no claim can take.
constexpr u32 width_mask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace

// Works out why an access was refused and throws the reason. Each fault() call leaves the
// function, so the order of the tests matters: the last line is reached only when address,
// direction and width are fine in themselves and the access runs into another device's bytes.
void Machine::access_fault(const SpaceMap* s, const Slot* slot, bool write, u32 addr,
                           unsigned width, u32 value) {
  const unsigned bits = width * 8;
  if (s != nullptr && s->id == Space::io) {
    const char* op = write ? "out" : "in";
    if (slot == nullptr || slot->owner == 0) {
      if (write) fault(fmt::format("out{} {:04x} {:x}: no device at this port", bits, addr, value));
      fault(fmt::format("in{} {:04x}: no device at this port", bits, addr));
    }
    const u8 taken = static_cast<u8>((write ? slot->widths >> 4 : slot->widths) & kAnyWidth);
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
  // widths is what the owner takes, ok what its neighbours leave of that. Only widths can tell a
  // wrong width from an access that spans two devices.
  const u8 taken = static_cast<u8>((write ? slot->widths >> 4 : slot->widths) & kAnyWidth);
  if (taken == 0)
    fault(fmt::format("{}{} {:08x}: register not {}", op, bits, addr, write ? "written" : "read"));
  if ((taken & width_bit(width)) == 0)
    fault(fmt::format("{}{} {:08x}: width not taken by this register", op, bits, addr));
  fault(fmt::format("{}{} {:08x} spans registers of two devices", op, bits, addr));
}

u32 Machine::mem_read_slow(u32 addr, unsigned width) {
  u32 offset = 0;
  const SpaceMap* s = decode(addr, offset);
  const Slot* slot = s != nullptr ? &s->slot(offset) : nullptr;
  // access_fault() throws, so a refused read is not recorded and slot is not null below.
  if (slot == nullptr || (slot->ok & width_bit(width)) == 0 || offset + width > s->size)
      [[unlikely]]
    access_fault(s, slot, false, addr, width, 0);
  // A given answer replaces the whole read: the device is not asked, so what a read would change
  // in it does not happen. The answer is cut to the width, 0x1234 for a byte read becoming 0x34.
  if (answers_ != nullptr) [[unlikely]] {
    if (const std::optional<u32> given = answers_->answer(Access::read, addr, width)) {
      const u32 v = *given & width_mask(width);
      record(Access::read, width, addr, v);
      return v;
    }
  }
  const u32 v = static_cast<unsigned>(s->id) < kRegisterSpaces
                    ? read_register(static_cast<unsigned>(s->id), *slot, offset, width)
                    : devices_[slot->owner - 1u]->read(*this, s->id, offset, width);
  record(Access::read, width, addr, v);
  return v;
}

// Shows a byte without performing a read. The default knows only the register files; a device in
// another space has nothing to show unless it overrides this.
std::optional<u8> Device::peek(const Machine& m, Space s, u32 offset) const {
  if (static_cast<unsigned>(s) >= kRegisterSpaces) return std::nullopt;
  return static_cast<u8>(m.stored(s, offset, 1));
}

std::optional<u8> Machine::peek(u32 addr) const {
  u32 offset = 0;
  const SpaceMap* s = decode(addr, offset);
  if (s == nullptr || s->id == Space::dram) return std::nullopt;
  const u8 owner = s->slot(offset).owner;
  if (owner == 0) return std::nullopt;
  return devices_[owner - 1u]->peek(*this, s->id, offset);
}

// Puts a byte into a register file, untraced and past the owning device and any write-1-to-clear
// bits. Returns false for an address outside the register files. Devices settle first, so they do
// so from the state before the change.
bool Machine::poke(u32 addr, u8 value) {
  u32 offset = 0;
  const SpaceMap* s = decode(addr, offset);
  if (s == nullptr || static_cast<unsigned>(s->id) >= kRegisterSpaces) return false;
  settle_devices();
  files_[static_cast<unsigned>(s->id)].put8(offset, value);
  return true;
}

void Machine::mem_write_slow(u32 addr, unsigned width, u32 value) {
  // Memory and port writes share this count, which starts at 0 for each boot. It is at least 1
  // after the increment, so a cut_before_write_ of 0 means no cut. Counting comes first so that
  // the write that is cut is neither recorded nor carried out.
  if (++boot_writes_ == cut_before_write_) [[unlikely]]
    cut_before_write(Access::write, width, addr, value);
  u32 offset = 0;
  const SpaceMap* s = decode(addr, offset);
  const Slot* slot = s != nullptr ? &s->slot(offset) : nullptr;
  if (slot == nullptr || ((slot->ok >> 4) & width_bit(width)) == 0 || offset + width > s->size)
      [[unlikely]]
    access_fault(s, slot, true, addr, width, value);
  record(Access::write, width, addr, value);
  if (static_cast<unsigned>(s->id) < kRegisterSpaces)
    write_register(static_cast<unsigned>(s->id), *slot, offset, width, value);
  else
    devices_[slot->owner - 1u]->write(*this, s->id, offset, width, value);
}

u32 Machine::port_read_slow(u16 port, unsigned width) {
  const SpaceMap& s = routing_->spaces[static_cast<unsigned>(Space::io)];
  const Slot* slot = port < s.size ? &s.slots[port] : nullptr;
  if (slot == nullptr || (slot->ok & width_bit(width)) == 0) [[unlikely]]
    access_fault(&s, slot, false, port, width, 0);
  if (answers_ != nullptr) [[unlikely]] {
    if (const std::optional<u32> given = answers_->answer(Access::in, port, width)) {
      const u32 v = *given & width_mask(width);
      record(Access::in, width, port, v);
      return v;
    }
  }
  const u32 v = devices_[slot->owner - 1u]->read(*this, Space::io, port, width);
  record(Access::in, width, port, v);
  return v;
}

void Machine::port_write_slow(u16 port, unsigned width, u32 value) {
  if (++boot_writes_ == cut_before_write_) [[unlikely]]
    cut_before_write(Access::out, width, port, value);
  const SpaceMap& s = routing_->spaces[static_cast<unsigned>(Space::io)];
  const Slot* slot = port < s.size ? &s.slots[port] : nullptr;
  if (slot == nullptr || ((slot->ok >> 4) & width_bit(width)) == 0) [[unlikely]]
    access_fault(&s, slot, true, port, width, value);
  // Recorded before the device acts: a reset request notes the access count with this write
  // included, and halt() compares against it. Recorded later, every halt would seem to follow a
  // further access.
  record(Access::out, width, port, value);
  devices_[slot->owner - 1u]->write(*this, Space::io, port, width, value);
}

void Machine::note_progress(u8 code) {
  if (current_) {
    current_->progress.push_back(code);
    current_->last_progress = code;
  }
  // A fatal word counts only while it is the last thing posted; a progress code after it takes it
  // back.
  last_word_.reset();
  const PowerLoss& loss = board_.power_loss;
  // Only matching codes are counted, and run_boot() does not restart the count: with an occurrence
  // of 2 and a code posted once per boot, the power goes in the second boot.
  if (loss.progress && code == *loss.progress && ++power_loss_seen_ == loss.occurrence)
    throw StopSignal{Outcome::power_loss, ""};
}

// The power goes as the module is about to make the write: it never
// happens, and the trace ends with the access before it.
void Machine::cut_before_write(Access::Kind kind, unsigned width, u32 addr, u32 value) {
  const Access a{kind, static_cast<u8>(width), addr, value};
  throw StopSignal{Outcome::power_loss,
                   fmt::format("before write {} of the boot, {}", boot_writes_, format_access(a))};
}

void Machine::lose_power() {
  pending_reset_.reset();  // a reset the boot asked for never comes
  reset(ResetKind::power_loss);
  // The machine has now been through its reset, so boot() skips the power cycle for a cold boot
  // that follows.
  powered_off_ = true;
}

void Machine::note_post_word(u16 word) { last_word_ = word; }

// Bit 3 selects the kind: 0x0E asks for a full reset, 0x06 for a warm one. A later request
// replaces an earlier one, and nothing is reset until run() acts on it.
void Machine::note_reset_request(u8 value) {
  if (current_) current_->reset_requests.push_back({value, current_->last_progress});
  pending_reset_ = (value & 0x08) != 0 ? ResetKind::full : ResetKind::warm;
  reset_request_at_ = boot_accesses();
}

void Machine::halt() {
  if (last_word_ && (*last_word_ >> 8) == kFatalHigh) {
    if (current_) current_->fatal_code = static_cast<u8>(*last_word_ & 0xFF);
    throw StopSignal{Outcome::fatal, ""};
  }
  // Equal counts mean no access came after the reset request, so the module is waiting for the
  // reset. After even one more access it is a plain halt.
  if (reset_request_at_ == boot_accesses()) throw StopSignal{Outcome::reset_wait, ""};
  throw StopSignal{Outcome::halted, ""};
}

// Without a sink a note is kept with the number of accesses before it, by which trace_text() finds
// its place.
void Machine::annotate(std::string text) {
  if (sink_)
    sink_->note(text);
  else
    notes_.emplace_back(trace_.size(), std::move(text));
}

std::string hex_bytes(const void* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  auto* b = static_cast<const u8*>(p);
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[b[i] >> 4];
    s[2 * i + 1] = kDigits[b[i] & 0xF];
  }
  return s;
}

BootResult Machine::boot(BootKind kind) {
  switch (kind) {
    case BootKind::cold:
      // The first boot, and one after a power loss, start from a machine
      // that is off.
      if (!powered_off_) reset(ResetKind::power_cycle);
      break;
    case BootKind::power_cycle: reset(ResetKind::power_cycle); break;
    case BootKind::resume: reset(ResetKind::resume); break;
    case BootKind::warm_reset: reset(ResetKind::warm); break;
  }
  // Without a mode set by the board only a resume gets 1; a warm reset gets 0 like a cold boot.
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
  powered_off_ = false;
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
  // Poll, write and reset records must not carry over from the boot before. The trace does go on,
  // which is why start_counting() notes where this boot begins.
  same_reads_ = 0;
  last_read_key_ = kNoRead;
  start_counting();
  boot_writes_ = 0;
  const PowerLoss& loss = board_.power_loss;
  cut_before_write_ = loss.write && loss.boot == res.index ? *loss.write : 0;
  last_word_.reset();
  reset_request_at_ = kNoResetRequest;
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
  // res is a local, so the pointer must go before the return. From here on note_progress() no
  // longer adds to the result.
  current_ = nullptr;
  settle_devices();
  res.accesses = boot_accesses();
  res.input_after = in;
  res.output = out;
  res.output_written = std::memcmp(&out, &untouched, sizeof out) != 0;
  res.cmos_block_after = cmos_block();
  // Runs in device order with the outcome and output already filled in, so a later device can
  // build on what an earlier one reported.
  for (auto& d : devices_) d->on_boot_end(*this, res);
  std::string end = outcome_name(res.outcome);
  if (res.outcome == Outcome::fatal && res.fatal_code)
    end = fmt::format("fatal {:02x}", *res.fatal_code);
  if (!res.detail.empty()) end += " (" + res.detail + ")";
  annotate("end " + end);
  if (res.outcome == Outcome::completed && res.output_written)
    annotate(fmt::format("output {}", hex_bytes(&out, sizeof out)));
  // Copied before lose_power(), whose reset would otherwise replace the registers as the boot left
  // them.
  res.mc = mc();
  res.hb = hb();
  res.d31f0 = d31f0();
  res.d31f3 = d31f3();
  if (res.outcome == Outcome::power_loss) lose_power();
  return res;
}

// Runs any function with the bookkeeping of a boot but without its surroundings: no reset, no new
// boot number, no pokes, no on_boot_start() or on_boot_end(). What devices report at the end of a
// boot is therefore not in the result.
BootResult Machine::call(const std::function<void()>& fn) {
  BootResult res;
  res.call = true;
  res.index = boot_number_;
  current_ = &res;
  same_reads_ = 0;
  last_read_key_ = kNoRead;
  start_counting();
  boot_writes_ = 0;
  cut_before_write_ = 0;  // a power loss cuts boots, not calls
  last_word_.reset();
  reset_request_at_ = kNoResetRequest;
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
  settle_devices();
  res.accesses = boot_accesses();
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
  // Ends a chain of boots that each ask for another reset: one scenario entry gives at most 1 + 4
  // results.
  constexpr int kMaxResetChain = 4;
  results.reserve(kinds.size() * 2);
  for (BootKind k : kinds) {
    results.push_back(boot(k));
    // A requested reset takes effect once the module has run to its end; the
    // platform then boots again with the same boot mode.
    for (int chain = 0; chain < kMaxResetChain && pending_reset_; ++chain) {
      const ResetKind rk = *pending_reset_;
      pending_reset_.reset();
      reset(rk);
      // The mode comes from the input as it was before the last boot, so a change the module made
      // to it does not carry over.
      results.push_back(run_boot(k, rk, results.back().input_before.boot_mode));
    }
  }
  return results;
}

// Values are padded to two hex digits per byte, so their length shows the width: a byte write of 5
// to port 0x80 reads "out8 0080 05".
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
  const std::span<const Access> trace = trace_.view();
  out.reserve(trace.size() * 18);
  size_t note = 0;
  auto flush_notes = [&](size_t upto) {
    // A note made after n accesses comes out just before access n. This relies on notes_ being in
    // order of position, which annotate() keeps by appending.
    while (note < notes_.size() && notes_[note].first <= upto) {
      out += "# " + notes_[note].second + "\n";
      ++note;
    }
  };
  for (size_t i = 0; i < trace.size(); ++i) {
    flush_notes(i);
    out += format_access(trace[i]);
    out += '\n';
  }
  // Notes made after the last access, such as a boot's "end" line, carry the trace's full length
  // and come out only here.
  flush_notes(trace_.size());
  return out;
}

}  // namespace sim
