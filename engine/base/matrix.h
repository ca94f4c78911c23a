#pragma once
// The engine's one 2D affine matrix: a node's `transform` record, the camera, and the drawing
// context's current transform are all this type, so nothing converts between look-alikes.
//
//   x' = a x + c y + e,  y' = b x + d y + f
//
// which is both the canvas's setTransform order and the order of a transform record's six
// numbers [a, b, c, d, e, f]. Doubles throughout; code that must round as a browser does
// takes the fields into single precision itself, so each operation here keeps its exact
// expression order.
#include <optional>

namespace zarv {

struct Point {
  double x = 0, y = 0;
};

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  Point apply_vector(Point p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
  bool is_identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
  bool finite() const;
  // this × m: m is applied first.
  Matrix operator*(const Matrix& m) const;
  // Nothing when the matrix is singular or its inverse is not finite, as a canvas treats a
  // transform it cannot undo.
  std::optional<Matrix> inverse() const;
  // The identity when |determinant| < 1e-12. It divides by the determinant where inverse()
  // multiplies by its reciprocal; the two round differently, and the scene compiler's
  // culling box has always been computed this way.
  Matrix inverse_or_identity() const;
  // The largest factor by which the matrix stretches a length.
  double max_scale() const;

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

}  // namespace zarv
