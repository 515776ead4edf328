"""Builds quillmark's extension with CMake, against libquillmark built from this source tree.

pip runs this from python/ in the project's source tree: the library comes from the tree
around it, so the package is always the library it sits beside. Every file the build makes
goes into a folder under the system's temporary folder (QUILLMARK_BUILD_DIR to choose
another), never into the source tree, and a second install reuses it.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE = Path(os.environ.get("QUILLMARK_SOURCE_DIR", HERE.parent)).resolve()


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(Quillmark VERSION ([0-9.]+)", text)
    if not match:
        sys.exit(f"{SOURCE} is not Quillmark's source tree (no project() version found)")
    return match.group(1)


def build_root():
    chosen = os.environ.get("QUILLMARK_BUILD_DIR")
    if chosen:
        return Path(chosen).resolve()
    # One folder per source tree and Python, so trees and interpreters never share a cache.
    key = f"{SOURCE}|{sys.executable}|{sysconfig.get_config_var('EXT_SUFFIX')}"
    digest = hashlib.sha256(key.encode()).hexdigest()[:12]
    return Path(tempfile.gettempdir()) / f"quillmark-python-{digest}"


BUILD = build_root()
BUILD.mkdir(parents=True, exist_ok=True)


class CMakeBuild(build_ext):
    """Builds the library, installs it into the build folder, then builds the extension."""

    def run(self):
        if not shutil.which("cmake"):
            sys.exit("quillmark needs CMake 3.21 or later to build (Debian: apt install cmake)")
        for ext in self.extensions:
            self.build_one(ext)

    def cmake(self, *args):
        print("cmake", " ".join(str(a) for a in args), flush=True)
        subprocess.run(["cmake", *map(str, args)], check=True)

    def build_one(self, ext):
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        config = os.environ.get("QUILLMARK_BUILD_TYPE", "Release")
        werror = "ON" if os.environ.get("QUILLMARK_WERROR") == "1" else "OFF"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        library, prefix, module = BUILD / "library", BUILD / "prefix", BUILD / "extension"

        # The decoder is tuned at -O2, as the native preset builds it: CMake's Release -O3
        # makes gcc 12's code of it 10 to 15% slower on text (bench_dlz).
        optimize = [f"-DCMAKE_{language}_FLAGS_RELEASE=-O2 -DNDEBUG" for language in ("C", "CXX")]
        self.cmake("-S", SOURCE, "-B", library, *generator, f"-DCMAKE_BUILD_TYPE={config}",
                   f"-DQUILL_WERROR={werror}", *optimize)
        self.cmake("--build", library, "-j", jobs, "--target", "quillmark_static",
                   "quillmark_shared")
        for component in ("library", "development"):
            self.cmake("--install", library, "--prefix", prefix, "--component", component)

        pybind11_dir = ""
        try:
            import pybind11

            pybind11_dir = pybind11.get_cmake_dir()
        except ImportError:
            pass  # Debian's pybind11-dev puts its CMake package where CMake looks anyway
        self.cmake("-S", HERE, "-B", module, *generator, f"-DCMAKE_BUILD_TYPE={config}",
                   f"-DCMAKE_PREFIX_PATH={prefix}", f"-DPython_EXECUTABLE={sys.executable}",
                   f"-DQUILLMARK_WERROR={werror}",
                   *([f"-Dpybind11_DIR={pybind11_dir}"] if pybind11_dir else []))
        self.cmake("--build", module, "-j", jobs)

        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        built = next(module.glob("_quillmark*" + sysconfig.get_config_var("EXT_SUFFIX")))
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("quillmark._quillmark", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own build and egg-info folders go with the rest, out of the source tree.
    options={
        "build": {"build_base": str(BUILD / "setuptools")},
        "egg_info": {"egg_base": str(BUILD)},
    },
)
