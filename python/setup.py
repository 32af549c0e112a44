"""Builds the wheel: the module and both plug-in libraries, made by the
project's CMake build (pybind11's CMake helpers), beside the package's
__init__.py. Needs no network:

    /usr/bin/python3 -m build --no-isolation --wheel python/

It builds in the folder VASK_CMAKE_BUILD_DIR names, else in the source
tree's out/ when scripts/run-tests.sh has configured it there, else in a
folder of its own under build/, configured here."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent.parent
LIBRARIES = ["libVASK_R4_ver3.so", "libVASK_R5_ver3.so"]


class cmake_build(build_ext):
    def build_extension(self, ext):
        folder = os.environ.get("VASK_CMAKE_BUILD_DIR")
        if not folder and (SOURCE / "out" / "CMakeCache.txt").is_file():
            folder = str(SOURCE / "out")
        if folder:
            out = Path(folder).resolve()
        else:
            out = Path(self.build_temp).resolve() / "cmake"
            args = ["-DVASK_TESTS=OFF", "-DVASK_BENCH=OFF", "-DVASK_TOOLS=ON", "-DCMAKE_BUILD_TYPE=Release",
                    f"-DPYTHON_EXECUTABLE={sys.executable}"]
            if shutil.which("ccache"):
                args.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
            subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(out), *args], check=True)
        jobs = os.environ.get("VASK_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(out), "--target", "vask_python", "-j", jobs], check=True)
        built = out / "python" / "vask"
        module = next(built.glob("_vask*.so"), None)
        if module is None:
            sys.exit(f"the build made no module in {built} (is pybind11-dev installed?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(module, target)
        for name in LIBRARIES:
            shutil.copyfile(built / name, target.parent / name)


setup(ext_modules=[Extension("vask._vask", sources=[])], cmdclass={"build_ext": cmake_build})
