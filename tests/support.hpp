// Helpers shared by the test suites: run pieces of the module on a machine
// and look at the accesses they made.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ddr2/limits.hpp"
#include "ddr2/module.hpp"
#include "ddr2/registers.hpp"
#include "sim/machine.hpp"

namespace test {

// A test parameter with a name: a case derived from Named shows its name in
// the test list and in failure messages instead of its bytes.
struct Named {
  std::string name;
};
// Found through the base class; more constrained than the framework's own
// PrintTo, so it is the one chosen for every case derived from Named.
template <class T>
  requires std::derived_from<T, Named>
void PrintTo(const T& param, std::ostream* os) {
  *os << param.name;
}

// A machine with a mark in its trace: everything after the mark is what the
// code under test did.
class Bench {
 public:
  explicit Bench(sim::Board b = {}) : machine(std::move(b)) {}

  // Runs fn on the machine; returns the outcome of the call.
  sim::BootResult call(const std::function<void()>& fn) {
    mark = machine.trace().size();
    return machine.call(fn);
  }
  // The accesses made since the last call started, as trace lines.
  std::vector<std::string> lines() const { return lines_matching([](const sim::Access&) { return true; }); }
  std::vector<std::string> lines_matching(const std::function<bool(const sim::Access&)>& keep) const {
    std::vector<std::string> out;
    const auto& t = machine.trace();
    for (size_t i = mark; i < t.size(); ++i)
      if (keep(t[i])) out.push_back(sim::format_access(t[i]));
    return out;
  }
  std::vector<sim::Access> accesses() const {
    const auto& t = machine.trace();
    return {t.begin() + static_cast<std::ptrdiff_t>(mark), t.end()};
  }
  sim::RegFile& mc() { return machine.mc(); }
  sim::RegFile& hb() { return machine.hb(); }

  sim::Machine machine;
  size_t mark = 0;
};

// What the registers a test reads back start at: zero (their reset value)
// shows a bit the module sets wrongly, all ones a bit it clears wrongly, and
// neither alone shows both. Tests of table values and read-modify-writes run
// from both.
inline constexpr sim::u8 kStartFills[] = {0x00, 0xFF};

// Accesses to an address range [lo, hi).
inline std::function<bool(const sim::Access&)> mem_range(sim::u32 lo, sim::u32 hi) {
  return [=](const sim::Access& a) {
    return (a.kind == sim::Access::read || a.kind == sim::Access::write) && a.addr >= lo && a.addr < hi;
  };
}
inline std::function<bool(const sim::Access&)> port(sim::u16 p) {
  return [=](const sim::Access& a) {
    return (a.kind == sim::Access::in || a.kind == sim::Access::out) && a.addr == p;
  };
}
// Trace lines of a memory read or write of the given width in bits.
inline std::string w(unsigned bits, sim::u32 addr, sim::u32 v) {
  return fmt::format("w{} {:08x} {:0{}x}", bits, addr, v, bits / 4);
}
inline std::string r(unsigned bits, sim::u32 addr, sim::u32 v) {
  return fmt::format("r{} {:08x} {:0{}x}", bits, addr, v, bits / 4);
}

// The module's registers by name (ddr2/registers.hpp and the registers a
// unit exposes): the address of a register, of channel c for a per-channel
// one; its offset in the controller's register file (or in its
// configuration space); trace lines of an access to it at its width.
template <class T, ddr2::Space S>
constexpr sim::u32 addr(ddr2::Reg<T, S> reg) {
  return reg.address();
}
template <class T>
constexpr sim::u32 addr(ddr2::ChReg<T> reg, unsigned c) {
  return reg.address(c);
}
template <class T, ddr2::Space S>
constexpr sim::u32 off(ddr2::Reg<T, S> reg) {
  return reg.offset;
}
template <class T>
constexpr sim::u32 off(ddr2::ChReg<T> reg, unsigned c = 0) {
  return reg.of_channel(c).offset;
}
template <class T, ddr2::Space S>
std::string r(ddr2::Reg<T, S> reg, sim::u32 v) {
  return r(8 * sizeof(T), reg.address(), v);
}
template <class T>
std::string r(ddr2::ChReg<T> reg, unsigned c, sim::u32 v) {
  return r(8 * sizeof(T), reg.address(c), v);
}
template <class T, ddr2::Space S>
std::string w(ddr2::Reg<T, S> reg, sim::u32 v) {
  return w(8 * sizeof(T), reg.address(), v);
}
template <class T>
std::string w(ddr2::ChReg<T> reg, unsigned c, sim::u32 v) {
  return w(8 * sizeof(T), reg.address(c), v);
}

// Addresses by offset, for the registers the module keeps to one unit and
// for the model's own numbers.
inline constexpr sim::u32 mc(sim::u32 x) { return sim::kMcBase + x; }
inline constexpr sim::u32 ch(unsigned c, sim::u32 x) { return sim::kMcBase + x + 0x400 * c; }
inline constexpr sim::u32 hb(sim::u32 x) { return sim::ecam(0, 0) + x; }
inline constexpr sim::u32 d31f0(sim::u32 x) { return sim::ecam(31, 0) + x; }

}  // namespace test
