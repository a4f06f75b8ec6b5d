"""Runs the real ToviServer binary in its child scanning mode."""

import glob
import os
import subprocess

from tovi_server import NO_DISPLAY

BUILD_DIR = os.environ["TOVI_BUILD_DIR"]
FIXTURE_DIR = os.environ["TOVI_FIXTURE_DIR"]

# A crashed child is ended by SIGABRT; subprocess reports it as -6.
SIGABRT_RETURN_CODE = -6
RUN_TIMEOUT_S = 60


def server_binary():
    matches = glob.glob(os.path.join(BUILD_DIR, "app", "ToviServer_artefacts", "**", "ToviServer"), recursive=True)
    if not matches:
        raise RuntimeError("ToviServer is not built under " + BUILD_DIR)
    return matches[0]


def fixture(name):
    return os.path.join(FIXTURE_DIR, name + ".vst3")


def child_environment(home):
    env = {key: value for key, value in os.environ.items() if not key.startswith("TOVI_FIXTURE_HANG")}
    env["HOME"] = home
    env["DISPLAY"] = NO_DISPLAY
    return env


def run_child(arguments, home, timeout=RUN_TIMEOUT_S):
    """Runs the binary with these arguments; returns (return code, stdout bytes)."""
    completed = subprocess.run([server_binary()] + arguments, cwd=home, env=child_environment(home),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               timeout=timeout)
    return completed.returncode, completed.stdout


def start_child(arguments, home):
    return subprocess.Popen([server_binary()] + arguments, cwd=home, env=child_environment(home),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
