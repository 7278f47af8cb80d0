"""Python client of the BKL52X evaluation application's scripting endpoint.

    import bkl52x

    with bkl52x.Board(sim="520") as board:       # or port="/dev/ttyACM0"
        board.write(BLMX1=0x33)                  # verified by a read-back
        print(board.read("BLMX1"), board.fields("CFGR"))

See :class:`bkl52x.Board`. The pytest plugin (``bkl52x.pytest_plugin``) gives
tests the fixture ``bkl52x_board``.
"""

from .board import EVENT_TYPES, Board
from .errors import (
    BadParamsError,
    Bkl52xError,
    DeviceError,
    EndpointError,
    GenericModeError,
    InvalidParamsError,
    InvalidRequestError,
    MethodNotFoundError,
    NotConnectedError,
    ParseError,
    RequestTimeout,
    ServerStartError,
    VerifyError,
)
from .paths import default_socket_path, socket_folder, socket_name
from .server import Server, find_cli

__version__ = "2.3.15"

__all__ = [
    "Board",
    "EVENT_TYPES",
    "Server",
    "find_cli",
    "default_socket_path",
    "socket_folder",
    "socket_name",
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
    "EndpointError",
    "ServerStartError",
    "RequestTimeout",
]
