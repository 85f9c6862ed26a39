"""Mistakes on a command line, each told in one line with what to do, before any work starts."""
from __future__ import annotations

import argparse
import math
import os
from typing import Callable, NoReturn, Optional, Sequence


class UsageError(Exception):
    """The command line asks for something that cannot be done; the message says what to do."""


class OneLineParser(argparse.ArgumentParser):
    """An argument parser that reports a mistake in one line and points at --help, instead of
    printing the whole usage text above it."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: {message} (see {self.prog} --help)\n")


def whole_number(low: int, high: Optional[int] = None,
                 unit: str = "") -> Callable[[str], int]:
    """An argument type: a whole number from low to high (no limit above when high is None)."""
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
        if high is None and value < low:
            raise argparse.ArgumentTypeError(f"must be at least {low}, not {value}")
        if high is not None and not low <= value <= high:
            raise argparse.ArgumentTypeError(f"{value} is outside {low} to {high}{unit}")
        return value
    return parse


def finite_number(above: Optional[float] = None) -> Callable[[str], float]:
    """An argument type: a finite number (not nan or inf), greater than above if given."""
    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        if not math.isfinite(value):
            raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
        if above is not None and value <= above:
            raise argparse.ArgumentTypeError(f"must be above {above:g}, not {text}")
        return value
    return parse


def check_output(path: str, suffixes: Sequence[str], option: str) -> None:
    """Raises UsageError unless path can be written as one of the known file types: checked
    before capturing, so that no frames are taken for a file that cannot be written."""
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in suffixes:
        raise UsageError(f"{option} must end in {', '.join(suffixes)}, not {path!r}")
    directory = os.path.dirname(path) or "."
    if not os.path.isdir(directory):
        raise UsageError(f"{option} {path}: the directory {directory} does not exist "
                         "(create it first)")
    if os.path.isdir(path):
        raise UsageError(f"{option} {path} is a directory: give a file name")
    if not os.access(directory, os.W_OK | os.X_OK) or \
            (os.path.exists(path) and not os.access(path, os.W_OK)):
        raise UsageError(f"{option} {path}: no permission to write there")


def check_input(path: str, option: str) -> None:
    """Raises UsageError unless path is something to read (a file or a pipe)."""
    if not os.path.exists(path):
        raise UsageError(f"{option} {path}: no such file")
    if os.path.isdir(path):
        raise UsageError(f"{option} {path} is a directory: give a file")
    if not os.access(path, os.R_OK):
        raise UsageError(f"{option} {path}: no permission to read it")
