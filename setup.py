"""pip install . : builds the module, its two libraries and the virtual camera with CMake and
installs them beside the quorvex package (offline: pip install --no-build-isolation .)."""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))


class BuildWithCMake(build_py):
    """Runs the SDK-only CMake build, then lays the shared objects, the launcher and the pure
    Python package out side by side, as the module's $ORIGIN run path expects."""

    def run(self):
        build = os.path.join(ROOT, "build-pip")
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DQUORVEX_SDK_ONLY=ON",
                               "-DCMAKE_BUILD_TYPE=Release",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        # Every core, unless CMAKE_BUILD_PARALLEL_LEVEL sets fewer (a board short of memory).
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", build, "-j", jobs])
        os.makedirs(self.build_lib, exist_ok=True)
        for path in glob.glob(os.path.join(build, "lib", "*")):
            target = os.path.join(self.build_lib, os.path.basename(path))
            if path.endswith(".dist-info"):
                continue  # the build tree's own metadata: the wheel writes its own
            if os.path.isdir(path):
                shutil.copytree(path, target, dirs_exist_ok=True)
            elif loaded_as_is(path):
                shutil.copy2(path, target)


def loaded_as_is(path):
    """Whether the module loads the object under this name. A versioned library is loaded by
    its soname (the link lib*.so.N), so the wheel holds it once, under that name: not the
    development link lib*.so, nor the file lib*.so.N.N.N behind both."""
    name = os.path.basename(path)
    if os.path.islink(path):
        return re.fullmatch(r".+\.so\.\d+", name) is not None
    return re.fullmatch(r".+\.so\.\d+\.\d+\.\d+", name) is None


class NativeDistribution(Distribution):
    """The wheel holds compiled objects: tag it for this platform and interpreter."""

    def has_ext_modules(self):
        return True


setup(
    packages=["quorvex"],
    package_dir={"quorvex": "python/quorvex"},
    cmdclass={"build_py": BuildWithCMake},
    distclass=NativeDistribution,
    zip_safe=False,
)
