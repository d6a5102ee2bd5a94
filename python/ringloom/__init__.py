"""ringloom: exact, deterministic polygonization of planar line work.

The engine lives in the extension module ``ringloom_core``; this package re-exports its two
functions and four exception classes and adds the result value type ``SimplePolygon``.
"""
from ringloom_core import (
    PolygonizeGeometryError,
    PolygonizeOptionsError,
    PolygonizeTopologyError,
    PolygonizeTypeError,
    polygonize,
    polygonize_with_options,
)

from ringloom.types import SimplePolygon

__all__ = [
    "PolygonizeTypeError",
    "PolygonizeGeometryError",
    "PolygonizeOptionsError",
    "PolygonizeTopologyError",
    "polygonize",
    "polygonize_with_options",
    "SimplePolygon",
]
