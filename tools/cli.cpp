/*
 * Gives the subcommands their shared command-line behaviour: checks on option values, the wording
 * of parse errors, and an output that is a file or standard output. The validators return an empty
 * string to accept a value and a message to refuse it; parse_error_text puts the command's name
 * before a parser message and a help hint after it. Output opens its target when constructed,
 * remembers the first failed write and reports it from close(), so a caller that must know of lost
 * data has to end with close().
 */
#include "tools/cli.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace tool {

// Turns --image{@build} into --image[=FILE], so that help does not show the flag's inner default.
// A name without a brace is left alone.
std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool is_positional) const {
  std::string name = CLI::Formatter::make_option_name(opt, is_positional);
  const auto open = name.find('{');
  if (open == std::string::npos) return name;
  const auto close = name.find('}', open);
  return name.substr(0, open) + "[=FILE]" +
         (close == std::string::npos ? "" : name.substr(close + 1));
}

// Gives, for example, see 'ddr2init boot --help'; the application itself has no parent and is
// named alone.
std::string help_hint(const CLI::App& sub) {
  const CLI::App* parent = sub.get_parent();
  return parent ? fmt::format("see '{} {} --help'", parent->get_name(), sub.get_name())
                : fmt::format("see '{} --help'", sub.get_name());
}

namespace {
// A lone - does not count: it can stand for standard output, and not_an_option judges it by its
// dash argument.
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

// Compares text, not numbers: 0533 is refused where 533 is listed, so code that converts the value
// later meets plain decimal digits.
CLI::Validator one_of(std::string takes, std::vector<unsigned> values) {
  return CLI::Validator(
      [takes, values](std::string& v) -> std::string {
        for (unsigned n : values)
          if (v == std::to_string(n)) return {};
        return fmt::format("takes {}, got {}", takes, v);
      },
      "");
}

std::string parse_error_text(const CLI::App& app, const CLI::ParseError& e, const CLI::App* sub) {
  const std::string where = sub ? fmt::format("{} {}", app.get_name(), sub->get_name())
                                : app.get_name();
  const std::string hint = help_hint(sub ? *sub : app);
  if (const auto* extras = dynamic_cast<const CLI::ExtrasError*>(&e)) {
    (void)extras;
    // The parser's text lists the words it could not place.
    std::string what = e.what();
    // The words follow the first colon of the parser's text. The start of that list decides
    // whether the message says option or argument.
    const auto colon = what.find(": ");
    const std::string words = colon == std::string::npos ? what : what.substr(colon + 2);
    return fmt::format("{}: {} {} not known here\n{}", where,
                       looks_like_option(words) ? "option" : "argument", words, hint);
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) && !sub)
    return fmt::format("{}: a command is required\n{}", where, hint);
  return fmt::format("{}: {}\n{}", where, e.what(), hint);
}

void check_input_file(std::string_view opt, const std::string& path) {
  // An opt that ends in = is joined to the path without a space: "--spd 2=" and a.bin give "--spd
  // 2=a.bin".
  const std::string head = opt.empty() ? path
                           : opt.ends_with('=') ? fmt::format("{}{}", opt, path)
                                                : fmt::format("{} {}", opt, path);
  // With an error_code the filesystem calls do not throw, so a path that cannot be examined still
  // ends in a UsageError.
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw UsageError(fmt::format("{}: is a directory, not a file", head));
  if (!fs::exists(path, ec)) throw UsageError(fmt::format("{}: no such file", head));
}

Output::Output(std::string opt, const std::string& path) : opt_(std::move(opt)), path_(path) {
  if (path == "-") {
    f_ = stdout;
    return;
  }
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw UsageError(fmt::format("{} {}: is a directory; {} takes a file (or - for standard output)",
                                 opt_, path, opt_));
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_)
    throw UsageError(fmt::format("{} {}: cannot write the file: {}", opt_, path, std::strerror(errno)));
}

Output::Output(Output&& o) noexcept
    : opt_(std::move(o.opt_)), path_(std::move(o.path_)), f_(o.f_), error_(o.error_) {
  // Ownership moves with the pointer; otherwise both objects would close the same file.
  o.f_ = nullptr;
}

Output& Output::operator=(Output&& o) noexcept {
  if (this != &o) {
    // The file held so far is closed without a report of errors, and stdout stays open for the
    // rest of the program.
    if (f_ && f_ != stdout) std::fclose(f_);
    opt_ = std::move(o.opt_);
    path_ = std::move(o.path_);
    f_ = o.f_;
    error_ = o.error_;
    o.f_ = nullptr;
  }
  return *this;
}

Output::~Output() {
  if (f_ && f_ != stdout) std::fclose(f_);
}

void Output::write(std::string_view text) {
  if (!f_ || error_ != 0) return;
  // errno may be 0 after a short write; EIO then keeps error_ nonzero, which is what marks the
  // failure and stops later writes.
  if (std::fwrite(text.data(), 1, text.size(), f_) != text.size()) error_ = errno ? errno : EIO;
}

void Output::close() {
  if (!f_) return;
  // Buffered text may fail only now. For stdout the flush is the one place to learn of it, as it
  // is not closed here.
  if (std::fflush(f_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
  if (f_ != stdout && std::fclose(f_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
  // Cleared before the throw, so that the destructor does not close the file again and a second
  // close() does nothing.
  f_ = nullptr;
  if (error_ != 0)
    throw UsageError(fmt::format("{} {}: writing failed: {}", opt_, path_ == "-" ? "(standard output)" : path_,
                                 std::strerror(error_)));
}

}  // namespace tool
