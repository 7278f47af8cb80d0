"""docs/scripting.md and python/README.md: their Python examples run as they
are, and the commands and options the docs name exist."""

import os
import re
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR

DOC = PYTHON_DIR.parent / "docs" / "scripting.md"
TEXT = DOC.read_text()


def _examples():
    for path in (DOC, PYTHON_DIR / "README.md"):
        text = path.read_text()
        for match in re.finditer(r"```python\n(.*?)```", text, re.S):
            heading = re.findall(r"^#+ (.*)$", text[:match.start()], re.M)[-1]
            yield pytest.param(match.group(1), id=f"{path.name}: {heading}")


@pytest.mark.parametrize("code", list(_examples()))
def test_python_example_runs(code, tmp_path, runtime_dir, cli_path):
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                         env={**os.environ, "PYTHONPATH": str(PYTHON_DIR), "BKL52X_CLI": cli_path})
    assert run.returncode == 0, run.stderr


def _cli_help(cli_path, *args):
    return subprocess.run([cli_path, *args, "--help"], capture_output=True, text=True, timeout=60).stdout


# `bkl52x-cli WORD` and `bkl52x-cli ... serve --option` as the text writes them.
COMMANDS = sorted(set(re.findall(r"bkl52x-cli (?:--\S+ \S+ )*([a-z]+)\b", TEXT)))
SERVE_OPTIONS = sorted(set(re.findall(r"serve(?: [^`\n]*?)? (--[a-z-]+)", TEXT)))


@pytest.mark.parametrize("command", COMMANDS)
def test_named_command_exists(cli_path, command):
    listed = _cli_help(cli_path).partition("Commands:")[2]
    assert re.search(rf"^  {command}\b", listed, re.M), f"bkl52x-cli has no command {command!r}"


@pytest.mark.parametrize("option", SERVE_OPTIONS)
def test_named_serve_option_exists(cli_path, option):
    known = _cli_help(cli_path) + _cli_help(cli_path, "serve")
    assert option in known, f"bkl52x-cli serve takes no {option}"
