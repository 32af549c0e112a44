"""Fixtures of the module's tests: the plug-in build under test (VASK_TEST_BUILD),
the vask program beside it (VASK_EXE) and one small run of the demo."""

import os
import subprocess
import sys

import pytest

import vask

BUILD = os.environ.get("VASK_TEST_BUILD", "r4")
VASK_EXE = os.environ.get("VASK_EXE", "")
SOURCE_DIR = os.environ.get("VASK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The deformed copy of the demo's tube.
DEMO_COPY = "/arm/[TARGET] 5/arm_tube"


@pytest.fixture(scope="session")
def build():
    return BUILD


def run_vask(*args, cwd=None):
    if not VASK_EXE:
        pytest.skip("VASK_EXE names no vask program")
    return subprocess.run([VASK_EXE, "--build", BUILD, *args], cwd=cwd, capture_output=True, text=True)


@pytest.fixture(scope="session")
def demo_dir(tmp_path_factory):
    """The demo's rig on a small tube: scene.json holds it posed and saved."""
    out = tmp_path_factory.mktemp("demo")
    r = run_vask("demo", "--out", str(out), "--vertices", "3000")
    assert r.returncode == 0, r.stderr
    return out


@pytest.fixture()
def demo_scene(demo_dir):
    return vask.Scene.load(demo_dir / "scene.json", build=BUILD)


@pytest.fixture()
def grid_scene():
    """A 2 by 1 grid: 6 vertices, two quads."""
    s = vask.Scene(build=BUILD)
    s.run("add grid g 2 1 2")
    return s


@pytest.fixture(scope="session")
def python():
    return sys.executable
