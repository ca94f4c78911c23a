// The effective outline of a path node: live shapes, then live corners.
#include "vector/outline.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zarv::vector {

namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

double number(const Value& v, double fallback) { return v.is_finite() ? v.as_number() : fallback; }

// Huge inputs can overflow along the way; what cannot be drawn is left out rather than
// handed on as infinities.
Geometry finite_only(Geometry g) {
  for (auto& s : g.subpaths) {
    std::erase_if(s.anchors, [](const Anchor& a) { return !finite(a.point); });
    for (auto& a : s.anchors) {
      if (a.in && !finite(*a.in)) a.in.reset();
      if (a.out && !finite(*a.out)) a.out.reset();
    }
  }
  return g;
}

// `polygon` stretched over the box of the geometry, so a polygon that was drawn regular
// comes out as itself and one the user stretched stays stretched.
std::optional<Geometry> live_polygon(const Value& record, const Geometry& geometry) {
  const double sides = number(record["sides"], NAN);
  if (!std::isfinite(sides)) return std::nullopt;
  const auto box = bounds(geometry);
  if (!box) return Geometry{};
  std::optional<double> ratio;
  if (record["ratio"].is_finite()) ratio = record["ratio"].as_number();
  const Geometry unit = polygon(0, 0, 1, 1, static_cast<int>(std::clamp(std::round(sides), 3.0, double{kMaxSides})), ratio);
  const auto ub = bounds(unit);
  const double sx = (box->second.x - box->first.x) / (ub->second.x - ub->first.x);
  const double sy = (box->second.y - box->first.y) / (ub->second.y - ub->first.y);
  return transformed(unit, {sx, 0, 0, sy, box->first.x - ub->first.x * sx, box->first.y - ub->first.y * sy});
}

// `arc` or `ellipse`, on the ellipse the `ellipse` record gives, its missing fields taken from
// the box of the geometry.
Geometry live_ellipse(const Value& node, const Geometry& geometry) {
  const Value& e = node["ellipse"];
  const auto box = bounds(geometry);
  const Point lo = box ? box->first : Point{}, hi = box ? box->second : Point{};
  const double cx = number(e["cx"], (lo.x + hi.x) / 2), cy = number(e["cy"], (lo.y + hi.y) / 2);
  const double rx = number(e["rx"], (hi.x - lo.x) / 2), ry = number(e["ry"], (hi.y - lo.y) / 2);
  const Value& a = node["arc"];
  if (!a.is_object()) return ellipse(cx, cy, rx, ry);
  return arc(cx, cy, rx, ry, number(a["startAngle"], 0), number(a["sweep"], 360), number(a["ratio"], 0));
}

// The two anchors that replace corner `i` of `s`, or false when it is not a corner between
// two straight segments or has no radius.
bool cut_corner(const Subpath& s, size_t i, double radius, bool chamfer, std::array<Anchor, 2>& cut) {
  const size_t n = s.anchors.size();
  if (!s.closed && (i == 0 || i + 1 == n)) return false;
  const Anchor& a = s.anchors[i];
  const Anchor& prev = s.anchors[(i + n - 1) % n];
  const Anchor& next = s.anchors[(i + 1) % n];
  if (a.in || a.out || prev.out || next.in) return false;
  const double r = a.corner_radius.value_or(radius);
  if (!(r > 0)) return false;
  const Point v1 = prev.point - a.point, v2 = next.point - a.point;
  const double l1 = std::hypot(v1.x, v1.y), l2 = std::hypot(v2.x, v2.y);
  if (!(l1 > 0 && l2 > 0 && std::isfinite(l1) && std::isfinite(l2))) return false;
  const Point u1 = v1 * (1 / l1), u2 = v2 * (1 / l2);
  // The corner's angle θ through its cosine and sine, without trigonometry, so a right
  // angle gives whole numbers where the sides are whole.
  const double cos = u1.x * u2.x + u1.y * u2.y, sin = std::fabs(u1.x * u2.y - u1.y * u2.x);
  // Straight on, or folded back onto itself: there is no corner to round.
  if (!(sin > 1e-9)) return false;
  const double half_tan = sin / (1 + cos);                             // tan(θ / 2)
  const double d = std::min(r / half_tan, std::min(l1, l2) / 2);  // from the corner to each cut
  const Point t1 = a.point + u1 * d, t2 = a.point + u2 * d;
  cut = {Anchor{t1, std::nullopt, std::nullopt, std::nullopt}, Anchor{t2, std::nullopt, std::nullopt, std::nullopt}};
  if (!chamfer) {
    // One cubic for the arc of the circle tangent to both sides, which turns through
    // φ = π − θ: handles of 4/3 tan(φ / 4) of its radius, tan(φ / 2) being 1 / tan(θ / 2).
    const double t = 1 / half_tan;
    const double h = 4.0 / 3 * (t / (1 + std::sqrt(1 + t * t))) * d * half_tan;
    cut[0].out = t1 - u1 * h;
    cut[1].in = t2 - u2 * h;
  }
  return true;
}

bool has_corner_radius(const Geometry& g, double radius) {
  if (radius > 0) return true;
  for (const auto& s : g.subpaths)
    for (const auto& a : s.anchors)
      if (a.corner_radius && *a.corner_radius > 0) return true;
  return false;
}

}  // namespace

Geometry round_corners(const Geometry& geometry, double radius, bool chamfer) {
  Geometry out;
  out.subpaths.reserve(geometry.subpaths.size());
  for (const auto& s : geometry.subpaths) {
    const size_t n = s.anchors.size();
    Subpath rounded{{}, s.closed};
    rounded.anchors.reserve(2 * n);
    // The first corner's leading cut goes last, so the subpath still starts where its first
    // corner gives way to the next side (as the built-in rounded rectangle does).
    std::optional<Anchor> tail;
    std::array<Anchor, 2> cut;
    for (size_t i = 0; i < n; ++i) {
      if (n < 3 || !cut_corner(s, i, radius, chamfer, cut)) {
        rounded.anchors.push_back(s.anchors[i]);
      } else if (i == 0) {
        rounded.anchors.push_back(cut[1]);
        tail = cut[0];
      } else {
        rounded.anchors.push_back(cut[0]);
        rounded.anchors.push_back(cut[1]);
      }
    }
    if (tail) rounded.anchors.push_back(*tail);
    // The radii are spent: the outline is not rounded twice.
    for (auto& a : rounded.anchors) a.corner_radius.reset();
    out.subpaths.push_back(std::move(rounded));
  }
  return out;
}

Geometry shape_outline(const Value& node) {
  Geometry g = read_geometry(node["geometry"]);
  std::optional<Geometry> live;
  if (node["polygon"].is_object()) live = live_polygon(node["polygon"], g);
  if (!live && (node["arc"].is_object() || node["ellipse"].is_object())) live = live_ellipse(node, g);
  if (live) g = std::move(*live);
  const double radius = number(node["cornerRadius"], 0);
  if (has_corner_radius(g, radius)) g = round_corners(g, radius, node["cornerStyle"].as_string() == "chamfer");
  return finite_only(std::move(g));
}

Geometry effective_outline(const Value& node) {
  const auto m = document::read_affine(node["transform"]).value_or(Matrix{});
  return finite_only(transformed(shape_outline(node), m));
}

}  // namespace zarv::vector
