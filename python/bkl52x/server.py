"""Starting ``bkl52x-cli serve`` for a Board, and letting it go.

A :class:`Board` that finds no endpoint for its port starts
``bkl52x-cli serve --held`` through this module. The server serves the
port's usual socket (see :mod:`bkl52x.paths`), so other clients and
``bkl52x-cli --port X ...`` share it. Its standard input is a pipe whose
write end only this process holds: when this process ends, however it ends
(``kill -9`` included), the pipe closes, and the server ends once no client
that sent ``hold`` (every :class:`Board` does) is connected, removing its
socket. :meth:`Server.stop` closes the pipe itself and waits a bounded time.
"""

from __future__ import annotations

import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
import weakref
from typing import IO, List, Optional, Sequence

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


def _release(proc: subprocess.Popen, stderr: IO[bytes], wait: float) -> None:
    # Closing standard input is the server's cue; it ends as soon as no
    # holding client is connected. One that others still hold goes on.
    try:
        if proc.stdin is not None and not proc.stdin.closed:
            proc.stdin.close()
    except OSError:
        pass
    try:
        proc.wait(timeout=wait)
    except subprocess.TimeoutExpired:
        pass
    if proc.returncode is not None and proc.stdout is not None:
        proc.stdout.close()
    stderr.close()


class Server:
    """One ``bkl52x-cli serve --held`` process, for a port (``port``), a
    simulated board (``sim``: "520" or "521") or, with neither, the one
    attached controller board. ``open_wait`` (seconds) is passed as
    ``--open-wait`` when given; ``extra_args`` go to the command line as they
    are. ``socket_path`` is where it serves and ``port`` what."""

    def __init__(self, port: Optional[str] = None, sim: Optional[str] = None, *,
                 cli: Optional[str] = None, open_wait: Optional[float] = None,
                 start_timeout: float = 60.0, stop_timeout: float = 10.0,
                 extra_args: Sequence[str] = ()):
        self.cli = find_cli(cli)
        self.stop_timeout = stop_timeout
        args: List[str] = [self.cli, "serve", "--held"]
        if sim is not None:
            args.append(f"--sim={sim}")
        elif port is not None:
            args += ["--port", port]
        if open_wait is not None:
            args += ["--open-wait", str(int(round(open_wait * 1000)))]
        args += list(extra_args)
        self.args = args
        # Anonymous: nothing of ours is left on disk, however this ends.
        self._stderr = tempfile.TemporaryFile()
        try:
            # A session of its own: Ctrl-C or a hang-up of the starter's
            # terminal ends the starter, whose pipe then tells the server; the
            # server itself stays for the other clients that hold it.
            self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=self._stderr, start_new_session=True)
        except OSError as e:
            self._stderr.close()
            raise ServerStartError(f"cannot run {self.cli}: {e}") from e
        self._finalizer = weakref.finalize(self, _release, self.process, self._stderr, stop_timeout)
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
                self.process.kill()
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
            return os.pread(self._stderr.fileno(), 1 << 20, 0).decode("utf-8", "replace")
        except (OSError, ValueError):
            return ""

    @property
    def running(self) -> bool:
        return self.process.poll() is None

    @property
    def returncode(self) -> Optional[int]:
        return self.process.returncode

    def stop(self) -> Optional[int]:
        """Lets the server go: closes its standard input and waits up to
        ``stop_timeout`` seconds for it to end. It ends once no holding
        client is connected (close this process's Boards first); one that
        other clients still hold serves on and ends with its last holder.
        Returns its exit status, or None while it serves on."""
        self._finalizer()
        if self.process.returncode is not None:
            self._reader.join(timeout=self.stop_timeout)
        return self.process.returncode
