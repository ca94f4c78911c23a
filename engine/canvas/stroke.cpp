// The stroker. A stroked path is traced as Chromium's canvas traces it, so the same pixels
// come out: each subpath becomes one outline (an outer side, then the inner side walked
// back, with the caps between; a closed subpath becomes an outer and an inner contour),
// lines are offset exactly, curves are offset by quadratics fitted to the true offset
// within a quarter of a device pixel, and round caps and joins are conics. Dashes are cut
// along the curves themselves, with the curve lengths measured the same coarse way.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "canvas/canvas.h"
#include "canvas/geometry.h"
#include "canvas/internal.h"

namespace zarv::canvas {

namespace {

// Quarter turns in device terms (y down): clockwise (x, y) → (-y, x), the other way (y, -x).
Point turn_cw(Point v) { return {-v.y, v.x}; }
Point turn_ccw(Point v) { return {v.y, -v.x}; }

// Squared distance from p to the segment from a to a + tangent, or to a itself when the foot of
// the perpendicular falls outside it. E.g. a (0,0) and tangent (2,0): p (1,1) gives t 0.5 and 1,
// while p (3,1) gives t 1.5 and falls back to 10.
double dist_to_tangent_sq(Point p, Point a, Point tangent) {
  const double t = dot(tangent, p - a) / dot(tangent, tangent);
  if (t >= 0 && t <= 1) return length_sq(a + tangent * t - p);
  return length_sq(p - a);
}

// Whether the points all but lie on the line through the two furthest apart.
constexpr double kCurvatureSlop = 0.000005;
// The scale is the largest per-axis gap between any two points, so the test is relative: the third
// point may lie at most sqrt(0.000005), about 0.0022, times that gap from the line.
bool quad_in_line(const Point q[3]) {
  double most = -1;
  int o1 = 0, o2 = 1;
  for (int i = 0; i < 2; ++i)
    for (int j = i + 1; j < 3; ++j) {
      const Point d = q[j] - q[i];
      const double m = std::max(std::abs(d.x), std::abs(d.y));
      if (most < m) {
        o1 = i;
        o2 = j;
        most = m;
      }
    }
  // With indices 0 to 2, o1 ^ o2 ^ 3 is the remaining one, e.g. 0 ^ 2 ^ 3 = 1.
  const int mid = o1 ^ o2 ^ 3;
  return dist_to_line_sq(q[mid], q[o1], q[o2]) <= most * most * kCurvatureSlop;
}
bool cubic_in_line(const Point c[4]) {
  double most = -1;
  int o1 = 0, o2 = 1;
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const Point d = c[j] - c[i];
      const double m = std::max(std::abs(d.x), std::abs(d.y));
      if (most < m) {
        o1 = i;
        o2 = j;
        most = m;
      }
    }
  // Yields the two indices of 0..3 other than o1 and o2. E.g. o1 0 and o2 3 give (1 + (2 >> 3)) >>
  // 0 = 1, then 0 ^ 3 ^ 1 = 2; o1 1 and o2 2 give 0, then 3.
  const int mid1 = (1 + (2 >> o2)) >> o1, mid2 = o1 ^ o2 ^ mid1;
  const double slop = most * most * kCurvatureSlop;
  return dist_to_line_sq(c[mid1], c[o1], c[o2]) <= slop && dist_to_line_sq(c[mid2], c[o1], c[o2]) <= slop;
}

// ---- the outline -----------------------------------------------------------------------------

// Appends `src` (one contour: a move, then lines, quadratics and conics) walked backwards,
// from its last point (where `dst` already is) to its first.
void append_reversed(Path& dst, const Path& src) {
  const auto& verbs = src.verbs();
  const auto& pts = src.points();
  const auto& ws = src.weights();
  size_t k = pts.size(), w = ws.size();
  // Walks verbs from the last down to index 1, stopping at a move or close, so the opening move is
  // never replayed; k trails the points from the end.
  for (size_t i = verbs.size(); i-- > 1;) {
    switch (verbs[i]) {
      case Verb::Line:
        k -= 1;
        // k - 1 is the previous segment's end, which becomes this line's target. E.g. points A, B,
        // C with verbs move, line, line give lines to B, then to A.
        dst.line_to(pts[k - 1]);
        break;
      case Verb::Quad:
        k -= 2;
        // The control point keeps its place; the quadratic now ends at the point before it.
        dst.quad_to(pts[k], pts[k - 1]);
        break;
      case Verb::Conic:
        k -= 2;
        // Weights are taken from the end, matching the backward walk over conics.
        dst.conic_to(pts[k], pts[k - 1], ws[--w]);
        break;
      case Verb::Cubic:
        k -= 3;
        // A cubic's two control points swap order.
        dst.cubic_to(pts[k + 1], pts[k], pts[k - 1]);
        break;
      case Verb::Move:
      case Verb::Close:
        return;
    }
  }
}

// True when every point from index from onward equals the one at from, or when nothing follows it:
// the outline has gone nowhere.
bool zero_length_since(const Path& p, size_t from) {
  const auto& pts = p.points();
  if (pts.size() <= from + 1) return true;
  for (size_t i = from + 1; i < pts.size(); ++i)
    if (pts[i] != pts[from]) return false;
  return true;
}

enum class Angle { Nearly180, Sharp, Shallow, NearlyLine };
// Classifies a turn from the dot of two unit normals: near 1 the path runs straight on and down to
// 0 it is shallow. Below 0 it is sharp, and near -1 it doubles back.
Angle angle_of(double dot_normals) {
  if (dot_normals >= 0) return nearly_zero(1 - dot_normals) ? Angle::NearlyLine : Angle::Shallow;
  return nearly_zero(1 + dot_normals) ? Angle::Nearly180 : Angle::Sharp;
}
// Sign of the cross product: true when turning from before to after is clockwise on a y-down
// surface.
bool clockwise(Point before, Point after) { return before.x * after.y > before.y * after.x; }

// The state of one quadratic being fitted to a stretch [start_t, end_t] of a curve's offset.
struct QuadFit {
  // quad[0] and quad[2] are offset points at start_t and end_t; quad[1] is the control point that
  // intersect finds.
  Point quad[3];
  Point tangent_start, tangent_end;  // the offset's direction at each end (radius long)
  double start_t = 0, mid_t = 0, end_t = 0;
  // start_set and end_set let a half take its shared end from its parent instead of computing it
  // again.
  bool start_set = false, end_set = false, opposite_tangents = false;

  bool init(double start, double end) {
    opposite_tangents = false;
    start_t = start;
    mid_t = (start + end) / 2;
    end_t = end;
    start_set = end_set = false;
    // False when the midpoint can no longer be told apart from an end in double precision, which
    // stops halving.
    return start_t < mid_t && mid_t < end_t;
  }
  // The first half keeps the parent's start point and tangent; its end, at the parent's mid_t, is
  // computed fresh.
  bool first_half_of(const QuadFit& parent) {
    if (!init(parent.start_t, parent.mid_t)) return false;
    quad[0] = parent.quad[0];
    tangent_start = parent.tangent_start;
    start_set = true;
    return true;
  }
  bool second_half_of(const QuadFit& parent) {
    if (!init(parent.mid_t, parent.end_t)) return false;
    quad[2] = parent.quad[2];
    tangent_end = parent.tangent_end;
    end_set = true;
    return true;
  }
};

// Split means halve and try again, Line that a straight edge will do, Quad that quad[1] is set and
// the quadratic fits.
enum class Fit { Split, Line, Quad };

class Stroker {
 public:
  // `ignore_center`: the stroke of a convex path that is filled too keeps only the larger of
  // the two sides of each closed contour.
  Stroker(const StrokeStyle& style, double res_scale, bool ignore_center = false)
      : radius_(style.width / 2), res_scale_(res_scale), cap_(style.cap), join_(style.join), ignore_center_(ignore_center) {
    // A miter limit of 1 or less can never allow a miter, so such joins become bevels; otherwise
    // the inverse is kept for comparing with the half-angle sine.
    if (join_ == LineJoin::Miter) {
      if (style.miter_limit <= 1) join_ = LineJoin::Bevel;
      else inv_miter_limit_ = 1 / style.miter_limit;
    }
    // Tolerances are a quarter of a device pixel in path units, e.g. res_scale 2 gives 1/8.
    inv_res_scale_ = 1 / (res_scale * 4);
    inv_res_scale_sq_ = inv_res_scale_ * inv_res_scale_;
  }

  void stroke(const Path& path) {
    const auto& verbs = path.verbs();
    const auto& pts = path.points();
    const auto& ws = path.weights();
    // last records the kind of the previous segment, so closing joins and square caps know whether
    // the outline's last edge is straight.
    Verb last = Verb::Move;
    Point move{}, cur{};
    size_t k = 0, w = 0;
    // Whether a segment after verb `i` (before the subpath ends) goes somewhere.
    auto tangent_ahead = [&](size_t i, size_t kk) {
      // kk is the point index after verb i, so pts[kk - 1] is where that line ended.
      Point p = pts[kk - 1];
      for (size_t j = i + 1; j < verbs.size(); ++j) {
        switch (verbs[j]) {
          case Verb::Move:
          case Verb::Close:
            return false;
          case Verb::Line:
            // Here only exactly coincident points count as going nowhere.
            if (pts[kk] != p) return true;
            p = pts[kk++];
            break;
          case Verb::Quad:
          case Verb::Conic:
            if (pts[kk] != p || pts[kk + 1] != p) return true;
            kk += 2;
            break;
          case Verb::Cubic:
            if (pts[kk] != p || pts[kk + 1] != p || pts[kk + 2] != p) return true;
            kk += 3;
            break;
        }
      }
      return false;
    };
    for (size_t i = 0; i < verbs.size(); ++i) {
      switch (verbs[i]) {
        case Verb::Move:
          move_to(pts[k]);
          move = cur = pts[k++];
          break;
        case Verb::Line: {
          const Point p = pts[k++];
          const size_t kk = k;
          // The lookahead is lazy: line_to calls it only for a teeny line under a non-butt cap
          // before any join is complete.
          line_to(p, [&] { return tangent_ahead(i, kk); });
          cur = p;
          last = Verb::Line;
          break;
        }
        case Verb::Quad:
          quad_to(pts[k], pts[k + 1]);
          cur = pts[k + 1];
          k += 2;
          last = Verb::Quad;
          break;
        case Verb::Conic:
          conic_to(pts[k], pts[k + 1], ws[w++]);
          cur = pts[k + 1];
          k += 2;
          last = Verb::Conic;
          break;
        case Verb::Cubic:
          cubic_to(pts[k], pts[k + 1], pts[k + 2]);
          cur = pts[k + 2];
          k += 3;
          last = Verb::Cubic;
          break;
        case Verb::Close:
          // The closing line is a segment like any other.
          if (cur != move) {
            // Nothing follows the closing line, so its lookahead is false.
            line_to(move, [] { return false; });
            cur = move;
            last = Verb::Line;
          }
          if (cap_ != LineCap::Butt) {
            // A subpath that closes where it started, having gone nowhere, is a dot.
            if (segment_count_ == 0) {
              // A line from first_pt_ to itself makes pre_join emit an upright zero-length
              // segment. The break leaves the subpath open, so the next finish caps it as a dot.
              line_to(first_pt_, [] { return false; });
              last = Verb::Line;
              break;
            }
            // If both sides still sit at their starting points, the subpath is also left open, to
            // be capped rather than closed.
            if (zero_length_since(inner_, 0) && zero_length_since(outer_, first_outer_index_)) {
              last = Verb::Line;
              break;
            }
          }
          // last == Verb::Line tells the closing join whether the last edge is straight.
          finish(true, last == Verb::Line);
          break;
      }
    }
    // Caps a final open subpath; finish does nothing when no segment was added.
    finish(false, last == Verb::Line);
  }

  // Only outer_ is returned, because finish folds each inner side into it before clearing inner_.
  Path take() { return std::move(outer_); }

 private:
  // ---- segments ----

  void move_to(Point p) {
    // A new move ends the previous subpath as an open, capped one.
    if (segment_count_ > 0) finish(false, false);
    // 0 marks a subpath that has a move but no segment yet; -1, set by finish, marks none open.
    segment_count_ = 0;
    first_pt_ = prev_pt_ = p;
    join_completed_ = false;
  }

  template <typename Ahead>
  void line_to(Point p, Ahead&& tangent_ahead) {
    // A teeny line is one shorter on both axes than kNearlyZero times the quarter-pixel tolerance.
    const double tol = kNearlyZero * inv_res_scale_;
    const bool teeny = nearly_zero(prev_pt_.x - p.x, tol) && nearly_zero(prev_pt_.y - p.y, tol);
    // Under butt caps a teeny line shows nothing. Otherwise it is dropped only once a join is
    // complete or a later segment will give the direction.
    if (teeny && cap_ == LineCap::Butt) return;
    if (teeny && (join_completed_ || tangent_ahead())) return;
    Point normal, unit;
    // pre_join fails only for a segment of no length under butt caps.
    if (!pre_join(p, normal, unit, true)) return;
    // outer_ takes the point plus the normal and inner_ the point minus it; inner_ is walked back
    // onto outer_ later.
    outer_.line_to(p + normal);
    inner_.line_to(p - normal);
    post_join(p, normal, unit);
  }
  void line_to(Point p) {
    line_to(p, [] { return false; });
  }

  // A curve whose points all lie on one line: straight pieces through the places it turns
  // back, joined round.
  template <typename F>
  void with_round_joins(F&& f) {
    // Forces round joins for the duration of f, so a straight curve turning back gets a rounded
    // turn; the style's join is restored afterwards.
    const LineJoin saved = join_;
    join_ = LineJoin::Round;
    f();
    join_ = saved;
  }

  void quad_to(Point p1, Point p2) {
    const Point q[3] = {prev_pt_, p1, p2};
    // A degenerate control leg leaves a single direction, so the quadratic is stroked as a line to
    // its end.
    const bool ab = degenerate(q[1] - q[0]), bc = degenerate(q[2] - q[1]);
    if (ab || bc || !quad_in_line(q)) {
      if (ab || bc) {
        line_to(p2);
        return;
      }
    } else {
      // For a quadratic lying on a line, the point of greatest curvature is where it turns back;
      // at t 0 or 1 it never turns and one line suffices.
      const double t = quad_max_curvature(q);
      if (t == 0 || t == 1) {
        line_to(p2);
        return;
      }
      const Point r = quad_at(q, t);
      // Two lines, out to the turning point and back, with a round join between them.
      line_to(r);
      with_round_joins([&] { line_to(p2); });
      return;
    }
    Point normal_ab, unit_ab;
    // The start normal comes from the first control leg, and pre_join also draws the join with the
    // previous segment.
    if (!pre_join(p1, normal_ab, unit_ab, false)) {
      line_to(p2);
      return;
    }
    QuadFit fit;
    // Each side is fitted on its own, outer (1) then inner (-1). init clears the cached ends and
    // depth_ restarts, so the second side computes its own.
    for (int side : {1, -1}) {
      side_ = side;
      depth_ = 0;
      fit.init(0, 1);
      quad_stroke(q, fit);
    }
    Point normal_bc = normal_ab, unit_bc = unit_ab;
    // The end normal follows the last control leg; post_join keeps it for the next join or the end
    // cap.
    set_normal(p1, p2, normal_bc, unit_bc);
    post_join(p2, normal_bc, unit_bc);
  }

  void conic_to(Point p1, Point p2, double weight) {
    const Conic c{{prev_pt_, p1, p2}, weight};
    const bool ab = degenerate(c.p[1] - c.p[0]), bc = degenerate(c.p[2] - c.p[1]);
    if (ab || bc) {
      line_to(p2);
      return;
    }
    if (quad_in_line(c.p)) {
      const double t = quad_max_curvature(c.p);
      // A t of 0 or NaN gives one line; otherwise the conic is split at its turning point in the
      // same way.
      if (t == 0 || std::isnan(t)) {
        line_to(p2);
        return;
      }
      const Point r = conic_at(c, t);
      line_to(r);
      with_round_joins([&] { line_to(p2); });
      return;
    }
    Point normal_ab, unit_ab;
    if (!pre_join(p1, normal_ab, unit_ab, false)) {
      line_to(p2);
      return;
    }
    QuadFit fit;
    for (int side : {1, -1}) {
      side_ = side;
      depth_ = 0;
      fit.init(0, 1);
      conic_stroke(c, fit);
    }
    Point normal_bc = normal_ab, unit_bc = unit_ab;
    set_normal(p1, p2, normal_bc, unit_bc);
    post_join(p2, normal_bc, unit_bc);
  }

  void cubic_to(Point p1, Point p2, Point p3) {
    const Point c[4] = {prev_pt_, p1, p2, p3};
    const bool ab = degenerate(c[1] - c[0]), bc = degenerate(c[2] - c[1]), cd = degenerate(c[3] - c[2]);
    // With every control leg degenerate nothing but the end point remains, so a line is drawn.
    if (ab && bc && cd) {
      line_to(p3);
      return;
    }
    // Two degenerate legs leave one usable direction, so a line suffices.
    if (int{ab} + int{bc} + int{cd} == 2) {
      line_to(p3);
      return;
    }
    if (cubic_in_line(c)) {
      // Straight, but it may run back on itself: lines through where it turns back.
      const Point dir = c[3] - c[0];
      // a, b and d are the derivative's coefficients, up to a factor of 3, as a quadratic in t.
      // Its dot with the overall direction is zero where the straight cubic stops and turns back.
      const Point a = c[3] + (c[1] - c[2]) * 3 - c[0], b = (c[2] - c[1] * 2 + c[0]) * 2, d = c[1] - c[0];
      double t[2];
      // n is the number of such roots t, at most two; with none the cubic runs one way and a
      // single line suffices.
      const int n = unit_quad_roots(dot(a, dir), dot(b, dir), dot(d, dir), t);
      if (n == 0) {
        line_to(p3);
        return;
      }
      line_to(cubic_at(c, t[0]));
      with_round_joins([&] {
        if (n == 2) line_to(cubic_at(c, t[1]));
        line_to(p3);
      });
      return;
    }
    // With a degenerate first leg the start direction comes from the second control point.
    const Point tangent_pt = ab ? c[2] : c[1];
    Point normal_ab, unit_ab;
    if (!pre_join(tangent_pt, normal_ab, unit_ab, false)) {
      line_to(p3);
      return;
    }
    double ts[2];
    // Splitting at the inflections gives stretches that bend one way, each fitted per side; e.g.
    // one inflection at 0.4 gives [0, 0.4] and then [0.4, 1].
    const int count = cubic_inflections(c, ts);
    double last_t = 0;
    for (int i = 0; i <= count; ++i) {
      const double next_t = i < count ? ts[i] : 1;
      for (int side : {1, -1}) {
        side_ = side;
        depth_ = 0;
        // found_tangents_ is reset for every stretch and side, so each starts by looking for
        // tangents that cross.
        found_tangents_ = false;
        QuadFit fit;
        fit.init(last_t, next_t);
        cubic_stroke(c, fit);
      }
      last_t = next_t;
    }
    // The direction at the end, from the last control point that differs from it.
    Point normal_cd = normal_ab, unit_cd = unit_ab;
    if (!(ab && cd)) {
      // The end direction runs from c[2] to c[3], or from c[1] when the last leg is degenerate. If
      // that has no length, or the first two legs are unusable, the start normal is kept.
      const bool start_ok = !ab || !degenerate(c[2] - c[0]);
      const Point from = cd ? c[1] : c[2];
      if (start_ok && !degenerate(c[3] - from)) set_normal(from, c[3], normal_cd, unit_cd);
    }
    post_join(p3, normal_cd, unit_cd);
  }

  // ---- offsetting curves by quadratics ----

  Path& side_path() { return side_ > 0 ? outer_ : inner_; }

  // The point on the offset at the curve point `on` whose direction there is `d`; the
  // direction, radius long, goes to `tangent`.
  void ray(Point on, Point d, Point& out, Point* tangent) const {
    // The direction is scaled to the radius, and a zero direction becomes one along x. The offset
    // point turns it the way turn_ccw does for side_ 1 and the other way for -1, matching the
    // normals of lines.
    if (!set_length(d, radius_)) d = {radius_, 0};
    out = {on.x + side_ * d.y, on.y - side_ * d.x};
    if (tangent) *tangent = d;
  }
  void quad_ray(const Point q[3], double t, Point& on, Point& out, Point* tangent) const {
    on = quad_at(q, t);
    Point d = quad_tangent(q, t);
    // Where the tangent vanishes, the chord from start to end stands in for it.
    if (d.x == 0 && d.y == 0) d = q[2] - q[0];
    ray(on, d, out, tangent);
  }
  void conic_ray(const Conic& c, double t, Point& on, Point& out, Point* tangent) const {
    on = conic_at(c, t);
    Point d = conic_tangent(c, t);
    if (d.x == 0 && d.y == 0) d = c.p[2] - c.p[0];
    ray(on, d, out, tangent);
  }
  void cubic_ray(const Point c[4], double t, Point& on, Point& out, Point* tangent) const {
    on = cubic_at(c, t);
    Point d;
    // At an end whose neighbouring control point coincides with it the derivative is zero there,
    // so the direction comes from the next control point.
    if ((t == 0 && c[0] == c[1]) || (t == 1 && c[2] == c[3])) {
      d = t == 0 ? c[2] - c[0] : c[3] - c[1];
      if (d.x == 0 && d.y == 0) d = c[3] - c[0];
    } else {
      d = cubic_derivative(c, t);
    }
    if (d.x == 0 && d.y == 0) {
      if (nearly_zero(t)) {
        d = c[2] - c[0];
      } else if (nearly_zero(1 - t)) {
        d = c[3] - c[1];
      } else {
        // Elsewhere a vanishing derivative is resolved by chopping at t and using the split's
        // neighbouring control points, which lie along the curve there.
        Point parts[7];
        chop_cubic(c, t, parts, parts + 3);
        d = parts[3] - parts[2];
        if (d.x == 0 && d.y == 0) d = parts[3] - parts[1];
      }
      if (d.x == 0 && d.y == 0) d = c[3] - c[0];
    }
    ray(on, d, out, tangent);
  }

  // Where the end tangents of the fit meet: the control point of its quadratic, or why
  // there is none.
  Fit intersect(QuadFit& f, bool set_control) const {
    // Solves start + tangent_start * s = end + tangent_end * u by cross products. Parallel or
    // non-finite tangents give Line, noting whether they point opposite ways.
    const Point start = f.quad[0], end = f.quad[2];
    const Point a = f.tangent_start, b = f.tangent_end;
    const double denom = cross(a, b);
    if (denom == 0 || !std::isfinite(denom)) {
      f.opposite_tangents = dot(a, b) < 0;
      return Fit::Line;
    }
    f.opposite_tangents = false;
    const Point ab0 = start - end;
    double numer_a = cross(b, ab0);
    const double numer_b = cross(a, ab0);
    // Equal signs mean the crossing lies behind one of the ends, where no control point gives a
    // fitting quadratic.
    if ((numer_a >= 0) == (numer_b >= 0)) {
      // The tangents meet behind an end: a line will do if the ends lie nearly on each
      // other's tangent.
      const double d1 = dist_to_tangent_sq(start, end, f.tangent_end);
      const double d2 = dist_to_tangent_sq(end, start, f.tangent_start);
      return std::max(d1, d2) <= inv_res_scale_sq_ ? Fit::Line : Fit::Split;
    }
    numer_a /= denom;
    // numer_a > numer_a - 1 fails only when numer_a is NaN or infinite, or so large that
    // subtracting 1 changes nothing; such fits become lines.
    if (numer_a > numer_a - 1) {
      if (set_control) f.quad[1] = start + f.tangent_start * numer_a;
      return Fit::Quad;
    }
    f.opposite_tangents = dot(a, b) < 0;
    return Fit::Line;
  }

  // Whether p lies inside q's control box grown by the quarter-pixel tolerance on every side.
  bool in_quad_bounds(const Point q[3], Point p) const {
    const double e = inv_res_scale_;
    if (p.x + e < std::min({q[0].x, q[1].x, q[2].x})) return false;
    if (p.x - e > std::max({q[0].x, q[1].x, q[2].x})) return false;
    if (p.y + e < std::min({q[0].y, q[1].y, q[2].y})) return false;
    if (p.y - e > std::max({q[0].y, q[1].y, q[2].y})) return false;
    return true;
  }

  // Both legs are taken toward q[1], so a positive dot means the angle at the control point is
  // under 90 degrees. The rescaling keeps the sign and fails only for a zero leg, which counts as
  // not sharp.
  static bool sharp_angle(const Point q[3]) {
    Point smaller = q[1] - q[0], larger = q[1] - q[2];
    const double sl = length_sq(smaller);
    double ll = length_sq(larger);
    if (sl > ll) {
      std::swap(smaller, larger);
      ll = sl;
    }
    if (!set_length(smaller, ll)) return false;
    return dot(smaller, larger) > 0;
  }

  // Whether the fitted quadratic passes close enough to `ray_out`, the true offset at the
  // middle of its stretch (`ray_on` is the curve point there).
  Fit close_enough(const QuadFit& f, Point ray_out, Point ray_on) const {
    const Point* q = f.quad;
    // First test: the quadratic's midpoint lies within the tolerance of the true offset.
    const Point mid = quad_at(q, 0.5);
    if (length_sq(ray_out - mid) <= inv_res_scale_ * inv_res_scale_) return sharp_angle(q) ? Fit::Split : Fit::Quad;
    if (!in_quad_bounds(q, ray_out)) return Fit::Split;
    // Where the ray from the curve through the true offset crosses the quadratic.
    const Point v = ray_on - ray_out;
    double r[3];
    for (int n = 0; n < 3; ++n) r[n] = (q[n].y - ray_out.y) * v.x - (q[n].x - ray_out.x) * v.y;
    double a = r[2], b = r[1];
    const double c = r[0];
    a += c - 2 * b;
    b -= c;
    double roots[2];
    // Anything but exactly one crossing is ambiguous, so the stretch is split.
    if (unit_quad_roots(a, 2 * b, c, roots) != 1) return Fit::Split;
    const Point hit = quad_at(q, roots[0]);
    // The allowed error shrinks toward the ends: the full tolerance at t 0.5, half of it at 0.25
    // or 0.75, and none at 0 or 1.
    const double err = inv_res_scale_ * (1 - std::abs(roots[0] - 0.5) * 2);
    if (length_sq(ray_out - hit) <= err * err) return sharp_angle(q) ? Fit::Split : Fit::Quad;
    return Fit::Split;
  }

  // Both append to the side being fitted; its start is already there from the previous piece or
  // from the move pre_join made.
  void add_line(const QuadFit& f) { side_path().line_to(f.quad[2]); }
  void add_quad(const QuadFit& f) { side_path().quad_to(f.quad[1], f.quad[2]); }

  // Ends are computed only when unset, so a half reuses its parent's shared end; the mid offset is
  // always computed.
  Fit compare_quad(const Point q[3], QuadFit& f) const {
    Point on;
    if (!f.start_set) {
      quad_ray(q, f.start_t, on, f.quad[0], &f.tangent_start);
      f.start_set = true;
    }
    if (!f.end_set) {
      quad_ray(q, f.end_t, on, f.quad[2], &f.tangent_end);
      f.end_set = true;
    }
    const Fit r = intersect(f, true);
    if (r != Fit::Quad) return r;
    Point out;
    quad_ray(q, f.mid_t, on, out, nullptr);
    return close_enough(f, out, on);
  }

  Fit compare_conic(const Conic& c, QuadFit& f) const {
    Point on;
    if (!f.start_set) {
      conic_ray(c, f.start_t, on, f.quad[0], &f.tangent_start);
      f.start_set = true;
    }
    if (!f.end_set) {
      conic_ray(c, f.end_t, on, f.quad[2], &f.tangent_end);
      f.end_set = true;
    }
    const Fit r = intersect(f, true);
    if (r != Fit::Quad) return r;
    Point out;
    conic_ray(c, f.mid_t, on, out, nullptr);
    return close_enough(f, out, on);
  }

  void cubic_ends(const Point c[4], QuadFit& f) const {
    Point on;
    if (!f.start_set) {
      cubic_ray(c, f.start_t, on, f.quad[0], &f.tangent_start);
      f.start_set = true;
    }
    if (!f.end_set) {
      cubic_ray(c, f.end_t, on, f.quad[2], &f.tangent_end);
      f.end_set = true;
    }
  }

  Fit compare_cubic(const Point c[4], QuadFit& f) const {
    cubic_ends(c, f);
    const Fit r = intersect(f, true);
    if (r != Fit::Quad) return r;
    Point on, out;
    cubic_ray(c, f.mid_t, on, out, nullptr);
    return close_enough(f, out, on);
  }

  // Limits on halving, well past what ordinary curves need.
  static constexpr int kTangentDepth = 15, kCubicDepth = 78, kConicDepth = 33, kQuadDepth = 33;

  // A quadratic or a line is accepted as it is; anything else is halved.
  bool quad_stroke(const Point q[3], QuadFit& f) {
    const Fit r = compare_quad(q, f);
    if (r == Fit::Quad) {
      add_quad(f);
      return true;
    }
    if (r == Fit::Line) {
      add_line(f);
      return true;
    }
    // Past kQuadDepth halvings a line is drawn whatever the fit, which bounds the recursion.
    if (++depth_ > kQuadDepth) {
      add_line(f);
      return true;
    }
    QuadFit half;
    half.first_half_of(f);
    if (!quad_stroke(q, half)) return false;
    half.second_half_of(f);
    if (!quad_stroke(q, half)) return false;
    // depth_ counts the current nesting and drops again only after both halves succeed.
    --depth_;
    return true;
  }

  bool conic_stroke(const Conic& c, QuadFit& f) {
    const Fit r = compare_conic(c, f);
    if (r == Fit::Quad) {
      add_quad(f);
      return true;
    }
    if (r == Fit::Line) {
      add_line(f);
      return true;
    }
    if (++depth_ > kConicDepth) {
      add_line(f);
      return true;
    }
    QuadFit half;
    half.first_half_of(f);
    if (!conic_stroke(c, half)) return false;
    half.second_half_of(f);
    if (!conic_stroke(c, half)) return false;
    --depth_;
    return true;
  }

  bool cubic_stroke(const Point c[4], QuadFit& f) {
    // Until the end tangents cross properly, a line is tried: when the tangents are parallel or
    // the ends nearly meet, and the true mid offset lies within tolerance of the chord.
    if (!found_tangents_) {
      cubic_ends(c, f);
      const Fit r = intersect(f, false);
      if (r != Fit::Quad) {
        const bool near_ends = length_sq(f.quad[0] - f.quad[2]) <= inv_res_scale_ * inv_res_scale_;
        if (r == Fit::Line || near_ends) {
          Point on, mid;
          cubic_ray(c, f.mid_t, on, mid, nullptr);
          if (dist_to_line_sq(mid, f.quad[0], f.quad[2]) < inv_res_scale_sq_) {
            add_line(f);
            return true;
          }
        }
      } else {
        // Once the tangents cross, the rest of this stretch and side goes straight to the
        // quadratic test.
        found_tangents_ = true;
      }
    }
    if (found_tangents_) {
      const Fit r = compare_cubic(c, f);
      if (r == Fit::Quad) {
        add_quad(f);
        return true;
      }
      // A line is accepted only when the tangents do not point opposite ways; otherwise the
      // stretch is halved.
      if (r == Fit::Line && !f.opposite_tangents) {
        add_line(f);
        return true;
      }
    }
    // A non-finite end point stops the whole side.
    if (!std::isfinite(f.quad[2].x) || !std::isfinite(f.quad[2].y)) return false;
    // Depth is limited to kTangentDepth while no crossing tangents have been found, and to
    // kCubicDepth after.
    if (++depth_ > (found_tangents_ ? kCubicDepth : kTangentDepth)) {
      add_line(f);
      return true;
    }
    QuadFit half;
    // A stretch too short to halve is finished with a line.
    if (!half.first_half_of(f)) {
      add_line(f);
      --depth_;
      return true;
    }
    if (!cubic_stroke(c, half)) return false;
    if (!half.second_half_of(f)) {
      add_line(f);
      --depth_;
      return true;
    }
    if (!cubic_stroke(c, half)) return false;
    --depth_;
    return true;
  }

  // ---- joins and caps ----

  bool set_normal(Point before, Point after, Point& normal, Point& unit) const {
    // E.g. before (0,0), after (10,0) and radius 2 give unit (0,-1) and normal (0,-2).
    Point u = (after - before) * res_scale_;
    if (!set_length(u, 1)) return false;
    unit = turn_ccw(u);
    normal = unit * radius_;
    return true;
  }

  // Returns false only for a segment of no length under butt caps.
  bool pre_join(Point p, Point& normal, Point& unit, bool is_line) {
    if (!set_normal(prev_pt_, p, normal, unit)) {
      if (cap_ == LineCap::Butt) return false;
      // A segment of no length still shows its caps, upright.
      normal = {radius_, 0};
      unit = {1, 0};
    }
    // A subpath's first segment keeps its normals for the closing join and the start cap and
    // starts both sides. Any later segment is joined to the previous one.
    if (segment_count_ == 0) {
      first_normal_ = normal;
      first_unit_normal_ = unit;
      first_outer_pt_ = prev_pt_ + normal;
      outer_.move_to(first_outer_pt_);
      // The outline's points so far may end in the move a closed contour leaves.
      first_outer_index_ = outer_.points().size() - 1;
      // inner_ holds only the current subpath, so it restarts here, while outer_ keeps the earlier
      // contours.
      inner_.clear();
      inner_.move_to(prev_pt_ - normal);
    } else {
      join(prev_unit_normal_, prev_pt_, unit, prev_is_line_, is_line);
    }
    prev_is_line_ = is_line;
    return true;
  }

  // Records the segment's end and normal for the next join and for the end cap; join_completed_
  // lets later teeny lines be dropped.
  void post_join(Point p, Point normal, Point unit) {
    join_completed_ = true;
    prev_pt_ = p;
    prev_unit_normal_ = unit;
    prev_normal_ = normal;
    ++segment_count_;
  }

  static void inner_join(Path& inner, Point pivot, Point after) {
    // Through the pivot, so a radius wider than the segments cannot show a stray diagonal.
    inner.line_to(pivot);
    inner.line_to(pivot - after);
  }

  // before and after are unit normals. For a counterclockwise turn the two sides swap and the
  // normals flip, so every case is drawn as a clockwise turn on the outer side.
  void join(Point before, Point pivot, Point after, bool prev_is_line, bool curr_is_line) {
    Path* outer = &outer_;
    Path* inner = &inner_;
    switch (join_) {
      case LineJoin::Bevel: {
        Point a = after * radius_;
        if (!clockwise(before, after)) {
          std::swap(outer, inner);
          a = -a;
        }
        outer->line_to(pivot + a);
        inner_join(*inner, pivot, a);
        return;
      }
      case LineJoin::Round: {
        // Round joins skip straight continuations. unit_arc gives up to five conics about the
        // pivot, and nothing is drawn when it gives none.
        if (angle_of(dot(before, after)) == Angle::NearlyLine) return;
        Point b = before, a = after;
        bool cw = true;
        if (!clockwise(b, a)) {
          std::swap(outer, inner);
          b = -b;
          a = -a;
          cw = false;
        }
        Conic arcs[5];
        const int n = unit_arc(b, a, cw, radius_, pivot, arcs);
        if (n > 0) {
          for (int i = 0; i < n; ++i) outer->conic_to(arcs[i].p[1], arcs[i].p[2], arcs[i].w);
          inner_join(*inner, pivot, a * radius_);
        }
        return;
      }
      case LineJoin::Miter: {
        const double d = dot(before, after);
        const Angle type = angle_of(d);
        // Joins that barely turn add nothing at all.
        if (type == Angle::NearlyLine) return;
        Point b = before, a = after, mid;
        bool miter = false;
        if (type != Angle::Nearly180) {
          const bool ccw = !clockwise(b, a);
          if (ccw) {
            std::swap(outer, inner);
            b = -b;
            a = -a;
          }
          // A right angle whose limit allows its miter (inverse at most sqrt 2 / 2) goes straight
          // to the corner b + a.
          if (d == 0 && inv_miter_limit_ <= kRoot2Over2) {
            // A right angle: the corner of the square on the two normals.
            mid = (b + a) * radius_;
            miter = true;
          } else {
            // sqrt((1 + d) / 2) is the sine of half the angle between the segments, and a miter
            // reaches radius / that. E.g. d 0 gives 0.707 and a miter of 1.414 radii, which a
            // limit of 1.5 allows (0.707 >= 0.667).
            const double sin_half = std::sqrt((1 + d) / 2);
            if (sin_half >= inv_miter_limit_) {
              if (type == Angle::Sharp) {
                // For a sharp turn the direction is the perpendicular of a - b. It points along
                // the bisector like b + a, but keeps its size when b + a is short.
                mid = {a.y - b.y, b.x - a.x};
                if (ccw) mid = -mid;
              } else {
                mid = b + a;
              }
              set_length(mid, radius_ / sin_half);
              miter = true;
            }
          }
        }
        if (miter) {
          // After a straight edge, that edge's last outer point moves out to the miter tip instead
          // of a point being added.
          if (prev_is_line) outer->set_last(pivot + mid);
          else outer->line_to(pivot + mid);
        } else {
          // Without a miter the join is a bevel, so the outer side must reach the new segment's
          // offset start even when that segment is a line.
          curr_is_line = false;
        }
        a = a * radius_;
        // After a miter, a line's own edge runs from the tip, so its first outer point is left
        // out.
        if (!curr_is_line) outer->line_to(pivot + a);
        inner_join(*inner, pivot, a);
        return;
      }
    }
  }

  // normal points from the pivot to the outline's current side, and stop is where the outline goes
  // on, on the other side. Round caps are two quarter conics through the tip, one radius ahead of
  // the pivot.
  void cap(Point pivot, Point normal, Point stop, bool extend_last) {
    switch (cap_) {
      case LineCap::Butt:
        outer_.line_to(stop);
        return;
      case LineCap::Round: {
        const Point along = turn_cw(normal), tip = pivot + along;
        outer_.conic_to(tip + normal, tip, kRoot2Over2);
        outer_.conic_to(tip - normal, stop, kRoot2Over2);
        return;
      }
      case LineCap::Square: {
        const Point along = turn_cw(normal);
        // After a straight edge, a square cap moves that edge's last point out by a radius instead
        // of adding a corner.
        if (extend_last) {
          outer_.set_last(pivot + normal + along);
          outer_.line_to(pivot - normal + along);
        } else {
          outer_.line_to(pivot + normal + along);
          outer_.line_to(pivot - normal + along);
          outer_.line_to(stop);
        }
        return;
      }
    }
  }

  // Closed: join the last segment to the first and close the outer contour. Then add the inner
  // side walked back as its own contour or, with ignore_center_, keep only the larger side by
  // bounding box.
  void finish(bool close, bool curr_is_line) {
    if (segment_count_ > 0) {
      if (close) {
        join(prev_unit_normal_, prev_pt_, first_unit_normal_, prev_is_line_, curr_is_line);
        outer_.close();
        if (ignore_center_) {
          // When inner_'s box holds outer_'s, inner_ replaces it as the outline.
          if (contains(bounds(inner_), bounds(outer_))) {
            outer_ = std::move(inner_);
            outer_.close();
          }
        } else {
          // The inner side is a contour of its own, walked the other way.
          const Point last = inner_.points().back();
          outer_.move_to(last);
          append_reversed(outer_, inner_);
          outer_.close();
        }
      } else {
        // The end cap runs from the outer side's last point to inner_'s last point, where the
        // reversed inner walk then begins.
        const Point last = inner_.points().back();
        cap(prev_pt_, prev_normal_, last, curr_is_line);
        append_reversed(outer_, inner_);
        cap(first_pt_, -first_normal_, first_outer_pt_, prev_is_line_);
        outer_.close();
      }
    }
    inner_.clear();
    // -1 marks no open subpath, so a second finish adds nothing.
    segment_count_ = -1;
  }

  struct Box {
    double x0, y0, x1, y1;
  };
  // Bounds over every point, control points included; an empty path keeps infinite bounds.
  static Box bounds(const Path& p) {
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Point& q : p.points()) {
      b.x0 = std::min(b.x0, q.x);
      b.y0 = std::min(b.y0, q.y);
      b.x1 = std::max(b.x1, q.x);
      b.y1 = std::max(b.y1, q.y);
    }
    return b;
  }
  static bool contains(const Box& a, const Box& b) { return a.x0 <= b.x0 && a.y0 <= b.y0 && a.x1 >= b.x1 && a.y1 >= b.y1; }

  // Half the line width, in path units.
  double radius_;
  double res_scale_;
  double inv_res_scale_ = 1, inv_res_scale_sq_ = 1;
  double inv_miter_limit_ = 0;
  LineCap cap_;
  LineJoin join_;

  Point first_normal_{}, prev_normal_{}, first_unit_normal_{}, prev_unit_normal_{};
  Point first_pt_{}, prev_pt_{}, first_outer_pt_{};
  size_t first_outer_index_ = 0;
  // -1 outside a subpath, otherwise the number of segments emitted since its move.
  int segment_count_ = -1;
  bool prev_is_line_ = false;
  bool join_completed_ = false;

  bool ignore_center_ = false;
  Path outer_, inner_;
  int side_ = 1;  // 1 while tracing the outer side, -1 the inner
  // Halvings in the current fit.
  int depth_ = 0;
  bool found_tangents_ = false;
};

// ---- dashes ------------------------------------------------------------------------------

// One subpath measured for dashing: its curves, and along them the points where a coarse
// run of chords reaches each distance.
class ContourMeasure {
 public:
  // One curve, with its start in p[0]; w is the conic weight, and 1 for every other verb.
  struct Piece {
    Verb verb;
    Point p[4];
    double w;
  };
  struct Segment {
    double distance;  // along the contour at the segment's end
    int piece;
    double t;  // the piece's parameter at the segment's end
  };

  std::vector<Piece> pieces;
  std::vector<Segment> segments;
  // Set when the subpath ends with a close.
  bool closed = false;

  double length() const { return segments.empty() ? 0 : segments.back().distance; }

  // Measures the subpath starting at verb `i` (a move); returns the verb after it.
  size_t build(const Path& path, size_t i, size_t& k, size_t& w, double tolerance) {
    // k and w are the point and weight cursors into the path, left past this subpath so the caller
    // can go on.
    tol_ = tolerance;
    pieces.clear();
    segments.clear();
    closed = false;
    const auto& verbs = path.verbs();
    const auto& pts = path.points();
    Point first = pts[k++], cur = first;
    double d = 0;
    for (++i; i < verbs.size(); ++i) {
      const Verb v = verbs[i];
      // A move ends the subpath, and i is left on it for the next call.
      if (v == Verb::Move) break;
      // Each piece starts where the previous one ended.
      Piece pc{v, {cur, {}, {}, {}}, 1};
      switch (v) {
        case Verb::Line:
          pc.p[1] = pts[k++];
          d = add_line(pc, d);
          break;
        case Verb::Quad:
          pc.p[1] = pts[k];
          pc.p[2] = pts[k + 1];
          k += 2;
          d = add_quad(pc, d);
          break;
        case Verb::Conic:
          pc.p[1] = pts[k];
          pc.p[2] = pts[k + 1];
          pc.w = path.weights()[w++];
          k += 2;
          d = add_conic(pc, d);
          break;
        case Verb::Cubic:
          pc.p[1] = pts[k];
          pc.p[2] = pts[k + 1];
          pc.p[3] = pts[k + 2];
          k += 3;
          d = add_cubic(pc, d);
          break;
        case Verb::Close:
          closed = true;
          break;
        case Verb::Move:
          break;
      }
      cur = end_of(pc, cur);
    }
    // A closed subpath with some length gets its closing line measured as a last piece; the close
    // verb itself adds nothing.
    if (closed && !segments.empty()) add_line({Verb::Line, {cur, first, {}, {}}, 1}, d);
    // A non-finite total leaves the subpath unmeasured, and callers skip it.
    if (!std::isfinite(length())) segments.clear();
    return i;
  }

  // Appends the stretch from distance d0 to d1 to `out`, as parts of the curves.
  void segment(double d0, double d1, Path& out, bool start_with_move) const {
    // Distances are clamped to the contour; a reversed or NaN range, or an unmeasured contour,
    // adds nothing.
    const double len = length();
    d0 = std::max(d0, 0.0);
    d1 = std::min(d1, len);
    if (!(d0 <= d1) || segments.empty()) return;
    double t0, t1;
    size_t s0 = find(d0, t0), s1 = find(d1, t1);
    if (!std::isfinite(t0) || !std::isfinite(t1)) return;
    // Without a move the part continues out's current contour, which dash_path uses to join the
    // dash that wraps round.
    if (start_with_move) out.move_to(at(pieces[static_cast<size_t>(segments[s0].piece)], t0));
    const int p0 = segments[s0].piece, p1 = segments[s1].piece;
    // Within one piece a single part is cut; across pieces the first is cut from t0, the middle
    // ones go whole, and the last is cut up to t1.
    if (p0 == p1) {
      part(pieces[static_cast<size_t>(p0)], t0, t1, out);
      return;
    }
    part(pieces[static_cast<size_t>(p0)], t0, 1, out);
    for (int p = p0 + 1; p < p1; ++p) part(pieces[static_cast<size_t>(p)], 0, 1, out);
    part(pieces[static_cast<size_t>(p1)], 0, t1, out);
  }

 private:
  static Point end_of(const Piece& pc, Point cur) {
    switch (pc.verb) {
      case Verb::Line: return pc.p[1];
      case Verb::Quad:
      case Verb::Conic: return pc.p[2];
      case Verb::Cubic: return pc.p[3];
      default: return cur;
    }
  }

  // The segment reaching distance `d`, and the parameter there, read off the chords.
  size_t find(double d, double& t) const {
    // Finds the first segment whose end distance reaches d and interpolates t linearly across it.
    // E.g. segments of one piece ending at 2 (t 0.5) and 4 (t 1) give t 0.75 for d 3.
    const auto it = std::lower_bound(segments.begin(), segments.end(), d,
                                     [](const Segment& s, double v) { return s.distance < v; });
    size_t i = static_cast<size_t>(it - segments.begin());
    // A d past the end clamps to the last segment.
    if (i >= segments.size()) i = segments.size() - 1;
    double start_t = 0, start_d = 0;
    if (i > 0) {
      start_d = segments[i - 1].distance;
      if (segments[i - 1].piece == segments[i].piece) start_t = segments[i - 1].t;
    }
    t = start_t + (segments[i].t - start_t) * (d - start_d) / (segments[i].distance - start_d);
    return i;
  }

  static Point at(const Piece& pc, double t) {
    switch (pc.verb) {
      case Verb::Line: return t == 1 ? pc.p[1] : lerp(pc.p[0], pc.p[1], t);
      case Verb::Quad: return quad_at(pc.p, t);
      case Verb::Conic: return conic_at({{pc.p[0], pc.p[1], pc.p[2]}, pc.w}, t);
      case Verb::Cubic: return cubic_at(pc.p, t);
      default: return pc.p[0];
    }
  }

  static void part(const Piece& pc, double t0, double t1, Path& out) {
    if (t0 == t1) {
      // A dash of no length is a line of no length, which caps can still show.
      if (const auto cur = out.current()) out.line_to(*cur);
      return;
    }
    switch (pc.verb) {
      case Verb::Line:
        out.line_to(t1 == 1 ? pc.p[1] : lerp(pc.p[0], pc.p[1], t1));
        break;
      case Verb::Quad: {
        Point a[5], b[5];
        if (t0 == 0) {
          if (t1 == 1) {
            out.quad_to(pc.p[1], pc.p[2]);
          } else {
            // The two halves share a[2], so a[0] to a[2] is the part up to t1.
            chop_quad(pc.p, t1, a);
            out.quad_to(a[1], a[2]);
          }
        } else {
          chop_quad(pc.p, t0, a);
          if (t1 == 1) {
            out.quad_to(a[3], a[4]);
          } else {
            // The part after t0 is chopped again at t1 rescaled into it, e.g. t0 0.5 and t1 0.75
            // give 0.5.
            chop_quad(a + 2, (t1 - t0) / (1 - t0), b);
            out.quad_to(b[1], b[2]);
          }
        }
        break;
      }
      case Verb::Conic: {
        const Conic c = conic_part({{pc.p[0], pc.p[1], pc.p[2]}, pc.w}, t0, t1);
        out.conic_to(c.p[1], c.p[2], c.w);
        break;
      }
      case Verb::Cubic: {
        Point a[7], b[7];
        if (t0 == 0) {
          if (t1 == 1) {
            out.cubic_to(pc.p[1], pc.p[2], pc.p[3]);
          } else {
            chop_cubic(pc.p, t1, a, a + 3);
            out.cubic_to(a[1], a[2], a[3]);
          }
        } else {
          chop_cubic(pc.p, t0, a, a + 3);
          if (t1 == 1) {
            out.cubic_to(a[4], a[5], a[6]);
          } else {
            chop_cubic(a + 3, (t1 - t0) / (1 - t0), b, b + 3);
            out.cubic_to(b[1], b[2], b[3]);
          }
        }
        break;
      }
      default:
        break;
    }
  }

  // Curve parameters are halved as fixed-point steps; below 1024 steps of 2^30 no more.
  // Past a million chords for one subpath (a huge curve seen through a huge scale) the
  // rest is measured more coarsely rather than without end.
  static constexpr int kMaxT = (1 << 30) - 1;
  static constexpr size_t kMaxSegments = size_t{1} << 20;
  // Fixed-point parameter to double, with kMaxT mapping to 1.
  static double to_t(int t) { return t * (1.0 / kMaxT); }
  // A span splits only while it has at least 1024 steps and the segment limit is not reached, so a
  // span of 1023 never splits.
  bool big_enough(int span) const { return (span >> 10) != 0 && segments.size() < kMaxSegments; }

  void push(double d, double prev, int piece, int t) {
    // A chord of no length adds no segment, so distances rise strictly; that keeps find's binary
    // search valid and its division away from zero.
    if (d > prev) segments.push_back({d, piece, t == kMaxT ? 1.0 : to_t(t)});
  }
  void add_piece_if(double d, double prev, const Piece& pc) {
    if (d > prev) pieces.push_back(pc);
  }

  // A line of no length adds neither piece nor segment, though the distance is still returned.
  double add_line(const Piece& pc, double d) {
    const double nd = d + distance(pc.p[0], pc.p[1]);
    if (nd > d) {
      pieces.push_back(pc);
      segments.push_back({nd, static_cast<int>(pieces.size()) - 1, 1.0});
    }
    return nd;
  }

  bool quad_too_curvy(const Point q[3]) const {
    // dx and dy give how far the curve's midpoint lies from its chord's midpoint; past tol_ on
    // either axis the quadratic is halved.
    const double dx = q[1].x / 2 - (q[0].x + q[2].x) / 4, dy = q[1].y / 2 - (q[0].y + q[2].y) / 4;
    return std::max(std::abs(dx), std::abs(dy)) > tol_;
  }
  bool cubic_too_curvy(const Point c[4]) const {
    // Compares each control point with the chord point at the same third.
    auto exceeds = [&](Point p, double t) {
      const Point on = lerp(c[0], c[3], t);
      return std::max(std::abs(on.x - p.x), std::abs(on.y - p.y)) > tol_;
    };
    return exceeds(c[1], 1.0 / 3) || exceeds(c[2], 2.0 / 3);
  }

  double quad_segs(const Point q[3], double d, int t0, int t1, int piece) {
    if (big_enough(t1 - t0) && quad_too_curvy(q)) {
      Point h[5];
      chop_quad(q, 0.5, h);
      // tm halves the fixed-point range, matching the halves chop_quad made at 0.5.
      const int tm = (t0 + t1) >> 1;
      d = quad_segs(h, d, t0, tm, piece);
      return quad_segs(h + 2, d, tm, t1, piece);
    }
    // A flat enough piece counts as its chord.
    const double nd = d + distance(q[0], q[2]);
    push(nd, d, piece, t1);
    return nd;
  }
  double add_quad(const Piece& pc, double d) {
    const int piece = static_cast<int>(pieces.size());
    pieces.push_back(pc);
    const double nd = quad_segs(pc.p, d, 0, kMaxT, piece);
    // A piece that measured no length is taken back out, so pieces holds only curves that have
    // segments.
    if (!(nd > d)) pieces.pop_back();
    return nd;
  }

  double conic_segs(const Conic& c, double d, int t0, Point p0, int t1, Point p1, int piece) {
    const int tm = (t0 + t1) >> 1;
    const Point pm = conic_at(c, to_t(tm));
    // A non-finite midpoint ends this stretch, which then adds no length.
    if (!std::isfinite(pm.x) || !std::isfinite(pm.y)) return d;
    const Point mid_ends = (p0 + p1) * 0.5, dxy = pm - mid_ends;
    // The conic is evaluated at its parameter midpoint instead of being chopped, and compared with
    // the midpoint of its chord.
    if (big_enough(t1 - t0) && std::max(std::abs(dxy.x), std::abs(dxy.y)) > tol_) {
      d = conic_segs(c, d, t0, p0, tm, pm, piece);
      return conic_segs(c, d, tm, pm, t1, p1, piece);
    }
    const double nd = d + distance(p0, p1);
    push(nd, d, piece, t1);
    return nd;
  }
  double add_conic(const Piece& pc, double d) {
    const int piece = static_cast<int>(pieces.size());
    pieces.push_back(pc);
    const Conic c{{pc.p[0], pc.p[1], pc.p[2]}, pc.w};
    const double nd = conic_segs(c, d, 0, pc.p[0], kMaxT, pc.p[2], piece);
    if (!(nd > d)) pieces.pop_back();
    return nd;
  }

  double cubic_segs(const Point c[4], double d, int t0, int t1, int piece) {
    if (big_enough(t1 - t0) && cubic_too_curvy(c)) {
      Point h[7];
      chop_cubic(c, 0.5, h, h + 3);
      const int tm = (t0 + t1) >> 1;
      d = cubic_segs(h, d, t0, tm, piece);
      return cubic_segs(h + 3, d, tm, t1, piece);
    }
    const double nd = d + distance(c[0], c[3]);
    push(nd, d, piece, t1);
    return nd;
  }
  double add_cubic(const Piece& pc, double d) {
    const int piece = static_cast<int>(pieces.size());
    pieces.push_back(pc);
    const double nd = cubic_segs(pc.p, d, 0, kMaxT, piece);
    if (!(nd > d)) pieces.pop_back();
    return nd;
  }

  // Set for each subpath by build; dash_path passes half a device pixel.
  double tol_ = 0.5;
};


// A closed rectangle of four axis-aligned sides: stroked as a frame.
bool closed_rect(const Path& path, double& x0, double& y0, double& x1, double& y1) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  size_t n = verbs.size();
  if (n > 0 && verbs[n - 1] == Verb::Move) --n;  // the move a close leaves
  // Five verbs are a move, three lines and a close; six are a move, four lines and a close.
  if (n < 5 || n > 6 || verbs[0] != Verb::Move || verbs[n - 1] != Verb::Close) return false;
  for (size_t i = 1; i + 1 < n; ++i)
    if (verbs[i] != Verb::Line) return false;
  const size_t lines = n - 2;
  // With four lines the last must come back to the start; with three the close supplies the fourth
  // side.
  if (lines == 4 && pts[4] != pts[0]) return false;
  const Point c[4] = {pts[0], pts[1], pts[2], pts[3]};
  // h0 records whether the first side is horizontal, and the sides must then alternate between
  // horizontal and vertical.
  const bool h0 = c[0].y == c[1].y && c[0].x != c[1].x;
  for (size_t i = 0; i < 4; ++i) {
    const Point a = c[i], b = c[(i + 1) % 4];
    const bool horizontal = a.y == b.y && a.x != b.x, vertical = a.x == b.x && a.y != b.y;
    if (!((i % 2 == 0) == h0 ? horizontal : vertical)) return false;
  }
  // The opposite corners c[0] and c[2] give the bounds.
  x0 = std::min(c[0].x, c[2].x);
  x1 = std::max(c[0].x, c[2].x);
  y0 = std::min(c[0].y, c[2].y);
  y1 = std::max(c[0].y, c[2].y);
  return true;
}

// Calls `f` with the signed area of each contour's polygon of points (control points
// included), positive for clockwise on a y-down surface.
template <typename F>
void for_each_contour_area(const Path& path, F&& f) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  size_t k = 0, start = 0;
  bool open = false;
  auto flush = [&](size_t end) {
    // A contour needs at least three points; its polygon always wraps from the last point to the
    // first, close or not.
    if (!open || end - start < 3) return;
    double area = 0;
    for (size_t i = start; i < end; ++i) {
      const Point a = pts[i], b = pts[i + 1 < end ? i + 1 : start];
      // The shoelace sum: e.g. (0,0), (1,0), (1,1) sum to 1, an area of 0.5, positive and
      // clockwise with y down.
      area += a.x * b.y - b.x * a.y;
    }
    f(area / 2);
  };
  for (const Verb v : verbs) {
    switch (v) {
      case Verb::Move:
        flush(k);
        start = k++;
        open = true;
        break;
      case Verb::Line: k += 1; break;
      case Verb::Quad:
      case Verb::Conic: k += 2; break;
      case Verb::Cubic: k += 3; break;
      case Verb::Close: break;
    }
  }
  flush(k);
}

// The path with each contour walked backwards.
Path reversed(const Path& path) {
  Path out, contour;
  bool closed = false;
  auto flush = [&] {
    if (contour.points().empty()) return;
    // Each contour restarts from its last point and is walked back, and a close stays a close.
    out.move_to(contour.points().back());
    append_reversed(out, contour);
    if (closed) out.close();
    contour.clear();
    closed = false;
  };
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  const auto& ws = path.weights();
  size_t k = 0, w = 0;
  for (const Verb v : verbs) {
    switch (v) {
      case Verb::Move:
        flush();
        contour.move_to(pts[k++]);
        break;
      case Verb::Line: contour.line_to(pts[k++]); break;
      case Verb::Quad: contour.quad_to(pts[k], pts[k + 1]); k += 2; break;
      case Verb::Conic: contour.conic_to(pts[k], pts[k + 1], ws[w++]); k += 2; break;
      case Verb::Cubic: contour.cubic_to(pts[k], pts[k + 1], pts[k + 2]); k += 3; break;
      case Verb::Close: closed = true; break;
    }
  }
  flush();
  return out;
}

Path stroke_rect_outline(double x0, double y0, double x1, double y1, const StrokeStyle& style, bool and_fill) {
  const double r = style.width / 2;
  // The outer rectangle lies one radius outside the given one.
  const double ox0 = x0 - r, oy0 = y0 - r, ox1 = x1 + r, oy1 = y1 + r;
  LineJoin join = style.join;
  // A right angle's miter reaches sqrt 2 radii, so a smaller limit bevels every corner.
  if (join == LineJoin::Miter && style.miter_limit < std::numbers::sqrt2) join = LineJoin::Bevel;
  Path out;
  switch (join) {
    case LineJoin::Miter:
      out.move_to({ox0, oy0});
      out.line_to({ox1, oy0});
      out.line_to({ox1, oy1});
      out.line_to({ox0, oy1});
      out.close();
      break;
    case LineJoin::Bevel:
      out.move_to({x0, oy0});
      out.line_to({x1, oy0});
      out.line_to({ox1, y0});
      out.line_to({ox1, y1});
      out.line_to({x1, oy1});
      out.line_to({x0, oy1});
      out.line_to({ox0, y1});
      out.line_to({ox0, y0});
      out.close();
      break;
    // Each corner is a quarter conic of weight sqrt 2 / 2 about the rectangle's corner.
    case LineJoin::Round:
      out.move_to({x0, oy0});
      out.line_to({x1, oy0});
      out.conic_to({ox1, oy0}, {ox1, y0}, kRoot2Over2);
      out.line_to({ox1, y1});
      out.conic_to({ox1, oy1}, {x1, oy1}, kRoot2Over2);
      out.line_to({x0, oy1});
      out.conic_to({ox0, oy1}, {ox0, y1}, kRoot2Over2);
      out.line_to({ox0, y0});
      out.conic_to({ox0, oy0}, {x0, oy0}, kRoot2Over2);
      out.close();
      break;
  }
  // The hole, wound the other way, unless the stroke fills it.
  if (!and_fill && style.width < std::min(x1 - x0, y1 - y0)) {
    // The inner rectangle lies one radius inside, listed in the opposite turning order. E.g. width
    // 4 on a 10 by 3 rectangle is not under 3, so no hole is cut and the stroke covers the middle.
    out.move_to({x0 + r, y0 + r});
    out.line_to({x0 + r, y1 - r});
    out.line_to({x1 - r, y1 - r});
    out.line_to({x1 - r, y0 + r});
    out.close();
  }
  return out;
}

}  // namespace

bool dash_path(const Path& path, const StrokeStyle& style, double res_scale, Path& out) {
  const std::vector<double>& dash = style.dash;
  double total = 0;
  for (double d : dash) total += d;
  // A pattern that sums to zero, a negative, NaN or infinity gives no dashing, and the caller
  // strokes the path undashed.
  if (!(total > 0) || !std::isfinite(total)) return false;
  // The offset into the pattern, taken forwards, and the dash it falls in.
  double phase = style.dash_offset;
  if (!std::isfinite(phase)) phase = 0;
  // A negative offset counts back from the pattern's end: with a total of 10, -3 becomes 7 and -10
  // becomes 0.
  if (phase < 0) {
    phase = -phase;
    if (phase > total) phase = std::fmod(phase, total);
    phase = total - phase;
    if (phase == total) phase = 0;
  } else if (phase >= total) {
    phase = std::fmod(phase, total);
  }
  size_t first_index = 0;
  double first_length = dash[0];
  // Walks the pattern to the entry the phase lands in, and first_length is what remains of it.
  // E.g. [4, 6] with phase 5 passes the 4-long dash and starts in the gap with 5 left.
  for (size_t i = 0; i < dash.size(); ++i) {
    // A phase exactly at an entry's end moves past it, unless that entry is zero long and so kept.
    if (phase > dash[i] || (phase == dash[i] && dash[i] != 0)) {
      phase -= dash[i];
    } else {
      first_index = i;
      first_length = dash[i] - phase;
      break;
    }
  }
  // pairs counts dash-gap pairs, with an odd last entry not counted; dash_count estimates the
  // dashes drawn so far over all subpaths.
  const double pairs = static_cast<double>(dash.size() / 2);
  double dash_count = 0;
  ContourMeasure m;
  const auto& verbs = path.verbs();
  size_t k = 0, w = 0;
  for (size_t i = 0; i < verbs.size();) {
    if (verbs[i] != Verb::Move) {
      // Only reached for paths that do not start with a move, which paths never are.
      ++i;
      continue;
    }
    // Chords are measured to half a device pixel.
    i = m.build(path, i, k, w, 0.5 / res_scale);
    if (m.segments.empty()) continue;
    const double len = m.length();
    dash_count += len * pairs / total;
    // Past 100000 dashes the dashing is abandoned, and the path is stroked whole.
    if (dash_count > 100000) return false;
    // A closed subpath skips its first dash here; the step after the loop draws it joined onto the
    // last dash.
    bool skip_first = m.closed, added = false;
    size_t index = first_index;
    double distance = 0, dlen = first_length;
    // Even entries of the pattern draw and odd ones are gaps.
    while (distance < len) {
      added = false;
      if (index % 2 == 0 && !skip_first) {
        added = true;
        m.segment(distance, distance + dlen, out, true);
      }
      distance += dlen;
      skip_first = false;
      index = (index + 1) % dash.size();
      dlen = dash[index];
    }
    // A closed subpath ending in a dash carries it on through its start, joined.
    if (m.closed && first_index % 2 == 0 && first_length >= 0) m.segment(0, first_length, out, !added);
  }
  return true;
}

Path stroke_outline(const Path& path, const StrokeStyle& style, double res_scale, bool and_fill) {
  // Without a positive finite width there is no outline.
  if (!(style.width > 0) || !std::isfinite(style.width)) return {};
  // A res_scale that is not positive and finite falls back to 1.
  if (!(res_scale > 0) || !std::isfinite(res_scale)) res_scale = 1;
  // A path whose points all coincide strokes to nothing, caps or not, as in Chromium's
  // canvas (dashes of no length along a longer path still show theirs).
  const auto& pts = path.points();
  if (pts.empty() || std::all_of(pts.begin(), pts.end(), [&](Point p) { return p == pts.front(); })) return {};
  const Path* src = &path;
  Path dashed;
  // A dash pattern that cannot be applied leaves the path stroked undashed.
  if (!style.dash.empty() && dash_path(path, style, res_scale, dashed)) src = &dashed;
  // A plain axis-aligned rectangle, dashed or not, skips the stroker and gets its frame directly.
  if (double x0, y0, x1, y1; closed_rect(*src, x0, y0, x1, y1))
    return stroke_rect_outline(x0, y0, x1, y1, style, and_fill);
  // Convexity is judged on the original path, not the dashed one.
  const bool ignore_center = and_fill && detail::convex_outline(path);
  Stroker stroker(style, res_scale, ignore_center);
  stroker.stroke(*src);
  Path out = stroker.take();
  if (and_fill && !ignore_center) {
    // The path itself, wound clockwise (on a y-down surface) like the outer side of the
    // stroke, so the two never cancel: its largest contour decides which way it runs.
    double largest = 0;
    for_each_contour_area(path, [&](double area) {
      if (std::abs(area) > std::abs(largest)) largest = area;
    });
    if (largest < 0) out.append(reversed(path));
    else out.append(path);
  }
  return out;
}

}  // namespace zarv::canvas
