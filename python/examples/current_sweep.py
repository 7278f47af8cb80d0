#!/usr/bin/env python3
"""Sweeps the daylight current code (BLMX1) and prints each code with what
the chip reads back.

    python3 current_sweep.py --sim 520
    python3 current_sweep.py --port /dev/ttyACM0 --step 4
"""

import argparse

import bkl52x


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--port", help="the controller board's serial port")
    where.add_argument("--sim", choices=("520", "521"), help="a simulated board (default 520)")
    parser.add_argument("--step", type=int, default=8, help="code step (default 8)")
    args = parser.parse_args()

    with bkl52x.Board(port=args.port, sim=args.sim or (None if args.port else "520")) as board:
        before = board.read("BLMX1")
        print("code  read-back")
        try:
            for code in range(0, 128, args.step):
                # verify=False: a differing read-back goes in the table instead of ending the sweep.
                entry = board.write(BLMX1=code, verify=False)["BLMX1"]
                mark = "" if entry["verified"] else "  differs"
                print(f"0x{code:02x}  0x{entry['read_back']:02x}{mark}")
        finally:
            board.write(BLMX1=before)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
