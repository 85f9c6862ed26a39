"""Runs the Fast DDS listener (ros2_wire_listener) on the listener's side and reads back what
it received."""
from __future__ import annotations

import json
import os
import subprocess
from dataclasses import dataclass
from typing import Dict, List, Sequence

import numpy as np

from ros_network import Side, fast_dds_profile

LISTENER = os.environ.get("QUORVEX_WIRE_LISTENER", "")
HEIGHT, WIDTH = 180, 240


@dataclass
class Received:
    summary: dict
    directory: str

    def space(self, namespace: str) -> dict:
        return self.summary["namespaces"][namespace]

    def rate(self, namespace: str, topic: str) -> float:
        """Messages a second between the topic's first and last one."""
        count = self.space(namespace)["topics"][topic]
        return (count["count"] - 1) / max(count["last"] - count["first"], 1e-9)

    def kept(self, namespace: str) -> Dict[str, np.ndarray]:
        """The depth, amplitude and cloud of one capture stamp, as float32 arrays."""
        base = os.path.join(self.directory, namespace.replace("/", "_"))
        shapes = {"depth": (HEIGHT, WIDTH), "amplitude": (HEIGHT, WIDTH),
                  "cloud": (HEIGHT, WIDTH, 3)}
        return {name: np.fromfile(f"{base}.{name}.f32", dtype="<f4").reshape(shape)
                for name, shape in shapes.items()}


def start(side: Side, directory: str, namespaces: List[str], seconds: float,
          options: Sequence[str] = ()) -> subprocess.Popen:
    """The listener, started on side with options (--domain N, --best-effort); it says
    "listening" once its readers exist."""
    environment = dict(os.environ, **fast_dds_profile(side, os.path.join(directory, "fast.xml")))
    listener = subprocess.Popen(
        side.command([LISTENER, "--out", directory, "--seconds", str(seconds), *options,
                      *namespaces]),
        env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert listener.stdout.readline().strip() == "listening"
    return listener


def finish(listener: subprocess.Popen, directory: str, timeout: float) -> Received:
    """Waits for the listener to end and reads its summary."""
    _, errors = listener.communicate(timeout=timeout)
    assert listener.returncode == 0, errors
    with open(os.path.join(directory, "summary.json"), encoding="utf-8") as summary:
        return Received(json.load(summary), directory)
