"""Tests for a board, with the bkl52x_board fixture of the bkl52x pytest plugin.

    pytest test_board_example.py                        # a simulated BKL520
    pytest test_board_example.py --bkl52x-sim 521       # a simulated BKL521
    pytest test_board_example.py --bkl52x-port /dev/ttyACM0
"""

import pytest

import bkl52x


def test_a_known_chip_answers(bkl52x_board):
    identity = bkl52x_board.identify()
    assert identity["chip"] in ("BKL520", "BKL521")


@pytest.mark.parametrize("code", [0x00, 0x2A, 0x7F])
def test_daylight_current_code_reads_back(bkl52x_board, code):
    bkl52x_board["BLMX1"] = code  # raises bkl52x.VerifyError if it reads back differently
    assert bkl52x_board["BLMX1"] == code


def test_brightness_level_field(bkl52x_board):
    bkl52x_board.set(BLV=2)
    assert bkl52x_board["CFGR.BLV"] == 2


def test_value_out_of_range_is_refused(bkl52x_board):
    with pytest.raises(bkl52x.InvalidParamsError):
        bkl52x_board.write(BLMX1=0x100)
