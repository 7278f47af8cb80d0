"""pytest plugin: the fixtures ``bkl52x_board`` and ``bkl52x_boards``.

Installed with the package, pytest loads it by itself (entry point
``pytest11``, named ``bkl52x.pytest_plugin``, so that ``-p
bkl52x.pytest_plugin`` beside it is no second registration); without the
installed package, ``pytest -p bkl52x.pytest_plugin`` loads it.

Options:

``--bkl52x-port PORT``
    the controller board's port, a device or a board on another machine
    (``rfc2217://host:port``, ``socket://host:port``); an endpoint already
    serving it is used, else ``bkl52x-cli serve`` is started. May be given
    more than once:
    ``bkl52x_boards`` holds them all; with pytest-xdist (``-n N``) worker
    ``gwK`` takes the K-th port as its own, so each board serves one worker
    and no test runs on a board another worker uses (``-n`` at most the
    number of ports).
``--bkl52x-sim [520|521]``
    a simulated board (the default when no port or socket is given); bare,
    the BKL520. Each xdist worker gets its own.
``--bkl52x-socket PATH``
    the endpoint at this socket.
``--lg-env env.yaml`` (labgrid's own option, or its LG_ENV variable)
    with none of the options above, the board is the serial port of
    labgrid's target ``main``: a ``NetworkSerialPort`` (``rfc2217://host:port``
    for protocol rfc2217, ``socket://host:port`` for raw; host and port
    through labgrid's proxy settings), a ``RawSerialPort`` (its ``port``) or
    a ``USBSerialPort`` (its device). ``--bkl52x-lg-resource NAME`` picks
    one by name where the target has several. labgrid is imported only
    then, and only when its own pytest plugin is loaded.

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
    group.addoption("--bkl52x-port", metavar="PORT", action="append", default=[],
                    help="a controller board's serial port (a device, rfc2217://host:port or "
                         "socket://host:port); repeat it for several boards (with pytest-xdist: one per worker)")
    group.addoption("--bkl52x-sim", metavar="CHIP", nargs="?", const="520", choices=("520", "521"),
                    default=None,
                    help="a simulated board of that chip: 520 (also bare --bkl52x-sim, and the default "
                         "when no port is given) or 521")
    group.addoption("--bkl52x-socket", metavar="PATH", default=None,
                    help="the endpoint at this socket")
    group.addoption("--bkl52x-lg-resource", metavar="NAME", default=None,
                    help="with labgrid's --lg-env: the serial port resource of the target 'main' that "
                         "is the board, where it has several")


def _worker_index(config) -> Optional[int]:
    workerinput = getattr(config, "workerinput", None)
    if workerinput is None:
        return None
    return int(str(workerinput.get("workerid", "gw0")).lstrip("gw") or 0)


def _labgrid_env_given(config) -> bool:
    # labgrid's plugin (loaded by itself when installed, or with -p) adds
    # --lg-env; it loads the environment from it or from LG_ENV.
    option = config.option
    if not hasattr(option, "lg_env"):
        return False
    return bool(option.lg_env or getattr(option, "env_config", None) or os.environ.get("LG_ENV"))


_LABGRID_TARGET = "main"


def _labgrid_port(config) -> dict:
    # The port of the board that labgrid's target names: {"port": PORT,
    # "resource": "<class> <name>"}; a usage error where there is none.
    found = getattr(config, "_bkl52x_labgrid", None)
    if found is not None:
        return found
    env = getattr(config, "_labgrid_env", None)
    if env is None:
        raise pytest.UsageError("labgrid's environment is not loaded: its pytest plugin did not configure it")
    from labgrid.exceptions import NoResourceFoundError
    from labgrid.resource import NetworkSerialPort, SerialPort
    from labgrid.util.proxy import proxymanager

    target = env.get_target(_LABGRID_TARGET)
    if target is None:
        raise pytest.UsageError(f"labgrid's environment {env.config_file} has no target '{_LABGRID_TARGET}'")
    name = config.getoption("--bkl52x-lg-resource")
    kinds = (NetworkSerialPort, SerialPort)  # SerialPort: RawSerialPort, USBSerialPort
    ports = [r for r in target.resources if isinstance(r, kinds)]
    chosen = [r for r in ports if name is None or r.name == name]
    names = ", ".join(f"{type(r).__name__} {r.name}" for r in ports) or "none"
    if len(chosen) != 1:
        why = (f"no serial port named {name!r}" if name is not None and not chosen else
               "no serial port" if not chosen else "several serial ports: pick one with --bkl52x-lg-resource")
        raise pytest.UsageError(f"labgrid's target '{_LABGRID_TARGET}' ({env.config_file}) has {why} "
                                f"(NetworkSerialPort, RawSerialPort or USBSerialPort; it has: {names})")
    resource = chosen[0]
    try:
        # A USB port's device appears, a farm's port becomes available.
        target.get_resource(type(resource), name=resource.name, wait_avail=True)
    except NoResourceFoundError as e:
        raise pytest.UsageError(f"labgrid's {type(resource).__name__} {resource.name} is not available: {e}")
    if isinstance(resource, NetworkSerialPort):
        schemes = {"rfc2217": "rfc2217", "raw": "socket"}
        if resource.protocol not in schemes:
            raise pytest.UsageError(f"labgrid's NetworkSerialPort {resource.name}: protocol "
                                    f"{resource.protocol!r} (rfc2217 or raw)")
        host, tcp_port = proxymanager.get_host_and_port(resource)
        if ":" in host:
            host = f"[{host}]"
        port = f"{schemes[resource.protocol]}://{host}:{tcp_port}"
    else:
        port = resource.port
        if not port:
            raise pytest.UsageError(f"labgrid's {type(resource).__name__} {resource.name} has no device")
    found = {"port": port, "resource": f"{type(resource).__name__} {resource.name}"}
    config._bkl52x_labgrid = found
    return found


def _chosen(config) -> dict:
    # What this process's boards are: {"socket": PATH} | {"ports": [...]} |
    # {"sim": CHIP} | {"labgrid": True} (resolved by _labgrid_port).
    option = config.getoption
    socket, ports, sim = option("--bkl52x-socket"), option("--bkl52x-port"), option("--bkl52x-sim")
    if sum(bool(x) for x in (socket, ports, sim)) > 1:
        raise pytest.UsageError("give one of --bkl52x-port, --bkl52x-sim and --bkl52x-socket")
    if not (socket or ports or sim) and _labgrid_env_given(config):
        return {"labgrid": True}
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
    if "labgrid" in _chosen(config):
        raise pytest.UsageError("labgrid's target names one board, which xdist's workers cannot share: "
                                "give each worker's board with --bkl52x-port (rfc2217://host:port)")
    ports = config.getoption("--bkl52x-port")
    if ports and isinstance(workers, int) and workers > len(ports):
        raise pytest.UsageError(f"-n {workers} needs {workers} boards (one per worker): "
                                f"--bkl52x-port is given {len(ports)} times")
    if ports or config.getoption("--bkl52x-sim"):
        why = _missing_cli(config)
        if why:
            raise pytest.UsageError(f"the bkl52x fixtures need a server: {why}")


def _needs_server(chosen: dict, config) -> bool:
    if "sim" in chosen:
        return True
    if "labgrid" in chosen:
        return not os.path.exists(default_socket_path(_labgrid_port(config)["port"]))
    if "ports" in chosen:
        return any(not os.path.exists(default_socket_path(port)) for port in chosen["ports"])
    return False


def _missing_cli(config) -> Optional[str]:
    # Why no server can be started where one is needed, else None.
    if not _needs_server(_chosen(config), config):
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
    try:
        why = _missing_cli(config)  # with labgrid: finds its board first
    except pytest.UsageError:
        config._bkl52x_unusable = True
        raise
    if why:
        config._bkl52x_unusable = True
        raise pytest.UsageError(f"the bkl52x fixtures need a server: {why}")


def _describe(board: Board, labgrid: Optional[dict] = None) -> str:
    try:
        status = board.status()
    except Exception as e:  # noqa: BLE001 - a board that fails shows why
        return f"{board.socket_path}: {e}"
    kind = " (simulated)" if board.server is not None and "--sim" in " ".join(board.server.args) else ""
    if labgrid is not None:
        kind = f" (labgrid target {_LABGRID_TARGET}, {labgrid['resource']})"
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
        elif "labgrid" in chosen:
            boards.append(Board(port=_labgrid_port(config)["port"]))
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
    labgrid = _labgrid_port(config) if "labgrid" in chosen else None
    config._bkl52x_boards = [(b, _describe(b, labgrid)) for b in boards]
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


def _record_boards(request, boards: List[Board]) -> None:
    # The test's boards, as the JUnit XML report's properties of that test.
    described = dict((id(b), text) for b, text in getattr(request.config, "_bkl52x_boards", None) or [])
    for board in boards:
        request.node.user_properties.append(("bkl52x_board", described.get(id(board), str(board.socket_path))))


@pytest.fixture
def bkl52x_board(request, bkl52x_session_board):
    """A :class:`bkl52x.Board` for the board under test: the first
    ``--bkl52x-port`` (with xdist: the worker's own), the ``--bkl52x-socket``,
    else a simulated board. The test's report (``--junitxml``) names it in
    the property ``bkl52x_board``."""
    board = bkl52x_session_board
    _record_boards(request, [board])
    before = board.subscribed
    yield board
    _cleaned(board, before)


@pytest.fixture
def bkl52x_boards(request, bkl52x_session_boards):
    """All boards of this test process, a list of :class:`bkl52x.Board`:
    one per ``--bkl52x-port`` (with xdist: the worker's own only), each named
    in a ``bkl52x_board`` property of the test's report."""
    _record_boards(request, bkl52x_session_boards)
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
