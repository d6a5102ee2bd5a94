#include "platform/exact_intersection.hpp"

#include <boost/multiprecision/cpp_int.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "error.hpp"
#include "float_order.hpp"

namespace ringloom::platform {
namespace {

using boost::multiprecision::cpp_int;

// Every finite double is an integer multiple of a power of two. The four points are held as integers
// times 2^exponent, the exponent being the lowest one that represents all eight coordinates exactly,
// so sums, differences and products of coordinates are exact integers.
struct IntPoint {
  cpp_int x;
  cpp_int y;
};

// v = mantissa * 2^exponent with an odd mantissa (v != 0, finite).
struct Decomposed {
  std::int64_t mantissa;
  int exponent;
};

Decomposed decompose(double v) {
  int e = 0;
  const double fraction = std::frexp(v, &e);  // v = fraction * 2^e, 0.5 <= |fraction| < 1
  auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 53));
  e -= 53;
  while ((mantissa & 1) == 0) {
    mantissa /= 2;
    ++e;
  }
  return {mantissa, e};
}

int lowest_exponent(const double (&values)[8]) {
  int lowest = INT_MAX;
  for (double v : values) {
    if (v != 0.0) lowest = std::min(lowest, decompose(v).exponent);
  }
  return lowest == INT_MAX ? 0 : lowest;
}

cpp_int to_integer(double v, int exponent) {
  if (v == 0.0) return 0;
  const Decomposed d = decompose(v);
  cpp_int out = d.mantissa;
  out <<= static_cast<unsigned>(d.exponent - exponent);
  return out;
}

// (a - c) x (b - c): positive when a, b, c turn counter-clockwise.
cpp_int orientation(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
  return (a.x - c.x) * (b.y - c.y) - (a.y - c.y) * (b.x - c.x);
}

// num / den * 2^exponent rounded to the nearest double, ties to even (den != 0). The magnitude must not
// exceed the largest finite double; results in the subnormal range are rounded at 2^-1074.
double round_quotient(cpp_int num, cpp_int den, int exponent) {
  if (num == 0) return 0.0;
  const bool negative = (num < 0) != (den < 0);
  num = abs(num);
  den = abs(den);
  // k with 2^k <= num / den < 2^(k + 1).
  long k = static_cast<long>(msb(num)) - static_cast<long>(msb(den));
  const bool below = k >= 0 ? num < (den << static_cast<unsigned>(k)) : (num << static_cast<unsigned>(-k)) < den;
  if (below) --k;
  const long lead = k + exponent;                  // exponent of the result's leading bit
  const long unit = std::max(lead - 52, -1074L);  // exponent of its last mantissa bit
  const long shift = exponent - unit;
  if (shift >= 0) {
    num <<= static_cast<unsigned>(shift);
  } else {
    den <<= static_cast<unsigned>(-shift);
  }
  cpp_int quotient;
  cpp_int remainder;
  divide_qr(num, den, quotient, remainder);
  const cpp_int twice = remainder << 1;
  if (twice > den || (twice == den && bit_test(quotient, 0))) ++quotient;
  check_invariant(quotient <= (cpp_int(1) << 53), "exact intersection: rounded mantissa out of range");
  const double value = std::ldexp(static_cast<double>(quotient.convert_to<std::uint64_t>()), static_cast<int>(unit));
  return negative ? -value : value;
}

int sign(const cpp_int& v) { return v.sign(); }

bool same_xy(Coord2D a, Coord2D b) { return a.x == b.x && a.y == b.y; }

// Whether p lies in the closed box of segment a-b.
bool in_box(Coord2D p, Coord2D a, Coord2D b) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

bool boxes_meet(Coord2D p1, Coord2D p2, Coord2D q1, Coord2D q2) {
  return std::min(p1.x, p2.x) <= std::max(q1.x, q2.x) && std::min(q1.x, q2.x) <= std::max(p1.x, p2.x) &&
         std::min(p1.y, p2.y) <= std::max(q1.y, q2.y) && std::min(q1.y, q2.y) <= std::max(p1.y, p2.y);
}

SegmentIntersection single_point(Coord2D p, bool proper) {
  SegmentIntersection out;
  out.kind = SegmentIntersection::Kind::point;
  out.first = p;
  out.proper = proper;
  return out;
}

// Collinear segments whose boxes meet: the common part runs between the endpoints that lie on the other
// segment (on the common line, lying in the other's box is lying on it).
SegmentIntersection collinear_overlap(Coord2D p1, Coord2D p2, Coord2D q1, Coord2D q2) {
  Coord2D ends[4];
  int count = 0;
  const auto add = [&](Coord2D c) {
    for (int k = 0; k < count; ++k) {
      if (same_xy(ends[k], c)) return;
    }
    ends[count++] = c;
  };
  if (in_box(q1, p1, p2)) add(q1);
  if (in_box(q2, p1, p2)) add(q2);
  if (in_box(p1, q1, q2)) add(p1);
  if (in_box(p2, q1, q2)) add(p2);
  if (count == 0) return {};
  if (count == 1) return single_point(ends[0], false);
  // Two collinear segments share at most two distinct ends of their common part.
  check_invariant(count == 2, "exact intersection: a collinear overlap with more than two ends");
  SegmentIntersection out;
  out.kind = SegmentIntersection::Kind::overlap;
  out.first = ends[0];
  out.second = ends[1];
  if (total_order_less(out.second, out.first)) std::swap(out.first, out.second);
  return out;
}

}  // namespace

SegmentIntersection exact_segment_intersection(Coord2D p1, Coord2D p2, Coord2D q1, Coord2D q2) {
  if (!boxes_meet(p1, p2, q1, q2)) return {};
  const double values[8] = {p1.x, p1.y, p2.x, p2.y, q1.x, q1.y, q2.x, q2.y};
  const int exponent = lowest_exponent(values);
  const IntPoint a1{to_integer(p1.x, exponent), to_integer(p1.y, exponent)};
  const IntPoint a2{to_integer(p2.x, exponent), to_integer(p2.y, exponent)};
  const IntPoint b1{to_integer(q1.x, exponent), to_integer(q1.y, exponent)};
  const IntPoint b2{to_integer(q2.x, exponent), to_integer(q2.y, exponent)};

  // Sides of q1 and q2 against the line of p, then of p1 and p2 against the line of q.
  const int side_q1 = sign(orientation(a1, a2, b1));
  const int side_q2 = sign(orientation(a1, a2, b2));
  if (side_q1 * side_q2 > 0) return {};
  const cpp_int area_p1 = orientation(b1, b2, a1);
  const cpp_int area_p2 = orientation(b1, b2, a2);
  const int side_p1 = sign(area_p1);
  const int side_p2 = sign(area_p2);
  if (side_p1 * side_p2 > 0) return {};

  if (side_q1 == 0 && side_q2 == 0 && side_p1 == 0 && side_p2 == 0) return collinear_overlap(p1, p2, q1, q2);

  // One common point. When an endpoint lies on the other line, that endpoint is it.
  if (same_xy(p1, q1) || same_xy(p1, q2)) return single_point(p1, false);
  if (same_xy(p2, q1) || same_xy(p2, q2)) return single_point(p2, false);
  if (side_q1 == 0) return single_point(q1, false);
  if (side_q2 == 0) return single_point(q2, false);
  if (side_p1 == 0) return single_point(p1, false);
  if (side_p2 == 0) return single_point(p2, false);

  // A proper crossing at p1 + (p2 - p1) * area_p1 / (area_p1 - area_p2), that is
  // (p2 * area_p1 - p1 * area_p2) / (area_p1 - area_p2); the two areas have opposite signs.
  const cpp_int den = area_p1 - area_p2;
  const double x = round_quotient(a2.x * area_p1 - a1.x * area_p2, den, exponent);
  const double y = round_quotient(a2.y * area_p1 - a1.y * area_p2, den, exponent);
  return single_point({x, y}, true);
}

}  // namespace ringloom::platform
