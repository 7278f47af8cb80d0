"""The package's build backend (PEP 517, with PEP 660's editable install),
standard library only: ``pip install ./python`` needs nothing from a package
index, no setuptools and no wheel, and writes nothing into the source tree.

The wheel holds ``bkl52x/*.py`` and the dist-info made from
``packaging/METADATA.in`` (the version from ``bkl52x/__init__.py``) and
``packaging/entry_points.txt``, the same files CMake installs for Debian's
python3.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile
from typing import Dict, List, Optional, Tuple

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(_HERE)
_NAME = "bkl52x"
_TAG = "py3-none-any"
# Fixed times, so that a build of the same sources gives the same bytes.
_ZIP_TIME = (2020, 1, 1, 0, 0, 0)


def _version() -> str:
    with open(os.path.join(_ROOT, _NAME, "__init__.py"), encoding="utf-8") as f:
        match = re.search(r'^__version__ = "([^"]+)"', f.read(), re.M)
    if not match:
        raise RuntimeError("bkl52x/__init__.py names no __version__")
    return match.group(1)


def _read(*parts: str) -> str:
    with open(os.path.join(_ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def _metadata(version: str) -> str:
    text = _read("packaging", "METADATA.in").replace("@PROJECT_VERSION@", version)
    return text.rstrip("\n") + "\nDescription-Content-Type: text/markdown\n\n" + _read("README.md")


def _sources() -> List[str]:
    folder = os.path.join(_ROOT, _NAME)
    return sorted(name for name in os.listdir(folder) if name.endswith(".py"))


def _dist_info(version: str) -> Dict[str, bytes]:
    return {
        "METADATA": _metadata(version).encode(),
        "WHEEL": (f"Wheel-Version: 1.0\nGenerator: bkl52x_build\nRoot-Is-Purelib: true\nTag: {_TAG}\n").encode(),
        "entry_points.txt": _read("packaging", "entry_points.txt").encode(),
        "top_level.txt": f"{_NAME}\n".encode(),
    }


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(folder: str, files: List[Tuple[str, bytes]], version: str) -> str:
    info = f"{_NAME}-{version}.dist-info"
    files = files + [(f"{info}/{name}", data) for name, data in _dist_info(version).items()]
    record = "\n".join(_record_line(name, data) for name, data in files) + f"\n{info}/RECORD,,\n"
    files.append((f"{info}/RECORD", record.encode()))
    wheel = f"{_NAME}-{version}-{_TAG}.whl"
    with zipfile.ZipFile(os.path.join(folder, wheel), "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in files:
            entry = zipfile.ZipInfo(name, _ZIP_TIME)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(entry, data)
    return wheel


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: Optional[dict] = None) -> str:
    version = _version()
    info = f"{_NAME}-{version}.dist-info"
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    for name, data in _dist_info(version).items():
        with open(os.path.join(metadata_directory, info, name), "wb") as f:
            f.write(data)
    return info


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    files = []
    for name in _sources():
        with open(os.path.join(_ROOT, _NAME, name), "rb") as f:
            files.append((f"{_NAME}/{name}", f.read()))
    return _write_wheel(wheel_directory, files, _version())


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    # A path file puts the source folder on sys.path: edits count at once.
    return _write_wheel(wheel_directory, [(f"__editable__.{_NAME}.pth", (_ROOT + "\n").encode())], _version())


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    version = _version()
    base = f"{_NAME}-{version}"
    members = ["pyproject.toml", "README.md", "packaging/METADATA.in", "packaging/entry_points.txt",
               "packaging/bkl52x_build.py"] + [f"{_NAME}/{name}" for name in _sources()]
    archive = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive), "w:gz", format=tarfile.PAX_FORMAT) as tf:
        pkg_info = _metadata(version).encode()
        for name, data in [("PKG-INFO", pkg_info)] + [(m, open(os.path.join(_ROOT, m), "rb").read())
                                                      for m in members]:
            entry = tarfile.TarInfo(f"{base}/{name}")
            entry.size = len(data)
            entry.mode = 0o644
            entry.mtime = 1577836800
            tf.addfile(entry, io.BytesIO(data))
    return archive
