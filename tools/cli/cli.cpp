/*
 * Supplies what the commands share around the CLI11 parser: value validators, help and error
 * wording, a table of the values an option offers, and the terminal width. A validator returns an
 * empty string to accept a value and a text starting with "takes" to refuse it. CLI11 raises that
 * text as a ParseError, and parse_error_text turns it into a message that ends with a hint to the
 * right --help. Several of its cases depend on the exact wording of CLI11 and of these validators,
 * so the two sides must change together. The offer table is the one piece of lasting state, keyed
 * by option pointer.
 */
#include "tools/cli/cli.hpp"

#include <fmt/format.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace tool {

// CLI11 shows the value a flag stands for in braces; here the braces and their content become
// [=FILE], so "--x{-}" reads "--x[=FILE]". Text after the closing brace is kept.
std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool is_positional) const {
  std::string name = CLI::Formatter::make_option_name(opt, is_positional);
  const auto open = name.find('{');
  if (open == std::string::npos) return name;
  const auto close = name.find('}', open);
  return name.substr(0, open) + "[=FILE]" +
         (close == std::string::npos ? "" : name.substr(close + 1));
}

// Walks up the parents and puts each name in front, so check under ddr2init gives "ddr2init
// check".
std::string command_path(const CLI::App& sub) {
  std::string path = sub.get_name();
  for (const CLI::App* up = sub.get_parent(); up; up = up->get_parent())
    path = up->get_name() + " " + path;
  return path;
}

std::string help_hint(const CLI::App& sub) { return fmt::format("see '{} --help'", command_path(sub)); }

namespace {
// A lone "-" does not count, because it can stand for a standard stream; callers that refuse it
// test for it themselves.
bool looks_like_option(const std::string& s) { return s.size() > 1 && s[0] == '-'; }
}  // namespace

CLI::Validator not_an_option(std::string takes, bool dash) {
  return CLI::Validator(
      [takes, dash](std::string& v) -> std::string {
        if (v == "-" && !dash) return fmt::format("takes {}, got -", takes);
        if (looks_like_option(v))
          return fmt::format("takes {}, got the option {} (a value that starts with - is refused)",
                             takes, v);
        if (v.empty()) return fmt::format("takes {}, got an empty value", takes);
        return {};
      },
      "");
}

CLI::Validator whole_number(std::string takes, unsigned lo, unsigned hi) {
  return CLI::Validator(
      [takes, lo, hi](std::string& v) -> std::string {
        unsigned long n = 0;
        std::size_t used = 0;
        try {
          // The first character must be a digit because stoul would also take leading blanks and a
          // sign, and would wrap "-1" to a huge number. Otherwise used stays 0, which is refused
          // below.
          if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) n = std::stoul(v, &used, 10);
        } catch (const std::exception&) {
          used = 0;
        }
        // Comparing used with the length refuses trailing text: "12x" converts to 12 but uses only
        // 2 of 3 characters.
        if (used == 0 || used != v.size() || n < lo || n > hi)
          return fmt::format("takes {}, a whole number from {} to {}, got {}", takes, lo, hi, v);
        return {};
      },
      "");
}

CLI::Validator one_of(std::string takes, std::vector<unsigned> values) {
  return CLI::Validator(
      [takes, values](std::string& v) -> std::string {
        // Compared as text, so "0667" does not pass for 667.
        for (unsigned n : values)
          if (v == std::to_string(n)) return {};
        return fmt::format("takes {}, got {}", takes, v);
      },
      "");
}

std::vector<std::string> number_words(const std::vector<unsigned>& values) {
  std::vector<std::string> words;
  for (unsigned n : values) words.push_back(std::to_string(n));
  return words;
}

namespace {

// What an option takes, in words: "MTS (FSB data rate in MT/s)".
std::string takes(const CLI::Option& o) {
  const std::string type = o.get_type_name();
  const std::string what = o.get_description();
  if (type.empty()) return what;
  return what.empty() ? type : fmt::format("{} ({})", type, what);
}

// The option (or positional) a parser message starts with: "--fsb: ...".
const CLI::Option* option_in(const CLI::App& sub, const std::string& message) {
  const std::string name = message.substr(0, message.find(':'));
  if (const CLI::Option* o = sub.get_option_no_throw(name)) return o;
  // get_name(true) gives the positional name, so this finds messages that start with a word such
  // as DIMM.
  for (const CLI::Option* o : sub.get_options())
    if (o->get_name(true) == name) return o;
  return nullptr;
}

}  // namespace

// The cases run from specific to general, and whatever matches none of them keeps the parser's own
// text. A null sub means that parsing failed before a command was known, and the app itself is
// then named.
std::string parse_error_text(const CLI::App& app, const CLI::ParseError& e, const CLI::App* sub) {
  const CLI::App& at = sub ? *sub : app;
  const std::string where = command_path(at);
  const std::string hint = help_hint(at);
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    // The parser's text lists the words it could not place.
    const auto colon = what.find(": ");
    const std::string words = colon == std::string::npos ? what : what.substr(colon + 2);
    // The whole list is called option or argument by how it begins, so the first word decides for
    // a mixed list.
    return fmt::format("{}: {} {} not known here\n{}", where,
                       looks_like_option(words) ? "option" : "argument", words, hint);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    if (!sub) return fmt::format("{}: a command is required\n{}", where, hint);
    // "CODE is required": the positional and what it takes.
    const std::string name = what.substr(0, what.find(' '));
    for (const CLI::Option* o : at.get_options())
      if (!o->nonpositional() && o->get_name(true) == name)
        return fmt::format("{}: {} is missing: {}\n{}", where, name, o->get_description(), hint);
    return fmt::format("{}: {}\n{}", where, what, hint);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
    // "--json excludes --table".
    const auto ex = what.find(" excludes ");
    // The 10 is the length of " excludes " with both its spaces.
    if (ex != std::string::npos)
      return fmt::format("{}: {} and {} exclude each other; give one\n{}", where, what.substr(0, ex),
                         what.substr(ex + 10), hint);
  }
  // "json was given a disallowed flag override": a value given to a flag.
  if (what.find("disallowed flag override") != std::string::npos)
    if (const CLI::Option* o = at.get_option_no_throw("--" + what.substr(0, what.find(' '))))
      return fmt::format("{}: --{} is a flag: it takes no value ({})\n{}", where,
                         what.substr(0, what.find(' ')), o->get_description(), hint);
  if (const CLI::Option* o = option_in(at, what)) {
    // get_name(false, true) lists all the names with commas between them; the message uses the
    // first.
    const std::string name = o->get_name(false, true).substr(0, o->get_name(false, true).find(','));
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
      // A value missing, one given to a flag, or one option given twice.
      if (what.find("At Most") != std::string::npos || what.find("received") != std::string::npos)
        return fmt::format("{}: {} is given more than once; it takes one {}\n{}", where, name,
                           takes(*o), hint);
      if (o->get_expected_min() == 0)
        return fmt::format("{}: {} is a flag: it takes no value ({})\n{}", where, name,
                           o->get_description(), hint);
      return fmt::format("{}: {}: takes {}, got nothing\n{}", where, name, takes(*o), hint);
    }
    // A validation text that already has "takes " in it was worded by a validator above, so it
    // falls through to the plain return and is not wrapped a second time.
    if (dynamic_cast<const CLI::ConversionError*>(&e) ||
        (dynamic_cast<const CLI::ValidationError*>(&e) && what.find("takes ") == std::string::npos))
      return fmt::format("{}: {}: takes {}; {}\n{}", where, name, takes(*o),
                         what.substr(what.find(':') + 1 + (what.find(": ") != std::string::npos)), hint);
  }
  return fmt::format("{}: {}\n{}", where, what, hint);
}

namespace {
// The map is a function-local static, so it is built on first use whatever the order of static
// initialisation.
std::map<const CLI::Option*, OfferedValues>& offers() {
  static std::map<const CLI::Option*, OfferedValues> m;
  return m;
}
}  // namespace

CLI::Option* offer(CLI::Option* o, OfferedValues values) {
  offers()[o] = std::move(values);
  return o;
}

// Returns null for an option nothing was offered for. A pointer into the map stays valid when
// other options are added later.
const OfferedValues* offered(const CLI::Option* o) {
  const auto it = offers().find(o);
  return it == offers().end() ? nullptr : &it->second;
}

std::size_t terminal_columns() {
  if (const char* env = std::getenv("COLUMNS"); env && *env) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(env, &end, 10);
    // COLUMNS counts only if all of it is a number from 20 to 10000. "120" is taken, while "120x"
    // and "5" fall through to asking the terminal.
    if (*end == '\0' && n >= 20 && n <= 10000) return n;
  }
  winsize ws{};
  // A terminal can report a width of 0 when it does not know its size; such a value ends in the
  // default of 80.
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20)
    return ws.ws_col;
  return 80;
}

}  // namespace tool
