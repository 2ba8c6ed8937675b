#!/usr/bin/env python3
"""What aligning through the Python module costs against the program: the
shared short set (A.fold against B.fa of every case) aligned by both with
the same options, rounds alternating, the wall time of each round.

usage: PYTHONPATH=build/python python3 bench/python.py CASES PROGRAM [rounds] [options...]
options are the program's (default: --recommended); the module gets them
as keywords. The module's work includes reading both files and making the
text the program writes."""
import pathlib
import subprocess
import sys
import time

import varnolt


def keywords(args):
    out, i = {}, 0
    while i < len(args):
        key = args[i].lstrip("-").replace("-", "_")
        if i + 1 < len(args) and not args[i + 1].startswith("--"):
            out[key] = args[i + 1]
            i += 2
        else:
            out[key] = True
            i += 1
    return out


def main():
    cases_dir, program = pathlib.Path(sys.argv[1]), sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    args = sys.argv[4:] or ["--recommended"]
    options = keywords(args)
    cases = sorted(p for p in cases_dir.iterdir() if (p / "A.fold").exists())
    cli, module = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        for case in cases:
            subprocess.run([program, *args, case / "A.fold", case / "B.fa"], check=True,
                           stdout=subprocess.DEVNULL)
        cli.append(time.perf_counter() - start)
        start = time.perf_counter()
        for case in cases:
            folded = varnolt.Folded.from_file(case / "A.fold")
            varnolt.text(list(varnolt.align_many(folded, case / "B.fa", **options)))
        module.append(time.perf_counter() - start)
    print(f"cases: {len(cases)}  options: {' '.join(args)}")
    print("program: " + "  ".join(f"{t:.2f}s" for t in cli))
    print("module:  " + "  ".join(f"{t:.2f}s" for t in module))
    print(f"module / program (best rounds): {min(module) / min(cli):.4f}")


if __name__ == "__main__":
    main()
