"""Where the endpoint of a served port listens.

A program that serves a port (the window while connected, ``bkl52x-cli
serve``) listens on ``$XDG_RUNTIME_DIR/bkl52x/<name>.sock``, or on
``/tmp/bkl52x-<uid>/<name>.sock`` when XDG_RUNTIME_DIR is unset or empty.
<name> is the port's real device path (symbolic links resolved) without the
leading ``/dev/`` and with every ``/`` written ``-``: ``/dev/ttyACM0`` is
``ttyACM0``, ``/dev/pts/3`` is ``pts-3``. A device outside /dev keeps its full
real path without the leading ``/``.
"""

from __future__ import annotations

import os
from typing import Mapping, Optional

__all__ = ["socket_folder", "socket_name", "default_socket_path"]


def socket_folder(env: Optional[Mapping[str, str]] = None, uid: Optional[int] = None) -> str:
    """The folder the endpoints of this user's served ports are in."""
    env = os.environ if env is None else env
    runtime = env.get("XDG_RUNTIME_DIR") or ""
    if runtime:
        return os.path.join(runtime, "bkl52x")
    return f"/tmp/bkl52x-{os.getuid() if uid is None else uid}"


def socket_name(port: str) -> str:
    """The socket's file name (without ``.sock``) for a port."""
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
