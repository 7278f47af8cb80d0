"""pytest plugin: the fixture ``bkl52x_board``.

Installed with the package, pytest loads it by itself (entry point
``pytest11``); without the installed package, ``pytest -p
bkl52x.pytest_plugin`` loads it.

``bkl52x_board`` is a :class:`bkl52x.Board` for the board at
``--bkl52x-port PATH`` (an endpoint already serving it is used, else
``bkl52x-cli serve`` is started), else for a simulated BKL520
(``--bkl52x-sim 521``: a BKL521). ``--bkl52x-socket PATH`` connects to an
endpoint by its socket. One board serves the whole test session (the board
keeps its registers from one test to the next, as a real board does); after
each test the events that test subscribed to are unsubscribed and the queued
events dropped.
"""

from __future__ import annotations

import pytest

from .board import Board


def pytest_addoption(parser):
    group = parser.getgroup("bkl52x", "BKL52X evaluation board")
    group.addoption("--bkl52x-port", metavar="PATH", default=None,
                    help="the controller board's serial port for the bkl52x_board fixture "
                         "(default: a simulated board)")
    group.addoption("--bkl52x-sim", metavar="CHIP", choices=("520", "521"), default="520",
                    help="chip of the simulated board when no port is given: 520 (default) or 521")
    group.addoption("--bkl52x-socket", metavar="PATH", default=None,
                    help="connect the bkl52x_board fixture to the endpoint at this socket")


@pytest.fixture(scope="session")
def bkl52x_session_board(request):
    """The session's one Board (see ``bkl52x_board``)."""
    option = request.config.getoption
    socket = option("--bkl52x-socket")
    port = option("--bkl52x-port")
    if socket:
        board = Board(socket=socket)
    elif port:
        board = Board(port=port)
    else:
        board = Board(sim=option("--bkl52x-sim"))
    with board:
        yield board


@pytest.fixture
def bkl52x_board(bkl52x_session_board):
    """A :class:`bkl52x.Board` for the board under test."""
    board = bkl52x_session_board
    before = board.subscribed
    yield board
    if not board.closed:
        added = [t for t in board.subscribed if t not in before]
        if added:
            board.unsubscribe(*added)
        board.clear_events()
