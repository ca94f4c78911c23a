// Quadratics and cubics as scan edges (see raster_p.h): cut where they turn up or down, in
// single precision, and set up for stepping in fixed point; those reaching beyond the box are
// clipped to it first, as browsers clip them.
#include <algorithm>
#include <cstdlib>

#include "canvas/raster_p.h"

namespace zarv::canvas::detail {

namespace {

// How many times a curve is halved into pieces, from how far it bends (dx, dy): half the bits
// of that distance, since a piece's error falls with the square of their number.
int steps_shift(int32_t dx, int32_t dy) {
  dx = std::abs(dx);
  dy = std::abs(dy);
  // An estimate of the length: the longer side plus half the shorter. (dist + 16) >> 5 then rounds
  // to 32nds. For example, dx 300 and dy 100 give 350, then 11, which has 4 bits, so the shift is
  // 2 and the curve gets 4 pieces.
  int32_t dist = dx > dy ? dx + (dy >> 1) : dy + (dx >> 1);
  dist = (dist + 16) >> 5;
  int bits = 0;
  while (bits < 32 && (uint32_t(dist) >> bits) != 0) ++bits;
  return bits >> 1;
}

// How far a cubic coordinate strays from its chord a third and two thirds of the way along
// (scaled by 19/512, about 1/27), whichever is further.
int32_t cubic_delta(int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t one = wrap32((int64_t{a} * 8 - int64_t{b} * 15 + int64_t{c} * 6 + d) * 19) >> 9;
  const int32_t two = wrap32((int64_t{a} + int64_t{b} * 6 - int64_t{c} * 15 + int64_t{d} * 8) * 19) >> 9;
  return std::max(std::abs(one), std::abs(two));
}

// A piece whose points reach too far for the fixed-point steps (a cubic's control points can
// lie far beyond its clipped ends) is drawn as its chord, as browsers draw curves too large for
// their arithmetic.
bool steppable(const FPoint* p, int n) {
  // Written as "not below" so that a NaN coordinate also fails and the piece falls back to its
  // chord.
  for (int i = 0; i < n; ++i)
    if (!(std::abs(p[i].x) < kSteppableExtent) || !(std::abs(p[i].y) < kSteppableExtent)) return false;
  return true;
}

}  // namespace

// ---- curve edges -------------------------------------------------------------------------------

// A curve edge's pieces end on quarter rows (the long ones of a quadratic on whole rows), each a
// line from where the last one was left.
bool ScanEdge::update_quad() {
  // The position and differences are worked on in copies and stored back at the end, so each call
  // carries on from where the previous one stopped.
  bool ok = false;
  int count = curve_count;
  Fixed ox = cx, oy = cy, ddx = cdx, ddy = cdy, nx = 0, ny = 0, nsx = 0, nsy = 0;
  const int shift = curve_shift;
  do {
    Fixed slope;
    // Every piece but the last takes one forward-difference step; the differences are held scaled
    // up by 2^shift, and the right shift here undoes that.
    if (--count > 0) {
      nx = wrap32(int64_t{ox} + (ddx >> shift));
      ny = wrap32(int64_t{oy} + (ddy >> shift));
      // Some steps end on a whole row: those at least two rows tall and not too flat (dx under 64
      // times dy). Their x is slid back along the slope from ny to that row, so the piece stays on
      // the line through its start. Other steps end on a quarter row at the unslid x.
      if (std::abs(ddy >> shift) >= kFixedOne * 2 && (int64_t{std::abs(ddy)} << 6) > std::abs(ddx)) {
        const int32_t diff_y = static_cast<int32_t>((int64_t{ny} - snapped_y) >> 10);
        slope = diff_y ? quick_dot6_div(static_cast<int32_t>((int64_t{nx} - snapped_x) >> 10), diff_y) : kFixedMax;
        // Capped by last_y so that no piece ends past the curve's end.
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
      // The last piece ends exactly on the curve's end point.
      nx = last_x;
      ny = last_y;
      nsy = ny;
      nsx = nx;
      const int32_t diff_y = static_cast<int32_t>((int64_t{ny} - snapped_y) >> 10);
      slope = diff_y ? quick_dot6_div(static_cast<int32_t>((int64_t{nx} - snapped_x) >> 10), diff_y) : kFixedMax;
    }
    // A piece of zero height gets slope kFixedMax and is never set. The loop goes on until
    // set_piece accepts a piece or the pieces run out; false means the curve has nothing left.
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

bool ScanEdge::update_cubic() {
  bool ok = false;
  int count = curve_count;
  Fixed ox = cx, oy = cy, nx = 0, ny = 0;
  const int ddshift = curve_shift, dshift = cubic_shift;
  do {
    // count starts negative and rises to zero. Each step advances the position, first difference
    // and second difference, each shifted to undo its own scaling.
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
    // Rounding must not let a curve that only goes down step upwards.
    if (ny < oy) ny = oy;
    Fixed nsy = snap_quarter(ny);
    // A step that snaps past the curve's end is cut off there and made the last one.
    if (last_y < nsy) {
      nsy = last_y;
      count = 0;
    }
    const int32_t d6 = static_cast<int32_t>((int64_t{nsy} - snapped_y) >> 10);
    // The right shift by 10 takes 16.16 values to 6 fractional bits for the division. The piece's
    // x starts from the unsnapped previous x, and its y from the snapped row.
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

void CurveEdges::quad(Point a, Point b, Point c) {
  const FPoint p[3] = {to_float(a), to_float(b), to_float(c)};
  FPoint mono[5];
  // Cut where y turns, so each piece runs one way in y. n cuts give n + 1 quadratics that share
  // their ends, two points apart.
  const int n = chop_quad_extrema(p, mono, &FPoint::y);
  for (int i = 0; i <= n; ++i) add_quad(&mono[i * 2]);
}

void CurveEdges::cubic(Point a, Point b, Point c, Point d) {
  const FPoint p[4] = {to_float(a), to_float(b), to_float(c), to_float(d)};
  FPoint mono[10];
  const int n = chop_cubic_y_extrema_in_turn(p, mono);
  for (int i = 0; i <= n; ++i) add_cubic(&mono[i * 3]);
}

void CurveEdges::add_quad(const FPoint p[3]) {
  // Scaled by 256 and cast, so the coordinates keep 8 fractional bits, truncated toward zero.
  int32_t x0 = static_cast<int32_t>(p[0].x * 256.f), y0 = static_cast<int32_t>(p[0].y * 256.f);
  const int32_t x1 = static_cast<int32_t>(p[1].x * 256.f), y1 = static_cast<int32_t>(p[1].y * 256.f);
  int32_t x2 = static_cast<int32_t>(p[2].x * 256.f), y2 = static_cast<int32_t>(p[2].y * 256.f);
  int winding = 1;
  // Edges always run down the page; winding records which way the curve went.
  if (y0 > y2) {
    std::swap(x0, x2);
    std::swap(y0, y2);
    winding = -1;
  }
  // When both ends round to the same value, the curve has no height at this precision and is
  // skipped.
  if (dot6_round(y0) == dot6_round(y2)) return;
  // (2·x1 − x0 − x2)/4 is how far the curve's midpoint lies from its chord's midpoint. For
  // example, x values 0, 400, 0 give 200.
  int shift = steps_shift(((x1 * 2) - x0 - x2) >> 2, ((y1 * 2) - y0 - y2) >> 2);
  // Clamped to 1..6, so a curve gets from 2 to 64 pieces.
  if (shift == 0) shift = 1;
  else if (shift > 6) shift = 6;
  ScanEdge e;
  e.winding = winding;
  e.curve_count = 1 << shift;
  e.curve_shift = shift - 1;
  // These are the forward differences of x0 + 2(x1−x0)t + (x0−2x1+x2)t² at step 2^−shift. They
  // carry 10 more fractional bits and are held scaled by 2^(shift−1), which is the curve_shift
  // that update_quad shifts back by.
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
  // Dropping 2 bits leaves 16.16 fixed point (8 + 10 − 2 fractional bits). The origin ox_, oy_ is
  // taken off, and the y ends are snapped to quarter rows, as the pieces' ends are.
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
  // The first piece is set up now; a curve that yields none is not kept.
  if (!e.update_quad()) return;
  e.order = static_cast<int32_t>(edges_.size());
  edges_.push_back(e);
}

void CurveEdges::add_cubic(const FPoint p[4]) {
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
  // One more halving than a quadratic with the same bend, again capped at 6.
  int shift = steps_shift(cubic_delta(x[0], x[1], x[2], x[3]), cubic_delta(y[0], y[1], y[2], y[3])) + 1;
  if (shift > 6) shift = 6;
  // In both branches up + shift − down is 10, so the scaled first difference lands on the
  // position's 2^10 scale after the right shift by down. For example, shift 6 gives up 6 and down
  // 2; shift 3 gives up 7 and down 0.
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
  // B, C and D are the coefficients of v0 + Bt + Ct² + Dt³. d1, d2 and d3 are its first three
  // forward differences at step 2^−shift, with extra scaling that update_cubic's shifts remove.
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
  // Cubic pieces start from the unsnapped x, so only y keeps a snapped copy.
  e.snapped_y = e.cy;
  if (!e.update_cubic()) return;
  e.order = static_cast<int32_t>(edges_.size());
  edges_.push_back(e);
}

// ---- clipping to the box -----------------------------------------------------------------------

void CurveClipper::quad(Point a, Point b, Point c) {
  const FPoint p[3] = {to_float(a), to_float(b), to_float(c)};
  const float top = std::min({p[0].y, p[1].y, p[2].y}), bottom = std::max({p[0].y, p[1].y, p[2].y});
  if (top >= b_ || bottom <= t_) return;
  FPoint mono_y[5];
  // Cut at the y turns and then at the x turns, so each piece runs one way on both axes and meets
  // each side of the box at most once.
  const int ny = chop_quad_extrema(p, mono_y, &FPoint::y);
  for (int i = 0; i <= ny; ++i) {
    FPoint mono_x[5];
    const int nx = chop_quad_extrema(&mono_y[i * 2], mono_x, &FPoint::x);
    for (int j = 0; j <= nx; ++j) clip_mono_quad(&mono_x[j * 2]);
  }
}

void CurveClipper::cubic(Point a, Point b, Point c, Point d) {
  const FPoint p[4] = {to_float(a), to_float(b), to_float(c), to_float(d)};
  const float top = std::min({p[0].y, p[1].y, p[2].y, p[3].y}), bottom = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
  if (top >= b_ || bottom <= t_) return;
  FPoint mono_y[10];
  const int ny = chop_cubic_extrema(p, mono_y, &FPoint::y);
  for (int i = 0; i <= ny; ++i) {
    FPoint mono_x[10];
    const int nx = chop_cubic_extrema(&mono_y[i * 3], mono_x, &FPoint::x);
    for (int j = 0; j <= nx; ++j) clip_mono_cubic(&mono_x[j * 3]);
  }
}

// reverse restores the curve's own direction, so side_ gets the ends in their original order.
void CurveClipper::vline(float x, float y0, float y1, bool reverse) {
  if (reverse) std::swap(y0, y1);
  side_(x, y0, y1);
}

void CurveClipper::add_quad(FPoint p[3], bool reverse) {
  if (reverse) std::swap(p[0], p[2]);
  if (steppable(p, 3)) curves_.add_quad(p);
  else line_(p[0].x, p[0].y, p[2].x, p[2].y);
}

void CurveClipper::add_cubic(FPoint p[4], bool reverse) {
  if (reverse) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
  if (steppable(p, 4)) curves_.add_cubic(p);
  else line_(p[0].x, p[0].y, p[3].x, p[3].y);
}

void CurveClipper::clip_mono_quad(const FPoint src[3]) {
  FPoint p[3];
  // Work top to bottom; reverse remembers the original direction for everything emitted.
  bool reverse = src[0].y > src[2].y;
  for (int i = 0; i < 3; ++i) p[i] = reverse ? src[2 - i] : src[i];
  // A piece wholly above or below the box adds nothing, not even a side line.
  if (p[2].y <= t_ || p[0].y >= b_) return;
  FPoint tmp[5];
  float t;
  if (p[0].y < t_) {
    // At the cut, the lower half starts exactly on t_ and its control point is kept no higher, so
    // it still only goes down. Without a t, the points are only clamped.
    if (quad_t_at(p, &FPoint::y, t_, t)) {
      chop_quad(p, t, tmp);
      tmp[2].y = t_;
      tmp[3].y = std::max(tmp[3].y, t_);
      p[0] = tmp[2];
      p[1] = tmp[3];
    } else {
      for (FPoint& q : p) q.y = std::max(q.y, t_);
    }
  }
  if (p[2].y > b_) {
    if (quad_t_at(p, &FPoint::y, b_, t)) {
      chop_quad(p, t, tmp);
      tmp[1].y = std::min(tmp[1].y, b_);
      tmp[2].y = b_;
      p[1] = tmp[1];
      p[2] = tmp[2];
    } else {
      for (FPoint& q : p) q.y = std::min(q.y, b_);
    }
  }
  if (p[0].x > p[2].x) {
    std::swap(p[0], p[2]);
    reverse = !reverse;
  }
  // A piece wholly beside the box becomes a vertical line on that side over its rows, keeping its
  // height and direction.
  if (p[2].x <= l_) return vline(l_, p[0].y, p[2].y, reverse);
  if (p[0].x >= r_) return vline(r_, p[0].y, p[2].y, reverse);
  // The part left of l_ becomes a vertical line at l_ over that part's rows; the rest starts
  // exactly on l_.
  if (p[0].x < l_) {
    if (quad_t_at(p, &FPoint::x, l_, t)) {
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
  // Past r_, the curve up to r_ is added, then a vertical line at r_ covers the remaining rows.
  if (p[2].x > r_) {
    if (quad_t_at(p, &FPoint::x, r_, t)) {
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

void CurveClipper::clip_mono_cubic(const FPoint src[4]) {
  FPoint p[4];
  bool reverse = src[0].y > src[3].y;
  for (int i = 0; i < 4; ++i) p[i] = reverse ? src[3 - i] : src[i];
  if (p[3].y <= t_ || p[0].y >= b_) return;
  FPoint tmp[7];
  if (p[0].y < t_) {
    // The cut fills two cubics, tmp[0..3] and tmp[3..6]. The lower one starts exactly on t_ and
    // its first control point is kept no higher.
    chop_cubic_at_value(p, &FPoint::y, t_, tmp);
    tmp[3].y = t_;
    tmp[4].y = std::max(tmp[4].y, t_);
    p[0] = tmp[3];
    p[1] = tmp[4];
    p[2] = tmp[5];
  }
  if (p[3].y > b_) {
    chop_cubic_at_value(p, &FPoint::y, b_, tmp);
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
    // As for quadratics: the part left of l_ goes to a vertical line, and the rest starts on l_.
    chop_cubic_at_value(p, &FPoint::x, l_, tmp);
    vline(l_, tmp[0].y, tmp[3].y, reverse);
    tmp[3].x = l_;
    tmp[4].x = std::max(tmp[4].x, l_);
    p[0] = tmp[3];
    p[1] = tmp[4];
    p[2] = tmp[5];
  }
  if (p[3].x > r_) {
    chop_cubic_at_value(p, &FPoint::x, r_, tmp);
    tmp[3].x = r_;
    tmp[2].x = std::min(tmp[2].x, r_);
    add_cubic(tmp, reverse);
    vline(r_, tmp[3].y, tmp[6].y, reverse);
    return;
  }
  add_cubic(p, reverse);
}

}  // namespace zarv::canvas::detail
