"""Type stubs of the extension module ringloom_core."""
from typing import Any, Dict, List, Optional, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt
from ringloom.types import SimplePolygon

__all__ = [
    "PolygonizeTypeError",
    "PolygonizeGeometryError",
    "PolygonizeOptionsError",
    "PolygonizeTopologyError",
    "polygonize",
    "polygonize_with_options",
]

class PolygonizeTypeError(Exception):
    """Bad input shape: stride, coordinate count, line-id count or offsets (not a TypeError)."""

class PolygonizeGeometryError(Exception): ...

class PolygonizeOptionsError(Exception):
    """An options document that cannot be read ("Invalid options json: ...")."""

class PolygonizeTopologyError(Exception): ...

_Coordinate = Tuple[float, ...]
_Line = Tuple[_Coordinate, ...]

class _PolygonizeResultBase(TypedDict):
    flat_coords: npt.NDArray[np.float64]
    ring_offsets: npt.NDArray[np.uint32]
    polygon_offsets: npt.NDArray[np.uint32]
    flat_line_ids: npt.NDArray[np.uint32]
    stride: int
    polygons: List[SimplePolygon]
    dangles: List[_Line]
    cut_edges: List[_Line]
    invalid_rings: List[_Line]

class PolygonizeResult(_PolygonizeResultBase, total=False):
    diagnostics: Dict[str, Any]

def polygonize(
    coords: npt.NDArray[np.float64],
    offsets: npt.NDArray[np.uint32],
    node: bool = False,
    snap: float = 1e-10,
    extract_only_polygonal: bool = False,
    stride: int = 2,
    line_ids: Optional[npt.NDArray[np.uint32]] = None,
    report_mode: bool = False,
) -> PolygonizeResult:
    """Polygonizes flat coordinates cut into lines at `offsets`.

    Raises TypeError for arguments of the wrong kind and arrays that are not contiguous and
    aligned, OverflowError for a stride outside 0..255 or a result too large for the 32-bit offset
    arrays, PolygonizeTypeError for bad shapes, RuntimeError when the core faults, MemoryError
    when memory runs out.

    The call holds the interpreter lock throughout. The arrays must not be written while it runs
    (from another thread or process): a call whose arrays change under it gives the result for the
    values it happened to read or raises PolygonizeTypeError, but never reads or writes out of bounds.
    """

def polygonize_with_options(
    coords: npt.NDArray[np.float64],
    offsets: npt.NDArray[np.uint32],
    stride: int = 2,
    options_json: Union[str, None] = None,
    line_ids: Optional[npt.NDArray[np.uint32]] = None,
) -> PolygonizeResult:
    """Like polygonize, with every option read from the JSON document `options_json`."""
