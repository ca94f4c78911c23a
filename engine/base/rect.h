#pragma once
// The engine's rectangles, one type per concept:
// - IRect: a rectangle of whole pixels (a surface, a mask, a dirty region, a tile), as an
//   origin and a size. The rasterizer, the painter and the scene compiler all speak in it.
// - Box: real-valued bounds gathered from points (a node's geometry, a layout box, a
//   culling window), held by its edges so that adding points never rounds through a size,
//   with an explicit empty state that unions with anything as nothing.
#include <cstdint>

#include "base/matrix.h"

namespace zarv {

struct IRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(const IRect&, const IRect&) = default;
};
// The overlap, or an empty rectangle. Edges are summed in 64 bits, so no rectangle overflows.
IRect intersect(const IRect& a, const IRect& b);
// The smallest rectangle holding both; an empty one adds nothing.
IRect unite(const IRect& a, const IRect& b);

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid = false;

  static Box of(double x, double y, double w, double h) { return {x, y, x + w, y + h, true}; }
  double width() const { return valid ? x1 - x0 : 0; }
  double height() const { return valid ? y1 - y0 : 0; }
  void add(double x, double y);
  void add(const Box& other);
  Box grown(double by) const;
  // The box around the four corners mapped through `m`.
  Box mapped(const Matrix& m) const;
  // Overlap with a positive area (touching edges do not count).
  bool overlaps(const Box& other) const;
};

}  // namespace zarv
