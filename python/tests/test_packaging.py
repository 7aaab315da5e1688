"""pyproject.toml against the build it drives: scikit-build-core is not
installed here, so `pip install .` cannot run; these checks keep its
settings to the ones scikit-build-core documents and to what the CMake
files define and install."""

import pathlib
import re

import pytest

tomllib = pytest.importorskip("tomllib")

ROOT = pathlib.Path(__file__).resolve().parents[2]

# scikit-build-core's documented [tool.scikit-build] settings (its
# configuration reference and JSON schema, 0.8 and later) that this file may use.
DOCUMENTED = {
    "cmake": {"version", "args", "define", "build-type", "source-dir", "python-hints"},
    "install": {"components", "targets", "strip"},
    "wheel": {"packages", "py-api", "install-dir", "license-files", "cmake", "platlib", "exclude"},
    "sdist": {"include", "exclude", "inclusion-mode", "reproducible", "cmake"},
    "build": {"tool-args", "targets", "verbose", "requires"},
    "logging": {"level"},
}


@pytest.fixture(scope="module")
def project():
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)


def cmake_text():
    return "\n".join(p.read_text() for p in [ROOT / "CMakeLists.txt", ROOT / "python" / "CMakeLists.txt"])


def test_settings_are_scikit_build_cores_own(project):
    assert project["build-system"]["build-backend"] == "scikit_build_core.build"
    settings = project["tool"]["scikit-build"]
    for table, values in settings.items():
        assert table in DOCUMENTED, table
        assert set(values) <= DOCUMENTED[table], (table, set(values) - DOCUMENTED[table])
    # CMake installs the package itself: nothing is copied from the source tree.
    assert settings["wheel"]["packages"] == []


def test_defines_and_components_are_the_cmake_builds(project):
    text = cmake_text()
    settings = project["tool"]["scikit-build"]
    for name, value in settings["cmake"]["define"].items():
        assert re.search(rf"(option|set)\({name}\b", text), name
        assert value in ("ON", "OFF"), (name, value)
    for component in settings["install"]["components"]:
        assert f"COMPONENT {component}" in text, component
    version = re.search(r"project\(netsize VERSION ([0-9.]+)", text).group(1)
    assert project["project"]["version"] == version
    assert (ROOT / project["project"]["readme"]).is_file()
