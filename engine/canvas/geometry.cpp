// Curve and point maths of the canvas (see geometry.h): the pieces too long to live inline.
#include "canvas/geometry.h"

#include <algorithm>
#include <cmath>

namespace zarv::canvas {

// Returns the double nearest to v that single precision can hold. Reading f back widens it
// exactly, so the value is rounded once, to float.
double to_single(double v) {
  // Through memory, so no vectoriser can fold the round trip away.
  volatile float f = static_cast<float>(v);
  return f;
}

int curve_segments(double second_difference, double degree_factor, double tol, bool halving) {
  // Example: a product degree_factor * second_difference / tol of 10 gives sqrt ≈ 3.16, so n = 4.
  // A zero difference with a zero tolerance gives 0/0, so n is NaN.
  const double n = std::ceil(std::sqrt(degree_factor * second_difference / tol));
  // The count is clamped to 1..1024. A NaN n fails n >= 1 and gives 1.
  if (!halving) return n >= 1 ? static_cast<int>(std::min(n, 1024.0)) : 1;
  // Finds the smallest power of two not below n, stopping at 64. For n = 5, k runs 1, 2, 4, 8 and
  // the result is 8. A NaN n stops the loop at once, giving 1.
  int k = 1;
  while (k < n && k < 64) k *= 2;
  return k;
}

// ---- conics --------------------------------------------------------------------------------

Conic conic_part(const Conic& c, double t0, double t1) {
  // The whole range comes back untouched, with no rounding from the projection below.
  if (t0 == 0 && t1 == 1) return c;
  const Point wp1 = c.p[1] * c.w;
  const Point na = c.p[2] - wp1 * 2 + c.p[0], nb = (wp1 - c.p[0]) * 2;
  const double da = 2 - 2 * c.w, db = 2 * (c.w - 1);
  auto num = [&](double t) { return (na * t + nb) * t + c.p[0]; };
  auto den = [&](double t) { return (da * t + db) * t + 1; };
  // The numerator and denominator are evaluated unprojected at both ends and the middle.
  const Point a = num(t0), m = num((t0 + t1) / 2), e = num(t1);
  const double az = den(t0), mz = den((t0 + t1) / 2), ez = den(t1);
  // A quadratic through a, m, e at t = 0, 1/2, 1 has control 2m - (a + e)/2. The same holds for
  // the weights. For t0 = 0, t1 = 1 this gives az = ez = 1 and mz = (1 + w)/2, so bz = w.
  const Point b = m * 2 - (a + e) * 0.5;
  const double bz = 2 * mz - (az + ez) * 0.5;
  Conic out;
  // The exact end points are reused when the part reaches them.
  out.p[0] = t0 == 0 ? c.p[0] : a * (1 / az);
  out.p[1] = b * (1 / bz);
  out.p[2] = t1 == 1 ? c.p[2] : e * (1 / ez);
  // Dividing by sqrt(az * ez) rescales so both ends get weight 1, as a conic's ends must.
  out.w = bz / std::sqrt(az * ez);
  return out;
}

namespace {

// A conic in single precision: ends a and c, control b, weight w.
struct FConic {
  FPoint a, b, c;
  float w;
};

// True when mid lies in the closed range between lo and hi, in either order. For example, (0, 5,
// 10) gives -5 * 5 <= 0.
bool between(float lo, float mid, float hi) { return (lo - mid) * (hi - mid) <= 0; }

// Halving a conic at its middle gives two conics with the same new weight; a conic that runs
// one way vertically keeps its halves running that way.
void halve_conic(const FConic& q, int level, std::vector<Point>& out) {
  // The bottom level appends only the control and the end. The start is whatever point out already
  // ends with.
  if (level == 0) {
    out.push_back({q.b.x, q.b.y});
    out.push_back({q.c.x, q.c.y});
    return;
  }
  const float scale = 1 / (1 + q.w);
  const FPoint wb{q.w * q.b.x, q.w * q.b.y};
  // The point at t = 1/2 is (a + 2wb + c) / (2(1 + w)).
  FPoint m{(q.a.x + (wb.x + wb.x) + q.c.x) * scale * 0.5f, (q.a.y + (wb.y + wb.y) + q.c.y) * scale * 0.5f};
  // If float overflows, the midpoint is redone in double and narrowed. It can still be infinite.
  if (!std::isfinite(m.x) || !std::isfinite(m.y)) {
    const double w2 = double(q.w) * 2, half = 1 / (1 + double(q.w)) * 0.5;
    m = {static_cast<float>((q.a.x + w2 * q.b.x + q.c.x) * half), static_cast<float>((q.a.y + w2 * q.b.y + q.c.y) * half)};
  }
  // For w = 1 the new weight stays 1. For w = √2/2 it is sqrt(0.8536) ≈ 0.924.
  const float nw = std::sqrt(0.5f + q.w * 0.5f);
  FConic first_half{q.a, {(q.a.x + wb.x) * scale, (q.a.y + wb.y) * scale}, m, nw};
  FConic second_half{m, {(wb.x + q.c.x) * scale, (wb.y + q.c.y) * scale}, q.c, nw};
  const float start_y = q.a.y, end_y = q.c.y;
  // These steps apply only when the control lies between the ends in y. Rounding may push the
  // midpoint or the new controls outside, so they are pulled back and each half stays monotonic in
  // y.
  if (between(start_y, q.b.y, end_y)) {
    const float mid_y = first_half.c.y;
    if (!between(start_y, mid_y, end_y)) {
      const float closer = std::abs(mid_y - start_y) < std::abs(mid_y - end_y) ? start_y : end_y;
      first_half.c.y = second_half.a.y = closer;
    }
    if (!between(start_y, first_half.b.y, first_half.c.y)) first_half.b.y = start_y;
    if (!between(second_half.a.y, second_half.b.y, end_y)) second_half.b.y = end_y;
  }
  halve_conic(first_half, level - 1, out);
  halve_conic(second_half, level - 1, out);
}

}  // namespace

void conic_to_quads(Point p0, Point p1, Point p2, double w, double tolerance, std::vector<Point>& out) {
  const FConic whole{to_float(p0), to_float(p1), to_float(p2), static_cast<float>(w)};
  // How far the plain quadratic on the same points strays from the conic; each halving
  // quarters it.
  const float a = whole.w - 1, k = a / (4 * (2 + a));
  const float ex = k * (whole.a.x - 2 * whole.b.x + whole.c.x), ey = k * (whole.a.y - 2 * whole.b.y + whole.c.y);
  float err = std::sqrt(ex * ex + ey * ey);
  const float tol = static_cast<float>(tolerance);
  int halvings = 0;
  // A non-finite error, or a negative or NaN tolerance, leaves zero halvings and one quadratic.
  if (std::isfinite(err) && tol >= 0) {
    // Each halving quarters the error. For example, err 1 with tol 0.1 goes 1, 0.25, 0.0625, which
    // is 2 halvings and 4 quadratics. There are at most 5 halvings, giving 32 quadratics.
    while (halvings < 5 && !(err <= tol)) {
      err *= 0.25f;
      ++halvings;
    }
  }
  const size_t first = out.size();
  halve_conic(whole, halvings, out);
  // A piece that is not finite is pinned to the middle of the hull.
  for (size_t i = first; i + 1 < out.size(); ++i) {
    if (!std::isfinite(out[i].x) || !std::isfinite(out[i].y)) {
      for (size_t j = first; j + 1 < out.size(); ++j) out[j] = {whole.b.x, whole.b.y};
      break;
    }
  }
}

int unit_arc(Point u0, Point u1, bool clockwise, double radius, Point centre, Conic out[5]) {
  // For unit vectors, x and y are the cosine and sine of the turn from u0 to u1.
  const double x = dot(u0, u1);
  double y = cross(u0, u1);
  // A negligible turn in the arc's own direction gives no conics. A negligible turn the other way
  // goes on and becomes nearly a whole circle, since whole_quarter_turns then returns 3.
  if (std::abs(y) <= kNearlyZero && x > 0 && ((y >= 0 && clockwise) || (y <= 0 && !clockwise))) return 0;
  // Counterclockwise arcs are worked as positive turns and mirrored back at the end.
  if (!clockwise) y = -y;
  const int quadrant = whole_quarter_turns(x, y);
  int n = 0;
  for (; n < quadrant; ++n)
    out[n] = {{kQuadrantPoints[n * 2], kQuadrantPoints[n * 2 + 1], kQuadrantPoints[n * 2 + 2]}, kRoot2Over2};
  const Point last{x, y};
  // Example: x = 0, y = 1 gives quadrant 1 and q = (0, 1). Then d = 1, so no remainder is added
  // and n = 1.
  const Point q = kQuadrantPoints[quadrant * 2];
  const double d = dot(q, last);
  if (d < 1) {
    // The bisector of q and last, lengthened to 1/cos of the half angle, is where the tangents at
    // q and last meet. The remainder piece's weight is that cosine.
    Point off = q + last;
    const double cos_half = std::sqrt((1 + d) / 2);
    set_length(off, 1 / cos_half);
    // A remainder too small to move the control point is dropped.
    if (!(off == q)) out[n++] = {{q, off, last}, cos_half};
  }
  // Mirror for the other way round, turn to u0, then scale and place.
  const double flip = clockwise ? 1 : -1;
  for (int i = 0; i < n; ++i)
    for (Point& p : out[i].p) {
      const double px = p.x, py = p.y * flip;
      // Each point is rotated by u0 as a complex product, then scaled by radius and moved to
      // centre.
      p = Point{px * u0.x - py * u0.y, px * u0.y + py * u0.x} * radius + centre;
    }
  return n;
}

// ---- roots ---------------------------------------------------------------------------------

int unit_quad_roots(double a, double b, double c, double roots[2]) {
  // When a is zero, the equation is linear and the one root is -c/b.
  if (a == 0) return unit_divide(-c, b, roots[0]) ? 1 : 0;
  double disc = b * b - 4 * a * c;
  if (disc < 0) return 0;
  disc = std::sqrt(disc);
  if (!std::isfinite(disc)) return 0;
  // q takes the sign of b so that b and the root never cancel. The roots are q/a and c/q. Example:
  // for 1, -1, 0.1875, disc = 0.5, q = 0.75, and the roots are 0.75 and 0.25, returned sorted.
  const double q = b < 0 ? -(b - disc) / 2 : -(b + disc) / 2;
  int n = unit_divide(q, a, roots[0]) ? 1 : 0;
  // Writing to roots[n] lets the second root land in roots[0] when the first is rejected.
  if (unit_divide(c, q, roots[n])) ++n;
  if (n == 2) {
    if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
    else if (roots[0] == roots[1]) n = 1;
  }
  return n;
}

int unit_quad_roots_single(float a, float b, float c, float roots[2]) {
  if (a == 0) return unit_divide(-c, b, roots[0]) ? 1 : 0;
  // The discriminant is formed in double and only its root is narrowed.
  const double dr = double(b) * b - 4 * double(a) * c;
  if (dr < 0) return 0;
  const float r = static_cast<float>(std::sqrt(dr));
  if (!std::isfinite(r)) return 0;
  const float q = b < 0 ? -(b - r) / 2 : -(b + r) / 2;
  int n = 0;
  if (unit_divide(q, a, roots[n])) ++n;
  if (unit_divide(c, q, roots[n])) ++n;
  if (n == 2) {
    if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
    else if (roots[0] == roots[1]) n = 1;
  }
  return n;
}

double quad_max_curvature(const Point q[3]) {
  const Point a = q[1] - q[0], b = q[0] - q[1] * 2 + q[2];
  const double numer = -dot(a, b), denom = dot(b, b);
  // A straight, evenly spaced quadratic has b = 0, so numer = 0 and the result is 0. Example:
  // (0,0), (1,1), (2,0) gives numer 2 and denom 4, so t = 0.5.
  if (numer <= 0) return 0;
  if (numer >= denom) return 1;
  return numer / denom;
}

int cubic_inflections(const Point c[4], double t[2]) {
  const Point a = c[1] - c[0], b = c[2] - c[1] * 2 + c[0], d = c[3] + (c[1] - c[2]) * 3 - c[0];
  // An inflection is where F' × F'' = 0. With a, b, d as the first, second and third differences,
  // this is (b×d)t² + (a×d)t + (a×b). Only roots inside (0, 1) are kept.
  return unit_quad_roots(b.x * d.y - b.y * d.x, a.x * d.y - a.y * d.x, a.x * b.y - a.y * b.x, t);
}

namespace {

// Real roots of k3 t³ + k2 t² + k1 t + k0 (fewer when the leading terms all but vanish).
int cubic_roots(double k3, double k2, double k1, double k0, double roots[3]) {
  int n = 0;
  // The fallback roots are not filtered or sorted. A double root of the quadratic is pushed twice.
  if (std::abs(k3) < 1e-12) {
    if (std::abs(k2) < 1e-12) {
      if (std::abs(k1) > 1e-12) roots[n++] = -k0 / k1;
    } else {
      const double disc = k1 * k1 - 4 * k2 * k0;
      if (disc >= 0) {
        const double s = std::sqrt(disc);
        roots[n++] = (-k1 + s) / (2 * k2);
        roots[n++] = (-k1 - s) / (2 * k2);
      }
    }
    return n;
  }
  // Trigonometric or Cardano's solution of the monic cubic.
  const double a = k2 / k3, b = k1 / k3, c = k0 / k3;
  const double q = (a * a - 3 * b) / 9, r = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
  const double q3 = q * q * q;
  // When r² < q³ there are three real roots, found trigonometrically. The clamp keeps rounding
  // from handing acos a value past ±1.
  if (r * r < q3) {
    const double theta = std::acos(std::clamp(r / std::sqrt(q3), -1.0, 1.0));
    const double m = -2 * std::sqrt(q);
    roots[n++] = m * std::cos(theta / 3) - a / 3;
    roots[n++] = m * std::cos((theta + 2 * std::numbers::pi) / 3) - a / 3;
    roots[n++] = m * std::cos((theta - 2 * std::numbers::pi) / 3) - a / 3;
  } else {
    // Otherwise there is one real root. A takes the sign opposite to r.
    double A = std::cbrt(std::abs(r) + std::sqrt(r * r - q3));
    if (r > 0) A = -A;
    const double B = A != 0 ? q / A : 0;
    roots[n++] = A + B - a / 3;
  }
  return n;
}

}  // namespace

int cubic_max_curvature(const FPoint p[4], double ts[3]) {
  const double ax = p[1].x - p[0].x, ay = p[1].y - p[0].y;
  const double bx = p[2].x - 2.0 * p[1].x + p[0].x, by = p[2].y - 2.0 * p[1].y + p[0].y;
  const double cx = p[3].x + 3.0 * (p[1].x - p[2].x) - p[0].x, cy = p[3].y + 3.0 * (p[1].y - p[2].y) - p[0].y;
  // F'·F'' = 0 as a cubic in t.
  const double k3 = cx * cx + cy * cy, k2 = 3 * (bx * cx + by * cy), k1 = 2 * (bx * bx + by * by) + (cx * ax + cy * ay),
               k0 = ax * bx + ay * by;
  double roots[3];
  const int n = cubic_roots(k3, k2, k1, k0, roots);
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (std::isfinite(roots[i]) && roots[i] > 0 && roots[i] < 1) ts[k++] = roots[i];
  for (int i = 1; i < k; ++i)
    for (int j = i; j > 0 && ts[j] < ts[j - 1]; --j) std::swap(ts[j], ts[j - 1]);
  // Exact repeats, such as the double root of the quadratic fallback, are dropped after sorting.
  int m = 0;
  for (int i = 0; i < k; ++i)
    if (m == 0 || ts[i] != ts[m - 1]) ts[m++] = ts[i];
  return m;
}

int cubic_extrema(float a, float b, float c, float d, float ts[2]) {
  // The derivative divided by 3 is At² + Bt + C. Only its roots inside (0, 1) are returned.
  const float A = d - a + 3 * (b - c), B = 2 * (a - b - b + c), C = b - a;
  return unit_quad_roots_single(A, B, C, ts);
}

// ---- cutting single-precision curves where they turn -----------------------------------------

namespace {

// True when b is not strictly between a and c, but the ends are treated differently. (0, 0, 5)
// counts as turning, while (0, 5, 5) does not.
bool not_monotonic(float a, float b, float c) {
  const float ab = a - b;
  float bc = b - c;
  if (ab < 0) bc = -bc;
  return ab == 0 || bc < 0;
}

}  // namespace

int chop_quad_extrema(const FPoint p[3], FPoint out[5], float FPoint::*axis) {
  float a = p[0].*axis, b = p[1].*axis;
  const float c = p[2].*axis;
  if (not_monotonic(a, b, c)) {
    float t;
    // The coordinate's extremum is at t = (a - b)/(a - 2b + c).
    if (unit_divide(a - b, a - b - b + c, t)) {
      chop_quad(p, t, out);
      // Setting both controls to the cut's value on this axis makes each piece monotonic on it.
      out[1].*axis = out[3].*axis = out[2].*axis;
      return 1;
    }
    // With no cut inside (0, 1), the control is moved to the nearer end. Only out[0..2] are filled
    // then.
    b = std::abs(a - b) < std::abs(b - c) ? a : c;
  }
  out[0] = p[0];
  out[1] = p[1];
  out[1].*axis = b;
  out[2] = p[2];
  return 0;
}

int chop_cubic_extrema(const FPoint p[4], FPoint out[10], float FPoint::*axis) {
  float ts[2];
  const int n = cubic_extrema(p[0].*axis, p[1].*axis, p[2].*axis, p[3].*axis, ts);
  // With no turn, only out[0..3] are written.
  if (n == 0) {
    std::copy(p, p + 4, out);
    return 0;
  }
  FPoint rest[4];
  chop_cubic(p, ts[0], out, rest);
  if (n == 2) {
    // The second turn is rescaled into rest's own parameter. For example, t = 0.25 and 0.625 give
    // 0.375 / 0.75 = 0.5.
    chop_cubic(rest, (ts[1] - ts[0]) / (1 - ts[0]), out + 3, out + 6);
    out[5].*axis = out[7].*axis = out[6].*axis;
  } else {
    std::copy(rest, rest + 4, out + 3);
  }
  // This step runs after any second cut, so with two cuts out[4] is the second cut's first
  // control.
  out[2].*axis = out[4].*axis = out[3].*axis;
  return n;
}

int chop_cubic_y_extrema_in_turn(const FPoint p[4], FPoint out[10]) {
  float ts[2];
  const int n = cubic_extrema(p[0].y, p[1].y, p[2].y, p[3].y, ts);
  if (n == 0) {
    std::copy(p, p + 4, out);
    return 0;
  }
  FPoint first[4], rest[4];
  chop_cubic(p, ts[0], first, rest);
  // The first piece is flattened before rest is cut again. The second cut then starts from the
  // flattened rest[1].
  first[2].y = first[3].y;
  rest[1].y = rest[0].y;
  std::copy(first, first + 4, out);
  if (n == 1) {
    std::copy(rest, rest + 4, out + 3);
    return 1;
  }
  // The second turn is rescaled as in chop_cubic_extrema, but on the already flattened rest.
  const float t2 = (ts[1] - ts[0]) / (1 - ts[0]);
  FPoint second[4], third[4];
  chop_cubic(rest, t2, second, third);
  second[2].y = second[3].y;
  third[1].y = third[0].y;
  std::copy(second, second + 4, out + 3);
  std::copy(third, third + 4, out + 6);
  return 2;
}

bool quad_t_at(const FPoint p[3], float FPoint::*axis, float target, float& t) {
  const float c0 = p[0].*axis, c1 = p[1].*axis, c2 = p[2].*axis;
  float roots[2];
  // Solves (c0 - 2c1 + c2)t² + 2(c1 - c0)t + c0 - target = 0 and takes the smaller root. A target
  // reached only at an end gives false, since roots must lie strictly inside (0, 1).
  if (unit_quad_roots_single(c0 - c1 - c1 + c2, 2 * (c1 - c0), c0 - target, roots) == 0) return false;
  t = roots[0];
  return true;
}

void chop_cubic_at_value(const FPoint p[4], float FPoint::*axis, float target, FPoint out[7]) {
  const double c0 = p[0].*axis, c1 = p[1].*axis, c2 = p[2].*axis, c3 = p[3].*axis;
  auto at = [&](double t) {
    const double u = 1 - t;
    return u * u * u * c0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * c3;
  };
  // The direction comes from the ends alone, so the search assumes the curve is monotonic between
  // them.
  const bool rising = c3 >= c0;
  double lo = 0, hi = 1;
  // Sixty halvings shrink the bracket to 2^-60, far below what the float t can tell apart.
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    if ((at(mid) < target) == rising) lo = mid;
    else hi = mid;
  }
  const float t = static_cast<float>((lo + hi) / 2);
  // A t that rounds to an end fills out[4..6] with p[3].
  if (t <= 0 || t >= 1) {
    std::copy(p, p + 4, out);
    std::fill(out + 4, out + 7, p[3]);
    return;
  }
  // The two halves share out[3], so seven points are written.
  chop_cubic(p, t, out, out + 3);
}

}  // namespace zarv::canvas
