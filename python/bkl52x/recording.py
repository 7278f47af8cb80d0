"""What :meth:`Board.record` returns, and the CSV file it writes.

The CSV is the one ``bkl52x-cli record`` writes: the first line is the
header ``time_s,<signal>,...`` (the signals as named), then one line per
sample, the time in seconds with three decimals. Beside it, ``<file>.json``
holds what the header cannot: chip, firmware, port, start time, interval,
columns and the number of samples. ``pandas.read_csv(path)``,
``numpy.genfromtxt(path, delimiter=",", names=True)`` and
``csv.DictReader`` read the CSV as it is.
"""

from __future__ import annotations

import json
import os
import stat
from typing import Any, Dict, Iterable, List, Sequence, Tuple

__all__ = ["Row", "Recording", "CsvFile", "sample_count"]

# Sample times are multiples of the interval; a duration that is one in
# decimal but not quite in binary (0.3 / 0.1) still counts its last sample.
_TOLERANCE = 1e-9


def sample_count(interval: float, duration: float) -> int:
    """Samples at t = 0, interval, 2 interval, ... while t <= duration."""
    return int(duration / interval + _TOLERANCE) + 1


class Row(tuple):
    """One sample, ``(time_s, value, ...)``: a tuple whose items can also be
    taken by column name (``row["CFGR.BLV"]``, ``row["time_s"]``)."""

    __slots__ = ()
    columns: Tuple[str, ...] = ()
    _index: Dict[str, int] = {}

    def __getitem__(self, key):  # type: ignore[override]
        if isinstance(key, str):
            try:
                key = self._index[key]
            except KeyError:
                raise KeyError(key) from None
        return tuple.__getitem__(self, key)

    @property
    def time_s(self) -> float:
        return tuple.__getitem__(self, 0)

    def as_dict(self) -> Dict[str, Any]:
        return dict(zip(self.columns, self))

    def __repr__(self) -> str:
        return "Row(" + ", ".join(f"{c}={v!r}" for c, v in zip(self.columns, self)) + ")"


class Recording(list):
    """The rows of a recording (a list of :class:`Row`) with their
    ``columns``: ``("time_s", signal, ...)``."""

    def __init__(self, columns: Sequence[str], rows: Iterable[Sequence[Any]] = ()):
        super().__init__()
        self.columns: Tuple[str, ...] = tuple(columns)
        self._row = type("Row", (Row,), {"__slots__": (), "columns": self.columns,
                                         "_index": {c: i for i, c in enumerate(self.columns)}})
        for row in rows:
            self.add(row)

    def add(self, values: Sequence[Any]) -> Row:
        if len(values) != len(self.columns):
            raise ValueError(f"a row of {len(values)} values for {len(self.columns)} columns")
        row = self._row(values)
        self.append(row)
        return row

    def column(self, name: str) -> List[Any]:
        """The values of one column, in time order."""
        index = self.columns.index(name)
        return [tuple.__getitem__(row, index) for row in self]

    def as_dicts(self) -> List[Dict[str, Any]]:
        """The rows as ``{column: value}``."""
        return [row.as_dict() for row in self]

    def __repr__(self) -> str:
        return f"<bkl52x.Recording {len(self)} rows of {', '.join(self.columns)}>"


def _csv_line(values: Sequence[Any]) -> str:
    time_s, *rest = values
    return ",".join([f"{time_s:.3f}"] + ["" if v is None else str(v) for v in rest]) + "\n"


def _open_regular(path: str) -> int:
    # Only a regular file is (re)written: a FIFO or device at the name is
    # neither waited on nor written to, and a file is emptied only once it
    # is known to be one.
    try:
        st = os.stat(path)
    except FileNotFoundError:
        pass
    else:
        if not stat.S_ISREG(st.st_mode):
            raise OSError(f"{path} is no regular file; recordings are written only to regular files")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC, 0o644)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(f"{path} is no regular file; recordings are written only to regular files")
        os.ftruncate(fd, 0)
        os.set_blocking(fd, True)
    except BaseException:
        os.close(fd)
        raise
    return fd


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


class CsvFile:
    """A recording written as it is taken: ``path`` and its sidecar
    ``path + ".json"``. A line cut short (a full disk) is taken off again,
    so the file ends with the last whole line."""

    def __init__(self, path: "os.PathLike[str] | str", columns: Sequence[str], info: Dict[str, Any]):
        self.path = os.fspath(path)
        self.sidecar = self.path + ".json"
        self.info: Dict[str, Any] = {key: info.get(key) for key in
                                     ("chip", "firmware", "port", "started", "interval_ms")}
        self.info.update(columns=list(columns), trigger=info.get("trigger"),
                         pre_samples=info.get("pre_samples", 0), duration_s=info.get("duration_s"), samples=0)
        # Both are checked before either is written.
        for target in (self.path, self.sidecar):
            try:
                st = os.stat(target)
            except FileNotFoundError:
                continue
            if not stat.S_ISREG(st.st_mode):
                raise OSError(f"{target} is no regular file; recordings are written only to regular files")
        self._fd = _open_regular(self.path)
        self._offset = 0
        self.samples = 0
        try:
            self._line(",".join(columns) + "\n")
            self._write_sidecar()
        except BaseException:
            os.close(self._fd)
            self._fd = -1
            raise

    def _line(self, text: str) -> None:
        data = text.encode()
        try:
            _write_all(self._fd, data)
        except OSError:
            os.ftruncate(self._fd, self._offset)
            raise
        self._offset += len(data)

    def _write_sidecar(self) -> None:
        self.info["samples"] = self.samples
        fd = _open_regular(self.sidecar)
        try:
            _write_all(fd, (json.dumps(self.info, indent=2) + "\n").encode())
        finally:
            os.close(fd)

    def write(self, row: Sequence[Any]) -> None:
        self._line(_csv_line(row))
        self.samples += 1

    def close(self) -> None:
        """Closes the CSV and writes the final sample count to the sidecar."""
        if self._fd < 0:
            return
        os.close(self._fd)
        self._fd = -1
        self._write_sidecar()
