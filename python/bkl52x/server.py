"""Starting and stopping ``bkl52x-cli serve``.

A :class:`Board` that finds no endpoint for its port starts its own server
through this module: ``bkl52x-cli serve`` with ``--socket`` in a private
temporary folder (mode 0700, made for this server alone), waits a bounded
time for the ``serving <port> at <socket>`` line, and on stop sends SIGTERM,
waits a bounded time and kills it if it is still there. The folder is removed
with the server. A server left running by a script that never closed its
board is stopped when the interpreter exits.
"""

from __future__ import annotations

import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import weakref
from typing import List, Optional, Sequence

from .errors import ServerStartError

__all__ = ["find_cli", "Server"]


def find_cli(cli: Optional[str] = None) -> str:
    """The ``bkl52x-cli`` to run: ``cli`` when given, else the environment
    variable BKL52X_CLI, else ``bkl52x-cli`` on PATH."""
    chosen = cli or os.environ.get("BKL52X_CLI") or shutil.which("bkl52x-cli")
    if not chosen:
        raise ServerStartError("bkl52x-cli not found: set BKL52X_CLI or put it on PATH")
    return chosen


def _read_lines(stream, lines: "queue.Queue[Optional[str]]") -> None:
    # Drains the server's standard output to its end, so that the server never
    # blocks on a full pipe; None marks the end.
    try:
        for raw in iter(stream.readline, b""):
            lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
    except (OSError, ValueError):
        pass
    finally:
        lines.put(None)


def _stop(proc: subprocess.Popen, folder: str, stop_timeout: float) -> None:
    try:
        if proc.poll() is None:
            try:
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=stop_timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    finally:
        if proc.stdout is not None:
            proc.stdout.close()
        shutil.rmtree(folder, ignore_errors=True)


class Server:
    """One ``bkl52x-cli serve`` process, for a port (``port``), a simulated
    board (``sim``: "520" or "521") or, with neither, the one attached
    controller board. ``open_wait`` (seconds) is passed as ``--open-wait``
    when given; ``extra_args`` go to the command line as they are."""

    def __init__(self, port: Optional[str] = None, sim: Optional[str] = None, *,
                 cli: Optional[str] = None, open_wait: Optional[float] = None,
                 start_timeout: float = 60.0, stop_timeout: float = 10.0,
                 extra_args: Sequence[str] = ()):
        self.cli = find_cli(cli)
        self.stop_timeout = stop_timeout
        self.folder = tempfile.mkdtemp(prefix="bkl52x-serve-")
        requested = os.path.join(self.folder, "endpoint.sock")
        args: List[str] = [self.cli, "serve"]
        if sim is not None:
            args.append(f"--sim={sim}")
        elif port is not None:
            args += ["--port", port]
        args += ["--socket", requested]
        if open_wait is not None:
            args += ["--open-wait", str(int(round(open_wait * 1000)))]
        args += list(extra_args)
        self.args = args
        self._stderr_path = os.path.join(self.folder, "stderr.txt")
        try:
            with open(self._stderr_path, "wb") as stderr:
                self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.PIPE, stderr=stderr)
        except OSError as e:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise ServerStartError(f"cannot run {self.cli}: {e}") from e
        self._finalizer = weakref.finalize(self, _stop, self.process, self.folder, stop_timeout)
        self._lines: "queue.Queue[Optional[str]]" = queue.Queue()
        self._reader = threading.Thread(target=_read_lines, args=(self.process.stdout, self._lines),
                                        name="bkl52x-serve-stdout", daemon=True)
        self._reader.start()
        try:
            self.port, self.socket_path = self._wait_until_serving(start_timeout)
        except BaseException:
            self.stop()
            raise

    def _wait_until_serving(self, start_timeout: float):
        deadline = time.monotonic() + start_timeout
        while True:
            remaining = deadline - time.monotonic()
            try:
                line = self._lines.get(timeout=max(remaining, 0))
            except queue.Empty:
                raise ServerStartError(f"{self.cli} serve did not report serving within {start_timeout:g} s",
                                       stderr=self.stderr()) from None
            if line is None:
                try:
                    self.process.wait(timeout=self.stop_timeout)
                except subprocess.TimeoutExpired:
                    pass
                raise ServerStartError(f"{self.cli} serve ended before serving",
                                       self.process.returncode, self.stderr())
            if line.startswith("serving ") and " at " in line:
                port, _, path = line[len("serving "):].rpartition(" at ")
                return port, path

    def stderr(self) -> str:
        """What the server printed on standard error so far."""
        try:
            with open(self._stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    @property
    def running(self) -> bool:
        return self.process.poll() is None

    @property
    def returncode(self) -> Optional[int]:
        return self.process.returncode

    def stop(self) -> Optional[int]:
        """Stops the server (SIGTERM, then SIGKILL after ``stop_timeout``
        seconds) and removes its folder; returns its exit status."""
        self._finalizer()
        self._reader.join(timeout=self.stop_timeout)
        return self.process.returncode
