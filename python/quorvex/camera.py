"""The camera as a context manager and an iterator of frames."""
from __future__ import annotations

import logging
import threading
import time
import weakref
from dataclasses import dataclass
from typing import TYPE_CHECKING, Dict, Iterator, Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

import QuorvexDepthCamera as native

from . import arguments
from . import filters as depth_filters
from . import playback
from .camera_options import default_connect

if TYPE_CHECKING:
    from .recording import Recording

log = logging.getLogger("quorvex")

HEIGHT, WIDTH, RAW_WIDTH = native.FRAME_HEIGHT, native.FRAME_WIDTH, native.RAW_WIDTH
DEFAULT_FREQUENCY = 37.5e6
# The modulation frequency each measuring range (the Range control, metres) selects: the
# unambiguous range of continuous-wave ToF is c / 2f.
RANGE_FREQUENCIES = {4: 37.5e6, 2: 75e6}
# How often a camera that went away is looked for: a look costs a millisecond or two (a USB
# bus scan, a CSI node's open), and a camera back waits for the next one.
RECONNECT_POLL_S = 0.02
# How far the capture times of the frames on either side of a reconnection may disagree with
# the host's clock and still tell the time away: a USB board's clock is set anew at each open.
STAMP_TRUST_S = 0.5
_CONNECTIONS = {"csi": native.TOFConnect.CSI, "usb": native.TOFConnect.USB}
_OUTPUTS = {"depth": native.TOFOutput.DEPTH, "raw": native.TOFOutput.RAW}


class CameraError(RuntimeError):
    """The camera could not be opened, started or read; the message is the camera's reason."""


class Timeout(CameraError):
    """No frame arrived within the time-out."""


class Disconnected(CameraError):
    """The camera was unplugged (or its driver went away): open it again once it is back."""


class EndOfRecording(CameraError):
    """A replayed recording has handed out its last group (frames() just ends)."""


@dataclass(frozen=True)
class Control:
    """A control a camera offers: it takes values from ``minimum`` to ``maximum`` in steps of
    ``step``; ``value`` is its value when the camera was asked."""

    name: str
    minimum: int
    maximum: int
    step: int
    default: int
    value: int


class Frame:
    """One captured group: depth and amplitude (depth output) or raw phase samples (raw
    output), with its group number and capture time.

    A frame is lent by its camera until it is released (by ``release()``, by asking the
    camera's ``frames()`` for the next one, or when the camera closes). The arrays are read
    when first asked for; frames from ``frames()`` fill arrays that it reuses for the next
    frame it hands the same thread, so keep ``.copy()`` of an array that must outlive its frame.
    """

    def __init__(self, camera: "Camera", handle: native.QuorvexFrame,
                 buffers: Optional[dict] = None):
        self._camera = camera
        self._handle: Optional[native.QuorvexFrame] = handle
        self._buffers = buffers
        self._arrays: dict = {}
        self.index: int = handle.getIndex()
        """Number of the group among those captured since the camera started; a gap shows
        groups that were dropped because the program read more slowly than the camera."""
        self.timestamp: float = handle.getTimestamp()
        """Capture time of the group in seconds, from the sensor (monotonic clock for CSI)."""

    def _array(self, name: str, getter: str) -> npt.NDArray:
        if name not in self._arrays:
            if self._handle is None:
                raise CameraError(f"frame {self.index} was released; read its arrays before")
            method = getattr(self._handle, getter)
            out = None if self._buffers is None else self._buffers.get(name)
            try:
                self._arrays[name] = method(out) if out is not None else method()
            except ValueError as error:
                raise CameraError(str(error)) from None
        return self._arrays[name]

    @property
    def depth(self) -> npt.NDArray[np.float32]:
        """Radial distance along each pixel's ray in metres, (180, 240) float32."""
        return self._array("depth", "getDepthData")

    @property
    def amplitude(self) -> npt.NDArray[np.float32]:
        """Signal amplitude, (180, 240) float32: low values mean untrustworthy depth."""
        return self._array("amplitude", "getAmplitudeData")

    @property
    def raw(self) -> npt.NDArray[np.int16]:
        """Raw output: (180, 960) int16, row r holding phases 0..3 of sensor row r."""
        return self._array("raw", "getRawData")

    def release(self) -> None:
        """Gives the frame back to the camera; arrays already read stay valid."""
        if self._handle is not None:
            self._camera._native.releaseFrame(self._handle)
            self._handle = None

    def __repr__(self) -> str:
        state = "released" if self._handle is None else "lent"
        return (f"<quorvex.Frame index={self.index} timestamp={self.timestamp:.6f} "
                f"output={self._camera.output} {state}>")


# The arrays of a frame by name, with their shapes and types.
_FRAME_ARRAYS = {"depth": ((HEIGHT, WIDTH), np.float32),
                 "amplitude": ((HEIGHT, WIDTH), np.float32),
                 "raw": ((HEIGHT, RAW_WIDTH), np.int16)}


class _Frames:
    """The iterator ``Camera.frames()`` returns. Each thread that takes frames from it has
    arrays of its own, which its frames fill and reuse, and its frame is released when it asks
    for the next one or the iterator ends: threads sharing one iterator, or each iterating its
    own, never see each other's samples. count bounds the frames of all its threads together.
    """

    def __init__(self, camera: "Camera", timeout_ms: int, count: Optional[int]) -> None:
        # By thread: the frame lent to it, and the arrays its frames fill.
        self._lent: Dict[int, Frame] = {}
        self._buffers: Dict[int, dict] = {}
        self._turn = threading.Lock()
        self._ended = False
        self._camera = camera
        self._timeout_ms = arguments.timeout(timeout_ms)
        self._left = None if count is None else arguments.whole(count, "count")
        if self._left is not None and self._left < 0:
            raise ValueError(f"count must be 0 or more, not {self._left}")

    def __iter__(self) -> "_Frames":
        return self

    def __next__(self) -> Frame:
        me = threading.get_ident()
        self._release(me)
        with self._turn:
            if self._ended or self._left == 0:
                raise StopIteration
            if self._left is not None:
                self._left -= 1
            if me not in self._buffers:
                self._buffers[me] = {name: np.empty(shape, dtype) for name, (shape, dtype)
                                     in _FRAME_ARRAYS.items()}
            buffers = self._buffers[me]
        try:
            frame = self._camera._take(self._timeout_ms, buffers)
        except EndOfRecording as end:
            log.info("%s", end)
            self._ended = True
            raise StopIteration from None
        except BaseException:
            with self._turn:  # no frame taken: the count has it still to come
                if self._left is not None:
                    self._left += 1
            raise
        self._lent[me] = frame
        return frame

    def _release(self, thread: int) -> None:
        with self._turn:
            frame = self._lent.pop(thread, None)
        if frame is not None:
            frame.release()

    def close(self) -> None:
        """Releases every frame lent from it; frames it hands out after are lent again."""
        for thread in list(self._lent):
            self._release(thread)

    def __del__(self) -> None:
        self.close()


class Camera:
    """A ToF camera: ``connect`` "csi" (the node /dev/video<index>) or "usb" (the index-th
    USB board, with the built-in configuration or the configuration file ``config``),
    ``output`` "depth" or "raw". ``frequency`` is the modulation frequency in Hz: with
    ``config``, the one the file programs (default 37.5 MHz); without, 37.5e6 (measuring up
    to 4 m, the default) or 75e6 (up to 2 m), which the camera's Range control selects.
    ``controls`` sets controls by name when the camera opens (see ``controls`` and
    ``set_control``). ``filters`` (a ``filters.Chain``, a list of filters, or a text for
    ``filters.parse`` such as "default") runs on the capture thread on every depth frame:
    ``frame.depth`` is then filtered, NaN where a filter found it invalid (``set_filters``
    changes them while the camera runs). A replayed recording made with filters runs them
    unless ``filters`` is given.

    With ``reconnect=True`` a camera that is unplugged is waited for and opened again once it
    is back (a USB board by its serial number, on whatever index it comes back; a CSI camera
    when its node is back), with its controls set again as they were; the frames go on, the
    groups missed showing as a gap in ``index``, and the logger says "disconnected" and
    "reconnected". Without it (the default: a program that does not expect a gap should hear
    of it) ``frame()`` and ``frames()`` raise ``Disconnected``.

    Use it in a ``with`` block, which opens and starts the camera and always stops it, or call
    ``open()`` and ``close()``. Failures raise ``CameraError`` with the camera's reason.

    ``replay`` names a recording (``quorvex record``) to play through a virtual CSI camera at
    /dev/video<index> instead; the program must run under the virtual camera
    (``quorvex virtual program.py``). A camera on a node that plays a recording (this way or
    through ``quorvex replay``) hands out each recorded group once, with its recorded group
    number and time, and then ends: frames() stops, frame() raises EndOfRecording.
    """

    def __init__(self, connect: Optional[str] = None, output: str = "depth", index: int = 0,
                 config: Optional[str] = None, frequency: Optional[float] = None,
                 replay: Optional[str] = None, serial: Optional[str] = None,
                 controls: Optional[Mapping[str, int]] = None, reconnect: bool = False,
                 filters: Union[depth_filters.Chain, Sequence[depth_filters.Filter], str,
                                None] = None):
        if connect is None:
            # A replay plays through a virtual CSI camera, whatever the environment says.
            connect = ("usb" if serial is not None else "csi" if replay is not None
                       else default_connect())
        if serial is not None and connect != "usb":
            raise ValueError("a serial number names a USB camera board: use connect='usb'")
        if serial is not None and index != 0:
            raise ValueError("give a USB camera board's serial number or its index, not both")
        if connect not in _CONNECTIONS:
            raise ValueError(f"connect must be one of {sorted(_CONNECTIONS)}, not {connect!r}")
        if output not in _OUTPUTS:
            raise ValueError(f"output must be one of {sorted(_OUTPUTS)}, not {output!r}")
        if config is not None and connect != "usb":
            raise ValueError("a configuration file describes a USB camera: use connect='usb'")
        wanted = dict(controls or {})
        if frequency is not None and config is None:
            ranges = {hz: metres for metres, hz in RANGE_FREQUENCIES.items()}
            if frequency not in ranges:
                raise ValueError(f"without a configuration file the modulation frequency is "
                                 f"37.5e6 (4 m) or 75e6 (2 m), not {frequency:g}")
            wanted.setdefault("Range", ranges[frequency])
        self.connect, self.output, self.index = connect, output, index
        self.serial = serial
        self.config = config
        self.frequency = DEFAULT_FREQUENCY if frequency is None else frequency
        self.replay = replay
        self._wanted = wanted
        self.reconnect = reconnect
        self.filters = None if filters is None else depth_filters.chain_of(filters)
        # What tells a frame's index across reconnections: the number added to the camera's
        # own, the first (index, capture time) handed out since the camera last opened, the
        # last (index, capture time, host time), and the group period seen.
        self._index_base = 0
        self._first: Optional[tuple] = None
        self._last: Optional[tuple] = None
        self._period = 0.0
        self._reconnected = False
        self._player: Optional[object] = None
        self._recording: Optional["Recording"] = None
        self._native = native.QuorvexCamera()
        self._running = False
        self._iterators: "weakref.WeakSet[_Frames]" = weakref.WeakSet()

    def __repr__(self) -> str:
        where = f"/dev/video{self.index}" if self.connect == "csi" else f"USB board {self.index}"
        if self.serial is not None:
            where = f"USB board {self.serial}"
        state = "running" if self._running else "closed"
        return f"<quorvex.Camera {where} output={self.output} {state}>"

    def _fail(self, what: str) -> CameraError:
        # The exception is the report: the camera logged its reason at level debug only.
        reason = self._native.getLastError() or "no reason given"
        return CameraError(f"{what}: {reason}")

    def open(self) -> "Camera":
        """Opens and starts the camera; raises CameraError with the reason when it cannot."""
        if self._running:
            return self
        if self.replay is not None and self._player is None:
            self._player = self._start_player()
        self._recording = playback.recording_at(self.index) if self.connect == "csi" else None
        if self._recording is not None:
            self._restore_recorded_controls()
            if self.filters is None and self._recording.filters:
                self.filters = depth_filters.parse(self._recording.filters)
        if self.reconnect and self.connect == "usb" and self.serial is None:
            # A board comes back on whatever index is free: it is found again by its serial.
            self.serial = dict(native.scanUsbBoards()).get(self.index)
        self._start()
        log.info("%r started", self)
        return self

    def _restore_recorded_controls(self) -> None:
        """A replay measures as the recorded camera did: its range, hence its modulation
        frequency, and the controls the replaying camera has too; what the program asked for
        itself comes first."""
        recorded = self._recording
        ranges = {hz: metres for metres, hz in RANGE_FREQUENCIES.items()}
        wanted = dict(recorded.controls)
        if recorded.frequency in ranges:
            wanted["Range"] = ranges[recorded.frequency]
        else:
            log.warning("%r: the recording was measured at %g Hz, which no range of a CSI camera "
                        "selects: its depth is computed at %g Hz", self, recorded.frequency,
                        self.frequency)
        offered = {"Range", "Exposure"}
        self._wanted = {**{name: value for name, value in wanted.items() if name in offered},
                        **self._wanted}

    def _start(self) -> None:
        if self.serial is not None:
            self.index = self._index_of_serial()
        output = _OUTPUTS[self.output]
        if self.config is not None:
            result = self._native.initFromFile(output, self.config, self.frequency, self.index)
        else:
            result = self._native.init(_CONNECTIONS[self.connect], output, self.index)
        if result != 0:
            raise self._fail(f"cannot open {self!r}")
        # The capture thread takes a copy of its own, with a history that starts afresh.
        self._native.setFilters(None if self.filters is None else self.filters._native)
        # Set before streaming begins: no frame is captured before them (a replay hands out
        # each recorded group once, and none may be dropped as stale).
        refused = None
        for name, value in list(self._wanted.items()):
            try:
                self._native.setControl(name, value)
            except (TypeError, ValueError) as error:
                refused = CameraError(f"{self!r}: {error}")
                break
        if self._native.start() != 0:
            error = self._fail(f"cannot start {self!r}")
            self._native.stop()
            raise error
        if refused is not None:
            self._native.stop()
            raise refused
        self._running = True
        self.frequency = self._native.getModulationFrequency()

    def _reconnect(self, reason: str) -> None:
        """Waits for the camera to come back and opens it again, as it was."""
        log.warning("%r disconnected: %s", self, reason)
        gone = time.monotonic()
        self._running = False
        self._native.stop()
        while True:
            try:
                self._start()
                break
            except CameraError:
                time.sleep(RECONNECT_POLL_S)
        self._reconnected = True
        log.warning("%r reconnected after %.1f s", self, time.monotonic() - gone)

    @property
    def controls(self) -> Dict[str, Control]:
        """The controls the camera offers, by name, with their values now. CSI cameras offer
        Range (metres: 2 or 4) and Exposure as their driver does; USB boards offer Range with
        the built-in configuration, else the controls their configuration file defines."""
        self._require_running()
        return {c["name"]: Control(**c) for c in self._native.getControls()}

    def set_filters(self, filters: Union[depth_filters.Chain, Sequence[depth_filters.Filter], str,
                                         None]) -> None:
        """Runs these filters (as ``Camera(filters=...)`` takes them; None: none) on every
        depth frame from the next one on, open or not: the capture thread takes them between
        two groups, with a history that starts afresh."""
        self.filters = None if filters is None else depth_filters.chain_of(filters)
        self._native.setFilters(None if self.filters is None else self.filters._native)

    def set_control(self, name: str, value: int) -> None:
        """Sets a control to an int within its range and on its steps. A value that is not an
        int (a bool, a str, bytes, a float even without a fraction) raises TypeError; any
        other int is refused with CameraError, as is a name the camera does not offer (the
        message lists those it does). Frames captured before the change are dropped. A new
        Range changes the modulation frequency (``frequency``) the depth is measured at."""
        self._require_running()
        try:
            self._native.setControl(name, value)
        except ValueError as error:
            raise CameraError(f"{self!r}: {error}") from None
        number = arguments.whole(value, name)
        self._wanted[name] = number
        self.frequency = self._native.getModulationFrequency()
        log.info("%r: %s set to %d", self, name, number)

    def _require_running(self) -> None:
        if not self._running:
            raise CameraError(f"{self!r} is not running: use it in a with block or open() it")

    def _index_of_serial(self) -> int:
        # Looked up at every open: indices follow the order boards were plugged in, which an
        # unplug or a new board changes.
        boards = native.scanUsbBoards()
        for index, serial in boards:
            if serial == self.serial:
                return int(index)
        found = ", ".join(serial for _, serial in boards) or "none"
        raise CameraError(f"cannot open {self!r}: no USB camera board has the serial number "
                          f"{self.serial} (boards found: {found})")

    def _start_player(self) -> object:
        try:
            from .virtual import start_csi_camera

            return start_csi_camera(index=self.index, replay=self.replay)
        except (ImportError, RuntimeError) as error:
            raise CameraError(f"cannot replay {self.replay}: {error} (replaying runs on the "
                              "virtual CSI camera: start the program with quorvex virtual, "
                              "with --also-csi beside --usb)") from None
        except ValueError as error:  # the recording itself: quorvex.load says what is wrong
            raise CameraError(f"cannot replay {self.replay}: {error}") from None

    def close(self) -> None:
        """Releases the frames lent by frames() and stops the camera; does nothing when it is
        not running."""
        for frames in list(self._iterators):
            frames.close()
        if self._running:
            self._running = False
            self._native.stop()
            log.info("%r stopped", self)

    def __enter__(self) -> "Camera":
        return self.open()

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def frame(self, timeout_ms: int = 1000) -> Frame:
        """The next frame, with fresh arrays of its own; raises Timeout when none comes within
        timeout_ms (0 to 32767; -1 waits without limit). Release it when done."""
        return self._take(timeout_ms, None)

    def frames(self, timeout_ms: int = 1000, count: Optional[int] = None) -> Iterator[Frame]:
        """An iterator of frames (count of them, or without end), releasing each one when the
        next is asked for. The arrays are reused from frame to frame, so the loop allocates
        nothing; keep copies of what must outlive a frame. Several threads may iterate it, or
        each one of its own: each thread gets whole frames in arrays of its own. Raises
        Timeout when a frame does not come within timeout_ms."""
        frames = _Frames(self, timeout_ms, count)
        self._iterators.add(frames)
        return frames

    def _take(self, timeout_ms: int, buffers: Optional[dict]) -> Frame:
        self._require_running()
        timeout_ms = arguments.timeout(timeout_ms)
        while (handle := self._native.requestFrame(timeout_ms)) is None:
            if not self._native.isDisconnected():
                raise Timeout(f"no frame from {self!r} within {timeout_ms} ms")
            reason = self._native.getLastError()
            if not self.reconnect:
                raise Disconnected(f"{self!r} is gone: {reason}")
            self._reconnect(reason)
        if self._recording is None:
            return self._numbered(Frame(self, handle, buffers))
        # The node plays the groups in turn from the first when streaming starts, so the
        # camera's group number says which recorded group this is.
        group = handle.getIndex()
        if group >= len(self._recording.index):
            self._native.releaseFrame(handle)
            raise EndOfRecording(f"the recording played by {self!r} ended after "
                                 f"{len(self._recording.index)} groups")
        frame = Frame(self, handle, buffers)
        frame.index = int(self._recording.index[group])
        frame.timestamp = float(self._recording.timestamp[group])
        return frame

    def _numbered(self, frame: Frame) -> Frame:
        """Numbers the frame on from the frames before a reconnection: the camera counts anew
        from 0, and the groups due meanwhile are the time away over the group period seen
        before (since the camera opened, so that one late group does not skew it). The time
        away is told by the capture times where they agree with the host's clock, else by the
        host's times of the two frames."""
        now = time.monotonic()
        if self._reconnected and self._last is not None:
            last_index, last_time, last_seen = self._last
            away = frame.timestamp - last_time
            if not abs(away - (now - last_seen)) < STAMP_TRUST_S:
                away = now - last_seen
            missed = round(away / self._period) if self._period > 0 else 1
            self._index_base = last_index + max(missed, 1) - frame.index
            self._first = None
        self._reconnected = False
        frame.index += self._index_base
        if self._first is None:
            self._first = (frame.index, frame.timestamp)
        elif frame.index > self._first[0]:
            self._period = (frame.timestamp - self._first[1]) / (frame.index - self._first[0])
        self._last = (frame.index, frame.timestamp, now)
        return frame
