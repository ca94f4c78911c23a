// Coverage by signed-area accumulation: every edge adds, to each cell it crosses, the area
// it sweeps to the cell's right edge; a running sum along the row then gives each pixel's
// exact covered area (the winding number inside). Edges shared by two shapes cancel
// exactly, which is what keeps meshes and stroke pieces seamless. Paths drawn as a browser
// canvas draws them first move their edge ends to quarter rows; both sides of a shared
// edge move alike, so they still cancel. Hairlines have their own pass at the end.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "canvas/canvas.h"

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

// Calls `line(a, b)` for every edge of the path's flattened subpaths, each closed.
template <typename F>
void for_each_edge(const Path& path, double tol, bool halving, F&& line) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  Point start{}, cur{};
  bool open = false;
  auto close = [&] {
    if (open && (cur.x != start.x || cur.y != start.y)) line(cur, start);
    open = false;
  };
  auto quad = [&](Point p1, Point p2) {
    const Point p0 = cur;
    const double ddx = p0.x - 2 * p1.x + p2.x, ddy = p0.y - 2 * p1.y + p2.y;
    const int n = curve_segments(std::hypot(ddx, ddy), 0.25, tol, halving);
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      const Point q = i == n ? p2 : Point{p0.x * u * u + p1.x * 2 * u * t + p2.x * t * t, p0.y * u * u + p1.y * 2 * u * t + p2.y * t * t};
      line(cur, q);
      cur = q;
    }
  };
  const auto& weights = path.weights();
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
        quad(pts[k], pts[k + 1]);
        k += 2;
        break;
      case Verb::Conic: {
        // Conics become quadratics a quarter pixel from them first, as browser canvases
        // reduce them.
        quads.clear();
        conic_to_quads(cur, pts[k], pts[k + 1], weights[wi++], 0.25, quads);
        quads.back() = pts[k + 1];
        for (size_t q = 0; q + 1 < quads.size(); q += 2) quad(quads[q], quads[q + 1]);
        k += 2;
        break;
      }
      case Verb::Cubic: {
        const Point p0 = cur, p1 = pts[k], p2 = pts[k + 1], p3 = pts[k + 2];
        k += 3;
        const double dd = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                   std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
        const int n = curve_segments(dd, 0.75, tol, halving);
        for (int i = 1; i <= n; ++i) {
          const double t = static_cast<double>(i) / n, u = 1 - t;
          const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
          const Point q = i == n ? p3 : Point{p0.x * a + p1.x * b + p2.x * c + p3.x * d, p0.y * a + p1.y * b + p2.y * c + p3.y * d};
          line(cur, q);
          cur = q;
        }
        break;
      }
      case Verb::Close:
        close();
        break;
    }
  }
  close();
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

Mask rasterize(const Path& device_path, FillRule rule, IRect limit, double tolerance, EdgeModel model) {
  Mask mask;
  if (IRect r; pixel_aligned_rect(device_path, r)) {
    mask.bounds = intersect(r, limit);
    mask.alpha.assign(static_cast<size_t>(int64_t{mask.bounds.w} * mask.bounds.h), 255);
    return mask;
  }
  // Curves stay inside their control points' box, so that box bounds the coverage.
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const Point& p : device_path.points()) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return mask;
    minx = std::min(minx, p.x);
    miny = std::min(miny, p.y);
    maxx = std::max(maxx, p.x);
    maxy = std::max(maxy, p.y);
  }
  if (!(minx <= maxx)) return mask;
  // Everything left of the box still counts (as an edge at its left side), so the box
  // reaches from the clip's left edge when the path starts further left.
  const double bx0 = std::max<double>(limit.x, std::floor(minx));
  const double by0 = std::max<double>(limit.y, std::floor(miny));
  const double bx1 = std::min<double>(double(limit.x) + limit.w, std::ceil(maxx));
  const double by1 = std::min<double>(double(limit.y) + limit.h, std::ceil(maxy));
  if (bx1 <= bx0 || by1 <= by0) return mask;
  mask.bounds = {static_cast<int32_t>(bx0), static_cast<int32_t>(by0), static_cast<int32_t>(bx1 - bx0),
                 static_cast<int32_t>(by1 - by0)};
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
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const Point& p : device_path.points()) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return mask;
    minx = std::min(minx, p.x);
    miny = std::min(miny, p.y);
    maxx = std::max(maxx, p.x);
    maxy = std::max(maxy, p.y);
  }
  if (!(minx <= maxx)) return mask;
  const double bx0 = std::max<double>(limit.x, std::floor(minx));
  const double by0 = std::max<double>(limit.y, std::floor(miny));
  const double bx1 = std::min<double>(double(limit.x) + limit.w, std::ceil(maxx));
  const double by1 = std::min<double>(double(limit.y) + limit.h, std::ceil(maxy));
  if (bx1 <= bx0 || by1 <= by0) return mask;
  mask.bounds = {static_cast<int32_t>(bx0), static_cast<int32_t>(by0), static_cast<int32_t>(bx1 - bx0),
                 static_cast<int32_t>(by1 - by0)};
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
