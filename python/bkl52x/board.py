"""The :class:`Board`: one connection to a board's scripting endpoint."""

from __future__ import annotations

import collections
import datetime
import errno
import glob
import json
import os
import socket as _socket
import time
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Union

from .errors import (
    EndpointError,
    InvalidParamsError,
    MethodNotFoundError,
    NotConnectedError,
    RequestTimeout,
    ServerStartError,
    UnsafeEndpointError,
    VerifyError,
    error_from_response,
)
from .names import NameTable
from .paths import check_folder, check_peer, default_socket_path, socket_folder
from .recording import CsvFile, Recording, Row, sample_count
from .server import Server

__all__ = ["Board", "EVENT_TYPES"]

EVENT_TYPES = ("register", "als_level", "faults", "connection")

# A response larger than this is no answer of the endpoint's.
_MAX_LINE = 16 * 1024 * 1024

# A server's queue of connections not yet accepted may be full for a moment
# (many clients at once): connecting is retried this often, for at most the
# board's timeout (this long when it has none).
_CONNECT_RETRY = 0.005
_CONNECT_LIMIT = 60.0

# How long a Board whose server lost the race for a port (another process
# started one for the same port at the same moment) waits for the winner's.
_RACE_WAIT = 30.0

# request()'s timeout when none is given: the board's.
_BOARD_TIMEOUT: Any = object()

PathLike = Union[str, "os.PathLike[str]"]


class Board:
    """A board served by the scripting endpoint.

    Where the endpoint is:

    * ``Board(socket=PATH)`` connects to that socket and starts nothing.
    * ``Board(port=PATH)`` connects to the endpoint of a program that already
      serves the port (the window while connected, ``bkl52x-cli serve``) at
      the port's usual socket (see :mod:`bkl52x.paths`); when none serves
      it, it starts ``bkl52x-cli serve --held --port PATH``, which serves
      the port's usual socket too, so that other scripts and
      ``bkl52x-cli --port PATH ...`` share it. Two processes that start a
      server for the same port at once share the one that wins.
    * ``Board(sim="520")`` or ``Board(sim="521")`` (``sim=True``: 520)
      starts ``bkl52x-cli serve --held --sim`` with a simulated board of
      that chip, which :meth:`simulate` can drive.
    * ``Board()`` connects to the one served port of this user when exactly
      one is served, else starts ``bkl52x-cli serve --held`` for the one
      attached controller board.

    Before a byte is sent the socket is checked: its folder (for the usual
    sockets) must be a real folder of the user's own with mode 0700, and the
    program listening must run as the user; else
    :class:`UnsafeEndpointError`.

    A started server serves as long as this process or another client that
    holds it (every Board does) is connected: it ends when the last of them
    goes, also when this process is killed. :meth:`close` lets it go and
    waits up to ``stop_timeout`` seconds for it to end. ``bkl52x-cli`` is
    ``cli`` when given, else the environment variable BKL52X_CLI, else found
    on PATH. ``open_wait`` (seconds) is passed to the server as
    ``--open-wait``; ``start_timeout`` bounds the wait for it to serve.

    ``timeout`` (seconds) bounds every request; :class:`RequestTimeout` is
    raised when it runs out. ``timeout=None`` waits without limit.
    ``pace="window"`` asks for the window's 50 ms pause before each frame
    (default: each frame goes once the previous reply is back).

    Names: a register (``"BLMX1"``), a field with its register
    (``"CFGR.BLV"``, ``"MDCR2.SHORT"``) or a field alone where one register
    has it (``"BLV"``), the same in :meth:`read`, ``board[name]``,
    :meth:`set`, :meth:`fields` and :meth:`record`; an unknown one raises
    :class:`UnknownNameError` (a KeyError and an InvalidParamsError) before
    anything is sent. ``name in board`` says whether a name is known;
    :meth:`names` lists them.

    Writes are verified: :meth:`write`, :meth:`set`, :meth:`load` and
    ``board[name] = value`` raise :class:`VerifyError` when a register reads
    back differently from what was written (everything was written all the
    same; the error holds the whole result). ``verify=False``, here or per
    call, returns the result instead, with ``"verified": false`` in it.

    Errors the endpoint answers are raised as :class:`Bkl52xError`
    subclasses carrying the code and message (:class:`InvalidParamsError`
    -32602, :class:`DeviceError` 1, :class:`NotConnectedError` 3,
    :class:`GenericModeError` 4, :class:`NotSimulatedError` 5). When the
    server closes the connection (its link to the board was lost, or it
    ended) the request waiting and every later one raise
    :class:`NotConnectedError`.

    Threads: a Board is not thread-safe. Use one Board per thread (each
    thread may open its own to the same endpoint, which serves all of them
    one request at a time); do not share one between threads.

    Events: notifications arriving while a request waits for its response
    are queued (at most ``max_queued_events``; the oldest are dropped beyond,
    counted in :attr:`events_dropped`) and handed out by :meth:`events`.
    """

    def __init__(self, port: Optional[PathLike] = None, sim: Union[str, int, bool, None] = None,
                 socket: Optional[PathLike] = None, *, cli: Optional[str] = None,
                 timeout: Optional[float] = 30.0, open_wait: Optional[float] = None,
                 start_timeout: float = 60.0, stop_timeout: float = 10.0,
                 pace: Optional[str] = None, verify: bool = True,
                 max_queued_events: int = 10000):
        if sum(x is not None and x is not False for x in (port, sim, socket)) > 1:
            raise ValueError("give at most one of port, sim and socket")
        if pace not in (None, "window"):
            raise ValueError(f"pace is None or 'window', not {pace!r}")
        if timeout is not None and not timeout > 0:
            raise ValueError(f"timeout is a number of seconds above 0 or None (no limit), not {timeout!r}")
        self.timeout = timeout
        self.pace = pace
        self.verify = verify
        self.server: Optional[Server] = None
        self.socket_path: Optional[str] = None
        self.events_dropped = 0
        self._sock: Optional[_socket.socket] = None
        self._lost: Optional[str] = None
        self._buffer = b""
        self._next_id = 0
        self._events: "collections.deque[Dict[str, Any]]" = collections.deque()
        self._max_events = max_queued_events
        self._subscribed: List[str] = []
        self._names: Optional[NameTable] = None

        server_args = dict(cli=cli, open_wait=open_wait, start_timeout=start_timeout,
                           stop_timeout=stop_timeout)
        if socket is not None:
            self.socket_path = os.fspath(socket)
            self._connect(self.socket_path, usual=False)
            return
        if sim is not None and sim is not False:
            self._start(Server(sim=_chip_option(sim), **server_args))
            return
        port_path = None if port is None else os.fspath(port)
        served = self._served_endpoint(port_path)
        if served is not None:
            self.socket_path = served
            return
        try:
            server = Server(port=port_path, **server_args)
        except ServerStartError as e:
            if port_path is None or not _lost_the_race(e):
                raise
            served = self._await_endpoint(default_socket_path(port_path), min(start_timeout, _RACE_WAIT))
            if served is None:
                raise
            self.socket_path = served
            return
        self._start(server)

    # -- connection ---------------------------------------------------------

    def _start(self, server: Server) -> None:
        self.server = server
        self.socket_path = server.socket_path
        try:
            self._connect(self.socket_path, usual=True)
        except BaseException:
            server.stop()
            raise

    def _served_endpoint(self, port: Optional[str]) -> Optional[str]:
        # Connects to the endpoint that serves `port` and returns its path, or
        # returns None when nothing accepts there.
        if port is not None:
            candidates = [default_socket_path(port)]
        else:
            folder = socket_folder()
            if not check_folder(folder):
                return None
            candidates = sorted(glob.glob(os.path.join(glob.escape(folder), "*.sock")))
        live = []
        for path in candidates:
            if not self._try_connect(path):
                continue
            live.append(path)
            if len(candidates) == 1:
                return path
            self._disconnect()
        if len(live) == 1 and self._try_connect(live[0]):
            return live[0]
        return None

    def _try_connect(self, path: str) -> bool:
        # False where nothing accepts; an endpoint that cannot be trusted
        # is an error, not an absent one.
        try:
            self._connect(path, usual=True)
        except UnsafeEndpointError:
            raise
        except EndpointError:
            return False
        return True

    def _await_endpoint(self, path: str, limit: float) -> Optional[str]:
        deadline = time.monotonic() + limit
        while True:
            if self._try_connect(path):
                return path
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def _connect(self, path: str, usual: bool) -> None:
        # `usual`: a socket in the user's socket folder, which is checked too.
        if usual and not check_folder(os.path.dirname(path)):
            raise EndpointError(f"cannot connect to {path}: its folder does not exist")
        sock = _socket.socket(_socket.AF_UNIX, _socket.SOCK_STREAM)
        sock.setblocking(False)
        deadline = time.monotonic() + (_CONNECT_LIMIT if self.timeout is None else self.timeout)
        while True:
            try:
                sock.connect(path)
                break
            except InterruptedError:
                continue
            except BlockingIOError:
                # The server's queue of connections is full for now.
                if time.monotonic() < deadline:
                    time.sleep(_CONNECT_RETRY)
                    continue
                sock.close()
                raise EndpointError(f"cannot connect to {path}: the server accepted no connection in time") \
                    from None
            except OSError as e:
                sock.close()
                why = "nothing accepts connections there" if e.errno == errno.ECONNREFUSED else e.strerror or e
                raise EndpointError(f"cannot connect to {path}: {why}") from e
        try:
            check_peer(sock, path)
        except BaseException:
            sock.close()
            raise
        sock.settimeout(self.timeout)
        self._sock = sock
        self._buffer = b""
        self._lost = None
        try:
            # While this connection lasts the server a client started does
            # not end; one that predates holders ends by other means.
            self.request("hold")
        except MethodNotFoundError:
            pass
        except BaseException:
            self._disconnect()
            raise

    def _disconnect(self) -> None:
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def _lose(self, why: str) -> NotConnectedError:
        # The server closed the connection: the board is gone for good. What
        # it sent before closing (the connection event) is kept for events().
        if self._sock is not None:
            try:
                self._sock.setblocking(False)
                while len(self._buffer) <= _MAX_LINE:
                    data = self._sock.recv(65536)
                    if not data:
                        break
                    self._buffer += data
            except OSError:
                pass
        self._disconnect()
        self._lost = why
        return NotConnectedError(3, why)

    @property
    def closed(self) -> bool:
        return self._sock is None

    def close(self) -> None:
        """Closes the connection and lets the server the board started go
        (it ends unless other clients still hold it)."""
        self._disconnect()
        self._lost = None
        if self.server is not None:
            self.server.stop()

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<bkl52x.Board {self.socket_path!r} {state}>"

    # -- requests -----------------------------------------------------------

    def request(self, method: str, params: Optional[Mapping[str, Any]] = None,
                timeout: Optional[float] = _BOARD_TIMEOUT) -> Any:
        """Sends one JSON-RPC request and returns its result; an error
        response is raised as a :class:`Bkl52xError`. ``timeout`` is the
        board's unless given (None: no limit). The methods below are built
        on it; it reaches any method of the endpoint."""
        if self._sock is None:
            if self._lost is not None:
                raise NotConnectedError(3, self._lost)
            raise EndpointError("the board is closed")
        self._next_id += 1
        rid = self._next_id
        params = dict(params or {})
        if self.pace is not None:
            params.setdefault("pace", self.pace)
        line = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params},
                          separators=(",", ":")).encode() + b"\n"
        limit = self.timeout if timeout is _BOARD_TIMEOUT else timeout
        deadline = None if limit is None else time.monotonic() + limit
        try:
            self._sock.settimeout(limit)
            self._sock.sendall(line)
        except _socket.timeout:
            self._disconnect()
            raise RequestTimeout("the endpoint took no request in time") from None
        except OSError as e:
            raise self._lose(f"the endpoint closed the connection ({e.strerror or e}): "
                             "its link to the board was lost or it ended") from e
        while True:
            message = self._receive(deadline)
            if message is None:
                continue
            if "error" in message and message.get("id") in (rid, None):
                raise error_from_response(message["error"])
            if message.get("id") == rid:
                if "result" not in message:
                    raise EndpointError(f"response without result: {message!r}")
                return message["result"]
            # A late response to a request that timed out: not ours.

    def _receive(self, deadline: Optional[float]) -> Optional[Dict[str, Any]]:
        # One message of the endpoint; an event is queued and None returned.
        while b"\n" not in self._buffer:
            if self._sock is None:
                if self._lost is not None:
                    raise NotConnectedError(3, self._lost)
                raise EndpointError("the board is closed")
            if deadline is not None:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise RequestTimeout("no response from the endpoint in time")
                self._sock.settimeout(remaining)
            else:
                self._sock.settimeout(None)
            try:
                data = self._sock.recv(65536)
            except _socket.timeout:
                raise RequestTimeout("no response from the endpoint in time") from None
            except OSError as e:
                raise self._lose(f"the connection to the endpoint failed ({e.strerror or e}): "
                                 "its link to the board was lost or it ended") from e
            if not data:
                raise self._lose("the endpoint closed the connection: its link to the board was lost or it ended")
            self._buffer += data
            if len(self._buffer) > _MAX_LINE and b"\n" not in self._buffer:
                self._disconnect()
                raise EndpointError("the endpoint sent an over-long line")
        line, _, self._buffer = self._buffer.partition(b"\n")
        try:
            message = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise EndpointError(f"the endpoint sent no JSON: {line[:200]!r}") from e
        except RecursionError:
            raise EndpointError(f"the endpoint sent JSON nested too deep to read: {line[:200]!r}") from None
        if not isinstance(message, dict):
            raise EndpointError(f"the endpoint sent no JSON-RPC message: {line[:200]!r}")
        if "id" not in message and "method" in message:
            if message.get("method") == "event" and isinstance(message.get("params"), dict):
                if len(self._events) >= self._max_events:
                    self._events.popleft()
                    self.events_dropped += 1
                self._events.append(message["params"])
            return None
        return message

    # -- the endpoint's methods ---------------------------------------------

    def status(self) -> Dict[str, Any]:
        """{"connected", "port", "chip", "firmware", "server", "generic_mode", "clients"}"""
        return self.request("status")

    def identify(self) -> Dict[str, Any]:
        """Reads the identifier and firmware from the chip now:
        {"identifier", "chip", "firmware"}."""
        return self.request("identify")

    def names(self) -> List[Dict[str, Any]]:
        """The chip's registers, each followed by its fields, in the register
        table's order: {"name": "CFGR", "kind": "register", "width": 8,
        "access": "read-write"} and {"name": "CFGR.BLV", "kind": "field",
        "register": "CFGR", "field": "BLV", "shift": 0, "width": 3, "access":
        "read-write"}; ``access`` is "read-write" or "read-only"."""
        return [dict(entry) for entry in self._name_table().entries]

    def _name_table(self) -> NameTable:
        if self._names is None:
            self._names = NameTable(self.request("names"))
        return self._names

    def __contains__(self, name: Any) -> bool:
        """``"BLMX1" in board``: whether the chip has that register or field."""
        return name in self._name_table()

    def read_registers(self, *names: str) -> Dict[str, Dict[str, Any]]:
        """Reads registers from the chip: {name: {"value": int, "fields":
        {field: int}}} in the order asked; ``"all"`` (or no name) reads the 37
        registers in address order."""
        registers: Union[str, List[str]] = "all" if not names or names == ("all",) else list(names)
        return self.request("read", {"registers": registers})

    def read(self, *names: str) -> Union[int, Dict[str, int]]:
        """The value of one register or field read from the chip
        (``board.read("CFGR")``, ``board.read("CFGR.BLV")`` -> int), or
        {name: value} for several names or ``"all"`` (every register)."""
        if not names:
            raise TypeError("read() needs a register or field name, several, or 'all'")
        if names == ("all",):
            result = self.read_registers("all")
            return {name: _entry(result, name, "value") for name in result}
        table = self._name_table()
        wanted = [table.resolve(name) for name in names]
        result = self.read_registers(*_unique(register for register, _ in wanted))
        values = [_value(result, register, field) for register, field in wanted]
        if len(names) == 1:
            return values[0]
        return dict(zip(names, values))

    def fields(self, name: str) -> Dict[str, int]:
        """The fields of a register read from the chip, {field: int}; for a
        field name, that field alone."""
        register, field = self._name_table().resolve(name)
        result = self.read_registers(register)
        if field is None:
            return dict(_entry(result, register, "fields"))
        return {field: _value(result, register, field)}

    def write(self, values: Optional[Mapping[str, int]] = None, /, *, verify: Optional[bool] = None,
              read_back: bool = True, **registers: int) -> Dict[str, Dict[str, Any]]:
        """Writes whole registers (every bit as given), each read back:
        ``board.write(BLMX1=0x33)`` or ``board.write({"BLMX1": 0x33})``.
        Returns {name: {"written", "read_back", "verified"}} in the order
        given; raises :class:`VerifyError` for a read-back that differs
        (unless ``verify=False``). ``read_back=False`` only writes. A value
        is an int (a bool or float is refused by the endpoint)."""
        merged = _merge(values, registers)
        table = self._name_table()
        for name in merged:
            register, field = table.resolve(name)
            if field is not None:
                raise InvalidParamsError(-32602, f"{name} is a field of {register}: change it with set()")
        result = self.request("write", {"values": merged, "read_back": read_back})
        if read_back:
            self._check(result, verify)
        return result

    def set(self, values: Optional[Mapping[str, int]] = None, /, *, verify: Optional[bool] = None,
            **fields: int) -> Dict[str, Dict[str, Any]]:
        """Changes fields (read, change, write, verify): ``board.set(BLV=2)``
        or ``board.set({"CFGR.BLV": 2})``. Returns one entry per register
        written, as :meth:`write`; raises :class:`VerifyError` likewise."""
        table = self._name_table()
        named: Dict[str, int] = {}
        given: Dict[str, str] = {}
        for name, value in _merge(values, fields).items():
            register, field = table.resolve(name)
            if field is None:
                raise InvalidParamsError(-32602, f"{name} is a register, not a field: write it with write()")
            canonical = f"{register}.{field}"
            if canonical in named:
                raise InvalidParamsError(-32602, f"{given[canonical]} and {name} name the same field")
            named[canonical] = value
            given[canonical] = name
        result = self.request("set", {"fields": named})
        self._check(result, verify)
        return result

    def save(self, path: Optional[PathLike] = None) -> Dict[str, Any]:
        """Reads the profile (as ``bkl52x-cli save`` writes it) and returns
        it; with ``path`` it is also written there as JSON."""
        profile = self.request("save")
        if path is not None:
            with open(path, "w", encoding="utf-8") as f:
                json.dump(profile, f, indent=2)
                f.write("\n")
        return profile

    def load(self, profile: Union[Mapping[str, Any], PathLike], *, force: bool = False,
             verify: Optional[bool] = None) -> Dict[str, Dict[str, Any]]:
        """Writes a profile (a dict, or the path of a JSON file as
        :meth:`save` writes it), every register verified. The other chip's
        profile is refused (:class:`InvalidParamsError`) unless ``force``."""
        if not isinstance(profile, Mapping):
            with open(profile, "r", encoding="utf-8") as f:
                profile = json.load(f)
        result = self.request("load", {"profile": dict(profile), "force": force})
        self._check(result, verify)
        return result

    def simulate(self, command: str) -> str:
        """Gives a simulated board one command of its console and returns
        what it printed (often nothing): ``"fault short"``, ``"fault
        ovp"``, ``"fault tsd"`` (raise that interrupt flag in MDCR2),
        ``"light 350"`` (the ambient-light sensor's photocurrent in uA),
        ``"help"``. :class:`NotSimulatedError` on a board that is not
        simulated; :class:`InvalidParamsError` for a command the simulator
        does not take."""
        result = self.request("simulate", {"command": command})
        if not isinstance(result, dict) or not isinstance(result.get("output", ""), str):
            raise EndpointError(f"unexpected result: {result!r}")
        return result.get("output", "")

    def subscribe(self, *types: str) -> None:
        """Asks for events of these types ("register", "als_level",
        "faults", "connection"; all of them when none is named)."""
        types = types or EVENT_TYPES
        self.request("subscribe", {"events": list(types)})
        self._subscribed += [t for t in types if t not in self._subscribed]

    def unsubscribe(self, *types: str) -> None:
        """Stops events of these types (all subscribed ones when none is named)."""
        types = types or tuple(self._subscribed)
        if not types:
            return
        self.request("unsubscribe", {"events": list(types)})
        self._subscribed = [t for t in self._subscribed if t not in types]

    @property
    def subscribed(self) -> List[str]:
        return list(self._subscribed)

    def events(self, *types: str, timeout: Optional[float] = None) -> Iterator[Dict[str, Any]]:
        """An iterator over events, e.g. {"type": "faults", "short": True,
        "ovp": False, "tsd": False}.

        Subscribes at once (before this returns) to the named types not yet
        subscribed; with no type named it hands out every subscribed event.
        Queued events come first. Events of other types that it meets are
        dropped. The iteration ends when no event has come for ``timeout``
        seconds (None: it waits for ever; break out of the loop to stop).
        While "faults" or "als_level" is subscribed the server reads the
        flags or the comparators itself, so their events come without any
        read. When the server closes the connection, the queued events
        (the last a "connection" event) come first, then
        :class:`NotConnectedError` is raised."""
        new = [t for t in types if t not in self._subscribed]
        if new:
            self.subscribe(*new)
        wanted = set(types) if types else None

        def iterate() -> Iterator[Dict[str, Any]]:
            while True:
                while self._events:
                    event = self._events.popleft()
                    if wanted is None or event.get("type") in wanted:
                        yield event
                deadline = None if timeout is None else time.monotonic() + timeout
                try:
                    self._receive(deadline)
                except RequestTimeout:
                    return

        return iterate()

    def clear_events(self) -> int:
        """Drops the queued events; returns how many there were."""
        count = len(self._events)
        self._events.clear()
        return count

    # -- recording ----------------------------------------------------------

    def record(self, *signals: str, interval: float = 0.1, duration: Optional[float] = None,
               samples: Optional[int] = None, until: Optional[Callable[[Row], bool]] = None,
               csv: Optional[PathLike] = None) -> Recording:
        """Samples signals at a steady interval and returns the rows: a
        :class:`Recording`, a list of rows ``(time_s, value, ...)`` with its
        ``columns`` (``("time_s", *signals)``); a row's items can also be
        taken by column name (``row["CFGR.BLV"]``).

        A signal is any name :meth:`read` takes (``"BLMX1"``, ``"CFGR.BLV"``,
        ``"MDCR2.SHORT"``, ``"BLV"``); an unknown one raises
        :class:`UnknownNameError` before the first sample. Samples are taken
        at t = 0, interval, 2 interval, ... (time counted from the first);
        each reads the registers it needs in one ``read`` request, which the
        server serves whole between other clients' requests. Sampling ends
        after the last sample at or before ``duration`` seconds
        (``int(duration / interval) + 1`` samples when the machine keeps
        up, as ``bkl52x-cli record``), after ``samples`` rows, or when
        ``until(row)`` returns true (that row is kept); give at least one.
        ``interval`` is 0.01 to 10 s, as in the recorder. A sample that
        cannot keep up starts at once and the missed times are skipped.

        With ``csv=PATH`` the rows are also written there as they come, as
        ``bkl52x-cli record`` writes them (header ``time_s,<signal>,...``),
        with ``PATH.json`` beside it (chip, firmware, port, start, interval,
        columns, sample count). Only a regular file is written."""
        if not signals:
            raise ValueError("record() needs at least one signal")
        if not 0.01 <= interval <= 10:
            raise ValueError(f"interval {interval} s is outside 0.01 .. 10 s")
        if duration is None and samples is None and until is None:
            raise ValueError("give duration, samples or until: record() would never end")
        if duration is not None and duration < 0:
            raise ValueError(f"duration {duration} s is negative")
        table = self._name_table()
        wanted = [table.resolve(name) for name in signals]
        registers = _unique(register for register, _ in wanted)
        # A duration ends at the last time due within it; a count of samples
        # ends when that many rows are taken, however many times were missed.
        times = None if duration is None else sample_count(interval, duration)
        rows = Recording(("time_s",) + tuple(signals))
        out: Optional[CsvFile] = None
        if csv is not None:
            status = self.status()
            out = CsvFile(csv, rows.columns, {
                "chip": status.get("chip"), "firmware": status.get("firmware"), "port": status.get("port"),
                "started": datetime.datetime.now().astimezone().isoformat(timespec="milliseconds"),
                "interval_ms": _number(interval * 1000), "trigger": None, "pre_samples": 0,
                "duration_s": duration})
        try:
            start = time.monotonic()
            tick = 0
            while (times is None or tick < times) and (samples is None or len(rows) < samples):
                due = start + tick * interval
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                result = self.read_registers(*registers)
                now = time.monotonic() - start
                row = rows.add([round(now, 3)] + [_value(result, r, f) for r, f in wanted])
                if out is not None:
                    out.write(row)
                if until is not None and until(row):
                    break
                # Missed times are skipped; the next sample keeps the schedule.
                tick = max(tick + 1, int((time.monotonic() - start) / interval + 1e-9))
        finally:
            if out is not None:
                out.close()
        return rows

    # -- mapping access -----------------------------------------------------

    def __getitem__(self, name: str) -> int:
        """``board["BLMX1"]`` reads a register; ``board["CFGR.BLV"]`` a field."""
        self._name_table().resolve(name)
        return self.read(name)  # type: ignore[return-value]

    def __setitem__(self, name: str, value: int) -> None:
        """``board["BLMX1"] = 0x33`` writes a register, verified;
        ``board["CFGR.BLV"] = 2`` sets a field."""
        _, field = self._name_table().resolve(name)
        if field is None:
            self.write({name: value})
        else:
            self.set({name: value})

    # -- helpers --------------------------------------------------------------

    def _check(self, result: Any, verify: Optional[bool]) -> None:
        if not (self.verify if verify is None else verify):
            return
        if not isinstance(result, dict):
            raise EndpointError(f"unexpected result: {result!r}")
        if any(isinstance(e, dict) and e.get("verified") is False for e in result.values()):
            raise VerifyError(result)


def _lost_the_race(error: ServerStartError) -> bool:
    # Another server holds the port, or serves its socket already.
    text = error.stderr
    return error.returncode == 3 and ("in use" in text or "already served" in text)


def _chip_option(sim: Union[str, int, bool]) -> str:
    if sim is True:
        return "520"
    text = str(sim).upper()
    if text.startswith("BKL"):
        text = text[3:]
    if text not in ("520", "521"):
        raise ValueError(f"sim is '520' or '521', not {sim!r}")
    return text


def _merge(values: Optional[Mapping[str, int]], named: Mapping[str, int]) -> Dict[str, int]:
    merged = dict(values or {})
    merged.update(named)
    if not merged:
        raise TypeError("nothing to write: give NAME=VALUE or a dict")
    return merged


def _unique(items) -> List[str]:
    return list(dict.fromkeys(items))


def _number(value: float) -> Union[int, float]:
    return int(round(value)) if abs(value - round(value)) < 1e-9 else value


def _entry(result: Any, name: str, key: str) -> Any:
    try:
        return result[name][key]
    except (KeyError, TypeError):
        raise EndpointError(f"the endpoint's answer has no {key} for {name}: {result!r}") from None


def _value(result: Any, register: str, field: Optional[str]) -> int:
    if field is None:
        return _entry(result, register, "value")
    fields = _entry(result, register, "fields")
    try:
        return fields[field]
    except (KeyError, TypeError):
        raise EndpointError(f"the endpoint's answer has no field {field} for {register}: {result!r}") from None
