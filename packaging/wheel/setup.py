# SPDX-License-Identifier: MIT
"""The wheel that carries its libraries: the module, the kernel and the host
library lie in the package's folder (scripts/make-wheel.sh puts them there),
so the wheel is one for the platform, not for every one. The package's
metadata is pyproject.toml's; nothing in the wheel depends on the Python
version or its ABI (the libraries are loaded through ctypes)."""

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel


class WithLibraries(Distribution):
    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(
    distclass=WithLibraries,
    cmdclass={"bdist_wheel": PlatformWheel},
    package_data={"xbmfilter": ["*.so"]},
)
