"""A recording made without a camera: flat walls at known distances, one per group, so that a
replayed frame shows which recorded group it came from."""
import numpy as np

import QuorvexEmulator as emulator
from quorvex import recording


def planes_recording(distances, indices, stamps):
    raws = []
    for distance in distances:
        phases = emulator.encode_phases(*emulator.plane_scene(distance, 2000.0), 37.5e6, 0)
        # Raw output: the four phases of a row side by side, each sample times 16.
        raws.append((phases.astype(np.int16) << 4).transpose(1, 0, 2).reshape(180, 960))
    return recording.Recording(np.stack(raws), np.array(stamps, np.float64),
                               np.array(indices, np.int64))
