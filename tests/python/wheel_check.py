"""The wheel: built from python/ with no network, installed into a fresh
virtual environment, imported there and run from the package's own copy of
the plug-in. Run by the CTest entry python_wheel (not collected by pytest's
default file pattern, so the per-build entries leave it out)."""

import os
import subprocess
import sys
import zipfile

import pytest

SOURCE_DIR = os.environ["VASK_SOURCE_DIR"]


def test_wheel_installs_and_imports_in_a_fresh_venv(tmp_path):
    dist = tmp_path / "dist"
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.pop("VASK_PLUGIN_DIR", None)
    r = subprocess.run(
        [sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(dist),
         os.path.join(SOURCE_DIR, "python")],
        capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    wheels = list(dist.glob("vask-*.whl"))
    assert len(wheels) == 1
    names = zipfile.ZipFile(wheels[0]).namelist()
    for wanted in ("vask/__init__.py", "vask/libVASK_R4_ver3.so", "vask/libVASK_R5_ver3.so"):
        assert wanted in names
    assert any(n.startswith("vask/_vask") and n.endswith(".so") for n in names)

    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    py = str(venv / "bin" / "python")
    r = subprocess.run([py, "-m", "pip", "install", "--no-index", "--no-deps", str(wheels[0])],
                       capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    code = ("import vask\n"
            "for b in ('r4', 'r5'):\n"
            "    s = vask.Scene(build=b)\n"
            "    s.run('add grid g 2 2 1')\n"
            "    print(vask.__file__, s.mesh('g').vertices.shape)\n")
    r = subprocess.run([py, "-c", code], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 2 and all(str(venv) in line and "(9, 3)" in line for line in lines)
