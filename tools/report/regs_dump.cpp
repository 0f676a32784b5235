#include "tools/report/regs_dump.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "ddr2/platform.hpp"
#include "tools/module/terms.hpp"

namespace tool {

namespace {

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

u32 read_width(const sim::RegFile& f, u32 offset, unsigned width) {
  return width == 1 ? f.get8(offset) : width == 2 ? f.get16(offset) : f.get32(offset);
}

}  // namespace

std::vector<WrittenRegister> written_registers(const sim::BootResult& boot,
                                               std::span<const sim::Access> trace) {
  std::map<std::tuple<Space, u32, unsigned>, WrittenRegister> regs;
  std::optional<u8> step;
  for (const sim::Access& a : trace) {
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
    r.step = step;
  }
  std::vector<WrittenRegister> out;
  const u32 stride = ddr2::AddressMap::channel_stride;
  for (auto& [key, r] : regs) {
    r.value = read_width(file_of(boot, r.space), r.offset, r.width);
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
      const std::string value = fmt::format("{:0{}x}", r.value, 2 * r.width);
      const std::string ch =
          r.channel ? fmt::format("CH{} 0x{:03X}", *r.channel, r.channel_offset) : std::string();
      const std::string step = r.step ? fmt::format("{:02x}", *r.step) : std::string("--");
      out += fmt::format("  {:<5} 0x{:03X}  {:>2}    {:<9} {:<5} {:<11} {}\n", space_name(r.space),
                         r.offset, 8 * r.width, value, step, ch, r.name.empty() ? "-" : r.name);
    }
  }
  return out;
}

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
    for (const WrittenRegister& r : written_registers(run.boots[i], traces[i]))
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
           {"last_progress", r.step ? nlohmann::json(*r.step) : nlohmann::json(nullptr)}});
    boots[i]["registers"] = std::move(regs);
  }
}

}  // namespace tool
