# Copyright (c) Kestrix developers.
"""The release module as a user gets it: `pip install .` into a venv, offline, with setuptools
driving CMake (release configuration, no test hooks), then imported from the venv. It has exactly
the described names: no test hook, no version attribute, the methods of Kestrix in order; the
distribution provides that module and nothing else.

KESTRIX_RELEASE_BUILD names a build tree without hooks to build in (scripts/test makes one), so
that the install compiles nothing new; without it the install builds from scratch (a few
minutes)."""

import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from surface import METHODS, PUBLIC

REPO = pathlib.Path(__file__).resolve().parents[3]

INSPECT = textwrap.dedent("""
    import importlib.metadata, json, kestrix
    print(json.dumps({
        "file": kestrix.__file__,
        "provided": sorted(name for name, dists in
                           importlib.metadata.packages_distributions().items()
                           if "kestrix" in dists),
        "names": [n for n in vars(kestrix) if not n.startswith("__")],
        "dir": dir(kestrix),
        "methods": [n for n in vars(kestrix.Kestrix) if not n.startswith("__")],
    }))
""")


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """What the venv's interpreter sees of the installed module."""
    venv = tmp_path_factory.mktemp("venv") / "V"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    env = dict(os.environ)
    if os.environ.get("KESTRIX_RELEASE_BUILD"):
        env["KESTRIX_CMAKE_BUILD_DIR"] = str(pathlib.Path(os.environ["KESTRIX_RELEASE_BUILD"])
                                             .resolve())
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-index",
                          "--no-build-isolation", str(REPO)],
                         cwd=REPO, env=env, capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    # Run from elsewhere, so that nothing but the venv can provide the module.
    run = subprocess.run([str(venv / "bin" / "python"), "-I", "-c", INSPECT],
                         cwd=venv, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return venv, json.loads(run.stdout)


def test_installs_into_the_venv_as_a_stable_abi_module(installed):
    venv, seen = installed
    path = pathlib.Path(seen["file"])
    assert path.name == "kestrix.abi3.so"
    assert venv in path.parents


def test_distribution_provides_the_module_alone(installed):
    """What the installed metadata says the distribution provides: no folder of the C++ sources
    (a `types` of ours would claim the standard library's name)."""
    _, seen = installed
    assert seen["provided"] == ["kestrix"]


def test_release_module_has_exactly_the_described_names(installed):
    _, seen = installed
    assert seen["names"] == PUBLIC
    assert not any(n.startswith("_") and not n.startswith("__") for n in seen["dir"])
    assert "_redirect" not in seen["dir"] and "__version__" not in seen["dir"]
    assert seen["methods"] == METHODS
