"""The pytest plugin's fixtures, in pytest runs of their own; the package
installed by the README's lines without a network, and its entry point."""

import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import bkl52x
from conftest import OPEN_WAIT, PYTHON_DIR, SimBoardProgram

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
    xdist = ["-p", "xdist.plugin"] if "-n" in args else []  # no plugin loads by itself here
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "bkl52x.pytest_plugin", "-p", "no:cacheprovider",
                           *xdist, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=300)


@pytest.fixture
def chip_check(tmp_path):
    (tmp_path / "conftest.py").write_text(CHIP_OPTION)
    (tmp_path / "test_chip.py").write_text(CHIP_CHECK)
    return tmp_path


@pytest.mark.parametrize(
    "options, chip",
    [
        pytest.param([], "BKL520", id="default: a simulated BKL520"),
        pytest.param(["--bkl52x-sim"], "BKL520", id="bare --bkl52x-sim: a BKL520"),
        pytest.param(["--bkl52x-sim", "521"], "BKL521", id="--bkl52x-sim 521"),
        pytest.param(["--bkl52x-sim=521"], "BKL521", id="--bkl52x-sim=521"),
    ],
)
def test_fixture_runs_the_example_on_a_simulated_board(chip_check, options, chip):
    shutil.copy(EXAMPLE, chip_check)
    run = _pytest([*options, f"--expected-chip={chip}", "-q", "."], chip_check)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "9 passed" in run.stdout, run.stdout
    # The header names the board.
    assert re.search(rf"^bkl52x: {chip} firmware \S+ on /dev/\S+ \(simulated\)$", run.stdout, re.M), run.stdout


def test_fixture_uses_the_given_port(chip_check, sim_program, runtime_dir):
    run = _pytest(["--bkl52x-port", sim_program.port, "--expected-chip=BKL520", "-q", "."], chip_check)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "3 passed" in run.stdout, run.stdout
    assert "bkl52x: BKL520 firmware" in run.stdout and f"on {sim_program.port}" in run.stdout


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


FAILING = textwrap.dedent("""
    def test_fails_on_the_board(bkl52x_board):
        assert bkl52x_board.read("MFDVID") == 0
""")


def test_a_failing_tests_report_shows_its_board(tmp_path):
    (tmp_path / "test_failing.py").write_text(FAILING)
    run = _pytest(["-q", "."], tmp_path)
    assert run.returncode == 1, run.stdout + run.stderr
    section = run.stdout.partition("bkl52x board")[2]
    assert re.match(r"[ -]*\n+BKL520 firmware \S+ on /dev/\S+ \(simulated\)", section), run.stdout


@pytest.mark.parametrize("workers", [[], ["-n", "2", "--bkl52x-sim"]],
                         ids=["one process", "xdist workers and a simulated board asked for"])
def test_no_cli_is_one_usage_error(chip_check, tmp_path, workers):
    if workers:
        pytest.importorskip("xdist")
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    run = _pytest([*workers, "--expected-chip=BKL520", "-q", "-ra", "."], chip_check,
                  {"BKL52X_CLI": "", "PATH": f"{empty}:{os.path.dirname(sys.executable)}"})
    output = run.stdout + run.stderr
    assert run.returncode == 4, output
    assert output.count("bkl52x-cli not found") == 1, output
    assert "passed" not in output and "Traceback" not in output and "rror" not in output.replace(
        "ERROR: the bkl52x fixtures need a server", ""), output


BOARD_PER_WORKER = textwrap.dedent("""\
    import os, time
    import pytest

    @pytest.mark.parametrize("n", range(6))
    def test_alone_on_its_board(bkl52x_board, n, pytestconfig):
        port = bkl52x_board.status()["port"]
        mark = os.path.join(pytestconfig.getoption("marks"), port.replace("/", "-"))
        fd = os.open(mark, os.O_CREAT | os.O_EXCL | os.O_WRONLY)  # fails while another test has the board
        try:
            bkl52x_board.write(BLDM1=n)
            time.sleep(0.2)
            assert bkl52x_board.read("BLDM1") == n
        finally:
            os.close(fd)
            os.unlink(mark)
        with open(os.path.join(pytestconfig.getoption("marks"), "used"), "a") as f:
            f.write(port + "\\n")

    def test_all_boards(bkl52x_boards, pytestconfig):
        assert len(bkl52x_boards) == pytestconfig.getoption("boards")
        assert len({b.status()["port"] for b in bkl52x_boards}) == len(bkl52x_boards)
""")

MARKS_OPTION = textwrap.dedent("""
    def pytest_addoption(parser):
        parser.addoption("--marks")
        parser.addoption("--boards", type=int)
""")


@pytest.fixture
def two_ports(board_sim_path):
    programs = [SimBoardProgram(board_sim_path) for _ in range(2)]
    yield [p.port for p in programs]
    for program in programs:
        program.stop()


@pytest.mark.parametrize("workers", [[], ["-n", "2"]], ids=["one process, both boards", "one board per worker"])
def test_repeated_ports_give_one_board_per_worker(tmp_path, runtime_dir, two_ports, workers):
    if workers:
        pytest.importorskip("xdist")
    marks = tmp_path / "marks"
    marks.mkdir()
    (tmp_path / "conftest.py").write_text(MARKS_OPTION)
    (tmp_path / "test_workers.py").write_text(BOARD_PER_WORKER)
    boards = 1 if workers else 2
    args = [*workers, f"--marks={marks}", f"--boards={boards}", "-q", "."]
    for port in two_ports:
        args += ["--bkl52x-port", port]
    run = _pytest(args, tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    used = set((marks / "used").read_text().split())
    assert used == (set(two_ports) if workers else {two_ports[0]})
    if workers:
        for port in two_ports:
            assert re.search(rf"^gw[01]: BKL520 firmware \S+ on {re.escape(port)}$", run.stdout, re.M), run.stdout


def test_more_workers_than_ports_is_a_usage_error(chip_check, sim_program):
    pytest.importorskip("xdist")
    run = _pytest(["-n", "2", "--bkl52x-port", sim_program.port, "-q", "."], chip_check)
    assert run.returncode == 4, run.stdout + run.stderr
    assert "-n 2 needs 2 boards" in run.stderr


README = PYTHON_DIR / "README.md"


def _readme_install_lines():
    # The first sh block under "## Installing".
    text = README.read_text()
    section = text.partition("\n## Installing\n")[2]
    block = re.search(r"```sh\n(.*?)```", section, re.S)
    assert block, "python/README.md has no sh block under ## Installing"
    return block.group(1)


@pytest.fixture(scope="module")
def readme_venv(tmp_path_factory, cli_path):
    """The README's install lines run as they are, in a copy of the source
    tree with a HOME of its own; what they leave behind."""
    missing = [m for m in ("pip", "venv", "xdist") if importlib.util.find_spec(m) is None]
    if missing:
        pytest.fail(f"{', '.join(missing)} missing (Debian: python3-pip python3-venv python3-pytest-xdist)")
    root = tmp_path_factory.mktemp("readme")
    tree = root / "tree"
    shutil.copytree(PYTHON_DIR, tree / "python",
                    ignore=shutil.ignore_patterns("__pycache__", ".pytest_cache", "*.egg-info", "build"))
    home = root / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "PYTEST_DISABLE_PLUGIN_AUTOLOAD", "PYTHONDONTWRITEBYTECODE", "VIRTUAL_ENV")}
    # Debian's python3 first, as on a fresh machine (not a python3 of one's own).
    env.update(HOME=str(home), BKL52X_CLI=cli_path, PATH="/usr/bin:/bin", PIP_NO_INDEX="1")
    lines = _readme_install_lines()
    run = subprocess.run(["bash", "-euxc", lines], cwd=tree, env=env, capture_output=True, text=True, timeout=600)
    return {"run": run, "tree": tree, "home": home, "env": env, "lines": lines}


def test_readme_install_lines_run_on_a_fresh_venv(readme_venv):
    run = readme_venv["run"]
    assert run.returncode == 0, readme_venv["lines"] + run.stdout + run.stderr
    assert "python/examples" in readme_venv["lines"] and "-n 2" in readme_venv["lines"]
    assert "passed" in run.stdout and "failed" not in run.stdout, run.stdout
    # pip built nothing beside the sources.
    source = readme_venv["tree"] / "python"
    left = [p.name for p in source.iterdir() if p.name == "build" or p.name.endswith(".egg-info")]
    assert left == []


@pytest.mark.parametrize("plugin_args", [[], ["-p", "bkl52x.pytest_plugin"]],
                         ids=["plugin loaded by itself", "-p bkl52x.pytest_plugin as well"])
def test_installed_plugin_loads_once(readme_venv, plugin_args):
    assert readme_venv["run"].returncode == 0
    python = str(readme_venv["home"] / "bkl52x-venv" / "bin" / "python")
    work = readme_venv["home"] / "work"
    work.mkdir(exist_ok=True)
    shutil.copy(EXAMPLE, work)
    run = subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", *plugin_args,
                          "--bkl52x-sim=521", "."], cwd=work, env=readme_venv["env"], capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "bkl52x: BKL521 firmware" in run.stdout
    where = subprocess.run([python, "-c", "import bkl52x; print(bkl52x.__file__)"], cwd=work,
                           env=readme_venv["env"], capture_output=True, text=True, timeout=60)
    assert pathlib.Path(where.stdout.strip()).is_relative_to(readme_venv["home"] / "bkl52x-venv"), where.stdout


def test_readme_venv_runs_the_examples_beside_labgrids_plugin(readme_venv):
    # labgrid installed system-wide reaches the venv through
    # --system-site-packages, and its plugin loads into every run there.
    if importlib.util.find_spec("labgrid") is None:
        pytest.skip("labgrid is not installed (Debian: python3-labgrid)")
    assert readme_venv["run"].returncode == 0
    python = str(readme_venv["home"] / "bkl52x-venv" / "bin" / "python")
    env = {k: v for k, v in readme_venv["env"].items() if k != "LG_ENV"}
    options = subprocess.run([python, "-m", "pytest", "--help"], cwd=readme_venv["tree"], env=env,
                             capture_output=True, text=True, timeout=120)
    assert "--lg-env" in options.stdout and "--bkl52x-port" in options.stdout, options.stdout + options.stderr
    run = subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "python/examples"],
                         cwd=readme_venv["tree"], env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert re.search(r"^\d+ passed in ", run.stdout, re.M), run.stdout
    assert re.search(r"^bkl52x: BKL520 firmware \S+ on /dev/\S+ \(simulated\)$", run.stdout, re.M), run.stdout
