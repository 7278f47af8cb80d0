"""A board on another machine: Board(port=URL) on a simulated board that
ser2net exports on 127.0.0.1, against the same board on its terminal."""

import pytest

import bkl52x
from conftest import OPEN_WAIT, SimBoardProgram


def _session(board):
    # What a script sees of a fresh board: who it is, every register, a
    # write of 0xFF with its read-back, and every register after it.
    identity = board.identify()
    before = board.read_registers("all")
    written = board.write(BLMX1=0xFF, verify=False)
    fields = board.set(BLV=2)
    after = board.read_registers("all")
    return {"identify": identity, "before": before, "written": written, "set": fields, "after": after}


@pytest.mark.parametrize("scheme", ["rfc2217", "socket"])
def test_a_remote_board_answers_as_over_its_terminal(board_sim_path, ser2net, runtime_dir, scheme):
    boards = [SimBoardProgram(board_sim_path) for _ in range(2)]
    try:
        with bkl52x.Board(port=boards[0].port, open_wait=OPEN_WAIT) as board:
            local = _session(board)
        url = ser2net(boards[1].port).url(scheme)
        with bkl52x.Board(port=url, open_wait=OPEN_WAIT) as board:
            # The server was started for the URL, at the URL's usual socket.
            assert board.server is not None and board.server.args[-4:] == ["--port", url, "--open-wait", "50"]
            assert board.socket_path == str(runtime_dir / "bkl52x" / f"{scheme}-127.0.0.1-{url.rpartition(':')[2]}.sock")
            assert board.status()["port"] == url
            remote = _session(board)
    finally:
        for program in boards:
            program.stop()
    assert remote == local
    assert remote["written"]["BLMX1"]["read_back"] == 0xFF
    assert remote["after"]["CFGR"]["fields"]["BLV"] == 2


def test_a_second_board_on_the_url_shares_the_server(sim_program, ser2net, runtime_dir):
    # The URL names the socket, so a script started later finds the server
    # the first one started rather than opening the port a second time.
    exported = ser2net(sim_program.port)
    url = exported.rfc2217_url + "?timeout=1"
    with bkl52x.Board(port=url, open_wait=OPEN_WAIT) as first:
        first.write(BLMX2=0x21)
        with bkl52x.Board(port=exported.rfc2217_url.replace("rfc2217", "RFC2217")) as second:
            assert second.server is None
            assert second.socket_path == first.socket_path
            assert second.read("BLMX2") == 0x21
