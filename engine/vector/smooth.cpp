// Smooth: every anchor gets handles along a tangent weighed by its two neighbours.
#include <cmath>

#include "vector/boolean.h"

namespace zarv::vector {

namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
double length(Point p) { return std::hypot(p.x, p.y); }

// How far a handle reaches toward a neighbour `d` away along the tangent `t` (unit).
double reach(Point t, Point d) {
  const double s = length(d);
  if (!(s > 0)) return 0;
  const double k = (1 + (t.x * d.x + t.y * d.y) / s) / 2;
  return std::min(s / (3 * std::max(k, 1e-9)), 2 * s / 3);
}

}  // namespace

Geometry smooth(const Geometry& g) {
  Geometry out = g;
  for (auto& s : out.subpaths) {
    const size_t n = s.anchors.size();
    if (n < 2) continue;
    const auto& src = g.subpaths[&s - out.subpaths.data()].anchors;
    for (size_t i = 0; i < n; ++i) {
      const bool first = i == 0 && !s.closed, last = i + 1 == n && !s.closed;
      const Point p = src[i].point;
      const Point prev = first ? p : src[(i + n - 1) % n].point;
      const Point next = last ? p : src[(i + 1) % n].point;
      const Point a = p - prev, b = next - p;
      const double la = length(a), lb = length(b);
      const Point raw = first ? b : last ? a : a * (lb * lb) + b * (la * la);
      const double lt = length(raw);
      Anchor& x = s.anchors[i];
      // Where the direction is undefined (neighbours on top of it, or folded straight back)
      // the anchor stays a corner rather than storing handles made of NaN.
      if (!(lt > 1e-12) || !std::isfinite(lt)) continue;
      const Point t = raw * (1 / lt);
      x.out = first || !last ? std::optional<Point>(p + t * reach(t, b)) : std::nullopt;
      x.in = last || !first ? std::optional<Point>(p - t * reach(t * -1, a * -1)) : std::nullopt;
      if (x.out && length(*x.out - p) == 0) x.out.reset();
      if (x.in && length(*x.in - p) == 0) x.in.reset();
    }
  }
  return out;
}

}  // namespace zarv::vector
