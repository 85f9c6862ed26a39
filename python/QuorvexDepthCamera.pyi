"""Types of the native module QuorvexDepthCamera."""
from typing import Dict, List, Optional, Tuple, Union, overload

import numpy
import numpy.typing

FRAME_HEIGHT: int
FRAME_WIDTH: int
RAW_WIDTH: int

class _Enum:
    """What both enums offer: construction from a member's int, int conversion, name, value."""

    def __init__(self, value: int) -> None: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class TOFOutput(_Enum):
    """What the capture thread computes: RAW phase samples or DEPTH with amplitude."""

    RAW: "TOFOutput"
    DEPTH: "TOFOutput"

class TOFConnect(_Enum):
    """Where the camera is: CSI (/dev/videoN) or USB (a camera interface board)."""

    CSI: "TOFConnect"
    USB: "TOFConnect"

class QuorvexFrame:
    """A frame lent by its camera from requestFrame until releaseFrame."""

    @overload
    def getDepthData(self) -> numpy.typing.NDArray[numpy.float32]: ...
    @overload
    def getDepthData(
        self, out: numpy.typing.NDArray[numpy.float32]
    ) -> numpy.typing.NDArray[numpy.float32]: ...
    @overload
    def getAmplitudeData(self) -> numpy.typing.NDArray[numpy.float32]: ...
    @overload
    def getAmplitudeData(
        self, out: numpy.typing.NDArray[numpy.float32]
    ) -> numpy.typing.NDArray[numpy.float32]: ...
    @overload
    def getRawData(self) -> numpy.typing.NDArray[numpy.int16]: ...
    @overload
    def getRawData(
        self, out: numpy.typing.NDArray[numpy.int16]
    ) -> numpy.typing.NDArray[numpy.int16]: ...
    def getIndex(self) -> int: ...
    def getTimestamp(self) -> float: ...

class QuorvexCamera:
    """A ToF camera. Results are 0 for success; -1 (or the sensor's non-zero code) for failure,
    explained by getLastError()."""

    def __init__(self) -> None: ...
    def init(self, connect: TOFConnect, output: TOFOutput, index: int, /) -> int: ...
    def initFromFile(
        self, output: TOFOutput, path: Union[str, bytes, None], frequency: float, index: int, /
    ) -> int: ...
    def start(self) -> int: ...
    def stop(self) -> int: ...
    def requestFrame(self, timeout: int, /) -> Optional[QuorvexFrame]:
        """timeout in ms, -32768..32767: 0 polls, negative waits without limit; None at once
        once the camera went away. Threads waiting at once are served in turn."""
    def releaseFrame(self, frame: Optional[QuorvexFrame], /) -> int: ...
    def getLastError(self) -> str: ...
    def isDisconnected(self) -> bool:
        """True when capture ended because the camera went away, until the next start()."""
    def getControls(self) -> List[Dict[str, Union[str, int]]]:
        """Each control the open camera offers: name, minimum, maximum, step, default, value."""
    def setControl(self, name: str, value: int) -> None:
        """Raises ValueError saying why a control cannot take the value."""
    def getModulationFrequency(self) -> float: ...
    def setFilters(self, filters: Optional[DepthFilters]) -> None:
        """Runs a copy of the chain on every depth frame the capture thread computes."""

class DepthFilters:
    """Depth filters run in order: (name, parameters) pairs, the names amplitude, saturation,
    flying, median, smooth, temporal and fill. ValueError for an unknown name or parameter or a
    value out of range."""

    # The widest and tallest array apply takes.
    LARGEST_SIDE: int
    def __init__(self, filters: List[Tuple[str, Dict[str, float]]]) -> None: ...
    def apply(
        self,
        depth: numpy.typing.NDArray[numpy.float32],
        amplitude: numpy.typing.NDArray[numpy.float32],
    ) -> None:
        """Filters depth in place; both C-contiguous 2-D float32 of one shape, neither side above
        LARGEST_SIDE, else ValueError."""
    def reset(self) -> None: ...

def scanUsbBoards() -> List[Tuple[int, str]]:
    """(index, serial) of each USB camera board that gives its serial number."""

class _Ros2Publisher:
    """Publishes every depth frame of the camera on ROS 2 from a thread of its own (quorvex.ros2
    wraps it); only in a build with Cyclone DDS."""

    def __init__(self, camera: QuorvexCamera, namespace: str, fx: float, fy: float, cx: float,
                 cy: float, domain: int, reliable: bool, depth: int) -> None: ...
    def close(self) -> None: ...
    @property
    def published(self) -> int: ...
    @property
    def dropped(self) -> int: ...
