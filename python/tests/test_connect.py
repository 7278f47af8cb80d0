"""What the client checks before it sends a byte, and how it meets a server
that is slow, busy, gone or answers nonsense: against a stand-in endpoint."""

import os
import socket
import threading

import pytest

import bkl52x

PORT = "/dev/ttyFAKE0"  # no such device: its socket is named ttyFAKE0.sock
NOBODY = 65534

root_only = pytest.mark.skipif(os.getuid() != 0, reason="needs root to run a server as another user")


def _folder_mode_0777(runtime):
    folder = runtime / "bkl52x"
    folder.mkdir()
    folder.chmod(0o777)
    return folder, "open to other users (mode 0777"


def _folder_is_a_link(runtime):
    # A link planted at the folder's path, to a folder that looks right.
    target = runtime / "elsewhere"
    target.mkdir(mode=0o700)
    (runtime / "bkl52x").symlink_to(target)
    return target, "is a symbolic link"


def _folder_of_another_user(runtime):
    if os.getuid() != 0:
        pytest.skip("needs root to give a folder to another user")
    folder = runtime / "bkl52x"
    folder.mkdir(mode=0o700)
    os.chown(folder, NOBODY, NOBODY)
    return folder, f"belongs to another user (uid {NOBODY})"


@pytest.mark.parametrize("plant", [_folder_mode_0777, _folder_is_a_link, _folder_of_another_user],
                         ids=["folder of mode 0777", "symbolic link at the folder's path", "another user's folder"])
@pytest.mark.parametrize("open_board", [lambda: bkl52x.Board(port=PORT), lambda: bkl52x.Board()],
                         ids=["Board(port)", "Board()"])
def test_a_planted_socket_folder_is_refused_before_a_byte_is_sent(runtime_dir, fake_endpoint, plant, open_board):
    listening_in, why = plant(runtime_dir)
    fake = fake_endpoint(listening_in / "ttyFAKE0.sock")
    with pytest.raises(bkl52x.UnsafeEndpointError) as caught:
        open_board()
    assert str(runtime_dir / "bkl52x") in str(caught.value)
    assert why in str(caught.value)
    assert fake.received() == []


@root_only
@pytest.mark.parametrize("open_board", [
    pytest.param(lambda path: bkl52x.Board(socket=path), id="Board(socket)"),
    pytest.param(lambda path: bkl52x.Board(port=PORT), id="Board(port)"),
])
def test_a_server_of_another_user_is_refused_before_a_byte_is_sent(runtime_dir, fake_endpoint, open_board):
    folder = runtime_dir / "bkl52x"
    folder.mkdir(mode=0o700)
    fake = fake_endpoint(folder / "ttyFAKE0.sock", uid=NOBODY)
    with pytest.raises(bkl52x.UnsafeEndpointError) as caught:
        open_board(fake.path)
    assert f"runs as another user (uid {NOBODY})" in str(caught.value)
    assert fake.path in str(caught.value)
    assert fake.received() == []


def test_a_server_of_ones_own_is_used(runtime_dir, fake_endpoint):
    folder = runtime_dir / "bkl52x"
    folder.mkdir(mode=0o700)
    fake = fake_endpoint(folder / "ttyFAKE0.sock")
    with bkl52x.Board(port=PORT) as board:
        assert board.socket_path == fake.path
        assert board.request("status") is True
    assert [r["method"] for r in fake.received()] == ["hold", "status"]


def _fill_backlog(path):
    # Connections the server has not accepted, until its queue is full.
    waiting = []
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(path)
        except BlockingIOError:
            s.close()
            return waiting
        waiting.append(s)
        assert len(waiting) < 100, "the queue never filled"


def test_connecting_waits_while_the_servers_queue_is_full(tmp_path, fake_endpoint):
    fake = fake_endpoint(tmp_path / "busy.sock", backlog=0, accept_after=0.5)
    waiting = _fill_backlog(fake.path)
    try:
        with bkl52x.Board(socket=fake.path, timeout=10) as board:
            assert board.request("status") is True
    finally:
        for s in waiting:
            s.close()


def test_connecting_to_a_queue_that_stays_full_gives_up_in_time(tmp_path, fake_endpoint):
    fake = fake_endpoint(tmp_path / "stuck.sock", backlog=0, accept_after=3600)
    waiting = _fill_backlog(fake.path)
    try:
        with pytest.raises(bkl52x.EndpointError, match="accepted no connection in time"):
            bkl52x.Board(socket=fake.path, timeout=0.3)
    finally:
        for s in waiting:
            s.close()


DEEP = 100000


@pytest.mark.parametrize("answer, why", [
    ('{"jsonrpc":"2.0","id":{id},"result":' + "[" * DEEP + "]" * DEEP + "}", "nested too deep"),
    ('{"jsonrpc":"2.0","id":{id},"result":' + '{"a":' * DEEP + "1" + "}" * DEEP + "}", "nested too deep"),
    ("[" * DEEP + "]" * DEEP, "nested too deep"),
    ('{"jsonrpc":"2.0","id":{id},"result":tru', "no JSON"),
    ("[1, 2]", "no JSON-RPC message"),
    ('{"jsonrpc":"2.0","id":{id}}', "without result"),
], ids=["array 100000 deep", "object 100000 deep", "bare array 100000 deep", "not JSON",
        "no object", "no result"])
def test_a_malformed_answer_is_the_clients_own_error(tmp_path, fake_endpoint, answer, why):
    fake = fake_endpoint(tmp_path / "odd.sock", answers={"odd": answer})
    with bkl52x.Board(socket=fake.path, timeout=10) as board:
        with pytest.raises(bkl52x.EndpointError, match=why):
            board.request("odd")


@pytest.mark.parametrize("board_timeout, request_timeout, method, outcome", [
    (None, "board's", "slow", True),
    (0.2, "board's", "never", bkl52x.RequestTimeout),
    (None, 0.2, "never", bkl52x.RequestTimeout),
    (0.1, None, "slow", True),
], ids=["Board(timeout=None) waits", "the board's timeout", "a request's own timeout",
        "request(timeout=None) waits"])
def test_timeouts(tmp_path, fake_endpoint, board_timeout, request_timeout, method, outcome):
    # "slow" is answered after 0.4 s, "never" not at all.
    fake = fake_endpoint(tmp_path / "slow.sock", answers={"never": None}, delays={"slow": 0.4})
    kwargs = {} if request_timeout == "board's" else {"timeout": request_timeout}
    with bkl52x.Board(socket=fake.path, timeout=board_timeout) as board:
        if isinstance(outcome, type):
            with pytest.raises(outcome):
                board.request(method, **kwargs)
        else:
            assert board.request(method, **kwargs) is outcome


@pytest.mark.parametrize("how", ["close", "kill"])
def test_a_server_that_goes_raises_not_connected_now_and_later(tmp_path, fake_endpoint, how):
    fake = fake_endpoint(tmp_path / "going.sock", answers={"bye": "close", "wait": None})
    with bkl52x.Board(socket=fake.path, timeout=10) as board:
        with pytest.raises(bkl52x.NotConnectedError) as caught:
            if how == "close":
                board.request("bye")
            else:
                threading.Timer(0.2, fake.stop).start()
                board.request("wait")
        assert caught.value.code == 3
        with pytest.raises(bkl52x.NotConnectedError):
            board.status()
        assert board.closed
