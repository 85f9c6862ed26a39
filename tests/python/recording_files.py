"""Recording files of version 1 (the .npz that record wrote before version 2), whole or with
fields changed, for the tests of what load() reads and refuses."""
import io
import zipfile

import numpy as np

from planes_recording import planes_recording

PLANES = planes_recording([1.0, 1.5, 2.0], [7, 8, 11], [50.0, 50.033, 50.1])


def save_npz(path, recorded=PLANES, **changed):
    """A version-1 recording, some fields changed (None: left out)."""
    fields = dict(format="quorvex-recording", version=1, raw=recorded.raw,
                  timestamp=recorded.timestamp, index=recorded.index)
    np.savez(path, **{name: value for name, value in {**fields, **changed}.items()
                      if value is not None})


def save_npz_claiming(path, shape):
    """A version-1 recording whose raw member claims a shape it does not hold."""
    save_npz(path, raw=None)
    header = io.BytesIO()
    np.lib.format.write_array_header_1_0(
        header, {"descr": "<i2", "fortran_order": False, "shape": shape})
    with zipfile.ZipFile(path, "a") as archive:
        archive.writestr("raw.npy", header.getvalue() + PLANES.raw[0].tobytes())
