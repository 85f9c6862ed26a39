"""The Python surface of QuorvexDepthCamera that needs no device: enums, classes, conversions."""
import pickle
import subprocess

import pytest

import QuorvexDepthCamera as q


def test_module_exports_the_four_names_the_board_scan_the_filters_and_the_frame_shape():
    public = {name for name in dir(q) if not name.startswith("_")}
    assert public == {"TOFOutput", "TOFConnect", "QuorvexCamera", "QuorvexFrame",
                      "scanUsbBoards", "DepthFilters", "FRAME_HEIGHT", "FRAME_WIDTH",
                      "RAW_WIDTH"}
    assert (q.FRAME_HEIGHT, q.FRAME_WIDTH, q.RAW_WIDTH) == (180, 240, 960)
    assert not hasattr(q, "DEPTH"), "enum members are reached through their enum only"


@pytest.mark.parametrize(
    "member, enum, name, value",
    [
        (q.TOFOutput.RAW, "TOFOutput", "RAW", 0),
        (q.TOFOutput.DEPTH, "TOFOutput", "DEPTH", 1),
        (q.TOFConnect.CSI, "TOFConnect", "CSI", 0),
        (q.TOFConnect.USB, "TOFConnect", "USB", 1),
    ],
)
def test_enum_members(member, enum, name, value):
    assert member.name == name and member.value == value
    assert int(member) == value and member.__index__() == value
    assert str(member) == f"{enum}.{name}"
    assert repr(member) == f"<{enum}.{name}: {value}>"
    assert member == value and hash(member) == hash(value)
    assert (member == None) is False and (member != None) is True  # noqa: E711
    assert pickle.loads(pickle.dumps(member)) == member
    assert type(member)(value) == member


def test_enum_arguments_refuse_bare_ints():
    camera = q.QuorvexCamera()
    with pytest.raises(TypeError):
        camera.init(0, q.TOFOutput.DEPTH, 0)
    with pytest.raises(TypeError):
        camera.init(q.TOFConnect.CSI, 1, 0)
    with pytest.raises(TypeError):
        camera.initFromFile(1, "camera.cfg", 37.5e6, 0)


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.init(q.TOFConnect.CSI, q.TOFOutput.DEPTH, 0.0),
        lambda c: c.init(q.TOFConnect.CSI, q.TOFOutput.DEPTH, 2**31),
        lambda c: c.init(q.TOFConnect.CSI, q.TOFOutput.DEPTH, -(2**31) - 1),
        lambda c: c.initFromFile(q.TOFOutput.DEPTH, 5, 37.5e6, 0),
        lambda c: c.initFromFile(q.TOFOutput.DEPTH, "camera.cfg", "fast", 0),
        lambda c: c.requestFrame(40000),
        lambda c: c.requestFrame(-32769),
        lambda c: c.requestFrame(1.5),
        lambda c: c.releaseFrame(5),
        lambda c: c.init(connect=q.TOFConnect.CSI, output=q.TOFOutput.DEPTH, index=0),
    ],
)
def test_unconvertible_arguments_raise_type_error_with_signature(call):
    with pytest.raises(TypeError, match="Invoked with"):
        call(q.QuorvexCamera())


def test_accepted_conversions_reach_the_camera():
    camera = q.QuorvexCamera()
    index = type("Index", (), {"__index__": lambda self: 0})()
    assert isinstance(camera.init(q.TOFConnect.CSI, q.TOFOutput.DEPTH, index), int)
    assert camera.initFromFile(q.TOFOutput.DEPTH, None, 37.5e6, 0) == -1
    for path in ("camera.cfg", b"camera.cfg"):
        assert isinstance(camera.initFromFile(q.TOFOutput.RAW, path, 37500000, 2**31 - 1), int)
    assert camera.requestFrame(32767 - 32767) is None
    assert camera.requestFrame(-32768 + 32768) is None


@pytest.mark.parametrize("name, value, error, message", [
    ("Range", 2.5, TypeError, r"^Range must be an int, not float$"),
    ("Range", 2.0, TypeError, r"^Range must be an int, not float$"),
    ("Range", True, TypeError, r"^Range must be an int, not bool$"),
    ("Range", b"2", TypeError, r"^Range must be an int, not bytes$"),
    (5, 2, TypeError, r"^a control's name must be a str, not int$"),
    ("Range", 2**63, ValueError, r"^Range takes 64-bit integers, from -9223372036854775808 to "
                                 r"9223372036854775807, not 9223372036854775808$"),
    ("Range", -2**1000, ValueError, r", not an int of 1001 bits$"),
    ("Range", 2, ValueError, r"^[^\n]+$"),  # taken: no camera is open
])
def test_control_values_that_are_not_ints_are_refused_in_one_line(name, value, error, message):
    with pytest.raises(error, match=message):
        q.QuorvexCamera().setControl(name, value)


def test_camera_without_capture():
    camera = q.QuorvexCamera()
    assert camera.start() == -1
    assert camera.requestFrame(0) is None
    assert camera.requestFrame(10) is None
    assert camera.requestFrame(-1) is None, "nothing can arrive, so it does not wait"
    assert camera.releaseFrame(None) == -1
    with pytest.raises(RuntimeError):
        camera.stop()


def test_frames_cannot_be_constructed():
    with pytest.raises(TypeError, match=r"^QuorvexDepthCamera\.QuorvexFrame: No constructor defined!$"):
        q.QuorvexFrame()


def test_signatures_are_positional():
    assert "arg0: QuorvexDepthCamera.TOFConnect" in q.QuorvexCamera.init.__doc__
    assert "-> numpy.ndarray[numpy.float32]" in q.QuorvexFrame.getDepthData.__doc__
    assert "-> numpy.ndarray[numpy.int16]" in q.QuorvexFrame.getRawData.__doc__


def test_module_finds_its_libraries_beside_itself():
    dynamic = subprocess.run(["readelf", "-d", q.__file__], capture_output=True, text=True).stdout
    assert "$ORIGIN" in dynamic


def test_module_offers_the_linker_its_init_function_only():
    table = subprocess.run(["readelf", "--dyn-syms", "--wide", q.__file__], capture_output=True,
                           text=True, check=True).stdout
    defined = {fields[7] for fields in (line.split() for line in table.splitlines())
               if len(fields) >= 8 and fields[6] != "UND" and fields[4] in ("GLOBAL", "WEAK")}
    assert defined == {"PyInit_QuorvexDepthCamera"}
