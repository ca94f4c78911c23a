// The built-in shapes.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vector/geometry.h"

namespace zarv::vector {

namespace {

// Used as the radian count for a half turn; every angle below is in radians, and only `arc` takes
// degrees and converts them.
constexpr double kPi = std::numbers::pi;

// A sharp anchor: no in or out handle, and the fourth Anchor field left empty.
Anchor corner(double x, double y) { return {{x, y}, std::nullopt, std::nullopt, std::nullopt}; }
Anchor smooth(Point p, std::optional<Point> in, std::optional<Point> out) { return {p, in, out, std::nullopt}; }

// Wraps the anchors as the single closed subpath of a new geometry.
Geometry closed(std::vector<Anchor> anchors) {
  Geometry g;
  g.subpaths.push_back({std::move(anchors), true});
  return g;
}

// Negative lengths count by their size and NaN or infinite ones as zero, so a box with a negative
// width or height still has a proper extent.
double magnitude(double v) { return std::isfinite(v) ? std::fabs(v) : 0; }

// A run of cubics along the ellipse from `a0` through `sweep` radians, at most a quarter turn
// each (the handle length 4/3 tan(θ/4) keeps a quarter circle within 0.03 % of its radius).
// The first anchor has only an out-handle and the last only an in-handle.
std::vector<Anchor> elliptic_run(double cx, double cy, double rx, double ry, double a0, double sweep) {
  // Splits the sweep into pieces of at most a quarter turn, and at least one even for a zero
  // sweep. The 1e-9 keeps an exact quarter turn from becoming two pieces through rounding; for
  // example, a sweep of π gives ceil(2 - 1e-9) = 2 pieces.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
  // A negative sweep makes both step and k negative, so the handles still point along the
  // direction of travel.
  const double step = sweep / pieces, k = 4.0 / 3 * std::tan(step / 4);
  auto at = [&](double a) { return Point{cx + rx * std::cos(a), cy + ry * std::sin(a)}; };
  // The ellipse's derivative at angle a, scaled by k, which gives the handle offset for one piece.
  auto tangent = [&](double a) { return Point{-rx * std::sin(a) * k, ry * std::cos(a) * k}; };
  std::vector<Anchor> run;
  for (int i = 0; i <= pieces; ++i) {
    const double a = a0 + step * i;
    const Point p = at(a), t = tangent(a);
    std::optional<Point> in, out;
    // Only the inner anchors get both handles; the ends stay open so the caller can join them to a
    // centre or to an inner run.
    if (i > 0) in = Point{p.x - t.x, p.y - t.y};
    if (i < pieces) out = Point{p.x + t.x, p.y + t.y};
    run.push_back(smooth(p, in, out));
  }
  return run;
}

// The same anchors travelled the other way.
std::vector<Anchor> reversed(std::vector<Anchor> anchors) {
  std::reverse(anchors.begin(), anchors.end());
  // Swapping the handles after reversing keeps each curve's control points in the order of travel.
  for (auto& a : anchors) std::swap(a.in, a.out);
  return anchors;
}

}  // namespace

Geometry rectangle(double x, double y, double w, double h) {
  // Normalises a negative extent; for example, x = 10 and w = -4 give x0 = 6 and x1 = 10.
  const double x0 = std::min(x, x + w), y0 = std::min(y, y + h);
  const double x1 = x0 + magnitude(w), y1 = y0 + magnitude(h);
  return closed({corner(x0, y0), corner(x1, y0), corner(x1, y1), corner(x0, y1)});
}

Geometry rounded_rectangle(double x, double y, double w, double h, double radius) {
  const double aw = magnitude(w), ah = magnitude(h);
  // The radius is capped at half the shorter side, and a non-finite radius counts as 0. A zero or
  // negative result falls back to a plain rectangle.
  const double r = std::min({std::isfinite(radius) ? radius : 0, aw / 2, ah / 2});
  if (!(r > 0)) return rectangle(x, y, w, h);
  const double x0 = std::min(x, x + w), y0 = std::min(y, y + h), x1 = x0 + aw, y1 = y0 + ah;
  // Each handle reaches r * kCircleHandle from its anchor toward the square corner, so each corner
  // is a single cubic approximating a quarter circle.
  const double t = r * (1 - kCircleHandle);  // handle distance from the square corner
  // Eight anchors run along the top edge first, then round the box. Each edge joins an anchor
  // without an out handle to one without an in handle, so the edge is straight and only the
  // corners are curved.
  return closed({
      smooth({x0 + r, y0}, Point{x0 + t, y0}, std::nullopt),
      smooth({x1 - r, y0}, std::nullopt, Point{x1 - t, y0}),
      smooth({x1, y0 + r}, Point{x1, y0 + t}, std::nullopt),
      smooth({x1, y1 - r}, std::nullopt, Point{x1, y1 - t}),
      smooth({x1 - r, y1}, Point{x1 - t, y1}, std::nullopt),
      smooth({x0 + r, y1}, std::nullopt, Point{x0 + t, y1}),
      smooth({x0, y1 - r}, Point{x0, y1 - t}, std::nullopt),
      smooth({x0, y0 + r}, std::nullopt, Point{x0, y0 + t}),
  });
}

Geometry ellipse(double cx, double cy, double rx, double ry) {
  // Four anchors start at the top point (cx, cy - ry), each carrying symmetric handles along its
  // tangent.
  rx = magnitude(rx), ry = magnitude(ry);
  const double kx = rx * kCircleHandle, ky = ry * kCircleHandle;
  return closed({
      smooth({cx, cy - ry}, Point{cx - kx, cy - ry}, Point{cx + kx, cy - ry}),
      smooth({cx + rx, cy}, Point{cx + rx, cy - ky}, Point{cx + rx, cy + ky}),
      smooth({cx, cy + ry}, Point{cx + kx, cy + ry}, Point{cx - kx, cy + ry}),
      smooth({cx - rx, cy}, Point{cx - rx, cy + ky}, Point{cx - rx, cy - ky}),
  });
}

Geometry arc(double cx, double cy, double rx, double ry, double start_deg, double sweep_deg, double ratio) {
  rx = magnitude(rx), ry = magnitude(ry);
  // A non-finite sweep counts as a full turn, and the sweep is clamped to [-360, 360] degrees. The
  // start angle keeps its sign under fmod.
  const double sweep_clamped = std::clamp(std::isfinite(sweep_deg) ? sweep_deg : 360.0, -360.0, 360.0);
  const double sweep = sweep_clamped * kPi / 180;
  const double start = std::isfinite(start_deg) ? std::fmod(start_deg, 360.0) * kPi / 180 : 0;
  const double hole = std::clamp(std::isfinite(ratio) ? ratio : 0.0, 0.0, 1.0);
  // A zero sweep has no area and gives an empty geometry.
  if (sweep_clamped == 0) return {};
  // A full turn ignores the start angle. When there is a hole, the inner ellipse is added as a
  // second subpath travelled the other way, so it winds opposite to the outer ring.
  if (std::fabs(sweep_clamped) == 360) {
    Geometry g = ellipse(cx, cy, rx, ry);
    if (hole > 0) {
      Geometry inner = ellipse(cx, cy, rx * hole, ry * hole);
      g.subpaths.push_back({reversed(inner.subpaths[0].anchors), true});
    }
    return g;
  }
  // A partial sweep is the outer run followed either by the inner run reversed (a ring segment) or
  // by the centre point (a pie wedge). For example, a 90-degree sweep with ratio 0.5 gives 2 + 2
  // anchors.
  std::vector<Anchor> anchors = elliptic_run(cx, cy, rx, ry, start, sweep);
  if (hole > 0) {
    for (auto& a : reversed(elliptic_run(cx, cy, rx * hole, ry * hole, start, sweep))) anchors.push_back(a);
  } else {
    anchors.push_back(corner(cx, cy));
  }
  return closed(std::move(anchors));
}

Geometry polygon(double cx, double cy, double rx, double ry, int sides, std::optional<double> ratio) {
  rx = magnitude(rx), ry = magnitude(ry);
  // The number of sides is clamped into [3, kMaxSides].
  sides = std::clamp(sides, 3, kMaxSides);
  // Only a ratio in (0, 1] makes a star; an absent ratio, zero, a value above 1 or NaN gives a
  // plain polygon.
  const bool star = ratio && *ratio > 0 && *ratio <= 1;
  std::vector<Anchor> anchors;
  anchors.reserve(star ? 2 * sides : sides);
  for (int i = 0; i < sides; ++i) {
    // The first vertex sits at angle -π/2, i.e. at (cx, cy - ry). With 4 sides the vertices fall
    // at -90, 0, 90 and 180 degrees.
    const double a = 2 * kPi * i / sides - kPi / 2;
    anchors.push_back(corner(cx + rx * std::cos(a), cy + ry * std::sin(a)));
    if (!star) continue;
    // Each inner point lies halfway between two outer vertices, on the ellipse scaled by the
    // ratio.
    const double b = 2 * kPi * (i + 0.5) / sides - kPi / 2;
    anchors.push_back(corner(cx + rx * *ratio * std::cos(b), cy + ry * *ratio * std::sin(b)));
  }
  return closed(std::move(anchors));
}

}  // namespace zarv::vector
