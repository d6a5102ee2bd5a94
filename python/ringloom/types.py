"""Value types of ringloom's Python results."""
from __future__ import annotations

from types import MappingProxyType
from typing import Any, Dict, Iterable, Mapping, Optional, Sequence, Tuple

Coordinate = Tuple[float, ...]
Ring = Tuple[Coordinate, ...]

__all__ = ["SimplePolygon"]


def _ring(vertices: Iterable[Sequence[float]]) -> Ring:
    # tuple() hands back an exact tuple unchanged, so the rings the engine builds (tuples of
    # float tuples) pass through without being copied; other sequences become tuples.
    return tuple(map(tuple, vertices))


class SimplePolygon:
    """One polygon of a polygonize result: a closed exterior ring with its holes and line ids.

    ``polygonize`` makes one per polygon as ``SimplePolygon(exterior, holes, exterior_line_ids,
    hole_line_ids, provenance)`` does, from:

    - ``exterior``: the closed counter-clockwise ring, a tuple of ``(x, y)`` or ``(x, y, z)``
      tuples whose last vertex repeats the first;
    - ``holes``: one closed clockwise ring per hole, in the same form;
    - ``exterior_line_ids``: the input line id of each exterior edge (one fewer than vertices);
    - ``hole_line_ids``: one such tuple per hole, in the order of ``holes``;
    - ``provenance``: ``None``, or a mapping with ``"boundary_line_ids"`` (tuple of ints) and
      ``"input_profile_id"`` (``None`` or str).

    Instances are immutable values: every sequence is stored as a tuple, ``provenance`` as a
    read-only mapping; two instances are equal when all five fields are equal, and equal instances
    hash alike. ``__geo_interface__`` is a GeoJSON Polygon mapping, so ``shapely.geometry.shape``
    and other geo tools accept an instance directly.
    """

    __slots__ = ("exterior", "holes", "exterior_line_ids", "hole_line_ids", "provenance")

    exterior: Ring
    holes: Tuple[Ring, ...]
    exterior_line_ids: Tuple[int, ...]
    hole_line_ids: Tuple[Tuple[int, ...], ...]
    provenance: Optional[Mapping[str, Any]]

    def __init__(
        self,
        exterior: Iterable[Sequence[float]],
        holes: Iterable[Iterable[Sequence[float]]] = (),
        exterior_line_ids: Iterable[int] = (),
        hole_line_ids: Iterable[Iterable[int]] = (),
        provenance: Optional[Mapping[str, Any]] = None,
    ) -> None:
        set_field = object.__setattr__
        set_field(self, "exterior", _ring(exterior))
        set_field(self, "holes", tuple(map(_ring, holes)))
        set_field(self, "exterior_line_ids", tuple(exterior_line_ids))
        set_field(self, "hole_line_ids", tuple(map(tuple, hole_line_ids)))
        if provenance is not None:
            entries = dict(provenance)
            if "boundary_line_ids" in entries:
                entries["boundary_line_ids"] = tuple(entries["boundary_line_ids"])
            set_field(self, "provenance", MappingProxyType(entries))
        else:
            set_field(self, "provenance", None)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"SimplePolygon is immutable: cannot set {name!r}")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"SimplePolygon is immutable: cannot delete {name!r}")

    def _key(self) -> Tuple[Any, ...]:
        provenance = None if self.provenance is None else tuple(self.provenance.items())
        return (self.exterior, self.holes, self.exterior_line_ids, self.hole_line_ids, provenance)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, SimplePolygon):
            return NotImplemented
        return self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        provenance = None if self.provenance is None else dict(self.provenance)
        return (
            f"SimplePolygon(exterior={self.exterior!r}, holes={list(self.holes)!r}, "
            f"exterior_line_ids={self.exterior_line_ids!r}, hole_line_ids={list(self.hole_line_ids)!r}, "
            f"provenance={provenance!r})"
        )

    def __reduce__(self) -> Tuple[Any, ...]:
        provenance = None if self.provenance is None else dict(self.provenance)
        return (SimplePolygon, (self.exterior, self.holes, self.exterior_line_ids, self.hole_line_ids, provenance))

    @property
    def __geo_interface__(self) -> Dict[str, Any]:
        """The polygon as a GeoJSON Polygon mapping: exterior first, then the holes."""
        return {"type": "Polygon", "coordinates": (self.exterior, *self.holes)}


# While ringloom.types.SimplePolygon is a class whose __init__ is this function and whose __new__ is
# object.__new__, polygonize makes the instances without calling __init__: it sets the five fields
# to what this __init__ would store from the engine's tuples, the way it stores them. Any other
# object bound to the name is called with the five arguments.
_SKIPPABLE_INIT = SimplePolygon.__init__
