/*
 * Implements Matrix's non-inline operations on the six-number affine form: composition, two
 * inversions with different rounding and singularity rules, a finiteness check, and the largest
 * stretch factor.
 */
#include "base/matrix.h"

#include <algorithm>
#include <cmath>

namespace zarv {

bool Matrix::finite() const {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
         std::isfinite(f);
}

Matrix Matrix::operator*(const Matrix& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d,
          b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
}

std::optional<Matrix> Matrix::inverse() const {
  const double det = a * d - b * c;
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  const double id = 1 / det;
  Matrix r{d * id, -b * id, -c * id, a * id, 0, 0};
  // The inverse translation is minus the inverted 2x2 applied to (e, f). For scale 2 and e = 4,
  // this gives r.a = 0.5 and r.e = -2.
  r.e = -(r.a * e + r.c * f);
  r.f = -(r.b * e + r.d * f);
  if (!r.finite()) return std::nullopt;
  return r;
}

Matrix Matrix::inverse_or_identity() const {
  const double det = a * d - b * c;
  // Written as !(>=) so that a NaN determinant also yields the identity.
  if (!(std::fabs(det) >= 1e-12)) return Matrix{};
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  return {ia, ib, ic, id, -(ia * e + ic * f), -(ib * e + id * f)};
}

double Matrix::max_scale() const {
  // Largest singular value of the 2x2 part.
  const double s1 = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  // The squared singular values are (s1 ± sqrt(s1² − 4det²)) / 2. A rotation gives s1 = 2 and det
  // = 1, so disc = 0 and the result is 1.
  const double disc = std::sqrt(std::max(0.0, s1 * s1 - 4 * det * det));
  return std::sqrt(std::max(0.0, (s1 + disc) / 2));
}

}  // namespace zarv
