// Hairlines: strokes no wider than a device pixel, stepped as Chromium's canvas steps them so
// thin lines come out with the same pixels. Curves are cut into a power-of-two number of
// lines in single precision (conics into quadratics first); each line is walked along its
// major axis in 16.16 fixed point from ends held in 26.6, and every column (or row) is
// split between the two pixels nearest the line's centre. The ends cover their pixel by the
// part of it the line spans. Each line is its own drawing, so where two meet their pixels
// are painted twice, as there.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "canvas/canvas.h"
#include "canvas/geometry.h"

namespace zarv::canvas {

namespace {

constexpr int kMaxQuadLevel = 5;
constexpr int kMaxCubicLevel = 9;

// One line's pixels, in the order they are painted.
class LineWriter {
 public:
  explicit LineWriter(IRect clip) : clip_(clip) {}
  void put(int32_t x, int32_t y, uint32_t a) {
    if (a == 0 || x < clip_.x || y < clip_.y || x >= clip_.x + clip_.w || y >= clip_.y + clip_.h) return;
    px_.push_back({x, y, static_cast<uint8_t>(std::min<uint32_t>(a, 255))});
  }
  // The pixels written since the last call, as a mask; empty when there were none.
  Mask take() {
    Mask m;
    if (px_.empty()) return m;
    int32_t x0 = px_[0].x, y0 = px_[0].y, x1 = x0, y1 = y0;
    for (const Px& p : px_) {
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    m.bounds = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    m.alpha.assign(static_cast<size_t>(int64_t{m.bounds.w} * m.bounds.h), 0);
    for (const Px& p : px_) {
      uint8_t& c = m.alpha[static_cast<size_t>(int64_t{p.y - y0} * m.bounds.w + (p.x - x0))];
      c = static_cast<uint8_t>(std::min(255, c + p.a));
    }
    px_.clear();
    return m;
  }
  const IRect& clip() const { return clip_; }

 private:
  struct Px {
    int32_t x, y;
    uint8_t a;
  };
  IRect clip_;
  std::vector<Px> px_;
};

// value × dot6 / 64, for the part of a pixel an end covers.
inline uint32_t part(uint32_t value, int32_t dot6) { return (value * static_cast<uint32_t>(dot6)) >> 6; }

// Along x: each column's two pixels around the centre `fy` (16.16), stepping by `dy`.
int32_t walk_x(LineWriter& w, int32_t x, int32_t stop, int32_t fy, int32_t dy, int32_t dot6) {
  fy += kFixedHalf;
  for (; x < stop; ++x) {
    const int32_t lower = fy >> 16;
    const uint32_t a = static_cast<uint8_t>(fy >> 8);
    w.put(x, lower, part(a, dot6));
    w.put(x, lower - 1, part(255 - a, dot6));
    fy += dy;
  }
  return fy - kFixedHalf;
}

// Along y, the same by rows.
int32_t walk_y(LineWriter& w, int32_t y, int32_t stop, int32_t fx, int32_t dx, int32_t dot6) {
  fx += kFixedHalf;
  for (; y < stop; ++y) {
    const int32_t right = fx >> 16;
    const uint32_t a = static_cast<uint8_t>(fx >> 8);
    w.put(right - 1, y, part(255 - a, dot6));
    w.put(right, y, part(a, dot6));
    fx += dx;
  }
  return fx - kFixedHalf;
}

// One line between ends in 26.6 fixed point, at most 511 pixels along either axis per step.
void hair_line_dot6(LineWriter& w, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int depth = 0) {
  if ((std::abs(x1 - x0) > 511 * 64 || std::abs(y1 - y0) > 511 * 64) && depth < 32) {
    // Halves taken separately so huge ends cannot overflow their sum.
    const int32_t hx = (x0 >> 1) + (x1 >> 1), hy = (y0 >> 1) + (y1 >> 1);
    hair_line_dot6(w, x0, y0, hx, hy, depth + 1);
    hair_line_dot6(w, hx, hy, x1, y1, depth + 1);
    return;
  }
  const IRect& clip = w.clip();
  const bool x_major = std::abs(x1 - x0) > std::abs(y1 - y0);
  // Work as if x were the major axis.
  int32_t u0 = x_major ? x0 : y0, v0 = x_major ? y0 : x0, u1 = x_major ? x1 : y1, v1 = x_major ? y1 : x1;
  if (u0 > u1) {
    std::swap(u0, u1);
    std::swap(v0, v1);
  }
  if (u0 == u1 && v0 == v1) return;
  int32_t start = dot6_floor(u0), stop = dot6_ceil(u1);
  if (stop <= start) return;
  int32_t fv = v0 * (1 << 10), slope = 0;
  if (v0 != v1) {
    slope = static_cast<int32_t>((int64_t{v1 - v0} << 16) / (u1 - u0));
    fv += (slope * (32 - (u0 & 63)) + 32) >> 6;
  }
  int32_t scale_start, scale_stop;
  if (stop - start == 1) {
    scale_start = u1 - u0;
    scale_stop = 0;
  } else {
    scale_start = 64 - (u0 & 63);
    scale_stop = u1 & 63;
  }
  const int32_t lo = x_major ? clip.x : clip.y, hi = lo + (x_major ? clip.w : clip.h);
  if (start >= hi || stop <= lo) return;
  if (start < lo) {
    fv += slope * (lo - start);
    start = lo;
    scale_start = 64;
  }
  if (stop > hi) {
    stop = hi;
    scale_stop = 64;
  }
  if (start >= stop) return;
  auto walk = [&](int32_t a, int32_t b, int32_t f, int32_t dot6) {
    return x_major ? walk_x(w, a, b, f, slope, dot6) : walk_y(w, a, b, f, slope, dot6);
  };
  fv = walk(start, start + 1, fv, scale_start);
  ++start;
  const int32_t full = stop - start - (scale_stop > 0 ? 1 : 0);
  if (full > 0) fv = walk(start, start + full, fv, 64);
  if (scale_stop > 0) walk(stop - 1, stop, fv, scale_stop);
}

// Cuts a line to a rectangle; false when nothing of it is inside.
bool cut_line(FPoint& a, FPoint& b, double x0, double y0, double x1, double y1) {
  double t0 = 0, t1 = 1;
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  auto keep = [&](double p, double q) {  // keeps the part where p·t <= q
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
    return t0 <= t1;
  };
  if (!keep(-dx, a.x - x0) || !keep(dx, x1 - a.x) || !keep(-dy, a.y - y0) || !keep(dy, y1 - a.y)) return false;
  const FPoint s = a;
  if (t0 > 0) a = {static_cast<float>(s.x + dx * t0), static_cast<float>(s.y + dy * t0)};
  if (t1 < 1) b = {static_cast<float>(s.x + dx * t1), static_cast<float>(s.y + dy * t1)};
  return true;
}

class Hairliner {
 public:
  Hairliner(IRect clip, std::vector<Mask>& out) : writer_(clip), out_(out) {}

  // A run of connected lines through `pts`, each its own drawing.
  void lines(const FPoint* pts, int n) {
    const IRect& c = writer_.clip();
    for (int i = 0; i + 1 < n; ++i) {
      FPoint a = pts[i], b = pts[i + 1];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
      // Ends are brought within a pixel of the clip first: a line can reach half a pixel
      // beyond its ends, and 26.6 holds only so much.
      if (!cut_line(a, b, c.x - 1.0, c.y - 1.0, double(c.x) + c.w + 1, double(c.y) + c.h + 1)) continue;
      hair_line_dot6(writer_, to_dot6(a.x), to_dot6(a.y), to_dot6(b.x), to_dot6(b.y));
      Mask m = writer_.take();
      if (!m.bounds.empty()) out_.push_back(std::move(m));
    }
  }

  void quad(const FPoint p[3]) {
    // How far the control point strays from the chord's middle, in whole pixels; each
    // halving brings the curve four times closer to its lines.
    const float dx = std::abs((p[0].x + p[2].x) * 0.5f - p[1].x), dy = std::abs((p[0].y + p[2].y) * 0.5f - p[1].y);
    const uint32_t ix = ceil_u(dx), iy = ceil_u(dy);
    const uint32_t d = ix > iy ? ix + (iy >> 1) : iy + (ix >> 1);
    const int level = std::min(kMaxQuadLevel, (33 - std::countl_zero(d)) >> 1);
    const int n = 1 << level;
    FPoint tmp[(1 << kMaxQuadLevel) + 1];
    const FPoint A{p[0].x - 2 * p[1].x + p[2].x, p[0].y - 2 * p[1].y + p[2].y};
    const FPoint B{2 * (p[1].x - p[0].x), 2 * (p[1].y - p[0].y)};
    tmp[0] = p[0];
    float t = 0;
    const float dt = 1.f / static_cast<float>(n);
    for (int i = 1; i < n; ++i) {
      t += dt;
      tmp[i] = {(A.x * t + B.x) * t + p[0].x, (A.y * t + B.y) * t + p[0].y};
    }
    tmp[n] = p[2];
    lines(tmp, n + 1);
  }

  void cubic(const FPoint p[4]) {
    if (nice_cubic(p)) {
      cubic_piece(p);
      return;
    }
    // Cut where the curvature peaks, so no piece bends too sharply for its lines.
    double ts[3];
    const int k = cubic_max_curvature(p, ts);
    FPoint rest[4] = {p[0], p[1], p[2], p[3]};
    double done = 0;
    for (int i = 0; i < k; ++i) {
      const double t = (ts[i] - done) / (1 - done);
      FPoint left[4], right[4];
      chop_cubic(rest, static_cast<float>(t), left, right);
      cubic_piece(left);
      std::copy(right, right + 4, rest);
      done = ts[i];
    }
    cubic_piece(rest);
  }

 private:
  static uint32_t ceil_u(float v) {
    const float c = std::ceil(v);
    return c < 2147483647.f ? static_cast<uint32_t>(c) : 2147483647u;  // NaN too
  }

  // The inner control points lie within the right angles at both ends.
  static bool nice_cubic(const FPoint p[4]) {
    auto within = [](FPoint a, FPoint pivot, FPoint b) {
      return (a.x - pivot.x) * (b.x - pivot.x) + (a.y - pivot.y) * (b.y - pivot.y) >= 0;
    };
    return within(p[1], p[0], p[3]) && within(p[2], p[0], p[3]) && within(p[1], p[3], p[0]) &&
           within(p[2], p[3], p[0]);
  }

  void cubic_piece(const FPoint p[4]) {
    // Enough lines that the inner control points come within an eighth of a pixel of the
    // chord's thirds, quadrupling the allowance with each doubling.
    const FPoint p13{p[3].x / 3.f + p[0].x * (2.f / 3.f), p[3].y / 3.f + p[0].y * (2.f / 3.f)};
    const FPoint p23{p[0].x / 3.f + p[3].x * (2.f / 3.f), p[0].y / 3.f + p[3].y * (2.f / 3.f)};
    const float diff = std::max({std::abs(p[1].x - p13.x), std::abs(p[1].y - p13.y), std::abs(p[2].x - p23.x),
                                 std::abs(p[2].y - p23.y)});
    int n = 1 << kMaxCubicLevel;
    float tol = 1.f / 8;
    for (int i = 0; i < kMaxCubicLevel; ++i, tol *= 4)
      if (diff < tol) {
        n = 1 << i;
        break;
      }
    if (n == 1) {
      const FPoint two[2] = {p[0], p[3]};
      lines(two, 2);
      return;
    }
    std::vector<FPoint> tmp(static_cast<size_t>(n) + 1);
    const FPoint A{p[3].x + 3 * (p[1].x - p[2].x) - p[0].x, p[3].y + 3 * (p[1].y - p[2].y) - p[0].y};
    const FPoint B{3 * (p[2].x - 2 * p[1].x + p[0].x), 3 * (p[2].y - 2 * p[1].y + p[0].y)};
    const FPoint C{3 * (p[1].x - p[0].x), 3 * (p[1].y - p[0].y)};
    tmp[0] = p[0];
    float t = 0;
    const float dt = 1.f / static_cast<float>(n);
    for (int i = 1; i < n; ++i) {
      t += dt;
      tmp[static_cast<size_t>(i)] = {((A.x * t + B.x) * t + C.x) * t + p[0].x, ((A.y * t + B.y) * t + C.y) * t + p[0].y};
      if (!std::isfinite(tmp[static_cast<size_t>(i)].x) || !std::isfinite(tmp[static_cast<size_t>(i)].y)) return;
    }
    tmp[static_cast<size_t>(n)] = p[3];
    lines(tmp.data(), n + 1);
  }

  LineWriter writer_;
  std::vector<Mask>& out_;
};

// Square and round caps lengthen a hairline's open ends along their tangents: by half a
// pixel, or by the area a round cap would cover (π/8).
void extend_end(FPoint* pts, int n, bool at_start, float by) {
  FPoint* end = at_start ? pts : pts + n - 1;
  const int step = at_start ? 1 : -1;
  int controls = n - 1;
  FPoint* ctrl = end;
  float tx = 0, ty = 0;
  do {
    ctrl += step;
    tx = end->x - ctrl->x;
    ty = end->y - ctrl->y;
  } while (tx == 0 && ty == 0 && --controls > 0);
  if (tx == 0 && ty == 0) {
    tx = at_start ? 1.f : -1.f;
    ty = 0;
    controls = n - 1;  // every point sits on the end: all but one move
  } else {
    const float len = std::sqrt(tx * tx + ty * ty);
    tx /= len;
    ty /= len;
  }
  FPoint* p = end;
  do {
    p->x += tx * by;
    p->y += ty * by;
    p += step;
  } while (++controls < n);
}

}  // namespace

std::vector<Mask> hairline_masks(const Path& device_path, LineCap cap, IRect clip) {
  std::vector<Mask> out;
  if (clip.empty()) return out;
  Hairliner h(clip, out);
  const auto& verbs = device_path.verbs();
  const auto& pts = device_path.points();
  const auto& weights = device_path.weights();
  const float outset = cap == LineCap::Square ? 0.5f : static_cast<float>(std::numbers::pi / 8);
  size_t k = 0, wi = 0;
  FPoint first{0, 0}, last{0, 0};
  Verb prev = Verb::Move;
  std::vector<Point> quads;
  for (size_t i = 0; i < verbs.size(); ++i) {
    const Verb v = verbs[i];
    const bool next_ends = i + 1 == verbs.size() || verbs[i + 1] == Verb::Move || verbs[i + 1] == Verb::Close;
    FPoint p[4];
    auto caps = [&](int n) {
      if (cap == LineCap::Butt) return;
      if (prev == Verb::Move) extend_end(p, n, true, outset);
      if (next_ends) extend_end(p, n, false, outset);
    };
    switch (v) {
      case Verb::Move:
        first = last = to_float(pts[k++]);
        break;
      case Verb::Line:
        p[0] = last;
        p[1] = to_float(pts[k]);
        last = p[1];
        k += 1;
        caps(2);
        h.lines(p, 2);
        break;
      case Verb::Quad:
        p[0] = last;
        p[1] = to_float(pts[k]);
        p[2] = to_float(pts[k + 1]);
        last = p[2];
        k += 2;
        caps(3);
        h.quad(p);
        break;
      case Verb::Conic: {
        p[0] = last;
        p[1] = to_float(pts[k]);
        p[2] = to_float(pts[k + 1]);
        last = p[2];
        const double w = wi < weights.size() ? weights[wi] : 1;
        ++wi;
        k += 2;
        caps(3);
        // Conics become quadratics a quarter pixel from them, then each is stepped alone.
        quads.clear();
        conic_to_quads({p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[2].x, p[2].y}, w, 0.25, quads);
        FPoint start = p[0];
        for (size_t q = 0; q + 1 < quads.size(); q += 2) {
          const FPoint qp[3] = {start, to_float(quads[q]), q + 2 >= quads.size() ? p[2] : to_float(quads[q + 1])};
          h.quad(qp);
          start = qp[2];
        }
        break;
      }
      case Verb::Cubic:
        p[0] = last;
        p[1] = to_float(pts[k]);
        p[2] = to_float(pts[k + 1]);
        p[3] = to_float(pts[k + 2]);
        last = p[3];
        k += 3;
        caps(4);
        h.cubic(p);
        break;
      case Verb::Close: {
        p[0] = last;
        p[1] = first;
        if (cap != LineCap::Butt && prev == Verb::Move) {
          extend_end(p, 2, true, outset);
          extend_end(p, 2, false, outset);
        }
        h.lines(p, 2);
        last = first;
        break;
      }
    }
    prev = v;
  }
  return out;
}

}  // namespace zarv::canvas
