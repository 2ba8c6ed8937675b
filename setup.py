"""Builds and installs the Python module varnolt by the CMake build: the
library and the bindings (pybind11) for the interpreter that runs this.
Nothing is downloaded: it needs CMake, a C++20 compiler, pybind11 and the
interpreter's headers (on Debian: cmake g++ pybind11-dev python3-dev)."""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    """The version project() in CMakeLists.txt gives, the only place it is written."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(varnolt VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython3_EXECUTABLE={sys.executable}", "-DVARNOLT_BUILD_TESTS=OFF",
                        "-DVARNOLT_BUILD_BENCH=OFF"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "varnolt_python", "-j", jobs],
                       check=True)
        built = next((build / "python").glob("varnolt*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


setup(
    name="varnolt",
    version=version(),
    description="Structural alignment of RNA, pseudoknots included",
    ext_modules=[Extension("varnolt", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
