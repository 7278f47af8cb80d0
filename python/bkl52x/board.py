"""The :class:`Board`: one connection to a board's scripting endpoint."""

from __future__ import annotations

import collections
import glob
import json
import os
import socket as _socket
import time
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

from .errors import (
    EndpointError,
    RequestTimeout,
    VerifyError,
    error_from_response,
)
from .paths import default_socket_path, socket_folder
from .server import Server

__all__ = ["Board", "EVENT_TYPES"]

EVENT_TYPES = ("register", "als_level", "faults", "connection")

# A response larger than this is no answer of the endpoint's.
_MAX_LINE = 16 * 1024 * 1024

PathLike = Union[str, "os.PathLike[str]"]


class Board:
    """A board served by the scripting endpoint.

    Where the endpoint is:

    * ``Board(socket=PATH)`` connects to that socket and starts nothing.
    * ``Board(port=PATH)`` connects to the endpoint of a program that already
      serves the port (the window while connected, ``bkl52x-cli serve``) at
      the port's default socket (see :mod:`bkl52x.paths`); when none serves
      it, it starts ``bkl52x-cli serve --port PATH`` of its own.
    * ``Board(sim="520")`` or ``Board(sim="521")`` starts ``bkl52x-cli serve
      --sim`` with a simulated board of that chip.
    * ``Board()`` connects to the one served port of this user when exactly
      one is served, else starts ``bkl52x-cli serve`` for the one attached
      controller board.

    A server the board started is stopped by :meth:`close` (SIGTERM, then
    SIGKILL after ``stop_timeout`` seconds); its socket is in a private
    temporary folder. ``bkl52x-cli`` is ``cli`` when given, else the
    environment variable BKL52X_CLI, else found on PATH. ``open_wait``
    (seconds) is passed to the server as ``--open-wait``; ``start_timeout``
    bounds the wait for it to serve.

    ``timeout`` (seconds) bounds every request; :class:`RequestTimeout` is
    raised when it runs out. ``pace="window"`` asks for the window's 50 ms
    pause before each frame (default: each frame goes once the previous reply
    is back).

    Writes are verified: :meth:`write`, :meth:`set`, :meth:`load` and
    ``board[name] = value`` raise :class:`VerifyError` when a register reads
    back differently from what was written (everything was written all the
    same; the error holds the whole result). ``verify=False``, here or per
    call, returns the result instead, with ``"verified": false`` in it.

    Errors the endpoint answers are raised as :class:`Bkl52xError`
    subclasses carrying the code and message (:class:`InvalidParamsError`
    -32602, :class:`DeviceError` 1, :class:`NotConnectedError` 3,
    :class:`GenericModeError` 4, ...).

    Threads: a Board is not thread-safe. Use one Board per thread (each
    thread may open its own to the same endpoint, which serves all of them
    one request at a time); do not share one between threads.

    Events: notifications arriving while a request waits for its response
    are queued (at most ``max_queued_events``; the oldest are dropped beyond,
    counted in :attr:`events_dropped`) and handed out by :meth:`events`.
    """

    def __init__(self, port: Optional[PathLike] = None, sim: Union[str, int, bool, None] = None,
                 socket: Optional[PathLike] = None, *, cli: Optional[str] = None,
                 timeout: float = 30.0, open_wait: Optional[float] = None,
                 start_timeout: float = 60.0, stop_timeout: float = 10.0,
                 pace: Optional[str] = None, verify: bool = True,
                 max_queued_events: int = 10000):
        if sum(x is not None and x is not False for x in (port, sim, socket)) > 1:
            raise ValueError("give at most one of port, sim and socket")
        if pace not in (None, "window"):
            raise ValueError(f"pace is None or 'window', not {pace!r}")
        self.timeout = timeout
        self.pace = pace
        self.verify = verify
        self.server: Optional[Server] = None
        self.events_dropped = 0
        self._sock: Optional[_socket.socket] = None
        self._buffer = b""
        self._next_id = 0
        self._events: "collections.deque[Dict[str, Any]]" = collections.deque()
        self._max_events = max_queued_events
        self._subscribed: List[str] = []

        server_args = dict(cli=cli, open_wait=open_wait, start_timeout=start_timeout,
                           stop_timeout=stop_timeout)
        if socket is not None:
            self.socket_path = os.fspath(socket)
            self._connect(self.socket_path)
            return
        if sim is not None and sim is not False:
            self.server = Server(sim=_chip_option(sim), **server_args)
        else:
            served = self._served_endpoint(None if port is None else os.fspath(port))
            if served is not None:
                self.socket_path = served
                return
            self.server = Server(port=None if port is None else os.fspath(port), **server_args)
        self.socket_path = self.server.socket_path
        try:
            self._connect(self.socket_path)
        except BaseException:
            self.server.stop()
            raise

    # -- connection ---------------------------------------------------------

    def _served_endpoint(self, port: Optional[str]) -> Optional[str]:
        # Connects to the endpoint that serves `port` and returns its path, or
        # returns None when nothing accepts there.
        if port is not None:
            candidates = [default_socket_path(port)]
        else:
            candidates = sorted(glob.glob(os.path.join(glob.escape(socket_folder()), "*.sock")))
        live = []
        for path in candidates:
            try:
                self._connect(path)
            except EndpointError:
                continue
            live.append(path)
            if len(candidates) == 1:
                return path
            self._disconnect()
        if len(live) == 1:
            self._connect(live[0])
            return live[0]
        return None

    def _connect(self, path: str) -> None:
        sock = _socket.socket(_socket.AF_UNIX, _socket.SOCK_STREAM)
        try:
            sock.settimeout(self.timeout)
            sock.connect(path)
        except OSError as e:
            sock.close()
            raise EndpointError(f"cannot connect to {path}: {e.strerror or e}") from e
        self._sock = sock
        self._buffer = b""

    def _disconnect(self) -> None:
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    @property
    def closed(self) -> bool:
        return self._sock is None

    def close(self) -> None:
        """Closes the connection and stops the server the board started."""
        self._disconnect()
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
                timeout: Optional[float] = None) -> Any:
        """Sends one JSON-RPC request and returns its result; an error
        response is raised as a :class:`Bkl52xError`. The methods below are
        built on it; it reaches any method of the endpoint."""
        if self._sock is None:
            raise EndpointError("the board is closed")
        self._next_id += 1
        rid = self._next_id
        params = dict(params or {})
        if self.pace is not None:
            params.setdefault("pace", self.pace)
        line = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params},
                          separators=(",", ":")).encode() + b"\n"
        try:
            self._sock.sendall(line)
        except OSError as e:
            self._disconnect()
            raise EndpointError(f"cannot send to the endpoint: {e.strerror or e}") from e
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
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
                self._disconnect()
                raise EndpointError(f"connection to the endpoint failed: {e.strerror or e}") from e
            if not data:
                self._disconnect()
                raise EndpointError("the endpoint closed the connection")
            self._buffer += data
            if len(self._buffer) > _MAX_LINE and b"\n" not in self._buffer:
                self._disconnect()
                raise EndpointError("the endpoint sent an over-long line")
        line, _, self._buffer = self._buffer.partition(b"\n")
        try:
            message = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise EndpointError(f"the endpoint sent no JSON: {line[:200]!r}") from e
        if not isinstance(message, dict):
            raise EndpointError(f"the endpoint sent no JSON-RPC message: {message!r}")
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

    def read_registers(self, *names: str) -> Dict[str, Dict[str, Any]]:
        """Reads registers from the chip: {name: {"value": int, "fields":
        {field: int}}} in the order asked; ``"all"`` (or no name) reads the 37
        registers in address order."""
        registers: Union[str, List[str]] = "all" if not names or names == ("all",) else list(names)
        return self.request("read", {"registers": registers})

    def read(self, *names: str) -> Union[int, Dict[str, int]]:
        """The value of one register (``board.read("CFGR")`` -> int), or
        {name: value} for several names or ``"all"``."""
        if not names:
            raise TypeError("read() needs a register name, several, or 'all'")
        result = self.read_registers(*names)
        values = {name: _entry(result, name, "value") for name in result}
        if len(names) == 1 and names[0] != "all":
            return _entry(result, names[0], "value")
        return values

    def fields(self, name: str) -> Dict[str, int]:
        """The fields of one register, read from the chip: {field: int}."""
        return dict(_entry(self.read_registers(name), name, "fields"))

    def write(self, values: Optional[Mapping[str, int]] = None, /, *, verify: Optional[bool] = None,
              read_back: bool = True, **registers: int) -> Dict[str, Dict[str, Any]]:
        """Writes whole registers (every bit as given), each read back:
        ``board.write(BLMX1=0x33)`` or ``board.write({"BLMX1": 0x33})``.
        Returns {name: {"written", "read_back", "verified"}} in the order
        given; raises :class:`VerifyError` for a read-back that differs
        (unless ``verify=False``). ``read_back=False`` only writes."""
        merged = _merge(values, registers)
        result = self.request("write", {"values": merged, "read_back": read_back})
        if read_back:
            self._check(result, verify)
        return result

    def set(self, values: Optional[Mapping[str, int]] = None, /, *, verify: Optional[bool] = None,
            **fields: int) -> Dict[str, Dict[str, Any]]:
        """Changes fields (read, change, write, verify): ``board.set(BLV=2)``
        or ``board.set({"CFGR.BLV": 2})``. Returns one entry per register
        written, as :meth:`write`; raises :class:`VerifyError` likewise."""
        result = self.request("set", {"fields": _merge(values, fields)})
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
        seconds (None: it waits for ever; break out of the loop to stop)."""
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
               samples: Optional[int] = None,
               until: Optional[Callable[[Tuple[Any, ...]], bool]] = None) -> List[Tuple[Any, ...]]:
        """Samples signals at a steady interval and returns the rows
        ``(time_s, value, ...)``, time counted from the first sample.

        A signal is a register (``"BLMX1"``), a field with its register
        (``"CFGR.BLV"``, ``"MDCR2.SHORT"``; MDCR2's flags with or without
        ``_INT``) or a field name alone where one register has it. Each sample
        reads the registers it needs in one ``read`` request, which the server
        serves whole between other clients' requests. Sampling ends after
        ``duration`` seconds, after ``samples`` rows, or when ``until(row)``
        returns true (that row is kept); give at least one. ``interval`` is
        0.01 to 10 s, as in the recorder. A sample that cannot keep up starts
        at once and the next keeps the schedule."""
        if not signals:
            raise ValueError("record() needs at least one signal")
        if not 0.01 <= interval <= 10:
            raise ValueError(f"interval {interval} s is outside 0.01 .. 10 s")
        if duration is None and samples is None and until is None:
            raise ValueError("give duration, samples or until: record() would never end")
        columns = self._resolve_signals(signals)
        registers: List[str] = []
        for register, _ in columns:
            if register not in registers:
                registers.append(register)
        rows: List[Tuple[Any, ...]] = []
        start = time.monotonic()
        tick = 0
        while True:
            result = self.read_registers(*registers)
            now = time.monotonic() - start
            row: List[Any] = [round(now, 3)]
            for register, field in columns:
                entry = result.get(register, {})
                row.append(entry.get("value") if field is None else entry.get("fields", {}).get(field))
            rows.append(tuple(row))
            if (samples is not None and len(rows) >= samples) or (until is not None and until(rows[-1])):
                return rows
            tick += 1
            due = tick * interval
            if duration is not None and due > duration:
                return rows
            delay = due - (time.monotonic() - start)
            if delay > 0:
                time.sleep(delay)
            else:
                tick = int((time.monotonic() - start) / interval)

    def _resolve_signals(self, signals: Sequence[str]) -> List[Tuple[str, Optional[str]]]:
        """(register, field or None) for each signal; ValueError, before any
        sample, for a name the chip's registers do not have."""
        chip = self.read_registers("all")
        owners: Dict[str, List[str]] = {}
        for register, entry in chip.items():
            for field in entry.get("fields", {}):
                owners.setdefault(field, []).append(register)

        def field_of(register: str, field: str) -> Optional[str]:
            fields = chip[register].get("fields", {})
            for candidate in (field, field + "_INT"):
                if candidate in fields:
                    return candidate
            return None

        columns: List[Tuple[str, Optional[str]]] = []
        for name in signals:
            register, dot, field = name.partition(".")
            if dot:
                if register not in chip:
                    raise ValueError(f"unknown register {register!r} in {name!r}")
                found = field_of(register, field)
                if found is None:
                    raise ValueError(f"{register} has no field {field!r}")
                columns.append((register, found))
            elif name in chip:
                columns.append((name, None))
            else:
                matches = owners.get(name) or owners.get(name + "_INT") or []
                if len(matches) != 1:
                    raise ValueError(f"unknown signal {name!r}" if not matches else
                                     f"{name!r} is a field of {', '.join(matches)}: name its register")
                columns.append((matches[0], field_of(matches[0], name)))
        return columns

    # -- mapping access -----------------------------------------------------

    def __getitem__(self, name: str) -> int:
        """``board["BLMX1"]`` reads a register; ``board["CFGR.BLV"]`` a field."""
        if "." in name:
            register, _, field = name.partition(".")
            fields = self.fields(register)
            if field not in fields:
                raise KeyError(name)
            return fields[field]
        return self.read(name)  # type: ignore[return-value]

    def __setitem__(self, name: str, value: int) -> None:
        """``board["BLMX1"] = 0x33`` writes a register, verified;
        ``board["CFGR.BLV"] = 2`` sets a field."""
        if "." in name:
            self.set({name: value})
        else:
            self.write({name: value})

    # -- helpers --------------------------------------------------------------

    def _check(self, result: Any, verify: Optional[bool]) -> None:
        if not (self.verify if verify is None else verify):
            return
        if not isinstance(result, dict):
            raise EndpointError(f"unexpected result: {result!r}")
        if any(isinstance(e, dict) and e.get("verified") is False for e in result.values()):
            raise VerifyError(result)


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


def _entry(result: Any, name: str, key: str) -> Any:
    try:
        return result[name][key]
    except (KeyError, TypeError):
        raise EndpointError(f"the endpoint's answer has no {key} for {name}: {result!r}") from None
