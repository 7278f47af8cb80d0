"""The pytest plugin with labgrid's: the bench test example on the board that
labgrid's environment names, in pytest runs of their own."""

import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import PYTHON_DIR

EXAMPLES = PYTHON_DIR / "examples" / "labgrid"


@pytest.fixture(scope="module", autouse=True)
def _labgrid_installed():
    if subprocess.run([sys.executable, "-c", "import labgrid.pytestplugin"], capture_output=True).returncode:
        pytest.skip("labgrid is not installed (Debian: python3-labgrid)")


def _pytest(args, cwd, plugins=("-p", "labgrid.pytestplugin")):
    env = {**os.environ, "PYTHONPATH": str(PYTHON_DIR), "PYTEST_DISABLE_PLUGIN_AUTOLOAD": "1"}
    env.pop("LG_ENV", None)
    xdist = ["-p", "xdist.plugin"] if "-n" in args else []
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "bkl52x.pytest_plugin", "-p", "no:cacheprovider",
                           *plugins, *xdist, *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=300)


def _example_env(**changes):
    # The shipped env.yaml with its resource's settings changed.
    text = (EXAMPLES / "env.yaml").read_text()
    for key, value in changes.items():
        text, count = re.subn(rf"^(\s+{key}): .*$", rf"\g<1>: {value}", text, flags=re.M)
        assert count == 1, f"env.yaml has no {key}"
    return text


def _resources(*entries):
    # A target "main" whose resources are the given (class, {arguments}).
    lines = ["targets:", "  main:", "    resources:"]
    for cls, args in entries:
        lines.append(f"    - {cls}:")
        lines += [f"        {k}: {v}" for k, v in args.items()]
    return "\n".join(lines) + "\n"


@pytest.fixture
def bench(tmp_path):
    shutil.copy(EXAMPLES / "test_bench.py", tmp_path)
    return tmp_path


def _network(exported, protocol):
    return _example_env(port=exported.telnet_port if protocol == "rfc2217" else exported.raw_port,
                        protocol=protocol)


@pytest.mark.parametrize(
    "make_env, port, resource",
    [
        pytest.param(lambda sim, exported: _network(exported, "rfc2217"),
                     lambda sim, exported: exported.rfc2217_url, "NetworkSerialPort bkl52x",
                     id="NetworkSerialPort rfc2217 (the shipped env.yaml)"),
        pytest.param(lambda sim, exported: _network(exported, "raw"),
                     lambda sim, exported: exported.raw_url, "NetworkSerialPort bkl52x",
                     id="NetworkSerialPort raw"),
        pytest.param(lambda sim, exported: _resources(("RawSerialPort", {"port": sim.port, "speed": 1000000})),
                     lambda sim, exported: sim.port, "RawSerialPort None", id="RawSerialPort"),
        pytest.param(lambda sim, exported: _resources(
                         ("RawSerialPort", {"name": "console", "port": "/dev/null"}),
                         ("NetworkSerialPort", {"name": "board", "host": "127.0.0.1", "port": exported.telnet_port}),
                         ("NetworkService", {"address": "127.0.0.1", "username": "lab"})),
                     lambda sim, exported: exported.rfc2217_url, "NetworkSerialPort board",
                     id="several ports: --bkl52x-lg-resource picks one"),
    ],
)
def test_the_bench_test_runs_on_labgrids_board(bench, sim_program, ser2net, runtime_dir, make_env, port, resource):
    exported = ser2net(sim_program.port)
    (bench / "env.yaml").write_text(make_env(sim_program, exported))
    pick = ["--bkl52x-lg-resource", "board"] if "name: board" in (bench / "env.yaml").read_text() else []
    run = _pytest(["--lg-env", "env.yaml", *pick, "-q", "test_bench.py"], bench)
    assert run.returncode == 0, run.stdout + run.stderr
    assert re.search(r"^\d+ passed in ", run.stdout, re.M), run.stdout  # nothing skipped, failed or left out
    where = port(sim_program, exported)
    assert re.search(rf"^bkl52x: BKL520 firmware \S+ on {re.escape(where)} \(labgrid target main, {resource}\)$",
                     run.stdout, re.M), run.stdout


@pytest.mark.parametrize(
    "env_text, args, message",
    [
        pytest.param(_resources(("NetworkService", {"address": "127.0.0.1", "username": "lab"})), [],
                     "has no serial port", id="no serial port"),
        pytest.param(_resources(("RawSerialPort", {"name": "a", "port": "/dev/null"}),
                                ("RawSerialPort", {"name": "b", "port": "/dev/zero"})), [],
                     "several serial ports: pick one with --bkl52x-lg-resource", id="two ports, none picked"),
        pytest.param(_resources(("RawSerialPort", {"name": "a", "port": "/dev/null"})),
                     ["--bkl52x-lg-resource", "b"], "no serial port named 'b'", id="the picked one is missing"),
        pytest.param(_resources(("NetworkSerialPort", {"host": "127.0.0.1", "port": 1, "protocol": "telnet"})),
                     [], "protocol 'telnet' (rfc2217 or raw)", id="unknown protocol"),
        pytest.param("targets:\n  other:\n    resources: {}\n", [], "has no target 'main'", id="no target main"),
        pytest.param(_resources(("RawSerialPort", {"port": "/dev/null"})), ["-n", "2"],
                     "labgrid's target names one board", id="xdist workers"),
    ],
)
def test_a_target_without_one_board_is_one_usage_error(bench, env_text, args, message):
    if "-n" in args:
        pytest.importorskip("xdist")
    (bench / "env.yaml").write_text(env_text)
    run = _pytest(["--lg-env", "env.yaml", *args, "-q", "test_bench.py"], bench)
    output = run.stdout + run.stderr
    assert run.returncode == 4, output
    assert output.count(message) == 1, output
    assert "passed" not in output, output


def test_explicit_board_options_win_over_labgrids(bench, sim_program, runtime_dir):
    # A farm's shell may keep LG_ENV set; --bkl52x-port still names the board.
    (bench / "env.yaml").write_text(_resources(("RawSerialPort", {"port": "/dev/null"})))
    run = _pytest(["--lg-env", "env.yaml", "--bkl52x-port", sim_program.port, "-q", "test_bench.py"], bench)
    assert run.returncode == 0, run.stdout + run.stderr
    assert re.search(rf"^bkl52x: BKL520 firmware \S+ on {re.escape(sim_program.port)}$", run.stdout, re.M)


NO_LABGRID = textwrap.dedent("""
    import sys

    def test_labgrid_is_left_alone(bkl52x_board):
        assert bkl52x_board.identify()["chip"] == "BKL520"
        assert "labgrid" not in sys.modules
""")


@pytest.mark.parametrize("plugins", [(), ("-p", "labgrid.pytestplugin")],
                         ids=["without labgrid's plugin", "with labgrid's plugin, no --lg-env"])
def test_without_an_environment_the_board_is_simulated(tmp_path, plugins):
    test = NO_LABGRID if not plugins else NO_LABGRID.replace('assert "labgrid" not in sys.modules', "")
    (tmp_path / "test_alone.py").write_text(test)
    run = _pytest(["-q", "test_alone.py"], tmp_path, plugins)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 passed" in run.stdout and "(simulated)" in run.stdout, run.stdout
