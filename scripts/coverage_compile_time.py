#!/usr/bin/env python3
"""The module's lines that only the compiler runs, for make coverage.

Many of the module's checks are constexpr functions evaluated by
static_asserts: the packing of a table proved against the table as
written, a field proved wide enough. The compiler runs them while it
compiles; none is compiled into a program, so no test can reach them, and
llvm-cov counts their lines as never run. This script finds them: a
function of firmware/ that ran 0 times and whose symbol no program
defines. It reads `llvm-cov export -format=text` on standard input and

  scripts/coverage_compile_time.py SYMBOLS FIRMWARE_ROOT UNTAKEN OUT

with SYMBOLS the defined symbols of the programs (`nm --defined-only`, one
name a line), UNTAKEN the "file:line line never run" list of coverage.sh
(paths below FIRMWARE_ROOT). It writes to OUT each compile-time function
with its file and lines, and prints one line per file that has such lines,
"file count", for coverage.sh to take out of the figure.
"""

import json
import sys


def main() -> int:
    symbols_path, root, untaken_path, out_path = sys.argv[1:5]
    with open(symbols_path, encoding="utf-8") as f:
        symbols = {line.strip() for line in f if line.strip()}
    data = json.load(sys.stdin)
    never_run = set()
    with open(untaken_path, encoding="utf-8") as f:
        for line in f:
            if line.rstrip().endswith(" line never run"):
                where = line.split(" ", 1)[0]
                path, _, number = where.rpartition(":")
                never_run.add((path, int(number)))

    found = {}  # (file, name) -> set of lines
    for fn in data["data"][0]["functions"]:
        if fn["count"] != 0:
            continue
        name = fn["name"].rpartition(":")[2]  # internal names carry "file:" first
        if name in symbols:
            continue
        for region in fn["regions"]:
            line_start, _, line_end, _, _, file_id, _, kind = region[:8]
            path = fn["filenames"][file_id]
            if kind != 0 or not path.startswith(root):
                continue
            rel = path[len(root):]
            lines = {n for n in range(line_start, line_end + 1) if (rel, n) in never_run}
            if lines:
                found.setdefault((rel, name), set()).update(lines)

    per_file = {}
    with open(out_path, "w", encoding="utf-8") as out:
        for (rel, name), lines in sorted(found.items()):
            out.write(f"{rel}:{min(lines)}-{max(lines)} {name} ({len(lines)} lines)\n")
            per_file.setdefault(rel, set()).update(lines)
    for rel, lines in sorted(per_file.items()):
        print(rel, len(lines), " ".join(str(n) for n in sorted(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
