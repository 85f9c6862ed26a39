"""A Python program in a child process, interrupted with Ctrl-C while it waits."""
import os
import signal
import subprocess
import sys
import time


def interrupt_when_ready(program, *args):
    """Runs `program` until it prints "ready", lets it block, then sends SIGINT.

    Returns the exit status, what it printed, and the seconds from the signal to its exit."""
    child = subprocess.Popen([sys.executable, "-c", program, *args], stdout=subprocess.PIPE,
                             text=True, env=os.environ)
    for line in child.stdout:  # messages of the camera may come first
        if line.strip() == "ready":
            break
    time.sleep(0.3)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    output, _ = child.communicate(timeout=15)
    return child.returncode, output, time.monotonic() - sent
