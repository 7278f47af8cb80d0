"""The pytest plugin's fixture, in pytest runs of their own; the package
installed from its folder without a network, and its entry point."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import bkl52x
from conftest import OPEN_WAIT, PYTHON_DIR

EXAMPLE = PYTHON_DIR / "examples" / "test_board_example.py"

CHIP_CHECK = textwrap.dedent("""
    def test_chip(bkl52x_board, pytestconfig):
        assert bkl52x_board.status()["chip"] == pytestconfig.getoption("expected_chip")

    def test_subscriptions_end_with_their_test_1(bkl52x_board):
        bkl52x_board.subscribe("register")
        bkl52x_board.write(BLMX1=1)

    def test_subscriptions_end_with_their_test_2(bkl52x_board):
        assert bkl52x_board.subscribed == []
        assert list(bkl52x_board.events(timeout=0)) == []
""")

CHIP_OPTION = textwrap.dedent("""
    def pytest_addoption(parser):
        parser.addoption("--expected-chip")
""")


def _pytest(args, cwd, extra_env=None):
    # The plugin of this source tree, not an installed copy.
    env = {**os.environ, "PYTHONPATH": str(PYTHON_DIR), "PYTEST_DISABLE_PLUGIN_AUTOLOAD": "1",
           **(extra_env or {})}
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "bkl52x.pytest_plugin", "-p", "no:cacheprovider",
                           *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=300)


@pytest.fixture
def chip_check(tmp_path):
    (tmp_path / "conftest.py").write_text(CHIP_OPTION)
    (tmp_path / "test_chip.py").write_text(CHIP_CHECK)
    return tmp_path


@pytest.mark.parametrize(
    "options, chip",
    [
        pytest.param([], "BKL520", id="default: a simulated BKL520"),
        pytest.param(["--bkl52x-sim", "521"], "BKL521", id="--bkl52x-sim 521"),
    ],
)
def test_fixture_runs_the_example_on_a_simulated_board(chip_check, options, chip):
    shutil.copy(EXAMPLE, chip_check)
    run = _pytest([*options, f"--expected-chip={chip}", "-q", "."], chip_check)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "9 passed" in run.stdout, run.stdout


def test_fixture_uses_the_given_port(chip_check, sim_program, runtime_dir):
    run = _pytest(["--bkl52x-port", sim_program.port, "--expected-chip=BKL520", "-q", "."], chip_check)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "3 passed" in run.stdout, run.stdout


def test_fixture_uses_the_given_socket(chip_check):
    with bkl52x.Board(sim="521", open_wait=OPEN_WAIT) as board:
        run = _pytest(["--bkl52x-socket", board.socket_path, "--expected-chip=BKL521", "-q", "."], chip_check)
        assert run.returncode == 0, run.stdout + run.stderr
        assert "3 passed" in run.stdout, run.stdout
        # The fixture's clean-up left the board served.
        assert board.status()["connected"] is True


def test_fixture_reports_a_port_that_does_not_open(chip_check, runtime_dir):
    run = _pytest(["--bkl52x-port", "/nonexistent/ttyACM9", "--expected-chip=BKL520", "-q", "."], chip_check)
    assert run.returncode == 1, run.stdout + run.stderr
    assert "ServerStartError" in run.stdout


def test_installs_offline_and_pytest_finds_the_plugin(tmp_path, cli_path):
    # pip with Debian's setuptools, no index: what works without PyPI. The
    # folder is copied, as a build writes its egg-info beside the sources.
    missing = [m for m in ("pip", "venv") if importlib.util.find_spec(m) is None]
    if missing:
        pytest.fail(f"{', '.join(missing)} missing (Debian: python3-pip python3-venv)")
    source = tmp_path / "src"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("__pycache__", "*.egg-info", "build"))
    env_dir = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(env_dir)],
                   check=True, timeout=120)
    python = str(env_dir / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTEST_DISABLE_PLUGIN_AUTOLOAD")}
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                              "--no-deps", "--disable-pip-version-check", str(source)],
                             env=env, capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    work = tmp_path / "work"
    work.mkdir()
    shutil.copy(EXAMPLE, work)
    run = subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--bkl52x-sim", "521", "."],
                         cwd=work, env={**env, "BKL52X_CLI": cli_path}, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "6 passed" in run.stdout, run.stdout
    where = subprocess.run([python, "-c", "import bkl52x; print(bkl52x.__file__)"], cwd=work, env=env,
                           capture_output=True, text=True, timeout=60)
    assert pathlib.Path(where.stdout.strip()).is_relative_to(env_dir), where.stdout
