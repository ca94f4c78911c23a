// Paths: building (in device space, through the transform of the moment), flattening with
// a segment count from the curve's own bend, and the stroker.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "canvas/canvas.h"

namespace zarv::canvas {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kTau = 2 * std::numbers::pi;

bool finite(double v) { return std::isfinite(v); }
Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double length(Point a) { return std::hypot(a.x, a.y); }
}  // namespace

Matrix Matrix::operator*(const Matrix& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d,
          b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
}

std::optional<Matrix> Matrix::inverse() const {
  const double det = a * d - b * c;
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  const double id = 1 / det;
  Matrix r{d * id, -b * id, -c * id, a * id, 0, 0};
  r.e = -(r.a * e + r.c * f);
  r.f = -(r.b * e + r.d * f);
  if (!r.finite()) return std::nullopt;
  return r;
}

bool Matrix::finite() const {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
         std::isfinite(f);
}

double Matrix::max_scale() const {
  // Largest singular value of the 2x2 part.
  const double s1 = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  const double disc = std::sqrt(std::max(0.0, s1 * s1 - 4 * det * det));
  return std::sqrt(std::max(0.0, (s1 + disc) / 2));
}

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
  open_ = false;
}

std::optional<Point> Path::current() const {
  if (!open_ || points_.empty()) return std::nullopt;
  return points_.back();
}

Path Path::transformed(const Matrix& m) const {
  Path out = *this;
  for (auto& p : out.points_) p = m.apply(p);
  out.start_ = m.apply(start_);
  return out;
}

void Path::append(const Path& other) {
  for (size_t i = 0, k = 0; i < other.verbs_.size(); ++i) {
    switch (other.verbs_[i]) {
      case Verb::Move: move_to(other.points_[k++]); break;
      case Verb::Line: line_to(other.points_[k++]); break;
      case Verb::Quad: quad_to(other.points_[k], other.points_[k + 1]); k += 2; break;
      case Verb::Cubic: cubic_to(other.points_[k], other.points_[k + 1], other.points_[k + 2]); k += 3; break;
      case Verb::Close: close(); break;
    }
  }
}

namespace {

// Sweep of an arc from `start` to `end` as the canvas reads the direction flag.
double arc_sweep(double start, double end, bool ccw) {
  if (!ccw && end - start >= kTau) return kTau;
  if (ccw && start - end >= kTau) return -kTau;
  double sweep = std::fmod(end - start, kTau);
  if (!ccw && sweep < 0) sweep += kTau;
  if (ccw && sweep > 0) sweep -= kTau;
  return sweep;
}

// Adds an elliptical arc as quadratic pieces; `unit_to_device` maps the unit circle to
// device space. Each quarter turn (or less) is a rational quadratic that is then halved
// until a plain quadratic through the same corners stays within a quarter pixel, the way
// browser canvases reduce arcs; the few quadratics bulge as slightly as theirs do, so
// small rounded corners cover the same pixels.
void add_arc(Path& path, const Matrix& unit_to_device, double start, double sweep, bool connect) {
  const Point first = unit_to_device.apply({std::cos(start), std::sin(start)});
  if (connect && path.current()) {
    path.line_to(first);
  } else {
    path.move_to(first);
  }
  if (sweep == 0) return;
  // Whole quarter turns from the start first, then what is left, as browsers split arcs.
  const double quarter = sweep > 0 ? kPi / 2 : -kPi / 2;
  int pieces = static_cast<int>(std::floor(std::abs(sweep) / (kPi / 2) + 1e-9));
  const double rest = std::abs(sweep) - pieces * (kPi / 2);
  if (rest > 1e-6 || pieces == 0) ++pieces;
  double a = start;
  for (int i = 0; i < pieces; ++i) {
    const double b = (i == pieces - 1) ? start + sweep : a + quarter;
    const double half = (b - a) / 2, w = std::cos(half);
    const Point p0 = unit_to_device.apply({std::cos(a), std::sin(a)});
    const Point p1 = unit_to_device.apply(Point{std::cos(a + half), std::sin(a + half)} * (1 / w));
    const Point p2 = unit_to_device.apply({std::cos(b), std::sin(b)});
    // How far the plain quadratic strays from the rational one; each halving quarters it.
    const double k = (w - 1) / (4 * (2 + 2 * (w - 1)));
    double err = std::abs(k) * length(p0 - p1 * 2 + p2);
    int halvings = 0;
    while (err > 0.25 && halvings < 5) {
      err *= 0.25;
      ++halvings;
    }
    const int n = 1 << halvings;
    const double sub = (b - a) / n, sw = std::cos(sub / 2);
    for (int j = 0; j < n; ++j) {
      const double c = a + sub * j + sub / 2, e = (j == n - 1) ? b : a + sub * (j + 1);
      path.quad_to(unit_to_device.apply(Point{std::cos(c), std::sin(c)} * (1 / sw)),
                   unit_to_device.apply({std::cos(e), std::sin(e)}));
    }
    a = b;
  }
}

}  // namespace

bool Path::ellipse(Point c, double rx, double ry, double rotation, double start, double end, bool ccw,
                   const Matrix& m) {
  if (!finite(c.x) || !finite(c.y) || !finite(rx) || !finite(ry) || !finite(rotation) || !finite(start) ||
      !finite(end))
    return true;
  if (rx < 0 || ry < 0) return false;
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
  const Point d0 = p0 - p1, d2 = p2 - p1;
  const double l0 = length(d0), l2 = length(d2);
  const double cr = cross(d0, d2);
  if (l0 == 0 || l2 == 0 || r == 0 || std::abs(cr) <= 1e-12 * l0 * l2) {
    line_to(m.apply(p1));
    return true;
  }
  const Point u0 = d0 * (1 / l0), u2 = d2 * (1 / l2);
  const double cos_t = std::clamp(dot(u0, u2), -1.0, 1.0);
  const double half = std::acos(cos_t) / 2;  // half the angle between the lines
  const double dist = r / std::tan(half);    // from p1 to each tangent point
  const Point t0 = p1 + u0 * dist, t2 = p1 + u2 * dist;
  Point bis = u0 + u2;
  bis = bis * (1 / length(bis));
  const Point centre = p1 + bis * (r / std::sin(half));
  const double a0 = std::atan2(t0.y - centre.y, t0.x - centre.x);
  const double a1 = std::atan2(t2.y - centre.y, t2.x - centre.x);
  // The arc turns the short way round, away from p1's corner.
  const bool ccw = cross(d0, d2) > 0;
  line_to(m.apply(t0));
  ellipse(centre, r, r, 0, a0, a1, ccw, m);
  return true;
}

void Path::rect(double x, double y, double w, double h, const Matrix& m) {
  if (!finite(x) || !finite(y) || !finite(w) || !finite(h)) return;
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

namespace {

// Segments needed so a polynomial curve stays within `tol` (Wang's bound).
}  // namespace

int curve_segments(double second_difference, double degree_factor, double tol, bool halving) {
  const double n = std::ceil(std::sqrt(degree_factor * second_difference / tol));
  if (!halving) return n >= 1 ? static_cast<int>(std::min(n, 1024.0)) : 1;
  int k = 1;
  while (k < n && k < 64) k *= 2;
  return k;
}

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
  size_t k = 0;
  for (size_t i = 0; i < verbs.size(); ++i) {
    switch (verbs[i]) {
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
        const int n = curve_segments(length(p0 - p1 * 2 + p2), 0.25, tolerance, halving);
        for (int s = 1; s <= n; ++s) {
          const double t = static_cast<double>(s) / n, u = 1 - t;
          cur.points.push_back(p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t));
        }
        cur.points.back() = p2;
        break;
      }
      case Verb::Cubic: {
        const Point p0 = cur.points.empty() ? pts[k] : cur.points.back();
        const Point p1 = pts[k], p2 = pts[k + 1], p3 = pts[k + 2];
        k += 3;
        const double dd = std::max(length(p0 - p1 * 2 + p2), length(p1 - p2 * 2 + p3));
        const int n = curve_segments(dd, 0.75, tolerance, halving);
        for (int s = 1; s <= n; ++s) {
          const double t = static_cast<double>(s) / n, u = 1 - t;
          cur.points.push_back(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
        }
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

// ---- stroking ---------------------------------------------------------------------------

namespace {

class Stroker {
 public:
  Stroker(const StrokeStyle& style, double tolerance, double pixel)
      : style_(style), tol_(tolerance), pixel_(pixel), hw_(style.width / 2) {}

  // A subpath that goes nowhere draws nothing, but a dash of zero length shows its caps
  // (squares stay upright whichever way the line runs).
  void polyline(const std::vector<Point>& in, bool closed, bool dash) {
    std::vector<Point> pts;
    pts.reserve(in.size());
    for (const Point& p : in)
      if (pts.empty() || p.x != pts.back().x || p.y != pts.back().y) pts.push_back(p);
    if (closed && pts.size() > 1 && pts.front().x == pts.back().x && pts.front().y == pts.back().y) pts.pop_back();
    if (pts.size() == 1) {
      if (!dash) return;
      if (style_.cap == LineCap::Round) round_cap(pts[0], {1, 0}, true);
      if (style_.cap == LineCap::Square) {
        const Point d{hw_, 0}, n{0, hw_};
        piece({pts[0] - d + n, pts[0] + d + n, pts[0] + d - n, pts[0] - d - n});
      }
      return;
    }
    if (pts.empty()) return;
    const size_t count = pts.size();
    const size_t segs = closed ? count : count - 1;
    auto seg_start = [&](size_t i) { return pts[i]; };
    auto seg_end = [&](size_t i) { return pts[(i + 1) % count]; };
    // An open subpath that ends where it started (a whole arc) has both ends on one line
    // across the direction of travel there: squared off along their own first and last
    // chords, the ends of a flattened curve would leave a sliver between them.
    Point meet{0, 0};
    if (!closed && count > 2 && length(pts.front() - pts.back()) < 1e-6) {
      const Point d0 = pts[1] - pts[0], d1 = pts[count - 1] - pts[count - 2];
      const Point t = d0 * (1 / length(d0)) + d1 * (1 / length(d1));
      if (length(t) > 1e-9) meet = t;
    }
    const bool meets = meet.x != 0 || meet.y != 0;
    // Runs of segments that turn too little for any join to show are traced as one piece
    // through the offset lines' meeting points; elsewhere each segment is a piece of its
    // own and the join between is a piece too.
    size_t i = 0;
    while (i < segs) {
      left_.clear();
      right_.clear();
      Point n = normal(seg_end(i) - seg_start(i));
      const Point n_start = meets && i == 0 ? normal(meet) : n;
      left_.push_back(seg_start(i) + n_start);
      right_.push_back(seg_start(i) - n_start);
      size_t j = i;
      while (j + 1 < segs && smooth(seg_end(j) - seg_start(j), seg_end(j + 1) - seg_start(j + 1))) {
        const Point n1 = normal(seg_end(j + 1) - seg_start(j + 1));
        const Point sum = n + n1;
        const Point m = sum * (2 * hw_ * hw_ / dot(sum, sum));
        left_.push_back(seg_end(j) + m);
        right_.push_back(seg_end(j) - m);
        n = n1;
        ++j;
      }
      const Point n_end = meets && j + 1 == segs ? normal(meet) : n;
      left_.push_back(seg_end(j) + n_end);
      right_.push_back(seg_end(j) - n_end);
      left_.insert(left_.end(), right_.rbegin(), right_.rend());
      piece(left_.data(), left_.size());
      if (j + 1 < segs) join(seg_end(j), seg_end(j) - seg_start(j), seg_end(j + 1) - seg_start(j + 1));
      i = j + 1;
    }
    if (closed) {
      join(pts[0], pts[0] - pts[count - 1], pts[1 % count] - pts[0]);
    } else {
      cap(pts.front(), meets ? Point{0, 0} - meet : pts.front() - pts[1]);
      cap(pts.back(), meets ? meet : pts.back() - pts[count - 2]);
    }
  }

  Path take() { return std::move(out_); }

 private:
  // A turn from d0 to d1 whose join would differ from the offset lines' meeting point by
  // less than the tolerance, on segments long enough that the inner side does not fold.
  bool smooth(Point d0, Point d1) const {
    const double l0 = length(d0), l1 = length(d1);
    const double c = dot(d0, d1) / (l0 * l1);
    if (!(c > 0.9)) return false;
    const double phi = std::acos(std::min(1.0, c));
    if (hw_ * phi * phi > 4 * tol_) return false;
    return hw_ * std::tan(phi / 2) < 0.5 * std::min(l0, l1);
  }

  Point normal(Point d) const {
    const double l = length(d);
    return {-d.y / l * hw_, d.x / l * hw_};
  }

  // Every piece is added wound the same way, so edges that pieces share cancel.
  void piece(std::initializer_list<Point> poly) { piece(poly.begin(), poly.size()); }
  void piece(const Point* poly, size_t n) {
    double area = 0;
    for (size_t i = 0; i < n; ++i) area += cross(poly[i], poly[(i + 1) % n]);
    if (area == 0) return;
    if (area > 0) {
      out_.move_to(poly[0]);
      for (size_t i = 1; i < n; ++i) out_.line_to(poly[i]);
    } else {
      out_.move_to(poly[n - 1]);
      for (size_t i = n - 1; i-- > 0;) out_.line_to(poly[i]);
    }
    out_.close();
  }

  int arc_steps(double angle) const {
    if (hw_ <= tol_) return std::max(1, static_cast<int>(std::ceil(angle / (kPi / 2))));
    const double step = 2 * std::acos(std::max(-1.0, 1 - tol_ / hw_));
    return std::clamp(static_cast<int>(std::ceil(angle / std::max(step, 1e-3))), 1, 1024);
  }

  // Fan from centre `p` from direction n0 turning by `angle` (signed).
  void wedge(Point p, Point n0, double angle) {
    if (pixel_ > 0) {
      browser_wedge(p, n0, angle);
      return;
    }
    const int steps = arc_steps(std::abs(angle));
    fan_.assign(1, p);
    for (int s = 0; s <= steps; ++s) {
      const double t = angle * s / steps;
      const double c = std::cos(t), sn = std::sin(t);
      fan_.push_back(p + Point{n0.x * c - n0.y * sn, n0.x * sn + n0.y * c});
    }
    piece(fan_.data(), fan_.size());
  }

  // The same fan (n0 is a radius long) along quadratics: each quarter turn (or less) halved until a quadratic
  // strays less than a quarter pixel from the circle, each quadratic then cut into lines.
  void browser_wedge(Point p, Point n0, double angle) {
    fan_.assign(1, p);
    fan_.push_back(p + n0);
    const int quarters = std::max(1, static_cast<int>(std::ceil(std::abs(angle) / (kPi / 2) - 1e-9)));
    const double quarter = angle / quarters;
    const double w = std::cos(quarter / 2);
    const double k = std::abs((w - 1) / (4 * (2 + 2 * (w - 1))));
    // |p0 - 2 p1 + p2| of a quarter's control triangle, in pixels.
    const double spread = 2 * hw_ * (1 / w - w) / pixel_;
    double err = k * spread;
    int halvings = 0;
    while (err > 0.25 && halvings < 5) {
      err *= 0.25;
      ++halvings;
    }
    const int n = quarters << halvings;
    const double sub = angle / n, sw = std::cos(sub / 2);
    auto at = [&](double t, double r) {
      const double c = std::cos(t), sn = std::sin(t);
      return p + Point{n0.x * c - n0.y * sn, n0.x * sn + n0.y * c} * r;
    };
    for (int j = 0; j < n; ++j) {
      const Point q0 = at(sub * j, 1), q1 = at(sub * (j + 0.5), 1 / sw), q2 = at(sub * (j + 1), 1);
      const int lines = curve_segments(length(q0 - q1 * 2 + q2) / pixel_, 0.25, 0.25, true);
      for (int i = 1; i <= lines; ++i) {
        const double t = static_cast<double>(i) / lines, u = 1 - t;
        fan_.push_back(q0 * (u * u) + q1 * (2 * u * t) + q2 * (t * t));
      }
    }
    piece(fan_.data(), fan_.size());
  }

  void round_cap(Point p, Point dir, bool full) {
    const Point n = normal(dir);
    // Half a turn from -n through dir to +n (whole turn for a dot).
    const Point start = Point{0, 0} - n;
    const double angle = cross(start, dir) >= 0 ? kPi : -kPi;
    wedge(p, start, full ? 2 * angle : angle);
  }

  void cap(Point p, Point outward) {
    if (style_.cap == LineCap::Butt) return;
    if (style_.cap == LineCap::Round) {
      round_cap(p, outward, false);
      return;
    }
    const Point n = normal(outward);
    const Point d = outward * (hw_ / length(outward));
    piece({p + n, p + n + d, p - n + d, p - n});
  }

  void join(Point p, Point d0, Point d1) {
    const double turn = cross(d0, d1);
    const double along = dot(d0, d1);
    if (turn == 0 && along > 0) return;  // straight on
    Point n0 = normal(d0), n1 = normal(d1);
    // The outer side of the turn is opposite to the way it turns.
    if (turn > 0) {
      n0 = Point{0, 0} - n0;
      n1 = Point{0, 0} - n1;
    }
    if (style_.join == LineJoin::Round) {
      // A full reversal turns through the way the line was going.
      const double angle = turn == 0 ? -kPi : std::atan2(cross(n0, n1), dot(n0, n1));
      wedge(p, n0, angle);
      return;
    }
    if (style_.join == LineJoin::Miter && turn != 0) {
      // Miter length over line width is 1 / sin(theta / 2), theta the angle between the lines.
      const double cos_theta = -dot(d0, d1) / (length(d0) * length(d1));
      const double sin_half = std::sqrt(std::max(0.0, (1 - cos_theta) / 2));
      if (sin_half > 0 && 1 / sin_half <= style_.miter_limit) {
        Point bis = n0 + n1;
        const double bl = length(bis);
        if (bl > 0) {
          const Point tip = p + bis * (hw_ / sin_half / bl);
          piece({p, p + n0, tip, p + n1});
          return;
        }
      }
    }
    piece({p, p + n0, p + n1});
  }

  StrokeStyle style_;
  double tol_;
  double pixel_;
  double hw_;
  Path out_;
  std::vector<Point> fan_, left_, right_;
};

// Splits polylines into the dashes of the pattern (which starts afresh on each subpath).
bool dash_polylines(const std::vector<Polyline>& in, const StrokeStyle& style, std::vector<Polyline>& out) {
  double total = 0;
  for (double d : style.dash) total += d;
  if (!(total > 0) || !std::isfinite(total)) return false;
  int64_t budget = 100000;  // past this many dashes the line is drawn whole
  for (const Polyline& pl : in) {
    // A subpath that goes nowhere has no dashes, not even ones of zero length.
    const Point first = pl.points.front();
    if (std::all_of(pl.points.begin(), pl.points.end(), [&](Point p) { return p.x == first.x && p.y == first.y; }))
      continue;
    std::vector<Point> pts = pl.points;
    if (pl.closed) pts.push_back(pts.front());
    double offset = std::fmod(style.dash_offset, total);
    if (offset < 0) offset += total;
    size_t idx = 0;
    // An offset that ends exactly where a dash of zero length starts begins with that dash.
    while (offset > style.dash[idx] || (offset == style.dash[idx] && style.dash[idx] > 0)) {
      offset -= style.dash[idx];
      idx = (idx + 1) % style.dash.size();
    }
    double remaining = style.dash[idx] - offset;
    bool on = idx % 2 == 0;
    Polyline cur;
    if (on) cur.points.push_back(pts[0]);
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
      Point a = pts[i];
      const Point b = pts[i + 1];
      double seg = length(b - a);
      while (seg > remaining) {
        const Point m = a + (b - a) * (remaining / seg);
        if (on) {
          cur.points.push_back(m);
          out.push_back(std::move(cur));
          cur = Polyline{};
          if (--budget <= 0) return false;
        } else {
          cur.points.push_back(m);
        }
        seg -= remaining;
        a = m;
        on = !on;
        idx = (idx + 1) % style.dash.size();
        remaining = style.dash[idx];
      }
      remaining -= seg;
      if (on) cur.points.push_back(b);
    }
    if (on && cur.points.size() > 1) out.push_back(std::move(cur));
  }
  return true;
}

}  // namespace

std::vector<Polyline> stroke_centre_lines(const Path& path, const StrokeStyle& style, double tolerance) {
  std::vector<Polyline> lines = flatten(path, tolerance, true);
  if (!style.dash.empty()) {
    std::vector<Polyline> dashes;
    if (dash_polylines(lines, style, dashes)) lines = std::move(dashes);
  }
  return lines;
}

Path stroke_outline(const Path& path, const StrokeStyle& style, double tolerance, double pixel) {
  if (!(style.width > 0) || !std::isfinite(style.width)) return {};
  std::vector<Polyline> lines = flatten(path, tolerance);
  bool dashed = false;
  if (!style.dash.empty()) {
    std::vector<Polyline> dashes;
    dashed = dash_polylines(lines, style, dashes);
    if (dashed) lines = std::move(dashes);
  }
  Stroker stroker(style, tolerance, pixel);
  for (const Polyline& pl : lines) stroker.polyline(pl.points, pl.closed, dashed);
  return stroker.take();
}

}  // namespace zarv::canvas
