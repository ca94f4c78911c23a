// Coverage by signed-area accumulation (see Accumulator in raster_p.h): the exact area of each
// pixel inside the outline, so shapes that share an edge fill it without a seam.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "canvas/raster_p.h"

namespace zarv::canvas::detail {

namespace {

// Halves round down the page (towards +y) wherever they are, so a shape moved by whole pixels
// keeps its coverage.
double snap_row(double y) { return std::floor(y * 4 + 0.5) * 0.25; }

// Coverage in 256ths, full coverage held at 255: browser canvases count coverage this way, so
// a half-covered pixel is 128 and a quarter 64.
uint8_t to_alpha(float a) { return static_cast<uint8_t>(std::min(255.f, a * 256.f)); }

}  // namespace

// The cells live in one buffer per thread that is kept all zero between uses (resolving a row
// clears it as it reads), as do the touched-run bits beside them.
Accumulator::Accumulator(int32_t w, int32_t h, bool rows)
    : rows_(rows), w_(w), h_(h), stride_(w + 3), words_((((w + 3) >> kRunShift) + 64) / 64) {
  thread_local std::vector<float> cells;
  thread_local std::vector<uint64_t> touched;
  cells_ = zeroed(cells, static_cast<size_t>(int64_t{stride_} * h));
  touched_ = zeroed(touched, static_cast<size_t>(int64_t{words_} * h));
}

Accumulator::~Accumulator() {
  if (resolved_) return;
  std::fill(cells_, cells_ + static_cast<size_t>(int64_t{stride_} * h_), 0.f);
  std::fill(touched_, touched_ + static_cast<size_t>(int64_t{words_} * h_), uint64_t{0});
}

void Accumulator::line(double x0, double y0, double x1, double y1) {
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

void Accumulator::resolve(FillRule rule, uint8_t* out) {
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

void Accumulator::add(int32_t y, int32_t x, float v) {
  // Rounding can put an end a hair outside [0, w]: what lies left of the buffer is an edge
  // at its left side, what lies right of it falls into the spare columns.
  x = std::clamp(x, 0, stride_ - 1);
  cells_[static_cast<size_t>(int64_t{y} * stride_ + x)] += v;
  const int32_t r = x >> kRunShift;
  touched_[static_cast<size_t>(int64_t{y} * words_ + (r >> 6))] |= uint64_t{1} << (r & 63);
}

// Both ends inside [0, w] × [0, h].
void Accumulator::segment(double px0, double py0, double px1, double py1) {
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

}  // namespace zarv::canvas::detail
