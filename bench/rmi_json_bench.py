"""RMI JSON benchmark: the library's encoders and response readers beside Python's json, same objects, one run.

Run:  python3.13t bench/rmi_json_bench.py [--build-dir build] [--batches 200] [--ops 2000]

The native side (bench/rmi_json_bench.cpp, built here with g++ against the build's static library)
encodes an FRC_LinearMotion with every option and an FRC_GetStatus to their wire lines, and decodes an
instruction response and an FRC_ReadCartesianPosition response into their records. The Python side does
what a plain client would: json.dumps of the same objects as dicts (compact separators, CR LF appended)
and json.loads of the same lines followed by reading the fields. Figures are ns per operation: the
median and p99 over batches, and the ratio Python / native of the medians.
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

from native_build import build

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def build_native(build_dir: Path) -> Path:
    lib = build_dir / "libcorvane_static.a"
    if not lib.exists():
        raise SystemExit(f"{lib} is missing: build the project first")
    return build(HERE / "rmi_json_bench.cpp", "rmi_json_bench", "g++", ["-std=c++20", f"-I{ROOT / 'src'}"],
                 libs=[str(lib), "-lfmt", "-lpthread"], depends=[lib])


def percentile(samples: list[float], q: float) -> float:
    s = sorted(samples)
    return s[min(len(s) - 1, int(q * len(s)))]


def time_batches(batches: int, ops: int, op) -> list[float]:
    for _ in range(ops):
        op()
    out = []
    for _ in range(batches):
        t0 = time.perf_counter_ns()
        for _ in range(ops):
            op()
        out.append((time.perf_counter_ns() - t0) / ops)
    return out


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", default=str(ROOT / "build"))
    ap.add_argument("--batches", type=int, default=200)
    ap.add_argument("--ops", type=int, default=2000)
    args = ap.parse_args()

    exe = build_native(Path(args.build_dir))
    out = subprocess.run([str(exe), str(args.batches), str(args.ops)], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    motion_line, status_line, ins_reply, pos_reply = lines[:4]
    native = {r["op"]: r["ns"] for r in map(json.loads, lines[4:])}

    motion = json.loads(motion_line)
    status = json.loads(status_line)

    def dumps(obj):
        return json.dumps(obj, separators=(",", ":")) + "\r\n"

    # The plain client's lines match the library's byte for byte except for float digits: Python prints
    # the 64-bit values it was given, the library the exact widened 32-bit values (the same here).
    assert dumps(motion) == motion_line + "\r\n", (dumps(motion), motion_line)
    assert dumps(status) == status_line + "\r\n"

    def load_ins():
        d = json.loads(ins_reply)
        return d["Instruction"], d["ErrorID"], d["SequenceID"]

    def load_pos():
        d = json.loads(pos_reply)
        c, p = d["Configuration"], d["Position"]
        return d["ErrorID"], d["TimeTag"], [c[k] for k in c], [p[k] for k in p], d.get("Group")

    python = {
        "encode motion": time_batches(args.batches, args.ops, lambda: dumps(motion)),
        "encode GetStatus": time_batches(args.batches, args.ops, lambda: dumps(status)),
        "decode instruction response": time_batches(args.batches, args.ops, load_ins),
        "decode ReadCartesianPosition": time_batches(args.batches, args.ops, load_pos),
    }

    print(f"Python {sys.version.split()[0]} ({'free-threaded' if not sys._is_gil_enabled() else 'GIL'}), "
          f"{args.batches} batches x {args.ops} ops")
    print(f"{'operation':32} {'native med':>10} {'p99':>8} {'python med':>11} {'p99':>8} {'ratio':>7}")
    for op, py in python.items():
        nat = native[op]
        nm, pm = statistics.median(nat), statistics.median(py)
        print(f"{op:32} {nm:10.0f} {percentile(nat, 0.99):8.0f} {pm:11.0f} {percentile(py, 0.99):8.0f} {pm / nm:6.1f}x")


if __name__ == "__main__":
    main()
