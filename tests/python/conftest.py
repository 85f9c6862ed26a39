"""Fixtures shared by the Python suites."""
import logging

import pytest


class NativeMessages:
    """The camera's messages as the package's loggers receive them, at every level."""

    def __init__(self, caplog):
        self._caplog = caplog

    def take(self, category):
        """The records of logger quorvex.<category> since the last take, one "LEVEL text" line
        each."""
        name = "quorvex." + category
        lines = [f"{r.levelname} {r.getMessage()}" for r in self._caplog.records
                 if r.name == name]
        self._caplog.records[:] = [r for r in self._caplog.records if r.name != name]
        return "\n".join(lines)


@pytest.fixture
def messages(caplog):
    caplog.set_level(logging.DEBUG, logger="quorvex")
    return NativeMessages(caplog)
