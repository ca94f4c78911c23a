#pragma once
// Curve and point maths of the canvas, written once: point operators, quadratics, conics and
// cubics (evaluated, chopped, cut at their turns), the roots those need, and the fixed point
// the scan converter and hairlines step in. Path building, the stroker, the rasterizer and
// hairlines all take them from here.
//
// Precision is part of the result. The scan converter, hairlines and arc building work in
// single precision (FPoint) and fixed point, step for step as browsers do, because their
// pixels are held to a browser's; flattening and the stroker work in double (Point). Where two
// of them evaluate the same formula in a different order, both orders are kept under names of
// their own: each matches the pixels it was tuned against, and merging them would move edges
// by a last place.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "canvas/canvas.h"

namespace zarv::canvas {

// ---- points ------------------------------------------------------------------------------

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator-(Point a) { return {-a.x, -a.y}; }
inline Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
inline bool operator==(Point a, Point b) { return a.x == b.x && a.y == b.y; }
inline double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
inline double length_sq(Point a) { return a.x * a.x + a.y * a.y; }
// Two lengths that can differ in the last place: the stroker measures by the root of the
// squares, path building and flattening by hypot (which also keeps huge vectors finite).
inline double length(Point a) { return std::sqrt(length_sq(a)); }
inline double hypot_length(Point a) { return std::hypot(a.x, a.y); }
inline double distance(Point a, Point b) { return length(b - a); }
inline Point lerp(Point a, Point b, double t) { return a + (b - a) * t; }

// Below this a distance counts as nothing (a 4096th of a unit, as browsers hold it).
inline constexpr double kNearlyZero = 1.0 / 4096;
inline bool nearly_zero(double v, double tol = kNearlyZero) { return std::abs(v) <= tol; }
// A vector with no direction to give.
inline bool degenerate(Point v) { return !(std::isfinite(v.x) && std::isfinite(v.y)) || (v.x == 0 && v.y == 0); }
// Scales `v` to length `len`; false when it has no length to scale or the result is not finite.
inline bool set_length(Point& v, double len) {
  const double l = length(v);
  if (!(l > 0) || !std::isfinite(l)) return false;
  v = v * (len / l);
  return std::isfinite(v.x) && std::isfinite(v.y);
}
// Squared distance from `p` to the segment from `a` to `b` (to `a` past either end).
inline double dist_to_line_sq(Point p, Point a, Point b) {
  const Point d = b - a;
  if (degenerate(d)) return length_sq(p - a);
  const double t = dot(d, p - a) / dot(d, d);
  if (t >= 0 && t <= 1) return length_sq(lerp(a, b, t) - p);
  return length_sq(p - a);
}

// `v` rounded to single precision. A plain cast is not enough: GCC 12's vectoriser drops a
// double → float → double round trip done on x and y together, silently keeping double
// precision.
double to_single(double v);

// A point in single precision, as browsers hold a path's points while they cover it.
struct FPoint {
  float x, y;
  bool operator==(const FPoint&) const = default;
};
inline FPoint operator+(FPoint a, FPoint b) { return {a.x + b.x, a.y + b.y}; }
inline FPoint operator-(FPoint a, FPoint b) { return {a.x - b.x, a.y - b.y}; }
inline FPoint operator*(FPoint a, float s) { return {a.x * s, a.y * s}; }
inline FPoint lerp(FPoint a, FPoint b, float t) { return a + (b - a) * t; }
inline FPoint to_float(Point p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

// The coordinate type of a point type: double for Point, float for FPoint.
template <class P>
using Scalar = decltype(P::x);

// ---- quadratics and cubics -----------------------------------------------------------------

// In power form, evaluated by Horner's rule: the stroker's and the dash measure's.
inline Point quad_at(const Point q[3], double t) {
  const Point a = q[2] - q[1] * 2 + q[0], b = (q[1] - q[0]) * 2;
  return (a * t + b) * t + q[0];
}
inline Point quad_tangent(const Point q[3], double t) {
  // At an end whose control point sits on it the derivative vanishes: the chord gives the way.
  if ((t == 0 && q[0] == q[1]) || (t == 1 && q[1] == q[2])) return q[2] - q[0];
  const Point b = q[1] - q[0], a = q[2] - q[1] * 2 + q[0];
  const Point d = a * t + b;
  return d + d;
}
inline Point cubic_at(const Point c[4], double t) {
  const Point a = c[3] + (c[1] - c[2]) * 3 - c[0];
  const Point b = (c[2] - c[1] * 2 + c[0]) * 3;
  const Point d = (c[1] - c[0]) * 3;
  return ((a * t + b) * t + d) * t + c[0];
}
// A third of the derivative, which is all a direction needs.
inline Point cubic_derivative(const Point c[4], double t) {
  const Point a = c[3] + (c[1] - c[2]) * 3 - c[0];
  const Point b = (c[2] - c[1] * 2 + c[0]) * 2;
  const Point d = c[1] - c[0];
  return (a * t + b) * t + d;
}

// In Bernstein form, the weights u², 2ut, t² formed first: flatten()'s points.
inline Point quad_at_weights(Point p0, Point p1, Point p2, double t) {
  const double u = 1 - t;
  return p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t);
}
// The same with each coordinate multiplied through factor by factor: the points the
// rasterizer's own flattening puts edge ends on (they round apart from flatten()'s).
inline Point quad_at_products(Point p0, Point p1, Point p2, double t) {
  const double u = 1 - t;
  return {p0.x * u * u + p1.x * 2 * u * t + p2.x * t * t, p0.y * u * u + p1.y * 2 * u * t + p2.y * t * t};
}
// A cubic in Bernstein form, weights first: flatten()'s and the rasterizer's alike.
inline Point cubic_at_weights(Point p0, Point p1, Point p2, Point p3, double t) {
  const double u = 1 - t;
  return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}
// The largest second difference of the control points, from which a flattening takes its
// number of lines (see curve_segments).
inline double quad_second_difference(Point p0, Point p1, Point p2) { return hypot_length(p0 - p1 * 2 + p2); }
inline double cubic_second_difference(Point p0, Point p1, Point p2, Point p3) {
  return std::max(hypot_length(p0 - p1 * 2 + p2), hypot_length(p1 - p2 * 2 + p3));
}
// How many lines a curve becomes, from the length of its largest second difference (Wang's
// bound); with `halving`, the next power of two, at most 64.
int curve_segments(double second_difference, double degree_factor, double tolerance, bool halving);

// A quadratic cut at t, in either precision: the two halves share the middle point
// (out: p0, first control, middle, second control, p2).
template <class P>
void chop_quad(const P q[3], Scalar<P> t, P out[5]) {
  const P q0 = q[0], q2 = q[2];
  const P ab = lerp(q[0], q[1], t), bc = lerp(q[1], q[2], t);
  out[0] = q0;
  out[1] = ab;
  out[2] = lerp(ab, bc, t);
  out[3] = bc;
  out[4] = q2;
}
// A cubic cut at t into `first` and `rest`, in either precision; the two may share their
// middle point (chop_cubic(c, t, out, out + 3) fills seven points).
template <class P>
void chop_cubic(const P p[4], Scalar<P> t, P first[4], P rest[4]) {
  const P p0 = p[0], p3 = p[3];
  const P ab = lerp(p[0], p[1], t), bc = lerp(p[1], p[2], t), cd = lerp(p[2], p[3], t);
  const P abc = lerp(ab, bc, t), bcd = lerp(bc, cd, t), m = lerp(abc, bcd, t);
  first[0] = p0;
  first[1] = ab;
  first[2] = abc;
  first[3] = m;
  rest[0] = m;
  rest[1] = bcd;
  rest[2] = cd;
  rest[3] = p3;
}

// ---- conics --------------------------------------------------------------------------------

// A rational quadratic (see Path::conic_to), in double precision: the stroker's.
struct Conic {
  Point p[3];
  double w;
};
inline Point conic_at(const Conic& c, double t) {
  const Point wp1 = c.p[1] * c.w;
  const Point na = c.p[2] - wp1 * 2 + c.p[0], nb = (wp1 - c.p[0]) * 2;
  const double da = 2 - 2 * c.w, db = 2 * (c.w - 1);
  const Point n = (na * t + nb) * t + c.p[0];
  const double d = (da * t + db) * t + 1;
  return n * (1 / d);
}
inline Point conic_tangent(const Conic& c, double t) {
  if ((t == 0 && c.p[0] == c.p[1]) || (t == 1 && c.p[1] == c.p[2])) return c.p[2] - c.p[0];
  const Point p20 = c.p[2] - c.p[0], p10 = c.p[1] - c.p[0];
  const Point cc = p10 * c.w, a = p20 * c.w - p20, b = p20 - cc - cc;
  return (a * t + b) * t + cc;
}
// The part of a conic between t0 and t1, as a conic of its own.
Conic conic_part(const Conic& c, double t0, double t1);
// A conic as a power-of-two run of quadratics (halved until each is within `tolerance` of the
// conic, at most 32), appended to `out` as c1, p1, c2, p2, ... after its start point. Worked in
// single precision, step for step as browsers cut conics, so the pieces end where theirs do.
void conic_to_quads(Point p0, Point p1, Point p2, double w, double tolerance, std::vector<Point>& out);

// The weight of a conic spanning a quarter of a circle.
inline constexpr double kRoot2Over2 = std::numbers::sqrt2 / 2;
// The points a unit circle's quarter-turn conics run through: for quarter i, start
// kQuadrantPoints[2i], control kQuadrantPoints[2i + 1], end kQuadrantPoints[2i + 2].
inline constexpr Point kQuadrantPoints[9] = {{1, 0},   {1, 1},  {0, 1},  {-1, 1}, {-1, 0},
                                            {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
// How many whole quarter turns an arc of a unit circle spans before its last piece, from its
// end (x, y) once the arc is turned to start at (1, 0) and to run the positive way: both the
// canvas's arcs and the stroker's round joins cut arcs this way.
template <class T>
int whole_quarter_turns(T x, T y) {
  if (y == 0) return 2;
  if (x == 0) return y > 0 ? 1 : 3;
  return (y < 0 ? 2 : 0) + ((x < 0) != (y < 0) ? 1 : 0);
}
// Conics for the turn from unit vector u0 to u1 (clockwise on the page or not) on a circle of
// `radius` round `centre`: one per whole quarter turn, then one for the rest. Returns how many.
int unit_arc(Point u0, Point u1, bool clockwise, double radius, Point centre, Conic out[5]);

// ---- roots ---------------------------------------------------------------------------------

// numer / denom into `out` when it lies strictly between 0 and 1, in the precision given.
template <class T>
bool unit_divide(T numer, T denom, T& out) {
  if (numer < 0) {
    numer = -numer;
    denom = -denom;
  }
  if (denom == 0 || numer == 0 || numer >= denom) return false;
  const T r = numer / denom;
  if (std::isnan(r) || r == 0) return false;
  out = r;
  return true;
}
// Roots of a t² + b t + c strictly inside (0, 1), ascending, without repeats; how many.
int unit_quad_roots(double a, double b, double c, double roots[2]);
// The same in single precision, but with the discriminant formed in double before its root is
// taken, as browsers find where curves they cover turn.
int unit_quad_roots_single(float a, float b, float c, float roots[2]);

// Where a quadratic bends most, 0 or 1 when that is past an end.
double quad_max_curvature(const Point q[3]);
// Where a cubic's bend changes sides, inside (0, 1).
int cubic_inflections(const Point c[4], double t[2]);
// Where a cubic (single-precision points) bends most, strictly inside (0, 1), ascending and
// without repeats; solved in double.
int cubic_max_curvature(const FPoint p[4], double ts[3]);
// Where the cubic coordinate with control values a, b, c, d turns back, inside (0, 1).
int cubic_extrema(float a, float b, float c, float d, float ts[2]);

// ---- cutting single-precision curves where they turn -----------------------------------------

// Splits a quadratic where it turns along one axis; its pieces meet flat on that axis, and a
// control point that strays past an end without a usable cut is pulled onto the nearer end.
// Returns the number of cuts (the pieces are out[0..2] and out[2..4]).
int chop_quad_extrema(const FPoint p[3], FPoint out[5], float FPoint::*axis);
// Splits a cubic where it turns along one axis, each cut from the whole curve and flattened
// afterwards; returns the number of cuts (pieces at out[0], out[3], out[6]).
int chop_cubic_extrema(const FPoint p[4], FPoint out[10], float FPoint::*axis);
// The same along y, as curve edges are built: each cut is flattened before the next one is
// made, which places the last piece's control points slightly differently.
int chop_cubic_y_extrema_in_turn(const FPoint p[4], FPoint out[10]);
// The t at which a quadratic monotonic along `axis` reaches `target`; false when none does.
bool quad_t_at(const FPoint p[3], float FPoint::*axis, float target, float& t);
// A cubic monotonic along `axis` cut where it reaches `target` (found in double precision,
// then cut in single): out[0..3] and out[3..6]. A cut at an end leaves the whole curve first.
void chop_cubic_at_value(const FPoint p[4], float FPoint::*axis, float target, FPoint out[7]);

// ---- fixed point ---------------------------------------------------------------------------
//
// 16.16 for the scan converter's positions and steps, 26.6 for ends and hairlines. Sums and
// products wrap as 32-bit integers do on the browser's side; here the wrap is written out
// (wrap32), so it is never undefined behaviour.

using Fixed = int32_t;
inline constexpr Fixed kFixedOne = 1 << 16;
inline constexpr Fixed kFixedHalf = 1 << 15;
inline constexpr Fixed kFixedMax = INT32_MAX;
inline constexpr Fixed kFixedMin = INT32_MIN;

inline Fixed wrap32(int64_t v) { return static_cast<Fixed>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline int fixed_floor(Fixed x) { return x >> 16; }
inline int fixed_ceil(Fixed x) { return static_cast<int>((int64_t{x} + 0xFFFF) >> 16); }
inline Fixed fixed_ceil_fixed(Fixed x) { return wrap32((int64_t{x} + 0xFFFF) & ~int64_t{0xFFFF}); }
inline Fixed fixed_floor_fixed(Fixed x) { return wrap32(int64_t{x} & ~int64_t{0xFFFF}); }
inline Fixed fixed_mul(Fixed a, Fixed b) { return wrap32((int64_t{a} * b) >> 16); }
// A 16.16 value (held wider) rounded to a whole number.
inline int fixed_round(int64_t x) { return static_cast<int>((x + 0x8000) >> 16); }
// A 16.16 value rounded to a whole number, kept in 16.16.
inline Fixed round_fixed(Fixed x) { return wrap32((int64_t{x} + 0x8000) & ~int64_t{0xFFFF}); }
// Device coordinates to 16.16 as browsers take them: single precision, cut to 1/256 px.
inline Fixed to_fixed(float v) { return wrap32(int64_t{static_cast<int32_t>(v * 256.f)} * 256); }

// Divisions of 26.6 values giving 16.16, with the reciprocal table's truncation for small ones.
inline Fixed dot6_inverse(int32_t b) { return b == 0 ? 0 : (1 << 22) / b; }
inline Fixed dot6_div(int32_t a, int32_t b) {
  const int64_t q = (int64_t{a} * 65536) / b;
  if (a == static_cast<int16_t>(a)) return wrap32(q);
  return static_cast<Fixed>(std::clamp<int64_t>(q, kFixedMin, kFixedMax));
}
inline Fixed quick_dot6_div(int32_t a, int32_t b) {
  const int32_t abs_a = std::abs(a), abs_b = std::abs(b);
  if (abs_b >= 8 && abs_b < 1024 && abs_a < 4096) return wrap32((int64_t{a} * (b < 0 ? -dot6_inverse(-b) : dot6_inverse(b))) >> 6);
  return dot6_div(a, b);
}
inline int32_t to_dot6(float v) { return static_cast<int32_t>(v * 64.f); }
inline int32_t dot6_floor(int32_t v) { return v >> 6; }
inline int32_t dot6_ceil(int32_t v) { return (v + 63) >> 6; }
inline int32_t dot6_round(int32_t v) { return (v + 32) >> 6; }

}  // namespace zarv::canvas
