"""Fixtures for the end-to-end tests: a private zvr-emulator per test."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from emulator import Emulator  # noqa: E402


@pytest.fixture
def emulator():
    """A started emulator with nothing attached; attach with emulator.attach()."""
    if not os.environ.get("ZVR_EMULATOR_BIN"):
        pytest.skip("ZVR_EMULATOR_BIN is not set")
    emu = Emulator().start()
    yield emu
    emu.stop()
