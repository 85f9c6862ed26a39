"""Recordings that virtual CSI cameras of this process play, by node number: a camera reading
such a node hands out the recorded groups with their recorded numbers and times, once."""
from __future__ import annotations

from typing import TYPE_CHECKING, Dict, Optional

if TYPE_CHECKING:
    from .recording import Recording

_playing: Dict[int, "Recording"] = {}


def serve(index: int, recording: Optional["Recording"]) -> None:
    """/dev/video<index> now plays the recording (None: a scene, nothing recorded)."""
    if recording is None:
        _playing.pop(index, None)
    else:
        _playing[index] = recording


def recording_at(index: int) -> Optional["Recording"]:
    return _playing.get(index)
