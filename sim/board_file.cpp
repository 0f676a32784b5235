/*
 * Reads a Board from TOML text, driven by lists of named fields: each section has a list of Field
 * entries, and each entry knows how to check one value and store it. Loading goes from
 * load_board_file through parse_board_text to read_table, which looks up every key of a table and
 * calls the entry's reader; nested sections come back into read_table. set_board_key sends a
 * single value through the same entries, so both routes share their checks and messages. A
 * rejected value ends the read with a BoardFileError that carries file, key and line. The parsers
 * at the end take plain strings and throw std::invalid_argument, which the field readers turn into
 * a BoardFileError.
 */
#include "sim/board_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <type_traits>

#include <toml++/toml.h>

#include "sim/machine.hpp"
#include "sim/file_read.hpp"
#include "sim/rates.hpp"
#include "sim/spd_image.hpp"

namespace sim {

BoardFileError::BoardFileError(std::string file, std::string key, std::size_t line,
                               std::string reason)
    : std::runtime_error([&] {
        std::string where = line ? fmt::format("{}:{}", file, line) : file;
        return key.empty() ? fmt::format("{}: {}", where, reason)
                           : fmt::format("{}: {}: {}", where, key, reason);
      }()),
      file_(std::move(file)),
      key_(std::move(key)),
      line_(line),
      reason_(std::move(reason)) {}

namespace {

namespace fs = std::filesystem;

// Where a value is being read: the file for messages and the directory that
// SPD paths are relative to.
struct Ctx {
  // Only used in messages. For a single value set from outside a file it holds the origin text the
  // caller passed.
  std::string file;
  fs::path dir;
  bool lines = true;  // false for values that come from no file
};

[[noreturn]] void fail(const Ctx& ctx, const std::string& key, const toml::node* node,
                       std::string reason) {
  std::size_t line = node && ctx.lines ? node->source().begin.line : 0;
  throw BoardFileError(ctx.file, key, line, std::move(reason));
}

// The phrases carry their article because they end messages of the form "expected ..., got a
// string".
const char* type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "nothing";
  }
}

// Builds the dotted key shown in messages: "straps" and "fsb" give "straps.fsb", while an empty
// section, the top level of the file, gives "fsb" alone.
std::string join(std::string_view key, std::string_view sub) {
  if (key.empty()) return std::string(sub);
  return fmt::format("{}.{}", key, sub);
}

// ---- values by C++ type ----------------------------------------------------

template <class T>
struct Reader;

// bool has to be excluded because it counts as an integral type; without that, true and false
// would be refused and 0 and 1 asked for instead.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Reader<T> {
  // The bounds default to the full range of T. Narrower ones must lie inside that range, since the
  // final cast is not checked again.
  static void read(const Ctx& ctx, const std::string& key, const toml::node& n, T& out,
                   long long lo = static_cast<long long>(std::numeric_limits<T>::min()),
                   long long hi = static_cast<long long>(std::numeric_limits<T>::max())) {
    const auto* i = n.as_integer();
    if (!i)
      fail(ctx, key, &n, fmt::format("expected an integer from {} to {}, got {}", lo, hi,
                                     type_name(n)));
    const long long v = i->get();
    // Compared in the wide type before narrowing: 256 for a u8 is refused here, where the cast
    // alone would have stored 0.
    if (v < lo || v > hi)
      fail(ctx, key, &n, fmt::format("expected an integer from {} to {}, got {}", lo, hi, v));
    out = static_cast<T>(v);
  }
};

// Strict on purpose of type: the integers 0 and 1 are refused, only the TOML words true and false
// pass.
template <>
struct Reader<bool> {
  static void read(const Ctx& ctx, const std::string& key, const toml::node& n, bool& out) {
    const auto* b = n.as_boolean();
    if (!b) fail(ctx, key, &n, fmt::format("expected true or false, got {}", type_name(n)));
    out = b->get();
  }
};

// TOML keeps integers and floating-point numbers apart, so both are accepted; 5 and 5.0 store the
// same value.
template <>
struct Reader<double> {
  static void read(const Ctx& ctx, const std::string& key, const toml::node& n, double& out) {
    if (const auto* f = n.as_floating_point()) {
      out = f->get();
    } else if (const auto* i = n.as_integer()) {
      out = static_cast<double>(i->get());
    } else {
      fail(ctx, key, &n, fmt::format("expected a number, got {}", type_name(n)));
    }
  }
};

template <>
struct Reader<std::string> {
  static void read(const Ctx& ctx, const std::string& key, const toml::node& n,
                   std::string& out) {
    const auto* s = n.as_string();
    if (!s) fail(ctx, key, &n, fmt::format("expected a string, got {}", type_name(n)));
    out = s->get();
  }
};

// Reads into a temporary and assigns only after success, so a refused value leaves the optional as
// it was. Bounds pass through to the inner type. No value resets the optional to empty: once set,
// a later read can only replace it.
template <class T>
struct Reader<std::optional<T>> {
  template <class... Range>
  static void read(const Ctx& ctx, const std::string& key, const toml::node& n,
                   std::optional<T>& out, Range... range) {
    T v{};
    Reader<T>::read(ctx, key, n, v, range...);
    out = v;
  }
};

// The length must match exactly; there is no padding or cutting. Elements are read under keys such
// as "key[2]", and bounds, if given, apply to each element.
template <class T, std::size_t N>
struct Reader<std::array<T, N>> {
  template <class... Range>
  static void read(const Ctx& ctx, const std::string& key, const toml::node& n,
                   std::array<T, N>& out, Range... range) {
    const auto* a = n.as_array();
    if (!a || a->size() != N)
      fail(ctx, key, &n,
           a ? fmt::format("expected an array of {} values, got {}", N, a->size())
             : fmt::format("expected an array of {} values, got {}", N, type_name(n)));
    for (std::size_t i = 0; i < N; ++i)
      Reader<T>::read(ctx, fmt::format("{}[{}]", key, i), *a->get(i), out[i], range...);
  }
};

// Replaces the whole vector instead of appending, and an empty array gives an empty vector.
template <class T>
struct Reader<std::vector<T>> {
  template <class... Range>
  static void read(const Ctx& ctx, const std::string& key, const toml::node& n,
                   std::vector<T>& out, Range... range) {
    const auto* a = n.as_array();
    if (!a) fail(ctx, key, &n, fmt::format("expected an array, got {}", type_name(n)));
    // Fresh elements matter for structs: keys missing from an element's table then keep the
    // defaults of T, not values of an earlier read.
    out.assign(a->size(), T{});
    for (std::size_t i = 0; i < a->size(); ++i)
      Reader<T>::read(ctx, fmt::format("{}[{}]", key, i), *a->get(i), out[i], range...);
  }
};

// ---- keys of a section --------------------------------------------------
// (A struct read from a table: its keys come from fields_of<T>().)

template <class S>
struct Field {
  // A view, not a copy, so the text it refers to must live as long as the field list; the lists
  // here use string literals.
  std::string_view key;
  // Gets the full dotted key for messages, the node to read and the struct to store into. It
  // reports a bad value by throwing through fail.
  std::function<void(const Ctx&, const std::string&, const toml::node&, S&)> read;
};

// The type of the member picks the Reader, so changing a member's type in the struct also changes
// what the key accepts. Without bounds an integer may take the whole range of its type.
template <class S, class M>
Field<S> member(std::string_view key, M S::*m) {
  return {key, [m](const Ctx& c, const std::string& k, const toml::node& n, S& s) {
            Reader<M>::read(c, k, n, s.*m);
          }};
}

// For an optional, array or vector member the bounds reach the values inside. Only members whose
// Reader accepts bounds compile with this form.
template <class S, class M>
Field<S> member(std::string_view key, M S::*m, long long lo, long long hi) {
  return {key, [m, lo, hi](const Ctx& c, const std::string& k, const toml::node& n, S& s) {
            Reader<M>::read(c, k, n, s.*m, lo, hi);
          }};
}

// Joins the keys as "a, b, c" for the unknown-key message, in the order of the field list.
template <class S>
std::string key_list(std::span<const Field<S>> fields) {
  std::string s;
  for (const auto& f : fields) s += (s.empty() ? "" : ", ") + std::string(f.key);
  return s.empty() ? "none" : s;
}

// Has no general definition: a struct that is read as a member or as an array element needs its
// own specialisation, declared before the first field list that uses it.
template <class S>
const std::vector<Field<S>>& fields_of();

// Declared ahead because the struct reader below calls it, while its body calls back into the
// readers through the fields.
template <class S>
void read_table(const Ctx& ctx, const std::string& section, const toml::node& node,
                std::span<const Field<S>> fields, S& s);

// Covers the remaining class types by reading them as tables. Strings, optionals, arrays and
// vectors are classes too, but their own specialisations are more specific and win.
template <class T>
  requires(std::is_class_v<T>)
struct Reader<T> {
  static void read(const Ctx& ctx, const std::string& key, const toml::node& n, T& out) {
    // T is spelled out so that the vector from fields_of converts to a span; deduction would not
    // see through that conversion.
    read_table<T>(ctx, key, n, fields_of<T>(), out);
  }
};

// Returns null when no key matches; the pointer is into the caller's list and is valid as long as
// that list is.
template <class S>
const Field<S>* find_field(std::span<const Field<S>> fields, std::string_view key) {
  for (const auto& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

const toml::table& as_table(const Ctx& ctx, const std::string& key, const toml::node& n) {
  const auto* t = n.as_table();
  if (!t) fail(ctx, key, &n, fmt::format("expected a table, got {}", type_name(n)));
  return *t;
}

// Walks the keys present in the table, not the field list, so a key left out keeps what s already
// holds: the default on a first read, the earlier value when a later read adds to it. Values are
// stored as they are met, so after a failure s may be partly updated.
template <class S>
void read_table(const Ctx& ctx, const std::string& section, const toml::node& node,
                std::span<const Field<S>> fields, S& s) {
  const toml::table& t = as_table(ctx, section, node);
  for (auto&& [k, v] : t) {
    const std::string key = join(section, k.str());
    // An unknown key is an error, not ignored, so a misspelled setting cannot pass silently as its
    // default.
    const Field<S>* f = find_field(fields, k.str());
    if (!f)
      fail(ctx, key, &v,
           fmt::format("unknown key; {} takes: {}", section.empty() ? "the board" : section,
                       key_list(fields)));
    f->read(ctx, key, v, s);
  }
}

// ---- the sections --------------------------------------------------------

const std::vector<Field<Board>>& strap_fields() {
  // Built on the first call and kept for the rest of the program. The section helpers below hold
  // references to such lists, so a list returned from a temporary would leave them dangling.
  static const std::vector<Field<Board>> f = {
      {"fsb",
       [](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
         const auto* i = n.as_integer();
         const std::string rates = rates_or(fsb_rates_mts());
         if (!i) fail(c, k, &n, fmt::format("expected {} (MT/s), got {}", rates, type_name(n)));
         const long long v = i->get();
         // The range test must come before the cast to unsigned: 4294968096 (2^32 + 800) would
         // otherwise wrap to 800 and pass as a known rate.
         if (v < 0 || v > 0xFFFF || !fsb_code_of(static_cast<unsigned>(v)))
           fail(c, k, &n, fmt::format("expected {} (MT/s), got {}", rates, v));
         b.fsb_mts = static_cast<u16>(v);
       }},
      member("fsb_code", &Board::fsb_code, 0, 7),
      member("hb_revision", &Board::hb_revision),
      member("lpc_revision", &Board::lpc_revision),
      member("hb_e3", &Board::hb_e3),
      member("hb_e9", &Board::hb_e9),
      member("tpm_present", &Board::tpm_present),
      member("tpm_ready_after", &Board::tpm_ready_after),
      member("pwr_fail_status", &Board::pwr_fail_status),
  };
  return f;
}

// The input record is a struct inside Board, which a plain pointer to a Board member cannot reach
// into; this variant goes through b.input first.
template <class M>
Field<Board> input_member(std::string_view key, M ddr2::MemInitInput::*m) {
  return {key, [m](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
            Reader<M>::read(c, k, n, b.input.*m);
          }};
}

const std::vector<Field<Board>>& input_fields() {
  // boot_mode is stored in the Board's optional and not in the input record, because only an
  // optional can tell a forced value from one that follows the boot kind.
  static const std::vector<Field<Board>> f = {
      member("boot_mode", &Board::boot_mode),
      input_member("gfx_mem_mb", &ddr2::MemInitInput::gfx_mem_mb),
      input_member("gtt_mem_mb", &ddr2::MemInitInput::gtt_mem_mb),
      input_member("pci_hole_mb", &ddr2::MemInitInput::pci_hole_mb),
      input_member("freq_override", &ddr2::MemInitInput::freq_override),
      input_member("cas_override", &ddr2::MemInitInput::cas_override),
      input_member("trcd_override", &ddr2::MemInitInput::trcd_override),
      input_member("trp_override", &ddr2::MemInitInput::trp_override),
      input_member("tras_override", &ddr2::MemInitInput::tras_override),
      input_member("trfc_override", &ddr2::MemInitInput::trfc_override),
      input_member("alt_mode_select", &ddr2::MemInitInput::alt_mode_select),
  };
  return f;
}

const std::vector<Field<SmbusFault>>& smbus_fault_fields() {
  static const std::vector<Field<SmbusFault>> f = {
      member("slot", &SmbusFault::slot, 0, 3),
      member("byte", &SmbusFault::byte, 0, 255),
      {"status",
       [](const Ctx& c, const std::string& k, const toml::node& n, SmbusFault& s) {
         Reader<u8>::read(c, k, n, s.status);
         // 0x1C is bits 4, 3 and 2. The first half refuses a status with none of them, the second
         // one with any other bit: 0x14 passes, 0x00 and 0x05 do not.
         if ((s.status & 0x1C) == 0 || (s.status & ~0x1C) != 0)
           fail(c, k, &n,
                fmt::format("expected error bits of status bits 4:2 (0x04, 0x08, 0x10 or a "
                            "combination), got 0x{:02x}",
                            s.status));
       }},
  };
  return f;
}

const std::vector<Field<Board>>& smbus_fields() {
  static const std::vector<Field<Board>> f = {
      member("busy_reads", &Board::smbus_busy_reads),
      member("rev0_zero_reads", &Board::smbus_rev0_zero_reads),
      member("clock_khz", &Board::smbus_clock_khz, 10, 1000),
      {"faults",
       [](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
         const auto* a = n.as_array();
         if (!a) fail(c, k, &n, fmt::format("expected an array of tables, got {}", type_name(n)));
         for (std::size_t i = 0; i < a->size(); ++i) {
           // A fresh fault for each table, so keys left out fall back to slot 0, byte 0 and status
           // 0x04 and not to the previous entry's values.
           SmbusFault sf;
           read_table<SmbusFault>(c, fmt::format("{}[{}]", k, i), *a->get(i),
                                  smbus_fault_fields(), sf);
           // Appended without clearing first: reading the key again adds faults to those already
           // on the board, unlike scenario and expect, which are replaced.
           b.smbus_faults.push_back(sf);
         }
       }},
  };
  return f;
}

struct RegionName {
  std::string_view name;
  Region region;
};
// The message in the region reader spells these names out by hand, so a new region needs a change
// in both places.
constexpr RegionName kRegions[] = {
    {"mc", Region::mc}, {"hb", Region::hb}, {"d31f0", Region::d31f0}, {"d31f3", Region::d31f3}};

const std::vector<Field<Poke>>& poke_fields() {
  static const std::vector<Field<Poke>> f = {
      member("boot", &Poke::boot, 1, 1000),
      {"region",
       [](const Ctx& c, const std::string& k, const toml::node& n, Poke& p) {
         std::string s;
         Reader<std::string>::read(c, k, n, s);
         for (const auto& r : kRegions)
           if (r.name == s) {
             p.region = r.region;
             return;
           }
         fail(c, k, &n, fmt::format("expected \"mc\", \"hb\", \"d31f0\" or \"d31f3\", got \"{}\"", s));
       }},
      member("offset", &Poke::offset, 0, 0xFFF),
      {"width",
       [](const Ctx& c, const std::string& k, const toml::node& n, Poke& p) {
         Reader<unsigned>::read(c, k, n, p.width);
         if (p.width != 1 && p.width != 2 && p.width != 4)
           fail(c, k, &n, fmt::format("expected 1, 2 or 4 (bytes), got {}", p.width));
       }},
      member("and_mask", &Poke::and_mask),
      member("or_mask", &Poke::or_mask),
  };
  return f;
}

// Runs after the whole table has been read, since offset and width can only be judged together.
// Offset 0xFFC with width 4 ends exactly at 0x1000 and passes; 0xFFE with width 4 would end at
// 0x1002 and fails.
void check_poke(const Ctx& c, const std::string& key, const toml::node& n, const Poke& p) {
  if (p.offset + p.width > 0x1000)
    fail(c, key, &n,
         fmt::format("offset 0x{:x} with width {} runs past the end of the register space "
                     "(0x1000 bytes)",
                     p.offset, p.width));
  // Width 2 gives (1 << 16) - 1 = 0xFFFF. Width 4 is a case of its own because shifting a 32-bit
  // value by 32 is undefined. Only or_mask is held to this limit; and_mask defaults to all 32 bits
  // set whatever the width.
  const u32 max = p.width == 4 ? 0xFFFFFFFFu : (1u << (8 * p.width)) - 1;
  if (p.or_mask > max)
    fail(c, key + ".or_mask", &n,
         fmt::format("0x{:x} does not fit a {}-byte register", p.or_mask, p.width));
}

const std::vector<Field<PowerLoss>>& power_loss_fields() {
  // The counters start at 1, so 0 is refused. For progress and write, which are optionals, the
  // bounds apply to the number inside.
  static const std::vector<Field<PowerLoss>> f = {
      member("progress", &PowerLoss::progress, 0, 255),
      member("occurrence", &PowerLoss::occurrence, 1, 1000000),
      member("write", &PowerLoss::write, 1, static_cast<long long>(Machine::kAccessLimit)),
      member("boot", &PowerLoss::boot, 1, 1000),
  };
  return f;
}

// The two ways of placing the loss exclude each other, and each takes only
// its own counter. Checked after every read of the section, so that --set
// meets the keys the board file already gave; a message points at the key
// of this read where it has one.
void check_power_loss(const Ctx& c, const std::string& key, const toml::node& n,
                      const PowerLoss& p) {
  // When a single key is set, the table holds that key alone, so the one at fault may have come
  // from an earlier read; the message then points at the section itself.
  const auto at = [&](const char* sub) {
    const toml::node* k = n.is_table() ? n.as_table()->get(sub) : nullptr;
    return k != nullptr ? k : &n;
  };
  // Since an optional cannot be emptied again, a board file that gives progress cannot be switched
  // to write by setting write on top; that ends here.
  if (p.progress && p.write)
    fail(c, key, at("write"),
         fmt::format("{0}.progress (0x{1:02x}) and {0}.write ({2}) are both given; give one: "
                     "progress (with occurrence) cuts a boot right after a progress code, write "
                     "(with boot) just before one hardware write of a boot",
                     key, *p.progress, *p.write));
  // A counter is recognised as given by differing from its default of 1, so writing occurrence = 1
  // beside write is the same as leaving it out. The same holds for boot beside progress below.
  if (p.write && p.occurrence != 1)
    fail(c, join(key, "occurrence"), at("occurrence"),
         fmt::format("counts the writes of a progress code and goes with {0}.progress; with "
                     "{0}.write, {0}.boot names the boot",
                     key));
  if (p.progress && p.boot != 1)
    fail(c, join(key, "boot"), at("boot"),
         fmt::format("names the boot of {0}.write; with {0}.progress, {0}.occurrence counts the "
                     "code's writes over the whole scenario",
                     key));
}

const std::vector<Field<ControllerParams>>& controller_fields() {
  static const std::vector<Field<ControllerParams>> f = {
      member("freq_readback", &ControllerParams::freq_readback, 0, 7),
      member("comp_busy_reads", &ControllerParams::comp_busy_reads),
      member("comp_result", &ControllerParams::comp_result),
  };
  return f;
}

// A sampler eye: one character per position, '1', '0' or 'x'.
void read_eye(const Ctx& c, const std::string& k, const toml::node& n, std::string& eye) {
  Reader<std::string>::read(c, k, n, eye);
  // The empty string needs its own test, because a search for a wrong character finds none in it.
  if (eye.empty() || eye.find_first_not_of("01x") != std::string::npos)
    fail(c, k, &n, fmt::format("expected a string of '1', '0' and 'x', got \"{}\"", eye));
}

const std::vector<Field<SamplerParams>>& sampler_fields() {
  static const std::vector<Field<SamplerParams>> f = {
      member("busy_polls", &SamplerParams::busy_polls),
      {"clock_eye",
       [](const Ctx& c, const std::string& k, const toml::node& n, SamplerParams& p) {
         read_eye(c, k, n, p.clock_eye);
       }},
      member("clock_start", &SamplerParams::clock_start, 0, 1000),
      {"crossing_eye",
       [](const Ctx& c, const std::string& k, const toml::node& n, SamplerParams& p) {
         read_eye(c, k, n, p.crossing_eye);
       }},
      member("mixed_word", &SamplerParams::mixed_word),
      member("data_lag_coarse", &SamplerParams::data_lag_coarse),
  };
  return f;
}

// Reached through the vector reader for the waveforms key, which reads each element as a table of
// its own; messages then name keys such as "rcven.waveforms[0].lane".
template <>
const std::vector<Field<RcvenWaveform>>& fields_of<RcvenWaveform>() {
  static const std::vector<Field<RcvenWaveform>> f = {
      member("channel", &RcvenWaveform::channel, 0, 1),
      member("lane", &RcvenWaveform::lane, 0, 8),
      {"edges_ps",
       [](const Ctx& c, const std::string& k, const toml::node& n, RcvenWaveform& w) {
         Reader<std::vector<std::int32_t>>::read(c, k, n, w.edges_ps);
         // Equal neighbours count as sorted: -100, 0, 0, 250 passes, 0, -100 does not.
         if (!std::is_sorted(w.edges_ps.begin(), w.edges_ps.end()))
           fail(c, k, &n, "expected edge times in ascending order");
       }},
  };
  return f;
}

const std::vector<Field<RcvenParams>>& rcven_fields() {
  // Listed after the waveform specialisation above, which must already be declared when the
  // waveforms member is named here.
  static const std::vector<Field<RcvenParams>> f = {
      member("delay_ps", &RcvenParams::delay_ps),
      member("waveforms", &RcvenParams::waveforms),
      member("burst_clocks", &RcvenParams::burst_clocks, 0, 1000),
      member("noise_ps", &RcvenParams::noise_ps),
      member("prep_busy_reads", &RcvenParams::prep_busy_reads),
  };
  return f;
}

const std::vector<Field<DramParams>>& dram_fields() {
  static const std::vector<Field<DramParams>> f = {
      member("model", &DramParams::model),
      member("read_data", &DramParams::read_data),
      member("read_return_clocks", &DramParams::read_return_clocks, 0, 64),
  };
  return f;
}

const std::vector<Field<AccessCost>>& access_cost_fields() {
  static const std::vector<Field<AccessCost>> f = {
      member("mmio_ns", &AccessCost::mmio_ns, 1, 1000000),
      member("port_ns", &AccessCost::port_ns, 1, 1000000),
  };
  return f;
}

struct KindName {
  std::string_view name;
  BootKind kind;
};
// The spellings used in scenarios, with hyphens where the enumerators have underscores.
// parse_boot_kind repeats them in its message, so a new kind belongs in both.
constexpr KindName kKinds[] = {{"cold", BootKind::cold},
                               {"resume", BootKind::resume},
                               {"warm-reset", BootKind::warm_reset},
                               {"power-cycle", BootKind::power_cycle}};

// Byte 63 of an SPD image: the sum of bytes 0 to 62.
constexpr unsigned kChecksumByte = 63;

// Applies single-byte changes, keyed by decimal byte number, to an image already loaded. Byte 63
// is then recomputed to match, unless the patch sets it itself, which lets a board carry a
// deliberately wrong checksum. The image must have at least 64 bytes.
void patch_image(const Ctx& c, const std::string& key, const toml::node& n,
                 std::vector<u8>& image) {
  const toml::table& t = as_table(c, key, n);
  bool checksum_set = false;
  for (auto&& [k, v] : t) {
    const std::string bk = join(key, k.str());
    unsigned byte = 0;
    const std::string_view ks = k.str();
    // Digits only, so "-1" and "0x10" are refused, and at most three of them, so the conversion
    // cannot overflow. A number past the image, such as 200 in a 128-byte one, is caught by the
    // size test that follows.
    const bool digits = !ks.empty() && ks.size() <= 3 &&
                        ks.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) byte = static_cast<unsigned>(std::stoul(std::string(ks)));
    if (!digits || byte >= image.size())
      fail(c, bk, &v,
           fmt::format("expected an SPD byte number from 0 to {}", image.size() - 1));
    u8 value = 0;
    Reader<u8>::read(c, bk, v, value);
    image[byte] = value;
    checksum_set = checksum_set || byte == kChecksumByte;
  }
  // Done after the loop, once all patched bytes are in place, so the order of the keys does not
  // matter. Only the low 8 bits of the sum are kept: 0x1234 is stored as 0x34.
  if (!checksum_set) {
    unsigned sum = 0;
    for (unsigned i = 0; i < kChecksumByte; ++i) sum += image[i];
    image[kChecksumByte] = static_cast<u8>(sum);
  }
}

// Loads the image whole and replaces what the slot held, including earlier patches. The source is
// recorded only after the load succeeded, as the path was written and not as it was resolved.
void load_image(const Ctx& c, const std::string& key, const toml::node& n, Board& b,
                unsigned slot) {
  std::string rel;
  Reader<std::string>::read(c, key, n, rel);
  if (rel.empty()) fail(c, key, &n, "expected the path of an SPD image, got an empty string");
  try {
    // A relative path is taken from the context's directory: that of the board file, or the
    // current directory for a value set singly. An absolute path replaces the directory.
    b.spd[slot] = load_spd_image(c.dir / rel);
  } catch (const SpdImageError& e) {
    fail(c, key, &n, fmt::format("SPD image {}", e.what()));
  }
  b.spd_source[slot] = rel;
}

// A slot is the path of an SPD image, or a table with the image and the
// bytes to change in it.
void load_slot(const Ctx& c, const std::string& key, const toml::node& n, Board& b,
               unsigned slot) {
  if (!n.is_table()) {
    if (!n.is_string())
      fail(c, key, &n,
           fmt::format("expected the path of an SPD image or a table {{ image, patch }}, got {}",
                       type_name(n)));
    load_image(c, key, n, b, slot);
    return;
  }
  const toml::table& t = *n.as_table();
  const toml::node* image = t.get("image");
  if (!image) fail(c, join(key, "image"), &n, "missing: the path of the SPD image");
  // Checked before anything is loaded, so a misspelled patch key is reported and the image is not
  // used unpatched.
  for (auto&& [k, v] : t)
    if (k.str() != "image" && k.str() != "patch")
      fail(c, join(key, k.str()), &v, "unknown key; a slot table takes: image, patch");
  // Has to come before the patch, which works on the bytes this puts into the slot. On failure it
  // throws, so the optional is filled when it is dereferenced below.
  load_image(c, join(key, "image"), *image, b, slot);
  if (const toml::node* patch = t.get("patch")) {
    patch_image(c, join(key, "patch"), *patch, *b.spd[slot]);
    b.spd_source[slot] += " (patched)";
  }
}

const std::vector<Field<Board>>& dimm_fields() {
  static const std::vector<Field<Board>> f = [] {
    std::vector<Field<Board>> v;
    static constexpr std::string_view names[] = {"slot0", "slot1", "slot2", "slot3"};
    // Each entry captures its slot number by value; a reference to the loop variable would dangle
    // once the list is built.
    for (unsigned s = 0; s < 4; ++s)
      v.push_back({names[s], [s](const Ctx& c, const std::string& k, const toml::node& n,
                                 Board& b) { load_slot(c, k, n, b, s); }});
    return v;
  }();
  return f;
}

// Makes an entry whose value is a table stored in a struct member of Board. The list is held by
// reference, so it must outlive the entry; the static lists passed in do.
template <class S>
Field<Board> section(std::string_view name, S Board::*m, const std::vector<Field<S>>& fields) {
  return {name, [m, &fields](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
            read_table<S>(c, k, n, fields, b.*m);
          }};
}

// For sections that group keys in the file only: their values are members of Board itself, so the
// same Board is passed on.
Field<Board> board_section(std::string_view name, const std::vector<Field<Board>>& fields) {
  return {name, [&fields](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
            read_table<Board>(c, k, n, fields, b);
          }};
}

const std::vector<Field<Board>>& top_fields() {
  static const std::vector<Field<Board>> f = {
      member("name", &Board::name),
      {"description", [](const Ctx& c, const std::string& k, const toml::node& n, Board&) {
         // Read only so that a value of the wrong type is still refused; the text is not kept.
         std::string ignored;
         Reader<std::string>::read(c, k, n, ignored);
       }},
      // What the board is for: the outcome each of its boots should end in.
      {"expect", [](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
         std::vector<std::string> texts;
         // A single outcome may be written as a plain string and is treated like an array of one.
         if (n.is_string()) {
           texts.emplace_back();
           Reader<std::string>::read(c, k, n, texts.back());
         } else {
           Reader<std::vector<std::string>>::read(c, k, n, texts);
         }
         // Cleared so that reading the key again replaces the expected outcomes; without it the
         // new ones would line up with later boots.
         b.expect.clear();
         for (const std::string& t : texts) {
           try {
             b.expect.push_back(parse_expected_boot(t));
           } catch (const std::invalid_argument& e) {
             fail(c, k, &n, e.what());
           }
         }
       }},
      {"scenario",
       [](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
         std::vector<std::string> names;
         Reader<std::vector<std::string>>::read(c, k, n, names);
         b.scenario.clear();
         for (std::size_t i = 0; i < names.size(); ++i) {
           try {
             b.scenario.push_back(parse_boot_kind(names[i]));
           } catch (const std::invalid_argument& e) {
             // Points at the offending element and its line, for example "scenario[1]". The array
             // is known to exist, since the vector reader has already accepted it.
             fail(c, fmt::format("{}[{}]", k, i), n.as_array()->get(i), e.what());
           }
         }
       }},
      {"saved_block",
       [](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
         std::string hex;
         Reader<std::string>::read(c, k, n, hex);
         try {
           b.saved_block = parse_saved_block(hex);
         } catch (const std::invalid_argument& e) {
           fail(c, k, &n, e.what());
         }
       }},
      board_section("dimms", dimm_fields()),
      board_section("straps", strap_fields()),
      board_section("input", input_fields()),
      board_section("smbus", smbus_fields()),
      {"poke",
       [](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
         const auto* a = n.as_array();
         if (!a)
           fail(c, k, &n,
                fmt::format("expected an array of tables ([[poke]]), got {}", type_name(n)));
         for (std::size_t i = 0; i < a->size(); ++i) {
           const std::string pk = fmt::format("{}[{}]", k, i);
           Poke p;
           read_table<Poke>(c, pk, *a->get(i), poke_fields(), p);
           // Checked before it is added, so a poke that does not fit the register space never
           // reaches the board.
           check_poke(c, pk, *a->get(i), p);
           b.pokes.push_back(p);
         }
       }},
      section("controller", &Board::controller, controller_fields()),
      section("sampler", &Board::sampler, sampler_fields()),
      section("rcven", &Board::rcven, rcven_fields()),
      section("dram", &Board::dram, dram_fields()),
      section("access_cost", &Board::access_cost, access_cost_fields()),
      {"power_loss",
       [](const Ctx& c, const std::string& k, const toml::node& n, Board& b) {
         // Reads straight into the board's struct, not a fresh one, so the check after it sees the
         // keys of earlier reads together with this one.
         read_table<PowerLoss>(c, k, n, power_loss_fields(), b.power_loss);
         check_power_loss(c, k, n, b.power_loss);
       }},
  };
  return f;
}

// The tables of a board file that --set reaches in dotted form.
constexpr std::string_view kSections[] = {"dimms",   "straps", "input", "smbus",     "controller",
                                          "sampler", "rcven",  "dram",  "power_loss",
                                          "access_cost"};

// The default name is set first so that a name key in the text can replace it. The empty section
// makes top-level keys appear without a prefix.
Board parse(const toml::table& root, const Ctx& ctx, std::string default_name) {
  Board b;
  b.name = std::move(default_name);
  read_table<Board>(ctx, "", root, top_fields(), b);
  return b;
}

}  // namespace

Board parse_board_text(std::string_view text, const fs::path& path) {
  // Image paths in the text are resolved against the directory of this path, so a board file can
  // be loaded from any working directory. The path serves messages and names too; the text itself
  // is not read from it.
  Ctx ctx{path.string(), path.parent_path()};
  toml::table root;
  try {
    root = toml::parse(text, path.string());
  } catch (const toml::parse_error& e) {
    throw BoardFileError(ctx.file, "", e.source().begin.line,
                         fmt::format("not valid TOML: {}", e.description()));
  }
  // The file name without directory and extension becomes the default board name:
  // boards/two_dimms.toml gives "two_dimms".
  return parse(root, ctx, path.stem().string());
}

Board load_board_file(const fs::path& path) {
  std::string text;
  try {
    // The size is bounded so that a wrong path, say to a large binary, is refused and not read
    // whole and handed to the TOML parser.
    text = read_file_bounded(path, kMaxBoardFileBytes);
  } catch (const FileReadError& e) {
    using Kind = FileReadError::Kind;
    switch (e.kind()) {
      case Kind::missing:
        throw BoardFileError(path.string(), "", 0, "no such board file");
      case Kind::directory:
        throw BoardFileError(path.string(), "", 0, "is a directory, not a board file");
      case Kind::too_large:
        throw BoardFileError(path.string(), "", 0,
                             fmt::format("{}: not a board file (a board file is a short TOML text)",
                                         e.what()));
      default:
        throw BoardFileError(path.string(), "", 0, e.what());
    }
  }
  return parse_board_text(text, path);
}

// Changes one setting on an existing board and leaves the others alone. The value is written as in
// a board file, so text needs quotes: a bare word such as abc is reported as not being a value.
void set_board_key(Board& board, std::string_view name, std::string_view value,
                   std::string_view origin) {
  const Ctx ctx{std::string(origin), fs::current_path(), false};
  const std::string key(name);
  toml::table doc;
  try {
    // Wrapping the value in a small document gives the field readers the same kind of node they
    // get from a file. Once it parses, v is present, so the lookup below cannot return null.
    doc = toml::parse(fmt::format("v = {}", value), std::string(origin));
  } catch (const toml::parse_error&) {
    throw BoardFileError(ctx.file, key, 0,
                         fmt::format("\"{}\" is not a value (write 12, 0x1F, true, or \"text\")",
                                     value));
  }
  const toml::node& n = *doc.get("v");
  // A bare name is a strap or an input field; a dotted one names its section.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) {
    // The two lists share no key, so the order of the search does not decide which one is meant; a
    // key added to both would always go to the straps.
    for (const auto* fields : {&strap_fields(), &input_fields()})
      if (const Field<Board>* f = find_field<Board>(*fields, name)) {
        f->read(ctx, key, n, board);
        return;
      }
  } else {
    // Only the first dot splits: "dimms.slot0" becomes section dimms and key slot0, while
    // "dimms.slot0.patch" looks for a key "slot0.patch" and is refused as unknown.
    const std::string_view sec = name.substr(0, dot);
    for (std::string_view s : kSections) {
      if (s != sec) continue;
      // The value is put into a table of one key and read as that section, so checks across keys,
      // such as the one for power_loss, run here too. Keys not in this table keep their values.
      toml::table t;
      t.insert(name.substr(dot + 1), n);
      // The result is used without a null test, so each name in kSections must also be an entry of
      // top_fields.
      find_field<Board>(top_fields(), sec)->read(ctx, std::string(sec), t, board);
      return;
    }
  }
  // Reached for an unknown bare name or section. A wrong key inside a known section is reported by
  // read_table, with the keys of that section.
  std::string known;
  for (const auto& k : board_key_names()) known += (known.empty() ? "" : ", ") + k;
  throw BoardFileError(ctx.file, key, 0, fmt::format("unknown name; known: {}", known));
}

// Lists the names in the form set_board_key takes them, straps and input fields bare and the rest
// with their section. It is put together by hand, so a new section needs a line here as well as
// its place in kSections.
std::vector<std::string> board_key_names() {
  std::vector<std::string> out;
  for (const auto& f : strap_fields()) out.emplace_back(f.key);
  for (const auto& f : input_fields()) out.emplace_back(f.key);
  for (const auto& f : dimm_fields()) out.push_back(fmt::format("dimms.{}", f.key));
  for (const auto& f : smbus_fields()) out.push_back(fmt::format("smbus.{}", f.key));
  for (const auto& f : controller_fields()) out.push_back(fmt::format("controller.{}", f.key));
  for (const auto& f : sampler_fields()) out.push_back(fmt::format("sampler.{}", f.key));
  for (const auto& f : rcven_fields()) out.push_back(fmt::format("rcven.{}", f.key));
  for (const auto& f : dram_fields()) out.push_back(fmt::format("dram.{}", f.key));
  for (const auto& f : access_cost_fields()) out.push_back(fmt::format("access_cost.{}", f.key));
  for (const auto& f : power_loss_fields()) out.push_back(fmt::format("power_loss.{}", f.key));
  return out;
}

// Spaces and underscores may group the digits anywhere and are dropped first. Then each pair is
// one byte in order: "00 1f ..." gives b[0] = 0x00 and b[1] = 0x1F.
std::array<u8, 16> parse_saved_block(std::string_view hex) {
  std::string digits;
  for (char ch : hex) {
    if (ch == ' ' || ch == '_') continue;
    const bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!ok)
      throw std::invalid_argument(
          fmt::format("expected 32 hex digits (byte 0 first), found '{}'", ch));
    digits += ch;
  }
  // Counted after the separators are gone. Exactly 32 digits ensure that each of the 16 pairs
  // below is complete.
  if (digits.size() != 32)
    throw std::invalid_argument(
        fmt::format("expected 32 hex digits (byte 0 first), got {}", digits.size()));
  std::array<u8, 16> b{};
  for (std::size_t i = 0; i < 16; ++i)
    b[i] = static_cast<u8>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return b;
}

// The match is exact, including case. It throws a plain invalid_argument because it knows no file
// or key; the scenario reader adds both.
BootKind parse_boot_kind(std::string_view name) {
  for (const auto& k : kKinds)
    if (k.name == name) return k.kind;
  throw std::invalid_argument(fmt::format(
      "unknown boot kind \"{}\"; expected cold, resume, warm-reset or power-cycle", name));
}

// Splits at commas without trimming: "cold,resume" gives two boots, but "cold, resume" fails on "
// resume". An empty list or a trailing comma fails as well, since the empty name is no boot kind.
std::vector<BootKind> parse_scenario(std::string_view list) {
  std::vector<BootKind> out;
  while (true) {
    const auto comma = list.find(',');
    // After the last comma the search gives npos, and substr then takes the whole rest.
    out.push_back(parse_boot_kind(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// Splits the text into words and takes them from left to right: the outcome, a code if it is
// fatal, then optionally "after" and a progress code. For "fatal e3 after 08" the index goes from
// 1 to 2 past the code 0xE3, then to 4 past "after" and 0x08, which is the end.
ExpectedBoot parse_expected_boot(std::string_view text) {
  ExpectedBoot e;
  e.text = std::string(text);
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    // With no further space the search gives npos, which min cuts to the end of the text. Repeated
    // spaces produce empty pieces that the next test skips, so "fatal  e8" still gives two words.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Returns the exception and leaves the throw to the caller, so each throw stays visible where
  // the fault is found.
  const auto bad = [&](const std::string& why) {
    return std::invalid_argument(fmt::format(
        "\"{}\": {}; expected \"completed\", \"check-failed\", \"reset-wait\", \"halted\", "
        "\"hang\", \"fault\" or \"fatal XX\", optionally followed by \"after YY\" (codes in hex)",
        text, why));
  };
  // Takes one or two hex digits without a prefix, so "8" and "e8" pass and "0xe8" does not. An
  // index past the last word means the code is missing and is reported as such.
  const auto hex_byte = [&](std::size_t i, const char* what) -> u8 {
    if (i >= words.size()) throw bad(fmt::format("no {}", what));
    const std::string& w = words[i];
    if (w.empty() || w.size() > 2 || w.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw bad(fmt::format("{} \"{}\" is not a hex byte", what, w));
    return static_cast<u8>(std::stoul(w, nullptr, 16));
  };
  // Must precede the lookup of the outcome, which uses the first word unchecked.
  if (words.empty()) throw bad("empty");
  static constexpr const char* outcomes[] = {"completed", "check-failed", "fatal", "halted",
                                             "reset-wait", "hang", "fault"};
  if (std::find(std::begin(outcomes), std::end(outcomes), words[0]) == std::end(outcomes))
    throw bad(fmt::format("\"{}\" is not an outcome", words[0]));
  e.outcome = words[0];
  // Stored as a completed boot with a flag, so code that compares outcomes needs no extra case;
  // the text member still holds the wording as given.
  if (e.outcome == "check-failed") {
    e.outcome = "completed";
    e.check_fails = true;
  }
  std::size_t i = 1;
  // Only fatal consumes a second word, so for the other outcomes the index stays at 1 and the next
  // word must be "after".
  if (e.outcome == "fatal") e.fatal_code = hex_byte(i++, "fatal code");
  if (i < words.size()) {
    if (words[i] != "after") throw bad(fmt::format("\"{}\" where \"after\" was expected", words[i]));
    e.last_progress = hex_byte(i + 1, "progress code after \"after\"");
    i += 2;
  }
  // Whatever is left over is an error, so "halted after 21 22" is refused and its last word not
  // ignored.
  if (i < words.size()) throw bad(fmt::format("\"{}\" after the end", words[i]));
  return e;
}

}  // namespace sim
