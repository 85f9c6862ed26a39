"""The signals that ask a program to stop: SIGINT (Ctrl-C), SIGTERM (systemd, kill) and SIGHUP
(its terminal went away). In the quorvex command each one raises Interrupted, a
KeyboardInterrupt, from the moment the package starts loading, so that any stop keeps what was
taken, removes what is temporary and ends with one line and the exit status 128 + the signal's
number (130, 143, 129)."""
from __future__ import annotations

import os
import signal
import sys
import threading
from contextlib import contextmanager
from typing import Iterator, List

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# How a process is started as the quorvex command or its launcher: python -m MODULE, or a script.
_COMMAND_MODULES = ("quorvex", "quorvex.cli", "quorvex.virtual")
_COMMAND_SCRIPTS = ("quorvex", "quorvex_virtual.py")


class Interrupted(KeyboardInterrupt):
    """A stop signal arrived; ``status`` is the exit status it calls for."""

    def __init__(self, signum: int):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum
        self.status = 128 + signum


def status_of(stop: KeyboardInterrupt) -> int:
    """The exit status for a stop: a plain KeyboardInterrupt is Ctrl-C's."""
    return stop.status if isinstance(stop, Interrupted) else 128 + signal.SIGINT


def _interrupt(signum: int, frame: object) -> None:
    raise Interrupted(signum)


@contextmanager
def held() -> Iterator[List[int]]:
    """Within, stop signals are only noted (the list of their numbers), so that the work
    within is not cut short; the handlers before are back after it."""
    caught: List[int] = []
    if threading.current_thread() is not threading.main_thread():
        yield caught
        return
    previous = {number: signal.signal(number, lambda signum, frame: caught.append(signum))
                for number in STOP_SIGNALS}
    try:
        yield caught
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def guard_the_command() -> None:
    """In the quorvex command's process only (not a program importing the package): from now
    on stop signals raise Interrupted, and one that no code catches, as while the package is
    still loading, ends the process with one line instead of a traceback."""
    started = sys.orig_argv
    modules = [started[i + 1] for i, word in enumerate(started[:-1]) if word == "-m"]
    if not (set(modules) & set(_COMMAND_MODULES) or
            os.path.basename(sys.argv[0]) in _COMMAND_SCRIPTS):
        return
    for number in STOP_SIGNALS:
        signal.signal(number, _interrupt)
    shown = sys.excepthook

    def one_line(kind, error, traceback):  # type: ignore[no-untyped-def]
        if not isinstance(error, KeyboardInterrupt):
            shown(kind, error, traceback)
            return
        try:
            sys.stdout.flush()
        except (OSError, ValueError):
            pass  # output that cannot be written is no reason to go on
        print(f"quorvex: interrupted ({error or 'SIGINT'})", file=sys.stderr, flush=True)
        # The interpreter itself would exit 130 whatever the signal.
        os._exit(status_of(error))

    sys.excepthook = one_line
