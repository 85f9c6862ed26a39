"""The programs the suites run on the publisher's side: the quorvex command, or a Python program,
under the virtual camera, with Cyclone DDS kept on the side's end of the pair."""
from __future__ import annotations

import os
import subprocess
from typing import List, Sequence

from ros_network import Side, cyclone_environment

PYTHON = "/usr/bin/python3"


def under_virtual_camera(side: Side, virtual: List[str], program: List[str], domain: int = 0,
                         python_path: Sequence[str] = (), **popen: object) -> subprocess.Popen:
    """quorvex virtual VIRTUAL... PROGRAM... started in side's namespace on the ROS domain,
    with python_path instead of PYTHONPATH when given."""
    environment = dict(os.environ, **cyclone_environment(side, domain))
    if python_path:
        environment["PYTHONPATH"] = os.pathsep.join(python_path)
    return subprocess.Popen(
        side.command([PYTHON, "-m", "quorvex", "virtual", *virtual, *program]),
        env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)


def ros2_command(side: Side, arguments: List[str], domain: int = 0,
                 python_path: Sequence[str] = ()) -> subprocess.Popen:
    """quorvex virtual -m quorvex ros2 ARGUMENTS... on the virtual CSI camera."""
    return under_virtual_camera(side, [], ["-m", "quorvex", "ros2", *arguments], domain,
                                python_path)
