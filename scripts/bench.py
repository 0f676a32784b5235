#!/usr/bin/env python3
"""bench.py BUILD_DIR: the benchmarks of bench/ and every figure of the size
and speed goals in one run (make bench).

Runs BUILD_DIR/ddr2_bench with repetitions (BENCH_REPETITIONS, default 5),
counts the memory check's instructions under callgrind, reads the flash
image's section sizes, and prints a table of the figures with the machine
and the commit they come from. Times are min and median of the repetitions;
the machine may be shared, so they vary from run to run, while instruction
counts, bytes and stack depths are exact.
"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, **kw)


def machine(src: Path) -> str:
    model = "?"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    load = Path("/proc/loadavg").read_text().split()[0]
    commit = run(["git", "-C", str(src), "rev-parse", "--short", "HEAD"], capture_output=True).stdout.strip()
    dirty = run(["git", "-C", str(src), "status", "--porcelain"], capture_output=True).stdout.strip()
    return (f"nproc {os.cpu_count()}, CPU \"{model}\", load average {load}, "
            f"commit {commit}{' with changes' if dirty else ''}")


def check_instructions(build: Path, board: Path) -> int:
    """Instructions of the memory check of one boot of `board` (callgrind)."""
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/callgrind.out",
             "--toggle-collect=sim::check_memory*", str(build / "ddr2init"), "boot", str(board),
             "--quiet"],
            text=True, capture_output=True)
        m = re.search(r"Collected : (\d+)", r.stderr)
        if not m:
            sys.exit(f"bench: no instruction count from callgrind for {board}:\n{r.stderr}")
        return int(m.group(1))


def image_sizes(build: Path) -> tuple[int, int]:
    out = run(["llvm-size", "-A", str(build / "image" / "ddr2init.elf")], capture_output=True).stdout
    size = {}
    for name in (".text", ".rodata"):
        m = re.search(rf"^\{name}\s+(\d+)", out, re.M)
        size[name] = int(m.group(1)) if m else 0
    return size[".text"], size[".rodata"]


def main() -> None:
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    src = Path(__file__).resolve().parent.parent
    reps = os.environ.get("BENCH_REPETITIONS", "5")
    before = machine(src)
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "bench.json"
        run([str(build / "ddr2_bench"), f"--benchmark_repetitions={reps}",
             "--benchmark_display_aggregates_only=true", f"--benchmark_out={out}",
             "--benchmark_out_format=json"])
        runs = json.loads(out.read_text())["benchmarks"]
    after = Path("/proc/loadavg").read_text().split()[0]

    # The repetitions of each benchmark.
    reps_of: dict[str, list[dict]] = {}
    for b in runs:
        if b.get("run_type") == "iteration":
            reps_of.setdefault(b["run_name"], []).append(b)

    def values(name, key):
        if name not in reps_of:
            sys.exit(f"bench: {name} did not run")
        return [b[key] for b in reps_of[name]]

    def min_median(name, key, scale=1.0):
        v = [x * scale for x in values(name, key)]
        return min(v), statistics.median(v)

    text, rodata = image_sizes(build)
    check_default = check_instructions(build, src / "boards" / "default.toml")
    check_large = check_instructions(build, src / "boards" / "four-ranks.toml")
    accesses = values("BM_FlatReplayFloor", "accesses")[0]
    no_dram = min_median("BM_HostOverFloor/without_dram_model:1", "ratio")
    with_dram = min_median("BM_HostOverFloor/without_dram_model:0", "ratio")
    image = min_median("BM_ImageColdBoot", "real_time")  # ms
    floor_alone = min_median("BM_FlatReplayFloor", "real_time")  # us
    floor_loop = min_median("BM_HostOverFloor/without_dram_model:1", "floor_ns_per_access",
                            accesses / 1000.0)
    stack = values("BM_ImageShippedBoards", "peak_stack_bytes")[0]

    rows = [
        ("image text + rodata", f"{text + rodata} B (text {text}, rodata {rodata}; llvm-size)",
         "<= 14336 B"),
        ("peak stack, any shipped boot", f"{stack:.0f} B (BM_ImageShippedBoards)", "<= 384 B"),
        ("host boot without the DRAM model, ratio to floor (one loop)",
         f"{no_dram[1]:.2f}x median, {no_dram[0]:.2f}x min (BM_HostOverFloor/without_dram_model:1)",
         "<= 3x"),
        ("host boot with the DRAM model and memory check, ratio to floor",
         f"{with_dram[1]:.2f}x median, {with_dram[0]:.2f}x min (BM_HostOverFloor/without_dram_model:0)",
         "<= 4x"),
        ("memory check alone, default board",
         f"{check_default / 1e6:.3f} M instructions (callgrind; four-ranks, 8 GB: "
         f"{check_large / 1e6:.3f} M)", "<= 0.2 M"),
        ("emulated default boot", f"{image[1]:.2f} ms median, {image[0]:.2f} ms min (BM_ImageColdBoot)",
         "<= 1.0 ms median"),
        ("flat-replay floor, alone / in one loop with the boot",
         f"{floor_alone[1]:.1f} / {floor_loop[1]:.1f} us median, {floor_alone[0]:.1f} / "
         f"{floor_loop[0]:.1f} us min", "agree"),
    ]
    print()
    print(f"Figures ({reps} repetitions each), {before}; load average {after} at the end")
    width = max(len(r[0]) for r in rows)
    for figure, now, goal in rows:
        print(f"  {figure:<{width}}  {now}  [goal {goal}]")


if __name__ == "__main__":
    main()
