"""A replay streams its recording from the file: the memory it takes does not grow with the
recording's length, in either version of the file."""
import os
import subprocess
import sys

import numpy as np
import pytest

from planes_recording import planes_recording
from quorvex import recording

# Reads every replayed frame through the package, then tells its peak resident memory (kB):
# VmHWM, since ru_maxrss carries on the peak of the test's own process, whose memory the
# child shares between vfork and exec.
PLAYER = """
import quorvex
with quorvex.Camera() as camera:
    played = sum(1 for _ in camera.frames(count=1000000))
with open("/proc/self/status") as status:
    peak = next(line.split()[1] for line in status if line.startswith("VmHWM:"))
print(played, peak)
"""
SHORT = 30
# A host too slow for the replay's rate (an emulated processor, QUORVEX_UNTIMED) misses some of
# its groups, as a program slower than a camera misses frames; the memory is the same.
EVERY_GROUP_READ = not os.environ.get("QUORVEX_UNTIMED")


def write(path, groups, version):
    planes = planes_recording([1.0, 1.5, 2.0], [0, 1, 2], [0.0, 0.1, 0.2])
    raw = np.stack([planes.raw[k % 3] for k in range(groups)])
    stamps, indices = np.arange(groups) / 30.0, np.arange(groups)
    if version == 1:
        np.savez_compressed(path, format="quorvex-recording", version=1, raw=raw,
                            timestamp=stamps, index=indices)
    else:
        recording.save(path, recording.Recording(raw, stamps, indices))


def peak_kb(tmp_path, path):
    player = tmp_path / "player.py"
    player.write_text(PLAYER)
    result = subprocess.run([sys.executable, "-m", "quorvex", "virtual", "--fps", "166",
                             "--replay", path, str(player)], capture_output=True, text=True,
                            timeout=120, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    played, peak = map(int, result.stdout.split())
    return played, peak


@pytest.mark.parametrize("version", [1, 2])
def test_replay_memory_does_not_grow_with_the_recording(tmp_path, version):
    peaks = {}
    for groups in (SHORT, 10 * SHORT):
        path = str(tmp_path / f"{groups}.npz")  # numpy adds .npz to any other name
        write(path, groups, version)
        played, peaks[groups] = peak_kb(tmp_path, path)
        assert played == groups if EVERY_GROUP_READ else 0 < played <= groups
        os.unlink(path)
    # Ten times the groups: 100 MB more if they were all held, 1.5 x + 16 MB allowed.
    assert peaks[10 * SHORT] < 1.5 * peaks[SHORT] + 16 * 1024, peaks
