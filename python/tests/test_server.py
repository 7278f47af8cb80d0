"""The server a Board starts: on the port's usual socket, shared with other
clients, ended with its last holder, also when its starter is killed."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import bkl52x
from conftest import OPEN_WAIT, PYTHON_DIR


def _gone(pid: int, within: float = 10.0) -> bool:
    # Gone, or a zombie no one has reaped yet (its parent was killed).
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rpartition(")")[2].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


def _wait_for(check, within: float = 10.0) -> bool:
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


def test_close_ends_the_server_and_removes_its_socket(runtime_dir):
    board = bkl52x.Board(sim="520", open_wait=OPEN_WAIT)
    socket_path = board.socket_path
    process = board.server.process
    assert socket_path == bkl52x.default_socket_path(board.status()["port"])
    assert os.stat(os.path.dirname(socket_path)).st_mode & 0o777 == 0o700
    board.close()
    assert process.returncode == 0, "serve --held ends with exit status 0 once let go"
    assert not os.path.exists(socket_path)
    board.close()  # a second close does nothing
    with pytest.raises(bkl52x.EndpointError):
        board.status()


def test_a_script_that_never_closes_still_ends_its_server(cli_path, runtime_dir):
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


KILLED_SCRIPT = """
import sys, time
sys.path.insert(0, {python_dir!r})
import bkl52x
board = bkl52x.Board({where}, open_wait={open_wait})
board.write(BLMX1=0x5A)
print(board.server.process.pid, board.socket_path, flush=True)
time.sleep(3600)
"""


@pytest.mark.parametrize("where", ["port", "sim"])
def test_a_killed_script_does_not_keep_the_board(cli_path, runtime_dir, sim_program, where):
    board_args = f"port={sim_program.port!r}" if where == "port" else "sim='520'"
    script = KILLED_SCRIPT.format(python_dir=str(PYTHON_DIR), where=board_args, open_wait=OPEN_WAIT)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env={**os.environ, "BKL52X_CLI": cli_path})
    try:
        line = child.stdout.readline()
        assert line, child.stderr.read()
        pid, socket_path = line.split()
        assert os.path.exists(socket_path)
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=10)
        assert _gone(int(pid)), "the server outlived the script killed with SIGKILL"
        assert _wait_for(lambda: not os.path.exists(socket_path)), "the socket stayed"
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    if where == "port":
        # The port opens again, for a new server of a new Board.
        with bkl52x.Board(port=sim_program.port, open_wait=OPEN_WAIT) as board:
            assert board.server is not None
            assert board.read("BLMX1") == 0x5A


def test_ctrl_c_in_the_starters_terminal_leaves_the_server_to_its_other_holders(cli_path, runtime_dir, sim_program):
    # The starter runs in a process group of its own, as a script in a
    # terminal does; Ctrl-C there goes to that whole group.
    script = KILLED_SCRIPT.format(python_dir=str(PYTHON_DIR), where=f"port={sim_program.port!r}",
                                  open_wait=OPEN_WAIT)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env={**os.environ, "BKL52X_CLI": cli_path}, start_new_session=True)
    try:
        line = child.stdout.readline()
        assert line, child.stderr.read()
        pid, socket_path = line.split()
        with bkl52x.Board(port=sim_program.port) as other:
            assert other.server is None
            os.killpg(child.pid, signal.SIGINT)
            child.wait(timeout=30)
            # The script is gone; the server goes on for the board that holds it.
            assert other.read("BLMX1") == 0x5A
            assert not _gone(int(pid), within=0.5)
        assert _gone(int(pid)), "the server outlived its last holder"
        assert _wait_for(lambda: not os.path.exists(socket_path)), "the socket stayed"
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def test_a_started_server_is_shared_and_ends_with_its_last_holder(runtime_dir, sim_program, cli_path):
    first = bkl52x.Board(port=sim_program.port, open_wait=OPEN_WAIT)
    process = first.server.process
    try:
        assert first.socket_path == bkl52x.default_socket_path(sim_program.port)
        first.write(BLMX1=0x3E)
        # The command-line tool goes through the same server.
        run = subprocess.run([cli_path, "--port", sim_program.port, "read", "BLMX1"],
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, run.stderr
        assert "0x3e" in run.stdout.lower() or "62" in run.stdout, run.stdout
        second = bkl52x.Board(port=sim_program.port)
        assert second.server is None and second.socket_path == first.socket_path
        # The starter goes; the server serves the other holder on.
        first.close()
        assert process.poll() is None
        assert second.read("BLMX1") == 0x3E
        second.close()
        assert process.wait(timeout=10) == 0
        assert not os.path.exists(first.socket_path)
    finally:
        first.close()
        if process.poll() is None:
            process.kill()


RACER = """
import sys, time
sys.path.insert(0, {python_dir!r})
import bkl52x
time.sleep(max(0.0, {start_at} - time.time()))
with bkl52x.Board(port={port!r}, open_wait={open_wait}) as board:
    board.write(BLDM1={value})
    print(board.server is not None, board.socket_path, flush=True)
    sys.stdin.readline()
"""


def test_two_scripts_starting_a_server_for_one_port_share_the_winners(runtime_dir, sim_program, cli_path):
    start_at = time.time() + 1.0
    racers = [subprocess.Popen([sys.executable, "-c", RACER.format(python_dir=str(PYTHON_DIR), start_at=start_at,
                                                                  port=sim_program.port, open_wait=0.3,
                                                                  value=value)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env={**os.environ, "BKL52X_CLI": cli_path})
              for value in (1, 2)]
    try:
        lines = [racer.stdout.readline().split() for racer in racers]
        assert all(lines), [racer.stderr.read() for racer in racers if racer.poll() is not None]
        started = sorted(line[0] for line in lines)
        assert started == ["False", "True"], lines
        assert lines[0][1] == lines[1][1] == bkl52x.default_socket_path(sim_program.port)
    finally:
        for racer in racers:
            racer.communicate("\n", timeout=60)
    assert [racer.returncode for racer in racers] == [0, 0]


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
    # for that port talks to it instead of starting a server.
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


def test_fault_flags_are_events_without_any_read(runtime_dir, sim_program):
    with bkl52x.Board(port=sim_program.port, open_wait=OPEN_WAIT) as board:
        events = board.events("faults", timeout=5)
        sim_program.command("fault short")
        # No read: the server reads the flags itself while "faults" is subscribed.
        assert next(events, None) == {"type": "faults", "short": True, "ovp": False, "tsd": False}
        assert board.record("MDCR2.SHORT", "TSD", interval=0.01, samples=2)[-1][1:] == (1, 0)
        board.write(MDCR2=0x10)  # writing 1s clears the flags
        assert next(events, None) == {"type": "faults", "short": False, "ovp": False, "tsd": False}


def test_a_lost_board_is_an_event_then_not_connected(runtime_dir, sim_program):
    with bkl52x.Board(port=sim_program.port, open_wait=OPEN_WAIT) as board:
        events = board.events("connection", timeout=30)
        sim_program.stop()  # the pseudo-terminal hangs up, as an unplugged board
        assert next(events, None) == {"type": "connection", "connected": False}
        for _ in range(2):  # the request after, and every one later
            with pytest.raises(bkl52x.NotConnectedError) as caught:
                board.read("BLMX1")
            assert caught.value.code == 3
        assert board.server.process.wait(timeout=30) == 1, "serve ends with exit status 1 on a lost link"
