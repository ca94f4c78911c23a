// Whether a path is one convex outline, judged as browsers judge it (see convex_outline in
// internal.h): the scan covers such a path two edges at a time, and a stroke filled with its
// path keeps only the outer side.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "canvas/geometry.h"
#include "canvas/internal.h"

namespace zarv::canvas::detail {

namespace {

// ---- paths whose points are exactly a browser's ------------------------------------------------

// Whether a and b are within 16 steps of single precision of each other.
bool almost_equal(float a, float b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  auto ordered = [](float f) {
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits < 0 ? -(bits & 0x7fffffff) : bits;
  };
  const int64_t x = ordered(a), y = ordered(b);
  return x < y + 16 && y < x + 16;
}

// The path's one contour in single precision: its move and every point after it, up to a
// trailing move. False when there is more than one.
bool exact_ring(const Path& path, std::vector<FPoint>& ring) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  size_t end_verb = verbs.size();
  while (end_verb > 0 && verbs[end_verb - 1] == Verb::Move) --end_verb;
  size_t k = 0;
  bool closed = false;
  for (size_t i = 0; i < end_verb; ++i) {
    switch (verbs[i]) {
      case Verb::Move:
        if (ring.size() > 1 || closed) return false;
        ring.assign(1, to_float(pts[k++]));
        break;
      case Verb::Line: ring.push_back(to_float(pts[k++])); break;
      case Verb::Quad:
      case Verb::Conic:
        ring.push_back(to_float(pts[k]));
        ring.push_back(to_float(pts[k + 1]));
        k += 2;
        break;
      case Verb::Cubic:
        for (int j = 0; j < 3; ++j) ring.push_back(to_float(pts[k + j]));
        k += 3;
        break;
      case Verb::Close: closed = true; break;
    }
    if (closed && i + 1 < end_verb && verbs[i + 1] != Verb::Move) return false;
  }
  return true;
}

// Whether each axis changes sign at most three times, round the whole ring and one step on.
bool few_sign_changes(const std::vector<FPoint>& ring) {
  int dxes = 0, dyes = 0, last_sx = 2, last_sy = 2;
  FPoint cur = ring[0];
  for (size_t i = 1; i <= ring.size(); ++i) {
    const FPoint next = ring[i % ring.size()];
    const FPoint v{next.x - cur.x, next.y - cur.y};
    if (v.x != 0 || v.y != 0) {
      const int sx = v.x < 0, sy = v.y < 0;
      dxes += sx != last_sx;
      dyes += sy != last_sy;
      if (dxes > 3 || dyes > 3) return false;
      last_sx = sx;
      last_sy = sy;
    }
    cur = next;
  }
  return true;
}

// The ring's turns, point by point: every turn must go the same way, a turn within 16 float
// steps of the largest coordinate involved counting as straight (and at most two straight
// reversals).
class TurnCheck {
 public:
  explicit TurnCheck(FPoint first) : first_(first), last_pt_(first) {}

  bool add_pt(FPoint p) {
    if (p == last_pt_) return true;
    const FPoint v{p.x - last_pt_.x, p.y - last_pt_.y};
    if (!started_) {
      last_vec_ = first_vec_ = v;
      started_ = true;
    } else if (!add_vec(p, v)) {
      return false;
    }
    last_pt_ = p;
    return true;
  }
  // Back to the first point, and the turn into the first side.
  bool close() { return add_pt(first_) && add_vec(first_, first_vec_); }

 private:
  bool add_vec(FPoint at, FPoint v) {
    const float turn_cross = last_vec_.x * v.y - last_vec_.y * v.x;
    if (!std::isfinite(turn_cross)) return false;
    const float smallest = std::min({at.x, at.y, last_pt_.x, last_pt_.y});
    const float largest = std::max(std::max({at.x, at.y, last_pt_.x, last_pt_.y}), -smallest);
    if (almost_equal(largest, largest + turn_cross)) {
      constexpr float kNearlyZeroSquared = (1.f / 4096) * (1.f / 4096);
      if (last_vec_.x * last_vec_.x + last_vec_.y * last_vec_.y <= kNearlyZeroSquared ||
          v.x * v.x + v.y * v.y <= kNearlyZeroSquared)
        return false;
      if (last_vec_.x * v.x + last_vec_.y * v.y < 0) {
        last_vec_ = v;
        return ++reversals_ < 3;
      }
      return true;
    }
    const int turn = turn_cross > 0 ? 1 : -1;
    if (expected_ == 0) expected_ = turn;
    else if (turn != expected_) return false;
    last_vec_ = v;
    return true;
  }

  FPoint first_, last_pt_, last_vec_{0, 0}, first_vec_{0, 0};
  bool started_ = false;
  int expected_ = 0;   // the way every turn must go, once one has
  int reversals_ = 0;  // straight turns that went back on themselves
};

// The convexity test of a path whose points are exactly a browser's (see Path::single_exact),
// as the browser makes it on those floats.
bool exact_convex(const Path& path) {
  std::vector<FPoint> ring;
  if (!exact_ring(path, ring)) return false;
  if (ring.size() <= 3) return true;
  if (!few_sign_changes(ring)) return false;
  TurnCheck turns(ring[0]);
  for (size_t i = 1; i < ring.size(); ++i)
    if (!turns.add_pt(ring[i])) return false;
  return turns.close();
}

// ---- other paths -------------------------------------------------------------------------------

// The points (control points included) of the path's one subpath that goes anywhere; a subpath
// that is only a move adds nothing. False when two subpaths do.
bool one_ring(const Path& path, std::vector<Point>& ring) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  std::vector<Point> whole;
  int contours = 0;
  size_t k = 0;
  for (const Verb v : verbs) {
    switch (v) {
      case Verb::Move:
        if (ring.size() > 1) {
          if (++contours > 1) return false;
          whole = std::move(ring);
        }
        ring.clear();
        ring.push_back(pts[k++]);
        break;
      case Verb::Line: ring.push_back(pts[k++]); break;
      case Verb::Quad:
      case Verb::Conic:
        ring.push_back(pts[k]);
        ring.push_back(pts[k + 1]);
        k += 2;
        break;
      case Verb::Cubic:
        ring.push_back(pts[k]);
        ring.push_back(pts[k + 1]);
        ring.push_back(pts[k + 2]);
        k += 3;
        break;
      case Verb::Close: break;
    }
  }
  if (ring.size() > 1) {
    if (++contours > 1) return false;
    whole = std::move(ring);
  }
  ring = std::move(whole);
  return true;
}

// The ring in single precision, repeated points dropped (and those that return to the start).
std::vector<FPoint> distinct_single(const std::vector<Point>& ring) {
  std::vector<FPoint> p;
  for (const Point& q : ring) {
    const FPoint f = to_float(q);
    if (p.empty() || p.back() != f) p.push_back(f);
  }
  while (p.size() > 1 && p.back() == p.front()) p.pop_back();
  return p;
}

// Whether the ring turns one way only and goes round once.
bool turns_one_way(const std::vector<FPoint>& p) {
  const size_t n = p.size();
  if (n < 3) return true;
  // Where a curve meets the next one its end lies between the two control points. Browsers
  // judge convexity before they cut arcs into pieces, on points that meet exactly along the
  // axes; a joint turned off the axes leaves a noise-sized turn that they read as concave.
  bool aligned_joint = false, turned_joint = false;
  // Each axis may change between going backwards and not at most three times counting the
  // first step: a path that winds round twice turns every way too often.
  int sign = 0, x_turns = 0, y_turns = 0, last_dx = 2, last_dy = 2;
  for (size_t i = 0; i < n; ++i) {
    const FPoint& a = p[i];
    const FPoint& b = p[(i + 1) % n];
    const FPoint& c = p[(i + 2) % n];
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y;
    const double vx = double(c.x) - b.x, vy = double(c.y) - b.y;
    const double turn = ux * vy - uy * vx;
    // Turns lost in single-precision noise (a curve's end between its two control points)
    // count as straight.
    const double largest =
        std::max({std::abs(double(a.x)), std::abs(double(a.y)), std::abs(double(b.x)), std::abs(double(b.y))});
    int s = turn > 0 ? 1 : (turn < 0 ? -1 : 0);
    if (std::abs(turn) <= largest * 16 * 1.1920929e-7) {
      s = 0;
      if ((a.x == b.x && b.x == c.x) || (a.y == b.y && b.y == c.y)) aligned_joint = true;
      else turned_joint = true;
    }
    if (s != 0) {
      if (sign != 0 && s != sign) return false;
      sign = s;
    }
    const int dx = ux < 0 ? 1 : 0, dy = uy < 0 ? 1 : 0;
    x_turns += dx != last_dx;
    y_turns += dy != last_dy;
    last_dx = dx;
    last_dy = dy;
    if (x_turns > 3 || y_turns > 3) return false;
  }
  return !(turned_joint && !aligned_joint);
}

}  // namespace

bool convex_outline(const Path& path) {
  if (path.single_exact()) return exact_convex(path);
  std::vector<Point> ring;
  if (!one_ring(path, ring)) return false;
  return turns_one_way(distinct_single(ring));
}

}  // namespace zarv::canvas::detail
