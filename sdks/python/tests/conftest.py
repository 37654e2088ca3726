# Copyright (c) Kestrix developers.
"""Makes the built module importable: $KESTRIX_BUILD/sdks/python (default: build/release)."""

import os
import pathlib
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[3]
BUILD = pathlib.Path(os.environ.get("KESTRIX_BUILD", REPO / "build" / "release")).resolve()
MODULE_DIR = BUILD / "sdks" / "python"

sys.path.insert(0, str(MODULE_DIR))


@pytest.fixture(scope="session")
def module_dir():
    return MODULE_DIR


@pytest.fixture(scope="session")
def module_file():
    return MODULE_DIR / "kestrix.abi3.so"


@pytest.fixture
def hooks():
    """The module, when it was built with KESTRIX_TEST_HOOKS; skips the test otherwise."""
    import kestrix

    if not hasattr(kestrix, "_convert_sample"):
        pytest.skip("needs a build configured with -DKESTRIX_TEST_HOOKS=ON")
    return kestrix
