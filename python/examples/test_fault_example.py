"""Fault tests on a simulated board: the script raises the fault itself
(``board.simulate``) and waits for the "faults" event, which the server
sends without any read.

    pytest test_fault_example.py                  # a simulated BKL520
    pytest test_fault_example.py --bkl52x-sim=521

On a real board (``--bkl52x-port``) these tests are skipped: only a
simulated board takes ``simulate``.
"""

import pytest

import bkl52x

CLEAR_ALL = 0x1C  # MDCR2: writing 1s clears the short, thermal and over-voltage flags


@pytest.fixture
def simulated(bkl52x_board):
    board = bkl52x_board
    try:
        board.simulate("help")
    except bkl52x.NotSimulatedError:
        pytest.skip("needs a simulated board (--bkl52x-sim)")
    board.write(MDCR2=CLEAR_ALL)
    yield board
    board.write(MDCR2=CLEAR_ALL)


@pytest.mark.parametrize("fault, flag, signal", [
    ("short", "short", "MDCR2.SHORT"),
    ("ovp", "ovp", "MDCR2.OVP"),
    ("tsd", "tsd", "MDCR2.TSD"),
])
def test_a_fault_comes_as_an_event_and_sets_its_flag(simulated, fault, flag, signal):
    board = simulated
    events = board.events("faults", timeout=2)
    board.simulate(f"fault {fault}")
    event = next((e for e in events if e[flag]), None)
    assert event is not None, f"no faults event with {flag} within 2 s"
    assert board[signal] == 1
    board.write(MDCR2=CLEAR_ALL)
    assert board[signal] == 0

