"""The server a Board starts and stops, and the endpoint of a served port."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

import bkl52x
from conftest import OPEN_WAIT, PYTHON_DIR


def _gone(pid: int, within: float = 10.0) -> bool:
    # The server is our child only while the Board lives; after its wait the
    # pid is free. A bounded look, no timing asserted.
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def test_close_stops_the_server_and_removes_its_socket():
    board = bkl52x.Board(sim="520", open_wait=OPEN_WAIT)
    socket_path = board.socket_path
    folder = board.server.folder
    process = board.server.process
    assert os.path.exists(socket_path)
    assert os.stat(folder).st_mode & 0o777 == 0o700
    board.close()
    assert process.returncode == 0, "SIGTERM ends serve with exit status 0"
    assert not os.path.exists(socket_path)
    assert not os.path.exists(folder)
    board.close()  # a second close does nothing
    with pytest.raises(bkl52x.EndpointError):
        board.status()


def test_a_script_that_never_closes_still_stops_its_server(cli_path):
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(PYTHON_DIR)!r})
        import bkl52x
        board = bkl52x.Board(sim="520", open_wait={OPEN_WAIT})
        print(board.server.process.pid, board.socket_path, flush=True)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                         env={**os.environ, "BKL52X_CLI": cli_path})
    assert out.returncode == 0, out.stderr
    pid, socket_path = out.stdout.split()
    assert _gone(int(pid)), "the server outlived the script"
    assert not os.path.exists(socket_path)


@pytest.mark.parametrize(
    "kwargs, returncode",
    [
        pytest.param({"port": "/nonexistent/ttyACM9"}, 3, id="port that does not exist: exit 3"),
        pytest.param({"sim": "520", "cli": "/nonexistent/bkl52x-cli"}, None, id="no such program"),
    ],
)
def test_server_that_cannot_start(runtime_dir, kwargs, returncode):
    with pytest.raises(bkl52x.ServerStartError) as caught:
        bkl52x.Board(open_wait=OPEN_WAIT, start_timeout=60, **kwargs)
    assert caught.value.returncode == returncode
    assert caught.value.code is None


def test_unknown_sim_chip_is_refused_before_anything_runs():
    with pytest.raises(ValueError):
        bkl52x.Board(sim="522")
    with pytest.raises(ValueError):
        bkl52x.Board(sim="520", port="/dev/ttyACM0")


def test_board_uses_the_endpoint_that_serves_its_port(runtime_dir, sim_program, cli_path):
    # Another program serves the port at the port's default socket; a Board
    # for that port talks to it instead of starting a server (which would
    # fail: the port is held).
    served = subprocess.Popen([cli_path, "serve", "--port", sim_program.port, "--open-wait", "50"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    try:
        line = served.stdout.readline().strip()
        expected = bkl52x.default_socket_path(sim_program.port)
        assert line == f"serving {sim_program.port} at {expected}"
        with bkl52x.Board(port=sim_program.port) as board:
            assert board.server is None
            assert board.socket_path == expected
            assert board.status()["port"] == sim_program.port
            board.write(BLMX1=0x2B)
        # Closing the client leaves the other program serving.
        assert served.poll() is None
        with bkl52x.Board() as board:  # the one served port of this user
            assert board.socket_path == expected
            assert board.read("BLMX1") == 0x2B
    finally:
        served.terminate()
        served.wait(timeout=10)
    assert served.returncode == 0
    assert not os.path.exists(expected)


def test_board_serves_a_port_nobody_serves(runtime_dir, sim_program):
    with bkl52x.Board(port=sim_program.port, open_wait=OPEN_WAIT) as board:
        assert board.server is not None
        assert board.socket_path.startswith(board.server.folder)
        assert board.status()["port"] == sim_program.port
        assert board.identify()["chip"] == "BKL520"


def test_fault_flags_are_events(runtime_dir, sim_program):
    with bkl52x.Board(port=sim_program.port, open_wait=OPEN_WAIT) as board:
        events = board.events("faults", timeout=5)
        sim_program.command("fault short")
        # The flags reach the server's mirror when MDCR2 is read. The command
        # goes to the simulated board through a pipe, so the first read may
        # come before it: read until the flag shows.
        for _ in range(200):
            if board.read("MDCR2") & 0x10:
                break
            time.sleep(0.05)
        else:
            pytest.fail("the simulated board never raised the short-circuit flag")
        assert next(events) == {"type": "faults", "short": True, "ovp": False, "tsd": False}
        assert board.record("MDCR2.SHORT", "TSD", interval=0.01, samples=2)[-1][1:] == (1, 0)
        board.write(MDCR2=0x10)  # writing 1s clears the flags
        board.read("MDCR2")
        assert next(events) == {"type": "faults", "short": False, "ovp": False, "tsd": False}


def test_a_lost_board_is_an_event_then_an_error(runtime_dir, sim_program):
    with bkl52x.Board(port=sim_program.port, open_wait=OPEN_WAIT) as board:
        events = board.events("connection", timeout=30)
        sim_program.stop()  # the pseudo-terminal hangs up, as an unplugged board
        assert next(events) == {"type": "connection", "connected": False}
        with pytest.raises((bkl52x.NotConnectedError, bkl52x.EndpointError)):
            board.read("BLMX1")
        assert board.server.process.wait(timeout=30) == 1, "serve ends with exit status 1 on a lost link"
