"""The client against ``bkl52x-cli serve --sim``: registers, fields, profiles,
errors with their codes, and events."""

import json
import os
import re
import subprocess
import time

import pytest

import bkl52x
from conftest import OPEN_WAIT


@pytest.fixture(scope="module")
def board():
    with bkl52x.Board(sim="520", open_wait=OPEN_WAIT) as b:
        yield b


@pytest.fixture
def quiet(board):
    """The board with no subscription and no queued event, before and after."""
    board.unsubscribe()
    board.clear_events()
    yield board
    board.unsubscribe()
    board.clear_events()


def test_status_and_identify_name_the_simulated_chip(board):
    status = board.status()
    assert status["connected"] is True
    assert status["chip"] == "BKL520"
    assert status["server"] == "cli"
    assert status["generic_mode"] is False
    assert status["clients"] >= 1
    identity = board.identify()
    assert identity["identifier"] == 7
    assert identity["chip"] == "BKL520"
    assert identity["firmware"] == status["firmware"]


def test_read_one_several_and_all(board):
    assert board.read("MFDVID") == 7
    board.write(BLMX1=0x21, BLMX2=0x22)
    assert board.read("BLMX1") == 0x21
    assert board.read("BLMX2", "BLMX1") == {"BLMX2": 0x22, "BLMX1": 0x21}
    assert list(board.read("BLMX2", "BLMX1")) == ["BLMX2", "BLMX1"]
    every = board.read("all")
    assert len(every) == 37
    assert list(every)[:3] == ["MFDVID", "MDCR", "MDCR2"]
    assert list(every)[-1] == "PH2LEVH"
    assert every["BLMX1"] == 0x21


def test_fields_decode_the_register(board):
    board.write(CFGR=0b0101_1011)  # SEL_AB=1 CMP2_SEL=0 BLV=3 Law=1 FOVR=1
    assert board.fields("CFGR") == {"SEL_AB": 1, "CMP2_SEL": 0, "BLV": 3, "Law": 1, "FOVR": 1}
    assert board["CFGR.BLV"] == 3
    with pytest.raises(KeyError):
        board["CFGR.NOPE"]


def test_write_reads_back_and_verifies(board):
    result = board.write(BLMX1=0x33)
    assert result == {"BLMX1": {"written": 0x33, "read_back": 0x33, "verified": True}}
    assert board.read("BLMX1") == 0x33
    board["BLMX1"] = 0x44
    assert board["BLMX1"] == 0x44
    # Several registers, in the order given, from a dict and keywords.
    result = board.write({"BLMX3": 3}, BLMX2=2, BLDM1=1)
    assert list(result) == ["BLMX3", "BLMX2", "BLDM1"]
    assert board.read("BLMX3", "BLMX2", "BLDM1") == {"BLMX3": 3, "BLMX2": 2, "BLDM1": 1}


def test_write_without_read_back(board):
    result = board.write(BLDM2=0x5A, read_back=False)
    assert result == {"BLDM2": {"written": 0x5A}}
    assert board.read("BLDM2") == 0x5A


def test_set_changes_only_its_fields(board):
    board.write(CFGR=0b0100_0001)  # SEL_AB=1 BLV=0 Law=0 FOVR=1
    result = board.set(BLV=2)
    assert result["CFGR"]["verified"] is True
    assert result["CFGR"]["written"] == 0b0101_0001
    assert board.read("CFGR") == 0b0101_0001
    # Fields of one register go out in one write; REG.FIELD names a field too.
    result = board.set({"CFGR.Law": 1, "FOVR": 0})
    assert list(result) == ["CFGR"]
    assert board.fields("CFGR") == {"SEL_AB": 1, "CMP2_SEL": 0, "BLV": 2, "Law": 1, "FOVR": 0}
    board["CFGR.BLV"] = 1
    assert board["CFGR.BLV"] == 1
    # Fields of two registers: one entry each.
    assert set(board.set(BLV=3, L2_EN=1)) == {"CFGR", "CCFG"}


def test_save_and_load_round_trip(board, tmp_path):
    board.write(BLMX1=0x12, ISC7=0x45, L2_TRP=0x9A)
    path = tmp_path / "board.json"
    profile = board.save(path)
    assert profile["chip"] == "BKL520"
    assert json.loads(path.read_text()) == profile
    saved = {r["name"]: int(str(r["value"]), 0) for r in profile["registers"]}
    assert saved["BLMX1"] == 0x12 and saved["ISC7"] == 0x45 and saved["L2_TRP"] == 0x9A

    board.write(BLMX1=0x01, ISC7=0x02, L2_TRP=0x03)
    result = board.load(profile)
    assert set(result) == set(saved)
    assert all(entry["verified"] for entry in result.values())
    assert board.read("BLMX1", "ISC7", "L2_TRP") == {"BLMX1": 0x12, "ISC7": 0x45, "L2_TRP": 0x9A}

    board.write(BLMX1=0x01)
    board.load(path)
    assert board.read("BLMX1") == 0x12


def test_other_chips_profile_is_refused_unless_forced(board):
    board.write(BLMX1=0x12)
    profile = board.save()
    profile["chip"] = "BKL521"
    profile["identifier"] = 64
    board.write(BLMX1=0x34)
    with pytest.raises(bkl52x.InvalidParamsError) as caught:
        board.load(profile)
    assert caught.value.code == -32602
    assert board.read("BLMX1") == 0x34, "a refused profile must write nothing"
    board.load(profile, force=True)
    assert board.read("BLMX1") == 0x12


@pytest.mark.parametrize(
    "call, error",
    [
        pytest.param(lambda b: b.read("NOPE"), bkl52x.InvalidParamsError, id="read of an unknown register"),
        pytest.param(lambda b: b.write(NOPE=1), bkl52x.InvalidParamsError, id="write of an unknown register"),
        pytest.param(lambda b: b.write(BLMX2=256), bkl52x.InvalidParamsError, id="value above 255"),
        pytest.param(lambda b: b.write(BLMX2=-1), bkl52x.InvalidParamsError, id="negative value"),
        pytest.param(lambda b: b.write(BLMX2="0x12"), bkl52x.InvalidParamsError, id="value not an integer"),
        pytest.param(lambda b: b.write(MFDVID=1), bkl52x.InvalidParamsError, id="read-only register"),
        pytest.param(lambda b: b.set(BLV=4), bkl52x.InvalidParamsError, id="value wider than its field"),
        pytest.param(lambda b: b.set(NOPE=1), bkl52x.InvalidParamsError, id="unknown field"),
        pytest.param(lambda b: b.set(L2_OUT=1), bkl52x.InvalidParamsError, id="read-only field"),
        pytest.param(lambda b: b.request("read", {"registers": 5}), bkl52x.InvalidParamsError,
                     id="registers of the wrong type"),
        pytest.param(lambda b: b.request("no_such_method"), bkl52x.MethodNotFoundError, id="unknown method"),
    ],
)
def test_errors_carry_their_code_and_write_nothing(board, call, error):
    board.write(BLMX2=0x77)
    with pytest.raises(error) as caught:
        call(board)
    assert caught.value.code == error.code
    assert isinstance(caught.value, bkl52x.Bkl52xError)
    assert caught.value.message
    assert board.read("BLMX2") == 0x77


def test_a_bad_value_among_good_ones_writes_nothing(board):
    board.write(BLMX1=0x10, BLMX2=0x20)
    with pytest.raises(bkl52x.InvalidParamsError):
        board.write(BLMX1=0x11, BLMX2=0x100)
    assert board.read("BLMX1", "BLMX2") == {"BLMX1": 0x10, "BLMX2": 0x20}


def test_events_of_a_write_are_queued_for_the_iterator(quiet):
    board = quiet
    board.write(BLDM3=0x01)
    events = board.events("register", timeout=2)
    assert board.subscribed == ["register"]
    board.write(BLDM3=0x42)
    # The write's response has come: the events came before it and wait in
    # the queue; the iterator hands them out.
    seen = []
    for event in events:
        seen.append(event)
        if event == {"type": "register", "name": "BLDM3", "value": 0x42}:
            break
    else:
        pytest.fail(f"no register event for BLDM3 among {seen}")
    assert all(event["type"] == "register" for event in seen)


def test_events_of_another_clients_write(quiet):
    board = quiet
    events = board.events("register", timeout=2)
    with bkl52x.Board(socket=board.socket_path) as other:
        other.write(BLDM1=0x5C)
    wanted = {"type": "register", "name": "BLDM1", "value": 0x5C}
    assert any(event == wanted for event in events), "no event of the other client's write"


def test_unsubscribe_ends_the_events(quiet):
    board = quiet
    board.subscribe("register")
    board.unsubscribe("register")
    board.clear_events()
    board.write(BLDM1=0x11)
    assert list(board.events(timeout=0.3)) == []
    assert board.subscribed == []


def test_window_pace_is_accepted(board):
    paced = bkl52x.Board(socket=board.socket_path, pace="window")
    with paced:
        paced.write(BLMX3=0x0F)
        assert paced.read("BLMX3") == 0x0F


def test_a_bkl521_simulation_and_the_context_manager():
    with bkl52x.Board(sim="521", open_wait=OPEN_WAIT) as b:
        assert b.identify()["identifier"] == 64
        assert b.status()["chip"] == "BKL521"
        assert b.read("MFDVID") == 64
        process = b.server.process
    assert b.closed
    assert process.returncode == 0


def test_record_samples_registers_and_fields_at_the_interval(board):
    board.write(BLMX1=0x33)
    board.set({"CFGR.BLV": 2, "CCFG.FILT": 3})
    rows = board.record("BLMX1", "CFGR.BLV", "MDCR2.SHORT", "FILT", interval=0.02, samples=6)
    assert len(rows) == 6
    assert [row[1:] for row in rows] == [(0x33, 2, 0, 3)] * 6
    times = [row[0] for row in rows]
    assert times == sorted(times) and times[0] < times[-1]


def test_record_takes_every_sample_asked_for_however_late(board):
    # Each row comes more than two intervals late (the callback is slow), so
    # times are skipped; a count of samples is still that many rows.
    def slow(row):
        time.sleep(0.035)
        return False

    rows = board.record("BLMX1", interval=0.01, samples=4, until=slow)
    assert len(rows) == 4
    assert [r.time_s for r in rows] == sorted(r.time_s for r in rows)


def test_record_ends_on_until_and_keeps_that_row(board):
    board.write(BLMX1=0x10)
    seen = []

    def until(row):
        seen.append(row)
        if len(seen) == 3:
            board.write(BLMX1=0x11)
        return row[1] == 0x11

    rows = board.record("BLMX1", interval=0.01, duration=30, until=until)
    assert rows[-1][1] == 0x11
    assert all(row[1] == 0x10 for row in rows[:-1])


@pytest.mark.parametrize("signals, kwargs, error, message", [
    (("NOPE",), {"samples": 1}, bkl52x.UnknownNameError, "unknown register or field"),
    (("CFGR.NOPE",), {"samples": 1}, bkl52x.UnknownNameError, "has no field"),
    (("NOPE.BLV",), {"samples": 1}, bkl52x.UnknownNameError, "unknown register"),
    (("BLMX1",), {"samples": 1, "interval": 0.001}, ValueError, "outside"),
    (("BLMX1",), {}, ValueError, "never end"),
    ((), {"samples": 1}, ValueError, "at least one"),
])
def test_record_refuses_bad_signals_before_sampling(board, signals, kwargs, error, message):
    with pytest.raises(error, match=message):
        board.record(*signals, **kwargs)


# -- one naming rule ------------------------------------------------------

# Every name record() takes, what it reads as, after CFGR=0b0101_1011
# (SEL_AB=1 CMP2_SEL=0 BLV=3 Law=1 FOVR=1) and BLMX1=0x3C.
NAMES = [
    ("BLMX1", 0x3C),
    ("CFGR", 0b0101_1011),
    ("CFGR.BLV", 3),
    ("BLV", 3),
    ("CFGR.Law", 1),
    ("FOVR", 1),
    ("MDCR2.SHORT", 0),
    ("MDCR2.SHORT_INT", 0),
    ("SHORT", 0),
    ("TSD_INT", 0),
]


@pytest.fixture
def known_values(board):
    board.write(CFGR=0b0101_1011, BLMX1=0x3C)
    return board


@pytest.mark.parametrize("name, value", NAMES, ids=[n for n, _ in NAMES])
def test_every_accessor_takes_the_names_record_takes(known_values, name, value):
    board = known_values
    assert name in board
    assert board[name] == value
    assert board.read(name) == value
    assert board.read(name, "MFDVID") == {name: value, "MFDVID": 7}
    assert board.record(name, interval=0.01, samples=1)[0][name] == value
    expected_fields = {"BLMX1": {}, "CFGR": {"SEL_AB": 1, "CMP2_SEL": 0, "BLV": 3, "Law": 1, "FOVR": 1}}
    if name in expected_fields:
        assert board.fields(name) == expected_fields[name]
    else:
        assert list(board.fields(name).values()) == [value]


@pytest.mark.parametrize("name", ["NOPE", "CFGR.NOPE", "NOPE.BLV", "MDCR2.", "cfgr", "", "BLMX1.BLV"])
@pytest.mark.parametrize("use", [
    pytest.param(lambda b, n: b[n], id="board[name]"),
    pytest.param(lambda b, n: b.read(n), id="read"),
    pytest.param(lambda b, n: b.fields(n), id="fields"),
    pytest.param(lambda b, n: b.set({n: 1}), id="set"),
    pytest.param(lambda b, n: b.record(n, samples=1), id="record"),
])
def test_an_unknown_name_is_one_error_everywhere(board, name, use):
    with pytest.raises(bkl52x.UnknownNameError) as caught:
        use(board, name)
    assert isinstance(caught.value, KeyError)
    assert isinstance(caught.value, bkl52x.InvalidParamsError)
    assert caught.value.code == -32602
    assert name not in board


@pytest.mark.parametrize("thing", [None, 5, ("BLMX1",)])
def test_in_is_false_for_what_is_no_name(board, thing):
    assert thing not in board


def test_names_lists_registers_then_their_fields(board):
    names = board.names()
    registers = [n for n in names if n["kind"] == "register"]
    assert len(registers) == 37
    assert registers[0] == {"name": "MFDVID", "kind": "register", "width": 8, "access": "read-only"}
    cfgr = names.index(next(n for n in names if n["name"] == "CFGR"))
    assert names[cfgr]["access"] == "read-write"
    blv = next(n for n in names if n["name"] == "CFGR.BLV")
    assert {k: blv[k] for k in ("kind", "register", "field", "access")} == \
        {"kind": "field", "register": "CFGR", "field": "BLV", "access": "read-write"}
    # Each field follows its own register.
    owner = None
    for entry in names:
        if entry["kind"] == "register":
            owner = entry["name"]
        else:
            assert entry["register"] == owner
    assert next(n for n in names if n["name"] == "MDCR2.SHORT_INT")["access"] == "read-only"
    assert all(n["name"] in board for n in names)


@pytest.mark.parametrize("register", ["CFGR", "CCFG", "MDCR"])
def test_names_give_each_fields_bits(board, register):
    # Each field's bits written alone read back as that field at its
    # largest, every other writable field 0 (outputs are the chip's).
    fields = [n for n in board.names() if n["kind"] == "field" and n["register"] == register
              and n["access"] == "read-write"]
    assert fields
    for field in fields:
        largest = (1 << field["width"]) - 1
        board.write({register: largest << field["shift"]}, verify=False)
        decoded = board.fields(register)
        assert decoded[field["field"]] == largest, field
        others = {f["field"] for f in fields} - {field["field"]}
        assert all(decoded[k] == 0 for k in others), (field, decoded)


@pytest.mark.parametrize("call, message", [
    (lambda b: b.write({"CFGR.BLV": 1}), "is a field of CFGR"),
    (lambda b: b.set(BLMX1=1), "is a register"),
    (lambda b: b.set({"BLV": 1, "CFGR.BLV": 2}), "name the same field"),
])
def test_a_name_of_the_wrong_kind_is_refused_before_sending(board, call, message):
    board.write(BLMX1=0x21, CFGR=0x40)
    with pytest.raises(bkl52x.InvalidParamsError, match=message):
        call(board)
    assert board.read("BLMX1", "CFGR") == {"BLMX1": 0x21, "CFGR": 0x40}


# -- recording: rows with their names, the CSV and its sidecar -----------------

def test_record_rows_carry_their_column_names(board):
    board.write(BLMX1=0x33)
    board.set(BLV=2)
    rows = board.record("BLMX1", "CFGR.BLV", "MDCR2.SHORT", interval=0.01, samples=3)
    assert rows.columns == ("time_s", "BLMX1", "CFGR.BLV", "MDCR2.SHORT")
    assert [row.as_dict()["CFGR.BLV"] for row in rows] == [2, 2, 2]
    assert rows.column("BLMX1") == [0x33] * 3
    assert rows[0]["time_s"] == rows[0].time_s == rows[0][0] <= rows[1].time_s
    time_s, blmx1, blv, short = rows[-1]  # still a tuple
    assert (blmx1, blv, short) == (0x33, 2, 0)
    assert rows.as_dicts()[1] == dict(zip(rows.columns, rows[1]))


def _kept_up(times, interval):
    """True when every sample came less than an interval after its due time
    (sample k is due at k * interval): then no time was skipped."""
    return all(t < (k + 1) * interval for k, t in enumerate(times))


def _csv_times(lines):
    return [float(line.split(",")[0]) for line in lines[1:]]


def _assert_sample_count(count, times, interval, duration):
    """floor(duration / interval) + 1 samples when the machine kept up; a
    loaded machine (a sanitizer build beside other tests) may make a sample
    a whole interval late, and then that time is skipped: fewer, never more."""
    expected = int(duration / interval + 1e-9) + 1
    assert count <= expected, times
    if _kept_up(times, interval):
        assert count == expected, times


# Intervals with room to spare: a sample finished more than an interval late
# skips a time, which a loaded machine (or a sanitizer build) can cause.
@pytest.mark.parametrize("interval, duration", [(0.1, 0.3), (0.15, 0.45), (0.2, 0.5), (0.25, 0)])
def test_record_takes_a_sample_at_every_interval_up_to_the_duration(board, interval, duration):
    rows = board.record("BLMX1", interval=interval, duration=duration)
    _assert_sample_count(len(rows), [r.time_s for r in rows], interval, duration)
    # None is taken before its time.
    assert all(r.time_s >= k * interval - 0.002 for k, r in enumerate(rows))


def test_record_writes_a_csv_the_usual_readers_read(board, tmp_path):
    board.write(BLMX1=0x2D)
    board.set(BLV=1)
    path = tmp_path / "run.csv"
    rows = board.record("BLMX1", "CFGR.BLV", "MDCR2.SHORT", interval=0.1, duration=0.2, csv=path)
    text = path.read_text()
    assert text.splitlines()[0] == "time_s,BLMX1,CFGR.BLV,MDCR2.SHORT"
    assert text.splitlines()[1:] == [f"{r[0]:.3f},{r[1]},{r[2]},{r[3]}" for r in rows]
    import csv
    with open(path, newline="") as f:
        assert [{k: float(v) for k, v in d.items()} for d in csv.DictReader(f)] == \
            [{k: float(v) for k, v in d.items()} for d in rows.as_dicts()]
    side = json.loads((tmp_path / "run.csv.json").read_text())
    status = board.status()
    assert side["chip"] == "BKL520" and side["firmware"] == status["firmware"] and side["port"] == status["port"]
    assert side["columns"] == list(rows.columns)
    assert side["interval_ms"] == 100 and side["duration_s"] == 0.2
    assert side["samples"] == len(rows)
    _assert_sample_count(len(rows), [r.time_s for r in rows], 0.1, 0.2)
    assert side["trigger"] is None and side["pre_samples"] == 0
    assert "T" in side["started"] and ("+" in side["started"][10:] or side["started"].endswith("Z")
                                        or "-" in side["started"][19:])


@pytest.mark.parametrize("reader", ["pandas", "numpy"])
def test_record_csv_opens_in_pandas_and_numpy_with_no_options(board, tmp_path, reader):
    module = pytest.importorskip(reader)
    board.write(BLMX1=0x11)
    path = tmp_path / "run.csv"
    rows = board.record("BLMX1", "CFGR.BLV", interval=0.01, samples=4, csv=path)
    if reader == "pandas":
        frame = module.read_csv(path)
        assert list(frame.columns) == ["time_s", "BLMX1", "CFGR.BLV"]
        assert list(frame["BLMX1"]) == [0x11] * 4
        assert list(frame["time_s"]) == [r.time_s for r in rows]
    else:
        table = module.genfromtxt(path, delimiter=",", names=True)
        assert len(table) == 4
        assert list(table["BLMX1"]) == [0x11] * 4


def test_record_writes_only_to_a_regular_file(board, tmp_path):
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="no regular file"):
        board.record("BLMX1", samples=1, csv=fifo)
    os.mkfifo(tmp_path / "run.csv.json")
    with pytest.raises(OSError, match="no regular file"):
        board.record("BLMX1", samples=1, csv=tmp_path / "run.csv")
    assert not (tmp_path / "run.csv").exists()


# -- a simulated board driven from the script ------------------------------

def test_simulate_raises_a_fault_that_comes_as_an_event_without_any_read(quiet):
    board = quiet
    board.write(MDCR2=0x1C)
    events = board.events("faults", timeout=3)
    board.clear_events()
    assert board.simulate("fault short") == ""
    event = next((e for e in events if e["short"]), None)
    assert event == {"type": "faults", "short": True, "ovp": False, "tsd": False}
    assert board["MDCR2.SHORT"] == 1
    board.write(MDCR2=0x10)


@pytest.mark.parametrize("command, error", [
    ("fault nothing", bkl52x.InvalidParamsError),
    ("light -5", bkl52x.InvalidParamsError),
    ("launch", bkl52x.InvalidParamsError),
])
def test_simulate_refuses_what_the_simulator_does_not_take(board, command, error):
    with pytest.raises(error) as caught:
        board.simulate(command)
    assert caught.value.code == -32602 and caught.value.message


def test_simulate_help_lists_the_commands(board):
    text = board.simulate("help")
    assert "fault short|ovp|tsd" in text and "light UA" in text


@pytest.mark.parametrize("interval_ms, duration", [(100, 0.3), (150, 0.45), (200, 0.5)])
def test_record_takes_as_many_samples_as_the_command_line_tool(board, cli_path, tmp_path, interval_ms, duration):
    out = tmp_path / "cli.csv"
    run = subprocess.run([cli_path, "--socket", board.socket_path, "record", "--interval", str(interval_ms),
                          "--duration", str(duration), "--output", str(out), "BLMX1", "CFGR.BLV"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    rows = board.record("BLMX1", "CFGR.BLV", interval=interval_ms / 1000, duration=duration,
                        csv=tmp_path / "py.csv")
    cli_lines = out.read_text().splitlines()
    py_lines = (tmp_path / "py.csv").read_text().splitlines()
    assert py_lines[0] == cli_lines[0]
    assert len(rows) == len(py_lines) - 1
    # Both follow one rule. The CLI also shows a last sample due within the
    # duration that came a whole interval late by taking more than it wrote.
    interval = interval_ms / 1000
    taken = re.search(r"(\d+) samples written; (\d+) taken", run.stderr)
    assert taken, run.stderr
    _assert_sample_count(len(rows), [r.time_s for r in rows], interval, duration)
    cli_times = _csv_times(cli_lines)
    if taken.group(1) == taken.group(2):
        _assert_sample_count(len(cli_times), cli_times, interval, duration)
    else:
        assert len(cli_times) <= int(duration / interval + 1e-9) + 1
    cli_side = json.loads((tmp_path / "cli.csv.json").read_text())
    py_side = json.loads((tmp_path / "py.csv.json").read_text())
    assert list(py_side) == list(cli_side)
    assert py_side["samples"] == len(rows) and cli_side["samples"] == len(cli_lines) - 1
