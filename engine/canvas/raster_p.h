#pragma once
// The rasterizer's family, for the canvas's own files: how a path's outline becomes coverage.
// canvas.h offers the entry points (rasterize, rasterize_union, winding_at); they live in
// raster.cpp, which picks the way a path is covered and the box it is covered in. The ways:
//
//   raster_area.cpp    exact-area accumulation (EdgeModel::Area and Rows, and unions)
//   raster_scan.cpp    the scan converter: edges walked strip by strip and each row covered as
//                      Chromium's canvas covers a path
//   raster_curves.cpp  quadratics and cubics as scan edges stepped in fixed point, clipped to
//                      the box as browsers clip them
//   raster_convex.cpp  whether a path is one convex outline (detail::convex_outline, internal.h)
//
// The curve and fixed-point maths they share is in geometry.h.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/geometry.h"

namespace zarv::canvas::detail {

// A buffer kept all zero between uses, grown (zeroed) when `n` elements do not fit: whoever
// writes into it clears what it wrote as it reads it back, so a fill neither allocates nor
// clears memory the size of its box each time (for large shapes those passes would cost more
// than the coverage itself).
template <typename T>
T* zeroed(std::vector<T>& buffer, size_t n) {
  if (buffer.size() < n) {
    buffer.clear();
    buffer.shrink_to_fit();
    buffer.resize(n, T{0});
  }
  return buffer.data();
}

// ---- exact area (raster_area.cpp) ------------------------------------------------------------
//
// Every edge adds, to each cell it crosses, the area it sweeps to the cell's right edge; a
// running sum along the row then gives each pixel's exact covered area (the winding number
// inside). Edges shared by two shapes cancel exactly, which is what keeps meshes and stroke
// pieces seamless. With `rows`, edge ends first move to quarter rows as browser canvases move
// them; both sides of a shared edge move alike, so they still cancel.
class Accumulator {
 public:
  Accumulator(int32_t w, int32_t h, bool rows);
  Accumulator(const Accumulator&) = delete;
  Accumulator& operator=(const Accumulator&) = delete;
  ~Accumulator();

  // A line in buffer coordinates, any position: the parts above and below are dropped, parts
  // left of the buffer count as a vertical edge at x = 0 and parts right of it fall into the
  // spare column.
  void line(double x0, double y0, double x1, double y1);
  // Coverage rows into `out` (w × h bytes).
  void resolve(FillRule rule, uint8_t* out);

 private:
  void add(int32_t y, int32_t x, float v);
  void segment(double px0, double py0, double px1, double py1);

  // One bit per run of 2^kRunShift cells says whether an edge touched it: an untouched run has
  // the same coverage throughout, so resolving fills it at once (the inside of a large shape,
  // the hollow of a stroked frame) instead of summing it cell by cell.
  static constexpr int kRunShift = 6;
  bool rows_;
  int32_t w_, h_;
  int32_t stride_;  // cells a row: w plus the spare columns edges right of the buffer fall into
  int32_t words_;   // 64-bit words of touched-run bits a row
  float* cells_ = nullptr;
  uint64_t* touched_ = nullptr;
  bool resolved_ = false;  // resolve() has cleared the buffers as it read them
};

// ---- the scan converter (raster_scan.cpp) ----------------------------------------------------
//
// Browser canvases cover a path strip by strip: rows are cut where edges start, end or cross
// (on quarter rows), and within each strip every span between a left and a right edge is a
// trapezoid whose coverage is worked out per pixel in 16.16 fixed point, with the same
// shortcuts (triangle areas rounded through 5-bit factors, partial strips scaled by their
// height in 255ths, alphas added into bytes). Matching those steps, rather than the exact
// area, is what makes edges agree with theirs where two edges share a pixel.

// y moved to the nearest quarter row (ties go down the page).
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
  int32_t order = 0;  // the order edges were made in, which breaks ties when they are sorted
  // Curves: pieces left (quadratics count down to 0, cubics up to 0), steps and shifts.
  int32_t curve_count = 0, curve_shift = 0, cubic_shift = 0;
  Fixed cx = 0, cy = 0, cdx = 0, cdy = 0, cddx = 0, cddy = 0, cdddx = 0, cdddy = 0, last_x = 0, last_y = 0;
  Fixed snapped_x = 0, snapped_y = 0;  // where the current piece starts, on its quarter row

  // Moves to row `ny` along the edge's slope.
  void go_y(Fixed ny) {
    if (int64_t{ny} == int64_t{y} + kFixedOne) {
      x = wrap32(int64_t{x} + dx);
      y = ny;
    } else if (ny != y) {
      x = wrap32(int64_t{upper_x} + fixed_mul(dx, wrap32(int64_t{ny} - upper_y)));
      y = ny;
    }
  }
  // Moves down a strip of height 2^-shift rows.
  void go_y(Fixed ny, int shift) {
    y = ny;
    x = wrap32(int64_t{x} + (dx >> shift));
  }

  // Makes the edge the line piece from (x0, y0) to (x1, y1) with the given slope; false when it
  // spans no row.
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
  // Moves on to the next piece of a quadratic or a cubic; false when none is left
  // (raster_curves.cpp).
  bool update_quad();
  bool update_cubic();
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

// How the scan covers a box's edges.
struct ScanSetup {
  bool small = false;      // gather the coverage in a byte mask of the box rather than row by row
  bool convex = false;     // one convex outline: walked two edges at a time, rows add without saturating
  bool even_odd = false;   // the fill rule
  bool clip_mask = false;  // built as a clip is: every strip gathered per row
  bool runs = false;       // remember where each span starts and stops (see Mask::breaks)
  Fixed left_clip = 0, rite_clip = 0;  // how far spans may reach beside the box
  bool skip_crossings = false;         // leave running edges unchecked for crossings
};
// Covers the box's edges (in any order; they are sorted and linked here) into w × h coverage,
// and its breaks when `runs` is set.
void scan_edges(std::vector<ScanEdge>& edges, int32_t w, int32_t h, const ScanSetup& setup, Mask& out);

// ---- curve edges (raster_curves.cpp) -------------------------------------------------------

// The limit of fixed-point stepping. A curve's points are taken to 1/256 pixel and scaled by
// a further 1024 before its steps are formed (2^18 a pixel, in 32 bits), so coordinates must
// stay under 2^31 / 2^18 = 8192 pixels; 8000 leaves a margin. Curves reaching further are cut
// into lines (or drawn as their chords) instead.
inline constexpr double kSteppableExtent = 8000;

// Quadratics and cubics as curve edges: split where they turn up or down (in single
// precision), then set up for stepping in fixed point. `ox`, `oy`: the buffer's origin.
class CurveEdges {
 public:
  CurveEdges(std::vector<ScanEdge>& edges, Fixed ox, Fixed oy) : edges_(edges), ox_(ox), oy_(oy) {}

  void quad(Point a, Point b, Point c);
  void cubic(Point a, Point b, Point c, Point d);
  // Pieces monotonic in y (the clipper's too).
  void add_quad(const FPoint p[3]);
  void add_cubic(const FPoint p[4]);

 private:
  std::vector<ScanEdge>& edges_;
  Fixed ox_, oy_;
};

// Curves of a path reaching beyond the box are clipped to it as browsers clip them, in single
// precision: split where they turn in y and then in x, cut at the box's top and bottom, and
// the parts beside it replaced by lines down its side. Pieces inside stay curves, stepped as
// any other.
class CurveClipper {
 public:
  // `side(x, y0, y1)` takes a vertical line, drawn from y0 to y1; `line(x0, y0, x1, y1)` a
  // chord drawn in place of a curve too large to step.
  template <typename Side, typename Line>
  CurveClipper(CurveEdges& curves, float l, float t, float r, float b, Side&& side, Line&& line)
      : curves_(curves), l_(l), t_(t), r_(r), b_(b), side_(std::forward<Side>(side)), line_(std::forward<Line>(line)) {}

  void quad(Point a, Point b, Point c);
  void cubic(Point a, Point b, Point c, Point d);

 private:
  void vline(float x, float y0, float y1, bool reverse);
  void add_quad(FPoint p[3], bool reverse);
  void add_cubic(FPoint p[4], bool reverse);
  void clip_mono_quad(const FPoint src[3]);
  void clip_mono_cubic(const FPoint src[4]);

  CurveEdges& curves_;
  float l_, t_, r_, b_;
  std::function<void(float, float, float)> side_;
  std::function<void(float, float, float, float)> line_;
};

}  // namespace zarv::canvas::detail
