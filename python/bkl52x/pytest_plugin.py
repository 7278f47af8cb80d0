"""pytest plugin: the fixtures ``bkl52x_board`` and ``bkl52x_boards``.

Installed with the package, pytest loads it by itself (entry point
``pytest11``, named ``bkl52x.pytest_plugin``, so that ``-p
bkl52x.pytest_plugin`` beside it is no second registration); without the
installed package, ``pytest -p bkl52x.pytest_plugin`` loads it.

Options:

``--bkl52x-port PATH``
    the controller board's port (an endpoint already serving it is used,
    else ``bkl52x-cli serve`` is started). May be given more than once:
    ``bkl52x_boards`` holds them all; with pytest-xdist (``-n N``) worker
    ``gwK`` takes the K-th port as its own, so each board serves one worker
    and no test runs on a board another worker uses (``-n`` at most the
    number of ports).
``--bkl52x-sim [520|521]``
    a simulated board (the default when no port or socket is given); bare,
    the BKL520. Each xdist worker gets its own.
``--bkl52x-socket PATH``
    the endpoint at this socket.

One board serves the whole test session (the board keeps its registers
from one test to the next, as a real board does); after each test the
events that test subscribed to are unsubscribed and the queued events
dropped. The report's header names each board's chip, firmware and port,
and a failing test's report shows its board. Without ``bkl52x-cli`` where a
server would have to be started, the run stops with one usage error.
"""

from __future__ import annotations

import os
from typing import List, Optional

import pytest

from .board import Board
from .errors import ServerStartError
from .paths import default_socket_path
from .server import find_cli

_FIXTURES = ("bkl52x_board", "bkl52x_boards", "bkl52x_session_board", "bkl52x_session_boards")


def pytest_addoption(parser):
    group = parser.getgroup("bkl52x", "BKL52X evaluation board")
    group.addoption("--bkl52x-port", metavar="PATH", action="append", default=[],
                    help="a controller board's serial port; repeat it for several boards "
                         "(with pytest-xdist: one per worker)")
    group.addoption("--bkl52x-sim", metavar="CHIP", nargs="?", const="520", choices=("520", "521"),
                    default=None,
                    help="a simulated board of that chip: 520 (also bare --bkl52x-sim, and the default "
                         "when no port is given) or 521")
    group.addoption("--bkl52x-socket", metavar="PATH", default=None,
                    help="the endpoint at this socket")


def _worker_index(config) -> Optional[int]:
    workerinput = getattr(config, "workerinput", None)
    if workerinput is None:
        return None
    return int(str(workerinput.get("workerid", "gw0")).lstrip("gw") or 0)


def _chosen(config) -> dict:
    # What this process's boards are: {"socket": PATH} | {"ports": [...]} | {"sim": CHIP}.
    option = config.getoption
    socket, ports, sim = option("--bkl52x-socket"), option("--bkl52x-port"), option("--bkl52x-sim")
    if sum(bool(x) for x in (socket, ports, sim)) > 1:
        raise pytest.UsageError("give one of --bkl52x-port, --bkl52x-sim and --bkl52x-socket")
    if socket:
        return {"socket": socket}
    if ports:
        index = _worker_index(config)
        if index is not None:
            if index >= len(ports):
                raise pytest.UsageError(
                    f"worker gw{index} has no board of its own: give --bkl52x-port once per xdist worker "
                    f"({len(ports)} given)")
            return {"ports": [ports[index]]}
        return {"ports": list(ports)}
    return {"sim": sim or "520"}


def pytest_configure(config):
    # In the run that starts xdist workers (which cannot stop the run
    # cleanly themselves): one port per worker, and a board asked for that
    # no server can be started for.
    workers = getattr(config.option, "numprocesses", None)
    if not workers or _worker_index(config) is not None:
        return
    ports = config.getoption("--bkl52x-port")
    if ports and isinstance(workers, int) and workers > len(ports):
        raise pytest.UsageError(f"-n {workers} needs {workers} boards (one per worker): "
                                f"--bkl52x-port is given {len(ports)} times")
    if ports or config.getoption("--bkl52x-sim"):
        why = _missing_cli(config)
        if why:
            raise pytest.UsageError(f"the bkl52x fixtures need a server: {why}")


def _needs_server(chosen: dict) -> bool:
    if "sim" in chosen:
        return True
    if "ports" in chosen:
        return any(not os.path.exists(default_socket_path(port)) for port in chosen["ports"])
    return False


def _missing_cli(config) -> Optional[str]:
    # Why no server can be started where one is needed, else None.
    if not _needs_server(_chosen(config)):
        return None
    try:
        find_cli()
    except ServerStartError as e:
        return str(e)
    return None


def _uses_boards(items) -> bool:
    return any(name in getattr(item, "fixturenames", ()) for item in items for name in _FIXTURES)


def pytest_collection_modifyitems(session, config, items):
    # One clear error instead of one per test when no server can be
    # started. An xdist worker cannot stop the run: there the tests are
    # skipped for that reason (see _open_boards), unless pytest_configure
    # stopped the run already.
    if _worker_index(config) is not None or not _uses_boards(items):
        return
    why = _missing_cli(config)
    if why:
        config._bkl52x_unusable = True
        raise pytest.UsageError(f"the bkl52x fixtures need a server: {why}")


def _describe(board: Board) -> str:
    try:
        status = board.status()
    except Exception as e:  # noqa: BLE001 - a board that fails shows why
        return f"{board.socket_path}: {e}"
    kind = " (simulated)" if board.server is not None and "--sim" in " ".join(board.server.args) else ""
    return (f"{status.get('chip') or 'unknown chip'} firmware {status.get('firmware') or 'unknown'} "
            f"on {status.get('port')}{kind}")


def _open_boards(config) -> List[Board]:
    # Opened once per process: by the header where it is shown, else by
    # the first test that asks.
    boards = getattr(config, "_bkl52x_open", None)
    if boards is not None:
        return boards
    chosen = _chosen(config)
    why = _missing_cli(config)
    if why:
        pytest.skip(why)
    boards = []
    try:
        if "socket" in chosen:
            boards.append(Board(socket=chosen["socket"]))
        elif "ports" in chosen:
            for port in chosen["ports"]:
                boards.append(Board(port=port))
        else:
            boards.append(Board(sim=chosen["sim"]))
    except BaseException:
        for board in boards:
            board.close()
        raise
    config._bkl52x_open = boards
    config._bkl52x_boards = [(b, _describe(b)) for b in boards]
    return boards


def _close_boards(config) -> None:
    for board in getattr(config, "_bkl52x_open", None) or []:
        board.close()
    config._bkl52x_open = None


@pytest.fixture(scope="session")
def bkl52x_session_boards(request):
    """Every board of this test process (see the module's description)."""
    try:
        yield _open_boards(request.config)
    finally:
        _close_boards(request.config)


@pytest.fixture(scope="session")
def bkl52x_session_board(bkl52x_session_boards):
    """This process's one Board (see ``bkl52x_board``)."""
    return bkl52x_session_boards[0]


def _cleaned(board: Board, before: List[str]) -> None:
    if not board.closed:
        added = [t for t in board.subscribed if t not in before]
        if added:
            board.unsubscribe(*added)
        board.clear_events()


@pytest.fixture
def bkl52x_board(bkl52x_session_board):
    """A :class:`bkl52x.Board` for the board under test: the first
    ``--bkl52x-port`` (with xdist: the worker's own), the ``--bkl52x-socket``,
    else a simulated board."""
    board = bkl52x_session_board
    before = board.subscribed
    yield board
    _cleaned(board, before)


@pytest.fixture
def bkl52x_boards(bkl52x_session_boards):
    """All boards of this test process, a list of :class:`bkl52x.Board`:
    one per ``--bkl52x-port`` (with xdist: the worker's own only)."""
    before = [board.subscribed for board in bkl52x_session_boards]
    yield list(bkl52x_session_boards)
    for board, subscribed in zip(bkl52x_session_boards, before):
        _cleaned(board, subscribed)


def pytest_report_collectionfinish(config, items):
    # The header: the boards this run's tests use, opened now.
    if (config.getoption("collectonly") or _worker_index(config) is not None
            or getattr(config, "_bkl52x_unusable", False) or not _uses_boards(items)):
        return None
    try:
        _open_boards(config)
    except Exception as e:  # noqa: BLE001 - the tests report it in full
        return [f"bkl52x: no board: {e}"]
    return [f"bkl52x: {text}" for _, text in config._bkl52x_boards]


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed and any(name in getattr(item, "fixturenames", ()) for name in _FIXTURES):
        boards = getattr(item.config, "_bkl52x_boards", None)
        if boards:
            report.sections.append(("bkl52x board", "\n".join(text for _, text in boards)))


def pytest_unconfigure(config):
    _close_boards(config)


def pytest_sessionfinish(session):
    # Workers hand their boards to the run that reports.
    boards = getattr(session.config, "_bkl52x_boards", None)
    workeroutput = getattr(session.config, "workeroutput", None)
    if boards and workeroutput is not None:
        workeroutput["bkl52x_boards"] = [text for _, text in boards]


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    boards = getattr(node, "workeroutput", {}).get("bkl52x_boards")
    if boards:
        worker = node.workerinput.get("workerid", "?")
        node.config._bkl52x_worker_boards = getattr(node.config, "_bkl52x_worker_boards", []) + \
            [f"{worker}: {text}" for text in boards]


def pytest_terminal_summary(terminalreporter, config):
    # Under xdist the workers' boards; the header showed a run's own.
    lines = getattr(config, "_bkl52x_worker_boards", None)
    if lines:
        terminalreporter.write_sep("-", "bkl52x boards")
        for line in sorted(lines):
            terminalreporter.write_line(line)
