// The rasterizer's entry points (see raster_p.h for the family): which way a path is covered,
// and the box it is covered in. Paths drawn as Chromium's canvas draws them go through its
// scan converter; the exact-area model and unions through the accumulator; hairlines have their
// own pass (hairline.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "canvas/canvas.h"
#include "canvas/geometry.h"
#include "canvas/internal.h"
#include "canvas/raster_p.h"

namespace zarv::canvas {

uint8_t Mask::at(int32_t x, int32_t y) const {
  if (x < bounds.x || y < bounds.y || x >= bounds.x + bounds.w || y >= bounds.y + bounds.h) return 0;
  return alpha[static_cast<size_t>(int64_t{y - bounds.y} * bounds.w + (x - bounds.x))];
}

namespace {

using detail::convex_outline;
using detail::CurveClipper;
using detail::CurveEdges;
using detail::kSteppableExtent;
using detail::ScanEdge;
using detail::snap_quarter;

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
    const int n = curve_segments(quad_second_difference(p0, p1, p2), 0.25, tol, halving);
    Point cur = p0;
    for (int i = 1; i <= n; ++i) {
      const Point q = i == n ? p2 : quad_at_products(p0, p1, p2, static_cast<double>(i) / n);
      line(cur, q);
      cur = q;
    }
  };
  auto cubic = [&](Point p0, Point p1, Point p2, Point p3) {
    const int n = curve_segments(cubic_second_difference(p0, p1, p2, p3), 0.75, tol, halving);
    Point cur = p0;
    for (int i = 1; i <= n; ++i) {
      const Point q = i == n ? p3 : cubic_at_weights(p0, p1, p2, p3, static_cast<double>(i) / n);
      line(cur, q);
      cur = q;
    }
  };
  for_each_segment(path, line, quad, cubic);
}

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

// ---- the scan's box and its limits ---------------------------------------------------------
//
// The limits below follow the browser's, so a shape takes the same route to its pixels as there.

// Paths at most 32 pixels wide whose box, rows padded to four bytes, fits 1,024 bytes gather
// their coverage in a byte mask of their own; larger ones are gathered row by row, and clip
// masks always are.
constexpr double kSmallMaskWidth = 32;
constexpr double kSmallMaskBytes = 1024;
// A small upright rectangle at least three pixels wide is covered from its partial rows and
// columns directly, as the browser covers one; narrower ones (no whole column between the two
// partial ones) go through the scan as any other path.
constexpr double kRectMinWidth = 3;
// Running edges are checked for crossings only on paths with at most two points a row: denser
// outlines (text, scribbles) skip the check.
constexpr size_t kCrossingCheckPointsPerRow = 2;

// The box a path is covered in: the whole pixels its points touch (in single precision), and
// those cut to the limit.
struct CoverBox {
  double ix0, iy0, ix1, iy1;
  double bx0, by0, bx1, by1;

  double width() const { return ix1 - ix0; }
  double height() const { return iy1 - iy0; }
  // The path's points lie inside the limit, within reach of fixed-point steps.
  bool inside() const {
    return ix0 >= bx0 && iy0 >= by0 && ix1 <= bx1 && iy1 <= by1 && steppable(ix0, iy0, ix1, iy1);
  }
  // The limit's sides lie within reach of fixed-point steps.
  bool box_steppable() const { return steppable(bx0, by0, bx1, by1); }
  static bool steppable(double x0, double y0, double x1, double y1) {
    return x1 - x0 < kSteppableExtent && y1 - y0 < kSteppableExtent && std::abs(x0) < kSteppableExtent &&
           std::abs(y0) < kSteppableExtent && std::abs(x1) < kSteppableExtent && std::abs(y1) < kSteppableExtent;
  }
};

// False when a point is not finite or the box misses the limit.
bool cover_box(const Path& device_path, IRect limit, CoverBox& box) {
  float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (const Point& p : device_path.points()) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    minx = std::min(minx, static_cast<float>(p.x));
    miny = std::min(miny, static_cast<float>(p.y));
    maxx = std::max(maxx, static_cast<float>(p.x));
    maxy = std::max(maxy, static_cast<float>(p.y));
  }
  if (!(minx <= maxx)) return false;
  box.ix0 = std::floor(double(minx));
  box.iy0 = std::floor(double(miny));
  box.ix1 = std::ceil(double(maxx));
  box.iy1 = std::ceil(double(maxy));
  box.bx0 = std::max<double>(limit.x, box.ix0);
  box.by0 = std::max<double>(limit.y, box.iy0);
  box.bx1 = std::min<double>(double(limit.x) + limit.w, box.ix1);
  box.by1 = std::min<double>(double(limit.y) + limit.h, box.iy1);
  return !(box.bx1 <= box.bx0 || box.by1 <= box.by0);
}

bool small_mask(const CoverBox& box, bool clip_mask) {
  return !clip_mask && box.width() <= kSmallMaskWidth &&
         (int64_t(box.width() + 3) / 4 * 4) * box.height() <= kSmallMaskBytes;
}

// A small upright rectangle (l, t, r, b) takes its partial rows and columns from the covered
// fraction, cut down to 255ths and snapped near 0 and 255.
void cover_small_rect(Mask& mask, const CoverBox& box, float l, float t, float r, float b) {
  auto to_alpha = [](float a) {
    const int v = static_cast<int>(a * 255);
    return static_cast<uint8_t>(v > 247 ? 255 : (v < 8 ? 0 : v));
  };
  const int32_t w = mask.bounds.w, h = mask.bounds.h;
  const int32_t bl = static_cast<int32_t>(box.ix0), bt = static_cast<int32_t>(box.iy0);
  const int32_t bw = static_cast<int32_t>(box.ix1 - box.ix0), bh = static_cast<int32_t>(box.iy1 - box.iy0);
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
}

// ---- the scan's edges ----------------------------------------------------------------------

// Makes the scan's edges, in the buffer's fixed point (origin ox, oy).
class EdgeBuilder {
 public:
  EdgeBuilder(std::vector<ScanEdge>& edges, Fixed ox, Fixed oy, const CoverBox& box)
      : edges_(edges), ox_(ox), oy_(oy), box_(box), cx0_(box.bx0), cy0_(box.by0), cx1_(box.bx1), cy1_(box.by1) {}

  // A line edge from (ax, ay) to (bx, by), its ends on quarter rows.
  void add(double ax, double ay, double bx, double by) {
    // Clipping a curve with points far beyond single precision can leave no number at all.
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
    const float fax = static_cast<float>(ax), fay = static_cast<float>(ay);
    const float fbx = static_cast<float>(bx), fby = static_cast<float>(by);
    Fixed x0 = wrap32(int64_t{to_fixed(fax)} - (int64_t{ox_} << 16)), y0 = snap_quarter(wrap32(int64_t{to_fixed(fay)} - (int64_t{oy_} << 16)));
    Fixed x1 = wrap32(int64_t{to_fixed(fbx)} - (int64_t{ox_} << 16)), y1 = snap_quarter(wrap32(int64_t{to_fixed(fby)} - (int64_t{oy_} << 16)));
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
    e.order = static_cast<int32_t>(edges_.size());
    edges_.push_back(e);
  }

  // A line of the path, cut to the box: parts above and below go, parts beside it run down
  // its side.
  void line(Point a, Point b) {
    double x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
    if (y0 == y1) return;
    if (std::max(y0, y1) <= cy0_ || std::min(y0, y1) >= cy1_) return;
    auto at_y = [&](double yc) { return x0 + (x1 - x0) * (yc - y0) / (y1 - y0); };
    double ya = y0, xa = x0, yb = y1, xb = x1;
    if (ya < cy0_) { xa = at_y(cy0_); ya = cy0_; }
    if (ya > cy1_) { xa = at_y(cy1_); ya = cy1_; }
    if (yb < cy0_) { xb = at_y(cy0_); yb = cy0_; }
    if (yb > cy1_) { xb = at_y(cy1_); yb = cy1_; }
    double xs[4] = {xa, 0, 0, 0}, ys[4] = {ya, 0, 0, 0};
    int n = 1;
    double ts[2];
    int nt = 0;
    if ((xa < cx0_) != (xb < cx0_) && xa != xb) ts[nt++] = (cx0_ - xa) / (xb - xa);
    if ((xa > cx1_) != (xb > cx1_) && xa != xb) ts[nt++] = (cx1_ - xa) / (xb - xa);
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
      add(std::clamp(xs[i], cx0_, cx1_), ys[i], std::clamp(xs[i + 1], cx0_, cx1_), ys[i + 1]);
  }

  // The path's edges. Curves are stepped as browsers step them when the path lies inside the
  // box; a path reaching beyond it has its curves clipped to the box first, and one reaching
  // beyond what fixed point can step is cut into lines.
  void path(const Path& device_path) {
    auto line = [&](Point a, Point b) { this->line(a, b); };
    CurveEdges curves(edges_, ox_, oy_);
    if (box_.inside()) {
      for_each_segment(
          device_path, line, [&](Point p0, Point p1, Point p2) { curves.quad(p0, p1, p2); },
          [&](Point p0, Point p1, Point p2, Point p3) { curves.cubic(p0, p1, p2, p3); });
    } else if (box_.box_steppable()) {
      CurveClipper clipper(curves, static_cast<float>(cx0_), static_cast<float>(cy0_), static_cast<float>(cx1_),
                           static_cast<float>(cy1_), [&](float x, float y0, float y1) { add(x, y0, x, y1); },
                           [&](float x0, float y0, float x1, float y1) { add(x0, y0, x1, y1); });
      for_each_segment(
          device_path, line, [&](Point p0, Point p1, Point p2) { clipper.quad(p0, p1, p2); },
          [&](Point p0, Point p1, Point p2, Point p3) { clipper.cubic(p0, p1, p2, p3); });
    } else {
      for_each_edge(device_path, 0.25, true, line);
    }
  }

 private:
  std::vector<ScanEdge>& edges_;
  Fixed ox_, oy_;
  const CoverBox& box_;
  double cx0_, cy0_, cx1_, cy1_;  // the box lines are cut to
};

Mask rasterize_in_box(const Path& device_path, FillRule rule, IRect limit, bool clip_mask, IRect clip, bool runs = false) {
  Mask mask;
  CoverBox box;
  if (!cover_box(device_path, limit, box)) return mask;
  mask.bounds = {static_cast<int32_t>(box.bx0), static_cast<int32_t>(box.by0), static_cast<int32_t>(box.bx1 - box.bx0),
                 static_cast<int32_t>(box.by1 - box.by0)};
  const int32_t w = mask.bounds.w, h = mask.bounds.h;
  const bool small = small_mask(box, clip_mask);
  if (float l, t, r, b; small && box.width() >= kRectMinWidth && upright_rect(device_path, l, t, r, b)) {
    cover_small_rect(mask, box, l, t, r, b);
    return mask;
  }
  thread_local std::vector<ScanEdge> edge_store;
  std::vector<ScanEdge>& edges = edge_store;
  edges.clear();
  EdgeBuilder(edges, mask.bounds.x, mask.bounds.y, box).path(device_path);
  if (edges.empty()) {
    mask.alpha.assign(static_cast<size_t>(int64_t{w} * h), 0);
    return mask;
  }
  detail::ScanSetup setup;
  setup.small = small;
  setup.convex = edges.size() >= 2 && convex_outline(device_path);
  setup.even_odd = rule == FillRule::EvenOdd;
  setup.clip_mask = clip_mask;
  setup.runs = runs;
  // Coverage gathered in a small mask stops at the shape's own box. Wider shapes are bounded by
  // the clip instead, so an edge that steps a hair past the box keeps its slope through the last
  // pixel (as browsers cover it); only a side where the clip cuts the box stops there.
  const bool open_sides = !small && !clip_mask;
  setup.left_clip = open_sides && clip.x < mask.bounds.x ? -kFixedOne : 0;
  setup.rite_clip = open_sides && int64_t{clip.x} + clip.w > int64_t{mask.bounds.x} + w ? (w + 1) << 16 : w << 16;
  setup.skip_crossings = device_path.points().size() > static_cast<size_t>(h) * kCrossingCheckPointsPerRow;
  detail::scan_edges(edges, w, h, setup, mask);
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
  // Covered whole only while that costs at most four times the limit's area (or 4 Mpx), and
  // while device coordinates fit 16.16 fixed point (±32,768 px, less a margin); otherwise the
  // edges are cut to the limit first, which also brings them back in range.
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
  detail::Accumulator acc(mask.bounds.w, mask.bounds.h, model == EdgeModel::Rows);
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
  detail::Accumulator acc(mask.bounds.w, mask.bounds.h, true);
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
