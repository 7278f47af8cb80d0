"""Bench tests for one board, the same wherever the board is:

    pytest test_bench.py                                        # a simulated BKL520
    pytest test_bench.py --bkl52x-port /dev/ttyACM0             # on this machine
    pytest test_bench.py --bkl52x-port rfc2217://127.0.0.1:7520 # exported by ser2net
    pytest --lg-env env.yaml test_bench.py                      # labgrid's target "main"
    pytest -n 2 --bkl52x-port rfc2217://127.0.0.1:7520 \\
                --bkl52x-port rfc2217://127.0.0.1:7522 test_bench.py  # two boards, one per worker
"""

import pytest

import bkl52x

CURRENT_REGISTERS = ["BLMX1", "BLMX2", "BLMX3", "BLDM1", "BLDM2", "BLDM3"]


def test_the_board_is_a_known_chip(bkl52x_board):
    identity = bkl52x_board.identify()
    assert identity["chip"] in ("BKL520", "BKL521")
    assert identity["firmware"]


@pytest.mark.parametrize("register", CURRENT_REGISTERS)
@pytest.mark.parametrize("code", [0x00, 0x55, 0xFF])
def test_each_current_code_reads_back(bkl52x_board, register, code):
    result = bkl52x_board.write({register: code})
    assert result[register]["read_back"] == code


def test_brightness_level_changes_only_its_field(bkl52x_board):
    before = bkl52x_board.fields("CFGR")
    for level in range(4):
        bkl52x_board.set(BLV=level)
        after = bkl52x_board.fields("CFGR")
        assert after["BLV"] == level
        assert {k: v for k, v in after.items() if k != "BLV"} == {k: v for k, v in before.items() if k != "BLV"}


def test_a_saved_profile_loads_back(bkl52x_board):
    bkl52x_board.write(BLMX2=0x12, BLDM3=0x34)
    profile = bkl52x_board.save()
    bkl52x_board.write(BLMX2=0x00, BLDM3=0x00)
    bkl52x_board.load(profile)
    assert bkl52x_board.read("BLMX2", "BLDM3") == {"BLMX2": 0x12, "BLDM3": 0x34}


def test_a_value_beyond_the_register_is_refused(bkl52x_board):
    bkl52x_board.write(BLDM2=0x40)
    with pytest.raises(bkl52x.InvalidParamsError):
        bkl52x_board.write(BLDM2=0x100)
    assert bkl52x_board.read("BLDM2") == 0x40
