"""docs/scripting.md: its Python examples run as they are, and the commands
and options it names exist."""

import os
import re
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR

DOC = PYTHON_DIR.parent / "docs" / "scripting.md"
TEXT = DOC.read_text()
EXAMPLES = re.findall(r"```python\n(.*?)```", TEXT, re.S)


def _heading_before(block: str) -> str:
    before = TEXT[:TEXT.index(block)]
    return re.findall(r"^#+ (.*)$", before, re.M)[-1]


@pytest.mark.parametrize("code", EXAMPLES, ids=[_heading_before(code) for code in EXAMPLES])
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
