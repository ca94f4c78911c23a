/*
 * Clips and merges whole-pixel rectangles, summing edges in 64 bits before narrowing back to 32.
 * Real-valued boxes start invalid and grow point by point through add(), which mapped(), grown()
 * and overlaps() all build on through the valid flag.
 */
#include "base/rect.h"

#include <algorithm>

namespace zarv {

IRect intersect(const IRect& a, const IRect& b) {
  const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int64_t x1 = std::min(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
  const int64_t y1 = std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
  // Touching or disjoint rectangles give the zero rectangle. E.g. {0,0,10,10} and {5,5,10,10} give
  // x1 = min(10,15) = 10, so the result is {5,5,5,5}.
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

IRect unite(const IRect& a, const IRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int64_t x1 = std::max<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
  const int64_t y1 = std::max<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
  return {x0, y0, static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
}

void Box::add(double x, double y) {
  // The first point of an invalid box becomes both corners, so a box never stretches to a default
  // origin it was never given.
  if (!valid) {
    *this = {x, y, x, y, true};
    return;
  }
  x0 = std::min(x0, x);
  y0 = std::min(y0, y);
  x1 = std::max(x1, x);
  y1 = std::max(y1, y);
}

void Box::add(const Box& other) {
  if (!other.valid) return;
  add(other.x0, other.y0);
  add(other.x1, other.y1);
}

Box Box::grown(double by) const {
  if (!valid) return *this;
  return {x0 - by, y0 - by, x1 + by, y1 + by, true};
}

Box Box::mapped(const Matrix& m) const {
  if (!valid) return *this;
  Box out;
  const double xs[2] = {x0, x1}, ys[2] = {y0, y1};
  for (double x : xs)
    for (double y : ys) {
      const Point p = m.apply({x, y});
      out.add(p.x, p.y);
    }
  return out;
}

bool Box::overlaps(const Box& o) const {
  return valid && o.valid && x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
}

}  // namespace zarv
