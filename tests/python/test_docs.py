"""Every Python and shell block of the guide (docs/) and of the README, run against the virtual
camera as a reader would run it, from a directory laid out as a checkout with its build. A
comment line right before a block may say how: "<!-- virtual: OPTIONS -->" gives the
launcher's options, "<!-- not run: REASON -->" says why the block is not run here."""
import ast
import inspect
import json
import os
import pathlib
import re
import struct
import subprocess
import sys
from dataclasses import dataclass
from typing import Optional

import pytest

import quorvex

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIB = os.path.dirname(__import__("QuorvexDepthCamera").__file__)
LAUNCHER = os.path.join(LIB, "quorvex_virtual.py")
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
PROGRAMS = {"python", "sh"}
NOT_PROGRAMS = {"text"}  # output, files to write: shown, not run
FENCE = re.compile(r"^```(\S*)\n(.*?)^```$", re.M | re.S)
NOTE = re.compile(r"<!-- (not run|virtual): (.+) -->")
# OpenCV's Qt windows look for a desktop session bus, which can block without end on a
# machine that has none: point them at no bus at all.
NO_SESSION_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/dev/null"}


@dataclass
class Block:
    where: str
    language: str
    code: str
    note: Optional[str]  # "not run" or "virtual"
    detail: str


def blocks():
    found = []
    for page in PAGES:
        text = page.read_text()
        for match in FENCE.finditer(text):
            if match.group(1).startswith("{"):
                continue  # a directive (toctree), not code
            line = text.count("\n", 0, match.start()) + 1
            before = text[:match.start()].rstrip("\n").rsplit("\n", 1)[-1]
            note = NOTE.fullmatch(before)
            found.append(Block(f"{page.name}:{line}", match.group(1), match.group(2),
                               note.group(1) if note else None, note.group(2) if note else ""))
    return found


BLOCKS = blocks()
RUN = [pytest.param(b, id=b.where) for b in BLOCKS
       if b.language in PROGRAMS and b.note != "not run"]


def test_every_block_says_whether_it_is_a_program():
    for block in BLOCKS:
        assert block.language in PROGRAMS | NOT_PROGRAMS, \
            f"{block.where}: say the language ({sorted(PROGRAMS | NOT_PROGRAMS)})"
    assert len(RUN) >= 20, "the guide's blocks were found"


def on_the_virtual_camera(line):
    """A quorvex command the way the guide says to try it without hardware: with
    "quorvex virtual -m" in front ("quorvex virtual --usb -m" for a USB camera)."""
    words = line.split()
    if words[:1] != ["quorvex"] or words[1:2] in (["virtual"], ["replay"]):
        return line
    usb = ["--usb"] if "--connect usb" in line else []
    return " ".join(["quorvex", "virtual"] + usb + ["-m", line])


@pytest.fixture
def reader(tmp_path):
    """A reader's working directory, laid out as the checkout (examples, configuration files,
    test data) with its build, and the quorvex command on the PATH."""
    for name in ("examples", "config", "tests"):
        (tmp_path / name).symlink_to(ROOT / name)
    (tmp_path / "build").symlink_to(os.path.dirname(LIB))
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    command = bin_dir / "quorvex"
    command.write_text(f'#!/bin/sh\nexec {sys.executable} -m quorvex "$@"\n')
    command.chmod(0o755)
    return tmp_path, dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", **NO_SESSION_BUS)


@pytest.mark.parametrize("block", RUN)
def test_block_runs_on_the_virtual_camera(block, reader):
    directory, environment = reader
    if block.language == "python":
        (directory / "block.py").write_text(block.code)
        options = block.detail.split() if block.note == "virtual" else []
        command = [sys.executable, LAUNCHER] + options + ["block.py"]
    else:
        lines = [on_the_virtual_camera(line) for line in block.code.splitlines()]
        (directory / "block.sh").write_text("\n".join(lines) + "\n")
        command = ["sh", "-e", "-x", "block.sh"]
        if "quorvex view" in block.code:
            command = ["xvfb-run", "-a"] + command
    result = subprocess.run(command, capture_output=True, text=True, timeout=300,
                            cwd=directory, env=environment)
    assert result.returncode == 0, f"{block.where}\n{result.stdout}\n{result.stderr}"


# What the pages say of the package, against the package itself.

def table_rows(page, header):
    """The first cells of the rows of the table on page whose header row is header."""
    text = (ROOT / "docs" / page).read_text()
    rows = text[text.index(header + "\n"):].split("\n\n")[0].splitlines()[2:]
    return [row.split(" | ")[0].lstrip("| ") for row in rows]


def header_keys(path):
    """The settings a version-2 recording file holds, from its header."""
    with open(path, "rb") as file:
        _, _, length, _ = struct.unpack("<12sIII", file.read(24))  # magic, version, CRC
        return set(json.loads(file.read(length)))


def test_recording_guide_names_what_a_version_2_file_holds(tmp_path):
    from quorvex import recording
    from recording_files import PLANES

    recording.save(str(tmp_path / "rec.qvr"), PLANES)
    row = next(line for line in (ROOT / "docs" / "recording.md").read_text().splitlines()
               if line.startswith("| header |"))
    assert set(re.findall(r'"(\w+)": ', row)) == header_keys(tmp_path / "rec.qvr")


def test_recording_guide_names_what_a_version_1_file_may_hold(tmp_path, monkeypatch):
    # Every member load looks for in a .npz, there or not.
    from quorvex import npz_recording
    from recording_files import save_npz

    asked = set()

    class Asked(set):
        def __contains__(self, name):
            asked.add(name)
            return super().__contains__(name)

    members = npz_recording.NpzMembers
    init, header = members.__init__, members.header

    def spied_init(self, *arguments):
        init(self, *arguments)
        self.names = Asked(self.names)

    monkeypatch.setattr(members, "__init__", spied_init)
    monkeypatch.setattr(members, "header",
                        lambda self, name: (asked.add(name), header(self, name))[1])
    save_npz(tmp_path / "old.npz")
    quorvex.load(str(tmp_path / "old.npz"))
    documented = set()
    for cell in table_rows("recording.md", "| name | what it holds |"):
        documented |= set(re.findall(r"`(\w+)`", cell))
    assert documented == asked


def test_package_guide_gives_the_parameters_of_camera():
    row = next(cell for cell in table_rows("package.md", "| name | what it does |")
               if cell.startswith("`Camera("))
    call = ast.parse(row.strip("`")).body[0].value
    documented = [(keyword.arg, ast.literal_eval(keyword.value)) for keyword in call.keywords]
    parameters = list(inspect.signature(quorvex.Camera.__init__).parameters.values())[1:]
    assert documented == [(parameter.name, parameter.default) for parameter in parameters]


def test_api_reference_lists_every_exception_of_the_package():
    exported = {name for name in quorvex.__all__ if isinstance(getattr(quorvex, name), type)
                and issubclass(getattr(quorvex, name), Exception)}
    listed = set(re.findall(r"^\.\. autoexception:: quorvex\.(\w+)$",
                            (ROOT / "docs" / "api.rst").read_text(), re.M))
    assert listed == exported
