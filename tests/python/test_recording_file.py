"""Recording files as load() judges them: every field has a rule and a file breaking one is
refused with ValueError naming it, before anything large is allocated; a file cut short reads
back up to its last whole group; what is not a regular file is refused at once."""
import json
import os
import struct
import subprocess
import sys
import threading
import time
import zlib

import numpy as np
import pytest

import quorvex
from quorvex import recording
from recording_files import PLANES, save_npz, save_npz_claiming



def group_file(path, metadata=None, version=2):
    """A version-2 recording of PLANES; its header's metadata and version as given."""
    recording.save(path, PLANES)
    data = bytearray(open(path, "rb").read())
    if metadata is not None or version != 2:
        _, _, length, _ = struct.unpack_from("<12sIII", data)
        text = json.dumps(metadata).encode() if metadata is not None else data[24:24 + length]
        data[:24 + length] = struct.pack("<12sIII", b"QUORVEX-REC\n", version, len(text),
                                         zlib.crc32(text)) + text
    open(path, "wb").write(bytes(data))
    return data


def header_of(metadata_fields):
    return dict(dict(height=180, width=960, frequency=37.5e6, controls={}, filters=""),
                **metadata_fields)


REFUSED = [
    ("format of another program", lambda p: save_npz(p, format="depth-frames"),
     r"format must be 'quorvex-recording', not 'depth-frames'"),
    ("version 1.5", lambda p: save_npz(p, version=1.5),
     r"version must be an integer .* not 1\.5"),
    ("version '1'", lambda p: save_npz(p, version="1"),
     r"version must be an integer .* not '1'"),
    ("version True", lambda p: save_npz(p, version=True),
     r"version must be an integer .* not True"),
    ("version 3", lambda p: group_file(p, version=3), r"version must be an integer .* not 3"),
    ("index of text", lambda p: save_npz(p, index=np.array(["7", "8", "11"])),
     r"index must be one integer number per group"),
    ("index going back", lambda p: save_npz(p, index=np.array([7, 8, 3])),
     r"index must be group numbers from 0 up, increasing"),
    ("index below 0", lambda p: save_npz(p, index=np.array([-1, 0, 1])),
     r"index must be group numbers from 0 up"),
    ("timestamp NaN", lambda p: save_npz(p, timestamp=np.array([50.0, np.nan, 50.1])),
     r"timestamp must be finite seconds, not nan"),
    ("timestamp of text", lambda p: save_npz(p, timestamp=np.array(["a", "b", "c"])),
     r"timestamp must be one floating-point number per group"),
    ("frequency of text", lambda p: save_npz(p, frequency=np.array("fast")),
     r"frequency must be a number of Hz above 0, not 'fast'"),
    ("frequency below 0", lambda p: save_npz(p, frequency=np.float64(-37.5e6)),
     r"frequency must be a number of Hz above 0"),
    ("control value 1.5", lambda p: save_npz(p, control_names=np.array(["Range"]),
                                             control_values=np.array([1.5])),
     r"control_names and control_values must be names and whole numbers"),
    ("control value beyond 32 bits",
     lambda p: save_npz(p, control_names=np.array(["Range"]), control_values=np.array([2 ** 40])),
     r"controls must map names to 32-bit whole numbers"),
    ("control value true in the header",
     lambda p: group_file(p, header_of({"controls": {"Range": True}})),
     r"controls must map names to 32-bit whole numbers"),
    ("filters unknown", lambda p: group_file(p, header_of({"filters": "sharpen"})),
     r"its depth filters: unknown depth filter 'sharpen'"),
    ("groups of another size", lambda p: group_file(p, header_of({"width": 640})),
     r"its groups must be 180 x 960 samples"),
    ("raw of floats", lambda p: save_npz(p, raw=PLANES.raw.astype(np.float32)),
     r"raw must be \(N, 180, 960\) int16"),
    ("raw claiming 100000 groups", lambda p: save_npz_claiming(p, (100000, 180, 960)),
     r"raw claims shape \(100000, 180, 960\) of int16, which the archive does not hold"),
    ("empty", lambda p: open(p, "wb").close(), r"is empty: not a quorvex recording"),
    ("a header cut short", lambda p: open(p, "wb").write(b"QUORVEX-R"),
     r"is cut short in its header"),
    ("a directory", os.mkdir, r"is a directory, not a regular file"),
]


@pytest.mark.parametrize("make, refusal", [row[1:] for row in REFUSED],
                         ids=[row[0] for row in REFUSED])
def test_a_field_breaking_its_rule_is_refused_by_name(tmp_path, make, refusal):
    path = str(tmp_path / "damaged.npz")
    make(path)
    with pytest.raises(ValueError, match=refusal):
        quorvex.load(path)


def test_a_fifo_is_refused_at_once(tmp_path):
    path = str(tmp_path / "pipe.npz")
    os.mkfifo(path)
    # A reader that waited for a writer would be let go after 5 s, and still be wrong.
    writer = threading.Timer(5, lambda: os.close(os.open(path, os.O_WRONLY)))
    writer.start()
    began = time.monotonic()
    try:
        with pytest.raises(ValueError, match="pipe.npz is a FIFO, not a regular file"):
            quorvex.load(path)
        assert time.monotonic() - began < 1
    finally:
        writer.cancel()
        if writer.is_alive() or not writer.finished.is_set():
            os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))


@pytest.mark.parametrize("damage, groups", [
    ("cut in the last group", 2),
    ("cut in the first group", 0),
    ("a byte of the second group changed", 1),
])
def test_a_damaged_group_file_reads_up_to_its_last_whole_group(tmp_path, caplog, damage, groups):
    path = str(tmp_path / "cut.qvr")
    data = group_file(path)
    starts = [24 + struct.unpack_from("<12sIII", data)[2]]  # each group: length, crc, body
    while starts[-1] < len(data):
        starts.append(starts[-1] + 8 + struct.unpack_from("<I", data, starts[-1])[0])
    if damage == "cut in the last group":
        data = data[:starts[3] - 100]
    elif damage == "cut in the first group":
        data = data[:starts[0] + 30]
    else:
        data[starts[1] + 50] ^= 0xFF
    open(path, "wb").write(bytes(data))
    if groups == 0:
        with pytest.raises(ValueError, match="holds no whole group"):
            quorvex.load(path)
        return
    kept = quorvex.load(path)
    assert list(kept.index) == [7, 8, 11][:groups]
    np.testing.assert_array_equal(np.asarray(kept.raw), PLANES.raw[:groups])
    assert "not a whole group (the recording was cut short)" in caplog.text


def test_a_replay_of_a_damaged_file_says_why_and_not_to_start_the_virtual_camera(tmp_path):
    path = str(tmp_path / "damaged.npz")
    save_npz(path, version=1.5)
    with pytest.raises(quorvex.CameraError) as refused:
        quorvex.Camera(index=2, replay=path).open()
    assert "version must be an integer" in str(refused.value)
    assert "quorvex virtual" not in str(refused.value)


def test_a_replay_under_the_usb_boards_alone_asks_for_the_csi_camera_beside_them(tmp_path):
    path = str(tmp_path / "planes.qvr")
    recording.save(path, PLANES)
    program = tmp_path / "replaying.py"
    program.write_text(f"import quorvex\nquorvex.Camera(index=2, replay={path!r}).open()\n")
    alone = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    result = subprocess.run([sys.executable, "-m", "quorvex", "virtual", "--usb", str(program)],
                            capture_output=True, text=True, timeout=60, env=alone)
    assert "CameraError: cannot replay" in result.stderr
    assert "start the program with quorvex virtual, with --also-csi beside --usb" in result.stderr
