// Offsets through the polygon stroke: every edge a quad, every corner its join, every open end
// its cap, all united by the polygon engine and then added to or taken from the shape.
#include <algorithm>
#include <cmath>

#include "vector/boolean.h"
#include "vector/boolean_p.h"

namespace zarv::vector {

namespace {

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }

constexpr int kArcSteps = 24;  // per full turn, for round joins and caps
constexpr double kPi = 3.14159265358979323846;

void add_piece(cl::Paths& pieces, std::vector<Point> pts) {
  if (pts.size() < 3) return;
  if (ring_area(pts) < 0) std::reverse(pts.begin(), pts.end());
  cl::Path ring;
  for (const Point& p : pts) ring.push_back(poly::to_int(p));
  pieces.push_back(std::move(ring));
}

void add_circle(cl::Paths& pieces, Point c, double r) {
  std::vector<Point> pts;
  for (int i = 0; i < kArcSteps; ++i) {
    const double a = 2 * kPi * i / kArcSteps;
    pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  add_piece(pieces, std::move(pts));
}

Point unit(Point d) {
  const double l = std::hypot(d.x, d.y);
  return l > 0 ? d * (1 / l) : Point{0, 0};
}
Point normal(Point u) { return {-u.y, u.x}; }

// The join at `v` between directions u1 (in) and u2 (out), on both sides.
void add_join(cl::Paths& pieces, Point v, Point u1, Point u2, double h, Join join, double miter_limit, bool smooth) {
  const double cross = u1.x * u2.y - u1.y * u2.x, dot = u1.x * u2.x + u1.y * u2.y;
  // u1 and u2 are unit vectors, so cross and dot are the sine and cosine of the turn. A straight
  // continuation needs no join because the two edge quads already meet flush. A full reversal
  // (cross near 0, dot negative) still gets a join.
  if (std::fabs(cross) < 1e-12 && dot > 0) return;
  // At a real anchor, a round join is one full circle of radius h around the vertex, which covers
  // both sides at once. Inside a flattened curve it falls through to the bevel below.
  if (join == Join::Round && !smooth) return add_circle(pieces, v, h);
  const Point n1 = normal(u1) * h, n2 = normal(u2) * h;
  // The turn direction is never tested, so both sides get a piece. The union keeps whichever one
  // fills the gap.
  for (double side : {1.0, -1.0}) {
    const Point a = v + n1 * side, b = v + n2 * side;
    // The miter tip lies along the bisector of the two normals, at h / cos(θ/2). For a right-angle
    // turn u1 = (1,0), u2 = (0,1): dot = 0, cos_half ≈ 0.707, so the tip sits at about 1.414·h
    // (the square's corner), and 1.414 is what is compared with the miter limit.
    const Point mid = unit((n1 + n2) * side);
    // std::max keeps rounding from taking the square root of a negative when dot dips just below
    // −1. For a full reversal cos_half is 0, which fails the miter test and gives a bevel.
    const double cos_half = std::sqrt(std::max(0.0, (1 + dot) / 2));
    // Joins inside a flattened curve turn by a hair: a bevel there is as good as any.
    if (join == Join::Miter && !smooth && cos_half > 1e-9 && 1 / cos_half <= miter_limit)
      add_piece(pieces, {v, a, v + mid * (h / cos_half), b});
    else
      add_piece(pieces, {v, a, b});
  }
}

// A point of the flattened subpath. add_join treats non-anchor samples as smooth and never gives
// them a miter or a round circle.
struct Vertex {
  Point p;
  bool anchor;  // false for samples inside a curve
};

// A segment is flattened only when a has an out handle or b has an in handle; a straight segment
// contributes just its end point. Closed subpaths walk n segments, so the last one wraps back to
// anchor 0.
std::vector<Vertex> vertices(const Subpath& s, double tolerance) {
  std::vector<Vertex> out;
  const size_t n = s.anchors.size();
  // Returning here also keeps the n − 1 below from wrapping around the unsigned size.
  if (n == 0) return out;
  out.push_back({s.anchors[0].point, true});
  const size_t count = s.closed ? n : n - 1;
  for (size_t i = 0; i < count; ++i) {
    const Anchor& a = s.anchors[i];
    const Anchor& b = s.anchors[(i + 1) % n];
    if (a.out || b.in) {
      Subpath one{{Anchor{a.point, std::nullopt, a.out, std::nullopt}, Anchor{b.point, b.in, std::nullopt, std::nullopt}}, false};
      const auto pts = flatten_adaptive(one, tolerance);
      // The first and last flattened points are a and b themselves, which are pushed as anchors.
      for (size_t j = 1; j + 1 < pts.size(); ++j) out.push_back({pts[j], false});
    }
    out.push_back({b.point, true});
  }
  // The closing segment ended back on anchor 0, already at the front.
  if (s.closed) out.pop_back();
  // Repeated points have no direction.
  std::vector<Vertex> kept;
  // Of a run of coincident points the first one is kept, with its anchor flag.
  for (const auto& v : out)
    if (kept.empty() || std::hypot(v.p.x - kept.back().p.x, v.p.y - kept.back().p.y) > 1e-9) kept.push_back(v);
  // A closed ring must not end on a copy of its start, or the closing edge would have no
  // direction.
  if (s.closed)
    while (kept.size() > 1 && std::hypot(kept.front().p.x - kept.back().p.x, kept.front().p.y - kept.back().p.y) <= 1e-9)
      kept.pop_back();
  return kept;
}

// The stroke of one flattened subpath, as pieces to unite.
void stroke_pieces(const std::vector<Vertex>& v, bool closed, double h, Join join, double miter_limit, cl::Paths& pieces) {
  const size_t n = v.size();
  // A lone point of an open path becomes a dot only with round joins; with miter or bevel it
  // leaves nothing.
  if (n < 2) {
    if (n == 1 && !closed && join == Join::Round) add_circle(pieces, v[0].p, h);
    return;
  }
  // Each edge becomes a rectangle of width 2h centred on it. For example, a = (0,0), b = (10,0), h
  // = 2 gives nn = (0,2) and corners (0,2), (10,2), (10,−2), (0,−2).
  const size_t edges = closed ? n : n - 1;
  for (size_t i = 0; i < edges; ++i) {
    const Point a = v[i].p, b = v[(i + 1) % n].p;
    const Point nn = normal(unit(b - a)) * h;
    add_piece(pieces, {a + nn, b + nn, b - nn, a - nn});
  }
  // Closed rings get a join at every vertex. Open ones get joins only at vertices 1 to n−2, since
  // their ends get caps.
  for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
    const Point prev = v[(i + n - 1) % n].p, here = v[i].p, next = v[(i + 1) % n].p;
    add_join(pieces, here, unit(here - prev), unit(next - here), h, join, miter_limit, !v[i].anchor);
  }
  if (closed) return;
  // Caps: round for a round join, square for a miter, none for a bevel.
  for (int end = 0; end < 2; ++end) {
    const Point p = end ? v[n - 1].p : v[0].p;
    const Point u = end ? unit(v[n - 1].p - v[n - 2].p) : unit(v[0].p - v[1].p);
    if (join == Join::Round) {
      add_circle(pieces, p, h);
    } else if (join == Join::Miter) {
      const Point nn = normal(u) * h, out = u * h;
      add_piece(pieces, {p + nn, p + nn + out, p - nn + out, p - nn});
    }
  }
}

// Turns the engine's integer rings back into closed subpaths of handle-less anchors. Rings of
// fewer than 3 points are dropped.
Geometry corners_of(const cl::Paths& rings) {
  Geometry g;
  for (const auto& ring : rings) {
    if (ring.size() < 3) continue;
    Subpath s;
    s.closed = true;
    for (const auto& p : ring) s.anchors.push_back({poly::to_point(p), std::nullopt, std::nullopt, std::nullopt});
    g.subpaths.push_back(std::move(s));
  }
  return g;
}

}  // namespace

// Unknown names give nullopt, which dispatch turns into a refusal.
std::optional<Join> join_of(std::string_view name) {
  if (name.empty() || name == "round") return Join::Round;
  if (name == "miter") return Join::Miter;
  if (name == "bevel") return Join::Bevel;
  return std::nullopt;
}

Geometry offset(const Geometry& g, double distance, Join join, double miter_limit, double tolerance) {
  // A zero or non-finite distance returns the input untouched.
  if (!std::isfinite(distance) || distance == 0) return g;
  // The sign picks growing or shrinking; the magnitude is the stroke's half-width.
  const double h = std::fabs(distance);
  // The limit is clamped to at least 1; a non-finite limit becomes 4.
  const double limit = std::isfinite(miter_limit) ? std::max(1.0, miter_limit) : 4;
  cl::Paths closed_stroke, open_stroke, shape;
  for (const auto& s : g.subpaths) {
    const auto v = vertices(s, tolerance);
    // A closed subpath with fewer than 3 distinct vertices is stroked as an open line, caps
    // included.
    const bool closed = s.closed && v.size() >= 3;
    stroke_pieces(v, closed, h, join, limit, closed ? closed_stroke : open_stroke);
    // Closed rings are also kept as the filled area that the stroke grows or cuts.
    if (closed) {
      cl::Path ring;
      for (const auto& x : v) ring.push_back(poly::to_int(x.p));
      shape.push_back(std::move(ring));
    }
  }
  // Each piece runs positive, so "covered by any" is the positive rule.
  cl::Paths stroke, lines, result;
  // Closed and open strokes are united apart: open lines are added whole in both directions, while
  // the closed band either joins or is cut from the area.
  poly::run(cl::ctUnion, closed_stroke, cl::pftPositive, {}, cl::pftPositive, stroke);
  poly::run(cl::ctUnion, open_stroke, cl::pftPositive, {}, cl::pftPositive, lines);
  const cl::Paths inside = poly::normalised(shape, FillRule::EvenOdd);
  // Growing: the union of the area, the band around its edges and the open lines pushes every
  // closed edge out by h.
  if (distance > 0) {
    cl::Paths all = inside;
    all.insert(all.end(), stroke.begin(), stroke.end());
    all.insert(all.end(), lines.begin(), lines.end());
    poly::run(cl::ctUnion, all, cl::pftPositive, {}, cl::pftPositive, result);
  } else {
    cl::Paths shrunk;
    poly::run(cl::ctDifference, inside, cl::pftPositive, stroke, cl::pftPositive, shrunk);
    shrunk.insert(shrunk.end(), lines.begin(), lines.end());
    poly::run(cl::ctUnion, shrunk, cl::pftPositive, {}, cl::pftPositive, result);
  }
  Geometry out = clean_up(corners_of(result));
  orient_by_nesting(out);
  return out;
}

}  // namespace zarv::vector
