"""The build of the Python package for pip and `python3 -m build`: setuptools runs the project's
own CMake build of the extension (the target ombrel_python) and puts the result into the
package. The version is the CMake project's. Offline: pip install --no-build-isolation ."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Compile jobs when CMAKE_BUILD_PARALLEL_LEVEL does not say: a few, as on a shared machine.
DEFAULT_JOBS = "4"


def project_version():
    """The VERSION of the project() call in CMakeLists.txt, the one version of the project."""
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*ombrel-detect\s+VERSION\s+([0-9][0-9.]*)", text)
    if match is None:
        raise RuntimeError("CMakeLists.txt has no project(ombrel-detect VERSION ...)")
    return match[1]


class CMakeBuild(build_ext):
    """Configures and builds the extension with CMake, for the interpreter running pip."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DOMBREL_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", DEFAULT_JOBS)
        subprocess.run(["cmake", "--build", str(build), "--target", "ombrel_python", "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "module" / "ombrel").glob("_ombrel*.so"))
        if not built:
            raise RuntimeError("the CMake build made no ombrel/_ombrel extension (is pybind11-dev "
                               "installed, and NumPy for " + sys.executable + "?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("ombrel._ombrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
