"""The package's checks of the numbers it hands the module: whole numbers in the range the
module takes, else refused in one line of the package's own. Nothing is converted: 2.5 is not
2, True is not 1 and b"2" is not 2, and a float is refused even with no fraction, so that
whether a value passes never depends on what a computation happened to round it to. (A
control's value the module's setControl checks so itself.)"""
from __future__ import annotations

import operator

import numpy as np

# The module waits up to this many milliseconds; a negative time-out waits without limit.
LONGEST_WAIT_MS = 32767


def whole(value: object, what: str) -> int:
    """value as an int: an int or an integer scalar (numpy's among them), never a bool;
    TypeError naming what for anything else."""
    if isinstance(value, (bool, np.bool_)) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    return operator.index(value)  # type: ignore[arg-type]


def timeout(value: object, what: str = "timeout_ms") -> int:
    """A wait in milliseconds as the module takes it: 0 to LONGEST_WAIT_MS, or -1 for any
    negative value (without limit). TypeError for what is not an int, ValueError beyond."""
    ms = whole(value, what)
    if ms > LONGEST_WAIT_MS:
        raise ValueError(f"{what} must be from 0 to {LONGEST_WAIT_MS}, or negative to wait "
                         f"without limit, not {_shown(ms)}")
    return max(ms, -1)


def _shown(number: int) -> str:
    # Python writes ints of up to about 14000 bits only (its digit limit).
    return str(number) if number.bit_length() <= 256 else f"an int of {number.bit_length()} bits"
