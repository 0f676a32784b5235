// Seeds of every target, written in the byte layouts fuzz/harness.cpp reads.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "fuzz/harness.hpp"
#include "sim/rates.hpp"
#include "sim/read_answers.hpp"

namespace fuzzh {

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using Kind = sim::BootKind;

// Turns an image name into the slot byte the harness reads: index plus one, because 0 is left for
// an empty slot. The third name gives 3. A name that is not shipped throws, so a renamed image
// stops the seed writing instead of quietly picking another DIMM.
u8 image_pick(const std::string& name) {
  const auto& names = shipped_image_names();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) throw std::runtime_error("no shipped SPD image " + name);
  return static_cast<u8>(it - names.begin() + 1);
}

// ---- whole boots ------------------------------------------------------------

// Offsets of the boot layout (run_boot).
struct BootAt {
  // Each field ends where the next begins, so moving one shifts every later one: four picks at 6
  // to 9, 48 XOR bytes at 11 to 58, the 16-byte saved block at 60 to 75, and 56 bytes of input
  // record at 76 to 131. The layout is 138 bytes long.
  static constexpr std::size_t shape = 0, kinds = 1, straps = 2, timing = 3, hb_e9 = 4, hb_e3 = 5;
  static constexpr std::size_t picks = 6, xor_slot = 10, flips = 11, block_flags = 59, block = 60;
  static constexpr std::size_t input = 76, comp = 132, sampler = 133, prep = 134;
  static constexpr std::size_t loss = 135, loss_code = 136, loss_count = 137, size = 138;
};
static_assert(BootAt::hb_e9 + 1 == BootAt::hb_e3 && BootAt::hb_e3 + 1 == BootAt::picks,
              "the straps HB 0xE9 and 0xE3 lie between the timing byte and the slot picks");

// Builds one boot input by patching a full-length default. The setters return the object so they
// chain, and each touches its own bits, so a later call on the same field replaces the earlier
// one, except strap(), which only adds.
struct BootSeed {
  std::vector<u8> b;
  BootSeed() : b(BootAt::size, 0) {
    b[BootAt::straps] = 2;
    // Two fields share this byte above the low three bits: 3 in bits 3 to 5 and 1 in bits 6 and 7,
    // giving 0x58. The low three bits stay 0 until readback() fills them.
    b[BootAt::timing] = 3u << 3 | 1u << 6;
    b[BootAt::picks + 0] = b[BootAt::picks + 2] = image_pick("ddr2-800-555_1gb-x8_1r");
    const auto& block = default_block();
    // The block bytes are filled in although block_flags stays 0, so a mutation that sets only the
    // flag already meets a well-formed block.
    std::copy(block.begin(), block.end(), b.begin() + BootAt::block);
    b[BootAt::comp] = 3;
    b[BootAt::sampler] = 2;
    b[BootAt::prep] = 2;
  }
  // Packs one to four boots: the count less one goes in the low two bits of the shape byte, and
  // each kind takes two bits, the first boot lowest. For {cold, warm_reset} the count field is 1
  // and warm_reset sits in bits 2 and 3. An empty list would make the subtraction wrap.
  BootSeed& scenario(std::initializer_list<Kind> kinds) {
    b[BootAt::shape] = static_cast<u8>((b[BootAt::shape] & ~3u) | (kinds.size() - 1));
    unsigned i = 0;
    b[BootAt::kinds] = 0;
    for (Kind k : kinds) b[BootAt::kinds] |= static_cast<u8>(static_cast<unsigned>(k) << (2 * i++));
    return *this;
  }
  // The code must be 0 to 7. It is not masked, so a larger one would spill into the strap bits
  // from 0x08 up.
  BootSeed& fsb(u8 code) {
    b[BootAt::straps] = static_cast<u8>((b[BootAt::straps] & ~7u) | code);
    return *this;
  }
  // Adds a flag to those already set. Since fsb() clears only the low three bits, the two can be
  // called in either order.
  BootSeed& strap(u8 bit) {
    b[BootAt::straps] |= bit;
    return *this;
  }
  // Sets the top strap bit and puts the frequency code in the low three bits of the timing byte,
  // keeping the fields above. On a default seed, readback(5) turns the timing byte from 0x58 into
  // 0x5D.
  BootSeed& readback(u8 freq) {
    b[BootAt::straps] |= 0x80;
    b[BootAt::timing] = static_cast<u8>((b[BootAt::timing] & ~7u) | freq);
    return *this;
  }
  BootSeed& slots(const std::string& a, const std::string& b1, const std::string& c,
                  const std::string& d) {
    // The second parameter is called b1 because b is the byte vector being written. An empty name
    // stores 0, which leaves that slot without a DIMM.
    const std::string names[4] = {a, b1, c, d};
    for (unsigned s = 0; s < 4; ++s)
      b[BootAt::picks + s] = names[s].empty() ? 0 : image_pick(names[s]);
    return *this;
  }
  // The mask is XORed into an SPD byte, so a caller passes old ^ new. There is one slot byte for
  // all masks: a second call for another slot would move the earlier masks there too. `byte` must
  // stay below 48, or the write lands on block_flags and beyond.
  BootSeed& flip(unsigned slot, unsigned byte, u8 mask) {
    b[BootAt::xor_slot] = static_cast<u8>(slot);
    b[BootAt::flips + byte] = mask;
    return *this;
  }
  BootSeed& block(const std::array<u8, 16>& blk) {
    b[BootAt::block_flags] = 1;
    std::copy(blk.begin(), blk.end(), b.begin() + BootAt::block);
    return *this;
  }
  // Loses power at a given occurrence of a progress code. The occurrence is stored less one, so
  // (0x22, 2) gives the bytes 01 22 01.
  BootSeed& power_loss(u8 code, unsigned occurrence = 1) {
    b[BootAt::loss] = 1;
    b[BootAt::loss_code] = code;
    b[BootAt::loss_count] = static_cast<u8>(occurrence - 1);
    return *this;
  }
  // Before write `write` (from 1) of boot `boot` (1 to 4).
  BootSeed& power_loss_write(unsigned write, unsigned boot = 1) {
    // Uses the same three bytes as power_loss(), so whichever is called last wins. Here the code
    // and count bytes together hold write - 1, low byte first. Write 300 of boot 2 gives a loss
    // byte of 0x06, then 299 = 0x012B as 2B 01.
    b[BootAt::loss] = static_cast<u8>(0x02 | (boot - 1) << 2);
    b[BootAt::loss_code] = static_cast<u8>(write - 1);
    b[BootAt::loss_count] = static_cast<u8>((write - 1) >> 8);
    return *this;
  }
  // `offset` is a position inside ddr2::MemInitInput, and the value is stored low byte first. A
  // field wider than one byte needs its width passed: 512 with width 4 becomes 00 02 00 00, while
  // the default width would keep only the low 00.
  BootSeed& input(std::size_t offset, std::uint32_t value, unsigned width = 1) {
    for (unsigned i = 0; i < width; ++i)
      b[BootAt::input + offset + i] = static_cast<u8>(value >> (8 * i));
    return *this;
  }
};

// The hardware writes of boot `boot` (from 1) of a seed, as trace lines in
// order.
std::vector<std::string> boot_writes(const BootSeed& seed, unsigned boot) {
  const auto r = run(Target::boot, seed.b, [](sim::Machine&) {});
  std::vector<std::string> writes;
  std::istringstream lines(r.trace);
  unsigned at = 0;
  for (std::string line; std::getline(lines, line);) {
    // Each "# boot " line starts the next boot, so `at` is 0 until the first one and writes traced
    // before it are not counted. Asking for a boot the run never reached gives an empty list.
    if (line.rfind("# boot ", 0) == 0) ++at;
    if (at == boot && (line.rfind("w", 0) == 0 || line.rfind("out", 0) == 0)) writes.push_back(line);
  }
  return writes;
}

// The names matter beyond the corpus files: answers_bases() picks its boots from this list by
// name, so renaming a seed here needs the same change there.
std::vector<Seed> boot_seeds() {
  const std::string r1 = "ddr2-800-555_1gb-x8_1r", r2 = "ddr2-800-555_1gb-x8_2r";
  std::vector<Seed> s;
  auto add = [&](std::string name, const BootSeed& seed) { s.push_back({std::move(name), seed.b}); };
  const auto off = [](auto member) { return static_cast<std::size_t>(member); };
  const std::size_t freq_override = off(offsetof(ddr2::MemInitInput, freq_override));
  const std::size_t cas_override = off(offsetof(ddr2::MemInitInput, cas_override));
  const std::size_t alt_mode = off(offsetof(ddr2::MemInitInput, alt_mode_select));
  const std::size_t hole = off(offsetof(ddr2::MemInitInput, pci_hole_mb));
  const std::size_t gfx = off(offsetof(ddr2::MemInitInput, gfx_mem_mb));
  const std::size_t gtt = off(offsetof(ddr2::MemInitInput, gtt_mem_mb));

  add("cold", BootSeed());
  add("cold-resume", BootSeed().scenario({Kind::cold, Kind::resume}));
  add("resume-from-cmos", BootSeed().scenario({Kind::resume}).block(default_block()));
  add("warm-start", BootSeed().scenario({Kind::cold, Kind::warm_reset}));
  add("warm-start-resume", BootSeed().scenario({Kind::cold, Kind::warm_reset, Kind::resume}));
  add("power-cycle", BootSeed().scenario({Kind::cold, Kind::power_cycle}));
  add("reset-power-failure", BootSeed().strap(0x40));
  add("rev0-warm-start", BootSeed().strap(0x08).scenario({Kind::cold, Kind::warm_reset}));
  add("rev0-smbus", BootSeed().strap(0x10));
  add("no-tpm", BootSeed().strap(0x20));
  // Code 2 is what the default seed already carries, so fsb-code-2 has the same bytes as cold. The
  // same holds for freq-override-0 below.
  for (u8 fsb = 0; fsb < 4; ++fsb) add(fmt::format("fsb-code-{}", fsb), BootSeed().fsb(fsb));
  for (const char* speed : {"533-444", "667-555", "800-555"})
    for (u8 fsb = 0; fsb < std::size(sim::kFsbRates); ++fsb) {  // the served codes, 0 up
      const std::string img = fmt::format("ddr2-{}_1gb-x8_1r", speed);
      add(fmt::format("{}-fsb-code-{}", speed, fsb), BootSeed().fsb(fsb).slots(img, "", img, ""));
    }
  for (u8 f = 0; f < 5; ++f)
    add(fmt::format("freq-override-{}", f), BootSeed().input(freq_override, f));
  for (u8 f = 0; f < 8; ++f) add(fmt::format("freq-readback-{}", f), BootSeed().readback(f));
  add("alt-tables", BootSeed().input(alt_mode, 2));
  add("alt-tables-rev0-cl4-800", BootSeed().input(alt_mode, 2).input(cas_override, 2).strap(0x08));
  add("alt-tables-rev0-533", BootSeed().input(alt_mode, 2).strap(0x08).input(freq_override, 1));
  add("four-dual-rank", BootSeed().slots(r2, r2, r2, r2));
  add("four-dual-rank-resume", BootSeed().slots(r2, r2, r2, r2).scenario({Kind::cold, Kind::resume}));
  add("channel1-only", BootSeed().slots("", "", r1, ""));
  add("no-dimm", BootSeed().slots("", "", "", ""));
  add("mixed", BootSeed().slots("ddr2-533-444_512mb-x8_2r", "ddr2-667-555_512mb-x16_1r_8b",
                                "ddr2-800-666_2gb-x8_2r", "ddr2-800-555_256mb-x16_2r"));
  // SPD byte 13 is the device width; the default image holds 8 there, and 8 ^ 4 = 0x0C turns it
  // into 4.
  add("x4", BootSeed().flip(0, 13, 8 ^ 4));
  // SPD byte 2 is the memory type, 8 for DDR2 and 7 for DDR, so the mask is 0x0F.
  add("ddr1", BootSeed().flip(0, 2, 8 ^ 7));
  add("graphics", BootSeed().input(hole, 512, 4).input(gfx, 8, 2).input(gtt, 2, 2));
  add("map-request", BootSeed().input(hole, 512, 4).input(gfx, 9, 2));
  auto damaged = default_block();
  // Replaces the low seven bits of byte 8 with 10 and keeps its top bit, so only one field differs
  // from a block the module itself wrote.
  damaged[8] = static_cast<u8>((damaged[8] & 0x80) | 10);
  add("damaged-block", BootSeed().scenario({Kind::resume}).block(damaged));
  // The second cold boot and the resume give the module a chance to run again after the loss, and
  // to come back from whatever block is then saved.
  for (const u8 code : {u8{0x01}, u8{0x03}, u8{0xDD}, u8{0x22}, u8{0x24}, u8{0x38}, u8{0x44}, u8{0x45}})
    add(fmt::format("power-loss-after-{:02x}", code),
        BootSeed().scenario({Kind::cold, Kind::cold, Kind::resume}).power_loss(code));
  add("power-loss-in-resume", BootSeed().scenario({Kind::cold, Kind::resume, Kind::resume}).power_loss(0x22, 2));
  {
    // Losses at writes of a cold boot: the first, the saved block's first
    // and middle port writes, and the last (the end of the call); one in
    // the middle of a resume.
    const auto cold = BootSeed().scenario({Kind::cold, Kind::cold, Kind::resume});
    // A first run without any loss shows which writes the boot makes, so the positions below
    // follow the module when its write sequence changes.
    const auto writes = boot_writes(cold, 1);
    // The search needs the whole trace line to match, so it depends on the trace's format. Adding
    // one turns the index into the count from 1 that power_loss_write() takes.
    const auto save = static_cast<unsigned>(
        std::find(writes.begin(), writes.end(), "out8 0072 85") - writes.begin() + 1);
    const auto last = static_cast<unsigned>(writes.size());
    // Each seed starts from its own copy of `cold`, so no loss point carries over to the next.
    for (const auto& [name, at] : {std::pair{"first", 1u}, std::pair{"save-start", save},
                                   std::pair{"save-middle", save + 15}, std::pair{"last", last}})
      add(fmt::format("power-loss-write-{}", name), BootSeed(cold).power_loss_write(at));
    const auto resume = BootSeed().scenario({Kind::cold, Kind::resume, Kind::resume});
    // Counts the writes of boot 2, the first resume, and takes half: with 100 writes the power
    // goes before the 50th.
    const auto resume_writes = static_cast<unsigned>(boot_writes(resume, 2).size());
    add("power-loss-write-resume", BootSeed(resume).power_loss_write(resume_writes / 2, 2));
  }
  auto slow = BootSeed();
  slow.b[BootAt::comp] = 7;
  slow.b[BootAt::sampler] = 7;
  slow.b[BootAt::prep] = 7;
  // Both timing fields are set to the largest value their bits hold, 7 in three bits and 3 in two,
  // which makes 0xF8.
  slow.b[BootAt::timing] = 7u << 3 | 3u << 6;
  add("slow-devices", slow);
  return s;
}

// ---- whole boots with every read answered from the input -------------------

// The first reads of every register a boot of the seed reads, as the model
// answered them: the seed boots as on the model, and every byte a mutation
// changes is a register answering otherwise.
constexpr std::size_t kAnswersPerRegister = 2;

// What a boot of the seed showed on the model: every register it read, with
// the first answers the model gave (in the order of the first reads), and
// the progress codes it wrote.
struct ModelBoot {
  std::vector<sim::ByteStreamAnswers::Stream> reads;
  std::set<u8> progress;
};

// Boots the seed and rebuilds, from the trace text, the answer streams the model gave. Reads from
// all boots of the run go into one stream per register, and the progress codes of all boots are
// merged.
ModelBoot model_boot(const std::vector<u8>& boot) {
  const auto r = run(Target::boot, boot, [](sim::Machine&) {});
  ModelBoot out;
  for (const auto& b : r.boots) out.progress.insert(b.progress.begin(), b.progress.end());
  std::map<std::tuple<int, std::uint32_t, unsigned>, sim::ByteStreamAnswers::Stream> streams;
  // The map sorts by key, so the order of first reads has to be kept separately.
  std::vector<std::tuple<int, std::uint32_t, unsigned>> order;
  std::istringstream lines(r.trace);
  for (std::string line; std::getline(lines, line);) {
    // "r32 fed14c00 00000002" or "in8 0500 02"
    const bool mem = line.rfind('r', 0) == 0, port = line.rfind("in", 0) == 0;
    if (!mem && !port) continue;
    std::istringstream f(line.substr(port ? 2 : 1));
    unsigned bits = 0;
    std::string addr, value;
    f >> bits >> addr >> value;
    // Space and width are part of the key: port 0x500 and memory address 0x500 are different
    // registers, and an 8-bit read of an address gets a stream apart from a 32-bit one.
    const auto key = std::make_tuple(port ? 1 : 0, static_cast<std::uint32_t>(std::stoul(addr, nullptr, 16)), bits / 8);
    auto [it, fresh] = streams.try_emplace(key);
    if (fresh) {
      it->second.kind = port ? sim::Access::in : sim::Access::read;
      it->second.addr = std::get<1>(key);
      it->second.width = bits / 8;
      order.push_back(key);
    }
    auto& bytes = it->second.bytes;
    // Keeps the first two answers, at most 8 bytes for a 32-bit register. Later reads find the
    // stream used up and get the model's own value, which keeps polled registers from swelling the
    // seed.
    if (bytes.size() >= kAnswersPerRegister * (bits / 8)) continue;
    const auto v = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
    // Low byte first, so "r32 fed14c00 00000002" adds 02 00 00 00.
    for (unsigned i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
  }
  for (const auto& k : order) out.reads.push_back(streams.at(k));
  return out;
}

// The boot seeds the answers target starts from, with what each showed on
// the model: between them every path of the boot flow (cold, resume, warm
// start, revision 0, four ranks, the alternative tables, each FSB class,
// the power-failure reset). Booted once.
struct AnswersBase {
  Seed seed;
  ModelBoot model;
};
const std::vector<AnswersBase>& answers_bases() {
  // Built on the first call and kept, because every entry costs a whole boot and both
  // answer_seeds() and dictionary() need the list.
  static const std::vector<AnswersBase> bases = [] {
    // These must match names given in boot_seeds(); a name without a match simply selects nothing.
    static const std::set<std::string> chosen = {"cold", "cold-resume", "warm-start", "rev0-warm-start",
                                                 "rev0-smbus", "four-dual-rank", "alt-tables", "fsb-code-0",
                                                 "533-444-fsb-code-1", "reset-power-failure"};
    std::vector<AnswersBase> v;
    for (auto& seed : boot_seeds())
      if (chosen.count(seed.name)) {
        // Must come before the push_back, which moves the seed's bytes away.
        ModelBoot m = model_boot(seed.bytes);
        v.push_back({std::move(seed), std::move(m)});
      }
    return v;
  }();
  return bases;
}

// Appends the encoded streams to the boot layout. That works because a BootSeed always has its
// full 138 bytes: with a shorter prefix, the first stream bytes would be read as boot fields.
std::vector<Seed> answer_seeds() {
  std::vector<Seed> s;
  for (const auto& base : answers_bases()) {
    auto bytes = base.seed.bytes;
    const auto answers = sim::ByteStreamAnswers::encode(base.model.reads);
    bytes.insert(bytes.end(), answers.begin(), answers.end());
    s.push_back({base.seed.name, bytes});
  }
  return s;
}

}  // namespace

// ---- dictionaries ------------------------------------------------------------

// Entries of the boot and answers targets, as their input layouts carry
// them: a power loss at each progress code the seeds' boots write (the
// loss flag and the code), the SPD byte values of the shipped images, and
// the changes the boot target's XOR bytes make between two shipped images
// at the same SPD byte; for answers also the header of a one-answer record
// of every register the seeds' boots read.
std::vector<DictEntry> dictionary(Target t) {
  std::vector<DictEntry> d;
  if (t != Target::boot && t != Target::answers) return d;
  std::set<u8> progress;
  std::vector<sim::ByteStreamAnswers::Stream> reads;
  std::set<std::tuple<int, std::uint32_t, unsigned>> seen;
  for (const auto& base : answers_bases()) {
    progress.insert(base.model.progress.begin(), base.model.progress.end());
    for (const auto& r : base.model.reads)
      if (seen.insert({r.kind, r.addr, r.width}).second) reads.push_back(r);
  }
  // The two bytes are neighbours in the boot layout (loss, then loss_code), so one insertion at
  // the right place arms the loss.
  for (const u8 code : progress) d.push_back({fmt::format("power_loss_at_{:02x}", code), {0x01, code}});

  const auto& images = shipped_images();
  std::set<u8> values, changes;
  for (std::size_t n = 0; n < ddr2::kSpdBytesRead; ++n)
    for (const auto& a : images) {
      values.insert(a[n]);
      // Equal bytes are skipped, so the mask 0, which changes nothing, never becomes an entry.
      // Values of 0x3D and 0x30 at one position would give 0x0D; the set drops the repeat from the
      // swapped pair.
      for (const auto& b : images)
        if (a[n] != b[n]) changes.insert(static_cast<u8>(a[n] ^ b[n]));
    }
  std::set<u8> bytes = changes;
  // In the answers target an SPD byte can also arrive directly as the answer to a read, so the
  // plain values are useful there and not only the XOR masks.
  if (t == Target::answers) bytes.insert(values.begin(), values.end());
  for (const u8 v : bytes) d.push_back({fmt::format("spd_{}{:02x}", t == Target::boot ? "xor_" : "", v), {v}});

  if (t == Target::answers) {
    for (auto r : reads) {
      // Encodes one answer of zero bytes and then cuts those bytes off the end, leaving the header
      // alone. This relies on the encoder putting the answer bytes last. `r` is a copy, so the
      // collected streams are not changed.
      r.bytes.assign(r.width, 0);
      auto header = sim::ByteStreamAnswers::encode({r});
      header.resize(header.size() - r.width);
      // Gives names such as in8_0500 and r32_fed14c00, with four address digits for a port and
      // eight for memory.
      d.push_back({fmt::format("{}{}_{:0{}x}", r.kind == sim::Access::in ? "in" : "r", r.width * 8, r.addr,
                               r.kind == sim::Access::in ? 4 : 8),
                   header});
    }
  }
  return d;
}

// Writes every byte as a hex escape, so no value needs quoting of its own: the entry for code 0x22
// reads power_loss_at_22="\x01\x22". A target without entries gets only the header line.
std::string dictionary_text(Target t) {
  const char* name = "";
  for (const auto& n : kTargets)
    if (n.target == t) name = n.name;
  std::string out = fmt::format("# Dictionary of the {} target, written by ddr2_fuzz_seeds --dict.\n", name);
  for (const auto& e : dictionary(t)) {
    out += e.name + "=\"";
    for (const u8 b : e.bytes) out += fmt::format("\\x{:02x}", b);
    out += "\"\n";
  }
  return out;
}

namespace {

// ---- four-slot analysis ----------------------------------------------------

std::vector<u8> spd_bytes(u8 flags, u8 fsb, const std::vector<std::vector<u8>>& slots,
                          u8 freq_override = 0, u8 smbus = 1, u8 fault_byte = 0) {
  // Eight header bytes come first, then four SPD images of kSpdBytesRead bytes each. The low four
  // bits of `flags` say which slots are populated: 0x05 is slots 0 and 2, 0x0F all four.
  std::vector<u8> b = {flags, 0, fsb, 0, smbus, fault_byte, 0x04, freq_override};
  for (unsigned s = 0; s < 4; ++s) {
    // All four images are always present, whatever the flags say, so setting one slot bit is
    // enough to add a working DIMM. Slots not passed in get the default image, and each image must
    // hold at least kSpdBytesRead bytes.
    const auto& img = s < slots.size() ? slots[s] : default_image();
    b.insert(b.end(), img.begin(), img.begin() + ddr2::kSpdBytesRead);
  }
  return b;
}

std::vector<Seed> spd_seeds() {
  std::vector<Seed> s;
  const auto& images = shipped_images();
  const auto& names = shipped_image_names();
  for (std::size_t i = 0; i < images.size(); ++i)
    s.push_back({"slots-0-2-" + names[i], spd_bytes(0x05, 2, {images[i], images[i], images[i], images[i]})});
  // image_pick() counts from 1, so one is taken off to index the list.
  const auto r2 = images[image_pick("ddr2-800-555_1gb-x8_2r") - 1u];
  s.push_back({"four-dual-rank", spd_bytes(0x0F, 2, {r2, r2, r2, r2})});
  for (u8 fsb = 0; fsb < 8; ++fsb) s.push_back({fmt::format("fsb-code-{}", fsb), spd_bytes(0x05, fsb, {})});
  for (u8 f = 0; f < 5; ++f) s.push_back({fmt::format("freq-override-{}", f), spd_bytes(0x05, 2, {}, f)});
  s.push_back({"rev0-smbus", spd_bytes(0x15, 2, {})});
  s.push_back({"rev0-host-bridge", spd_bytes(0x25, 2, {})});
  s.push_back({"smbus-error", spd_bytes(0x05, 2, {}, 0, 0x05, 20)});
  s.push_back({"no-dimm", spd_bytes(0x00, 2, {})});
  auto straps = spd_bytes(0x0F, 2, {r2, r2, r2, r2});
  // Byte 1 has no parameter in spd_bytes() and is 0 in every other seed, so it is patched
  // afterwards.
  straps[1] = 0x30;
  s.push_back({"straps-one-slot", straps});
  return s;
}

// ---- saved block restore ---------------------------------------------------

std::array<u8, 16> block_of(const std::vector<std::optional<std::vector<u8>>>& slots, u16 fsb_mts) {
  // Gets a block by booting a simulated board and reading what its first boot left in CMOS, so the
  // seeds follow the module's block format without describing it here. Slots past the fourth are
  // ignored.
  sim::Board b;
  for (std::size_t i = 0; i < slots.size() && i < 4; ++i) b.spd[i] = slots[i];
  b.fsb_mts = fsb_mts;
  sim::Machine m(b);
  return m.run().at(0).cmos_block_after;
}

std::vector<Seed> restore_seeds() {
  std::vector<Seed> s;
  const auto& images = shipped_images();
  const auto& names = shipped_image_names();
  auto add = [&](std::string name, const std::array<u8, 16>& block, u8 fsb, u8 flags, u8 warm = 0,
                 u8 save = 0) {
    // The layout is the 16 block bytes followed by the FSB code, flags, the warm byte and the save
    // byte twice, 21 bytes in all.
    std::vector<u8> b(block.begin(), block.end());
    b.insert(b.end(), {fsb, flags, warm, save, save});
    s.push_back({std::move(name), b});
  };
  add("default", default_block(), 2, 0);
  add("default-rev0", default_block(), 2, 1);
  add("warm-start", default_block(), 2, 0, 0x07, 0x05);
  add("warm-start-needs-reset", default_block(), 2, 0, 0x01, 0x05);
  add("warm-start-rev0", default_block(), 2, 1, 0x07, 0x05);
  add("warm-start-rev0-reset-done", default_block(), 2, 1, 0x0F, 0x05);
  for (const char* n : {"ddr2-533-444_512mb-x8_2r", "ddr2-667-555_512mb-x16_1r_8b", "ddr2-800-555_2gb-x16_2r",
                        "ddr2-800-666_2gb-x8_2r"}) {
    const auto& img = images[image_pick(n) - 1u];
    for (const sim::FsbRate& fsb : sim::kFsbRates) {
      // The block is made at the same FSB rate whose code the seed carries, so the two agree and
      // the restore is not working from a mismatch.
      const auto block = block_of({img, img, img, img}, fsb.mts);
      add(fmt::format("{}-fsb-{}", n, fsb.mts), block, fsb.code, 0);
    }
  }
  (void)names;
  auto damaged = default_block();
  // The frequency code is in the low three bits of byte 0; the bits above it are kept, so only the
  // frequency is wrong.
  damaged[0] = static_cast<u8>((damaged[0] & ~0x07) | 4);
  add("damaged-freq", damaged, 2, 0);
  auto zero_freq = default_block();
  zero_freq[0] = static_cast<u8>(zero_freq[0] & ~0x07);
  add("freq-0", zero_freq, 2, 0);
  std::array<u8, 16> empty{};
  // Byte 0 is kept so that the block still names a frequency; everything else is 0, including
  // whatever tells which ranks are present.
  empty[0] = default_block()[0];
  add("no-ranks", empty, 2, 0);
  return s;
}

// ---- input record and overrides --------------------------------------------

std::vector<Seed> override_seeds() {
  std::vector<Seed> s;
  auto add = [&](std::string name, u8 flags, const ddr2::MemInitInput& in, u8 warm = 0) {
    std::vector<u8> b = {flags};
    // The record is copied as it lies in memory, so the seeds follow any change to the struct's
    // layout and must be written again after one.
    const auto* p = reinterpret_cast<const u8*>(&in);
    b.insert(b.end(), p, p + sizeof in);
    // The two save bytes are 0x05 only when a warm value is given, as in restore_seeds().
    b.insert(b.end(), {warm, warm ? u8{0x05} : u8{0}, warm ? u8{0x05} : u8{0}});
    const auto& block = default_block();
    b.insert(b.end(), block.begin(), block.end());
    const auto spd = spd_bytes(0x05, 2, {});
    // The block and the SPD bytes are both always written, so flipping the flag between analysed
    // and restored leaves either path with complete input.
    b.insert(b.end(), spd.begin(), spd.end());
    s.push_back({std::move(name), b});
  };
  ddr2::MemInitInput in{};
  add("analysed", 0, in);
  add("restored", 1, in);
  add("analysed-warm", 0, in, 0x07);
  add("restored-warm", 1, in, 0x07);
  // Odd values run on the analysed path and even ones on the restored path. For v = 3, CAS, tRCD
  // and tRP are 3, tRAS is 6 and tRFC 24; v = 8 ends at 16 and 64.
  for (u8 v = 1; v < 9; ++v) {
    ddr2::MemInitInput o{};
    o.cas_override = o.trcd_override = o.trp_override = v;
    o.tras_override = static_cast<u8>(v * 2);
    o.trfc_override = static_cast<u8>(v * 8);
    add(fmt::format("overrides-{}", v), v % 2 ? 0 : 1, o);
  }
  ddr2::MemInitInput alt{};
  alt.alt_mode_select = 2;
  add("alt-tables", 0, alt);
  add("alt-tables-restored", 1, alt);
  ddr2::MemInitInput map{};
  map.pci_hole_mb = 512;
  map.gfx_mem_mb = 8;
  map.gtt_mem_mb = 2;
  add("memory-map", 0, map);
  return s;
}

// ---- memory map --------------------------------------------------------------

std::vector<Seed> map_seeds() {
  std::vector<Seed> s;
  struct Case { std::uint16_t a, b; std::uint32_t hole; std::uint16_t gfx, gtt; };
  // Besides ordinary sizes, the holes include 4096 MB, which is the whole 4 GB space, 4097 just
  // past it and 4090 just under it. The last case has no memory but still asks for a hole.
  const Case cases[] = {{1024, 1024, 0, 5, 7},    {2048, 2048, 512, 8, 2}, {4096, 4096, 1024, 8, 2},
                        {2048, 1152, 960, 0, 0},  {2048, 1160, 1000, 1, 1}, {256, 0, 4096, 0, 0},
                        {512, 512, 4097, 0, 0},   {64, 0, 4090, 8, 8},      {0, 0, 1, 0, 0}};
  for (const Case& c : cases) {
    std::vector<u8> b;
    // Writes the low n bytes of v, lowest first, making a 12-byte input; a hole of 4097 becomes 01
    // 10 00 00.
    auto put = [&](std::uint32_t v, unsigned n) {
      for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
    };
    put(c.a, 2);
    put(c.b, 2);
    put(c.hole, 4);
    put(c.gfx, 2);
    put(c.gtt, 2);
    s.push_back({fmt::format("{}-{}-hole-{}-gfx-{}-gtt-{}", c.a, c.b, c.hole, c.gfx, c.gtt), b});
  }
  return s;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a target is added. Restore, boot and answers seeds need simulated boots to build, so asking for
// them is more than a table lookup.
std::vector<Seed> seeds(Target t) {
  switch (t) {
    case Target::spd: return spd_seeds();
    case Target::restore: return restore_seeds();
    case Target::overrides: return override_seeds();
    case Target::memory_map: return map_seeds();
    case Target::boot: return boot_seeds();
    case Target::answers: return answer_seeds();
    case Target::gdb_packets: return gdb_packet_seeds();
  }
  return {};
}

}  // namespace fuzzh
