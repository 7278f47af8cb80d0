"""The example scripts, run as a user runs them."""

import os
import queue
import subprocess
import sys
import threading

import pytest

from conftest import PYTHON_DIR

EXAMPLES = PYTHON_DIR / "examples"


def _env():
    return {**os.environ, "PYTHONPATH": str(PYTHON_DIR)}


def test_current_sweep_prints_each_code_with_its_read_back():
    run = subprocess.run([sys.executable, str(EXAMPLES / "current_sweep.py"), "--sim", "520", "--step", "16"],
                         env=_env(), capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "code  read-back"
    assert lines[1:] == [f"0x{code:02x}  0x{code:02x}" for code in range(0, 128, 16)]


def test_fault_watch_prints_each_change(sim_program, runtime_dir):
    watch = subprocess.Popen([sys.executable, str(EXAMPLES / "fault_watch.py"), "--port", sim_program.port,
                              "--count", "2"],
                             env=_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.rstrip()) for line in watch.stdout], daemon=True).start()

    def next_line():
        # Bounded, so that a watch that prints nothing fails instead of hanging.
        try:
            return lines.get(timeout=120)
        except queue.Empty:
            return None

    try:
        assert (next_line() or "").startswith("watching MDCR2's fault flags")
        sim_program.command("fault short")
        assert (next_line() or "").endswith(" faults: short")
        sim_program.command("fault ovp")
        assert (next_line() or "").endswith(" faults: short, ovp")
        assert watch.wait(timeout=60) == 0, watch.stderr.read()
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()


def test_fault_watch_raises_a_simulated_fault_and_sees_it():
    run = subprocess.run([sys.executable, str(EXAMPLES / "fault_watch.py"), "--sim", "520", "--simulate", "ovp",
                          "--count", "1"], env=_env(), capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("watching MDCR2's fault flags")
    assert lines[1].endswith(" faults: ovp")


# The benchmarks' short runs keep them from rotting; under a sanitizer build
# (CI's ThreadSanitizer stage sets TSAN_OPTIONS) their figures mean nothing
# and the board's answers can miss the program's own reply wait, as the C++
# benchmarks' runs are left out there too.
skip_under_sanitizer = pytest.mark.skipif(
    any(v in os.environ for v in ("TSAN_OPTIONS", "ASAN_OPTIONS")),
    reason="benchmarks do not run against a sanitizer build")


@skip_under_sanitizer
def test_client_benchmark_prints_its_figures(cli_path, runtime_dir):
    # A short run, so that the benchmark does not rot; its figures are not judged.
    run = subprocess.run([sys.executable, str(PYTHON_DIR / "bench" / "bench_client.py"), "--rounds", "2"],
                         env={**_env(), "BKL52X_CLI": cli_path}, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    names = [line.split("  ")[0] for line in run.stdout.splitlines()]
    assert names == ["Board(sim='520') open", "read all (37 registers)", "read one register",
                     "fault event after simulate()"], run.stdout


@skip_under_sanitizer
def test_remote_benchmark_prints_its_figures(cli_path, board_sim_path, ser2net):
    # ser2net fixture: skips where ser2net is not installed. A short run, so
    # that the benchmark does not rot; its figures are not judged.
    run = subprocess.run([sys.executable, str(PYTHON_DIR / "bench" / "bench_remote.py"), "--rounds", "2",
                          "--writes", "5"],
                         env={**_env(), "BKL52X_CLI": cli_path, "BKL52X_BOARD_SIM": board_sim_path},
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    names = [line.split("  ")[0] for line in run.stdout.splitlines()]
    assert names == [f"{port}: {figure}" for port in ("terminal", "rfc2217", "socket")
                     for figure in ("Board open", "read all (37 registers)", "read one register",
                                    "write with read-back", "5 writes with read-back")], run.stdout
