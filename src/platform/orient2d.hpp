// Shewchuk's adaptive exact 2-D orientation predicate.
#pragma once

namespace ringloom::platform {

// orient2d(a, b, c) = (a.x - c.x)(b.y - c.y) - (a.y - c.y)(b.x - c.x) with an exact sign: positive when
// a, b, c turn counter-clockwise, negative clockwise, zero when collinear. Returns the plain
// floating-point determinant when |det| >= 3.3306690621773724e-16 * (|detleft| + |detright|)
// holds, otherwise the value of the adaptive exact evaluation, as the published algorithm returns
// it. A NaN input gives NaN. In the narrow band between that bound and the proven bound
// (3 + 16 * 2^-53) * 2^-53 the determinant's sign is confirmed exactly, and the exact value is returned
// instead should the signs ever differ. The sign is exact for finite inputs whose products neither
// overflow nor underflow (coordinate differences between about 1e-145 and 1e145 in magnitude).
double orient2d(double ax, double ay, double bx, double by, double cx, double cy);

}  // namespace ringloom::platform
