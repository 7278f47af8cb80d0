"""Boards on another machine: Board(port=URL) on a simulated board that
ser2net exports on 127.0.0.1, against the same board on its terminal; two
such boards under pytest-xdist, one per worker."""

import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import time
from xml.etree import ElementTree

import pytest

import bkl52x
from conftest import OPEN_WAIT, PYTHON_DIR, SimBoardProgram


def _session(board):
    # What a script sees of a fresh board: who it is, every register, a
    # write of 0xFF with its read-back, and every register after it.
    identity = board.identify()
    before = board.read_registers("all")
    written = board.write(BLMX1=0xFF, verify=False)
    fields = board.set(BLV=2)
    after = board.read_registers("all")
    return {"identify": identity, "before": before, "written": written, "set": fields, "after": after}


@pytest.mark.parametrize("scheme", ["rfc2217", "socket"])
def test_a_remote_board_answers_as_over_its_terminal(board_sim_path, ser2net, runtime_dir, scheme):
    boards = [SimBoardProgram(board_sim_path) for _ in range(2)]
    try:
        with bkl52x.Board(port=boards[0].port, open_wait=OPEN_WAIT) as board:
            local = _session(board)
        url = ser2net(boards[1].port).url(scheme)
        with bkl52x.Board(port=url, open_wait=OPEN_WAIT) as board:
            # The server was started for the URL, at the URL's usual socket.
            assert board.server is not None and board.server.args[-4:] == ["--port", url, "--open-wait", "50"]
            assert board.socket_path == str(runtime_dir / "bkl52x" / f"{scheme}-127.0.0.1-{url.rpartition(':')[2]}.sock")
            assert board.status()["port"] == url
            remote = _session(board)
    finally:
        for program in boards:
            program.stop()
    assert remote == local
    assert remote["written"]["BLMX1"]["read_back"] == 0xFF
    assert remote["after"]["CFGR"]["fields"]["BLV"] == 2


def test_a_second_board_on_the_url_shares_the_server(sim_program, ser2net, runtime_dir):
    # The URL names the socket, so a script started later finds the server
    # the first one started rather than opening the port a second time.
    exported = ser2net(sim_program.port)
    url = exported.rfc2217_url + "?timeout=1"
    with bkl52x.Board(port=url, open_wait=OPEN_WAIT) as first:
        first.write(BLMX2=0x21)
        with bkl52x.Board(port=exported.rfc2217_url.replace("rfc2217", "RFC2217")) as second:
            assert second.server is None
            assert second.socket_path == first.socket_path
            assert second.read("BLMX2") == 0x21


# Written beside the bench test: when and where each test ran, in the
# JUnit XML report's properties.
WHEN_AND_WHERE = textwrap.dedent("""
    import os, time
    import pytest

    @pytest.fixture(autouse=True)
    def _when_and_where(record_property):
        record_property("worker", os.environ.get("PYTEST_XDIST_WORKER", "main"))
        record_property("start", repr(time.time()))
        yield
        record_property("end", repr(time.time()))
""")


@pytest.fixture
def two_remote_boards(board_sim_path, ser2net):
    programs = [SimBoardProgram(board_sim_path) for _ in range(2)]
    try:
        yield [ser2net(program.port).rfc2217_url for program in programs]
    finally:
        for program in programs:
            program.stop()


def _run_pytest(args, cwd):
    env = {**os.environ, "PYTHONPATH": str(PYTHON_DIR), "PYTEST_DISABLE_PLUGIN_AUTOLOAD": "1"}
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "bkl52x.pytest_plugin", "-p", "xdist.plugin",
                           "-p", "no:cacheprovider", *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)


def test_two_remote_boards_run_the_bench_test_one_per_worker(tmp_path, runtime_dir, two_remote_boards):
    pytest.importorskip("xdist")
    shutil.copy(PYTHON_DIR / "examples" / "labgrid" / "test_bench.py", tmp_path)
    (tmp_path / "conftest.py").write_text(WHEN_AND_WHERE)
    collected = _run_pytest(["--collect-only", "-q", "test_bench.py"], tmp_path)
    assert collected.returncode == 0, collected.stdout + collected.stderr
    expected = {line.partition("::")[2] for line in collected.stdout.splitlines() if "::" in line}
    ports = [arg for url in two_remote_boards for arg in ("--bkl52x-port", url)]
    run = _run_pytest(["-n", "2", *ports, "--junitxml=bench.xml", "-q", "test_bench.py"], tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr

    cases = ElementTree.parse(tmp_path / "bench.xml").getroot().iter("testcase")
    runs = collections.defaultdict(list)  # board -> [(start, end, worker, test)]
    seen = []
    for case in cases:
        assert [child.tag for child in case if child.tag != "properties"] == [], ElementTree.tostring(case)
        properties = collections.defaultdict(list)
        for prop in case.iter("property"):
            properties[prop.get("name")].append(prop.get("value"))
        seen.append(case.get("name"))
        # Each test on exactly one board.
        assert len(properties["bkl52x_board"]) == 1, properties
        board = re.search(r" on (\S+)$", properties["bkl52x_board"][0]).group(1)
        runs[board].append((float(properties["start"][0]), float(properties["end"][0]),
                            properties["worker"][0], case.get("name")))
    assert sorted(seen) == sorted(expected)  # every test once, none left out
    assert set(runs) == set(two_remote_boards)
    # Worker gwK had the K-th board, and only that one.
    assert {board: {worker for _, _, worker, _ in cases} for board, cases in runs.items()} == \
        {url: {f"gw{k}"} for k, url in enumerate(two_remote_boards)}
    # No two tests on one board at the same time.
    for board, cases in runs.items():
        cases.sort()
        for (_, end, _, first), (start, _, _, second) in zip(cases, cases[1:]):
            assert end <= start, f"{first} and {second} overlapped on {board}"


@pytest.mark.parametrize("scheme", ["rfc2217", "socket"])
@pytest.mark.parametrize("signal_number", [signal.SIGKILL, signal.SIGTERM], ids=["ser2net killed", "ser2net stopped"])
def test_a_pulled_server_is_a_lost_link_not_a_hang(sim_program, ser2net, runtime_dir, scheme, signal_number):
    exported = ser2net(sim_program.port)
    with bkl52x.Board(port=exported.url(scheme), open_wait=OPEN_WAIT, timeout=20) as board:
        events = board.events("connection", timeout=5)
        assert board.read("BLMX1") == 0
        exported.process.send_signal(signal_number)
        exported.process.wait(timeout=10)
        with pytest.raises(bkl52x.NotConnectedError):
            for _ in range(50):  # bounded: the link is seen as lost within about a second
                board.read("BLMX1")
                time.sleep(0.05)
        assert {"type": "connection", "connected": False}.items() <= next(events).items()
