// The manual page and the bash completion of ddr2init, written from the
// same parser that prints --help: every command, option, description,
// example and exit status comes from the subcommands' registrations. And
// the reference of the codes, from the table of stops.
//
//   ddr2init --write-man FILE          (the build writes build/ddr2init.1)
//   ddr2init --write-completion FILE   (build/ddr2init.bash)
//   ddr2init --write-stop-codes FILE   (docs/stop-codes.md, committed)
#include <fmt/format.h>

#include <iostream>
#include <set>
#include <sstream>

#include "tools/cli/commands.hpp"
#include "tools/explain/stop_codes.hpp"

namespace tool {

namespace {

// Text for roff: backslashes and leading dots or quotes escaped, minus
// signs as \- so that options can be searched and copied.
std::string roff(std::string_view s) {
  std::string out;
  // One pass over the characters, so the backslashes put in are not escaped again: "--set" becomes
  // "\-\-set". Where a line starts is known only to roff_lines, which deals with leading dots and
  // quotes.
  for (char c : s) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

std::string roff_lines(std::string_view text) {
  std::string out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // A line that starts with a dot or an apostrophe would be read as a roff request; the
    // zero-width \& in front makes it text. It is added outside roff(), which would turn its
    // backslash into \e.
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out += "\\&";
    out += roff(line) + "\n";
  }
  return out;
}

// A help footer: indented lines (examples, exit codes) as they are, the
// other lines filled as paragraphs.
std::string footer_roff(std::string_view text) {
  std::string out;
  bool nofill = false;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // A blank line becomes vertical space and leaves the mode alone, so examples parted by blank
    // lines stay in one unfilled block.
    if (line.empty()) {
      out += ".sp\n";
      continue;
    }
    const bool indented = line.starts_with("  ");
    // Written only where the indentation changes: two example lines in a row share one .nf, and
    // the first unindented line after them brings .fi.
    if (indented != nofill) out += indented ? ".nf\n" : ".fi\n";
    nofill = indented;
    out += roff_lines(line);
  }
  // Footers often end on an indented list; without this the text of the next command would stay
  // unfilled.
  if (nofill) out += ".fi\n";
  return out;
}

// A subcommand's path from the top: "trace diff".
std::string path_of(const CLI::App* c) {
  std::string p = c->get_name();
  // Stops at the application, the one without a parent, so its name is left out. For diff under
  // trace, p starts as "diff", becomes "trace diff", and the next step up ends the loop.
  for (const CLI::App* up = c->get_parent(); up && up->get_parent(); up = up->get_parent())
    p = up->get_name() + " " + p;
  return p;
}

std::vector<const CLI::App*> commands_of(const CLI::App* app) {
  std::vector<const CLI::App*> out;
  // The empty filter lets every registered subcommand through, not just those parsed on this
  // command line. An empty group is how CLI11 hides an entry from --help, so hidden commands stay
  // out of both documents.
  for (const CLI::App* c : app->get_subcommands({}))
    if (!c->get_group().empty()) out.push_back(c);
  return out;
}

std::vector<const CLI::Option*> options_of(const CLI::App* c) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* o : c->get_options([](const CLI::Option*) { return true; }))
    if (!o->get_group().empty()) out.push_back(o);
  return out;
}

bool is_help(const CLI::Option* o) {
  // Searches all the option's names joined by commas, and as a substring: a name such as
  // --help-all would count as well.
  return o->get_name(false, true).find("--help") != std::string::npos;
}

// The option as --help names it ("--image[=FILE]"), with its value.
std::string option_head(const CLI::Option* o) {
  if (!o->nonpositional()) return fmt::format("\\fI{}\\fR", roff(o->get_name(true)));
  std::string names = HelpFormatter().make_option_name(o, false);
  // Puts a space after each comma. In "-q,--quiet" the comma is at 2, the space goes in at 3 and
  // the search goes on from 4, past both.
  for (std::size_t at = 0; (at = names.find(',', at)) != std::string::npos; at += 2)
    names.insert(at + 1, " ");
  std::string t = fmt::format("\\fB{}\\fR", roff(names));
  const std::string type = o->get_type_name();
  // A value that may be left out has a minimum of 0 and already stands in the name as "[=FILE]";
  // adding the type here would show it twice.
  if (!type.empty() && o->get_expected_min() > 0) t += fmt::format(" \\fI{}\\fR", roff(type));
  return t;
}

void write_command(std::string& out, const CLI::App* c) {
  out += fmt::format(".SS \"ddr2init {}\"\n", roff(path_of(c)));
  out += roff_lines(c->get_description());
  const auto subs = commands_of(c);
  for (const CLI::Option* o : options_of(c)) {
    if (is_help(o)) continue;  // every command takes -h, --help
    out += fmt::format(".TP\n{}\n", option_head(o));
    out += roff_lines(o->get_description());
  }
  // The .PP ends the hanging indent of the last .TP, so the footer does not read as part of that
  // option's description.
  if (!c->get_footer().empty()) out += ".PP\n" + footer_roff(c->get_footer());
  // Subcommands follow their parent as .SS sections of the same level; the full path in the
  // heading tells them apart.
  for (const CLI::App* s : subs) write_command(out, s);
}

std::string man_page(const CLI::App& app) {
  std::string out = ".\\\" ddr2init(1), written by ddr2init --write-man from its own parser.\n";
  out += ".TH DDR2INIT 1 \"\" \"ddr2init\" \"User Commands\"\n";
  // The NAME line takes what stands after the first colon and one space, so the application's
  // description has to keep the form "name: text".
  out += ".SH NAME\nddr2init \\- " +
         roff(app.get_description().substr(app.get_description().find(':') + 2)) + "\n";
  out += ".SH SYNOPSIS\n";
  for (const CLI::App* c : commands_of(&app)) {
    std::string args;
    for (const CLI::Option* o : options_of(c))
      if (!o->nonpositional())
        args += o->get_required() ? fmt::format(" {}", o->get_name(true))
                                  : fmt::format(" [{}]", o->get_name(true));
    const auto subs = commands_of(c);
    if (!subs.empty()) {
      // A command with subcommands shows their names in place of its own positionals: two named a
      // and b give " a|b ...".
      args = " ";
      for (std::size_t i = 0; i < subs.size(); ++i) args += (i ? "|" : "") + subs[i]->get_name();
      args += " ...";
    }
    // args stays plain text up to here, so its hyphens are escaped exactly once.
    out +=
        fmt::format(".B ddr2init {}\n[\\fIoptions\\fR]{}\n.br\n", roff(c->get_name()), roff(args));
  }
  out += ".B ddr2init help\n.RI [ command ]\n.br\n.B ddr2init \\-\\-version\n";
  out += ".SH DESCRIPTION\n";
  out += roff_lines(
      "ddr2init boots simulated DDR2 boards with the memory-initialisation module and tells what "
      "it did: the configuration it chose, the registers it wrote, or the stop with the progress "
      "code before it and the SPD byte, input field or register behind it. It explains SPD "
      "images as the module reads them, the codes a POST card shows, access traces, and the "
      "compatibility of DIMMs across FSB rates and frequency caps.");
  out += ".PP\nA FILE of - is standard input or standard output.\n";
  out += ".SH COMMANDS\n";
  for (const CLI::App* c : commands_of(&app)) write_command(out, c);
  out += ".SH OPTIONS\n";
  // No is_help test here: --help, left out under each command, is described once among the
  // program's options.
  for (const CLI::Option* o : options_of(&app)) {
    out += fmt::format(".TP\n{}\n", option_head(o));
    out += roff_lines(o->get_description());
  }
  out += ".SH \"EXIT STATUS\"\n";
  out += roff_lines(
      "0 when every boot completed (or every image was accepted, the traces are equal); 1 when "
      "the module stopped (or refused an image, the traces differ); 2 for a usage or input "
      "error, named on standard error with the file, line or option and what was expected. Each "
      "command's section gives its own.");
  out += ".SH ENVIRONMENT\n.TP\n.B DDR2INIT_BOARDS\n";
  out += roff_lines(
      "The directory of the shipped boards (board files and spd/ images); by default "
      "share/ddr2init/boards beside the installed program, else the source tree's "
      "boards/.");
  out += ".SH FILES\n.TP\n.I share/ddr2init/boards\n";
  out += roff_lines(
      "The shipped boards (board files, and SPD images in spd/), beside the installed "
      "program; see docs/boards.md.");
  out +=
      ".SH \"SEE ALSO\"\n.BR decode\\-dimms (1),\n.BR i2cdump (8),\n.BR xxd (1),\n.BR hexdump "
      "(1)\n";
  return out;
}

// Bash completion: the commands, each command's options, file names where
// a file is taken, the values an option offers (rates, boot kinds, caps,
// the --set names, SLOT= for --spd), and the shipped boards where a board is
// taken: from $DDR2INIT_BOARDS when set, else from an installed copy beside
// the program and from the source tree the program was built from.
std::string completion(const CLI::App& app) {
  // Each string gathers the branches of one bash case in the script below: the words of a command,
  // the values of a "command option" pair, and the commands whose positional is a board.
  std::string cases, values, positionals;
  // A std::function, since the lambda has to call itself by name for nested commands.
  std::function<void(const CLI::App*)> add = [&](const CLI::App* c) {
    std::string words;
    for (const CLI::Option* o : options_of(c)) {
      const OfferedValues* v = offered(o);
      if (!o->nonpositional()) {
        // Other positionals need no branch: the script's last test falls back to file names. The
        // "@positional" in the key keeps it apart from any option's name.
        if (v && v->boards) positionals += fmt::format("    \"{} @positional\") boards=1 ;;\n", path_of(c));
        continue;
      }
      std::istringstream in(o->get_name(false, true));
      // Each spelling gets a branch of its own, so a short and a long name offer the same values.
      for (std::string n; std::getline(in, n, ',');) {
        n = n.substr(0, n.find('{'));  // "--image{@build}"
        words += (words.empty() ? "" : " ") + n;
        if (!v) continue;
        std::string list;
        for (const std::string& w : v->words) list += (list.empty() ? "" : " ") + w;
        // For a command c, an option --opt with the words 3 and 4 and list set gives: "c --opt")
        // values="3 4"; list=1 ;;. The words go unescaped into double quotes and are split at
        // blanks by compgen, so none may hold a blank, a quote or a dollar sign.
        values += fmt::format("    \"{} {}\") values=\"{}\"{}{}{} ;;\n", path_of(c), n, list,
                              v->list ? "; list=1" : "", v->assignment ? "; assignment=1" : "",
                              v->boards ? "; boards=1" : "");
      }
    }
    for (const CLI::App* s : commands_of(c)) words += " " + s->get_name();
    cases += fmt::format("    \"{}\") words=\"{}\" ;;\n", path_of(c), words);
    // Nested commands get branches under their full path, such as "trace diff". The script builds
    // two-word keys for trace alone, so subcommands under another command, or deeper ones, need a
    // change there too.
    for (const CLI::App* s : commands_of(c)) add(s);
  };
  std::string names;
  for (const CLI::App* c : commands_of(&app)) {
    names += (names.empty() ? "" : " ") + c->get_name();
    add(c);
  }
  // Options whose value is a file.
  std::set<std::string> file_options;
  // Collects the options that must have a value, have FILE in their type and offer no values of
  // their own. The set is shared by all commands because the script compares the bare option name:
  // a name that takes a file in one command completes files in the others too, unless it offers
  // values there.
  std::function<void(const CLI::App*)> files = [&](const CLI::App* c) {
    for (const CLI::Option* o : options_of(c))
      if (o->nonpositional() && o->get_expected_min() > 0) {
        const std::string type = o->get_type_name();
        if (type.find("FILE") != std::string::npos && !offered(o)) {
          std::istringstream in(o->get_name(false, true));
          for (std::string n; std::getline(in, n, ',');) file_options.insert(n);
        }
      }
    for (const CLI::App* s : commands_of(c)) files(s);
  };
  for (const CLI::App* c : commands_of(&app)) files(c);
  std::string file_list;
  // Joined with "|", the names form one pattern of a bash case.
  for (const std::string& f : file_options) file_list += (file_list.empty() ? "" : "|") + f;
#ifdef DDR2INIT_BOARDS_DIR
  // The path is fixed when the program is built; the script's -d test skips it on a machine that
  // has no such directory.
  const std::string source_boards = DDR2INIT_BOARDS_DIR;
#else
  const std::string source_boards;
#endif
  // The script is a fmt format string: braces meant for bash are doubled, and only {0} to {5} are
  // filled in, from names, file_list, cases, source_boards, values and positionals. The order of
  // its tests matters, as each one returns: offered values, then boards, then file options, then
  // option names, then positionals. The stand-by pattern for an empty file_list is needed because
  // a bash case branch without a pattern is a syntax error.
  return fmt::format(R"BASH(# bash completion for ddr2init, written by ddr2init --write-completion.
# The shipped boards' names: $DDR2INIT_BOARDS when set, else an installed
# copy beside the program and the source tree the program was built from.
_ddr2init_boards() {{
  local dirs=() dir bin
  if [[ -n $DDR2INIT_BOARDS ]]; then
    dirs=("$DDR2INIT_BOARDS")
  else
    bin=$(command -v ddr2init 2>/dev/null)
    [[ -n $bin ]] && dirs+=("${{bin%/bin/*}}/share/ddr2init/boards")
    dirs+=("{3}")
  fi
  for dir in "${{dirs[@]}}"; do
    [[ -d $dir ]] && (cd "$dir" && ls *.toml 2>/dev/null | sed 's/\.toml$//')
  done | sort -u
}}
_ddr2init() {{
  local cur prev words cmd i values list assignment boards opt
  cur="${{COMP_WORDS[COMP_CWORD]}}"
  prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "{0} help --help --version" -- "$cur"))
    return
  fi
  cmd="${{COMP_WORDS[1]}}"
  if [[ $cmd == help ]]; then
    COMPREPLY=($(compgen -W "{0}" -- "$cur"))
    return
  fi
  if [[ $cmd == trace && $COMP_CWORD -gt 2 ]]; then
    cmd="trace ${{COMP_WORDS[2]}}"
  fi
  # An option's value. Bash splits "--spd 0=FILE" at the =, so the option
  # may stand two or three words back.
  opt=$prev
  local slot="" prefix=""
  if [[ $prev == = && $COMP_CWORD -ge 3 ]]; then
    opt="${{COMP_WORDS[COMP_CWORD-3]}}" slot="${{COMP_WORDS[COMP_CWORD-2]}}="
  elif [[ $cur == = && $COMP_CWORD -ge 2 ]]; then
    # The cursor right after the =: the word to replace is the = itself.
    opt="${{COMP_WORDS[COMP_CWORD-2]}}" slot="$prev=" cur="" prefix="="
  elif [[ $cur == *=* && $prev == --* ]]; then
    # A shell that does not split at =: the word holds SLOT=FILE.
    prefix="${{cur%%=*}}=" slot="$prefix" cur="${{cur#*=}}"
  fi
  case "$cmd $opt" in
{4}  esac
  if [[ -n $assignment && -n $slot ]]; then
    # After SLOT=: a file (or none); after NAME=: the value, not completed.
    [[ $opt == --spd ]] && COMPREPLY=($(compgen -P "$prefix" -W "none" -- "$cur") $(compgen -P "$prefix" -f -- "$cur"))
    return
  fi
  if [[ -n $values ]]; then
    if [[ -n $list && $cur == *,* ]]; then
      local head="${{cur%,*}},"
      COMPREPLY=($(compgen -P "$head" -W "$values" -- "${{cur##*,}}"))
    else
      COMPREPLY=($(compgen -W "$values" -- "$cur"))
    fi
    [[ -n $assignment || -n $list ]] && compopt -o nospace 2>/dev/null
    return
  fi
  if [[ -n $boards ]]; then
    COMPREPLY=($(compgen -W "$(_ddr2init_boards)" -- "$cur") $(compgen -f -- "$cur"))
    return
  fi
  case "$prev" in
    {1})
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
  esac
  case "$cmd" in
{2}    *) words="" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
    return
  fi
  case "$cmd @positional" in
{5}  esac
  if [[ -n $boards ]]; then
    COMPREPLY=($(compgen -W "$(_ddr2init_boards)" -- "$cur") $(compgen -f -- "$cur"))
  elif [[ $cmd == explain || $cmd == trace ]]; then
    COMPREPLY=($(compgen -W "$words" -- "$cur") $(compgen -f -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}}
complete -o filenames -F _ddr2init ddr2init
)BASH",
                     names, file_list.empty() ? "--no-such-option" : file_list, cases, source_boards,
                     values, positionals);
}

void write_to(const std::string& option, const std::string& path, const std::string& text) {
  Output out(option, path);
  out.write(text);
  out.close();
}

}  // namespace

std::optional<int> write_generated_docs(const CLI::App& app, int argc, char** argv) {
  // Reads argv itself and wants exactly an option and a path as two words, so "--write-man=FILE"
  // is not taken; nullopt leaves such a line to the caller.
  if (argc != 3) return std::nullopt;
  const std::string_view what = argv[1];
  if (what != "--write-man" && what != "--write-completion" && what != "--write-stop-codes")
    return std::nullopt;
  try {
    // The text is an argument, so it is complete before write_to opens the output: an exception
    // while building it leaves an existing file as it was. The last case needs no test, since the
    // check above lets just three options through.
    write_to(std::string(what), argv[2],
             what == "--write-man"          ? man_page(app)
             : what == "--write-completion" ? completion(app)
                                            : stop_codes_document());
  } catch (const UsageError& e) {
    std::cerr << "ddr2init: " << e.what() << "\n";
    return kUsageError;
  }
  return 0;
}

}  // namespace tool
