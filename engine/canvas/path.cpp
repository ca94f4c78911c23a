// Paths: building (in device space, through the transform of the moment), arcs cut as
// browsers cut them, and flattening with a segment count from the curve's own bend. The
// stroker lives in stroke.cpp, the curve maths in geometry.h.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "canvas/canvas.h"
#include "canvas/geometry.h"

namespace zarv::canvas {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kTau = 2 * std::numbers::pi;

bool finite(double v) { return std::isfinite(v); }
}  // namespace

// ---- building ---------------------------------------------------------------------------

void Path::ensure_start() {
  if (!open_) move_to(start_);
}

void Path::move_to(Point p) {
  if (!verbs_.empty() && verbs_.back() == Verb::Move) {
    points_.back() = p;
  } else {
    verbs_.push_back(Verb::Move);
    points_.push_back(p);
  }
  start_ = p;
  open_ = true;
}

void Path::line_to(Point p) {
  if (!open_) {
    move_to(p);
    return;
  }
  verbs_.push_back(Verb::Line);
  points_.push_back(p);
}

void Path::quad_to(Point c, Point p) {
  if (!open_) move_to(c);
  verbs_.push_back(Verb::Quad);
  points_.push_back(c);
  points_.push_back(p);
}

void Path::cubic_to(Point c1, Point c2, Point p) {
  if (!open_) move_to(c1);
  verbs_.push_back(Verb::Cubic);
  points_.push_back(c1);
  points_.push_back(c2);
  points_.push_back(p);
}

void Path::conic_to(Point c, Point p, double w) {
  single_exact_ = false;
  if (!open_) move_to(c);
  verbs_.push_back(Verb::Conic);
  points_.push_back(c);
  points_.push_back(p);
  weights_.push_back(w);
}

void Path::set_last(Point p) {
  single_exact_ = false;
  if (points_.empty()) return;
  points_.back() = p;
  if (verbs_.size() == 1) start_ = p;
}

void Path::close() {
  if (!open_ || verbs_.empty() || verbs_.back() == Verb::Close) return;
  verbs_.push_back(Verb::Close);
  // The next segment starts from the closed subpath's first point.
  verbs_.push_back(Verb::Move);
  points_.push_back(start_);
}

void Path::clear() {
  verbs_.clear();
  points_.clear();
  weights_.clear();
  open_ = false;
}

std::optional<Point> Path::current() const {
  if (!open_ || points_.empty()) return std::nullopt;
  return points_.back();
}

Path Path::transformed(const Matrix& m) const {
  Path out = *this;
  out.single_exact_ = single_exact_ && m.is_identity();
  for (auto& p : out.points_) p = m.apply(p);
  out.start_ = m.apply(start_);
  return out;
}

Path Path::in_single_precision() const {
  Path out = *this;
  for (auto& p : out.points_) p = {to_single(p.x), to_single(p.y)};
  out.start_ = {to_single(start_.x), to_single(start_.y)};
  return out;
}

void Path::append(const Path& other) {
  const bool exact = single_exact_ && other.single_exact_;
  for (size_t i = 0, k = 0, w = 0; i < other.verbs_.size(); ++i) {
    switch (other.verbs_[i]) {
      case Verb::Move: move_to(other.points_[k++]); break;
      case Verb::Line: line_to(other.points_[k++]); break;
      case Verb::Quad: quad_to(other.points_[k], other.points_[k + 1]); k += 2; break;
      case Verb::Conic: conic_to(other.points_[k], other.points_[k + 1], other.weights_[w++]); k += 2; break;
      case Verb::Cubic: cubic_to(other.points_[k], other.points_[k + 1], other.points_[k + 2]); k += 3; break;
      case Verb::Close: close(); break;
    }
  }
  single_exact_ = exact;
}

Path Path::without_conics(double tolerance) const {
  if (weights_.empty()) return *this;
  Path out;
  out.verbs_.reserve(verbs_.size());
  out.points_.reserve(points_.size());
  std::vector<Point> quads;
  Point cur{};
  for (size_t i = 0, k = 0, w = 0; i < verbs_.size(); ++i) {
    switch (verbs_[i]) {
      case Verb::Move:
      case Verb::Line:
        out.verbs_.push_back(verbs_[i]);
        out.points_.push_back(cur = points_[k++]);
        break;
      case Verb::Quad:
        out.verbs_.push_back(Verb::Quad);
        out.points_.push_back(points_[k]);
        out.points_.push_back(cur = points_[k + 1]);
        k += 2;
        break;
      case Verb::Cubic:
        out.verbs_.push_back(Verb::Cubic);
        out.points_.insert(out.points_.end(), points_.begin() + static_cast<std::ptrdiff_t>(k),
                           points_.begin() + static_cast<std::ptrdiff_t>(k + 3));
        cur = points_[k + 2];
        k += 3;
        break;
      case Verb::Conic:
        quads.clear();
        conic_to_quads(cur, points_[k], points_[k + 1], weights_[w++], tolerance, quads);
        for (size_t q = 0; q + 1 < quads.size(); q += 2) {
          out.verbs_.push_back(Verb::Quad);
          out.points_.push_back(quads[q]);
          out.points_.push_back(quads[q + 1]);
        }
        out.points_.back() = cur = points_[k + 1];
        k += 2;
        break;
      case Verb::Close:
        out.verbs_.push_back(Verb::Close);
        break;
    }
  }
  out.start_ = start_;
  out.open_ = open_;
  return out;
}

namespace {

// Sweep of an arc from `start` to `end` as the canvas reads the direction flag.
double arc_sweep(double start, double end, bool ccw) {
  if (!ccw && end - start >= kTau) return kTau;
  if (ccw && start - end >= kTau) return -kTau;
  // Going the other way round from the end's side, a whole turn apart counts as a whole
  // circle, as in Chromium's canvas (arc(x, y, r, 0, 2π, true) draws the full circle).
  if (!ccw && start > end) return kTau - std::fmod(start - end, kTau);
  if (ccw && start < end) return -(kTau - std::fmod(end - start, kTau));
  return end - start;
}

// Adds an elliptical arc as conics; `unit_to_device` maps the unit circle to device space.
// As in browser canvases, the arc is a conic for each whole quarter turn from its start,
// then one for what is left, and a join to an arc that starts where the path already is
// adds no line.
void add_arc(Path& path, const Matrix& unit_to_device, double start, double sweep, bool connect) {
  const Point first = unit_to_device.apply({std::cos(start), std::sin(start)});
  const auto cur = path.current();
  if (connect && cur) {
    if (std::abs(cur->x - first.x) > 1.0 / 4096 || std::abs(cur->y - first.y) > 1.0 / 4096) path.line_to(first);
  } else {
    path.move_to(first);
  }
  if (sweep == 0) return;
  const double quarter = sweep < 0 ? -kPi / 2 : kPi / 2;
  int whole = static_cast<int>(std::floor(std::abs(sweep) / (kPi / 2) + 1e-12));
  whole = std::min(whole, 4);
  auto add = [&](double a, double b) {
    const double half = (b - a) / 2, w = std::cos(half);
    path.conic_to(unit_to_device.apply(Point{std::cos(a + half), std::sin(a + half)} * (1 / w)),
                  unit_to_device.apply({std::cos(b), std::sin(b)}), w);
  };
  double a = start;
  for (int i = 0; i < whole; ++i, a += quarter) add(a, a + quarter);
  const double rest = start + sweep - a;
  if (std::abs(rest) > 1e-9 && whole < 4) add(a, start + sweep);
}

// An upright arc as a browser's canvas builds it, step for step in single precision: the
// angles canonicalised and turned into degrees and back, the unit arc cut into whole quarter
// turns plus the rest, then turned to its start and scaled onto the oval (a whole turn is two
// half turns). The points carry the same float noise as the browser's, so its convexity can
// be judged the same way. False for arcs it builds another way (empty sweeps, no radius).
struct SingleArc {
  Point first;
  std::vector<Point> points;  // control and end point of each conic
  std::vector<float> weights;
};

constexpr float kPiF = 3.14159265f;
constexpr float kNearlyZeroF = static_cast<float>(kNearlyZero);

// One arcTo on the oval: a sweep in degrees below a whole turn.
bool single_arc_degrees(float cx, float cy, float fx, float fy, float start_deg, float sweep_deg, SingleArc& out) {
  auto snap = [&](float v) { return std::abs(v) <= kNearlyZeroF ? 0.f : v; };
  const float a0 = start_deg * (kPiF / 180), a1 = (start_deg + sweep_deg) * (kPiF / 180);
  // Through double: single-precision math libraries differ in their last place (this code
  // runs natively and in WebAssembly, and must draw the same arc in both); rounded from
  // double, every library gives the same float.
  auto cos_f = [](float v) { return static_cast<float>(std::cos(static_cast<double>(v))); };
  auto sin_f = [](float v) { return static_cast<float>(std::sin(static_cast<double>(v))); };
  const float ux = snap(cos_f(a0)), uy = snap(sin_f(a0)), vx = snap(cos_f(a1)), vy = snap(sin_f(a1));
  if (ux == vx && uy == vy) return false;
  const bool cw = sweep_deg > 0;
  const float x = ux * vx + uy * vy;
  float y = ux * vy - uy * vx;
  if (!cw) y = -y;
  const int quadrant = whole_quarter_turns(x, y);
  struct Piece {
    FPoint p[3];
    float w;
  };
  Piece pieces[5];
  int count = 0;
  for (int i = 0; i < quadrant; ++i)
    pieces[count++] = {{to_float(kQuadrantPoints[i * 2]), to_float(kQuadrantPoints[i * 2 + 1]), to_float(kQuadrantPoints[i * 2 + 2])},
                       0.707106781f};
  const FPoint last = to_float(kQuadrantPoints[quadrant * 2]);
  const float dot = last.x * x + last.y * y;
  if (dot < 1) {
    FPoint off{last.x + x, last.y + y};
    const float half_cos = std::sqrt((1 + dot) / 2);
    const double length = 1.0f / half_cos;
    const double scale = length / std::sqrt(double(off.x) * off.x + double(off.y) * off.y);
    off = {static_cast<float>(off.x * scale), static_cast<float>(off.y * scale)};
    if (off.x != last.x || off.y != last.y) pieces[count++] = {{last, off, {x, y}}, half_cos};
  }
  if (count == 0) return false;
  // Rotation to the start (mirrored for an anticlockwise sweep), then onto the oval: the two
  // composed in double and stored as floats.
  const float rot[4] = {ux, cw ? -uy : uy, uy, cw ? ux : -ux};  // scale x, skew x, skew y, scale y
  const float left = cx - fx, right = cx + fx, top = cy - fy, bottom = cy + fy;
  const float hw = (right - left) * 0.5f, hh = (bottom - top) * 0.5f;
  const float tx = static_cast<float>((double(left) + right) * 0.5), ty = static_cast<float>((double(top) + bottom) * 0.5);
  const float sx = static_cast<float>(double(hw) * rot[0]), kx = static_cast<float>(double(hw) * rot[1]);
  const float ky = static_cast<float>(double(hh) * rot[2]), sy = static_cast<float>(double(hh) * rot[3]);
  auto map = [&](FPoint q) {
    const float mx = q.x * sx + q.y * kx, my = q.x * ky + q.y * sy;
    return Point{mx + tx, my + ty};
  };
  if (out.points.empty()) out.first = map(pieces[0].p[0]);
  for (int i = 0; i < count; ++i) {
    out.points.push_back(map(pieces[i].p[1]));
    out.points.push_back(map(pieces[i].p[2]));
    out.weights.push_back(pieces[i].w);
  }
  return true;
}

bool single_arc(Point c, double rx, double ry, double start_in, double end_in, bool ccw, SingleArc& out) {
  constexpr float kTwoPiF = static_cast<float>(2 * std::numbers::pi);
  float start = static_cast<float>(start_in), end = static_cast<float>(end_in);
  const float cx = static_cast<float>(c.x), cy = static_cast<float>(c.y);
  const float fx = static_cast<float>(rx), fy = static_cast<float>(ry);
  if (!(fx > 0 && fy > 0) || start == end || !std::isfinite(start) || !std::isfinite(end) || !std::isfinite(cx) ||
      !std::isfinite(cy))
    return false;
  float canon = std::fmod(start, kTwoPiF);
  if (canon < 0) {
    canon += kTwoPiF;
    if (canon >= kTwoPiF) canon -= kTwoPiF;
  }
  end += canon - start;
  start = canon;
  if (!ccw && end - start >= kTwoPiF) end = start + kTwoPiF;
  else if (ccw && start - end >= kTwoPiF) end = start - kTwoPiF;
  else if (!ccw && start > end) end = start + (kTwoPiF - std::fmod(start - end, kTwoPiF));
  else if (ccw && start < end) end = start - (kTwoPiF - std::fmod(end - start, kTwoPiF));
  const float start_deg = start * (180 / kPiF), sweep_deg = (end - start) * (180 / kPiF);
  if (!std::isfinite(sweep_deg) || sweep_deg == 0) return false;
  for (const float whole : {360.f, -360.f}) {
    if (std::abs(sweep_deg - whole) <= kNearlyZeroF) {
      const float half = whole / 2;
      return single_arc_degrees(cx, cy, fx, fy, start_deg, half, out) &&
             single_arc_degrees(cx, cy, fx, fy, start_deg + half, half, out);
    }
  }
  if (std::abs(sweep_deg) >= 360) return false;
  return single_arc_degrees(cx, cy, fx, fy, start_deg, sweep_deg, out);
}

}  // namespace

bool Path::ellipse(Point c, double rx, double ry, double rotation, double start, double end, bool ccw,
                   const Matrix& m) {
  if (!finite(c.x) || !finite(c.y) || !finite(rx) || !finite(ry) || !finite(rotation) || !finite(start) ||
      !finite(end))
    return true;
  if (rx < 0 || ry < 0) return false;
  // An upright arc takes the browser's own points, through the transform as it maps them
  // when it strokes or fills (on the surface they are close, not equal, to the browser's).
  SingleArc arc;
  if (rotation == 0 && single_arc(c, rx, ry, start, end, ccw, arc)) {
    const bool exact = single_exact_ && m.is_identity();
    const Point first = m.apply(arc.first);
    const auto cur = current();
    if (cur) {
      // A join to an arc that starts where the path already is adds no line.
      if (std::abs(static_cast<float>(cur->x) - static_cast<float>(first.x)) > kNearlyZeroF ||
          std::abs(static_cast<float>(cur->y) - static_cast<float>(first.y)) > kNearlyZeroF)
        line_to(first);
    } else {
      move_to(first);
    }
    for (size_t i = 0; i < arc.weights.size(); ++i) conic_to(m.apply(arc.points[2 * i]), m.apply(arc.points[2 * i + 1]), arc.weights[i]);
    single_exact_ = exact;
    return true;
  }
  single_exact_ = false;
  const double cr = std::cos(rotation), sr = std::sin(rotation);
  const Matrix local{rx * cr, rx * sr, -ry * sr, ry * cr, c.x, c.y};
  add_arc(*this, m * local, start, arc_sweep(start, end, ccw), true);
  return true;
}

bool Path::arc(Point c, double r, double start, double end, bool ccw, const Matrix& m) {
  return ellipse(c, r, r, 0, start, end, ccw, m);
}

bool Path::arc_to(Point p0, Point p1, Point p2, double r, const Matrix& m) {
  if (!finite(p1.x) || !finite(p1.y) || !finite(p2.x) || !finite(p2.y) || !finite(r)) return true;
  if (r < 0) return false;
  if (!open_) {
    move_to(m.apply(p1));
    return true;
  }
  // As Chromium's canvas builds it: one conic from the first tangent point to the second,
  // its control point the corner; lines that (all but) continue each other meet in a line.
  const Point before = p1 - p0, after = p2 - p1;
  const double lb = hypot_length(before), la = hypot_length(after);
  if (lb == 0 || la == 0 || r == 0 || !std::isfinite(lb) || !std::isfinite(la)) {
    line_to(m.apply(p1));
    return true;
  }
  const Point ub = before * (1 / lb), ua = after * (1 / la);
  const double cosh = dot(ub, ua), sinh = cross(ub, ua);
  if (std::abs(sinh) <= 1.0 / 4096) {
    line_to(m.apply(p1));
    return true;
  }
  const double dist = std::abs(r * (1 - cosh) / sinh);  // from p1 to each tangent point
  line_to(m.apply(p1 - ub * dist));
  conic_to(m.apply(p1), m.apply(p1 + ua * dist), std::sqrt(0.5 + cosh * 0.5));
  return true;
}

void Path::rect(double x, double y, double w, double h, const Matrix& m) {
  if (!finite(x) || !finite(y) || !finite(w) || !finite(h)) return;
  single_exact_ = false;
  move_to(m.apply({x, y}));
  line_to(m.apply({x + w, y}));
  line_to(m.apply({x + w, y + h}));
  line_to(m.apply({x, y + h}));
  close();
}

bool Path::round_rect(double x, double y, double w, double h, std::span<const Point> radii, const Matrix& m) {
  if (!finite(x) || !finite(y) || !finite(w) || !finite(h)) return true;
  if (radii.empty() || radii.size() > 4) return false;
  for (const Point& r : radii) {
    if (!finite(r.x) || !finite(r.y)) return true;
    if (r.x < 0 || r.y < 0) return false;
  }
  // Corners: upper-left, upper-right, lower-right, lower-left.
  Point ul, ur, lr, ll;
  switch (radii.size()) {
    case 1: ul = ur = lr = ll = radii[0]; break;
    case 2: ul = lr = radii[0]; ur = ll = radii[1]; break;
    case 3: ul = radii[0]; ur = ll = radii[1]; lr = radii[2]; break;
    default: ul = radii[0]; ur = radii[1]; lr = radii[2]; ll = radii[3]; break;
  }
  // A negative size flips the rectangle, and the corners with it.
  if (w < 0) {
    x += w;
    w = -w;
    std::swap(ul, ur);
    std::swap(ll, lr);
  }
  if (h < 0) {
    y += h;
    h = -h;
    std::swap(ul, ll);
    std::swap(ur, lr);
  }
  double scale = 1;
  const double top = ul.x + ur.x, bottom = ll.x + lr.x, left = ul.y + ll.y, right = ur.y + lr.y;
  if (top > w) scale = std::min(scale, w / top);
  if (bottom > w) scale = std::min(scale, w / bottom);
  if (left > h) scale = std::min(scale, h / left);
  if (right > h) scale = std::min(scale, h / right);
  for (Point* p : {&ul, &ur, &lr, &ll}) *p = *p * scale;
  move_to(m.apply({x + ul.x, y}));
  line_to(m.apply({x + w - ur.x, y}));
  if (ur.x > 0 && ur.y > 0) ellipse({x + w - ur.x, y + ur.y}, ur.x, ur.y, 0, -kPi / 2, 0, false, m);
  line_to(m.apply({x + w, y + h - lr.y}));
  if (lr.x > 0 && lr.y > 0) ellipse({x + w - lr.x, y + h - lr.y}, lr.x, lr.y, 0, 0, kPi / 2, false, m);
  line_to(m.apply({x + ll.x, y + h}));
  if (ll.x > 0 && ll.y > 0) ellipse({x + ll.x, y + h - ll.y}, ll.x, ll.y, 0, kPi / 2, kPi, false, m);
  line_to(m.apply({x, y + ul.y}));
  if (ul.x > 0 && ul.y > 0) ellipse({x + ul.x, y + ul.y}, ul.x, ul.y, 0, kPi, 1.5 * kPi, false, m);
  close();
  move_to(m.apply({x, y}));
  return true;
}

// ---- flattening -------------------------------------------------------------------------

std::vector<Polyline> flatten(const Path& path, double tolerance, bool halving) {
  std::vector<Polyline> out;
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  Polyline cur;
  auto flush = [&](bool closed) {
    cur.closed = closed;
    if (!cur.points.empty()) out.push_back(std::move(cur));
    cur = Polyline{};
  };
  size_t k = 0, wi = 0;
  std::vector<Point> quads;
  for (size_t i = 0; i < verbs.size(); ++i) {
    switch (verbs[i]) {
      case Verb::Conic: {
        const Point p0 = cur.points.empty() ? pts[k] : cur.points.back();
        quads.clear();
        conic_to_quads(p0, pts[k], pts[k + 1], path.weights()[wi++], tolerance, quads);
        Point q0 = p0;
        for (size_t q = 0; q + 1 < quads.size(); q += 2) {
          const Point q1 = quads[q], q2 = quads[q + 1];
          const int n = curve_segments(quad_second_difference(q0, q1, q2), 0.25, tolerance, halving);
          for (int s = 1; s <= n; ++s) cur.points.push_back(quad_at_weights(q0, q1, q2, static_cast<double>(s) / n));
          q0 = q2;
        }
        cur.points.back() = pts[k + 1];
        k += 2;
        break;
      }
      case Verb::Move:
        flush(false);
        cur.points.push_back(pts[k++]);
        break;
      case Verb::Line:
        cur.points.push_back(pts[k++]);
        break;
      case Verb::Quad: {
        const Point p0 = cur.points.empty() ? pts[k] : cur.points.back();
        const Point p1 = pts[k], p2 = pts[k + 1];
        k += 2;
        const int n = curve_segments(quad_second_difference(p0, p1, p2), 0.25, tolerance, halving);
        for (int s = 1; s <= n; ++s) cur.points.push_back(quad_at_weights(p0, p1, p2, static_cast<double>(s) / n));
        cur.points.back() = p2;
        break;
      }
      case Verb::Cubic: {
        const Point p0 = cur.points.empty() ? pts[k] : cur.points.back();
        const Point p1 = pts[k], p2 = pts[k + 1], p3 = pts[k + 2];
        k += 3;
        const int n = curve_segments(cubic_second_difference(p0, p1, p2, p3), 0.75, tolerance, halving);
        for (int s = 1; s <= n; ++s) cur.points.push_back(cubic_at_weights(p0, p1, p2, p3, static_cast<double>(s) / n));
        cur.points.back() = p3;
        break;
      }
      case Verb::Close:
        flush(true);
        break;
    }
  }
  flush(false);
  return out;
}

}  // namespace zarv::canvas
