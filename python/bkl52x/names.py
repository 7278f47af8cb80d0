"""The chip's register and field names, and the one rule that reads them.

A name is a register (``"BLMX1"``), a field with its register
(``"CFGR.BLV"``) or a field alone where one register has it (``"BLV"``).
MDCR2's interrupt flags may be named with or without their ``_INT``
(``"MDCR2.SHORT"`` is ``"MDCR2.SHORT_INT"``). :meth:`Board.read`,
``board[...]``, :meth:`Board.set`, :meth:`Board.fields` and
:meth:`Board.record` all take names by this rule.
"""

from __future__ import annotations

import difflib
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .errors import EndpointError, UnknownNameError

__all__ = ["NameTable"]


class NameTable:
    """The names the endpoint's ``names`` method lists, looked up."""

    def __init__(self, entries: Sequence[Dict[str, Any]]):
        if not isinstance(entries, list):
            raise EndpointError(f"the endpoint's names are no list: {entries!r}")
        self.entries = entries
        self.registers: Dict[str, Dict[str, Any]] = {}
        self.fields: Dict[Tuple[str, str], Dict[str, Any]] = {}
        self._owners: Dict[str, List[str]] = {}
        for entry in entries:
            if not isinstance(entry, dict):
                raise EndpointError(f"the endpoint's names hold {entry!r}")
            if entry.get("kind") == "register":
                self.registers[entry["name"]] = entry
            elif entry.get("kind") == "field":
                register, field = entry["register"], entry["field"]
                self.fields[(register, field)] = entry
                self._owners.setdefault(field, []).append(register)

    def _field_of(self, register: str, field: str) -> Optional[str]:
        for candidate in (field, field + "_INT"):
            if (register, candidate) in self.fields:
                return candidate
        return None

    def resolve(self, name: Any) -> Tuple[str, Optional[str]]:
        """(register, field or None) for a name; :class:`UnknownNameError`
        for a name of neither."""
        if not isinstance(name, str):
            raise UnknownNameError(repr(name), f"a register or field name is a string, not {name!r}")
        register, dot, field = name.partition(".")
        if dot:
            if register not in self.registers:
                raise self._unknown(name, f"unknown register {register!r} in {name!r}")
            found = self._field_of(register, field)
            if found is None:
                raise self._unknown(name, f"{register} has no field {field!r}")
            return register, found
        if name in self.registers:
            return name, None
        for candidate in (name, name + "_INT"):
            owners = self._owners.get(candidate)
            if owners:
                if len(owners) > 1:
                    raise UnknownNameError(name, f"{name!r} is a field of {', '.join(owners)}: "
                                                 f"name it with its register ({owners[0]}.{candidate})")
                return owners[0], candidate
        raise self._unknown(name, f"unknown register or field {name!r}")

    def canonical(self, name: Any) -> str:
        """``"REG"`` or ``"REG.FIELD"`` as the endpoint spells it."""
        register, field = self.resolve(name)
        return register if field is None else f"{register}.{field}"

    def __contains__(self, name: Any) -> bool:
        try:
            self.resolve(name)
        except UnknownNameError:
            return False
        return True

    def _unknown(self, name: str, message: str) -> UnknownNameError:
        known = list(self.registers) + [f"{r}.{f}" for r, f in self.fields] + \
            [f for f, owners in self._owners.items() if len(owners) == 1]
        close = difflib.get_close_matches(name, known, n=3)
        if close:
            message += f" (did you mean {', '.join(close)}?)"
        return UnknownNameError(name, message)
