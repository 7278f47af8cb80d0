"""Exceptions raised by the client.

Every error the endpoint answers becomes a :class:`Bkl52xError` carrying the
JSON-RPC ``code``, the ``message`` and the optional ``data``; each known code
has its own subclass, so that a script catches exactly what it can handle::

    try:
        board.write(BLMX1=0x33)
    except bkl52x.NotConnectedError:
        ...  # the board was unplugged

Errors of the client's own side (no endpoint, a server that did not start, a
request that got no answer in time, a read-back that differs) have their own
classes too; those that the endpoint did not answer carry ``code`` None.
"""

from __future__ import annotations

from typing import Any, Dict, Optional, Type

__all__ = [
    "Bkl52xError",
    "ParseError",
    "InvalidRequestError",
    "MethodNotFoundError",
    "InvalidParamsError",
    "BadParamsError",
    "DeviceError",
    "VerifyError",
    "NotConnectedError",
    "GenericModeError",
    "NotSimulatedError",
    "UnknownNameError",
    "EndpointError",
    "UnsafeEndpointError",
    "ServerStartError",
    "RequestTimeout",
    "error_from_response",
]


class Bkl52xError(Exception):
    """An error with the endpoint's ``code`` (an int, or None for errors of
    the client's own side) and ``message``; ``data`` is the error's detail
    when the endpoint sent one."""

    code: Optional[int] = None

    def __init__(self, code: Optional[int], message: str, data: Any = None):
        super().__init__(code, message)
        self.code = code
        self.message = message
        self.data = data

    def __str__(self) -> str:
        text = self.message if self.code is None else f"[{self.code}] {self.message}"
        if self.data is not None:
            text += f" ({self.data})"
        return text


class ParseError(Bkl52xError):
    """-32700: the endpoint received a line that is no JSON."""

    code = -32700


class InvalidRequestError(Bkl52xError):
    """-32600: not a request, or a line longer than 64 KiB."""

    code = -32600


class MethodNotFoundError(Bkl52xError):
    """-32601: the endpoint has no such method."""

    code = -32601


class InvalidParamsError(Bkl52xError):
    """-32602: an unknown register or field, a value out of range, a
    read-only register, a wrong type, or a profile of the other chip.
    Nothing was written."""

    code = -32602


BadParamsError = InvalidParamsError


class DeviceError(Bkl52xError):
    """1: the device answered wrongly or not at all."""

    code = 1


class VerifyError(DeviceError):
    """A register read back differently from what was written.

    The endpoint reports such a write as ``"verified": false`` and the client
    raises this error for it (unless the call passed ``verify=False``).
    Everything was written all the same. ``results`` is the whole result
    object (register name -> {"written", "read_back", "verified"}) and
    ``mismatches`` its entries that did not verify. A subclass of
    :class:`DeviceError` (code 1), as the command-line tool counts a
    read-back that differs as the device answering wrongly."""

    def __init__(self, results: Dict[str, Any]):
        self.results = results
        self.mismatches = {
            name: entry
            for name, entry in results.items()
            if isinstance(entry, dict) and entry.get("verified") is False
        }
        detail = ", ".join(
            f"{name} wrote {_hex(entry.get('written'))} read back {_hex(entry.get('read_back'))}"
            for name, entry in self.mismatches.items()
        )
        super().__init__(1, f"read-back differs: {detail}")


class NotConnectedError(Bkl52xError):
    """3: no board is connected, the link to it was lost during the request,
    or the server closed the connection (its link was lost or it ended); in
    the last case the board is closed and every later request raises it
    too."""

    code = 3


class GenericModeError(Bkl52xError):
    """4: the window's generic read/write mode is on; the endpoint refuses
    register traffic until it is turned off."""

    code = 4


class NotSimulatedError(Bkl52xError):
    """5: :meth:`Board.simulate` on a board that is not simulated (only
    ``bkl52x-cli serve --sim`` and ``Board(sim=...)`` take the simulated
    board's commands)."""

    code = 5


class UnknownNameError(InvalidParamsError, KeyError):
    """A name that is no register or field of the chip, or a field name
    alone that several registers have. Raised before anything is sent; an
    :class:`InvalidParamsError` (code -32602) and a :class:`KeyError`, so
    ``board["NOPE"]`` fails as a mapping does. ``name`` is the name given."""

    def __init__(self, name: str, message: str):
        super().__init__(-32602, message)
        self.name = name


class EndpointError(Bkl52xError):
    """The endpoint cannot be reached, closed the connection or answered
    something that is no JSON-RPC response. ``code`` is None."""

    def __init__(self, message: str, data: Any = None):
        super().__init__(None, message, data)


class UnsafeEndpointError(EndpointError):
    """The endpoint's socket cannot be trusted, so nothing was sent: its
    folder is a symbolic link, not a folder, another user's or open to other
    users, or the program listening on it runs as another user."""


class ServerStartError(EndpointError):
    """``bkl52x-cli serve`` could not be started or did not report that it
    serves in time. ``returncode`` is its exit status when it ended (3: the
    port did not open, 2: usage) and ``stderr`` what it printed there."""

    def __init__(self, message: str, returncode: Optional[int] = None, stderr: str = ""):
        super().__init__(message)
        self.returncode = returncode
        self.stderr = stderr

    def __str__(self) -> str:
        text = self.message
        if self.returncode is not None:
            text += f" (exit status {self.returncode})"
        if self.stderr.strip():
            text += ": " + self.stderr.strip()
        return text


class RequestTimeout(EndpointError, TimeoutError):
    """No response came within the request's time-out."""


_BY_CODE: Dict[int, Type[Bkl52xError]] = {
    cls.code: cls
    for cls in (
        ParseError,
        InvalidRequestError,
        MethodNotFoundError,
        InvalidParamsError,
        DeviceError,
        NotConnectedError,
        GenericModeError,
        NotSimulatedError,
    )
}


def error_from_response(error: Any) -> Bkl52xError:
    """The exception for a JSON-RPC error object."""
    if not isinstance(error, dict):
        return EndpointError(f"malformed error object: {error!r}")
    code = error.get("code")
    message = error.get("message")
    if not isinstance(message, str):
        message = repr(message)
    data = error.get("data")
    cls = _BY_CODE.get(code) if isinstance(code, int) and not isinstance(code, bool) else None
    if cls is None:
        return Bkl52xError(code if isinstance(code, int) else None, message, data)
    return cls(code, message, data)


def _hex(value: Any) -> str:
    return f"0x{value:x}" if isinstance(value, int) else repr(value)
