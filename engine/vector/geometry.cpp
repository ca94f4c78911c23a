// Geometry records as structures, paths, bounds and transforms.
#include "vector/geometry.h"

#include <algorithm>
#include <cmath>

namespace zarv::vector {

namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

std::optional<Point> read_point(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  // A missing or non-numeric coordinate reads as NaN, so the finiteness check below rejects it
  // together with infinite values, and the caller sees no point.
  const Point p{v["x"].as_number(NAN), v["y"].as_number(NAN)};
  if (!finite(p)) return std::nullopt;
  return p;
}

Value point_value(Point p) { return Value::object({{"x", p.x}, {"y", p.y}}); }
// An absent handle is written as a default Value rather than leaving the key out, so every anchor
// record carries both handle keys.
Value handle_value(const std::optional<Point>& p) { return p ? point_value(*p) : Value(); }

// The parameters in (0, 1) where the cubic's coordinate turns back.
int cubic_extremes(double p0, double p1, double p2, double p3, double ts[2]) {
  // a, b and c are the coefficients of the cubic's derivative divided by 3, as a quadratic in t;
  // its roots inside (0, 1) are the turning points. With p = 0, 1, 1, 0: a = 0, b = -2, c = 1.
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  int count = 0;
  auto keep = [&](double t) {
    if (t > 0 && t < 1) ts[count++] = t;
  };
  // When a is near zero the derivative is linear. In the 0, 1, 1, 0 example the one root is t =
  // -c/b = 0.5, where cubic_at gives 0.75.
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) keep(-c / b);
    return count;
  }
  const double disc = b * b - 4 * a * c;
  // No real roots means the coordinate is monotone on the segment. Each branch keeps at most two
  // roots, which is all that ts has room for.
  if (disc < 0) return count;
  const double s = std::sqrt(disc);
  keep((-b + s) / (2 * a));
  keep((-b - s) / (2 * a));
  return count;
}

double cubic_at(double p0, double p1, double p2, double p3, double t) {
  const double u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

}  // namespace

// Subpaths that hold no anchors do not count, so a geometry made only of such subpaths is empty.
bool Geometry::empty() const {
  for (const auto& s : subpaths)
    if (!s.anchors.empty()) return false;
  return true;
}

// ---- records and paths ---------------------------------------------------------------------

Geometry read_geometry(const Value& record) {
  Geometry g;
  for (const auto& sub : record["subpaths"].items()) {
    Subpath s;
    s.closed = sub["closed"].is_true();
    for (const auto& a : sub["anchors"].items()) {
      const auto p = read_point(a["point"]);
      // An anchor without a readable point is skipped. Unreadable handles become absent handles
      // instead of dropping the anchor.
      if (!p) continue;
      Anchor anchor{*p, read_point(a["inHandle"]), read_point(a["outHandle"]), std::nullopt};
      if (a["cornerRadius"].is_finite()) anchor.corner_radius = a["cornerRadius"].as_number();
      s.anchors.push_back(anchor);
    }
    // The subpath is kept even when every one of its anchors was skipped.
    g.subpaths.push_back(std::move(s));
  }
  return g;
}

Value geometry_value(const Geometry& geometry) {
  std::vector<Value> subpaths;
  subpaths.reserve(geometry.subpaths.size());
  for (const auto& s : geometry.subpaths) {
    std::vector<Value> anchors;
    anchors.reserve(s.anchors.size());
    for (const auto& a : s.anchors) {
      Value v = Value::object({{"point", point_value(a.point)}, {"inHandle", handle_value(a.in)},
                               {"outHandle", handle_value(a.out)}});
      // cornerRadius is written only when the anchor has one, matching read_geometry, which keeps
      // it only when finite.
      if (a.corner_radius) v = v.with("cornerRadius", *a.corner_radius);
      anchors.push_back(std::move(v));
    }
    subpaths.push_back(Value::object({{"closed", s.closed}, {"anchors", Value::array(std::move(anchors))}}));
  }
  return Value::object({{"subpaths", Value::array(std::move(subpaths))}});
}

canvas::Path to_path(const Geometry& geometry) {
  canvas::Path path;
  for (const auto& s : geometry.subpaths) {
    const size_t n = s.anchors.size();
    if (n == 0) continue;
    path.move_to(s.anchors[0].point);
    // A closed subpath has one more segment than an open one; the index (i + 1) % n wraps that
    // last segment back to anchor 0.
    const size_t segments = s.closed ? n : n - 1;
    for (size_t i = 0; i < segments; ++i) {
      const Anchor& a = s.anchors[i];
      const Anchor& b = s.anchors[(i + 1) % n];
      // A straight segment is emitted only when it does not wrap. The straight closing segment of
      // a closed subpath is left to close() below.
      if (a.out || b.in) path.cubic_to(a.out.value_or(a.point), b.in.value_or(b.point), b.point);
      else if (i + 1 < n) path.line_to(b.point);
    }
    if (s.closed) path.close();
  }
  return path;
}

Geometry from_path(const canvas::Path& path) {
  Geometry g;
  Subpath current;
  auto finish = [&](bool closed) {
    auto& anchors = current.anchors;
    current.closed = closed;
    // The first anchor came from a Move and has no in-handle, so the duplicate end anchor hands
    // over its in-handle before it is dropped.
    if (closed && anchors.size() > 1) {
      const Point first = anchors.front().point, last = anchors.back().point;
      if (std::fabs(first.x - last.x) <= 0.001 && std::fabs(first.y - last.y) <= 0.001) {
        anchors.front().in = anchors.back().in;
        anchors.pop_back();
      }
    }
    // A lone move draws nothing (and every close leaves one behind).
    if (anchors.size() > 1 || (closed && !anchors.empty())) g.subpaths.push_back(std::move(current));
    current = Subpath{};
  };
  const auto& points = path.points();
  const auto& weights = path.weights();
  // p walks the points and w walks the conic weights. Each verb consumes its points in order: one
  // for Move and Line, two for Quad and Conic, three for Cubic.
  size_t p = 0, w = 0;
  // A control point on its own end point is no handle at all (the segment rule reads a
  // missing handle as the point itself), so straight sides of a curve stay bare.
  auto handle = [](Point c, Point at) -> std::optional<Point> {
    if (c.x == at.x && c.y == at.y) return std::nullopt;
    return c;
  };
  auto curve_to = [&](Point c1, Point c2, Point end) {
    // A curve with no current anchor uses c1 as its start point.
    if (current.anchors.empty()) current.anchors.push_back({c1, std::nullopt, std::nullopt, std::nullopt});
    Anchor& from = current.anchors.back();
    from.out = handle(c1, from.point);
    current.anchors.push_back({end, handle(c2, end), std::nullopt, std::nullopt});
  };
  for (const canvas::Verb verb : path.verbs()) {
    switch (verb) {
      case canvas::Verb::Move:
        if (!current.anchors.empty()) finish(false);
        current.anchors.push_back({points[p++], std::nullopt, std::nullopt, std::nullopt});
        break;
      case canvas::Verb::Line:
        current.anchors.push_back({points[p++], std::nullopt, std::nullopt, std::nullopt});
        break;
      case canvas::Verb::Quad: {
        const Point start = current.anchors.empty() ? points[p] : current.anchors.back().point;
        const Point c = points[p], end = points[p + 1];
        p += 2;
        // Raising a quadratic to a cubic: start (0,0), control (3,3), end (6,0) gives handles
        // (2,2) and (4,2).
        curve_to(lerp(start, c, 2.0 / 3), lerp(end, c, 2.0 / 3), end);
        break;
      }
      case canvas::Verb::Conic: {
        const Point start = current.anchors.empty() ? points[p] : current.anchors.back().point;
        const Point c = points[p], end = points[p + 1];
        // A missing weight counts as 1. Then k = 4/6 = 2/3, the same placement as a quadratic.
        const double weight = w < weights.size() ? weights[w++] : 1;
        const double k = 4 * weight / (3 * (1 + weight));
        p += 2;
        curve_to(lerp(start, c, k), lerp(end, c, k), end);
        break;
      }
      case canvas::Verb::Cubic:
        curve_to(points[p], points[p + 1], points[p + 2]);
        p += 3;
        break;
      case canvas::Verb::Close:
        finish(true);
        break;
    }
  }
  // A trailing subpath with no Close is finished as open.
  if (!current.anchors.empty()) finish(false);
  return g;
}

// ---- measuring and mapping ------------------------------------------------------------------

std::optional<std::pair<Point, Point>> bounds(const Geometry& geometry) {
  // The box starts inverted and infinite, so a geometry with no anchors fails the check at the end
  // and yields nothing.
  Point lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
  auto add = [&](double x, double y) {
    lo = {std::min(lo.x, x), std::min(lo.y, y)};
    hi = {std::max(hi.x, x), std::max(hi.y, y)};
  };
  for (const auto& s : geometry.subpaths) {
    const size_t n = s.anchors.size();
    for (size_t i = 0; i < n; ++i) {
      const Anchor& a = s.anchors[i];
      add(a.point.x, a.point.y);
      // The last anchor of an open subpath has no outgoing segment.
      if (i + 1 == n && !s.closed) break;
      const Anchor& b = s.anchors[(i + 1) % n];
      // A straight segment adds nothing beyond its end points, which the anchors already add.
      if (!a.out && !b.in) continue;
      const Point p0 = a.point, p1 = a.out.value_or(a.point), p2 = b.in.value_or(b.point), p3 = b.point;
      double ts[2];
      for (int k = 0, count = cubic_extremes(p0.x, p1.x, p2.x, p3.x, ts); k < count; ++k)
        add(cubic_at(p0.x, p1.x, p2.x, p3.x, ts[k]), p0.y);
      for (int k = 0, count = cubic_extremes(p0.y, p1.y, p2.y, p3.y, ts); k < count; ++k)
        add(p0.x, cubic_at(p0.y, p1.y, p2.y, p3.y, ts[k]));
    }
  }
  if (!(lo.x <= hi.x && lo.y <= hi.y)) return std::nullopt;
  return std::make_pair(lo, hi);
}

Geometry transformed(const Geometry& geometry, const Matrix& m) {
  auto map = [&](Point p) -> Point { return m.apply(p); };
  // The copy keeps closed flags and corner radii as they are; only positions are mapped.
  Geometry out = geometry;
  for (auto& s : out.subpaths)
    for (auto& a : s.anchors) {
      a.point = map(a.point);
      if (a.in) a.in = map(*a.in);
      if (a.out) a.out = map(*a.out);
    }
  return out;
}

}  // namespace zarv::vector
