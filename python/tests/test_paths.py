"""The socket a served port's endpoint listens on."""

import os

import pytest

from bkl52x import default_socket_path, socket_name


@pytest.mark.parametrize(
    "port, env, uid, expected",
    [
        pytest.param("/dev/ttyACM0", {"XDG_RUNTIME_DIR": "/run/user/1000"}, 1000,
                     "/run/user/1000/bkl52x/ttyACM0.sock", id="usb port under the runtime folder"),
        pytest.param("/dev/pts/3", {"XDG_RUNTIME_DIR": "/run/user/1000"}, 1000,
                     "/run/user/1000/bkl52x/pts-3.sock", id="pseudo-terminal: slash written as dash"),
        pytest.param("/dev/ttyACM0", {}, 1000, "/tmp/bkl52x-1000/ttyACM0.sock",
                     id="no XDG_RUNTIME_DIR: the user's folder in /tmp"),
        pytest.param("/dev/ttyUSB1", {"XDG_RUNTIME_DIR": ""}, 0, "/tmp/bkl52x-0/ttyUSB1.sock",
                     id="empty XDG_RUNTIME_DIR counts as unset"),
        pytest.param("/dev/../dev/ttyS0", {}, 5, "/tmp/bkl52x-5/ttyS0.sock",
                     id="dot-dot in the path resolved"),
        pytest.param("rfc2217://127.0.0.1:2000?timeout=1", {"XDG_RUNTIME_DIR": "/r"}, 0,
                     "/r/bkl52x/rfc2217-127.0.0.1-2000.sock", id="rfc2217 URL: options dropped"),
        pytest.param("socket://[::1]:4001", {"XDG_RUNTIME_DIR": "/r"}, 0,
                     "/r/bkl52x/socket-::1-4001.sock", id="IPv6 host without brackets"),
        pytest.param("RFC2217://Board-Host.Lab:7520", {}, 7, "/tmp/bkl52x-7/rfc2217-board-host.lab-7520.sock",
                     id="scheme and host lower-cased"),
        pytest.param("Socket://[FE80::1]:7521?x=1&y=2", {"XDG_RUNTIME_DIR": "/r"}, 0,
                     "/r/bkl52x/socket-fe80::1-7521.sock", id="IPv6 upper case with options"),
        pytest.param("socket://host:7521/", {"XDG_RUNTIME_DIR": "/r"}, 0,
                     "/r/bkl52x/socket-host-7521-.sock", id="trailing slash written as dash"),
    ],
)
def test_socket_path_of_a_port(port, env, uid, expected):
    assert default_socket_path(port, env=env, uid=uid) == expected


def test_links_are_resolved_to_the_device(tmp_path):
    # /dev/serial/by-id/... names the same board as /dev/ttyACM0.
    by_id = tmp_path / "usb-Vendor_Board_0001-if00"
    by_id.symlink_to("/dev/ttyACM0")
    assert socket_name(str(by_id)) == "ttyACM0"
    chained = tmp_path / "bkl52x-board"
    chained.symlink_to(by_id)
    assert socket_name(str(chained)) == "ttyACM0"


def test_device_outside_dev_keeps_its_full_path(tmp_path):
    device = tmp_path / "sub" / "port"
    device.parent.mkdir()
    device.touch()
    expected = str(device).lstrip("/").replace("/", "-")
    assert socket_name(str(device)) == expected
    link = tmp_path / "link"
    link.symlink_to(device)
    assert default_socket_path(str(link), env={"XDG_RUNTIME_DIR": "/r"}) == f"/r/bkl52x/{expected}.sock"


def test_default_folder_is_the_current_users(monkeypatch):
    monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    assert default_socket_path("/dev/ttyACM0") == f"/tmp/bkl52x-{os.getuid()}/ttyACM0.sock"


def test_a_url_is_never_looked_up_on_disk(tmp_path, monkeypatch):
    # A folder named like the URL's scheme, with a link named like its
    # address, must not turn the URL into the device the link points to.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "rfc2217:").mkdir()
    (tmp_path / "rfc2217:" / "127.0.0.1:2000").symlink_to("/dev/ttyACM0")
    assert socket_name("rfc2217://127.0.0.1:2000") == "rfc2217-127.0.0.1-2000"
