#!/usr/bin/env python3
"""Figures of the Python client on a board on another machine, on loopback:
the simulated board on its terminal, and the same board exported by ser2net
with the shipped example configuration (tcp(nodelay), no character delay)
as rfc2217:// and socket://. For each: opening a Board (the server started
and serving), reading all 37 registers, one register, and a write with its
read-back; then 1000 writes with read-back in a row. Prints medians and the
largest; judges nothing.

    BKL52X_CLI=build/src/cli/bkl52x-cli BKL52X_BOARD_SIM=build/tools/board_sim/bkl52x-board-sim \\
        python3 python/bench/bench_remote.py [--rounds N] [--writes N]
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import bkl52x  # noqa: E402

SER2NET = "/usr/sbin/ser2net"
EXAMPLE = os.path.join(HERE, "..", "..", "assets", "ser2net", "bkl52x.yaml")


def _report(name: str, seconds) -> None:
    ms = [s * 1000 for s in seconds]
    print(f"{name:<40} median {statistics.median(ms):8.3f} ms   largest {max(ms):8.3f} ms   ({len(ms)} runs)")


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port: int) -> bool:
    # From /proc/net/tcp: connecting to ask would make ser2net open the terminal.
    want = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(f[1] == want and f[3] == "0A" for f in (line.split() for line in table) if len(f) > 3)


class Exported:
    """The simulated board program, and ser2net exporting its terminal."""

    def __init__(self, folder: str):
        program = os.environ.get("BKL52X_BOARD_SIM") or shutil.which("bkl52x-board-sim")
        if not program:
            raise SystemExit("bkl52x-board-sim not found: set BKL52X_BOARD_SIM or put it on PATH")
        if not os.access(SER2NET, os.X_OK):
            raise SystemExit("ser2net is not installed (Debian package ser2net)")
        # Its first line names its terminal; its frame trace follows into the file.
        trace = os.path.join(folder, "board-sim.log")
        with open(trace, "wb") as out:
            self.sim = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.DEVNULL)
        self.ser2net = None
        deadline = time.monotonic() + 10
        while True:
            with open(trace, "rb") as f:
                first = f.readline()
            if first.endswith(b"\n"):
                break
            if self.sim.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise SystemExit("bkl52x-board-sim printed no port")
            time.sleep(0.01)
        self.device = first.decode().split()[-1]
        self.telnet_port = _free_port()
        self.raw_port = _free_port()
        while self.raw_port == self.telnet_port:
            self.raw_port = _free_port()
        with open(EXAMPLE) as f:
            config = f.read()
        config = (config.replace("/dev/bkl52x-board", self.device)
                  .replace(",7520", f",{self.telnet_port}").replace(",7521", f",{self.raw_port}"))
        path = os.path.join(folder, "ser2net.yaml")
        with open(path, "w") as f:
            f.write(config)
        self.ser2net = subprocess.Popen([SER2NET, "-n", "-u", "-c", path, "-P", os.path.join(folder, "pid")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (_listening(self.telnet_port) and _listening(self.raw_port)):
            if self.ser2net.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise SystemExit("ser2net did not listen")
            time.sleep(0.01)

    def stop(self) -> None:
        for process in (self.ser2net, self.sim):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def _measure(label: str, port: str, rounds: int, writes: int) -> None:
    start = time.perf_counter()
    board = bkl52x.Board(port=port, open_wait=0.05)
    board.status()
    _report(f"{label}: Board open", [time.perf_counter() - start])
    try:
        board.read("all")
        reads_all, reads_one, written = [], [], []
        for n in range(rounds):
            start = time.perf_counter()
            board.read("all")
            reads_all.append(time.perf_counter() - start)
            start = time.perf_counter()
            board.read("BLMX1")
            reads_one.append(time.perf_counter() - start)
            start = time.perf_counter()
            board.write(BLMX1=n & 0xFF)
            written.append(time.perf_counter() - start)
        _report(f"{label}: read all (37 registers)", reads_all)
        _report(f"{label}: read one register", reads_one)
        _report(f"{label}: write with read-back", written)
        start = time.perf_counter()
        for n in range(writes):
            board.write(BLMX1=n & 0xFF)
        total = time.perf_counter() - start
        print(f"{label + f': {writes} writes with read-back':<40} total {total * 1000:10.1f} ms")
    finally:
        board.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=50, help="runs of each figure (default 50)")
    parser.add_argument("--writes", type=int, default=1000, help="writes in a row (default 1000)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="bkl52x-bench-") as folder:
        # The servers' sockets in a folder of the benchmark's own.
        os.environ["XDG_RUNTIME_DIR"] = folder
        os.chmod(folder, 0o700)
        exported = Exported(folder)
        try:
            _measure("terminal", exported.device, args.rounds, args.writes)
            _measure("rfc2217", f"rfc2217://127.0.0.1:{exported.telnet_port}", args.rounds, args.writes)
            _measure("socket", f"socket://127.0.0.1:{exported.raw_port}", args.rounds, args.writes)
        finally:
            exported.stop()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
