"""Where the endpoint of a served port listens, and whether it can be trusted.

A program that serves a port (the window while connected, ``bkl52x-cli
serve``) listens on ``$XDG_RUNTIME_DIR/bkl52x/<name>.sock``, or on
``/tmp/bkl52x-<uid>/<name>.sock`` when XDG_RUNTIME_DIR is unset or empty.
<name> is the port's real device path (symbolic links resolved) without the
leading ``/dev/`` and with every ``/`` written ``-``: ``/dev/ttyACM0`` is
``ttyACM0``, ``/dev/pts/3`` is ``pts-3``. A device outside /dev keeps its full
real path without the leading ``/``.

A port on another machine, ``rfc2217://host:port`` or ``socket://host:port``
(RFC 2217 or raw TCP, as ser2net exports a board), is named after its scheme,
host and TCP port, never looked up on disk: the scheme and host lower-cased,
an IPv6 address without its brackets, the options after ``?`` dropped and
the last ``:`` (the one before the TCP port) written ``-``.
``rfc2217://127.0.0.1:2000?timeout=1`` is ``rfc2217-127.0.0.1-2000``,
``socket://[::1]:4001`` is ``socket-::1-4001``.

Anyone may create ``/tmp/bkl52x-<uid>`` first, so before a byte is sent the
client checks the folder (a real folder of the user's own, mode 0700) and
the program that accepted the connection (``SO_PEERCRED``: the user's own
uid).
"""

from __future__ import annotations

import os
import socket
import stat
import struct
from typing import Mapping, Optional

from .errors import UnsafeEndpointError

__all__ = ["is_network_port", "socket_folder", "socket_name", "default_socket_path", "check_folder", "check_peer"]


def socket_folder(env: Optional[Mapping[str, str]] = None, uid: Optional[int] = None) -> str:
    """The folder the endpoints of this user's served ports are in."""
    env = os.environ if env is None else env
    runtime = env.get("XDG_RUNTIME_DIR") or ""
    if runtime:
        return os.path.join(runtime, "bkl52x")
    return f"/tmp/bkl52x-{os.getuid() if uid is None else uid}"


def is_network_port(port: str) -> bool:
    """Whether ``port`` names a port on another machine (``rfc2217://`` or
    ``socket://``, in any case) rather than a device."""
    return port[:10].lower().startswith(("rfc2217://", "socket://"))


def socket_name(port: str) -> str:
    """The socket's file name (without ``.sock``) for a port."""
    scheme = port.find("://")
    if scheme > 0 and is_network_port(port):
        address = port[scheme + 3:].partition("?")[0].lower()
        address = address.replace("[", "").replace("]", "").replace("/", "-")
        colon = address.rfind(":")
        if colon >= 0:
            address = address[:colon] + "-" + address[colon + 1:]
        return port[:scheme].lower() + "-" + address
    real = os.path.realpath(port)
    if real.startswith("/dev/"):
        real = real[len("/dev/"):]
    else:
        real = real.lstrip("/")
    return real.replace("/", "-")


def default_socket_path(port: str, env: Optional[Mapping[str, str]] = None,
                        uid: Optional[int] = None) -> str:
    """The socket a program serving ``port`` listens on by default."""
    return os.path.join(socket_folder(env, uid), socket_name(port) + ".sock")


def check_folder(folder: str) -> bool:
    """Whether the socket folder exists (False: nothing serves there);
    :class:`UnsafeEndpointError` when it is a symbolic link or no folder,
    belongs to another user or is open to other users (mode other than
    0700 or stricter)."""
    try:
        st = os.lstat(folder)
    except FileNotFoundError:
        return False
    except OSError as e:
        raise UnsafeEndpointError(f"cannot examine the socket folder {folder}: {e.strerror or e}") from e
    if stat.S_ISLNK(st.st_mode):
        raise UnsafeEndpointError(f"the socket folder {folder} is a symbolic link, not a folder of your own; "
                                  "a socket behind it may be anyone's: nothing was sent (remove the link)")
    if not stat.S_ISDIR(st.st_mode):
        raise UnsafeEndpointError(f"the socket folder {folder} is not a folder: nothing was sent (remove it)")
    if st.st_uid != os.getuid():
        raise UnsafeEndpointError(f"the socket folder {folder} belongs to another user (uid {st.st_uid}), "
                                  f"not to you (uid {os.getuid()}): nothing was sent (remove it)")
    mode = stat.S_IMODE(st.st_mode)
    if mode & 0o077:
        raise UnsafeEndpointError(f"the socket folder {folder} is open to other users (mode {mode:04o}, "
                                  "not 0700): a socket in it may be anyone's; nothing was sent "
                                  "(remove the folder; a server makes it again)")
    return True


_UCRED = struct.Struct("iII")  # pid, uid, gid


def check_peer(sock: socket.socket, path: str) -> None:
    """:class:`UnsafeEndpointError` unless the program that accepted the
    connection on ``sock`` runs as this user."""
    try:
        raw = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, _UCRED.size)
    except OSError as e:
        raise UnsafeEndpointError(f"{path}: cannot learn who serves the socket: {e.strerror or e}") from e
    _, uid, _ = _UCRED.unpack(raw)
    if uid != os.getuid():
        raise UnsafeEndpointError(f"{path}: the server runs as another user (uid {uid}), not as you "
                                  f"(uid {os.getuid()}): nothing was sent")
