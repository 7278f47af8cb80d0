#!/usr/bin/env python3
"""Figures of the Python client against a simulated board: opening
``Board(sim=...)`` (the server started and serving), reading all 37
registers, one register, and how long a fault takes to arrive as a
"faults" event after ``simulate("fault short")`` returns (no read: the
server polls the flags). Prints medians and the largest; judges nothing.

    BKL52X_CLI=build/src/cli/bkl52x-cli python3 python/bench/bench_client.py [--rounds N]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import bkl52x  # noqa: E402

CLEAR_ALL = 0x1C


def _report(name: str, seconds) -> None:
    ms = [s * 1000 for s in seconds]
    print(f"{name:<32} median {statistics.median(ms):8.2f} ms   largest {max(ms):8.2f} ms   ({len(ms)} runs)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20, help="runs of each figure (default 20)")
    args = parser.parse_args()

    opens = []
    for _ in range(max(1, args.rounds // 4)):
        start = time.perf_counter()
        board = bkl52x.Board(sim="520")
        board.status()
        opens.append(time.perf_counter() - start)
        board.close()
    _report("Board(sim='520') open", opens)

    with bkl52x.Board(sim="520") as board:
        board.read("all")
        reads_all, reads_one, faults = [], [], []
        for _ in range(args.rounds):
            start = time.perf_counter()
            board.read("all")
            reads_all.append(time.perf_counter() - start)
            start = time.perf_counter()
            board.read("BLMX1")
            reads_one.append(time.perf_counter() - start)
        _report("read all (37 registers)", reads_all)
        _report("read one register", reads_one)

        events = board.events("faults", timeout=5)
        for _ in range(args.rounds):
            board.write(MDCR2=CLEAR_ALL)
            # The cleared state's event, if one comes, is not the figure.
            while next(board.events("faults", timeout=0.3), None) is not None:
                pass
            board.simulate("fault short")
            raised = time.perf_counter()
            event = next((e for e in events if e["short"]), None)
            if event is None:
                print("no faults event within 5 s of the fault", file=sys.stderr)
                return 1
            faults.append(time.perf_counter() - raised)
        _report("fault event after simulate()", faults)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
