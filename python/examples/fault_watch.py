#!/usr/bin/env python3
"""Watches the chip's fault flags (short circuit, over-voltage, thermal
shutdown) and prints each change until Ctrl-C.

While a client is subscribed to "faults" the server reads MDCR2 (the
interrupt status) itself, ten times a second unless it was started with
another --event-interval, and sends a "faults" event whenever the flags
change: this script only listens.

    python3 fault_watch.py --port /dev/ttyACM0
    python3 fault_watch.py --sim 520 --simulate short    # raise one on a simulated board
"""

import argparse
import time

import bkl52x


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--port", help="the controller board's serial port")
    where.add_argument("--sim", choices=("520", "521"), help="a simulated board")
    parser.add_argument("--simulate", choices=("short", "ovp", "tsd"),
                        help="raise this fault on the simulated board once watching")
    parser.add_argument("--count", type=int, default=0, help="stop after this many changes (default: never)")
    args = parser.parse_args()

    with bkl52x.Board(port=args.port, sim=args.sim) as board:
        events = board.events("faults")
        print("watching MDCR2's fault flags; Ctrl-C ends", flush=True)
        if args.simulate:
            board.simulate(f"fault {args.simulate}")
        changes = 0
        try:
            for event in events:
                flags = [name for name in ("short", "ovp", "tsd") if event[name]]
                print(f"{time.strftime('%H:%M:%S')} faults: {', '.join(flags) or 'none'}", flush=True)
                changes += 1
                if args.count and changes >= args.count:
                    break
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
