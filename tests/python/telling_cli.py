"""The quorvex command, telling on stdout each frame it has kept (with its process id, which
xvfb-run hides), so that a test presses Ctrl-C mid-capture without guessing when that is."""
import os
import sys

import quorvex
from quorvex import cli

frames = quorvex.Camera.frames


def telling(camera, *args, **kwargs):
    for frame in frames(camera, *args, **kwargs):
        yield frame
        print("kept", os.getpid(), flush=True)  # the command asks for the next: it kept this one


quorvex.Camera.frames = telling
sys.exit(cli.main())
