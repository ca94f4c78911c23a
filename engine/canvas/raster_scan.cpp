// The scan converter (see raster_p.h): edges sorted and walked down the box, a convex path two
// edges at a time, any other strip by strip between the rows where edges start, end or cross;
// each row of a strip covered as trapezoids in 16.16 with the browser's own shortcuts, and the
// coverage gathered in a mask or row by row.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "canvas/internal.h"
#include "canvas/raster_p.h"

namespace zarv::canvas::detail {

namespace {

// ---- the list of running edges, kept in x order ------------------------------------------------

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

// ---- where coverage goes -----------------------------------------------------------------------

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

// ---- a row's coverage --------------------------------------------------------------------------

// A byte of coverage for a height (or width) in 16.16, 1.0 giving 255.
inline uint8_t fixed_to_alpha(Fixed f) { return static_cast<uint8_t>(fixed_round(int64_t{255} * f)); }

// A pixel's alpha taken down to a partial strip's full coverage.
inline uint8_t scale_alpha(uint8_t alpha, uint8_t full) { return static_cast<uint8_t>((alpha * full) >> 8); }
// A pixel covered from l1 at the top to l2 at the bottom: the mean of the two, in 256ths.
inline uint8_t trapezoid_alpha(Fixed l1, Fixed l2) { return static_cast<uint8_t>(((int64_t{l1} + l2) / 2) >> 8); }
// Right triangle with legs a and a·b, a no wider than a pixel.
inline uint8_t triangle_alpha(Fixed a, Fixed b) {
  const int64_t area = int64_t{a >> 11} * (a >> 11) * (b >> 11);
  return static_cast<uint8_t>((wrap32(area) >> 8) & 0xFF);
}
// Where two sides that swap places within the row roughly cross: between the inner ends.
inline Fixed rough_crossing(Fixed l1, Fixed r1, Fixed l2, Fixed r2) {
  if (l1 > r1) std::swap(l1, r1);
  if (l2 > r2) std::swap(l2, r2);
  return wrap32((int64_t{std::max(l1, l2)} + std::min(r1, r2)) / 2);
}

// The walk down the edges, and the coverage of each row's spans handed to the sink.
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

  // One row's coverage between a left side running from ul (top) to ll (bottom) and a right
  // side from ur to lr, with |1/slope| ldy and rdy, in a strip whose full coverage is `full`.
  // `no_real` gathers it per row instead of writing it to the pixels; `safe` saturates.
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

  // Moves side `e` on until it reaches below `y`: to its own next piece, or to the next edge
  // waiting in `ce`; false when none is left above `stop_y`.
  static bool advance_side(ScanEdge*& e, ScanEdge*& ce, Fixed y, int stop_y) {
    while (e->lower_y <= y) {
      if (e->update()) continue;
      if (!ce || fixed_floor(ce->upper_y) >= stop_y) return false;
      e = ce;
      ce = ce->next;
    }
    return true;
  }

  // A convex path: its edges, linked after `head`, taken two at a time down to row `stop_y`, x
  // kept within the bounds.
  void walk_convex(ScanEdge* head, int stop_y, Fixed left_bound, Fixed rite_bound) {
    ScanEdge* le = head->next;
    ScanEdge* re = le->next;
    ScanEdge* ce = re->next;
    Fixed y = std::max(le->upper_y, re->upper_y);
    for (;;) {
      if (!advance_side(le, ce, y, stop_y) || !advance_side(re, ce, y, stop_y)) return;
      if (fixed_floor(y) >= stop_y) return;
      le->go_y(y);
      re->go_y(y);
      if (le->x > re->x || (le->x == re->x && le->dx > re->dx)) std::swap(le, re);
      Fixed bot = std::min(le->lower_y, re->lower_y);
      if (smooth_enough(le, re, ce, stop_y)) bot = fixed_ceil_fixed(bot);
      bot = static_cast<Fixed>(std::min<int64_t>(bot, int64_t{stop_y} << 16));
      Fixed left = std::max(left_bound, le->x), rite = std::min(rite_bound, re->x);
      if ((le->dx | re->dx) == 0) convex_upright_strip(y, bot, left, rite);
      else convex_sloped_strip(le, re, y, bot, left, rite, left_bound, rite_bound);
      y = bot;
      le->x = left;
      re->x = rite;
      le->y = re->y = y;
    }
  }

  // A strip between upright sides: its partial top and bottom rows are added, whole rows between
  // are written as one rectangle (partial columns beside it).
  void convex_upright_strip(Fixed y, Fixed bot, Fixed left, Fixed rite) {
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
  }

  // A strip between sloped sides, row by row as trapezoids: a partial row down to the first whole
  // row, whole rows, then what is left; `left` and `rite` come back where the sides end.
  void convex_sloped_strip(const ScanEdge* le, const ScanEdge* re, Fixed y, Fixed bot, Fixed& left, Fixed& rite,
                            Fixed left_bound, Fixed rite_bound) {
    const Fixed dl = le->dx, dr = re->dx;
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

  // Steps a curve edge on through the strip's pieces; then drops an edge that ends in the strip,
  // or puts it back in x order and notes where it next ends or may cross its neighbour.
  static void step_edge(ScanEdge* ce, Fixed next_y, Fixed& prev_x, Fixed& nny, bool skip_crossings) {
    while (ce->lower_y <= next_y && ce->curve_count != 0) {
      ce->keep_continuous();
      if (!ce->update()) break;
    }
    if (ce->lower_y <= next_y) {
      remove_edge(ce);
      return;
    }
    next_y_candidate(ce->lower_y, next_y, &nny);
    if (ce->x < prev_x) backward_insert(ce);
    else prev_x = ce->x;
    if (!skip_crossings) check_crossing(ce, next_y, &nny);
  }

  // One strip of the walk (rows y to next_y) and where its spans have got to.
  struct Strip {
    Fixed y, next_y;
    int shift;        // the strip is 2^-shift rows high (0: up to a whole row)
    uint8_t full;     // its full coverage
    bool no_real;     // gather every span per row
    Fixed left_clip, rite_clip;
    ScanEdge* le;     // the edge the current span started at
    Fixed left, left_dy;  // where that span starts, and its side's |1/slope|
    int prev_rite;    // the column after the last span
    Fixed prev_x;     // x of the last edge kept, to keep the list in x order
    Fixed nny;        // the next row where an edge starts, ends or may cross
  };

  // Edge `ce` moved down the strip; where the winding turns inside it starts a span, where it
  // turns outside the span ends and is covered.
  void cross_edge(Strip& s, ScanEdge* ce, bool is_left, bool is_rite) {
    if (is_rite) {
      Fixed rite = ce->x;
      ce->go_y(s.next_y, s.shift);
      const Fixed next_left = std::max(s.left_clip, s.le->x);
      rite = std::min(s.rite_clip, rite);
      const Fixed next_rite = std::min(s.rite_clip, ce->x);
      const bool crowded = too_close(s.prev_rite, s.left, s.le->x) || too_close(ce, ce->next, s.next_y);
      trapezoid_row(s.y >> 16, s.left, rite, next_left, next_rite, s.left_dy, ce->dy, s.full,
                    s.no_real || (s.full == 0xFF && crowded), true);
      s.prev_rite = fixed_ceil(std::max(rite, ce->x));
      return;
    }
    if (is_left) {
      s.left = std::max(ce->x, s.left_clip);
      s.left_dy = ce->dy;
      s.le = ce;
    }
    ce->go_y(s.next_y, s.shift);
  }

  // Any path, strip by strip, from row `start_y` to `stop_y`. `force_rows` gathers every strip
  // per row (as a clip mask is built); `skip_crossings` leaves running edges unchecked for
  // crossings.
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
      Strip s{};
      s.y = y;
      s.next_y = std::min(nny, fixed_ceil_fixed(y + 1));
      // A strip is a quarter, a half or a whole row high (three quarters are cut to one), so
      // edges cross it in steps of dx >> shift.
      if ((s.next_y - y) & (kFixedOne >> 2)) {
        s.shift = 2;
        s.next_y = y + (kFixedOne >> 2);
      } else if ((s.next_y - y) & (kFixedOne >> 1)) {
        s.shift = 1;
      }
      s.full = fixed_to_alpha(s.next_y - y);
      s.no_real = force_rows;
      s.left_clip = left_clip;
      s.rite_clip = rite_clip;
      s.le = head;
      s.left = left_clip;
      s.prev_rite = fixed_floor(left_clip);
      s.prev_x = head->x;
      s.nny = kFixedMax;
      int w = 0;
      bool in = false;
      ScanEdge* ce = head->next;
      while (ce->upper_y <= y) {
        w += ce->winding;
        const bool was_in = in;
        in = (w & mask) != 0;
        cross_edge(s, ce, in && !was_in, !in && was_in);
        ScanEdge* next = ce->next;
        step_edge(ce, s.next_y, s.prev_x, s.nny, skip_crossings);
        ce = next;
      }
      if (in) {
        trapezoid_row(y >> 16, s.left, rite_clip, std::max(left_clip, s.le->x), rite_clip, s.left_dy, 0, s.full,
                      s.no_real || (s.full == 0xFF && too_close(s.le->prev, s.le, s.next_y)), true);
      }
      y = s.next_y;
      nny = s.nny;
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

// Links the edges into one list from `head` to `tail`, sorted by top, then x, then slope (then
// the order they came in), on copies of the keys.
void link_sorted(std::vector<ScanEdge>& edges, ScanEdge& head, ScanEdge& tail) {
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
  head.upper_y = head.lower_y = kFixedMin;
  head.x = head.upper_x = kFixedMin;
  head.dy = kFixedMax;
  tail.upper_y = tail.lower_y = kFixedMax;
  tail.x = tail.upper_x = kFixedMax;
  tail.dy = kFixedMax;
  ScanEdge* prev = &head;
  for (const Key& k : keys) {
    prev->next = k.edge;
    k.edge->prev = prev;
    prev = k.edge;
  }
  prev->next = &tail;
  tail.prev = prev;
}

}  // namespace

void scan_edges(std::vector<ScanEdge>& edges, int32_t w, int32_t h, const ScanSetup& setup, Mask& out) {
  ScanEdge head, tail;
  link_sorted(edges, head, tail);
  // A convex outline never sums past full coverage, so its rows add without saturating.
  ScanSink sink(w, h, setup.small, !setup.convex, setup.runs);
  Scan scan(sink);
  if (setup.convex) {
    scan.walk_convex(&head, h, 0, w << 16);
  } else {
    scan.walk(&head, &tail, setup.even_odd, 0, h, setup.left_clip, setup.rite_clip, setup.clip_mask,
              setup.skip_crossings);
  }
  out.alpha = sink.finish();
  out.breaks = sink.take_breaks();
}

}  // namespace zarv::canvas::detail
