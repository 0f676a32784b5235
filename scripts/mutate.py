#!/usr/bin/env python3
"""One-line mutants of firmware/: what the tests and the memory check catch.

Each mutant changes one line of one unit of the module (firmware/core, spd,
saved, controller, training): a constant by one or by a flipped bit, a table
cell, a comparison, a logical or arithmetic operator, a shift, or a statement
deleted. The mutants are sampled over every unit with a fixed seed; each is
built in a scratch copy of the tree and its build directory (only the
mutated unit recompiles) and then

  - booted on every shipped board (boards/*.toml, each with its own
    scenario) with --trace and --json: a trace that differs from the
    unmutated build's makes the mutant behaviour-changing, and a completed
    boot whose memory check fails where the unmutated build's does not is a
    catch of the memory check;
  - run through ctest, less the tests that compare the flash image with the
    host build (both carry the same mutant, so they cannot see it; they are
    also the slowest): TEST_EXCLUDE below.

It prints a table per unit and in all, and writes results.json and
survivors.txt (every mutant the tests do not catch, with its diff) into the
output directory. The scratch copies are removed at the end.

Usage: scripts/mutate.py [--build DIR] [--seed N] [--count N] [--jobs N]
                         [--units REGEX] [--only ID,ID,...] [--out DIR] [--list]
`make mutate` passes MUTATE_SEED, MUTATE_COUNT, MUTATE_JOBS, MUTATE_UNITS and
MUTATE_ONLY; the output directory is BUILD/mutate unless --out says otherwise.
"""

import argparse
import json
import os
import queue
import random
import re
import shutil
import signal
import string
import subprocess
import sys
import threading
import time

# ---- what is mutated and how it is judged ------------------------------------

# The units: every .cpp of these directories of firmware/. firmware/platform
# holds only the flash image's access primitives (the host build uses the
# model's), and the headers are shared with the model and the tools, so a
# mutant there would change the judge along with the judged.
UNIT_DIRS = ("core", "spd", "saved", "controller", "training")

# ctest tests left out: the flash image against the host build (both carry
# the mutant), the image's own build checks and the install layout.
TEST_EXCLUDE = (r"^(image_|install_layout|SameAsHost|Emu|WholeBoots/ImageReplay"
                r"|ReadAnswers\.HostAndImage|PowerLoss\.ImageLoses|Cli\.ImageBoots)")

BUILD_TARGETS = ("ddr2init", "ddr2_tests")
BUILD_TIMEOUT = 1200   # seconds per mutant build
BOARD_TIMEOUT = 60     # seconds per board boot
TEST_TIMEOUT = 120     # seconds per ctest test

MIN_PER_UNIT = 2       # every unit gets at least this many mutants
BATCH = 4              # mutants of one unit handed to a worker at a time

# ---- mutant sites ---------------------------------------------------------------

SWAPS = {
    "<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "==",
    "&&": "||", "||": "&&", "+": "-", "-": "+", "&": "|", "|": "&",
    "<<": ">>", ">>": "<<",
}
KIND_OF_SWAP = {
    "<": "comparison", "<=": "comparison", ">": "comparison", ">=": "comparison",
    "==": "comparison", "!=": "comparison", "&&": "logical", "||": "logical",
    "+": "arithmetic", "-": "arithmetic", "&": "bitwise", "|": "bitwise",
    "<<": "shift", ">>": "shift",
}
# A binary operator written with a space on each side (the code's style;
# template brackets and unary signs have none).
OPERATOR = re.compile(r"(?<= )(<<|>>|<=|>=|==|!=|&&|\|\||<|>|\+|-|&|\|)(?= )")
LITERAL = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|[0-9]+)([uUlL]*)(?![\w.])")
SHIFT_OPERAND = re.compile(r"(<<|>>) ([A-Za-z_][\w:.]*)")
# A declaration: a type then a name (a statement starts with its target).
DECLARATION = re.compile(r"^(const\s+|static\s+|constexpr\s+)*[A-Za-z_][\w:]*(<[^;=]*>)?[&*]*\s+[&*]*[A-Za-z_]\w*\s*(=|;|,|\[|\{|\(|:)")
NOT_STATEMENTS = ("return", "break", "continue", "case", "default", "else", "for", "while",
                  "do", "switch", "namespace", "using", "struct", "enum", "template",
                  "static_assert", "}", "{", "#")


class Mutant:
    def __init__(self, unit, line, kind, before, after):
        self.unit, self.line, self.kind, self.before, self.after = unit, line, kind, before, after
        self.id = ""

    def label(self):
        return f"{self.id} {self.unit}:{self.line} {self.kind}"


def code_of(line):
    """The line with comments blanked (columns kept)."""
    line = re.sub(r"/\*.*?\*/", lambda m: " " * len(m.group(0)), line)
    i = line.find("//")
    return line if i < 0 else line[:i] + " " * (len(line) - i)


def literal_value(text):
    if text[:2] in ("0x", "0X"):
        return int(text, 16)
    if len(text) > 1 and text[0] == "0":
        return int(text, 8)
    return int(text, 10)


def literal_text(like, value):
    if like[:2] in ("0x", "0X"):
        digits = like[2:]
        upper = any(ch in "ABCDEF" for ch in digits) or not any(ch in "abcdef" for ch in digits)
        out = format(value, "X" if upper else "x").rjust(len(digits), "0")
        return like[:2] + out
    if len(like) > 1 and like[0] == "0":
        return "0" + format(value, "o")
    return str(value)


def unit_sites(unit, text, rng):
    """Every candidate mutant of one unit."""
    out = []
    in_table = 0  # brace depth inside a constant table's initializer
    for n, raw in enumerate(text.split("\n"), start=1):
        code = code_of(raw)
        stripped = code.strip()
        if not stripped or stripped.startswith("#") or "static_assert" in code:
            continue
        opens_table = in_table == 0 and re.search(r"\bconstexpr\b[^;]*=\s*\{", code) is not None
        table_line = in_table > 0 or opens_table
        declaration_line = "constexpr" in code or DECLARATION.match(stripped) is not None

        def put(start, end, new, kind):
            line = raw[:start] + new + raw[end:]
            if line != raw:
                out.append(Mutant(unit, n, kind, raw, line))

        # Constants and table cells: one up, one down, one bit flipped.
        for m in LITERAL.finditer(code):
            before_text = code[:m.start()].rstrip()
            after_text = code[m.end():].lstrip()
            if before_text.endswith("[") and after_text.startswith("]") and declaration_line:
                continue  # an array's extent
            value = literal_value(m.group(1))
            if before_text.endswith("<<") or before_text.endswith(">>"):
                kind = "shift"
            elif table_line and (in_table > 0 or m.start() > code.find("{")):
                kind = "table cell"
            else:
                kind = "constant"
            variants = {value + 1, rng.choice([value ^ (1 << b) for b in range(max(1, value.bit_length()))])}
            if value > 0:
                variants.add(value - 1)
            for v in sorted(variants):
                put(m.start(1), m.end(1), literal_text(m.group(1), v), kind)

        # Operators.
        if not (table_line and in_table > 0):
            for m in OPERATOR.finditer(code):
                op = m.group(1)
                put(m.start(1), m.end(1), SWAPS[op], KIND_OF_SWAP[op])
            for m in SHIFT_OPERAND.finditer(code):
                put(m.start(2), m.end(2), f"({m.group(2)} + 1)", "shift")

        # A whole statement deleted: a complete expression statement on the
        # line, not a declaration, a return or a jump.
        if (stripped.endswith(";") and not declaration_line and not stripped.startswith(NOT_STATEMENTS)
                and stripped.count("(") == stripped.count(")") and in_table == 0 and raw.startswith("  ")
                and not stripped.endswith("};")):
            indent = raw[:len(raw) - len(raw.lstrip())]
            out.append(Mutant(unit, n, "statement deleted", raw, indent + "// (deleted)"))

        # Table bookkeeping.
        if opens_table or in_table > 0:
            in_table += code.count("{") - code.count("}")
            if in_table < 0:
                in_table = 0
    # Each distinct mutated line once.
    seen, unique = set(), []
    for m in out:
        key = (m.line, m.after)
        if key not in seen:
            seen.add(key)
            unique.append(m)
    return unique


def units(src, pattern=""):
    found = []
    for d in UNIT_DIRS:
        base = os.path.join(src, "firmware", d)
        for name in sorted(os.listdir(base)):
            unit = f"firmware/{d}/{name}"
            if name.endswith(".cpp") and re.search(pattern, unit):
                found.append(unit)
    return found


def sample(src, seed, count, pattern=""):
    """MUTATE_COUNT mutants over every unit: at least MIN_PER_UNIT each, the
    rest in proportion to each unit's number of lines with a site (a table
    row counts once, however many cells it has); within a unit, distinct
    lines, then one site of each. Fixed by the seed."""
    rng = random.Random(seed)
    lines = {}
    total = 0
    for u in units(src, pattern):
        with open(os.path.join(src, u), encoding="utf-8") as f:
            sites = unit_sites(u, f.read(), rng)
        total += len(sites)
        by_line = {}
        for m in sites:
            by_line.setdefault(m.line, []).append(m)
        lines[u] = by_line
    weight = {u: len(b) for u, b in lines.items()}
    all_lines = sum(weight.values())
    floor = {u: min(w, MIN_PER_UNIT) for u, w in weight.items()}
    rest = max(0, count - sum(floor.values()))
    share = {u: rest * w / all_lines for u, w in weight.items()}
    quota = {u: min(weight[u], floor[u] + int(share[u])) for u in lines}
    left = count - sum(quota.values())
    for u in sorted(lines, key=lambda u: share[u] - int(share[u]), reverse=True):
        if left <= 0:
            break
        if quota[u] < weight[u]:
            quota[u] += 1
            left -= 1
    chosen = []
    for u in sorted(lines):
        for n in sorted(rng.sample(sorted(lines[u]), quota[u])):
            chosen.append(rng.choice(lines[u][n]))
    for i, m in enumerate(chosen, start=1):
        m.id = f"m{i:03d}"
    return chosen, total, weight


# ---- scratch copies --------------------------------------------------------------

def scratch_path(src, i):
    """A scratch directory whose path has as many bytes as the source tree's,
    so that every path inside the copied build directory (text or binary:
    the ninja logs, objects, executables) can be rewritten in place."""
    n = len(src)
    room = n - len("/tmp/") - 2
    if room < 3:
        sys.exit(f"mutate: the source tree's path {src} is too short for a scratch copy of the same "
                 "length under /tmp; move the tree to a longer path")
    for _ in range(100):
        name = "".join(random.choice(string.ascii_lowercase) for _ in range(room)) + f"-{i % 10}"
        path = "/tmp/" + name
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            continue
    sys.exit("mutate: no free scratch name under /tmp")


M64 = 0xC6A4A7935BD1E995
MASK64 = (1 << 64) - 1


def ninja_hash(data):
    """ninja's hash of a command line (MurmurHash64A, ninja's seed): the
    build log keys each output by it."""
    h = (0xDECAFBADDECAFBAD ^ (len(data) * M64)) & MASK64
    whole = len(data) // 8
    for i in range(whole):
        k = int.from_bytes(data[8 * i:8 * i + 8], "little")
        k = (k * M64) & MASK64
        k ^= k >> 47
        k = (k * M64) & MASK64
        h ^= k
        h = (h * M64) & MASK64
    tail = data[8 * whole:]
    if tail:
        h ^= int.from_bytes(tail, "little")
        h = (h * M64) & MASK64
    h ^= h >> 47
    h = (h * M64) & MASK64
    h ^= h >> 47
    return h


SKIP_BUILD_ENTRIES = {"Testing", "install-test", "image-repro", "mutate", "ddr2_bench",
                      "ddr2-spdgen", "ddr2_fuzz_seeds"}


def copy_tree(src, dst, build, rel_build):
    """The source tree (without .git and other build directories) and the
    build directory, every path of the source rewritten to the copy's."""
    old, new = src.encode(), dst.encode()
    for root, dirs, files in os.walk(src):
        rel = os.path.relpath(root, src)
        if rel == ".":
            dirs[:] = [d for d in dirs if d != ".git" and d != rel_build
                       and not os.path.exists(os.path.join(src, d, "CMakeCache.txt"))]
            files = [f for f in files if f != ".git"]
        os.makedirs(os.path.join(dst, rel), exist_ok=True)
        for f in files:
            s = os.path.join(root, f)
            d = os.path.join(dst, rel, f)
            if os.path.islink(s):
                os.symlink(os.readlink(s), d)
            else:
                shutil.copy2(s, d)
    for root, dirs, files in os.walk(build):
        rel = os.path.relpath(root, build)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in SKIP_BUILD_ENTRIES]
            files = [f for f in files if f not in SKIP_BUILD_ENTRIES]
        target = os.path.join(dst, rel_build, rel)
        os.makedirs(target, exist_ok=True)
        for f in files:
            s = os.path.join(root, f)
            d = os.path.join(target, f)
            if os.path.islink(s):
                os.symlink(os.readlink(s).replace(src, dst), d)
                continue
            with open(s, "rb") as fh:
                data = fh.read()
            with open(d, "wb") as fh:
                fh.write(data.replace(old, new))
            shutil.copystat(s, d)


def rehash_log(build):
    """Every build-log entry keyed by the hash of its command as it now reads,
    so that ninja sees the copy as up to date."""
    out = subprocess.run(["ninja", "-t", "compdb"], cwd=build, capture_output=True, text=True, check=True)
    commands = {e["output"]: e["command"] for e in json.loads(out.stdout)}
    prefix = build.rstrip("/") + "/"
    log = os.path.join(build, ".ninja_log")
    stat = os.stat(log)
    with open(log, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines[1:], start=1):
        fields = line.split("\t")
        if len(fields) != 5:
            continue
        output = fields[3]
        key = output[len(prefix):] if output.startswith(prefix) else output
        if key in commands:
            fields[4] = format(ninja_hash(commands[key].encode()), "x")
            lines[i] = "\t".join(fields)
    with open(log, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    os.utime(log, ns=(stat.st_atime_ns, stat.st_mtime_ns))


# ---- judging a build -------------------------------------------------------------

class Runner:
    """Runs one command at a time in its own process group, so that a time
    limit or an interruption ends the command with everything it started."""

    def __init__(self):
        self.current = None
        self.stopped = False
        self.lock = threading.Lock()

    def run(self, cmd, cwd=None, timeout=None, errors=True):
        """(exit status or None on a time limit, standard output and, with
        `errors`, standard error)."""
        with self.lock:
            if self.stopped:
                raise InterruptedError("stopped")
            p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT if errors else subprocess.DEVNULL, start_new_session=True)
            self.current = p
        try:
            out, _ = p.communicate(timeout=timeout)
            status = p.returncode
        except subprocess.TimeoutExpired:
            self.kill(p)
            out, _ = p.communicate()
            status = None
        with self.lock:
            self.current = None
            if self.stopped:
                raise InterruptedError("stopped")
        return status, out.decode("utf-8", "replace")

    @staticmethod
    def kill(p):
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def stop(self):
        with self.lock:
            self.stopped = True
            if self.current is not None:
                self.kill(self.current)


def boot_boards(runner, tool, boards, work):
    """Every shipped board once, its trace and the memory check of each boot:
    {board: (trace bytes or None, failing boot indices, note)}."""
    results = {}
    for b in boards:
        name = os.path.basename(b)[:-5]
        trace = os.path.join(work, name + ".trace")
        if os.path.exists(trace):
            os.remove(trace)
        status, out = runner.run([tool, "boot", b, "--trace", trace, "--json"], timeout=BOARD_TIMEOUT,
                                 errors=False)
        if status is None:
            results[name] = (None, set(), "timed out")
            continue
        data = b""
        if os.path.exists(trace):
            with open(trace, "rb") as f:
                data = f.read()
            os.remove(trace)
        failing, note = set(), f"exit {status}"
        try:
            report = json.loads(out)
            for i, boot in enumerate(report.get("boots", [])):
                memory = boot.get("memory")
                if boot.get("outcome") == "completed" and memory is not None and not memory.get("passed"):
                    failing.add(i)
        except (json.JSONDecodeError, ValueError):
            note += ", no JSON report"
        results[name] = (data, failing, note)
    return results


def run_ctest(runner, build):
    """(caught, first failing test)."""
    status, out = runner.run(["ctest", "-j1", "--stop-on-failure", "--timeout", str(TEST_TIMEOUT),
                              "-E", TEST_EXCLUDE], cwd=build, timeout=TEST_TIMEOUT * 40)
    if status is None:
        return True, "(ctest timed out)"
    if status == 0:
        return False, ""
    for line in out.splitlines():
        m = re.search(r"Test\s+#\d+: (\S+) .*?(\*\*\*\S+|Failed|Not Run)", line)
        if m is not None and "Passed" not in line:
            return True, m.group(1)
    return True, "(ctest failed: " + " / ".join(out.strip().splitlines()[-3:]) + ")"


class Worker(threading.Thread):
    def __init__(self, index, src, build, rel_build, boards, reference, jobs_queue, results, lock, total,
                 started):
        super().__init__(daemon=True)
        self.index, self.src, self.rel_build = index, src, rel_build
        self.main_build, self.boards, self.reference = build, boards, reference
        self.jobs, self.results, self.lock, self.total, self.started = jobs_queue, results, lock, total, started
        self.root = None
        self.error = None
        self.runner = Runner()

    def log(self, text):
        with self.lock:
            print(text, flush=True)

    def build(self):
        status, out = self.runner.run(["ninja", "-j1", *BUILD_TARGETS], cwd=self.build_dir,
                                      timeout=BUILD_TIMEOUT)
        if status is None:
            return False, "build timed out"
        return status == 0, out[-2000:]

    def run(self):
        try:
            self.root = scratch_path(self.src, self.index)
            self.build_dir = os.path.join(self.root, self.rel_build)
            copy_tree(self.src, self.root, self.main_build, self.rel_build)
            rehash_log(self.build_dir)
            ok, out = self.build()
            if not ok:
                raise RuntimeError(f"the unmutated scratch copy does not build:\n{out}")
            work = os.path.join(self.root, "mutate-work")
            os.makedirs(work, exist_ok=True)
            tool = os.path.join(self.build_dir, "ddr2init")
            boards = [b.replace(self.src, self.root) for b in self.boards]
            base = boot_boards(self.runner, tool, boards, work)
            differ = [n for n in base if base[n][0] != self.reference[n][0]]
            if differ:
                raise RuntimeError(f"the unmutated scratch copy boots otherwise than the build: {differ}")
            failed, first = run_ctest(self.runner, self.build_dir)
            if failed:
                raise RuntimeError(f"the tests fail on the unmutated scratch copy: {first}")
            dirty_unit = None
            originals = {}
            while True:
                try:
                    batch = self.jobs.get_nowait()
                except queue.Empty:
                    break
                for m in batch:
                    t0 = time.time()
                    path = os.path.join(self.root, m.unit)
                    if m.unit not in originals:
                        with open(path, encoding="utf-8") as f:
                            originals[m.unit] = f.read()
                    if dirty_unit is not None and dirty_unit != m.unit:
                        with open(os.path.join(self.root, dirty_unit), "w", encoding="utf-8") as f:
                            f.write(originals[dirty_unit])
                    lines = originals[m.unit].split("\n")
                    assert lines[m.line - 1] == m.before, m.label()
                    lines[m.line - 1] = m.after
                    with open(path, "w", encoding="utf-8") as f:
                        f.write("\n".join(lines))
                    dirty_unit = m.unit
                    r = {"id": m.id, "unit": m.unit, "line": m.line, "kind": m.kind, "before": m.before,
                         "after": m.after, "compiled": False, "changed": [], "memory": [],
                         "caught": False, "first_failure": "", "notes": {}}
                    ok, _ = self.build()
                    if ok:
                        r["compiled"] = True
                        got = boot_boards(self.runner, tool, boards, work)
                        for name, (trace, failing, note) in got.items():
                            ref_trace, ref_failing, _ = self.reference[name]
                            if trace != ref_trace:
                                r["changed"].append(name)
                                if note != "exit 0" and note != "exit 1":
                                    r["notes"][name] = note
                            if failing - ref_failing:
                                r["memory"].append(name)
                        r["caught"], r["first_failure"] = run_ctest(self.runner, self.build_dir)
                    r["seconds"] = round(time.time() - t0, 1)
                    with self.lock:
                        self.results.append(r)
                        done = len(self.results)
                    verdict = ("does not compile" if not r["compiled"] else
                               f"{'changes ' + str(len(r['changed'])) + ' boards' if r['changed'] else 'no trace change'}, "
                               f"{'caught by ' + r['first_failure'] if r['caught'] else 'NOT caught by the tests'}"
                               f"{', memory check flags it' if r['memory'] else ''}")
                    elapsed = time.time() - self.started
                    self.log(f"[{done}/{self.total} {elapsed / 60:.1f} min] {m.label()}: {verdict} ({r['seconds']} s)")
        except InterruptedError:
            pass
        except Exception as e:  # reported by the main thread
            self.error = e
        finally:
            self.remove_scratch()

    def remove_scratch(self):
        # A process ended a moment ago may still be leaving a file behind:
        # a second pass takes what the first could not.
        for _ in range(2):
            if self.root is None or not os.path.exists(self.root):
                return
            shutil.rmtree(self.root, ignore_errors=True)
            time.sleep(1)


# ---- the report --------------------------------------------------------------------

def pct(a, b):
    return f"{100.0 * a / b:.0f} %" if b else "-"


def table(results, unit_names):
    head = ["unit", "mutants", "compiled", "changed", "tests", "memory", "survived", "unchanged, missed"]
    rows = []

    def row(name, rs):
        compiled = [r for r in rs if r["compiled"]]
        changed = [r for r in compiled if r["changed"]]
        caught = [r for r in changed if r["caught"]]
        memory = [r for r in changed if r["memory"]]
        unseen = [r for r in compiled if not r["changed"] and not r["caught"]]
        return [name, len(rs), len(compiled), len(changed), len(caught), len(memory),
                len(changed) - len(caught), len(unseen)]

    for u in unit_names:
        rs = [r for r in results if r["unit"] == u]
        if rs:
            rows.append(row(u[len("firmware/"):], rs))
    total = row("all", results)
    rows.append(total)
    widths = [max(len(str(x)) for x in col) for col in zip(head, *rows)]
    lines = ["  ".join(str(x).rjust(w) if i else str(x).ljust(w) for i, (x, w) in enumerate(zip(r, widths)))
             for r in [head] + rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    lines.insert(len(lines) - 1, "  ".join("-" * w for w in widths))
    changed = total[3]
    lines.append("")
    lines.append(f"Of the {changed} behaviour-changing mutants the tests catch {total[4]} ({pct(total[4], changed)}),"
                 f" the memory check alone flags {total[5]} ({pct(total[5], changed)});"
                 f" {total[6]} survive the tests.")
    return "\n".join(lines)


def survivors_text(results, header):
    out = [header, ""]
    groups = [
        ("Behaviour-changing mutants the tests do not catch",
         [r for r in results if r["compiled"] and r["changed"] and not r["caught"]]),
        ("Mutants the tests do not catch that change no shipped board's trace",
         [r for r in results if r["compiled"] and not r["changed"] and not r["caught"]]),
    ]
    for title, rs in groups:
        out.append(f"== {title}: {len(rs)}")
        out.append("")
        for r in sorted(rs, key=lambda r: r["id"]):
            boards = ", ".join(r["changed"]) if r["changed"] else "none"
            memory = ", ".join(r["memory"]) if r["memory"] else "none"
            out.append(f"{r['id']} {r['unit']}:{r['line']} ({r['kind']})")
            out.append(f"  traces changed: {boards}; memory check fails: {memory}")
            out.append(f"--- a/{r['unit']}")
            out.append(f"+++ b/{r['unit']}")
            out.append(f"@@ -{r['line']} +{r['line']} @@")
            out.append("-" + r["before"])
            out.append("+" + r["after"])
            out.append("")
    return "\n".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.dirname(here)
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.environ.get("BUILD", "build"))
    ap.add_argument("--seed", type=int, default=int(os.environ.get("MUTATE_SEED", "1")))
    ap.add_argument("--count", type=int, default=int(os.environ.get("MUTATE_COUNT", "120")))
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("MUTATE_JOBS", "4")))
    ap.add_argument("--out", default=os.environ.get("MUTATE_OUT", ""))
    ap.add_argument("--only", default=os.environ.get("MUTATE_ONLY", ""),
                    help="comma-separated mutant ids of the sample to run (default: all)")
    ap.add_argument("--units", default=os.environ.get("MUTATE_UNITS", ""),
                    help="sample only the units whose path matches this regular expression")
    ap.add_argument("--list", action="store_true", help="list the sample and stop")
    args = ap.parse_args()
    if args.count < 1 or args.jobs < 1:
        sys.exit("mutate: --count and --jobs take a number of 1 or more")

    build = os.path.realpath(os.path.join(src, args.build) if not os.path.isabs(args.build) else args.build)
    if not os.path.exists(os.path.join(build, "build.ninja")):
        sys.exit(f"mutate: no ninja build in {build}; run `make build` first")
    if os.path.commonpath([src, build]) != src:
        sys.exit(f"mutate: the build directory {build} must lie inside the source tree {src}")
    rel_build = os.path.relpath(build, src)
    out_dir = os.path.realpath(args.out) if args.out else os.path.join(build, "mutate")
    os.makedirs(out_dir, exist_ok=True)

    mutants, sites, per_unit = sample(src, args.seed, args.count, args.units)
    if not per_unit:
        sys.exit(f"mutate: no unit matches {args.units!r}")
    if args.only:
        wanted = set(args.only.split(","))
        mutants = [m for m in mutants if m.id in wanted]
    if args.list:
        for m in mutants:
            print(f"{m.label()}\n  - {m.before.strip()}\n  + {m.after.strip()}")
        return 0

    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=src, capture_output=True,
                            text=True).stdout.strip() or "unknown"
    dirty = subprocess.run(["git", "status", "--porcelain", "--", "firmware", "tests", "sim"], cwd=src,
                           capture_output=True, text=True).stdout.strip()
    header = (f"make mutate: seed {args.seed}, {len(mutants)} mutants of {sites} sites in "
              f"{len(per_unit)} units{' matching ' + repr(args.units) if args.units else ''}, {args.jobs} jobs, "
              f"commit {commit}{' (with local changes)' if dirty else ''}")
    print(header, flush=True)

    boards = sorted(os.path.join(src, "boards", f) for f in os.listdir(os.path.join(src, "boards"))
                    if f.endswith(".toml"))
    started = time.time()
    reference_dir = os.path.join(out_dir, "reference")
    os.makedirs(reference_dir, exist_ok=True)
    reference = boot_boards(Runner(), os.path.join(build, "ddr2init"), boards, reference_dir)
    shutil.rmtree(reference_dir, ignore_errors=True)

    # Batches of one unit's mutants, the longest units first.
    jobs_queue = queue.Queue()
    by_unit = {}
    for m in mutants:
        by_unit.setdefault(m.unit, []).append(m)
    batches = []
    for u, ms in by_unit.items():
        for i in range(0, len(ms), BATCH):
            batches.append(ms[i:i + BATCH])
    for b in sorted(batches, key=len, reverse=True):
        jobs_queue.put(b)

    # Ctrl-C, a kill or a closed terminal all end the run the same way: the
    # commands under way are ended and the scratch copies removed.
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupt)

    results, lock = [], threading.Lock()
    workers = [Worker(i, src, build, rel_build, boards, reference, jobs_queue, results, lock, len(mutants),
                      started) for i in range(max(1, min(args.jobs, len(batches))))]
    try:
        for w in workers:
            w.start()
        for w in workers:
            while w.is_alive():
                w.join(1.0)
    except KeyboardInterrupt:
        print("mutate: interrupted; removing the scratch copies", file=sys.stderr)
        for w in workers:
            w.runner.stop()
        for w in workers:
            w.join()
            w.remove_scratch()
        return 130
    errors = [w.error for w in workers if w.error is not None]
    for e in errors:
        print(f"mutate: {e}", file=sys.stderr)

    elapsed = time.time() - started
    results.sort(key=lambda r: r["id"])
    unit_names = sorted(per_unit)
    text = table(results, unit_names)
    footer = f"{len(results)} mutants in {elapsed / 60:.1f} min on {len(workers)} jobs"
    print()
    print(header)
    print(text)
    print(footer)
    with open(os.path.join(out_dir, "results.json"), "w", encoding="utf-8") as f:
        json.dump({"seed": args.seed, "count": args.count, "commit": commit, "local_changes": bool(dirty),
                   "jobs": len(workers), "minutes": round(elapsed / 60, 1), "mutants": results}, f, indent=1)
    with open(os.path.join(out_dir, "survivors.txt"), "w", encoding="utf-8") as f:
        f.write(survivors_text(results, header + "\n" + text + "\n" + footer))
        f.write("\n")
    print(f"results: {out_dir}/results.json, survivors with their diffs: {out_dir}/survivors.txt")
    return 1 if errors or len(results) != len(mutants) else 0


if __name__ == "__main__":
    sys.exit(main())
