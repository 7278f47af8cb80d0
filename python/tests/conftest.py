"""Shared fixtures: the package from this source tree, the built programs.

The tests run the real ``bkl52x-cli serve`` (BKL52X_CLI, else PATH) and, where
a test needs a board it can drive from outside (faults, a port that another
program serves), the simulated board program ``bkl52x-board-sim``
(BKL52X_BOARD_SIM, else PATH). Missing programs fail the tests: a run without
them tests nothing.
"""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

PYTHON_DIR = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(PYTHON_DIR))


def _plugin_installed() -> bool:
    # An installed package registers the plugin through its entry point;
    # registering it again here would fail.
    if os.environ.get("PYTEST_DISABLE_PLUGIN_AUTOLOAD"):
        return False
    from importlib import metadata

    eps = metadata.entry_points()
    group = eps.select(group="pytest11") if hasattr(eps, "select") else eps.get("pytest11", [])
    return any(ep.value == "bkl52x.pytest_plugin" for ep in group)


if not _plugin_installed():
    pytest_plugins = ["bkl52x.pytest_plugin"]

# Servers the tests start wait this long after opening the port (the
# simulated board needs no restart time); one test keeps the default.
OPEN_WAIT = 0.05


def _program(variable: str, name: str) -> str:
    path = os.environ.get(variable) or shutil.which(name)
    if not path:
        pytest.fail(f"{name} not found: set {variable} or put it on PATH")
    return path


@pytest.fixture(scope="session")
def cli_path() -> str:
    return _program("BKL52X_CLI", "bkl52x-cli")


@pytest.fixture(scope="session", autouse=True)
def _cli_in_environment(cli_path):
    # Board() finds the CLI through BKL52X_CLI.
    old = os.environ.get("BKL52X_CLI")
    os.environ["BKL52X_CLI"] = cli_path
    yield
    if old is None:
        os.environ.pop("BKL52X_CLI", None)
    else:
        os.environ["BKL52X_CLI"] = old


@pytest.fixture(scope="session")
def board_sim_path() -> str:
    return _program("BKL52X_BOARD_SIM", "bkl52x-board-sim")


class SimBoardProgram:
    """``bkl52x-board-sim`` on a pseudo-terminal, commands on its standard input."""

    def __init__(self, program: str, chip: str = "520"):
        self.process = subprocess.Popen([program, "--chip", chip], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # "Simulated controller board on /dev/pts/7"
        first = self.process.stdout.readline().decode().strip()
        self.port = first.rpartition(" ")[2]
        if not self.port.startswith("/dev/"):
            self.stop()
            pytest.fail(f"bkl52x-board-sim printed no port: {first!r}")
        # Its frame trace goes on: drained so that it never blocks.
        self._drain = threading.Thread(target=lambda: self.process.stdout.read(), daemon=True)
        self._drain.start()

    def command(self, line: str) -> None:
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def sim_program(board_sim_path):
    program = SimBoardProgram(board_sim_path)
    yield program
    program.stop()


@pytest.fixture
def runtime_dir(tmp_path, monkeypatch):
    """A private XDG_RUNTIME_DIR, so that served ports' sockets land there."""
    folder = tmp_path / "run"
    folder.mkdir(mode=0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(folder))
    return folder


class FakeEndpoint:
    """tests/fake_endpoint.py in a child process (see there)."""

    def __init__(self, path, log, process):
        self.path = str(path)
        self._log = log
        self.process = process

    def received(self):
        """The request lines it was sent, as objects."""
        return [json.loads(line) for line in self._log.read_text().splitlines()]

    def stop(self):
        self.process.kill()
        self.process.wait()


@pytest.fixture
def fake_endpoint(tmp_path):
    """A factory: fake_endpoint(path, uid=None, backlog=16, accept_after=0,
    answers={}) starts a stand-in endpoint listening at path."""
    started = []

    def start(path, **config):
        log = tmp_path / f"fake-{len(started)}.log"
        log.touch()
        config_file = tmp_path / f"fake-{len(started)}.json"
        config_file.write_text(json.dumps({"path": str(path), "log": str(log), **config}))
        process = subprocess.Popen([sys.executable, str(PYTHON_DIR / "tests" / "fake_endpoint.py"),
                                    str(config_file)], stdout=subprocess.PIPE, text=True)
        fake = FakeEndpoint(path, log, process)
        started.append(fake)
        if process.stdout.readline().strip() != "ready":
            pytest.fail(f"the fake endpoint did not start (exit status {process.wait()})")
        return fake

    yield start
    for fake in started:
        fake.stop()


SER2NET = "/usr/sbin/ser2net"


def _listening(port: int) -> bool:
    # From /proc/net/tcp: asking by connecting would make ser2net open the
    # terminal.
    want = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(fields[1] == want and fields[3] == "0A"
                   for fields in (line.split() for line in table) if len(fields) > 3)


def _free_loopback_port() -> int:
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Ser2net:
    """ser2net in the foreground exporting one terminal on 127.0.0.1, as the
    shipped example configuration does (tcp(nodelay), no character delay):
    RFC 2217 at ``rfc2217_url``, raw TCP at ``raw_url``."""

    def __init__(self, device: str, folder: pathlib.Path):
        self.telnet_port = _free_loopback_port()
        self.raw_port = _free_loopback_port()
        while self.raw_port == self.telnet_port:
            self.raw_port = _free_loopback_port()
        config = folder / "ser2net.yaml"
        text = ""
        for alias, accepter, port in (("rfc2217", "telnet(rfc2217),tcp(nodelay)", self.telnet_port),
                                      ("raw", "tcp(nodelay)", self.raw_port)):
            text += (f"connection: &{alias}\n  accepter: {accepter},127.0.0.1,{port}\n"
                     f"  connector: serialdev,{device},1000000n81,local\n"
                     "  options:\n    chardelay: false\n    kickolduser: false\n")
        config.write_text(text)
        self.log = folder / "ser2net.log"
        # -n: in the foreground; -u: no UUCP lock files (a pseudo-terminal has none).
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen([SER2NET, "-n", "-u", "-c", str(config), "-P", str(folder / "pid")],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not (_listening(self.telnet_port) and _listening(self.raw_port)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                pytest.fail(f"ser2net did not listen: {self.log.read_text()}")
            time.sleep(0.01)

    @property
    def rfc2217_url(self) -> str:
        return f"rfc2217://127.0.0.1:{self.telnet_port}"

    @property
    def raw_url(self) -> str:
        return f"socket://127.0.0.1:{self.raw_port}"

    def url(self, scheme: str) -> str:
        return self.rfc2217_url if scheme == "rfc2217" else self.raw_url

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def ser2net(tmp_path):
    """A factory: ser2net(device) exports the terminal on 127.0.0.1 (see
    Ser2net); stopped at the end of the test. Skips where ser2net is not
    installed (Debian package ser2net)."""
    if not os.access(SER2NET, os.X_OK):
        pytest.skip("ser2net is not installed (Debian package ser2net)")
    started = []

    def start(device: str) -> Ser2net:
        folder = tmp_path / f"ser2net-{len(started)}"
        folder.mkdir()
        server = Ser2net(device, folder)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()
