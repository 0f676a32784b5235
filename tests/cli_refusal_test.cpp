// Bad input across every command of ddr2init, run as a user runs it: each
// case exits 2 with a message on standard error that names the input (the
// file, the option, the value, the stream), and none crashes, hangs or
// passes. One case per row; ctest runs the rows in parallel.
#include <gtest/gtest.h>

#include <map>

#include "tests/cli_support.hpp"
#include "tests/support.hpp"

namespace {

namespace fs = std::filesystem;
using cli::has;

// A row: the arguments (shell words) and the message fragment may name the
// fixtures below as {name}; `input` is standard input, `streams` replaces
// the runner's own (a closed standard input, a full disk as standard
// output). `partial`: the command streams its output and may have written
// some of it before the faulty line.
struct Refusal : test::Named {
  // Because the shell splits this string, a value holding spaces or braces needs its own quotes:
  // 'smbus.faults=[{slot = 9, byte = 0}]' arrives as one argument, and expand leaves its braces
  // alone since they enclose no fixture key. An empty string runs the tool with no arguments at
  // all.
  std::string args;
  // Expanded with the same map as the arguments, so a row can demand the full path of its file in
  // the message without knowing the scratch directory.
  std::string message;
  // Passed on as written: a {name} in here is not expanded. A row that needs streams but no input
  // writes {} in this place, since the members are filled by position.
  std::string input = {};
  // Whatever time limit a row gives here has no effect, because the test body sets timeout_s on
  // its own copy.
  cli::Streams streams = {};
  bool partial = false;
};

// A closed descriptor is a different case from an empty stream: "spd -" must answer "closed" here,
// but "found none" when the input is open and holds nothing.
const cli::Streams kClosedStdin{"<&-", "", 0};
// Opening /dev/full succeeds and writing to it fails with ENOSPC, which is where "No space left on
// device" comes from. A short output such as that of --version can sit in a buffer until it is
// flushed, so these rows also need the error of the last flush to be noticed.
const cli::Streams kFullStdout{"", ">/dev/full", 0};

// Reads the file as text and hands it back as unsigned bytes, so that a byte such as 0xFF compares
// and changes as 255 and not as a negative char.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  const std::string s = cli::slurp(p);
  // The braces pick the constructor that takes a range: iterators do not convert to uint8_t, so
  // they cannot be read as a list of two elements.
  return {s.begin(), s.end()};
}

// The files the rows refer to, made once per test process in its scratch
// directory (removed when the process ends).
const std::map<std::string, std::string>& fixtures() {
  // The lambda is called on the spot and the static keeps its result, so the files are written at
  // the first call and reused by later rows of the same process. A row must therefore leave them
  // as they are, or a row after it would run on changed input.
  static const std::map<std::string, std::string> f = [] {
    std::map<std::string, std::string> m;
    // Writes one text file and records its path. The key is what rows put in braces, the name is
    // what the file is called on disk: {bad_spd} becomes a path ending in bad.hex. Fixtures that
    // are directories, or sit in a directory of their own, fill the map directly instead.
    auto file = [&](const std::string& key, const std::string& name, const std::string& text) {
      const fs::path p = cli::scratch(name);
      cli::spit(p, text);
      m[key] = p.string();
      return p;
    };
    // Must stay empty: one row expects check to find no SPD images in it, and another relies on
    // {dir}/no/such being absent. Other rows pass it where a file is expected.
    const fs::path dir = cli::scratch("dir");
    fs::create_directories(dir);
    m["dir"] = dir.string();
    // A good image from the source tree, so that a row using it is refused for its other argument
    // and not for the DIMM.
    m["dimm"] = (cli::kSpd / "ddr2-800-555_1gb-x8_1r.hex").string();
    m["default_board"] = (cli::kBoards / "default.toml").string();
    file("bad_board", "bad.toml", "[input]\ncas_override = 1\nfreq = 3\n");
    // The text embeds m["dimm"], so that entry has to be set first; operator[] on a key not yet
    // there would insert an empty string and the board would name no image.
    file("no_expect", "no-expect.toml", "[dimms]\nslot0 = \"" + m["dimm"] + "\"\n");
    // The board names its slot file as the relative path "sub", and a directory of that name lies
    // beside the board. Two rows share it: one wants the key dimms.slot0 in the message, the other
    // the words that sub is a directory.
    const fs::path slot_dir = cli::scratch("slotdir");
    fs::create_directories(slot_dir / "sub");
    cli::spit(slot_dir / "board.toml", "[dimms]\nslot0 = \"sub\"\n");
    m["slot_dir_board"] = (slot_dir / "board.toml").string();
    file("bad_spd", "bad.hex", "80 08 08 0e\n0a 60 qq\n");
    // Four well-formed bytes: the parser has nothing to object to, and only the count, 4 instead
    // of 128 or 256, refuses the file.
    file("short_spd", "short.hex", "80 08 08 0e\n");
    // The text is 31 bytes long with its newline, and the image_text_file row quotes that number.
    // Rewording it means changing the row as well.
    file("text", "notes.txt", "These are notes, not an image.\n");
    // A regular file of zero length. The rows ask for the same "an empty trace" from this file,
    // from /dev/null and from an empty standard input.
    file("empty", "empty.trace", "");
    // Parses to the end, so the rows that use it reach the fault they are about: a second trace,
    // an option value or a full disk.
    file("good_trace", "good.trace", "# boot 1 cold\nout8 0080 a0\nr8 e00000df 00\n");
    file("bad_trace", "bad.trace", "# boot 1 cold\nout8 0080 a0\nr8 fed1400 00\n");
    file("long_line", "long.trace", "# boot 1 cold\n" + std::string(2000, 'r') + "\n");
    // Flash images: cut short, erased, and with an .elf beside them that is
    // not this image's.
    const std::vector<std::uint8_t> image = file_bytes(DDR2_IMAGE_PATH);
    // The ELF file is taken to lie beside the flat image under the same stem, which is also the
    // pairing that the two directories below imitate.
    fs::path elf = DDR2_IMAGE_PATH;
    elf.replace_extension(".elf");
    const std::vector<std::uint8_t> elf_bytes = file_bytes(elf);
    // The image must be longer than 30000 bytes for this iterator to stay in range; the rows give
    // 65520 as the size of a flat image. The cut length reappears in the expected message.
    file("cut_image", "cut.bin", std::string(image.begin(), image.begin() + 30000));
    // Keeps the full size of the image, so it passes the length check and is refused only for
    // having no code at the entry. Erased flash reads as 0xFF.
    file("erased_image", "erased.bin", std::string(image.size(), '\xff'));
    // Both ELF cases need the file names ddr2init.bin and ddr2init.elf, so they get separate
    // directories; in a shared one the second pair would overwrite the first.
    const fs::path text_elf = cli::scratch("textelf");
    fs::create_directories(text_elf);
    // The image itself is an unchanged copy, which leaves the file beside it as the only thing to
    // refuse.
    cli::spit(text_elf / "ddr2init.bin", std::string(image.begin(), image.end()));
    // At 67 bytes the text is longer than the 52-byte header of a 32-bit ELF file, so it is not
    // refused merely for being too short to hold one. Its first bytes are not the ELF magic.
    cli::spit(text_elf / "ddr2init.elf", "This is a text file beside the image, where its ELF file would be.\n");
    m["text_elf_image"] = (text_elf / "ddr2init.bin").string();
    const fs::path other_elf = cli::scratch("otherelf");
    fs::create_directories(other_elf);
    // Works on a copy, so that image keeps the bytes it was read with.
    std::vector<std::uint8_t> changed = image;
    // Flipping a bit alters the byte whatever it was, whereas storing a fixed value might write
    // what is already there and leave the two files in agreement.
    changed[0x100] ^= 0x01;  // a byte of the code the .elf holds otherwise
    cli::spit(other_elf / "ddr2init.bin", std::string(changed.begin(), changed.end()));
    // This one is the real ELF file, so it gets past the format check that stops the text file
    // above and is refused by the comparison of its segment with the image.
    cli::spit(other_elf / "ddr2init.elf", std::string(elf_bytes.begin(), elf_bytes.end()));
    m["other_elf_image"] = (other_elf / "ddr2init.bin").string();
    // A 2 GB file that takes no room: its size alone refuses it.
    const fs::path sparse = cli::scratch("sparse.bin");
    // The file has to exist before the next line, since resize_file changes the length of an
    // existing file and does not create one.
    cli::spit(sparse, "");
    // 2ull << 30 is 2147483648; with a plain int of 32 bits the value would not fit. Growing the
    // file leaves a hole that reads as zeros and, on a file system with sparse files, takes no
    // blocks.
    fs::resize_file(sparse, 2ull << 30);
    m["sparse"] = sparse.string();
    return m;
  }();
  return f;
}

// Replaces each {key} of the fixture map by its path, wherever and however often it occurs: in
// "trace diff {good_trace} {good_trace}" both words change. Braces around anything else stay, so a
// misspelled name reaches the tool literally. The first call also creates the files.
std::string expand(std::string text) {
  for (const auto& [key, value] : fixtures()) {
    const std::string mark = "{" + key + "}";
    // The search goes on behind the inserted path, not at its start, so a path that happened to
    // contain the mark itself could not make the loop run forever.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// Has no members because a case is described entirely by its row, which the tests read through
// GetParam.
class CliRefusal : public testing::TestWithParam<Refusal> {};

// Expands the row, runs the tool once and checks status, message and silence on standard output.
// The checks are EXPECTs, so a failing row reports all that is wrong in one run, for instance a
// wrong status together with the message that was printed instead.
TEST_P(CliRefusal, ExitsTwoNamingTheInput) {
  const Refusal& c = GetParam();
  // GetParam returns a const reference to the row, so the time limit has to go on a copy.
  cli::Streams streams = c.streams;
  // Matters most for the rows that read /dev/zero, which never ends: a command that tried to read
  // it to the end before judging it would not come back by itself.
  streams.timeout_s = 60;  // a hang fails the case instead of the run
  const cli::Result r = cli::run(expand(c.args), c.input, {}, streams);
  // Only 2 will do: 0 would mean that the bad input passed, and another status that the run ended
  // in some other way. The output is clipped to 400 characters to keep a failure readable when a
  // whole report was printed.
  EXPECT_EQ(r.status, 2) << r.err << r.out.substr(0, 400);
  const std::string message = expand(c.message);
  EXPECT_TRUE(has(r.err, message)) << "wanted \"" << message << "\" in\n" << r.err;
  // Outside the partial rows, a refusal must come before the first byte of output, so that a
  // script reading standard output never takes the start of a report for a result.
  if (!c.partial) {
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 400);
  }
}

// Exactly 32 hex digits, 16 bytes, so --saved accepts the value and the row is refused for lacking
// a resume boot. The row with the bad digits is this string with 1a replaced by zz, which keeps
// the length right and leaves the letter as the only fault.
const std::string kSaved = "2b221111521a39338600000086000000";

// The inner braces of a row fill the Named base, and the lambda at the end turns that name into
// the test's name, so names must be unique and hold only letters, digits and underscores. Take
// spd_short: {short_spd} becomes a path, the tool must exit with 2, and standard error must hold
// that path followed by ":1: expected 128 or 256 bytes, found 4". A new row should carry one fault
// and be valid otherwise, or another check may answer first. Rows that differ only in the message,
// such as the two on the slot directory, check two parts of one error.
INSTANTIATE_TEST_SUITE_P(
    Table, CliRefusal,
    testing::Values(
        // ---- the command line itself ----
        Refusal{{"no_command"}, "", "a command is required"},
        Refusal{{"unknown_command"}, "bogus", "unknown command \"bogus\"; expected boot, spd, explain, check or trace"},
        Refusal{{"option_before_command"}, "--bogus", "unknown option --bogus"},
        Refusal{{"help_of_no_command"}, "help nope", "no command \"nope\""},
        Refusal{{"help_of_two_words"}, "help boot extra", "help takes one command, got \"boot extra\""},
        Refusal{{"version_to_full_disk"}, "--version", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"help_to_full_disk"}, "help boot", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"command_help_to_full_disk"}, "check --help", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"manual_page_to_full_disk"}, "--write-man /dev/full", "--write-man /dev/full: writing failed: No space left on device"},
        Refusal{{"completion_to_a_directory"}, "--write-completion {dir}", "--write-completion {dir}: is a directory"},
        // ---- boot: the board ----
        Refusal{{"boot_board_unknown_key"}, "boot {bad_board}", "{bad_board}:3: input.freq: unknown key"},
        Refusal{{"boot_board_missing"}, "boot no-such-board", "no-such-board: no such board file"},
        Refusal{{"boot_board_directory"}, "boot {dir}", "{dir}: is a directory, not a board file"},
        Refusal{{"boot_board_endless"}, "boot /dev/zero", "/dev/zero: more than 1048576 bytes: not a board file"},
        Refusal{{"boot_board_slot_directory"}, "boot {slot_dir_board}", "dimms.slot0: SPD image"},
        Refusal{{"boot_board_slot_directory_said"}, "boot {slot_dir_board}", "sub: is a directory, not a file"},
        Refusal{{"boot_two_boards"}, "boot default x4", "argument x4 not known here"},
        // ---- boot: options ----
        Refusal{{"boot_spd_bad_line"}, "boot --spd 0={bad_spd}", "{bad_spd}:2"},
        Refusal{{"boot_spd_slot_4"}, "boot --spd 4={dimm}", "--spd 4={dimm}: the slot must be 0, 1, 2 or 3"},
        Refusal{{"boot_spd_no_file"}, "boot --spd 0", "--spd 0: expected SLOT=FILE"},
        Refusal{{"boot_spd_directory"}, "boot --spd 0={dir}", "--spd 0={dir}: is a directory, not a file"},
        Refusal{{"boot_spd_missing"}, "boot --spd 0=/no/such.hex", "--spd 0=/no/such.hex: no such file"},
        Refusal{{"boot_spd_slot_twice"}, "boot --spd 0={dimm} --spd 0=none", "--spd 0={dimm} and --spd 0=none both set dimms.slot0"},
        Refusal{{"boot_spd_and_set_slot"}, "boot --spd 2=none --set dimms.slot2='\"{dimm}\"'", "both set dimms.slot2"},
        Refusal{{"boot_spd_no_value"}, "boot --spd", "--spd: takes SLOT=FILE"},
        Refusal{{"boot_set_no_value"}, "boot --set tras_override", "--set tras_override: expected NAME=VALUE"},
        Refusal{{"boot_set_unknown"}, "boot --set nope=1", "--set: nope: unknown name"},
        Refusal{{"boot_set_strap_range"}, "boot --set hb_e9=300", "hb_e9: expected an integer from 0 to 255, got 300"},
        Refusal{{"boot_set_input_range"}, "boot --set cas_override=300", "cas_override: expected an integer from 0 to 255"},
        Refusal{{"boot_set_not_a_value"}, "boot --set tpm_present=maybe", "\"maybe\" is not a value"},
        Refusal{{"boot_set_wrong_type"}, "boot --set controller.comp_result=3", "controller.comp_result"},
        Refusal{{"boot_set_fault_slot"}, "boot --set 'smbus.faults=[{slot = 9, byte = 0}]'", "smbus.faults"},
        Refusal{{"boot_set_same_twice"}, "boot --set cas_override=1 --set cas_override=2", "--set cas_override=1 and --set cas_override=2 both set cas_override"},
        Refusal{{"boot_fsb_bad"}, "boot --fsb 900", "--fsb: takes 533, 800 or 1066 (MT/s), got 900"},
        Refusal{{"boot_fsb_negative"}, "boot --fsb -800", "--fsb: takes 533, 800 or 1066 (MT/s), got -800"},
        Refusal{{"boot_fsb_missing_value"}, "boot --fsb", "--fsb: takes MTS (FSB data rate in MT/s), got nothing"},
        Refusal{{"boot_fsb_empty_value"}, "boot --fsb=", "--fsb=: takes MTS, got an empty value"},
        Refusal{{"boot_fsb_twice"}, "boot --fsb 800 --fsb 533", "--fsb is given more than once"},
        Refusal{{"boot_fsb_and_set_fsb"}, "boot --fsb 533 --set fsb=1066", "--fsb 533 and --set fsb=1066 both set the FSB"},
        Refusal{{"boot_fsb_and_set_fsb_code"}, "boot --fsb 800 --set fsb_code=2", "--fsb 800 and --set fsb_code=2 both set the FSB"},
        Refusal{{"boot_freq_bad"}, "boot --freq 700", "--freq: takes 533, 667 or 800 (MT/s), got 700"},
        Refusal{{"boot_freq_and_set"}, "boot --freq 800 --set freq_override=1", "--freq 800 and --set freq_override=1 both set freq_override"},
        Refusal{{"boot_cas_bad"}, "boot --cas 7", "--cas: takes a CAS latency of 3, 4, 5 or 6, got 7"},
        Refusal{{"boot_cas_and_set"}, "boot --cas 4 --set cas_override=3", "--cas 4 and --set cas_override=3 both set cas_override"},
        Refusal{{"boot_scenario_unknown"}, "boot --scenario cold,reboot", "--scenario cold,reboot: unknown boot kind \"reboot\""},
        Refusal{{"boot_scenario_trailing_comma"}, "boot --scenario cold,", "--scenario cold,: unknown boot kind \"\""},
        Refusal{{"boot_scenario_twice"}, "boot --scenario cold --scenario resume", "--scenario is given 2 times"},
        Refusal{{"boot_scenario_empty"}, "boot --scenario ''", "--scenario: takes a comma-separated list of boots"},
        Refusal{{"boot_saved_short"}, "boot --saved 0011", "--saved 0011: expected 32 hex digits"},
        Refusal{{"boot_saved_not_hex"}, "boot --scenario resume --saved 2b22111152zz39338600000086000000", "--saved 2b22111152zz39338600000086000000: expected 32 hex digits (byte 0 first), found 'z'"},
        Refusal{{"boot_saved_without_resume"}, "boot --saved " + kSaved, "--saved " + kSaved + ": no boot of the run takes the resume path"},
        Refusal{{"boot_json_and_quiet"}, "boot --json --quiet", "--json and --quiet exclude each other"},
        Refusal{{"boot_unknown_option"}, "boot --bogus", "option --bogus not known here"},
        Refusal{{"boot_unknown_short_option"}, "boot -x", "option -x not known here"},
        Refusal{{"boot_flag_with_value"}, "boot --json=3", "--json is a flag: it takes no value"},
        Refusal{{"boot_flag_with_empty_value"}, "boot --regs=", "--regs is a flag: it takes no value"},
        Refusal{{"boot_check_no_expect"}, "boot {no_expect} --check", "--check: the board {no_expect} has no expect key"},
        Refusal{{"boot_check_changed_board"}, "boot --spd 2=none --check", "--check: --spd 2=none changes the board"},
        // ---- boot: outputs ----
        Refusal{{"boot_trace_takes_option"}, "boot --trace --quiet", "--trace: takes a FILE (or - for standard output), got the option --quiet"},
        Refusal{{"boot_trace_directory"}, "boot --trace {dir}", "--trace {dir}: is a directory"},
        Refusal{{"boot_svg_no_directory"}, "boot --svg {dir}/no/such/map.svg", "--svg {dir}/no/such/map.svg: cannot write the file: No such file or directory"},
        Refusal{{"boot_trace_full_disk"}, "boot --quiet --trace /dev/full", "--trace /dev/full: writing failed: No space left on device"},
        Refusal{{"boot_svg_full_disk"}, "boot --quiet --svg /dev/full", "--svg /dev/full: writing failed: No space left on device"},
        Refusal{{"boot_report_full_disk"}, "boot --quiet", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"boot_json_full_disk"}, "boot --json", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"boot_trace_stdout_full_disk"}, "boot --trace -", "--trace - (standard output): writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"boot_two_on_stdout"}, "boot --trace - --svg -", "--trace - and --svg - both ask for standard output"},
        Refusal{{"boot_json_and_trace_stdout"}, "boot --trace - --json", "--json prints to standard output, which --trace - asks for too"},
        // ---- boot: the flash image ----
        Refusal{{"image_text_file"}, "boot --image={text}", "--image={text}: 31 bytes; a flat image is 65520 bytes"},
        Refusal{{"image_cut_short"}, "boot --image={cut_image}", "--image={cut_image}: 30000 bytes; a flat image is 65520 bytes"},
        Refusal{{"image_endless"}, "boot --image=/dev/zero", "--image=/dev/zero: more than 65520 bytes"},
        Refusal{{"image_sparse_2gb"}, "boot --image={sparse}", "--image={sparse}: more than 65520 bytes"},
        Refusal{{"image_directory"}, "boot --image={dir}", "--image={dir}: is a directory, not a file"},
        Refusal{{"image_missing"}, "boot --image=/no/such.bin", "--image=/no/such.bin: no such file"},
        Refusal{{"image_erased"}, "boot --image={erased_image}", "--image={erased_image}: no code at the entry ffff0000"},
        Refusal{{"image_elf_not_elf"}, "boot --image={text_elf_image}", "ddr2init.elf: not a 32-bit ELF file"},
        Refusal{{"image_elf_of_another_build"}, "boot --image={other_elf_image}", "ddr2init.elf: its segment at ffff0000 differs from the flat image's bytes"},
        Refusal{{"image_empty_value"}, "boot --image=", "--image=: takes a FILE after =, got an empty value"},
        Refusal{{"image_takes_option"}, "boot --image=--quiet", "got the option --quiet"},
        // ---- spd ----
        Refusal{{"spd_short"}, "spd {short_spd}", "{short_spd}:1: expected 128 or 256 bytes, found 4"},
        Refusal{{"spd_bad_line"}, "spd {bad_spd}", "{bad_spd}:2: expected a hex byte, found \"qq\""},
        Refusal{{"spd_missing"}, "spd /no/such.hex", "/no/such.hex: no such file"},
        Refusal{{"spd_directory"}, "spd {dir}", "{dir}: is a directory, not a file"},
        Refusal{{"spd_endless"}, "spd /dev/zero", "/dev/zero: expected an SPD image, found a file over 1048576 bytes"},
        Refusal{{"spd_stdin_closed"}, "spd -", "standard input: closed", {}, kClosedStdin},
        Refusal{{"spd_stdin_empty"}, "spd -", "standard input:1: expected 128 or 256 bytes, found none"},
        Refusal{{"spd_stdin_endless"}, "spd -", "standard input: more than 1048576 bytes: an SPD dump is at most 1 MB", {}, {"</dev/zero", "", 0}},
        Refusal{{"spd_i2cdump_unread_byte"}, "spd -", "standard input:2: expected a hex byte, found \"XX\" (byte 0x00 was not read)",
                "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n00: XX\n"},
        Refusal{{"spd_unknown_option"}, "spd --bogus", "option --bogus not known here"},
        Refusal{{"spd_unknown_short_option"}, "spd -x {dimm}", "option -x not known here"},
        Refusal{{"spd_no_file"}, "spd", "FILE is missing"},
        Refusal{{"spd_json_and_table"}, "spd --json --table {dimm}", "--json and --table exclude each other"},
        Refusal{{"spd_flag_with_value"}, "spd --table=1 {dimm}", "--table is a flag: it takes no value"},
        Refusal{{"spd_report_full_disk"}, "spd {dimm}", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"spd_json_full_disk"}, "spd --json {dimm}", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"spd_table_full_disk"}, "spd --table {dimm}", "standard output: writing failed: No space left on device", {}, kFullStdout},
        // ---- explain ----
        Refusal{{"explain_neither"}, "explain 3F", "0x3F is neither a progress code (A0, 01 .. 45, DD) nor a fatal code"},
        Refusal{{"explain_not_hex"}, "explain zz", "\"zz\" is not a code"},
        Refusal{{"explain_five_digits"}, "explain 12345", "\"12345\" is not a code"},
        Refusal{{"explain_word_without_ee"}, "explain 1234", "\"1234\": a word on port 0x80 is a fatal stop only with EE in the high byte"},
        Refusal{{"explain_negative"}, "explain -1", "\"-1\" is not a code: a code is a byte or word in hex, never signed"},
        Refusal{{"explain_negative_after_dashes"}, "explain -- -1", "\"-1\" is not a code"},
        Refusal{{"explain_trailing_colon"}, "explain E3:", "\"E3:\" is not a code"},
        Refusal{{"explain_bare_prefix"}, "explain 0x", "\"0x\" is not a code"},
        Refusal{{"explain_no_code"}, "explain", "CODE is missing"},
        Refusal{{"explain_after_missing_value"}, "explain E3 --after", "--after: takes P (only the readings that follow progress code P), got nothing"},
        Refusal{{"explain_after_not_progress"}, "explain E3 --after 3F", "--after 3F: not a progress code"},
        Refusal{{"explain_after_negative"}, "explain E3 --after -08", "--after \"-08\" is not a code"},
        Refusal{{"explain_after_twice"}, "explain E3 --after 08 --after 09", "--after is given 2 times (08, 09)"},
        Refusal{{"explain_never_follows"}, "explain E0 --after 30", "0xE0 never follows progress 0x30; it follows 04, 05, 14, 16, 19"},
        Refusal{{"explain_full_disk"}, "explain E3", "standard output: writing failed: No space left on device", {}, kFullStdout},
        // ---- check ----
        Refusal{{"check_cap_bad"}, "check {dimm} --cap 800", "--cap 800: 800 is none of none, 667 or 533"},
        Refusal{{"check_fsb_bad"}, "check {dimm} --fsb 900", "--fsb 900: 900 is none of 533, 800 or 1066"},
        Refusal{{"check_fsb_empty_item"}, "check {dimm} --fsb 800,,533", "--fsb 800,,533: an empty item"},
        Refusal{{"check_fsb_repeated_item"}, "check {dimm} --fsb 800,800", "--fsb 800,800: 800 is listed twice"},
        Refusal{{"check_cap_trailing_comma"}, "check {dimm} --cap none,", "--cap none,: an empty item"},
        Refusal{{"check_fsb_missing_value"}, "check {dimm} --fsb", "--fsb: takes LIST"},
        Refusal{{"check_two_on_stdout"}, "check {dimm} --json --svg -", "each ask for standard output"},
        Refusal{{"check_missing"}, "check /no/such.hex", "/no/such.hex: no such file"},
        Refusal{{"check_empty_directory"}, "check {dir}", "{dir}: no SPD images"},
        Refusal{{"check_board_as_dimm"}, "check {default_board}", "{default_board}:3: expected a hex byte, found \"description\""},
        Refusal{{"check_stdin_closed"}, "check -", "standard input: closed", {}, kClosedStdin},
        Refusal{{"check_board_missing"}, "check {dimm} --board no-such", "no-such: no such board file"},
        Refusal{{"check_no_dimm"}, "check", "DIMM is missing"},
        Refusal{{"check_flag_with_value"}, "check {dimm} --pairs=1", "--pairs is a flag: it takes no value"},
        Refusal{{"check_svg_directory"}, "check {dimm} --svg {dir}", "--svg {dir}: is a directory"},
        Refusal{{"check_svg_full_disk"}, "check {dimm} --fsb 800 --cap none --svg /dev/full", "--svg /dev/full: writing failed: No space left on device"},
        Refusal{{"check_html_full_disk"}, "check {dimm} --fsb 800 --cap none --html /dev/full", "--html /dev/full: writing failed: No space left on device"},
        Refusal{{"check_report_full_disk"}, "check {dimm} --fsb 800 --cap none", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"check_json_full_disk"}, "check {dimm} --fsb 800 --cap none --json", "standard output: writing failed: No space left on device", {}, kFullStdout},
        // ---- trace ----
        Refusal{{"trace_no_command"}, "trace", "ddr2init trace: a command is required: annotate or diff"},
        Refusal{{"trace_unknown_command"}, "trace foo", "ddr2init trace: unknown command \"foo\"; expected annotate or diff"},
        Refusal{{"trace_unknown_option"}, "trace --bogus", "option --bogus not known here"},
        Refusal{{"annotate_directory"}, "trace annotate {dir}", "{dir}: is a directory, not a trace file"},
        Refusal{{"annotate_stdin_closed"}, "trace annotate -", "standard input: closed", {}, kClosedStdin},
        Refusal{{"annotate_dev_null"}, "trace annotate /dev/null", "/dev/null: an empty trace"},
        Refusal{{"annotate_empty_file"}, "trace annotate {empty}", "{empty}: an empty trace"},
        Refusal{{"annotate_stdin_empty"}, "trace annotate -", "standard input: an empty trace"},
        Refusal{{"annotate_endless"}, "trace annotate /dev/zero", "/dev/zero:1: a line of more than 512 bytes"},
        Refusal{{"annotate_stdin_endless"}, "trace annotate -", "standard input:1: a line of more than 512 bytes", {}, {"</dev/zero", "", 0}},
        Refusal{{"annotate_long_line"}, "trace annotate {long_line}", "{long_line}:2: a line of more than 512 bytes", {}, {}, true},
        Refusal{{"annotate_bad_line"}, "trace annotate {bad_trace}", "{bad_trace}:3: expected an address of 8 lowercase hex digits", {}, {}, true},
        Refusal{{"annotate_missing"}, "trace annotate /no/such.trace", "/no/such.trace: no such file"},
        Refusal{{"annotate_no_trace"}, "trace annotate", "TRACE is missing"},
        Refusal{{"annotate_two_traces"}, "trace annotate {good_trace} {good_trace}", "argument"},
        Refusal{{"annotate_unknown_option"}, "trace annotate --bogus", "ddr2init trace annotate: option --bogus not known here"},
        Refusal{{"annotate_full_disk"}, "trace annotate {good_trace}", "standard output: writing failed: No space left on device", {}, kFullStdout},
        Refusal{{"diff_directory"}, "trace diff {dir} {good_trace}", "{dir}: is a directory, not a trace file"},
        Refusal{{"diff_dev_null"}, "trace diff {good_trace} /dev/null", "/dev/null: an empty trace"},
        Refusal{{"diff_both_stdin"}, "trace diff - -", "only one of the traces can be - (standard input)"},
        Refusal{{"diff_context_not_number"}, "trace diff --context abc {good_trace} {good_trace}", "--context: takes a number of accesses, a whole number from 0 to 1000, got abc"},
        Refusal{{"diff_context_too_large"}, "trace diff --context 5000 {good_trace} {good_trace}", "got 5000"},
        Refusal{{"diff_context_negative"}, "trace diff --context -3 {good_trace} {good_trace}", "got -3"},
        Refusal{{"diff_one_trace"}, "trace diff {good_trace}", "B is missing"},
        Refusal{{"diff_unknown_option"}, "trace diff --bogus {good_trace} {good_trace}", "ddr2init trace diff: option --bogus not known here"},
        Refusal{{"diff_bad_line"}, "trace diff {good_trace} {bad_trace}", "{bad_trace}:3: expected an address of 8 lowercase hex digits"},
        Refusal{{"diff_full_disk"}, "trace diff {good_trace} {good_trace}", "standard output: writing failed: No space left on device", {}, kFullStdout}),
    [](const testing::TestParamInfo<Refusal>& i) { return i.param.name; });

}  // namespace
