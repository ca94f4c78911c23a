// Coverage by signed-area accumulation: every edge adds, to each cell it crosses, the area
// it sweeps to the cell's right edge; a running sum along the row then gives each pixel's
// exact covered area (the winding number inside). Edges shared by two shapes cancel
// exactly, which is what keeps meshes and stroke pieces seamless. Paths drawn as a browser
// canvas draws them first move their edge ends to quarter rows; both sides of a shared
// edge move alike, so they still cancel. Hairlines have their own pass at the end.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "canvas/canvas.h"
#include "canvas/internal.h"

namespace zarv::canvas {

IRect intersect(const IRect& a, const IRect& b) {
  const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int64_t x1 = std::min(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
  const int64_t y1 = std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

uint8_t Mask::at(int32_t x, int32_t y) const {
  if (x < bounds.x || y < bounds.y || x >= bounds.x + bounds.w || y >= bounds.y + bounds.h) return 0;
  return alpha[static_cast<size_t>(int64_t{y - bounds.y} * bounds.w + (x - bounds.x))];
}

namespace {

// The cells live in one buffer per thread that is kept all zero between uses (resolving a row
// clears it as it reads), so a fill neither allocates nor clears memory the size of its box:
// for large shapes those two passes cost more than the coverage itself.
// Beside the cells, one bit per run of 64 cells says whether an edge touched it: an untouched
// run has the same coverage throughout, so resolving fills it at once (the inside of a large
// shape, the hollow of a stroked frame) instead of summing it cell by cell.
template <typename T>
T* zeroed(std::vector<T>& buffer, size_t n) {
  if (buffer.size() < n) {
    buffer.clear();
    buffer.shrink_to_fit();
    buffer.resize(n, T{0});
  }
  return buffer.data();
}

constexpr int kRunShift = 6;

class Accumulator {
 public:
  Accumulator(int32_t w, int32_t h, bool rows)
      : rows_(rows), w_(w), h_(h), stride_(w + 3), words_((((w + 3) >> kRunShift) + 64) / 64) {
    thread_local std::vector<float> cells;
    thread_local std::vector<uint64_t> touched;
    cells_ = zeroed(cells, static_cast<size_t>(int64_t{stride_} * h));
    touched_ = zeroed(touched, static_cast<size_t>(int64_t{words_} * h));
  }
  Accumulator(const Accumulator&) = delete;
  Accumulator& operator=(const Accumulator&) = delete;
  ~Accumulator() {
    if (resolved_) return;
    std::fill(cells_, cells_ + static_cast<size_t>(int64_t{stride_} * h_), 0.f);
    std::fill(touched_, touched_ + static_cast<size_t>(int64_t{words_} * h_), uint64_t{0});
  }

  // A line in buffer coordinates, any position: the parts above and below are dropped,
  // parts left of the buffer count as a vertical edge at x = 0 and parts right of it fall
  // into the spare column.
  void line(double x0, double y0, double x1, double y1) {
    if (rows_) {
      y0 = snap_row(y0);
      y1 = snap_row(y1);
    }
    if (y0 == y1) return;
    // Clip to the rows.
    if (std::max(y0, y1) <= 0 || std::min(y0, y1) >= h_) return;
    auto clip_y = [&](double& xa, double& ya, double xb, double yb, double yc) {
      xa = xa + (xb - xa) * (yc - ya) / (yb - ya);
      ya = yc;
    };
    if (y0 < 0) clip_y(x0, y0, x1, y1, 0);
    if (y1 < 0) clip_y(x1, y1, x0, y0, 0);
    if (y0 > h_) clip_y(x0, y0, x1, y1, h_);
    if (y1 > h_) clip_y(x1, y1, x0, y0, h_);
    // Split where the line crosses x = 0 and x = w.
    const double limit = w_;
    double xs[4] = {x0, 0, 0, 0}, ys[4] = {y0, 0, 0, 0};
    int n = 1;
    double ts[2];
    int nt = 0;
    if ((x0 < 0) != (x1 < 0) && x0 != x1) ts[nt++] = (0 - x0) / (x1 - x0);
    if ((x0 > limit) != (x1 > limit) && x0 != x1) ts[nt++] = (limit - x0) / (x1 - x0);
    if (nt == 2 && ts[0] > ts[1]) std::swap(ts[0], ts[1]);
    for (int i = 0; i < nt; ++i) {
      xs[n] = x0 + (x1 - x0) * ts[i];
      ys[n] = y0 + (y1 - y0) * ts[i];
      ++n;
    }
    xs[n] = x1;
    ys[n] = y1;
    ++n;
    for (int i = 0; i + 1 < n; ++i) {
      segment(std::clamp(xs[i], 0.0, limit), ys[i], std::clamp(xs[i + 1], 0.0, limit), ys[i + 1]);
    }
  }

  // Coverage in 256ths, full coverage held at 255: browser canvases count coverage this
  // way, so a half-covered pixel is 128 and a quarter 64.
  static uint8_t to_alpha(float a) { return static_cast<uint8_t>(std::min(255.f, a * 256.f)); }

  // Coverage rows into `out` (w × h bytes).
  void resolve(FillRule rule, uint8_t* out) {
    resolved_ = true;
    const bool nonzero = rule == FillRule::NonZero;
    auto coverage = [nonzero](float acc) {
      float a = std::abs(acc);
      if (nonzero) {
        a = std::min(1.f, a);
      } else {
        a = a - 2.f * std::floor(a * 0.5f);
        if (a > 1.f) a = 2.f - a;
      }
      return to_alpha(a);
    };
    constexpr int32_t run = 1 << kRunShift;
    for (int32_t y = 0; y < h_; ++y) {
      float* row = &cells_[static_cast<size_t>(int64_t{y} * stride_)];
      uint64_t* bits = &touched_[static_cast<size_t>(int64_t{y} * words_)];
      uint8_t* o = out + int64_t{y} * w_;
      float acc = 0;
      for (int32_t x0 = 0; x0 < w_; x0 += run) {
        const int32_t x1 = std::min(w_, x0 + run);
        const int32_t r = x0 >> kRunShift;
        if (!(bits[r >> 6] >> (r & 63) & 1)) {
          std::memset(o + x0, coverage(acc), static_cast<size_t>(x1 - x0));
          continue;
        }
        for (int32_t x = x0; x < x1; ++x) {
          acc += row[x];
          row[x] = 0.f;
          o[x] = coverage(acc);
        }
      }
      // The spare columns right of the row take edges but are never read.
      for (int32_t x = std::max(0, (w_ >> kRunShift) << kRunShift); x < stride_; ++x) row[x] = 0.f;
      std::fill(bits, bits + words_, uint64_t{0});
    }
  }

 private:
  void add(int32_t y, int32_t x, float v) {
    // Rounding can put an end a hair outside [0, w]: what lies left of the buffer is an edge
    // at its left side, what lies right of it falls into the spare columns.
    x = std::clamp(x, 0, stride_ - 1);
    cells_[static_cast<size_t>(int64_t{y} * stride_ + x)] += v;
    const int32_t r = x >> kRunShift;
    touched_[static_cast<size_t>(int64_t{y} * words_ + (r >> 6))] |= uint64_t{1} << (r & 63);
  }

  // Both ends inside [0, w] × [0, h].
  void segment(double px0, double py0, double px1, double py1) {
    if (py0 == py1) return;
    float dir = 1;
    if (py0 > py1) {
      std::swap(px0, px1);
      std::swap(py0, py1);
      dir = -1;
    }
    const double dxdy = (px1 - px0) / (py1 - py0);
    double x = px0;
    const int32_t ystart = static_cast<int32_t>(std::floor(py0));
    const int32_t yend = std::min(h_, static_cast<int32_t>(std::ceil(py1)));
    for (int32_t y = ystart; y < yend; ++y) {
      const double dy = std::min(static_cast<double>(y + 1), py1) - std::max(static_cast<double>(y), py0);
      const double xnext = x + dxdy * dy;
      const float d = static_cast<float>(dy) * dir;
      double xa = x, xb = xnext;
      if (xa > xb) std::swap(xa, xb);
      const double xa_floor = std::floor(xa);
      const int32_t xai = static_cast<int32_t>(xa_floor);
      const double xb_ceil = std::ceil(xb);
      const int32_t xbi = static_cast<int32_t>(xb_ceil);
      if (xbi <= xai + 1) {
        // Within one cell: the area right of the line's mid point.
        const double xmf = 0.5 * (x + xnext) - xa_floor;
        add(y, xai, static_cast<float>(d * (1 - xmf)));
        add(y, xai + 1, static_cast<float>(d * xmf));
      } else {
        const double s = 1 / (xb - xa);
        const double xaf = xa - xa_floor;
        const double a0 = 0.5 * s * (1 - xaf) * (1 - xaf);
        const double xbf = xb - xb_ceil + 1;
        const double am = 0.5 * s * xbf * xbf;
        add(y, xai, static_cast<float>(d * a0));
        if (xbi == xai + 2) {
          add(y, xai + 1, static_cast<float>(d * (1 - a0 - am)));
        } else {
          const double a1 = s * (1.5 - xaf);
          add(y, xai + 1, static_cast<float>(d * (a1 - a0)));
          for (int32_t xi = xai + 2; xi < xbi - 1; ++xi) add(y, xi, static_cast<float>(d * s));
          const double a2 = a1 + (xbi - xai - 3) * s;
          add(y, xbi - 1, static_cast<float>(d * (1 - a2 - am)));
        }
        add(y, xbi, static_cast<float>(d * am));
      }
      x = xnext;
    }
  }

  // Halves round down the page (towards +y) wherever they are, so a shape moved by whole
  // pixels keeps its coverage.
  static double snap_row(double y) { return std::floor(y * 4 + 0.5) * 0.25; }

  bool rows_;
  int32_t w_, h_, stride_, words_;
  float* cells_ = nullptr;
  uint64_t* touched_ = nullptr;
  bool resolved_ = false;
};

// A path that is one rectangle on whole device pixels covers them fully: no edges to sum.
bool pixel_aligned_rect(const Path& path, IRect& out) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  const size_t n = verbs.size();
  if (n < 4 || n > 6 || verbs[0] != Verb::Move) return false;
  size_t lines = 0;
  for (size_t i = 1; i < n; ++i) {
    if (verbs[i] == Verb::Line) ++lines;
    else if (verbs[i] != Verb::Close || i + 1 != n) return false;
  }
  if (lines < 3 || lines > 4 || pts.size() != lines + 1) return false;
  // With four lines, the last returns to the start.
  if (lines == 4 && (pts[4].x != pts[0].x || pts[4].y != pts[0].y)) return false;
  for (size_t i = 0; i < 4; ++i) {
    const Point a = pts[i], b = pts[(i + 1) % 4];
    if (a.x != b.x && a.y != b.y) return false;
    if (!(std::abs(a.x) < 1e9 && std::abs(a.y) < 1e9) || a.x != std::floor(a.x) || a.y != std::floor(a.y)) return false;
  }
  // Alternating horizontal and vertical sides, none of them empty.
  const bool h0 = pts[0].y == pts[1].y;
  for (size_t i = 0; i < 4; ++i) {
    const Point a = pts[i], b = pts[(i + 1) % 4];
    const bool horizontal = a.y == b.y && a.x != b.x;
    const bool vertical = a.x == b.x && a.y != b.y;
    if (!(i % 2 == 0 ? (h0 ? horizontal : vertical) : (h0 ? vertical : horizontal))) return false;
  }
  const double x0 = std::min({pts[0].x, pts[1].x, pts[2].x}), x1 = std::max({pts[0].x, pts[1].x, pts[2].x});
  const double y0 = std::min({pts[0].y, pts[1].y, pts[2].y}), y1 = std::max({pts[0].y, pts[1].y, pts[2].y});
  out = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
  return true;
}

// Walks the path's segments, each subpath closed: `line(a, b)`, `quad(p0, p1, p2)` and
// `cubic(p0, p1, p2, p3)`. Conics arrive as the quadratics a quarter pixel from them that
// browser canvases reduce them to.
template <typename L, typename Q, typename C>
void for_each_segment(const Path& path, L&& line, Q&& quad, C&& cubic) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  const auto& weights = path.weights();
  Point start{}, cur{};
  bool open = false;
  auto close = [&] {
    if (open && (cur.x != start.x || cur.y != start.y)) line(cur, start);
    open = false;
  };
  std::vector<Point> quads;
  size_t k = 0, wi = 0;
  for (const Verb v : verbs) {
    switch (v) {
      case Verb::Move:
        close();
        start = cur = pts[k++];
        open = true;
        break;
      case Verb::Line:
        line(cur, pts[k]);
        cur = pts[k++];
        break;
      case Verb::Quad:
        quad(cur, pts[k], pts[k + 1]);
        cur = pts[k + 1];
        k += 2;
        break;
      case Verb::Conic:
        quads.clear();
        conic_to_quads(cur, pts[k], pts[k + 1], weights[wi++], 0.25, quads);
        quads.back() = pts[k + 1];
        for (size_t q = 0; q + 1 < quads.size(); q += 2) {
          quad(cur, quads[q], quads[q + 1]);
          cur = quads[q + 1];
        }
        k += 2;
        break;
      case Verb::Cubic:
        cubic(cur, pts[k], pts[k + 1], pts[k + 2]);
        cur = pts[k + 2];
        k += 3;
        break;
      case Verb::Close:
        close();
        break;
    }
  }
  close();
}

// The whole pixels of `limit` that the box of the path's points touches; false when there
// are none or a point is not finite.
bool pixel_box(const Path& device_path, IRect limit, IRect& out) {
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const Point& p : device_path.points()) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    minx = std::min(minx, p.x);
    miny = std::min(miny, p.y);
    maxx = std::max(maxx, p.x);
    maxy = std::max(maxy, p.y);
  }
  if (!(minx <= maxx)) return false;
  const double bx0 = std::max<double>(limit.x, std::floor(minx));
  const double by0 = std::max<double>(limit.y, std::floor(miny));
  const double bx1 = std::min<double>(double(limit.x) + limit.w, std::ceil(maxx));
  const double by1 = std::min<double>(double(limit.y) + limit.h, std::ceil(maxy));
  if (bx1 <= bx0 || by1 <= by0) return false;
  out = {static_cast<int32_t>(bx0), static_cast<int32_t>(by0), static_cast<int32_t>(bx1 - bx0),
         static_cast<int32_t>(by1 - by0)};
  return true;
}

// Calls `line(a, b)` for every edge of the path's flattened subpaths, each closed.
template <typename F>
void for_each_edge(const Path& path, double tol, bool halving, F&& line) {
  auto quad = [&](Point p0, Point p1, Point p2) {
    const double ddx = p0.x - 2 * p1.x + p2.x, ddy = p0.y - 2 * p1.y + p2.y;
    const int n = curve_segments(std::hypot(ddx, ddy), 0.25, tol, halving);
    Point cur = p0;
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      const Point q = i == n ? p2 : Point{p0.x * u * u + p1.x * 2 * u * t + p2.x * t * t, p0.y * u * u + p1.y * 2 * u * t + p2.y * t * t};
      line(cur, q);
      cur = q;
    }
  };
  auto cubic = [&](Point p0, Point p1, Point p2, Point p3) {
    const double dd = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                               std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
    const int n = curve_segments(dd, 0.75, tol, halving);
    Point cur = p0;
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      const Point q = i == n ? p3 : Point{p0.x * a + p1.x * b + p2.x * c + p3.x * d, p0.y * a + p1.y * b + p2.y * c + p3.y * d};
      line(cur, q);
      cur = q;
    }
  };
  for_each_segment(path, line, quad, cubic);
}

}  // namespace

// ---- Coverage as Chromium's canvas computes it ---------------------------------------------
//
// Browser canvases cover a path strip by strip: rows are cut where edges start, end or cross
// (on quarter rows), and within each strip every span between a left and a right edge is a
// trapezoid whose coverage is worked out per pixel in 16.16 fixed point, with the same
// shortcuts (triangle areas rounded through 5-bit factors, partial strips scaled by their
// height in 255ths, alphas added into bytes). Matching those steps, rather than the exact
// area, is what makes edges agree with theirs where two edges share a pixel.
namespace {

using Fixed = int32_t;
constexpr Fixed kFixedOne = 1 << 16;
constexpr Fixed kFixedMax = INT32_MAX;
constexpr Fixed kFixedMin = INT32_MIN;

inline Fixed wrap32(int64_t v) { return static_cast<Fixed>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
inline int fixed_floor(Fixed x) { return x >> 16; }
inline int fixed_ceil(Fixed x) { return static_cast<int>((int64_t{x} + 0xFFFF) >> 16); }
inline Fixed fixed_ceil_fixed(Fixed x) { return wrap32((int64_t{x} + 0xFFFF) & ~int64_t{0xFFFF}); }
inline Fixed fixed_floor_fixed(Fixed x) { return wrap32(int64_t{x} & ~int64_t{0xFFFF}); }
inline Fixed fixed_mul(Fixed a, Fixed b) { return wrap32((int64_t{a} * b) >> 16); }
inline int fixed_round(int64_t x) { return static_cast<int>((x + 0x8000) >> 16); }

// A byte of coverage for a height (or width) in 16.16, 1.0 giving 255.
inline uint8_t fixed_to_alpha(Fixed f) { return static_cast<uint8_t>(fixed_round(int64_t{255} * f)); }
inline uint8_t scale_alpha(uint8_t alpha, uint8_t full) { return static_cast<uint8_t>((alpha * full) >> 8); }
inline uint8_t trapezoid_alpha(Fixed l1, Fixed l2) { return static_cast<uint8_t>(((int64_t{l1} + l2) / 2) >> 8); }
// Right triangle with legs a and a·b, a no wider than a pixel.
inline uint8_t triangle_alpha(Fixed a, Fixed b) {
  const int64_t area = int64_t{a >> 11} * (a >> 11) * (b >> 11);
  return static_cast<uint8_t>((wrap32(area) >> 8) & 0xFF);
}
inline Fixed rough_crossing(Fixed l1, Fixed r1, Fixed l2, Fixed r2) {
  if (l1 > r1) std::swap(l1, r1);
  if (l2 > r2) std::swap(l2, r2);
  return wrap32((int64_t{std::max(l1, l2)} + std::min(r1, r2)) / 2);
}

// Divisions of 26.6 values giving 16.16, with the reciprocal table's truncation for small ones.
inline Fixed dot6_inverse(int32_t b) { return b == 0 ? 0 : (1 << 22) / b; }
inline Fixed dot6_div(int32_t a, int32_t b) {
  const int64_t q = (int64_t{a} * 65536) / b;
  if (a == static_cast<int16_t>(a)) return wrap32(q);
  return static_cast<Fixed>(std::clamp<int64_t>(q, kFixedMin, kFixedMax));
}
inline Fixed quick_dot6_div(int32_t a, int32_t b) {
  const int32_t abs_a = std::abs(a), abs_b = std::abs(b);
  if (abs_b >= 8 && abs_b < 1024 && abs_a < 4096) return wrap32((int64_t{a} * (b < 0 ? -dot6_inverse(-b) : dot6_inverse(b))) >> 6);
  return dot6_div(a, b);
}
inline Fixed round_fixed(Fixed x) { return wrap32((int64_t{x} + 0x8000) & ~int64_t{0xFFFF}); }

// Device coordinates to 16.16 as browsers take them: single precision, cut to 1/256 px.
inline Fixed to_fixed(float v) { return wrap32(int64_t{static_cast<int32_t>(v * 256.f)} * 256); }
inline Fixed snap_quarter(Fixed y) {
  return static_cast<Fixed>(((static_cast<uint32_t>(y) + (kFixedOne >> 3)) >> 14) << 14);
}

// An edge of the scan: a line, or a curve stepped one line piece at a time in fixed point
// (pieces end on quarter rows, long ones of a quadratic on whole rows), as browsers step them.
struct ScanEdge {
  ScanEdge* prev = nullptr;
  ScanEdge* next = nullptr;
  Fixed x = 0, dx = 0, upper_x = 0, y = 0, upper_y = 0, lower_y = 0;
  Fixed dy = 0;  // |1 / dx|, for triangle areas
  int32_t winding = 1;
  int32_t order = 0;
  // Curves: pieces left (quadratics count down to 0, cubics up to 0), steps and shifts.
  int32_t curve_count = 0, curve_shift = 0, cubic_shift = 0;
  Fixed cx = 0, cy = 0, cdx = 0, cdy = 0, cddx = 0, cddy = 0, cdddx = 0, cdddy = 0, last_x = 0, last_y = 0;
  Fixed snapped_x = 0, snapped_y = 0;

  void go_y(Fixed ny) {
    if (int64_t{ny} == int64_t{y} + kFixedOne) {
      x = wrap32(int64_t{x} + dx);
      y = ny;
    } else if (ny != y) {
      x = wrap32(int64_t{upper_x} + fixed_mul(dx, wrap32(int64_t{ny} - upper_y)));
      y = ny;
    }
  }
  void go_y(Fixed ny, int shift) {
    y = ny;
    x = wrap32(int64_t{x} + (dx >> shift));
  }

  bool set_piece(Fixed x0, Fixed y0, Fixed x1, Fixed y1, Fixed slope) {
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      winding = -winding;
    }
    const int32_t dx6 = static_cast<int32_t>((int64_t{x1} - x0) >> 10), dy6 = static_cast<int32_t>((int64_t{y1} - y0) >> 10);
    if (dy6 == 0) return false;
    const int32_t abs_slope = std::abs(slope >> 10);
    x = upper_x = x0;
    dx = slope;
    y = upper_y = y0;
    lower_y = y1;
    dy = (dx6 == 0 || slope == 0) ? kFixedMax
                                  : (abs_slope < 1024 ? dot6_inverse(abs_slope) : static_cast<Fixed>(std::abs(int64_t{quick_dot6_div(dy6, dx6)})));
    return true;
  }

  bool update_quad() {
    bool ok = false;
    int count = curve_count;
    Fixed ox = cx, oy = cy, ddx = cdx, ddy = cdy, nx = 0, ny = 0, nsx = 0, nsy = 0;
    const int shift = curve_shift;
    do {
      Fixed slope;
      if (--count > 0) {
        nx = wrap32(int64_t{ox} + (ddx >> shift));
        ny = wrap32(int64_t{oy} + (ddy >> shift));
        if (std::abs(ddy >> shift) >= kFixedOne * 2 && (int64_t{std::abs(ddy)} << 6) > std::abs(ddx)) {
          const int32_t diff_y = static_cast<int32_t>((int64_t{ny} - snapped_y) >> 10);
          slope = diff_y ? quick_dot6_div(static_cast<int32_t>((int64_t{nx} - snapped_x) >> 10), diff_y) : kFixedMax;
          nsy = std::min(last_y, round_fixed(ny));
          nsx = wrap32(int64_t{nx} - fixed_mul(slope, wrap32(int64_t{ny} - nsy)));
        } else {
          nsy = std::min(last_y, snap_quarter(ny));
          nsx = nx;
          const int32_t diff_y = static_cast<int32_t>((int64_t{nsy} - snapped_y) >> 10);
          slope = diff_y ? quick_dot6_div(static_cast<int32_t>((int64_t{nx} - snapped_x) >> 10), diff_y) : kFixedMax;
        }
        ddx = wrap32(int64_t{ddx} + cddx);
        ddy = wrap32(int64_t{ddy} + cddy);
      } else {
        nx = last_x;
        ny = last_y;
        nsy = ny;
        nsx = nx;
        const int32_t diff_y = static_cast<int32_t>((int64_t{ny} - snapped_y) >> 10);
        slope = diff_y ? quick_dot6_div(static_cast<int32_t>((int64_t{nx} - snapped_x) >> 10), diff_y) : kFixedMax;
      }
      if (slope < kFixedMax) ok = set_piece(snapped_x, snapped_y, nsx, nsy, slope);
      ox = nx;
      oy = ny;
    } while (count > 0 && !ok);
    cx = nx;
    cy = ny;
    cdx = ddx;
    cdy = ddy;
    snapped_x = nsx;
    snapped_y = nsy;
    curve_count = count;
    return ok;
  }

  bool update_cubic() {
    bool ok = false;
    int count = curve_count;
    Fixed ox = cx, oy = cy, nx = 0, ny = 0;
    const int ddshift = curve_shift, dshift = cubic_shift;
    do {
      if (++count < 0) {
        nx = wrap32(int64_t{ox} + (cdx >> dshift));
        cdx = wrap32(int64_t{cdx} + (cddx >> ddshift));
        cddx = wrap32(int64_t{cddx} + cdddx);
        ny = wrap32(int64_t{oy} + (cdy >> dshift));
        cdy = wrap32(int64_t{cdy} + (cddy >> ddshift));
        cddy = wrap32(int64_t{cddy} + cdddy);
      } else {
        nx = last_x;
        ny = last_y;
      }
      if (ny < oy) ny = oy;
      Fixed nsy = snap_quarter(ny);
      if (last_y < nsy) {
        nsy = last_y;
        count = 0;
      }
      const int32_t d6 = static_cast<int32_t>((int64_t{nsy} - snapped_y) >> 10);
      const Fixed slope = d6 == 0 ? kFixedMax : dot6_div(static_cast<int32_t>((int64_t{nx} - ox) >> 10), d6);
      ok = set_piece(ox, snapped_y, nx, nsy, slope);
      ox = nx;
      oy = ny;
      snapped_y = nsy;
    } while (count < 0 && !ok);
    cx = nx;
    cy = ny;
    curve_count = count;
    return ok;
  }

  // Moves on to the next piece of a curve; false when there is none.
  bool update() {
    if (curve_count < 0) return update_cubic();
    if (curve_count > 0) return update_quad();
    return false;
  }
  // The next piece starts where the walk left this one.
  void keep_continuous() {
    if (curve_count < 0) {
      cx = x;
      snapped_y = y;
    } else {
      snapped_x = x;
      snapped_y = y;
    }
  }
};

void remove_edge(ScanEdge* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
}
void insert_after(ScanEdge* e, ScanEdge* after) {
  e->prev = after;
  e->next = after->next;
  after->next->prev = e;
  after->next = e;
}
ScanEdge* backward_start(ScanEdge* prev, Fixed x) {
  while (prev->prev && prev->x > x) prev = prev->prev;
  return prev;
}
void backward_insert(ScanEdge* e) {
  ScanEdge* prev = backward_start(e->prev, e->x);
  if (prev->next != e) {
    remove_edge(e);
    insert_after(e, prev);
  }
}

// Where the coverage goes. Small paths gather it in a byte mask; larger ones hand whole
// strips straight to the pixels and gather only partial strips per row, whose sums are then
// snapped to 0 or 255 within 8 levels.
class ScanSink {
 public:
  // `runs`: remember where each span the scan adds starts and stops (see `Mask::breaks`).
  ScanSink(int32_t w, int32_t h, bool use_mask, bool safe_rows, bool runs = false)
      : w_(w), h_(h), use_mask_(use_mask), safe_rows_(safe_rows), out_(static_cast<size_t>(int64_t{w} * h), 0) {
    if (runs) breaks_.assign(out_.size(), 0);
    // The gathered rows live in one buffer per thread, kept all zero between uses.
    thread_local std::vector<uint8_t> rows;
    if (!use_mask) rows_ = zeroed(rows, out_.size());
  }
  ScanSink(const ScanSink&) = delete;
  ScanSink& operator=(const ScanSink&) = delete;
  ~ScanSink() {
    if (rows_ && !finished_) std::memset(rows_, 0, out_.size());
  }

  bool use_mask() const { return use_mask_; }

  // Adds to the gathered coverage, as the additive paths do.
  void add(int32_t y, int32_t x, uint8_t a, bool safe) {
    if (!inside(y, x)) return;
    mark_run(y, x, 1);
    uint8_t& p = use_mask_ ? out_[idx(y, x)] : rows_[idx(y, x)];
    const int s = p + a;
    if (use_mask_ ? safe : safe_rows_) p = static_cast<uint8_t>(std::min(255, s));
    else p = static_cast<uint8_t>(s - (s >> 8));
  }
  void add_span(int32_t y, int32_t x, int32_t n, uint8_t a, bool safe) {
    if (y < 0 || y >= h_) return;
    const int32_t x0 = std::max(0, x), x1 = std::min(w_, x + n);
    if (x1 <= x0) return;
    mark_run(y, x0, x1 - x0);
    uint8_t* p = (use_mask_ ? out_.data() : rows_) + idx(y, x0);
    if (use_mask_ ? safe : safe_rows_) {
      for (int32_t i = 0; i < x1 - x0; ++i) p[i] = static_cast<uint8_t>(std::min(255, p[i] + a));
    } else {
      for (int32_t i = 0; i < x1 - x0; ++i) {
        const int v = p[i] + a;
        p[i] = static_cast<uint8_t>(v - (v >> 8));
      }
    }
  }
  // Writes straight to the pixels (in a mask: replaces what is there).
  void put(int32_t y, int32_t x, uint8_t a) {
    if (!inside(y, x)) return;
    mark_run(y, x, 1);
    uint8_t& p = out_[idx(y, x)];
    if (use_mask_ || p == 0) p = a;
    else if (a != 0) p = over(p, a);
  }
  void put_span(int32_t y, int32_t x, int32_t n, uint8_t a) {
    // Full coverage stays full whatever lay there.
    if (a == 255 && y >= 0 && y < h_) {
      const int32_t x0 = std::max(0, x), x1 = std::min(w_, x + n);
      if (x1 > x0) std::memset(out_.data() + idx(y, x0), 255, static_cast<size_t>(x1 - x0));
      if (x1 > x0) mark_run(y, x0, x1 - x0);
      return;
    }
    for (int32_t i = 0; i < n; ++i) put(y, x + i, a);
  }
  void put_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t a) {
    for (int32_t j = 0; j < h; ++j) put_span(y + j, x, w, a);
  }
  void put_column(int32_t x, int32_t y, int32_t h, uint8_t a) {
    if (a == 0) return;
    for (int32_t j = 0; j < h; ++j) put(y + j, x, a);
  }
  void put_anti_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t la, uint8_t ra) {
    put_column(x, y, h, la);
    put_rect(x + 1, y, w, h, 255);
    put_column(x + 1 + w, y, h, ra);
  }

  std::vector<uint8_t> finish() {
    if (!use_mask_) {
      for (size_t i = 0; i < out_.size(); ++i) {
        uint8_t a = rows_[i];
        rows_[i] = 0;
        a = a > 247 ? 255 : (a < 8 ? 0 : a);
        if (a == 0) continue;
        out_[i] = out_[i] == 0 ? a : over(out_[i], a);
      }
    }
    finished_ = true;
    return std::move(out_);
  }
  std::vector<uint8_t> take_breaks() { return std::move(breaks_); }

 private:
  static uint8_t over(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a + b - detail::mul255(a, b)); }
  bool inside(int32_t y, int32_t x) const { return x >= 0 && x < w_ && y >= 0 && y < h_; }
  size_t idx(int32_t y, int32_t x) const { return static_cast<size_t>(int64_t{y} * w_ + x); }
  void mark_run(int32_t y, int32_t x, int32_t n) {
    if (breaks_.empty()) return;
    breaks_[idx(y, x)] = 1;
    if (x + n < w_) breaks_[idx(y, x + n)] = 1;
  }

  int32_t w_, h_;
  bool use_mask_, safe_rows_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> breaks_;
  uint8_t* rows_ = nullptr;
  bool finished_ = false;
};

class Scan {
 public:
  explicit Scan(ScanSink& sink) : s_(sink) {}

  void single(int32_t y, int32_t x, uint8_t alpha, uint8_t full, bool no_real, bool safe) {
    if (full == 0xFF && !no_real) {
      s_.put(y, x, alpha);
    } else {
      s_.add(y, x, scale_alpha(alpha, full), safe);
    }
  }
  void two(int32_t y, int32_t x, uint8_t a1, uint8_t a2, uint8_t full, bool no_real, bool safe) {
    if (!s_.use_mask() && full == 0xFF && !no_real) {
      s_.put(y, x, a1);
      s_.put(y, x + 1, a2);
    } else {
      s_.add(y, x, a1, safe);
      s_.add(y, x + 1, a2, safe);
    }
  }
  void full_span(int32_t y, int32_t x, int32_t n, uint8_t full, bool no_real, bool safe) {
    if (!s_.use_mask() && full == 0xFF && !no_real) s_.put_span(y, x, n, 255);
    else s_.add_span(y, x, n, full, safe);
  }

  void below_line(uint8_t* alphas, Fixed l, Fixed r, Fixed dy, uint8_t full) {
    const int R = fixed_ceil(r);
    if (R == 0) return;
    if (R == 1) {
      alphas[0] = scale_alpha(trapezoid_alpha(l, r), full);
      return;
    }
    const Fixed first = kFixedOne - l, last = r - ((R - 1) << 16);
    const Fixed last_h = fixed_mul(last, dy);
    alphas[R - 1] = static_cast<uint8_t>(fixed_mul(last, last_h) >> 9);
    Fixed a16 = wrap32(int64_t{last_h} + (dy >> 1));
    for (int i = R - 2; i > 0; --i) {
      alphas[i] = static_cast<uint8_t>((a16 >> 8) & 0xFF);
      a16 = wrap32(int64_t{a16} + dy);
    }
    alphas[0] = static_cast<uint8_t>(full - triangle_alpha(first, dy));
  }
  void above_line(uint8_t* alphas, Fixed l, Fixed r, Fixed dy, uint8_t full) {
    const int R = fixed_ceil(r);
    if (R == 0) return;
    if (R == 1) {
      alphas[0] = scale_alpha(static_cast<uint8_t>((int64_t{R << 17} - l - r) >> 9), full);
      return;
    }
    const Fixed first = kFixedOne - l, last = r - ((R - 1) << 16);
    const Fixed first_h = fixed_mul(first, dy);
    alphas[0] = static_cast<uint8_t>(fixed_mul(first, first_h) >> 9);
    Fixed a16 = wrap32(int64_t{first_h} + (dy >> 1));
    for (int i = 1; i < R - 1; ++i) {
      alphas[i] = static_cast<uint8_t>(a16 >> 8);
      a16 = wrap32(int64_t{a16} + dy);
    }
    alphas[R - 1] = static_cast<uint8_t>(full - triangle_alpha(last, dy));
  }

  void general_row(int32_t y, Fixed ul, Fixed ur, Fixed ll, Fixed lr, Fixed ldy, Fixed rdy, uint8_t full, bool no_real,
                   bool safe) {
    const int L = fixed_floor(ul), R = fixed_ceil(lr);
    const int len = R - L;
    if (len <= 0) return;
    if (len == 1) {
      single(y, L, trapezoid_alpha(ur - ul, lr - ll), full, no_real, safe);
      return;
    }
    if (alphas_.size() < static_cast<size_t>(len) + 1) {
      alphas_.resize(static_cast<size_t>(len) + 1);
      temp_.resize(static_cast<size_t>(len) + 1);
    }
    std::fill(alphas_.begin(), alphas_.begin() + len + 1, full);
    uint8_t* alphas = alphas_.data();
    uint8_t* temp = temp_.data();
    const int uL = fixed_floor(ul), lL = fixed_ceil(ll);
    if (uL + 2 == lL) {
      const Fixed first = (uL << 16) + kFixedOne - ul, second = ll - ul - first;
      const uint8_t a1 = static_cast<uint8_t>(full - triangle_alpha(first, ldy));
      const uint8_t a2 = triangle_alpha(second, ldy);
      alphas[0] = alphas[0] > a1 ? static_cast<uint8_t>(alphas[0] - a1) : 0;
      alphas[1] = alphas[1] > a2 ? static_cast<uint8_t>(alphas[1] - a2) : 0;
    } else {
      below_line(temp + (uL - L), ul - (uL << 16), ll - (uL << 16), ldy, full);
      for (int i = uL; i < lL && i - L < len; ++i)
        alphas[i - L] = alphas[i - L] > temp[i - L] ? static_cast<uint8_t>(alphas[i - L] - temp[i - L]) : 0;
    }
    const int uR = fixed_floor(ur), lR = fixed_ceil(lr);
    if (uR + 2 == lR) {
      const Fixed first = (uR << 16) + kFixedOne - ur, second = lr - ur - first;
      const uint8_t a1 = triangle_alpha(first, rdy);
      const uint8_t a2 = static_cast<uint8_t>(full - triangle_alpha(second, rdy));
      alphas[len - 2] = alphas[len - 2] > a1 ? static_cast<uint8_t>(alphas[len - 2] - a1) : 0;
      alphas[len - 1] = alphas[len - 1] > a2 ? static_cast<uint8_t>(alphas[len - 1] - a2) : 0;
    } else {
      above_line(temp + (uR - L), ur - (uR << 16), lr - (uR << 16), rdy, full);
      for (int i = uR; i < lR && i - L < len; ++i)
        alphas[i - L] = alphas[i - L] > temp[i - L] ? static_cast<uint8_t>(alphas[i - L] - temp[i - L]) : 0;
    }
    if (!s_.use_mask() && full == 0xFF && !no_real) {
      for (int i = 0; i < len; ++i)
        if (alphas[i]) s_.put(y, L + i, alphas[i]);
    } else {
      for (int i = 0; i < len; ++i) s_.add(y, L + i, alphas[i], safe);
    }
  }

  void trapezoid_row(int32_t y, Fixed ul, Fixed ur, Fixed ll, Fixed lr, Fixed ldy, Fixed rdy, uint8_t full,
                     bool no_real = false, bool safe = false) {
    if (ul > ur) return;
    if (ll > lr) ll = lr = rough_crossing(ul, ll, ur, lr);
    if (ul == ur && ll == lr) return;
    if (ul > ll) std::swap(ul, ll);
    if (ur > lr) std::swap(ur, lr);
    const Fixed join_left = fixed_ceil_fixed(ll), join_rite = fixed_floor_fixed(ur);
    if (join_left <= join_rite) {
      if (ul < join_left) {
        const int len = fixed_ceil(join_left - ul);
        if (len == 1) {
          single(y, ul >> 16, trapezoid_alpha(join_left - ul, join_left - ll), full, no_real, safe);
        } else if (len == 2) {
          const Fixed first = join_left - kFixedOne - ul, second = ll - ul - first;
          two(y, ul >> 16, triangle_alpha(first, ldy), static_cast<uint8_t>(full - triangle_alpha(second, ldy)), full,
              no_real, safe);
        } else {
          general_row(y, ul, join_left, ll, join_left, ldy, kFixedMax, full, no_real, safe);
        }
      }
      if (join_left < join_rite)
        full_span(y, fixed_floor(join_left), fixed_floor(join_rite - join_left), full, no_real, safe);
      if (lr > join_rite) {
        const int len = fixed_ceil(lr - join_rite);
        if (len == 1) {
          single(y, join_rite >> 16, trapezoid_alpha(ur - join_rite, lr - join_rite), full, no_real, safe);
        } else if (len == 2) {
          const Fixed first = join_rite + kFixedOne - ur, second = lr - ur - first;
          two(y, join_rite >> 16, static_cast<uint8_t>(full - triangle_alpha(first, rdy)), triangle_alpha(second, rdy),
              full, no_real, safe);
        } else {
          general_row(y, join_rite, ur, join_rite, lr, kFixedMax, rdy, full, no_real, safe);
        }
      }
    } else {
      general_row(y, ul, ur, ll, lr, ldy, rdy, full, no_real, safe);
    }
  }

  // ---- convex paths: two edges at a time ----
  static bool smooth_pair(const ScanEdge* e, const ScanEdge* next) {
    if (e->curve_count < 0) {
      const int dd = e->curve_shift;
      return std::abs(e->cdx) >> 1 >= std::abs(e->cddx) >> dd && std::abs(e->cdy) >> 1 >= std::abs(e->cddy) >> dd &&
             (wrap32(int64_t{e->cdy} - (e->cddy >> dd)) >> e->cubic_shift) >= kFixedOne;
    }
    if (e->curve_count > 0) {
      return std::abs(e->cdx) >> 1 >= std::abs(e->cddx) && std::abs(e->cdy) >> 1 >= std::abs(e->cddy) &&
             (wrap32(int64_t{e->cdy} - e->cddy) >> e->curve_shift) >= kFixedOne;
    }
    return std::abs(int64_t{next->dx} - e->dx) <= kFixedOne && int64_t{next->lower_y} - next->upper_y >= kFixedOne;
  }
  static bool smooth_enough(const ScanEdge* le, const ScanEdge* re, const ScanEdge* ce, int stop_y) {
    const int64_t stop = int64_t{stop_y} << 16;
    if (ce->upper_y >= stop) return false;
    if (int64_t{le->lower_y} + kFixedOne < re->lower_y) return smooth_pair(le, ce);
    if (int64_t{le->lower_y} > int64_t{re->lower_y} + kFixedOne) return smooth_pair(re, ce);
    const ScanEdge* nc = ce->next;
    if (!nc || nc->upper_y >= stop) return false;
    if (nc->upper_x < ce->upper_x) std::swap(ce, nc);
    return smooth_pair(le, ce) && smooth_pair(re, nc);
  }

  void walk_convex(ScanEdge* head, int start_y, int stop_y, Fixed left_bound, Fixed rite_bound) {
    (void)start_y;
    ScanEdge* le = head->next;
    ScanEdge* re = le->next;
    ScanEdge* ce = re->next;
    Fixed y = std::max(le->upper_y, re->upper_y);
    for (;;) {
      while (le->lower_y <= y) {
        if (le->update()) continue;
        if (!ce || fixed_floor(ce->upper_y) >= stop_y) return;
        le = ce;
        ce = ce->next;
      }
      while (re->lower_y <= y) {
        if (re->update()) continue;
        if (!ce || fixed_floor(ce->upper_y) >= stop_y) return;
        re = ce;
        ce = ce->next;
      }
      if (fixed_floor(y) >= stop_y) return;
      le->go_y(y);
      re->go_y(y);
      if (le->x > re->x || (le->x == re->x && le->dx > re->dx)) std::swap(le, re);
      Fixed bot = std::min(le->lower_y, re->lower_y);
      if (smooth_enough(le, re, ce, stop_y)) bot = fixed_ceil_fixed(bot);
      bot = static_cast<Fixed>(std::min<int64_t>(bot, int64_t{stop_y} << 16));
      Fixed left = std::max(left_bound, le->x), rite = std::min(rite_bound, re->x);
      const Fixed dl = le->dx, dr = re->dx;
      if ((dl | dr) == 0) {
        const int full_left = fixed_ceil(left), full_rite = fixed_floor(rite);
        const Fixed partial_left = (full_left << 16) - left, partial_rite = rite - (full_rite << 16);
        const int full_top = fixed_ceil(y), full_bot = fixed_floor(bot);
        Fixed partial_top = (full_top << 16) - y, partial_bot = bot - (full_bot << 16);
        if (full_top > full_bot) {
          partial_top -= (kFixedOne - partial_bot);
          partial_bot = 0;
        }
        if (full_rite >= full_left) {
          if (partial_top > 0) {
            if (partial_left > 0) s_.add(full_top - 1, full_left - 1, fixed_to_alpha(fixed_mul(partial_top, partial_left)), false);
            s_.add_span(full_top - 1, full_left, full_rite - full_left, fixed_to_alpha(partial_top), false);
            if (partial_rite > 0) s_.add(full_top - 1, full_rite, fixed_to_alpha(fixed_mul(partial_top, partial_rite)), false);
          }
          if (full_bot > full_top &&
              (full_rite > full_left || fixed_to_alpha(partial_left) > 0 || fixed_to_alpha(partial_rite) > 0)) {
            s_.put_anti_rect(full_left - 1, full_top, full_rite - full_left, full_bot - full_top, fixed_to_alpha(partial_left),
                             fixed_to_alpha(partial_rite));
          }
          if (partial_bot > 0) {
            if (partial_left > 0) s_.add(full_bot, full_left - 1, fixed_to_alpha(fixed_mul(partial_bot, partial_left)), false);
            s_.add_span(full_bot, full_left, full_rite - full_left, fixed_to_alpha(partial_bot), false);
            if (partial_rite > 0) s_.add(full_bot, full_rite, fixed_to_alpha(fixed_mul(partial_bot, partial_rite)), false);
          }
        } else {
          if (partial_top > 0) s_.add_span(full_top - 1, full_left - 1, 1, fixed_to_alpha(fixed_mul(partial_top, rite - left)), false);
          if (full_bot > full_top) s_.put_column(full_left - 1, full_top, full_bot - full_top, fixed_to_alpha(rite - left));
          if (partial_bot > 0) s_.add_span(full_bot, full_left - 1, 1, fixed_to_alpha(fixed_mul(partial_bot, rite - left)), false);
        }
        y = bot;
      } else {
        // x snaps to sixteenths of a pixel here.
        constexpr Fixed kSnap = kFixedOne >> 4, kHalf = kSnap >> 1, kMask = ~(kSnap - 1);
        left = wrap32(int64_t{left} + kHalf);
        rite = wrap32(int64_t{rite} + kHalf);
        int count = fixed_ceil(bot) - fixed_floor(y);
        if (count > 1) {
          if ((y & 0xFFFF) != 0) {
            --count;
            const Fixed ny = fixed_ceil_fixed(y + 1), dy = ny - y;
            const Fixed nl = wrap32(int64_t{left} + fixed_mul(dl, dy)), nr = wrap32(int64_t{rite} + fixed_mul(dr, dy));
            trapezoid_row(y >> 16, left & kMask, rite & kMask, nl & kMask, nr & kMask, le->dy, re->dy, fixed_to_alpha(dy));
            left = nl;
            rite = nr;
            y = ny;
          }
          while (count > 1) {
            --count;
            const Fixed ny = y + kFixedOne;
            const Fixed nl = wrap32(int64_t{left} + dl), nr = wrap32(int64_t{rite} + dr);
            trapezoid_row(y >> 16, left & kMask, rite & kMask, nl & kMask, nr & kMask, le->dy, re->dy, 0xFF);
            left = nl;
            rite = nr;
            y = ny;
          }
        }
        const Fixed dy = bot - y;
        const Fixed nl = std::max(wrap32(int64_t{left} + fixed_mul(dl, dy)), wrap32(int64_t{left_bound} + kHalf));
        const Fixed nr = std::min(wrap32(int64_t{rite} + fixed_mul(dr, dy)), wrap32(int64_t{rite_bound} + kHalf));
        trapezoid_row(y >> 16, left & kMask, rite & kMask, nl & kMask, nr & kMask, le->dy, re->dy, fixed_to_alpha(dy));
        left = nl - kHalf;
        rite = nr - kHalf;
        y = bot;
      }
      le->x = left;
      re->x = rite;
      le->y = re->y = y;
    }
  }

  // ---- any path: strips between edge ends and crossings ----
  static void next_y_candidate(Fixed y, Fixed next_y, Fixed* nny) {
    if (y > next_y && y < *nny) *nny = y;
  }
  static void check_crossing(const ScanEdge* e, Fixed next_y, Fixed* nny) {
    if (e->prev->prev && int64_t{e->prev->x} + e->prev->dx > int64_t{e->x} + e->dx)
      *nny = next_y + (kFixedOne >> 2);
  }
  // An edge placed among the running ones is also checked against the one after it, which may
  // be a running edge or one that starts further down (browsers check it the same way, and the
  // quarter row it adds decides how a crossing just below is covered).
  static void check_crossing_ahead(const ScanEdge* e, Fixed next_y, Fixed* nny) {
    if (e->next->next && int64_t{e->x} + e->dx > int64_t{e->next->x} + e->next->dx)
      *nny = next_y + (kFixedOne >> 2);
  }
  static void insert_new(ScanEdge* e, Fixed y, Fixed* nny) {
    if (e->upper_y > y) {
      next_y_candidate(e->upper_y, y, nny);
      return;
    }
    ScanEdge* prev = e->prev;
    if (prev->x <= e->x) {
      while (e->upper_y <= y) {
        check_crossing(e, y, nny);
        next_y_candidate(e->lower_y, y, nny);
        e = e->next;
      }
      next_y_candidate(e->upper_y, y, nny);
      return;
    }
    ScanEdge* start = backward_start(prev, e->x);
    do {
      ScanEdge* next = e->next;
      bool in_place = false;
      for (;;) {
        if (start->next == e) {
          in_place = true;
          break;
        }
        ScanEdge* after = start->next;
        if (after->x >= e->x) break;
        start = after;
      }
      if (!in_place) {
        remove_edge(e);
        insert_after(e, start);
      }
      check_crossing(e, y, nny);
      check_crossing_ahead(e, y, nny);
      next_y_candidate(e->lower_y, y, nny);
      start = e;
      e = next;
    } while (e->upper_y <= y);
    next_y_candidate(e->upper_y, y, nny);
  }
  static bool too_close(const ScanEdge* prev, const ScanEdge* next, Fixed lower_y) {
    return next && prev && next->upper_y < lower_y && int64_t{prev->x} + kFixedOne >= int64_t{next->x} - std::abs(int64_t{next->dx});
  }
  static bool too_close(int prev_rite, Fixed ul, Fixed ll) {
    return prev_rite > fixed_floor(ul) || prev_rite > fixed_floor(ll);
  }

  void walk(ScanEdge* head, ScanEdge* tail, bool even_odd, int start_y, int stop_y, Fixed left_clip, Fixed rite_clip,
            bool force_rows, bool skip_crossings) {
    head->x = head->upper_x = left_clip;
    tail->x = tail->upper_x = rite_clip;
    Fixed y = std::max(head->next->upper_y, start_y << 16);
    Fixed nny = kFixedMax;
    {
      ScanEdge* e = head->next;
      for (; e->upper_y <= y; e = e->next) {
        e->go_y(y);
        next_y_candidate(e->lower_y, y, &nny);
      }
      next_y_candidate(e->upper_y, y, &nny);
    }
    const int mask = even_odd ? 1 : -1;
    for (;;) {
      int w = 0;
      bool in = false;
      Fixed prev_x = head->x;
      Fixed next_y = std::min(nny, fixed_ceil_fixed(y + 1));
      ScanEdge* ce = head->next;
      ScanEdge* le = head;
      Fixed left = left_clip, left_dy = 0;
      int prev_rite = fixed_floor(left_clip);
      nny = kFixedMax;
      int shift = 0;
      if ((next_y - y) & (kFixedOne >> 2)) {
        shift = 2;
        next_y = y + (kFixedOne >> 2);
      } else if ((next_y - y) & (kFixedOne >> 1)) {
        shift = 1;
      }
      const uint8_t full = fixed_to_alpha(next_y - y);
      const bool no_real = force_rows;
      while (ce->upper_y <= y) {
        w += ce->winding;
        const bool was_in = in;
        in = (w & mask) != 0;
        const bool is_left = in && !was_in, is_rite = !in && was_in;
        if (is_rite) {
          Fixed rite = ce->x;
          ce->go_y(next_y, shift);
          const Fixed next_left = std::max(left_clip, le->x);
          rite = std::min(rite_clip, rite);
          const Fixed next_rite = std::min(rite_clip, ce->x);
          trapezoid_row(y >> 16, left, rite, next_left, next_rite, left_dy, ce->dy, full,
                        no_real || (full == 0xFF && (too_close(prev_rite, left, le->x) || too_close(ce, ce->next, next_y))),
                        true);
          prev_rite = fixed_ceil(std::max(rite, ce->x));
        } else {
          if (is_left) {
            left = std::max(ce->x, left_clip);
            left_dy = ce->dy;
            le = ce;
          }
          ce->go_y(next_y, shift);
        }
        ScanEdge* next = ce->next;
        while (ce->lower_y <= next_y && ce->curve_count != 0) {
          ce->keep_continuous();
          if (!ce->update()) break;
        }
        if (ce->lower_y <= next_y) {
          remove_edge(ce);
        } else {
          next_y_candidate(ce->lower_y, next_y, &nny);
          if (ce->x < prev_x) backward_insert(ce);
          else prev_x = ce->x;
          if (!skip_crossings) check_crossing(ce, next_y, &nny);
        }
        ce = next;
      }
      if (in) {
        trapezoid_row(y >> 16, left, rite_clip, std::max(left_clip, le->x), rite_clip, left_dy, 0, full,
                      no_real || (full == 0xFF && too_close(le->prev, le, next_y)), true);
      }
      y = next_y;
      if (y >= (stop_y << 16)) break;
      insert_new(ce, y, &nny);
    }
  }

 private:
  ScanSink& s_;
  std::vector<uint8_t>& alphas_ = alpha_store();
  std::vector<uint8_t>& temp_ = temp_store();
  static std::vector<uint8_t>& alpha_store() {
    thread_local std::vector<uint8_t> v;
    return v;
  }
  static std::vector<uint8_t>& temp_store() {
    thread_local std::vector<uint8_t> v;
    return v;
  }
};

}  // namespace

namespace detail {

namespace {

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

// The convexity test of a path whose points are exactly a browser's (see Path::single_exact),
// as the browser makes it on those floats: each axis may change sign at most three times, and
// every turn goes the same way, a turn within 16 float steps of the largest coordinate
// involved counting as straight.
bool exact_convex(const Path& path) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  struct F2 {
    float x, y;
    bool operator==(const F2&) const = default;
  };
  auto f2 = [](Point p) { return F2{static_cast<float>(p.x), static_cast<float>(p.y)}; };
  // The one contour: its move and every point after it, up to a trailing move.
  size_t end_verb = verbs.size();
  while (end_verb > 0 && verbs[end_verb - 1] == Verb::Move) --end_verb;
  std::vector<F2> ring;
  size_t k = 0;
  bool closed = false;
  for (size_t i = 0; i < end_verb; ++i) {
    switch (verbs[i]) {
      case Verb::Move:
        if (ring.size() > 1 || closed) return false;
        ring.assign(1, f2(pts[k++]));
        break;
      case Verb::Line: ring.push_back(f2(pts[k++])); break;
      case Verb::Quad:
      case Verb::Conic:
        ring.push_back(f2(pts[k]));
        ring.push_back(f2(pts[k + 1]));
        k += 2;
        break;
      case Verb::Cubic:
        for (int j = 0; j < 3; ++j) ring.push_back(f2(pts[k + j]));
        k += 3;
        break;
      case Verb::Close: closed = true; break;
    }
    if (closed && i + 1 < end_verb && verbs[i + 1] != Verb::Move) return false;
  }
  if (ring.size() <= 3) return true;
  // Sign changes along each axis, round the whole ring and one step on.
  int dxes = 0, dyes = 0, last_sx = 2, last_sy = 2;
  F2 cur = ring[0];
  for (size_t i = 1; i <= ring.size(); ++i) {
    const F2 next = ring[i % ring.size()];
    const F2 v{next.x - cur.x, next.y - cur.y};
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
  // Turn by turn.
  F2 first = ring[0], last_pt = ring[0], last_vec{0, 0}, first_vec{0, 0};
  bool started = false;
  int expected = 0, reversals = 0;
  auto add_vec = [&](F2 at, F2 v) {
    const float cross = last_vec.x * v.y - last_vec.y * v.x;
    if (!std::isfinite(cross)) return false;
    const float smallest = std::min({at.x, at.y, last_pt.x, last_pt.y});
    const float largest = std::max(std::max({at.x, at.y, last_pt.x, last_pt.y}), -smallest);
    if (almost_equal(largest, largest + cross)) {
      constexpr float kNearlyZeroSquared = (1.f / 4096) * (1.f / 4096);
      if (last_vec.x * last_vec.x + last_vec.y * last_vec.y <= kNearlyZeroSquared ||
          v.x * v.x + v.y * v.y <= kNearlyZeroSquared)
        return false;
      if (last_vec.x * v.x + last_vec.y * v.y < 0) {
        last_vec = v;
        return ++reversals < 3;
      }
      return true;
    }
    const int turn = cross > 0 ? 1 : -1;
    if (expected == 0) expected = turn;
    else if (turn != expected) return false;
    last_vec = v;
    return true;
  };
  auto add_pt = [&](F2 p) {
    if (p == last_pt) return true;
    const F2 v{p.x - last_pt.x, p.y - last_pt.y};
    if (!started) {
      last_vec = first_vec = v;
      started = true;
    } else if (!add_vec(p, v)) {
      return false;
    }
    last_pt = p;
    return true;
  };
  for (size_t i = 1; i < ring.size(); ++i)
    if (!add_pt(ring[i])) return false;
  return add_pt(first) && add_vec(first, first_vec);
}

}  // namespace

// Whether the path is one convex outline, judged on its points (control points included)
// as browsers judge it: one subpath that turns one way only and goes round once.
bool convex_outline(const Path& path) {
  if (path.single_exact()) return exact_convex(path);
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  std::vector<Point> ring, whole;
  int contours = 0;
  size_t k = 0;
  for (const Verb v : verbs) {
    switch (v) {
      case Verb::Move:
        // A subpath that is only a move adds nothing.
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
  // Single precision, repeated points dropped.
  std::vector<std::pair<float, float>> p;
  for (const Point& q : ring) {
    const std::pair<float, float> f{static_cast<float>(q.x), static_cast<float>(q.y)};
    if (p.empty() || p.back() != f) p.push_back(f);
  }
  while (p.size() > 1 && p.back() == p.front()) p.pop_back();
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
    const auto& a = p[i];
    const auto& b = p[(i + 1) % n];
    const auto& c = p[(i + 2) % n];
    const double ux = double(b.first) - a.first, uy = double(b.second) - a.second;
    const double vx = double(c.first) - b.first, vy = double(c.second) - b.second;
    const double cross = ux * vy - uy * vx;
    // Turns lost in single-precision noise (a curve's end between its two control points)
    // count as straight.
    const double largest = std::max({std::abs(double(a.first)), std::abs(double(a.second)), std::abs(double(b.first)),
                                     std::abs(double(b.second))});
    int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
    if (std::abs(cross) <= largest * 16 * 1.1920929e-7) {
      s = 0;
      if ((a.first == b.first && b.first == c.first) || (a.second == b.second && b.second == c.second)) aligned_joint = true;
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
  if (turned_joint && !aligned_joint) return false;
  return true;
}

}  // namespace detail

namespace {

using detail::convex_outline;


// Quadratics and cubics as curve edges: split where they turn up or down (in single
// precision), then set up for stepping in fixed point.
class CurveEdges {
 public:
  CurveEdges(std::vector<ScanEdge>& edges, Fixed ox, Fixed oy) : edges_(edges), ox_(ox), oy_(oy) {}

  void quad(Point a, Point b, Point c) {
    F2 p[3] = {f2(a), f2(b), f2(c)};
    const float ya = p[0].y, yb = p[1].y, yc = p[2].y;
    float ab = ya - yb, bc = yb - yc;
    if (ab < 0) bc = -bc;
    if (ab == 0 || bc < 0) {
      float t;
      if (unit_divide(ya - yb, ya - yb - yb + yc, t)) {
        const F2 p01 = lerp(p[0], p[1], t), p12 = lerp(p[1], p[2], t), m = lerp(p01, p12, t);
        F2 q0[3] = {p[0], {p01.x, m.y}, m}, q1[3] = {m, {p12.x, m.y}, p[2]};
        add_quad(q0);
        add_quad(q1);
        return;
      }
      p[1].y = std::abs(ya - yb) < std::abs(yb - yc) ? ya : yc;
    }
    add_quad(p);
  }

  void cubic(Point a, Point b, Point c, Point d) {
    const F2 p[4] = {f2(a), f2(b), f2(c), f2(d)};
    float ts[2];
    const int n = cubic_extrema(p[0].y, p[1].y, p[2].y, p[3].y, ts);
    if (n == 0) {
      add_cubic(p);
      return;
    }
    F2 first[4], rest[4];
    chop_cubic(p, ts[0], first, rest);
    first[2].y = first[3].y;
    rest[1].y = rest[0].y;
    if (n == 1) {
      add_cubic(first);
      add_cubic(rest);
      return;
    }
    const float t2 = (ts[1] - ts[0]) / (1 - ts[0]);
    F2 second[4], third[4];
    chop_cubic(rest, t2, second, third);
    second[2].y = second[3].y;
    third[1].y = third[0].y;
    add_cubic(first);
    add_cubic(second);
    add_cubic(third);
  }

 // The pieces below also serve the clipper.
  struct F2 {
    float x, y;
  };
  static F2 f2(Point p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }
  static F2 lerp(F2 a, F2 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
  static bool unit_divide(float num, float den, float& t) {
    if (num < 0) {
      num = -num;
      den = -den;
    }
    if (den == 0 || num == 0 || num >= den) return false;
    const float r = num / den;
    if (std::isnan(r) || r == 0) return false;
    t = r;
    return true;
  }
  static int cubic_extrema(float a, float b, float c, float d, float ts[2]) {
    const float A = d - a + 3 * (b - c), B = 2 * (a - b - b + c), C = b - a;
    int n = 0;
    if (A == 0) return unit_divide(-C, B, ts[0]) ? 1 : 0;
    double dr = double(B) * B - 4 * double(A) * C;
    if (dr < 0) return 0;
    const float R = static_cast<float>(std::sqrt(dr));
    if (!std::isfinite(R)) return 0;
    const float Q = B < 0 ? -(B - R) / 2 : -(B + R) / 2;
    if (unit_divide(Q, A, ts[n])) ++n;
    if (unit_divide(C, Q, ts[n])) ++n;
    if (n == 2) {
      if (ts[0] > ts[1]) std::swap(ts[0], ts[1]);
      else if (ts[0] == ts[1]) n = 1;
    }
    return n;
  }
  static void chop_cubic(const F2 p[4], float t, F2 first[4], F2 rest[4]) {
    const F2 ab = lerp(p[0], p[1], t), bc = lerp(p[1], p[2], t), cd = lerp(p[2], p[3], t);
    const F2 abc = lerp(ab, bc, t), bcd = lerp(bc, cd, t), m = lerp(abc, bcd, t);
    first[0] = p[0];
    first[1] = ab;
    first[2] = abc;
    first[3] = m;
    rest[0] = m;
    rest[1] = bcd;
    rest[2] = cd;
    rest[3] = p[3];
  }
  static int dot6_round(int32_t v) { return (v + 32) >> 6; }
  static int steps_shift(int32_t dx, int32_t dy) {
    dx = std::abs(dx);
    dy = std::abs(dy);
    int32_t dist = dx > dy ? dx + (dy >> 1) : dy + (dx >> 1);
    dist = (dist + 16) >> 5;
    int bits = 0;
    while (bits < 32 && (uint32_t(dist) >> bits) != 0) ++bits;
    return bits >> 1;
  }

  void add_quad(const F2 p[3]) {
    int32_t x0 = static_cast<int32_t>(p[0].x * 256.f), y0 = static_cast<int32_t>(p[0].y * 256.f);
    const int32_t x1 = static_cast<int32_t>(p[1].x * 256.f), y1 = static_cast<int32_t>(p[1].y * 256.f);
    int32_t x2 = static_cast<int32_t>(p[2].x * 256.f), y2 = static_cast<int32_t>(p[2].y * 256.f);
    int winding = 1;
    if (y0 > y2) {
      std::swap(x0, x2);
      std::swap(y0, y2);
      winding = -1;
    }
    if (dot6_round(y0) == dot6_round(y2)) return;
    int shift = steps_shift(((x1 * 2) - x0 - x2) >> 2, ((y1 * 2) - y0 - y2) >> 2);
    if (shift == 0) shift = 1;
    else if (shift > 6) shift = 6;
    ScanEdge e;
    e.winding = winding;
    e.curve_count = 1 << shift;
    e.curve_shift = shift - 1;
    Fixed A = (x0 - x1 - x1 + x2) * (1 << 9), B = (x1 - x0) * (1 << 10);
    e.cx = x0 * (1 << 10);
    e.cdx = B + (A >> shift);
    e.cddx = A >> (shift - 1);
    A = (y0 - y1 - y1 + y2) * (1 << 9);
    B = (y1 - y0) * (1 << 10);
    e.cy = y0 * (1 << 10);
    e.cdy = B + (A >> shift);
    e.cddy = A >> (shift - 1);
    e.last_x = x2 * (1 << 10);
    e.last_y = y2 * (1 << 10);
    e.cx = (e.cx >> 2) - (ox_ << 16);
    e.cy = snap_quarter((e.cy >> 2) - (oy_ << 16));
    e.cdx >>= 2;
    e.cdy >>= 2;
    e.cddx >>= 2;
    e.cddy >>= 2;
    e.last_x = (e.last_x >> 2) - (ox_ << 16);
    e.last_y = snap_quarter((e.last_y >> 2) - (oy_ << 16));
    e.snapped_x = e.cx;
    e.snapped_y = e.cy;
    if (!e.update_quad()) return;
    e.order = static_cast<int32_t>(edges_.size());
    edges_.push_back(e);
  }

  static int32_t cubic_delta(int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t one = wrap32((int64_t{a} * 8 - int64_t{b} * 15 + int64_t{c} * 6 + d) * 19) >> 9;
    const int32_t two = wrap32((int64_t{a} + int64_t{b} * 6 - int64_t{c} * 15 + int64_t{d} * 8) * 19) >> 9;
    return std::max(std::abs(one), std::abs(two));
  }

  void add_cubic(const F2 p[4]) {
    int32_t x[4], y[4];
    for (int i = 0; i < 4; ++i) {
      x[i] = static_cast<int32_t>(p[i].x * 256.f);
      y[i] = static_cast<int32_t>(p[i].y * 256.f);
    }
    int winding = 1;
    if (y[0] > y[3]) {
      std::swap(x[0], x[3]);
      std::swap(x[1], x[2]);
      std::swap(y[0], y[3]);
      std::swap(y[1], y[2]);
      winding = -1;
    }
    if (dot6_round(y[0]) == dot6_round(y[3])) return;
    int shift = steps_shift(cubic_delta(x[0], x[1], x[2], x[3]), cubic_delta(y[0], y[1], y[2], y[3])) + 1;
    if (shift > 6) shift = 6;
    int up = 6, down = shift + up - 10;
    if (down < 0) {
      down = 0;
      up = 10 - shift;
    }
    ScanEdge e;
    e.winding = winding;
    e.curve_count = -(1 << shift);
    e.curve_shift = shift;
    e.cubic_shift = down;
    auto setup = [&](const int32_t* v, Fixed& c0, Fixed& d1, Fixed& d2, Fixed& d3, Fixed& last) {
      const Fixed B = (3 * (v[1] - v[0])) * (1 << up);
      const Fixed C = (3 * (v[0] - v[1] - v[1] + v[2])) * (1 << up);
      const Fixed D = (v[3] + 3 * (v[1] - v[2]) - v[0]) * (1 << up);
      c0 = v[0] * (1 << 10);
      d1 = B + (C >> shift) + (D >> (2 * shift));
      d2 = 2 * C + ((3 * D) >> (shift - 1));
      d3 = (3 * D) >> (shift - 1);
      last = v[3] * (1 << 10);
    };
    setup(x, e.cx, e.cdx, e.cddx, e.cdddx, e.last_x);
    setup(y, e.cy, e.cdy, e.cddy, e.cdddy, e.last_y);
    e.cx = (e.cx >> 2) - (ox_ << 16);
    e.cy = snap_quarter((e.cy >> 2) - (oy_ << 16));
    e.cdx >>= 2;
    e.cdy >>= 2;
    e.cddx >>= 2;
    e.cddy >>= 2;
    e.cdddx >>= 2;
    e.cdddy >>= 2;
    e.last_x = (e.last_x >> 2) - (ox_ << 16);
    e.last_y = snap_quarter((e.last_y >> 2) - (oy_ << 16));
    e.snapped_y = e.cy;
    if (!e.update_cubic()) return;
    e.order = static_cast<int32_t>(edges_.size());
    edges_.push_back(e);
  }

 private:
  std::vector<ScanEdge>& edges_;
  Fixed ox_, oy_;
};

// Curves of a path reaching beyond the box are clipped to it as browsers clip them, in single
// precision: split where they turn in y and then in x, cut at the box's top and bottom, and
// the parts beside it replaced by lines down its side. Pieces inside stay curves, stepped as
// any other.
class CurveClipper {
  using F2 = CurveEdges::F2;

 public:
  // `side(x, y0, y1)` takes a vertical line, drawn from y0 to y1.
  template <typename Side, typename Line>
  CurveClipper(CurveEdges& curves, float l, float t, float r, float b, Side&& side, Line&& line)
      : curves_(curves), l_(l), t_(t), r_(r), b_(b), side_(std::forward<Side>(side)), line_(std::forward<Line>(line)) {}

  void quad(Point a, Point b, Point c) {
    const F2 p[3] = {f2(a), f2(b), f2(c)};
    const float top = std::min({p[0].y, p[1].y, p[2].y}), bottom = std::max({p[0].y, p[1].y, p[2].y});
    if (top >= b_ || bottom <= t_) return;
    F2 mono_y[5];
    const int ny = chop_quad_extrema(p, mono_y, &F2::y);
    for (int i = 0; i <= ny; ++i) {
      F2 mono_x[5];
      const int nx = chop_quad_extrema(&mono_y[i * 2], mono_x, &F2::x);
      for (int j = 0; j <= nx; ++j) clip_mono_quad(&mono_x[j * 2]);
    }
  }

  void cubic(Point a, Point b, Point c, Point d) {
    const F2 p[4] = {f2(a), f2(b), f2(c), f2(d)};
    const float top = std::min({p[0].y, p[1].y, p[2].y, p[3].y}), bottom = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
    if (top >= b_ || bottom <= t_) return;
    F2 mono_y[10];
    const int ny = chop_cubic_extrema(p, mono_y, &F2::y);
    for (int i = 0; i <= ny; ++i) {
      F2 mono_x[10];
      const int nx = chop_cubic_extrema(&mono_y[i * 3], mono_x, &F2::x);
      for (int j = 0; j <= nx; ++j) clip_mono_cubic(&mono_x[j * 3]);
    }
  }

 private:
  static F2 f2(Point p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }
  static bool not_monotonic(float a, float b, float c) {
    const float ab = a - b;
    float bc = b - c;
    if (ab < 0) bc = -bc;
    return ab == 0 || bc < 0;
  }
  static void chop_quad(const F2 p[3], float t, F2 out[5]) {
    const F2 p01 = CurveEdges::lerp(p[0], p[1], t), p12 = CurveEdges::lerp(p[1], p[2], t);
    out[0] = p[0];
    out[1] = p01;
    out[2] = CurveEdges::lerp(p01, p12, t);
    out[3] = p12;
    out[4] = p[2];
  }
  // Splits a quadratic where it turns along one axis; its pieces meet flat on that axis.
  static int chop_quad_extrema(const F2 p[3], F2 out[5], float F2::*axis) {
    float a = p[0].*axis, b = p[1].*axis;
    const float c = p[2].*axis;
    if (not_monotonic(a, b, c)) {
      float t;
      if (CurveEdges::unit_divide(a - b, a - b - b + c, t)) {
        chop_quad(p, t, out);
        out[1].*axis = out[3].*axis = out[2].*axis;
        return 1;
      }
      b = std::abs(a - b) < std::abs(b - c) ? a : c;
    }
    out[0] = p[0];
    out[1] = p[1];
    out[1].*axis = b;
    out[2] = p[2];
    return 0;
  }
  static int chop_cubic_extrema(const F2 p[4], F2 out[10], float F2::*axis) {
    float ts[2];
    const int n = CurveEdges::cubic_extrema(p[0].*axis, p[1].*axis, p[2].*axis, p[3].*axis, ts);
    if (n == 0) {
      std::copy(p, p + 4, out);
      return 0;
    }
    F2 rest[4];
    CurveEdges::chop_cubic(p, ts[0], out, rest);
    if (n == 2) {
      CurveEdges::chop_cubic(rest, (ts[1] - ts[0]) / (1 - ts[0]), out + 3, out + 6);
      out[5].*axis = out[7].*axis = out[6].*axis;
    } else {
      std::copy(rest, rest + 4, out + 3);
    }
    out[2].*axis = out[4].*axis = out[3].*axis;
    return n;
  }
  // The t where a quadratic monotonic on the axis reaches `target`.
  static bool quad_at(const F2 p[3], float F2::*axis, float target, float& t) {
    const float c0 = p[0].*axis, c1 = p[1].*axis, c2 = p[2].*axis;
    const float A = c0 - c1 - c1 + c2, B = 2 * (c1 - c0), C = c0 - target;
    if (A == 0) return CurveEdges::unit_divide(-C, B, t);
    double dr = double(B) * B - 4 * double(A) * C;
    if (dr < 0) return false;
    const float R = static_cast<float>(std::sqrt(dr));
    if (!std::isfinite(R)) return false;
    const float Q = B < 0 ? -(B - R) / 2 : -(B + R) / 2;
    float roots[2];
    int n = 0;
    if (CurveEdges::unit_divide(Q, A, roots[n])) ++n;
    if (CurveEdges::unit_divide(C, Q, roots[n])) ++n;
    if (n == 0) return false;
    t = n == 2 ? std::min(roots[0], roots[1]) : roots[0];
    return true;
  }
  // The same for a cubic, found in double precision; then split in single precision.
  static void chop_cubic_at(const F2 p[4], float F2::*axis, float target, F2 out[7]) {
    const double c0 = p[0].*axis, c1 = p[1].*axis, c2 = p[2].*axis, c3 = p[3].*axis;
    auto at = [&](double t) {
      const double u = 1 - t;
      return u * u * u * c0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * c3;
    };
    const bool rising = c3 >= c0;
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
      const double mid = (lo + hi) / 2;
      if ((at(mid) < target) == rising) lo = mid;
      else hi = mid;
    }
    const float t = static_cast<float>((lo + hi) / 2);
    if (t <= 0 || t >= 1) {
      std::copy(p, p + 4, out);
      std::fill(out + 4, out + 7, p[3]);
      return;
    }
    CurveEdges::chop_cubic(p, t, out, out + 3);
  }
  void vline(float x, float y0, float y1, bool reverse) {
    if (reverse) std::swap(y0, y1);
    side_(x, y0, y1);
  }
  // A piece whose points reach too far for the fixed-point steps (a cubic's control points
  // can lie far beyond its clipped ends) is drawn as its chord, as browsers draw curves too
  // large for their arithmetic.
  static bool steppable(const F2* p, int n) {
    for (int i = 0; i < n; ++i)
      if (!(std::abs(p[i].x) < 8000.f) || !(std::abs(p[i].y) < 8000.f)) return false;
    return true;
  }
  void add_quad(F2 p[3], bool reverse) {
    if (reverse) std::swap(p[0], p[2]);
    if (steppable(p, 3)) curves_.add_quad(p);
    else line_(p[0].x, p[0].y, p[2].x, p[2].y);
  }
  void add_cubic(F2 p[4], bool reverse) {
    if (reverse) {
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    }
    if (steppable(p, 4)) curves_.add_cubic(p);
    else line_(p[0].x, p[0].y, p[3].x, p[3].y);
  }

  void clip_mono_quad(const F2 src[3]) {
    F2 p[3];
    bool reverse = src[0].y > src[2].y;
    for (int i = 0; i < 3; ++i) p[i] = reverse ? src[2 - i] : src[i];
    if (p[2].y <= t_ || p[0].y >= b_) return;
    F2 tmp[5];
    float t;
    if (p[0].y < t_) {
      if (quad_at(p, &F2::y, t_, t)) {
        chop_quad(p, t, tmp);
        tmp[2].y = t_;
        tmp[3].y = std::max(tmp[3].y, t_);
        p[0] = tmp[2];
        p[1] = tmp[3];
      } else {
        for (F2& q : p) q.y = std::max(q.y, t_);
      }
    }
    if (p[2].y > b_) {
      if (quad_at(p, &F2::y, b_, t)) {
        chop_quad(p, t, tmp);
        tmp[1].y = std::min(tmp[1].y, b_);
        tmp[2].y = b_;
        p[1] = tmp[1];
        p[2] = tmp[2];
      } else {
        for (F2& q : p) q.y = std::min(q.y, b_);
      }
    }
    if (p[0].x > p[2].x) {
      std::swap(p[0], p[2]);
      reverse = !reverse;
    }
    if (p[2].x <= l_) return vline(l_, p[0].y, p[2].y, reverse);
    if (p[0].x >= r_) return vline(r_, p[0].y, p[2].y, reverse);
    if (p[0].x < l_) {
      if (quad_at(p, &F2::x, l_, t)) {
        chop_quad(p, t, tmp);
        vline(l_, tmp[0].y, tmp[2].y, reverse);
        tmp[2].x = l_;
        tmp[3].x = std::max(tmp[3].x, l_);
        p[0] = tmp[2];
        p[1] = tmp[3];
      } else {
        return vline(l_, p[0].y, p[2].y, reverse);
      }
    }
    if (p[2].x > r_) {
      if (quad_at(p, &F2::x, r_, t)) {
        chop_quad(p, t, tmp);
        tmp[1].x = std::min(tmp[1].x, r_);
        tmp[2].x = r_;
        add_quad(tmp, reverse);
        vline(r_, tmp[2].y, tmp[4].y, reverse);
      } else {
        p[1].x = std::min(p[1].x, r_);
        add_quad(p, reverse);
        vline(r_, p[0].y, p[2].y, reverse);
      }
      return;
    }
    add_quad(p, reverse);
  }

  void clip_mono_cubic(const F2 src[4]) {
    F2 p[4];
    bool reverse = src[0].y > src[3].y;
    for (int i = 0; i < 4; ++i) p[i] = reverse ? src[3 - i] : src[i];
    if (p[3].y <= t_ || p[0].y >= b_) return;
    F2 tmp[7];
    if (p[0].y < t_) {
      chop_cubic_at(p, &F2::y, t_, tmp);
      tmp[3].y = t_;
      tmp[4].y = std::max(tmp[4].y, t_);
      p[0] = tmp[3];
      p[1] = tmp[4];
      p[2] = tmp[5];
    }
    if (p[3].y > b_) {
      chop_cubic_at(p, &F2::y, b_, tmp);
      tmp[3].y = b_;
      tmp[2].y = std::min(tmp[2].y, b_);
      p[1] = tmp[1];
      p[2] = tmp[2];
      p[3] = tmp[3];
    }
    if (p[0].x > p[3].x) {
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
      reverse = !reverse;
    }
    if (p[3].x <= l_) return vline(l_, p[0].y, p[3].y, reverse);
    if (p[0].x >= r_) return vline(r_, p[0].y, p[3].y, reverse);
    if (p[0].x < l_) {
      chop_cubic_at(p, &F2::x, l_, tmp);
      vline(l_, tmp[0].y, tmp[3].y, reverse);
      tmp[3].x = l_;
      tmp[4].x = std::max(tmp[4].x, l_);
      p[0] = tmp[3];
      p[1] = tmp[4];
      p[2] = tmp[5];
    }
    if (p[3].x > r_) {
      chop_cubic_at(p, &F2::x, r_, tmp);
      tmp[3].x = r_;
      tmp[2].x = std::min(tmp[2].x, r_);
      add_cubic(tmp, reverse);
      vline(r_, tmp[3].y, tmp[6].y, reverse);
      return;
    }
    add_cubic(p, reverse);
  }

  CurveEdges& curves_;
  float l_, t_, r_, b_;
  std::function<void(float, float, float)> side_;
  std::function<void(float, float, float, float)> line_;
};

// The rectangle a path of one upright rectangle outlines (any position), if it is one.
bool upright_rect(const Path& path, float& l, float& t, float& r, float& b) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  size_t n = verbs.size();
  while (n > 0 && verbs[n - 1] == Verb::Move) --n;  // a trailing move adds nothing
  if (n < 4 || n > 6 || verbs[0] != Verb::Move) return false;
  size_t lines = 0;
  for (size_t i = 1; i < n; ++i) {
    if (verbs[i] == Verb::Line) ++lines;
    else if (verbs[i] != Verb::Close || i + 1 != n) return false;
  }
  if (lines < 3 || lines > 4) return false;
  float x[5], y[5];
  for (size_t i = 0; i <= lines; ++i) {
    x[i] = static_cast<float>(pts[i].x);
    y[i] = static_cast<float>(pts[i].y);
  }
  if (lines == 4 && (x[4] != x[0] || y[4] != y[0])) return false;
  const bool h0 = y[0] == y[1];
  for (size_t i = 0; i < 4; ++i) {
    const size_t j = (i + 1) % 4;
    const bool horizontal = y[i] == y[j] && x[i] != x[j], vertical = x[i] == x[j] && y[i] != y[j];
    if (!((i % 2 == 0) == h0 ? horizontal : vertical)) return false;
  }
  l = std::min(x[0], x[2]);
  r = std::max(x[0], x[2]);
  t = std::min(y[0], y[2]);
  b = std::max(y[0], y[2]);
  return true;
}

Mask rasterize_in_box(const Path& device_path, FillRule rule, IRect limit, bool clip_mask, IRect clip, bool runs = false) {
  Mask mask;
  float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const Point& p : device_path.points()) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return mask;
    minx = std::min(minx, static_cast<float>(p.x));
    miny = std::min(miny, static_cast<float>(p.y));
    maxx = std::max(maxx, static_cast<float>(p.x));
    maxy = std::max(maxy, static_cast<float>(p.y));
  }
  if (!(minx <= maxx)) return mask;
  const double ix0 = std::floor(double(minx)), iy0 = std::floor(double(miny));
  const double ix1 = std::ceil(double(maxx)), iy1 = std::ceil(double(maxy));
  const double bx0 = std::max<double>(limit.x, ix0), by0 = std::max<double>(limit.y, iy0);
  const double bx1 = std::min<double>(double(limit.x) + limit.w, ix1), by1 = std::min<double>(double(limit.y) + limit.h, iy1);
  if (bx1 <= bx0 || by1 <= by0) return mask;
  mask.bounds = {static_cast<int32_t>(bx0), static_cast<int32_t>(by0), static_cast<int32_t>(bx1 - bx0),
                 static_cast<int32_t>(by1 - by0)};
  const int32_t w = mask.bounds.w, h = mask.bounds.h;
  const Fixed ox = mask.bounds.x, oy = mask.bounds.y;
  // Small paths gather coverage in a byte mask of their box, others row by row; clip masks
  // always row by row.
  const bool small = !clip_mask && ix1 - ix0 <= 32 && (int64_t(ix1 - ix0 + 3) / 4 * 4) * (iy1 - iy0) <= 1024;
  // A small upright rectangle at least three pixels wide takes its partial rows and columns
  // from the covered fraction, cut down to 255ths and snapped near 0 and 255.
  if (float l, t, r, b; small && ix1 - ix0 >= 3 && upright_rect(device_path, l, t, r, b)) {
    auto to_alpha = [](float a) {
      const int v = static_cast<int>(a * 255);
      return static_cast<uint8_t>(v > 247 ? 255 : (v < 8 ? 0 : v));
    };
    const int32_t bl = static_cast<int32_t>(ix0), bt = static_cast<int32_t>(iy0);
    const int32_t bw = static_cast<int32_t>(ix1 - ix0), bh = static_cast<int32_t>(iy1 - iy0);
    const float pl = static_cast<float>(bl + 1) - l, pr = r - static_cast<float>(bl + bw - 1);
    float pt = static_cast<float>(bt + 1) - t;
    const float pb = b - static_cast<float>(bt + bh - 1);
    if (bh == 1) pt = b - t;
    mask.alpha.assign(static_cast<size_t>(int64_t{w} * h), 0);
    auto row = [&](int32_t y, float part) {
      if (y < mask.bounds.y || y >= mask.bounds.y + h) return;
      uint8_t* o = &mask.alpha[static_cast<size_t>(int64_t{y - mask.bounds.y} * w)];
      for (int32_t x = std::max(bl, mask.bounds.x); x < std::min(bl + bw, mask.bounds.x + w); ++x) {
        const float cover = x == bl ? pl * part : (x == bl + bw - 1 ? pr * part : part);
        o[x - mask.bounds.x] = to_alpha(cover);
      }
    };
    row(bt, pt);
    for (int32_t y = bt + 1; y < bt + bh - 1; ++y) row(y, 1.f);
    if (bh > 1) row(bt + bh - 1, pb);
    return mask;
  }

  thread_local std::vector<ScanEdge> edge_store;
  std::vector<ScanEdge>& edges = edge_store;
  edges.clear();
  auto add_edge = [&](double ax, double ay, double bx, double by) {
    // Clipping a curve with points far beyond single precision can leave no number at all.
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    const float fax = static_cast<float>(ax), fay = static_cast<float>(ay);
    const float fbx = static_cast<float>(bx), fby = static_cast<float>(by);
    Fixed x0 = wrap32(int64_t{to_fixed(fax)} - (int64_t{ox} << 16)), y0 = snap_quarter(wrap32(int64_t{to_fixed(fay)} - (int64_t{oy} << 16)));
    Fixed x1 = wrap32(int64_t{to_fixed(fbx)} - (int64_t{ox} << 16)), y1 = snap_quarter(wrap32(int64_t{to_fixed(fby)} - (int64_t{oy} << 16)));
    int winding = 1;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      winding = -1;
    }
    const int32_t dy6 = (y1 - y0) >> 10;
    if (dy6 == 0) return;
    const int32_t dx6 = static_cast<int32_t>((int64_t{x1} - x0) >> 10);
    const Fixed slope = quick_dot6_div(dx6, dy6);
    const Fixed abs_slope = slope < 0 ? wrap32(-int64_t{slope}) : slope;
    ScanEdge e;
    e.x = e.upper_x = x0;
    e.dx = slope;
    e.y = e.upper_y = y0;
    e.lower_y = y1;
    e.dy = (dx6 == 0 || slope == 0) ? kFixedMax
                                   : (abs_slope < 1024 ? dot6_inverse(abs_slope) : static_cast<Fixed>(std::abs(int64_t{quick_dot6_div(dy6, dx6)})));
    e.winding = winding;
    e.order = static_cast<int32_t>(edges.size());
    edges.push_back(e);
  };
  // Lines are cut to the box: parts above and below go, parts beside it run down its side.
  const double cx0 = bx0, cx1 = bx1, cy0 = by0, cy1 = by1;
  auto line = [&](Point a, Point b) {
    double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
    if (y0 == y1) return;
    if (std::max(y0, y1) <= cy0 || std::min(y0, y1) >= cy1) return;
    auto at_y = [&](double yc) { return x0 + (x1 - x0) * (yc - y0) / (y1 - y0); };
    double ya = y0, xa = x0, yb = y1, xb = x1;
    if (ya < cy0) { xa = at_y(cy0); ya = cy0; }
    if (ya > cy1) { xa = at_y(cy1); ya = cy1; }
    if (yb < cy0) { xb = at_y(cy0); yb = cy0; }
    if (yb > cy1) { xb = at_y(cy1); yb = cy1; }
    double xs[4] = {xa, 0, 0, 0}, ys[4] = {ya, 0, 0, 0};
    int n = 1;
    double ts[2];
    int nt = 0;
    if ((xa < cx0) != (xb < cx0) && xa != xb) ts[nt++] = (cx0 - xa) / (xb - xa);
    if ((xa > cx1) != (xb > cx1) && xa != xb) ts[nt++] = (cx1 - xa) / (xb - xa);
    if (nt == 2 && ts[0] > ts[1]) std::swap(ts[0], ts[1]);
    for (int i = 0; i < nt; ++i) {
      xs[n] = xa + (xb - xa) * ts[i];
      ys[n] = ya + (yb - ya) * ts[i];
      ++n;
    }
    xs[n] = xb;
    ys[n] = yb;
    ++n;
    for (int i = 0; i + 1 < n; ++i)
      add_edge(std::clamp(xs[i], cx0, cx1), ys[i], std::clamp(xs[i + 1], cx0, cx1), ys[i + 1]);
  };
  // Curves are stepped as browsers step them when the path lies inside the box; a path
  // reaching beyond it is cut into lines first, so the cut can follow the box's sides.
  const bool inside = ix0 >= bx0 && iy0 >= by0 && ix1 <= bx1 && iy1 <= by1 && ix1 - ix0 < 8000 && iy1 - iy0 < 8000 &&
                      std::abs(ix0) < 8000 && std::abs(iy0) < 8000 && std::abs(ix1) < 8000 && std::abs(iy1) < 8000;
  if (inside) {
    CurveEdges curves(edges, ox, oy);
    for_each_segment(
        device_path, line, [&](Point p0, Point p1, Point p2) { curves.quad(p0, p1, p2); },
        [&](Point p0, Point p1, Point p2, Point p3) { curves.cubic(p0, p1, p2, p3); });
  } else if (bx1 - bx0 < 8000 && by1 - by0 < 8000 && std::abs(bx0) < 8000 && std::abs(by0) < 8000 &&
             std::abs(bx1) < 8000 && std::abs(by1) < 8000) {
    CurveEdges curves(edges, ox, oy);
    CurveClipper clipper(curves, static_cast<float>(cx0), static_cast<float>(cy0), static_cast<float>(cx1),
                         static_cast<float>(cy1), [&](float x, float y0, float y1) { add_edge(x, y0, x, y1); },
                         [&](float x0, float y0, float x1, float y1) { add_edge(x0, y0, x1, y1); });
    for_each_segment(
        device_path, line, [&](Point p0, Point p1, Point p2) { clipper.quad(p0, p1, p2); },
        [&](Point p0, Point p1, Point p2, Point p3) { clipper.cubic(p0, p1, p2, p3); });
  } else {
    for_each_edge(device_path, 0.25, true, line);
  }

  if (edges.empty()) {
    mask.alpha.assign(static_cast<size_t>(int64_t{w} * h), 0);
    return mask;
  }
  // Sorted by top, then x, then slope (then the order they came in), on copies of the keys.
  struct Key {
    int64_t top_x;
    int64_t dx_order;
    ScanEdge* edge;
  };
  thread_local std::vector<Key> key_store;
  std::vector<Key>& keys = key_store;
  keys.resize(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const ScanEdge& e = edges[i];
    keys[i] = {int64_t{e.upper_y} * (int64_t{1} << 32) + (int64_t{e.x} - INT32_MIN),
               int64_t{e.dx} * (int64_t{1} << 32) + e.order, &edges[i]};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.top_x != b.top_x ? a.top_x < b.top_x : a.dx_order < b.dx_order;
  });
  thread_local std::vector<ScanEdge*> list_store;
  std::vector<ScanEdge*>& list = list_store;
  list.resize(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) list[i] = keys[i].edge;
  ScanEdge head, tail;
  head.upper_y = head.lower_y = kFixedMin;
  head.x = head.upper_x = kFixedMin;
  head.dy = kFixedMax;
  tail.upper_y = tail.lower_y = kFixedMax;
  tail.x = tail.upper_x = kFixedMax;
  tail.dy = kFixedMax;
  head.next = list.front();
  list.front()->prev = &head;
  for (size_t i = 1; i < list.size(); ++i) {
    list[i - 1]->next = list[i];
    list[i]->prev = list[i - 1];
  }
  list.back()->next = &tail;
  tail.prev = list.back();
  // A convex outline never sums past full coverage, so its rows add without saturating.
  const bool convex = list.size() >= 2 && convex_outline(device_path);
  ScanSink sink(w, h, small, !convex, runs);
  Scan scan(sink);
  // Coverage gathered in a small mask stops at the shape's own box. Wider shapes are bounded by
  // the clip instead, so an edge that steps a hair past the box keeps its slope through the
  // last pixel (as browsers cover it); only a side where the clip cuts the box stops there.
  const bool open_sides = !small && !clip_mask;
  const Fixed left_clip = open_sides && clip.x < mask.bounds.x ? -kFixedOne : 0;
  const Fixed rite_clip = open_sides && int64_t{clip.x} + clip.w > int64_t{mask.bounds.x} + w ? (w + 1) << 16 : w << 16;
  if (convex) {
    scan.walk_convex(&head, 0, h, 0, w << 16);
  } else {
    const bool skip_crossings = device_path.points().size() > static_cast<size_t>(h) * 2;
    scan.walk(&head, &tail, rule == FillRule::EvenOdd, 0, h, left_clip, rite_clip, clip_mask, skip_crossings);
  }
  mask.alpha = sink.finish();
  mask.breaks = sink.take_breaks();
  return mask;
}

// Shapes are covered whole (within `cover`) and then cut to the limit, so a shape's pixels do
// not depend on the part of the surface being drawn (a repainted region matches the full
// paint). Clip masks without a cover are cut to the limit first, as Chromium cuts a clip to
// the clip it narrows; so are shapes far larger than the limit, which would otherwise cost
// their whole box.
Mask rasterize_as_canvas(const Path& device_path, FillRule rule, IRect limit, bool clip_mask, std::optional<IRect> cover,
                         bool own_box) {
  if (clip_mask && !cover) return rasterize_in_box(device_path, rule, limit, true, limit, true);
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const Point& p : device_path.points()) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    minx = std::min(minx, to_single(p.x));
    miny = std::min(miny, to_single(p.y));
    maxx = std::max(maxx, to_single(p.x));
    maxy = std::max(maxy, to_single(p.y));
  }
  if (!(minx <= maxx)) return {};
  double x0 = std::floor(minx), y0 = std::floor(miny), x1 = std::ceil(maxx), y1 = std::ceil(maxy);
  if (cover) {
    x0 = std::max<double>(x0, cover->x);
    y0 = std::max<double>(y0, cover->y);
    x1 = std::min<double>(x1, double(cover->x) + cover->w);
    y1 = std::min<double>(y1, double(cover->y) + cover->h);
    if (x1 <= x0 || y1 <= y0) return {};
  }
  const double area = (x1 - x0) * (y1 - y0), limit_area = double(limit.w) * limit.h;
  const bool whole = area <= std::max(4 * limit_area, double(1 << 22)) && x0 > -30000 && y0 > -30000 && x1 < 30000 && y1 < 30000;
  if (!whole) return rasterize_in_box(device_path, rule, limit, clip_mask, limit);
  const IRect box{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
  Mask full;
  if (own_box) {
    // A glyph is covered in its own mask: its points are taken to the mask's corner before they
    // go to single precision, so they keep the precision of small numbers.
    const IRect local{0, 0, box.w, box.h};
    full = rasterize_in_box(device_path.transformed(Matrix{1, 0, 0, 1, -x0, -y0}), rule, local, clip_mask, local);
    full.bounds.x += box.x;
    full.bounds.y += box.y;
  } else {
    full = rasterize_in_box(device_path, rule, box, clip_mask, limit);
  }
  const IRect keep = intersect(full.bounds, limit);
  if (keep.x == full.bounds.x && keep.y == full.bounds.y && keep.w == full.bounds.w && keep.h == full.bounds.h) return full;
  Mask out;
  if (keep.w <= 0 || keep.h <= 0) return out;
  out.bounds = keep;
  out.alpha.resize(static_cast<size_t>(int64_t{keep.w} * keep.h));
  for (int32_t y = 0; y < keep.h; ++y)
    std::memcpy(&out.alpha[static_cast<size_t>(int64_t{y} * keep.w)],
                &full.alpha[static_cast<size_t>(int64_t{y + keep.y - full.bounds.y} * full.bounds.w + (keep.x - full.bounds.x))],
                static_cast<size_t>(keep.w));
  return out;
}

}  // namespace

int winding_at(const Path& device_path, Point p, double tolerance, bool* on_edge) {
  int winding = 0;
  // Upward edges that pass left of the point count one way, downward ones the other; an edge
  // holds its upper end and not its lower one, so a vertex is counted once.
  for_each_edge(device_path, tolerance, false, [&](Point a, Point b) {
    if (on_edge && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
        p.y <= std::max(a.y, b.y) && (b.x - a.x) * (p.y - a.y) == (b.y - a.y) * (p.x - a.x))
      *on_edge = true;
    if (a.y == b.y) return;
    const int dir = a.y < b.y ? 1 : -1;
    const Point lo = a.y < b.y ? a : b, hi = a.y < b.y ? b : a;
    if (!(p.y >= lo.y && p.y < hi.y)) return;
    const double x = lo.x + (p.y - lo.y) * (hi.x - lo.x) / (hi.y - lo.y);
    if (x < p.x) winding += dir;
  });
  return winding;
}

Mask rasterize(const Path& device_path, FillRule rule, IRect limit, double tolerance, EdgeModel model,
               std::optional<IRect> cover) {
  Mask mask;
  if (IRect r; pixel_aligned_rect(device_path, r)) {
    mask.bounds = intersect(r, limit);
    mask.alpha.assign(static_cast<size_t>(int64_t{mask.bounds.w} * mask.bounds.h), 255);
    return mask;
  }
  if (model != EdgeModel::Area)
    return rasterize_as_canvas(device_path, rule, limit, model == EdgeModel::ClipRows, cover, model == EdgeModel::GlyphRows);
  // Curves stay inside their control points' box, so that box bounds the coverage.
  if (!pixel_box(device_path, limit, mask.bounds)) return mask;
  const double bx0 = mask.bounds.x, by0 = mask.bounds.y;
  Accumulator acc(mask.bounds.w, mask.bounds.h, model == EdgeModel::Rows);
  // Browser canvases cut the curves of paths they cover into a power-of-two number of lines
  // a quarter pixel from the curve; the same cut puts the corners where theirs are.
  const bool rows = model == EdgeModel::Rows;
  const double tol = rows ? 0.25 : tolerance;
  for_each_edge(device_path, tol, rows, [&](Point a, Point b) { acc.line(a.x - bx0, a.y - by0, b.x - bx0, b.y - by0); });
  mask.alpha.resize(static_cast<size_t>(int64_t{mask.bounds.w} * mask.bounds.h));
  acc.resolve(rule, mask.alpha.data());
  return mask;
}

Mask rasterize_union(const Path& device_path, IRect limit) {
  Mask mask;
  if (!pixel_box(device_path, limit, mask.bounds)) return mask;
  const double bx0 = mask.bounds.x, by0 = mask.bounds.y;
  struct Edge {
    double x0, y0, x1, y1;  // y0 < y1, both on quarter rows
    int dir;
  };
  std::vector<Edge> edges;
  auto snap = [](double y) { return std::floor(y * 4 + 0.5) * 0.25; };
  for_each_edge(device_path, 0.25, true, [&](Point a, Point b) {
    const double ya = snap(a.y - by0), yb = snap(b.y - by0);
    if (ya == yb) return;
    const double xa = a.x - bx0, xb = b.x - bx0;
    // x where the edge crosses its snapped ends, along the original line.
    auto x_at = [&](double y) { return xa + (xb - xa) * ((y + by0) - a.y) / (b.y - a.y); };
    if (ya < yb) edges.push_back({x_at(ya), ya, x_at(yb), yb, 1});
    else edges.push_back({x_at(yb), yb, x_at(ya), ya, -1});
  });
  Accumulator acc(mask.bounds.w, mask.bounds.h, true);
  const int32_t strips = mask.bounds.h * 4;
  struct Cross {
    double xa, xb;
    int dir;
  };
  std::vector<Cross> row;
  for (int32_t st = 0; st < strips; ++st) {
    const double ya = st * 0.25, yb = ya + 0.25;
    row.clear();
    for (const Edge& e : edges) {
      if (e.y0 > ya || e.y1 < yb) continue;
      const double t0 = (ya - e.y0) / (e.y1 - e.y0), t1 = (yb - e.y0) / (e.y1 - e.y0);
      row.push_back({e.x0 + (e.x1 - e.x0) * t0, e.x0 + (e.x1 - e.x0) * t1, e.dir});
    }
    std::sort(row.begin(), row.end(), [](const Cross& p, const Cross& q) { return p.xa + p.xb < q.xa + q.xb; });
    int winding = 0;
    for (const Cross& c : row) {
      const int before = winding;
      winding += c.dir;
      // Only where the winding leaves or returns to zero is there an edge of the union.
      if (before == 0 && winding != 0) acc.line(c.xa, ya, c.xb, yb);
      else if (before != 0 && winding == 0) acc.line(c.xb, yb, c.xa, ya);
    }
  }
  mask.alpha.resize(static_cast<size_t>(int64_t{mask.bounds.w} * mask.bounds.h));
  acc.resolve(FillRule::NonZero, mask.alpha.data());
  return mask;
}

}  // namespace zarv::canvas
