"""Python client of the BKL52X evaluation application's scripting endpoint.

    import bkl52x

    with bkl52x.Board(sim="520") as board:       # or port="/dev/ttyACM0"
        board.write(BLMX1=0x33)                  # verified by a read-back
        print(board.read("BLMX1"), board.fields("CFGR"))

See :class:`bkl52x.Board`. The pytest plugin (``bkl52x.pytest_plugin``) gives
tests the fixtures ``bkl52x_board`` and ``bkl52x_boards``.
"""

from .board import EVENT_TYPES, Board
from . import errors as _errors
from .errors import *  # noqa: F401,F403  (the exception classes)
from .names import NameTable
from .paths import default_socket_path, socket_folder, socket_name
from .recording import Recording, Row
from .server import Server, find_cli

__version__ = "2.3.15"

# The exception classes are the errors module's, less its helper.
__all__ = [
    "Board",
    "EVENT_TYPES",
    "NameTable",
    "Recording",
    "Row",
    "Server",
    "find_cli",
    "default_socket_path",
    "socket_folder",
    "socket_name",
] + [name for name in _errors.__all__ if name != "error_from_response"]
