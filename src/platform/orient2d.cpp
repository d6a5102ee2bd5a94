#include "platform/orient2d.hpp"

#include <cmath>

// Shewchuk's adaptive orientation predicate ("Adaptive Precision Floating-Point Arithmetic and Fast
// Robust Geometric Predicates", 1997), written from the paper's algorithm. Every operation below is a
// single correctly rounded IEEE 754 double operation; the project compiles with -ffp-contract=off, so
// no multiply-add is fused and the error-free transformations stay exact.

namespace ringloom::platform {
namespace {

// Machine epsilon as the published exactinit computes it on IEEE doubles with round-to-nearest: the
// largest power of two whose addition to 1.0 rounds back to 1.0, 2^-53. The splitter 2^27 + 1 cuts a
// double into two halves of 26 significant bits each.
constexpr double kEpsilon = 0x1p-53;
constexpr double kSplitter = 0x1p27 + 1.0;

// First error bound. The value this library returns is pinned to 3.3306690621773724e-16
// (0x1.7fffffe95f62p-52), which is about (3 - 2^-26.5) * epsilon, slightly below the bound
// (3 + 16 epsilon) * epsilon = 3.3306690738754716e-16 of the paper's error analysis. No power-of-two
// epsilon reproduces it through (3 + 16 epsilon) * epsilon, so the later bounds keep epsilon = 2^-53.
constexpr double kErrboundA = 3.3306690621773724e-16;
// The proven first bound. A determinant that passes kErrboundA but not this one has not had its sign
// proven; orient2d confirms such a sign with the adaptive evaluation (see orient2d below).
constexpr double kErrboundAProven = (3.0 + 16.0 * kEpsilon) * kEpsilon;
constexpr double kErrboundB = (2.0 + 12.0 * kEpsilon) * kEpsilon;
constexpr double kErrboundC = (9.0 + 64.0 * kEpsilon) * kEpsilon * kEpsilon;
constexpr double kResultErrbound = (3.0 + 8.0 * kEpsilon) * kEpsilon;

static_assert(kErrboundA < kErrboundAProven);

// x + y = a + b exactly, given |a| >= |b| (or a == 0).
inline void fast_two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bvirt = x - a;
  y = b - bvirt;
}

// x + y = a + b exactly.
inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bvirt = x - a;
  const double avirt = x - bvirt;
  const double bround = b - bvirt;
  const double around = a - avirt;
  y = around + bround;
}

// The rounding error y of x = fl(a - b), so that x + y = a - b exactly.
inline double two_diff_tail(double a, double b, double x) {
  const double bvirt = a - x;
  const double avirt = x + bvirt;
  const double bround = bvirt - b;
  const double around = a - avirt;
  return around + bround;
}

// x + y = a - b exactly.
inline void two_diff(double a, double b, double& x, double& y) {
  x = a - b;
  y = two_diff_tail(a, b, x);
}

// hi + lo = a with both halves holding at most 26 significant bits (Dekker's split).
inline void split(double a, double& hi, double& lo) {
  const double c = kSplitter * a;
  const double abig = c - a;
  hi = c - abig;
  lo = a - hi;
}

// x + y = a * b exactly (Dekker's product; no fused multiply-add).
inline void two_product(double a, double b, double& x, double& y) {
  x = a * b;
  double ahi = 0.0;
  double alo = 0.0;
  double bhi = 0.0;
  double blo = 0.0;
  split(a, ahi, alo);
  split(b, bhi, blo);
  const double err1 = x - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  y = alo * blo - err3;
}

// (a1 + a0) - b as the three-component expansion x2 + x1 + x0.
inline void two_one_diff(double a1, double a0, double b, double& x2, double& x1, double& x0) {
  double i = 0.0;
  two_diff(a0, b, i, x0);
  two_sum(a1, i, x2, x1);
}

// (a1 + a0) - (b1 + b0) as the four-component expansion x[3] + x[2] + x[1] + x[0], smallest first.
inline void two_two_diff(double a1, double a0, double b1, double b0, double x[4]) {
  double j = 0.0;
  double zero = 0.0;
  two_one_diff(a1, a0, b0, j, zero, x[0]);
  two_one_diff(j, zero, b1, x[3], x[2], x[1]);
}

// The four-component expansion of a.x * b.y - a.y * b.x, exactly.
inline void cross_product_expansion(double ax, double by, double ay, double bx, double out[4]) {
  double s1 = 0.0;
  double s0 = 0.0;
  double t1 = 0.0;
  double t0 = 0.0;
  two_product(ax, by, s1, s0);
  two_product(ay, bx, t1, t0);
  two_two_diff(s1, s0, t1, t0, out);
}

// Approximate value of an expansion: its components summed in order, smallest first.
inline double estimate(int elen, const double* e) {
  double q = e[0];
  for (int i = 1; i < elen; ++i) q += e[i];
  return q;
}

// h = e + f for nonoverlapping expansions sorted by increasing magnitude, with zero components
// removed; returns the length of h (at least 1). h must hold elen + flen components. Unlike the
// published listing, never reads past the end of e or f.
int fast_expansion_sum_zeroelim(int elen, const double* e, int flen, const double* f, double* h) {
  int eindex = 0;
  int findex = 0;
  double enow = e[0];
  double fnow = f[0];
  // True when the next component to merge comes from e (the smaller magnitude goes first).
  const auto take_e = [&] { return (fnow > enow) == (fnow > -enow); };
  const auto next_e = [&] {
    ++eindex;
    if (eindex < elen) enow = e[eindex];
  };
  const auto next_f = [&] {
    ++findex;
    if (findex < flen) fnow = f[findex];
  };

  double q = 0.0;
  if (take_e()) {
    q = enow;
    next_e();
  } else {
    q = fnow;
    next_f();
  }
  int hindex = 0;
  // Adds one more component to the running sum q, keeping the nonzero rounding error in h.
  const auto absorb = [&](double component) {
    double qnew = 0.0;
    double hh = 0.0;
    two_sum(q, component, qnew, hh);
    q = qnew;
    if (hh != 0.0) h[hindex++] = hh;
  };
  if (eindex < elen && findex < flen) {
    // The second component: q is known to be the smaller one, so the faster transformation suffices.
    double qnew = 0.0;
    double hh = 0.0;
    if (take_e()) {
      fast_two_sum(enow, q, qnew, hh);
      next_e();
    } else {
      fast_two_sum(fnow, q, qnew, hh);
      next_f();
    }
    q = qnew;
    if (hh != 0.0) h[hindex++] = hh;
    while (eindex < elen && findex < flen) {
      if (take_e()) {
        absorb(enow);
        next_e();
      } else {
        absorb(fnow);
        next_f();
      }
    }
  }
  while (eindex < elen) {
    absorb(enow);
    next_e();
  }
  while (findex < flen) {
    absorb(fnow);
    next_f();
  }
  if (q != 0.0 || hindex == 0) h[hindex++] = q;
  return hindex;
}

// The adaptive stages B, C and D; detsum = |detleft| + |detright| of the plain evaluation.
double orient2d_adapt(double ax, double ay, double bx, double by, double cx, double cy, double detsum) {
  const double acx = ax - cx;
  const double bcx = bx - cx;
  const double acy = ay - cy;
  const double bcy = by - cy;

  // Stage B: the exact determinant of the rounded differences.
  double b[4];
  cross_product_expansion(acx, bcy, acy, bcx, b);
  double det = estimate(4, b);
  double errbound = kErrboundB * detsum;
  if (det >= errbound || -det >= errbound) return det;

  const double acxtail = two_diff_tail(ax, cx, acx);
  const double bcxtail = two_diff_tail(bx, cx, bcx);
  const double acytail = two_diff_tail(ay, cy, acy);
  const double bcytail = two_diff_tail(by, cy, bcy);
  // The differences were exact, so the expansion b is the exact determinant.
  if (acxtail == 0.0 && acytail == 0.0 && bcxtail == 0.0 && bcytail == 0.0) return det;

  // Stage C: first-order correction by the tails of the differences.
  errbound = kErrboundC * detsum + kResultErrbound * std::fabs(det);
  det += (acx * bcytail + bcy * acxtail) - (acy * bcxtail + bcx * acytail);
  if (det >= errbound || -det >= errbound) return det;

  // Stage D: the remaining products, summed exactly; the largest component carries the sign.
  double u[4];
  double c1[8];
  double c2[12];
  double d[16];
  cross_product_expansion(acxtail, bcy, acytail, bcx, u);
  const int c1length = fast_expansion_sum_zeroelim(4, b, 4, u, c1);
  cross_product_expansion(acx, bcytail, acy, bcxtail, u);
  const int c2length = fast_expansion_sum_zeroelim(c1length, c1, 4, u, c2);
  cross_product_expansion(acxtail, bcytail, acytail, bcxtail, u);
  const int dlength = fast_expansion_sum_zeroelim(c2length, c2, 4, u, d);
  return d[dlength - 1];
}

}  // namespace

double orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
  const double detleft = (ax - cx) * (by - cy);
  const double detright = (ay - cy) * (bx - cx);
  const double det = detleft - detright;

  // Opposite signs (or a zero product): the subtraction cannot cancel, det's sign is right. A NaN
  // detleft also leaves here, with det NaN.
  double detsum = 0.0;
  if (detleft > 0.0) {
    if (detright <= 0.0) return det;
    detsum = detleft + detright;
  } else if (detleft < 0.0) {
    if (detright >= 0.0) return det;
    detsum = -detleft - detright;
  } else {
    return det;
  }
  if (std::isnan(det)) return det;

  const double proven = kErrboundAProven * detsum;
  if (det >= proven || -det >= proven) return det;

  const double adaptive = orient2d_adapt(ax, ay, bx, by, cx, cy, detsum);
  const double errbound = kErrboundA * detsum;
  if (det >= errbound || -det >= errbound) {
    // det passed the pinned first bound, which is a little below the proven one: det is the value to
    // return, unless the exact evaluation shows its sign is wrong, in which case the exact value is.
    const bool same_sign = (det > 0.0) == (adaptive > 0.0) && (det < 0.0) == (adaptive < 0.0);
    return same_sign ? det : adaptive;
  }
  return adaptive;
}

}  // namespace ringloom::platform
