#!/usr/bin/env python3
"""Watches the chip's fault flags (short circuit, over-voltage, thermal
shutdown) and prints each change until Ctrl-C.

The endpoint sends a "faults" event whenever the flags it learns from the
chip change; this script reads MDCR2 (the interrupt status) every interval so
that they are learned, and prints the events.

    python3 fault_watch.py --port /dev/ttyACM0
"""

import argparse
import time

import bkl52x


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--port", help="the controller board's serial port")
    where.add_argument("--sim", choices=("520", "521"), help="a simulated board")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between reads (default 1)")
    parser.add_argument("--count", type=int, default=0, help="stop after this many changes (default: never)")
    args = parser.parse_args()

    with bkl52x.Board(port=args.port, sim=args.sim) as board:
        events = board.events("faults", timeout=args.interval)
        print("watching MDCR2's fault flags; Ctrl-C ends", flush=True)
        changes = 0
        try:
            while not args.count or changes < args.count:
                board.read("MDCR2")
                for event in events:  # ends after an interval without events
                    flags = [name for name in ("short", "ovp", "tsd") if event[name]]
                    print(f"{time.strftime('%H:%M:%S')} faults: {', '.join(flags) or 'none'}", flush=True)
                    changes += 1
                events = board.events("faults", timeout=args.interval)
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
