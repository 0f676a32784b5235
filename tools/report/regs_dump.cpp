/*
 * Shows which registers each boot wrote and what they held at its end, as text or as additions to
 * the JSON report. boot_traces cuts the run's trace into one span per boot, written_registers
 * collects the writes of a span and looks up the final values in the boot's register files, and
 * decoded_fields splits a value into named fields and unknown bits. The trace must start with the
 * first boot and keep the boots in order, since the cuts rest on access counts alone.
 */
#include "tools/report/regs_dump.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "ddr2/platform.hpp"
#include "tools/module/terms.hpp"

namespace tool {

namespace {

// Any space not named here reads from the mc file, so a new space needs its own case.
const sim::RegFile& file_of(const sim::BootResult& b, Space s) {
  switch (s) {
    case Space::hb:
      return b.hb;
    case Space::d31f0:
      return b.d31f0;
    case Space::d31f3:
      return b.d31f3;
    default:
      return b.mc;
  }
}

// Widths are in bytes; anything other than 1 or 2 is read as 32 bits.
u32 read_width(const sim::RegFile& f, u32 offset, unsigned width) {
  return width == 1 ? f.get8(offset) : width == 2 ? f.get16(offset) : f.get32(offset);
}

// "26:22", or "21" for one bit.
std::string bit_range(unsigned shift, unsigned bits) {
  // A field of 5 bits at shift 22 ends at 22 + 5 - 1 = 26, giving "26:22".
  return bits == 1 ? fmt::format("{}", shift) : fmt::format("{}:{}", shift + bits - 1, shift);
}

// A field as the dump shows it: counts and settings in decimal, fields of
// 16 bits and more (masks, patterns, raw halves) in hex; bits no field
// covers in hex, marked unknown.
std::string field_text(const FieldValue& f) {
  if (!f.name)
    return fmt::format("unknown bit{} {} 0x{:x}", f.bits == 1 ? "" : "s", bit_range(f.shift, f.bits),
                       f.value);
  if (f.bits < 16) return fmt::format("{} {}", f.name, f.value);
  // The digit count is rounded up to whole hex digits: 18 bits give (18 + 3) / 4 = 5.
  return fmt::format("{} 0x{:0{}x}", f.name, f.value, (f.bits + 3) / 4);
}

// The fields of a register on indented lines below it, as lspci -vv shows a
// device's capabilities, wrapped between fields to stay within a terminal.
std::string fields_lines(const std::vector<FieldValue>& fields) {
  constexpr std::size_t indent = 8, columns = 100;
  std::string out, line;
  for (const FieldValue& f : fields) {
    const std::string piece = field_text(f);
    // The 2 counts the comma and space before the next field. An empty line is not broken, so a
    // field too long for the limit still gets a line to itself.
    if (!line.empty() && indent + line.size() + 2 + piece.size() > columns) {
      out += fmt::format("{:{}}{},\n", "", indent, line);
      line.clear();
    }
    line += (line.empty() ? "" : ", ") + piece;
  }
  if (!line.empty()) out += fmt::format("{:{}}{}\n", "", indent, line);
  return out;
}

}  // namespace

std::vector<FieldValue> decoded_fields(const WrittenRegister& r) {
  std::vector<FieldValue> out;
  const unsigned width_bits = 8 * r.width;
  u32 covered = 0;
  for (const DeclaredField& f : register_fields(r.space, r.offset, r.width)) {
    if (f.bits == 0 || f.shift + f.bits > width_bits) continue;  // not a field of this width
    // Shifting a 32-bit value by 32 is undefined in C++, so a full-width field gets its mask
    // separately.
    const u32 mask = f.bits == 32 ? ~u32{0} : (u32{1} << f.bits) - 1;
    out.push_back({f.name, f.shift, f.bits, r.value >> f.shift & mask});
    covered |= mask << f.shift;
  }
  // With no usable declared field the result is empty, rather than one unknown run over the whole
  // register.
  if (out.empty()) return out;
  // The runs of uncovered bits, highest first, where they hold anything.
  for (int top = static_cast<int>(width_bits) - 1; top >= 0;) {
    if (covered >> top & 1) {
      --top;
      continue;
    }
    // Extends the run down to the next covered bit. In an 8-bit register with 7:6 and 2:0 covered,
    // the run is 5:3, and a value of 0x28 yields 5 for it.
    int low = top;
    while (low > 0 && !(covered >> (low - 1) & 1)) --low;
    const unsigned bits = static_cast<unsigned>(top - low + 1);
    const u32 mask = bits == 32 ? ~u32{0} : (u32{1} << bits) - 1;
    if (const u32 v = r.value >> low & mask)
      out.push_back({nullptr, static_cast<unsigned>(low), bits, v});
    top = low - 1;
  }
  return out;
}

std::vector<WrittenRegister> written_registers(const sim::BootResult& boot,
                                               std::span<const sim::Access> trace) {
  // The key orders the result by space, offset and width. A register written at two widths
  // therefore appears twice, each entry with its own write count.
  std::map<std::tuple<Space, u32, unsigned>, WrittenRegister> regs;
  std::optional<u8> step;
  for (const sim::Access& a : trace) {
    // Follows the progress code through the trace, so that each write can be tagged with the last
    // code sent before it; it stays empty until the first one.
    if (a.kind == sim::Access::out && a.addr == ddr2::Ports::post && a.width == 1)
      step = static_cast<u8>(a.value);
    if (a.kind != sim::Access::write) continue;
    const Location l = locate(a);
    if (!l.space) continue;  // DRAM and the TPM hold no register file
    WrittenRegister& r = regs[{*l.space, l.offset, a.width}];
    r.space = *l.space;
    r.offset = l.offset;
    r.width = a.width;
    r.name = l.name;
    ++r.writes;
    // Overwritten on each write, so the code kept is that of the last write.
    r.step = step;
  }
  std::vector<WrittenRegister> out;
  const u32 stride = ddr2::AddressMap::channel_stride;
  for (auto& [key, r] : regs) {
    // Taken from the register file at the end of the boot and not from the trace, so it can differ
    // from the last value written.
    r.value = read_width(file_of(boot, r.space), r.offset, r.width);
    // Two channel windows of one stride each start at 0x200. The channel offset is given as in
    // channel 0: 0x200 + stride + 0x10 becomes channel 1, 0x210.
    if (r.space == Space::mc && r.offset >= 0x200 && r.offset < 0x200 + 2 * stride) {
      r.channel = r.offset >= 0x200 + stride ? 1u : 0u;
      r.channel_offset = r.offset - *r.channel * stride;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::span<const sim::Access>> boot_traces(const Run& run,
                                                      const std::vector<sim::Access>& trace) {
  std::vector<std::span<const sim::Access>> out;
  std::size_t pos = 0;
  for (const sim::BootResult& b : run.boots) {
    // Clamped to what is left, so a trace shorter than the access counts gives later boots short
    // or empty spans. The spans point into the trace, which must outlive them unchanged.
    const std::size_t n = std::min<std::size_t>(b.accesses, trace.size() - pos);
    out.emplace_back(trace.data() + pos, n);
    pos += n;
  }
  return out;
}

std::string registers_text(const Run& run, const std::vector<sim::Access>& trace) {
  const auto traces = boot_traces(run, trace);
  std::string out;
  for (std::size_t i = 0; i < run.boots.size(); ++i) {
    const sim::BootResult& b = run.boots[i];
    const auto regs = written_registers(b, traces[i]);
    out += fmt::format(
        "\nregisters of boot {} ({}): {} written, their values at the end of the "
        "boot\n",
        b.index, sim::boot_label(b), regs.size());
    out += "  space offset width value     step  channel     name\n";
    for (const WrittenRegister& r : regs) {
      // Two hex digits per byte, so the padding shows the access width: a 16-bit register holding
      // 5 prints as 0005.
      const std::string value = fmt::format("{:0{}x}", r.value, 2 * r.width);
      const std::string ch =
          r.channel ? fmt::format("CH{} 0x{:03X}", *r.channel, r.channel_offset) : std::string();
      const std::string step = r.step ? fmt::format("{:02x}", *r.step) : std::string("--");
      out += fmt::format("  {:<5} 0x{:03X}  {:>2}    {:<9} {:<5} {:<11} {}\n", space_name(r.space),
                         r.offset, 8 * r.width, value, step, ch, r.name.empty() ? "-" : r.name);
      out += fields_lines(decoded_fields(r));
    }
  }
  return out;
}

// Extends a report that already has its "boots" array, in the same order as the run. Without a
// trace each boot gets null, which differs from the empty array of a boot that wrote no registers.
void add_registers_json(nlohmann::json& report, const Run& run,
                        const std::vector<sim::Access>* trace) {
  auto& boots = report["boots"];
  if (!trace) {
    for (auto& b : boots) b["registers"] = nullptr;
    return;
  }
  const auto traces = boot_traces(run, *trace);
  for (std::size_t i = 0; i < run.boots.size() && i < boots.size(); ++i) {
    nlohmann::json regs = nlohmann::json::array();
    for (const WrittenRegister& r : written_registers(run.boots[i], traces[i])) {
      // Splits the decoded list by whether a field has a name; unknown bits go to a separate array
      // because they have only a range and a value.
      nlohmann::json fields = nlohmann::json::array(), unknown = nlohmann::json::array();
      for (const FieldValue& f : decoded_fields(r)) {
        if (f.name)
          fields.push_back(
              {{"name", f.name}, {"bits", bit_range(f.shift, f.bits)}, {"value", f.value}});
        else
          unknown.push_back({{"bits", bit_range(f.shift, f.bits)}, {"value", f.value}});
      }
      regs.push_back(
          {{"space", space_name(r.space)},
           {"offset", r.offset},
           {"width", 8 * r.width},
           {"value", r.value},
           {"channel", r.channel ? nlohmann::json(*r.channel) : nlohmann::json(nullptr)},
           {"channel_offset",
            r.channel ? nlohmann::json(r.channel_offset) : nlohmann::json(nullptr)},
           {"name", r.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.name)},
           {"writes", r.writes},
           {"last_progress", r.step ? nlohmann::json(*r.step) : nlohmann::json(nullptr)},
           {"fields", std::move(fields)},
           {"unknown_bits", std::move(unknown)}});
    }
    boots[i]["registers"] = std::move(regs);
  }
}

}  // namespace tool
