// The drawing context: state, the current path, and the pipeline every drawing call goes
// through (coverage → paint → filter → shadow → composite under the clip).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>

#include "canvas/internal.h"

namespace zarv::canvas {

using detail::mul255;

namespace {

bool finite_all(std::initializer_list<double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

IRect grow(const IRect& r, int64_t by) {
  const int64_t x0 = std::max<int64_t>(INT32_MIN / 2, int64_t{r.x} - by);
  const int64_t y0 = std::max<int64_t>(INT32_MIN / 2, int64_t{r.y} - by);
  const int64_t x1 = std::min<int64_t>(INT32_MAX / 2, int64_t{r.x} + r.w + by);
  const int64_t y1 = std::min<int64_t>(INT32_MAX / 2, int64_t{r.y} + r.h + by);
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
}

// Blurs wider than this are drawn at this width: past it a blur is a faint haze, and the
// layers it needs would grow without bound.
constexpr double kMaxBlurSigma = 256;
double capped_sigma(double sigma) { return std::min(sigma, kMaxBlurSigma); }


bool axis_aligned(const Matrix& m) { return (m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0); }

// How far blurs can carry colour: three standard deviations.
int32_t blur_reach(double sigma) { return sigma > 0 ? static_cast<int32_t>(std::ceil(capped_sigma(sigma) * 3)) : 0; }

}  // namespace

Context::Context(Image& target) : target_(&target) { begin_path(); }

void Context::save() { stack_.push_back(state_); }

void Context::restore() {
  if (stack_.empty()) return;
  state_ = std::move(stack_.back());
  stack_.pop_back();
}

void Context::set_transform(const Matrix& m) {
  if (m.finite()) state_.transform = m;
}
void Context::transform(const Matrix& m) {
  if (m.finite()) state_.transform = state_.transform * m;
}
void Context::translate(double x, double y) { transform({1, 0, 0, 1, x, y}); }
void Context::scale(double x, double y) { transform({x, 0, 0, y, 0, 0}); }
void Context::rotate(double r) {
  if (!std::isfinite(r)) return;
  transform({std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0});
}

void Context::set_global_alpha(double a) {
  if (std::isfinite(a) && a >= 0 && a <= 1) state_.global_alpha = a;
}
void Context::set_line_width(double w) {
  if (std::isfinite(w) && w > 0) state_.line.width = w;
}
void Context::set_miter_limit(double m) {
  if (std::isfinite(m) && m > 0) state_.line.miter_limit = m;
}
bool Context::set_line_dash(std::span<const double> dash) {
  for (double d : dash)
    if (!std::isfinite(d) || d < 0) return false;
  state_.line.dash.assign(dash.begin(), dash.end());
  if (dash.size() % 2 == 1) state_.line.dash.insert(state_.line.dash.end(), dash.begin(), dash.end());
  return true;
}
void Context::set_line_dash_offset(double o) {
  if (std::isfinite(o)) state_.line.dash_offset = o;
}
void Context::set_shadow_blur(double b) {
  if (std::isfinite(b) && b >= 0) state_.shadow_blur = b;
}
void Context::set_shadow_offset(double x, double y) {
  if (std::isfinite(x)) state_.shadow_x = x;
  if (std::isfinite(y)) state_.shadow_y = y;
}

// ---- path -------------------------------------------------------------------------------

// A browser keeps the points as given and maps them when it draws; through a transform the
// engine's points are only close to the ones it would draw.
void Context::move_to(double x, double y) {
  if (!finite_all({x, y})) return;
  if (!state_.transform.is_identity()) path_.set_single_exact(false);
  path_.move_to(state_.transform.apply({x, y}));
}
void Context::line_to(double x, double y) {
  if (!finite_all({x, y})) return;
  if (!state_.transform.is_identity()) path_.set_single_exact(false);
  path_.line_to(state_.transform.apply({x, y}));
}
void Context::quadratic_curve_to(double cx, double cy, double x, double y) {
  if (!finite_all({cx, cy, x, y})) return;
  const Matrix& m = state_.transform;
  if (!m.is_identity()) path_.set_single_exact(false);
  path_.quad_to(m.apply({cx, cy}), m.apply({x, y}));
}
void Context::bezier_curve_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  if (!finite_all({c1x, c1y, c2x, c2y, x, y})) return;
  const Matrix& m = state_.transform;
  if (!m.is_identity()) path_.set_single_exact(false);
  path_.cubic_to(m.apply({c1x, c1y}), m.apply({c2x, c2y}), m.apply({x, y}));
}
bool Context::arc(double x, double y, double r, double a0, double a1, bool ccw) {
  return path_.arc({x, y}, r, a0, a1, ccw, state_.transform);
}
bool Context::arc_to(double x1, double y1, double x2, double y2, double r) {
  if (!finite_all({x1, y1, x2, y2, r})) return true;
  const auto cur = path_.current();
  const auto inv = state_.transform.inverse();
  if (cur && !inv) return true;
  const Point p0 = cur ? inv->apply(*cur) : Point{x1, y1};
  return path_.arc_to(p0, {x1, y1}, {x2, y2}, r, state_.transform);
}
bool Context::ellipse(double x, double y, double rx, double ry, double rot, double a0, double a1, bool ccw) {
  return path_.ellipse({x, y}, rx, ry, rot, a0, a1, ccw, state_.transform);
}
void Context::rect(double x, double y, double w, double h) { path_.rect(x, y, w, h, state_.transform); }
bool Context::round_rect(double x, double y, double w, double h, std::span<const Point> radii) {
  return path_.round_rect(x, y, w, h, radii, state_.transform);
}

// Curves are flattened finely: a chord 0.2 px inside an edge would already change its
// pixels by a fifth of their coverage.
double Context::tolerance() const { return 0.03; }

// ---- drawing ----------------------------------------------------------------------------

namespace {

bool has_shadow(const State& s) {
  return s.shadow_colour.a > 0 && (s.shadow_blur > 0 || s.shadow_x != 0 || s.shadow_y != 0);
}
int32_t filter_reach(const State& s) {
  int64_t r = 0;
  for (const Filter& f : s.filters)
    if (f.kind == Filter::Kind::Blur) r += blur_reach(f.amount);
  return static_cast<int32_t>(std::min<int64_t>(r, 2048));
}

}  // namespace

// Where coverage matters for the next drawing: the clip, or wider when a blur or an offset
// shadow can carry colour in from outside.
static IRect draw_limit(const State& s, const IRect& surface) {
  const IRect base = s.clip ? intersect(s.clip_bounds, surface) : surface;
  const int32_t filter = filter_reach(s);
  if (!has_shadow(s)) return filter ? grow(surface, filter) : base;
  // The shadow of what lies at p falls at p + offset: shapes up to the offset (and the
  // blur) away from the surface can darken it. Content so far out that the offset alone
  // exceeds the surface's size casts no shadow here.
  const int32_t reach = filter + blur_reach(s.shadow_blur / 2);
  const double ox = std::abs(s.shadow_x) <= surface.w ? s.shadow_x : 0;
  const double oy = std::abs(s.shadow_y) <= surface.h ? s.shadow_y : 0;
  IRect r = grow(surface, reach);
  const int32_t dx = static_cast<int32_t>(std::ceil(std::abs(ox))), dy = static_cast<int32_t>(std::ceil(std::abs(oy)));
  if (ox > 0) r.x -= dx;
  r.w += dx;
  if (oy > 0) r.y -= dy;
  r.h += dy;
  return r;
}

void Context::fill(FillRule rule) { fill_path(path_, rule); }

// What a shape's edges are cut to: the surface (or what a filter or shadow can reach of it),
// never the clip's box.
static IRect cover_limit(const State& s, const IRect& surface) {
  return !s.clip || has_shadow(s) || filter_reach(s) ? draw_limit(s, surface) : surface;
}

void Context::fill_path(const Path& device_path, FillRule rule, EdgeModel model) {
  if (model == EdgeModel::Rows && state_.clip && state_.clip_soft) model = EdgeModel::ClipRows;
  const Mask m = rasterize(device_path, rule, limited(draw_limit(state_, surface_rect())), tolerance(), model,
                           cover_limit(state_, surface_rect()));
  draw_coverage(m, state_.fill);
}

void Context::stroke() { stroke_path(path_); }

void Context::stroke_path(const Path& device_path) {
  const Matrix& ctm = state_.transform;
  const auto inv = ctm.inverse();
  if (!inv) return;
  // A stroke no wider than a device pixel either way is drawn as a hairline, faded by its
  // width: thin lines then keep an even weight instead of breaking into faint fragments.
  const double w = state_.line.width;
  auto fast_length = [](double x, double y) {
    x = std::abs(x);
    y = std::abs(y);
    return std::max(x, y) + std::min(x, y) / 2;
  };
  const double wx = fast_length(ctm.a * w, ctm.b * w), wy = fast_length(ctm.c * w, ctm.d * w);
  if (wx <= 1 && wy <= 1) {
    stroke_hairline(device_path, *inv, (wx + wy) / 2);
    return;
  }
  // As Chromium's canvas does: the outline is traced in user space, as finely as the
  // larger of the transform's two axis scales needs, then drawn through the transform.
  const double res_scale = std::max(std::hypot(ctm.a, ctm.b), std::hypot(ctm.c, ctm.d));
  const Path outline = stroke_outline(device_path.transformed(*inv).in_single_precision(), state_.line, res_scale);
  const Mask m = rasterize(outline.transformed(ctm), FillRule::NonZero, limited(draw_limit(state_, surface_rect())), tolerance(),
                           state_.clip && state_.clip_soft ? EdgeModel::ClipRows : EdgeModel::Rows,
                           cover_limit(state_, surface_rect()));
  draw_coverage(m, state_.stroke);
}

// An upright rectangle with mitred corners is stroked as Chromium's canvas strokes it: the
// area between an outer and an inner rectangle, in 256ths of a pixel, however thin. A frame
// thinner than a pixel is first slid so one of its edges lies on the pixel boundary it
// straddles, which keeps thin frames as solid as their width allows.
bool Context::stroke_frame(double x, double y, double w, double h) {
  const Matrix& m = state_.transform;
  const StrokeStyle& line = state_.line;
  if (line.join != LineJoin::Miter || line.miter_limit < std::numbers::sqrt2 || !(line.width > 0) ||
      !axis_aligned(m))
    return false;
  const Point a = m.apply({x, y}), b = m.apply({x + w, y + h});
  const double sx = std::abs(m.a * line.width) + std::abs(m.c * line.width);
  const double sy = std::abs(m.b * line.width) + std::abs(m.d * line.width);
  if (!finite_all({a.x, a.y, b.x, b.y, sx, sy})) return false;
  const double l = std::min(a.x, b.x), r = std::max(a.x, b.x), t = std::min(a.y, b.y), btm = std::max(a.y, b.y);
  const double limit = 1 << 22;  // 24.8 fixed point holds this much
  if (std::max({std::abs(l), std::abs(r), std::abs(t), std::abs(btm)}) + std::max(sx, sy) > limit) return false;
  auto dot8 = [](double v) { return static_cast<int64_t>(std::floor(v * 256 + 0.5)); };
  const double hx = sx / 2, hy = sy / 2, rx = sx - hx, ry = sy - hy;
  int64_t ol = dot8(l - hx), ot = dot8(t - hy), orr = dot8(r + hx), ob = dot8(btm + hy);
  int64_t il = dot8(l + rx), it = dot8(t + ry), ir = dot8(r - rx), ib = dot8(btm - ry);
  auto align = [](int64_t& e1, int64_t& e2) {
    if ((e1 >> 8) == (e2 >> 8)) {
      e2 -= e1 & 0xFF;
      e1 &= ~int64_t{0xFF};
    }
  };
  if (sx < 1 || sy < 1) {
    align(ol, il);
    align(ot, it);
    align(ir, orr);
    align(ib, ob);
  }
  const bool hollow = il < ir && it < ib;
  const IRect limit_rect = limited(draw_limit(state_, surface_rect()));
  const int64_t px0 = std::max<int64_t>(ol >> 8, limit_rect.x), py0 = std::max<int64_t>(ot >> 8, limit_rect.y);
  const int64_t px1 = std::min<int64_t>((orr + 255) >> 8, int64_t{limit_rect.x} + limit_rect.w);
  const int64_t py1 = std::min<int64_t>((ob + 255) >> 8, int64_t{limit_rect.y} + limit_rect.h);
  Mask mask;
  if (px1 > px0 && py1 > py0) {
    mask.bounds = {static_cast<int32_t>(px0), static_cast<int32_t>(py0), static_cast<int32_t>(px1 - px0),
                   static_cast<int32_t>(py1 - py0)};
    mask.alpha.assign(static_cast<size_t>((px1 - px0) * (py1 - py0)), 0);
    // How much of pixel [p, p + 1) the span [lo, hi) covers, in 256ths.
    auto span = [](int64_t p, int64_t lo, int64_t hi) {
      return std::max<int64_t>(0, std::min(hi, (p + 1) * 256) - std::max(lo, p * 256));
    };
    for (int64_t py = py0; py < py1; ++py) {
      const int64_t oy = span(py, ot, ob), iy = hollow ? span(py, it, ib) : 0;
      uint8_t* row = &mask.alpha[static_cast<size_t>((py - py0) * (px1 - px0))];
      for (int64_t px = px0; px < px1; ++px) {
        const int64_t c = (span(px, ol, orr) * oy - (hollow ? span(px, il, ir) * iy : 0)) >> 8;
        row[px - px0] = static_cast<uint8_t>(std::clamp<int64_t>(c, 0, 255));
      }
    }
  }
  draw_coverage(mask, state_.stroke);
  return true;
}

void Context::stroke_hairline(const Path& device_path, const Matrix& inverse, double weight) {
  const Matrix& ctm = state_.transform;
  // Dashes are cut in user space, then the hairline follows them on the device.
  Path dashed;
  const Path* path = &device_path;
  if (!state_.line.dash.empty()) {
    const double res_scale = std::max(std::hypot(ctm.a, ctm.b), std::hypot(ctm.c, ctm.d));
    if (dash_path(device_path.transformed(inverse), state_.line, res_scale, dashed)) {
      dashed = dashed.transformed(ctm);
      path = &dashed;
    }
  }
  // A stroke thinner than a pixel fades the paint's alpha by its width, in 256ths, as
  // Chromium's canvas fades it.
  Paint paint = state_.stroke;
  const uint32_t fade = weight < 1 ? static_cast<uint32_t>(std::max(0.0, weight) * 256) : 256;
  uint32_t cover_fade = 256;
  if (fade < 256) {
    if (paint.kind == Paint::Kind::Solid) {
      const uint32_t a = detail::to_byte(paint.colour.a);
      paint.colour.a = static_cast<float>((a * fade) >> 8) / 255.f;
    } else {
      cover_fade = fade;
    }
  }
  std::vector<Mask> lines = hairline_masks(*path, state_.line.cap, limited(draw_limit(state_, surface_rect())));
  if (cover_fade < 256)
    for (Mask& m : lines)
      for (uint8_t& c : m.alpha) c = static_cast<uint8_t>((c * cover_fade) >> 8);
  // Each line is its own drawing where that is cheap and means the same: a solid paint
  // composited straight onto the surface. Otherwise the lines are gathered into one
  // coverage, overlapping as two paintings would.
  const State& s = state_;
  const bool direct = paint.kind == Paint::Kind::Solid && !clears_outside_source(s.op) && !has_shadow(s) &&
                      s.filters.empty();
  if (direct) {
    for (const Mask& m : lines) draw_coverage(m, paint);
    return;
  }
  Mask all;
  for (const Mask& m : lines) {
    if (all.bounds.empty()) {
      all.bounds = m.bounds;
    } else {
      const int32_t x0 = std::min(all.bounds.x, m.bounds.x), y0 = std::min(all.bounds.y, m.bounds.y);
      const int32_t x1 = std::max(all.bounds.x + all.bounds.w, m.bounds.x + m.bounds.w);
      const int32_t y1 = std::max(all.bounds.y + all.bounds.h, m.bounds.y + m.bounds.h);
      all.bounds = {x0, y0, x1 - x0, y1 - y0};
    }
  }
  if (all.bounds.empty()) return;
  all.alpha.assign(static_cast<size_t>(int64_t{all.bounds.w} * all.bounds.h), 0);
  for (const Mask& m : lines)
    for (int32_t y = 0; y < m.bounds.h; ++y)
      for (int32_t x = 0; x < m.bounds.w; ++x) {
        const uint32_t c = m.alpha[static_cast<size_t>(int64_t{y} * m.bounds.w + x)];
        uint8_t& o = all.alpha[static_cast<size_t>(int64_t{y + m.bounds.y - all.bounds.y} * all.bounds.w +
                                                   (x + m.bounds.x - all.bounds.x))];
        o = static_cast<uint8_t>(o + c - mul255(o, c));
      }
  draw_coverage(all, paint);
}

void Context::clip(FillRule rule) {
  const IRect surface = surface_rect();
  // Within a soft clip the outline is cut to that clip's box before it is covered, as Chromium's
  // canvas cuts it. (Under a clip of whole pixels it is not, so a repainted region, which is
  // such a clip, covers shapes as the full paint does.)
  const Mask m = rasterize(path_, rule, state_.clip && state_.clip_soft ? intersect(state_.clip_bounds, surface) : surface,
                           tolerance(), EdgeModel::ClipRows);
  const size_t area = static_cast<size_t>(int64_t{surface.w} * surface.h);
  auto next = std::make_shared<std::vector<uint8_t>>(area, 0);
  // A clip inside a clip has the runs of both.
  const std::vector<uint8_t>* old_breaks = state_.clip ? state_.clip_breaks.get() : nullptr;
  std::shared_ptr<std::vector<uint8_t>> breaks;
  if (!m.breaks.empty() || old_breaks) breaks = std::make_shared<std::vector<uint8_t>>(area, 0);
  IRect bounds = m.bounds;
  if (state_.clip) bounds = intersect(bounds, state_.clip_bounds);
  bool soft = false;
  for (int32_t y = bounds.y; y < bounds.y + bounds.h; ++y) {
    const size_t from = static_cast<size_t>(int64_t{y - m.bounds.y} * m.bounds.w + (bounds.x - m.bounds.x));
    const size_t at = static_cast<size_t>(int64_t{y} * surface.w + bounds.x);
    const uint8_t* mr = &m.alpha[from];
    uint8_t* out = next->data() + at;
    const uint8_t* old = state_.clip ? state_.clip->data() + at : nullptr;
    for (int32_t i = 0; i < bounds.w; ++i) {
      out[i] = static_cast<uint8_t>(old ? mul255(mr[i], old[i]) : mr[i]);
      soft = soft || (out[i] != 0 && out[i] != 255);
    }
    if (breaks) {
      uint8_t* b = breaks->data() + at;
      for (int32_t i = 0; i < bounds.w; ++i)
        b[i] = static_cast<uint8_t>((m.breaks.empty() ? 0 : m.breaks[from + static_cast<size_t>(i)]) |
                                    (old_breaks ? (*old_breaks)[at + static_cast<size_t>(i)] : 0));
    }
  }
  state_.clip = std::move(next);
  state_.clip_breaks = std::move(breaks);
  state_.clip_bounds = bounds;
  state_.clip_soft = soft;
}

bool Context::is_point_in_path(double x, double y, FillRule rule) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  bool on_edge = false;
  const int w = winding_at(path_, {x, y}, tolerance(), &on_edge);
  return on_edge || (rule == FillRule::NonZero ? w != 0 : (w % 2) != 0);
}

void Context::fill_rect(double x, double y, double w, double h) {
  if (!finite_all({x, y, w, h}) || w == 0 || h == 0) return;
  Path p;
  p.rect(x, y, w, h, state_.transform);
  // Rectangles that stay rectangles keep their exact area; turned ones are paths.
  const bool upright = axis_aligned(state_.transform);
  if (upright && state_.fill.kind == Paint::Kind::Solid) {
    const Point a = state_.transform.apply({x, y}), b = state_.transform.apply({x + w, y + h});
    shadow_rect_ = std::array<double, 4>{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  }
  fill_path(p, FillRule::NonZero, upright ? EdgeModel::Area : EdgeModel::Rows);
  shadow_rect_.reset();
}

void Context::stroke_rect(double x, double y, double w, double h) {
  if (!finite_all({x, y, w, h})) return;
  Path p;
  if (w == 0 && h == 0) return;
  if (w != 0 && h != 0 && stroke_frame(x, y, w, h)) return;
  if (w == 0 || h == 0) {
    // A flat rectangle strokes as a line.
    p.move_to(state_.transform.apply({x, y}));
    p.line_to(state_.transform.apply({x + w, y + h}));
  } else {
    p.rect(x, y, w, h, state_.transform);
  }
  stroke_path(p);
}

void Context::clear_rect(double x, double y, double w, double h) {
  if (!finite_all({x, y, w, h}) || w == 0 || h == 0) return;
  Path p;
  p.rect(x, y, w, h, state_.transform);
  const IRect surface = surface_rect();
  const Mask m = rasterize(p, FillRule::NonZero, limited(state_.clip ? intersect(state_.clip_bounds, surface) : surface),
                           tolerance());
  for (int32_t y0 = m.bounds.y; y0 < m.bounds.y + m.bounds.h; ++y0) {
    uint8_t* d = target_->row(y0) + int64_t{m.bounds.x} * 4;
    const uint8_t* mr = &m.alpha[static_cast<size_t>(int64_t{y0 - m.bounds.y} * m.bounds.w)];
    const uint8_t* cr = state_.clip ? state_.clip->data() + int64_t{y0} * surface.w + m.bounds.x : nullptr;
    for (int32_t i = 0; i < m.bounds.w; ++i) {
      const uint32_t c = cr ? mul255(mr[i], cr[i]) : mr[i];
      if (c == 0) continue;
      for (int k = 0; k < 4; ++k) d[4 * i + k] = static_cast<uint8_t>(mul255(d[4 * i + k], 255 - c));
    }
  }
}

namespace {

// The paint source of one drawing: a paint, or an image under its own matrix.
std::unique_ptr<detail::Shader> shader_for(const State& s, const Paint& paint, const Image* image,
                                           const Matrix* image_matrix, IRect source) {
  if (image) {
    detail::ImageSampling is;
    is.device_to_image = *image_matrix;
    is.source = source;
    is.smoothing = s.smoothing;
    is.quality = s.quality;
    return detail::make_image_shader(*image, is);
  }
  return detail::make_paint_shader(paint, s.transform, s.smoothing, s.quality);
}

}  // namespace

void Context::draw_coverage(const Mask& cov, const Paint& paint, const Image* image, const Matrix* image_matrix,
                            IRect image_source) {
  auto shader = shader_for(state_, paint, image, image_matrix, image_source);
  if (!shader) return;
  const State& s = state_;
  const IRect surface = surface_rect();
  const uint32_t ga = detail::to_byte(static_cast<float>(s.global_alpha));
  const bool clears = clears_outside_source(s.op);
  const bool layered = clears || has_shadow(s) || !s.filters.empty();
  if (!layered) {
    if (cov.bounds.empty()) return;
    const IRect r = limited(intersect(intersect(cov.bounds, surface), s.clip ? s.clip_bounds : surface));
    if (r.empty()) return;
    std::vector<uint8_t> src(static_cast<size_t>(r.w) * 4), crow(static_cast<size_t>(r.w));
    std::vector<float> fsrc(static_cast<size_t>((r.w + 3) & ~3) * 4);
    const float alpha_bytes = paint.colour.a * 255.f;
    const bool byte_colour = !image && ga == 255 && alpha_bytes == std::round(alpha_bytes);
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
      const uint8_t* mr = &cov.alpha[static_cast<size_t>(int64_t{y - cov.bounds.y} * cov.bounds.w + (r.x - cov.bounds.x))];
      const uint8_t* cr = s.clip ? s.clip->data() + int64_t{y} * surface.w + r.x : nullptr;
      const uint8_t* coverage = mr;
      if (cr || ga != 255) {
        for (int32_t i = 0; i < r.w; ++i) {
          uint32_t c = mr[i];
          if (cr) c = mul255(c, cr[i]);
          if (ga != 255) c = mul255(c, ga);
          crow[static_cast<size_t>(i)] = static_cast<uint8_t>(c);
        }
        coverage = crow.data();
      }
      uint8_t* d = target_->row(y) + int64_t{r.x} * 4;
      if (shader->is_solid && s.op == CompositeOp::SourceOver) {
        detail::composite_solid_over(shader->solid.data(), coverage, d, r.w, byte_colour);
      } else if (!fsrc.empty() && shader->row_float(r.x, y, r.w, fsrc.data())) {
        composite_row_float(s.op, fsrc.data(), coverage, d, r.w);
      } else if (image && cr) {
        // Under a clip, browsers sample an image afresh for every run of pixels whose clip and
        // shape coverage stay the same, and an upright image's fixed-point steps start over
        // at each run; sampled in one go the steps would round differently.
        const uint8_t* br = s.clip_breaks ? s.clip_breaks->data() + int64_t{y} * surface.w + r.x : nullptr;
        for (int32_t i = 0; i < r.w;) {
          int32_t j = i + 1;
          while (j < r.w && mr[j] == mr[i] && cr[j] == cr[i] && !(br && br[j])) ++j;
          if (coverage[i] != 0) {
            shader->row(r.x + i, y, j - i, src.data());
            composite_row(s.op, src.data(), coverage + i, d + int64_t{i} * 4, j - i);
          }
          i = j;
        }
      } else {
        shader->row(r.x, y, r.w, src.data());
        composite_row(s.op, src.data(), coverage, d, r.w);
      }
    }
    return;
  }
  // Draw the source alone into a layer, wide enough for the filters' blur.
  const int32_t reach = filter_reach(s);
  IRect lr = cov.bounds.empty() ? IRect{} : grow(cov.bounds, reach);
  Image layer;
  if (!lr.empty()) {
    const auto made = create_image(lr.w, lr.h);
    if (!made.ok) return;
    layer = made.value;
    std::vector<uint8_t> src(static_cast<size_t>(cov.bounds.w) * 4);
    for (int32_t y = cov.bounds.y; y < cov.bounds.y + cov.bounds.h; ++y) {
      const uint8_t* mr = &cov.alpha[static_cast<size_t>(int64_t{y - cov.bounds.y} * cov.bounds.w)];
      shader->row(cov.bounds.x, y, cov.bounds.w, src.data());
      uint8_t* d = layer.row(y - lr.y) + int64_t{cov.bounds.x - lr.x} * 4;
      for (int32_t i = 0; i < cov.bounds.w; ++i) {
        uint32_t c = mr[i];
        if (ga != 255) c = mul255(c, ga);
        for (int k = 0; k < 4; ++k) d[4 * i + k] = static_cast<uint8_t>(mul255(src[static_cast<size_t>(4 * i + k)], c));
      }
    }
    for (const Filter& f : s.filters) apply_colour_filter(layer, f);
  }
  draw_layer(layer, lr, image != nullptr);
}

namespace {

// The integral of three unit boxes convolved (a piecewise cubic standing in for the Gaussian's
// integral), from x to infinity, with x in units of 2σ.
float box3_tail(float x) {
  if (x > 1.5f) return 0.f;
  if (x < -1.5f) return 1.f;
  const float x2 = x * x, x3 = x2 * x;
  if (x > 0.5f) return 0.5625f - (x3 / 6.0f - 3.0f * x2 * 0.25f + 1.125f * x);
  if (x > -0.5f) return 0.5f - (0.75f * x - x3 / 3.0f);
  return 0.4375f + (-x3 / 6.0f - 3.0f * x2 * 0.25f - 1.125f * x);
}

// One axis of a blurred rectangle `width` pixels across its blurred extent (the rectangle and
// half a profile either side), as Chromium computes it: a profile of the blurred edge looked
// up by distance from the edge, or for rectangles narrower than the profile, both edges at once.
std::vector<uint8_t> blurred_span(int32_t width, double sigma) {
  const float sg = static_cast<float>(sigma);
  const int32_t size = static_cast<int32_t>(std::ceil(6 * sg));
  std::vector<uint8_t> profile(static_cast<size_t>(std::max(size, 1)), 255);
  const int32_t centre = size >> 1;
  const float invr = 1.f / (2 * sg);
  for (int32_t x = 1; x < size; ++x)
    profile[static_cast<size_t>(x)] =
        static_cast<uint8_t>(255 - static_cast<uint8_t>(255.f * box3_tail((static_cast<float>(centre - x) - .5f) * invr)));
  std::vector<uint8_t> out(static_cast<size_t>(std::max(width, 0)));
  const int32_t sharp = width - size;
  const int32_t mid = (size & ~1) - 1;
  for (int32_t x = 0; x < width; ++x) {
    if (size <= sharp) {
      const int32_t d = std::abs(2 * x + 1 - width) - (sharp - mid);
      const int32_t o = std::clamp(d >> 1, 0, size - 1);
      out[static_cast<size_t>(x)] = profile[static_cast<size_t>(o)];
    } else {
      const float span = static_cast<float>(sharp) / (2 * sg);
      const float g = 1.5f - (static_cast<float>(x) + .5f) / (2 * sg);
      out[static_cast<size_t>(x)] = static_cast<uint8_t>(std::clamp(255 * (box3_tail(g) - box3_tail(g + span)), 0.f, 255.f));
    }
  }
  return out;
}

}  // namespace

// The blurred coverage of an upright rectangle (device edges l, t, r, b) over the plane `sr`:
// the product of its two blurred axes. Empty when the rectangle is too small for its blur to
// be stretched from corners and edges, where Chromium blurs it as any other shape.
std::vector<uint8_t> Context::rect_shadow_mask(const std::array<double, 4>& e, double sigma, const IRect& sr) {
  for (double v : e)
    if (!(std::abs(v) < 32767)) return {};
  const int32_t pad = static_cast<int32_t>(std::ceil(6 * static_cast<float>(sigma))) / 2;
  auto round_edge = [](double v) { return static_cast<int64_t>(std::floor(v + 0.5)); };
  const int64_t x0 = round_edge(e[0] - pad), y0 = round_edge(e[1] - pad);
  const int64_t x1 = round_edge(e[2] + pad), y1 = round_edge(e[3] + pad);
  if (x1 <= x0 || y1 <= y0) return {};
  const int64_t sw = static_cast<int64_t>(std::ceil(e[2]) - std::floor(e[0]));
  const int64_t sh = static_cast<int64_t>(std::ceil(e[3]) - std::floor(e[1]));
  const int64_t inset_x = sw - (x1 - x0 - sw + 3), inset_y = sh - (y1 - y0 - sh + 3);
  if (inset_x < 0 || inset_y < 0 || e[2] - e[0] - static_cast<double>(inset_x) < 2 ||
      e[3] - e[1] - static_cast<double>(inset_y) < 2)
    return {};
  std::vector<uint8_t> alpha(static_cast<size_t>(int64_t{sr.w} * sr.h), 0);
  const std::vector<uint8_t> h = blurred_span(static_cast<int32_t>(x1 - x0), sigma);
  const std::vector<uint8_t> v = blurred_span(static_cast<int32_t>(y1 - y0), sigma);
  for (int32_t y = 0; y < sr.h; ++y) {
    const int64_t dy = int64_t{sr.y} + y - y0;
    if (dy < 0 || dy >= y1 - y0) continue;
    for (int32_t x = 0; x < sr.w; ++x) {
      const int64_t dx = int64_t{sr.x} + x - x0;
      if (dx < 0 || dx >= x1 - x0) continue;
      alpha[static_cast<size_t>(int64_t{y} * sr.w + x)] =
          static_cast<uint8_t>(mul255(h[static_cast<size_t>(dx)], v[static_cast<size_t>(dy)]));
    }
  }
  return alpha;
}

// Composites a finished source layer (at device rectangle `at`) with its shadow.
namespace {

// A colour through a rectangle shadow's coverage mask as browsers blit it: c × (m + 1) / 256.
uint8_t mask_colour(uint32_t c, uint32_t m) { return static_cast<uint8_t>((c * (m + 1)) >> 8); }

}  // namespace

void Context::draw_layer(Image& layer, IRect at, bool from_image) {
  const State& s = state_;
  const IRect surface = surface_rect();
  const bool clears = clears_outside_source(s.op);
  Image shadow;
  IRect sr;
  if (has_shadow(s) && !at.empty()) {
    const double sigma = capped_sigma(s.shadow_blur / 2);
    const int32_t reach = blur_reach(sigma);
    // The offset is not scaled by the transform; a fractional part moves the alpha by
    // linear interpolation, so the plane gets one more row and column.
    const double ox = std::clamp(s.shadow_x, -1e6, 1e6), oy = std::clamp(s.shadow_y, -1e6, 1e6);
    const double ix = std::floor(ox), iy = std::floor(oy);
    const float fx = static_cast<float>(ox - ix), fy = static_cast<float>(oy - iy);
    sr = grow(at, reach);
    sr.w += 1;
    sr.h += 1;
    sr.x += static_cast<int32_t>(ix);
    sr.y += static_cast<int32_t>(iy);
    const auto made = create_image(sr.w, sr.h);
    std::vector<uint8_t> rect_mask;
    if (made.ok && shadow_rect_ && sigma > 0) {
      const auto& r = *shadow_rect_;
      rect_mask = rect_shadow_mask({r[0] + ox, r[1] + oy, r[2] + ox, r[3] + oy}, sigma, sr);
    }
    if (!rect_mask.empty()) {
      // The mask scales the shadow colour, already faded by the fill's and the global alpha.
      const auto colour = detail::premultiplied(s.shadow_colour, s.fill.colour.a * s.global_alpha);
      const std::vector<uint8_t>& alpha = rect_mask;
      shadow = made.value;
      for (size_t i = 0; i < alpha.size(); ++i)
        for (int k = 0; k < 4; ++k) shadow.data[4 * i + k] = mask_colour(colour[static_cast<size_t>(k)], alpha[i]);
    } else if (made.ok) {
      std::vector<uint8_t> alpha(static_cast<size_t>(int64_t{sr.w} * sr.h), 0);
      auto a = [&](int32_t x, int32_t y) -> float {
        return x < 0 || y < 0 || x >= at.w || y >= at.h ? 0.f : layer.row(y)[4 * x + 3];
      };
      for (int32_t y = 0; y < at.h + 1; ++y)
        for (int32_t x = 0; x < at.w + 1; ++x) {
          const float v = (1 - fx) * (1 - fy) * a(x, y) + fx * (1 - fy) * a(x - 1, y) + (1 - fx) * fy * a(x, y - 1) +
                          fx * fy * a(x - 1, y - 1);
          alpha[static_cast<size_t>(int64_t{y + reach} * sr.w + x + reach)] = static_cast<uint8_t>(std::min(255.f, v + 0.5f));
        }
      // Chromium blurs the shadows of shapes as coverage masks, and those of images with the
      // box passes of its blur filter.
      if (from_image) detail::blur_plane(alpha.data(), sr.w, sr.h, 1, sigma);
      else detail::shadow_blur_plane(alpha.data(), sr.w, sr.h, sigma);
      shadow = made.value;
      const auto colour = detail::premultiplied(s.shadow_colour);
      for (size_t i = 0; i < alpha.size(); ++i)
        for (int k = 0; k < 4; ++k)
          shadow.data[4 * i + k] = static_cast<uint8_t>(mul255(colour[static_cast<size_t>(k)], alpha[i]));
    } else {
      sr = {};
    }
  }
  auto sample = [](const Image& im, const IRect& r, int32_t x, int32_t y) -> const uint8_t* {
    if (im.data.empty() || x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h) return nullptr;
    return im.row(y - r.y) + int64_t{x - r.x} * 4;
  };
  const IRect clip_area = limited(s.clip ? intersect(s.clip_bounds, surface) : surface);
  if (!clears) {
    for (int pass = 0; pass < 2; ++pass) {
      const Image& im = pass == 0 ? shadow : layer;
      const IRect& ir = pass == 0 ? sr : at;
      if (im.data.empty()) continue;
      const IRect r = intersect(ir, clip_area);
      for (int32_t y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* cr = s.clip ? s.clip->data() + int64_t{y} * surface.w + r.x : nullptr;
        composite_row(s.op, sample(im, ir, r.x, y), cr, target_->row(y) + int64_t{r.x} * 4, r.w);
      }
    }
    return;
  }
  // These operations act on the whole clip area; the source is the layer over its shadow
  // and transparent elsewhere.
  std::vector<uint8_t> src(static_cast<size_t>(clip_area.w > 0 ? clip_area.w : 0) * 4);
  for (int32_t y = clip_area.y; y < clip_area.y + clip_area.h; ++y) {
    for (int32_t x = clip_area.x; x < clip_area.x + clip_area.w; ++x) {
      uint8_t* o = &src[static_cast<size_t>(x - clip_area.x) * 4];
      const uint8_t* sh = sample(shadow, sr, x, y);
      const uint8_t* ly = sample(layer, at, x, y);
      if (sh) std::memcpy(o, sh, 4); else std::memset(o, 0, 4);
      if (ly) {
        const uint32_t inv = 255 - ly[3];
        for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>(ly[k] + mul255(o[k], inv));
      }
    }
    const uint8_t* cr = s.clip ? s.clip->data() + int64_t{y} * surface.w + clip_area.x : nullptr;
    composite_row(s.op, src.data(), cr, target_->row(y) + int64_t{clip_area.x} * 4, clip_area.w);
  }
}

// ---- images -----------------------------------------------------------------------------

void Context::draw_image(const Image& image, double dx, double dy) {
  draw_image(image, 0, 0, image.width, image.height, dx, dy, image.width, image.height);
}

void Context::draw_image(const Image& image, double sx, double sy, double sw, double sh, double dx, double dy,
                         double dw, double dh) {
  if (!finite_all({sx, sy, sw, sh, dx, dy, dw, dh})) return;
  if (image.width <= 0 || image.height <= 0) return;
  // Rectangles given with negative sizes are the same rectangles.
  if (sw < 0) { sx += sw; sw = -sw; }
  if (sh < 0) { sy += sh; sh = -sh; }
  if (dw < 0) { dx += dw; dw = -dw; }
  if (dh < 0) { dy += dh; dh = -dh; }
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
  // The part of the source rectangle outside the image is cut off, and the destination
  // with it in proportion.
  const double kx = dw / sw, ky = dh / sh;
  const double cx0 = std::max(sx, 0.0), cy0 = std::max(sy, 0.0);
  const double cx1 = std::min(sx + sw, static_cast<double>(image.width)), cy1 = std::min(sy + sh, static_cast<double>(image.height));
  if (cx1 <= cx0 || cy1 <= cy0) return;
  dx += (cx0 - sx) * kx;
  dy += (cy0 - sy) * ky;
  dw = (cx1 - cx0) * kx;
  dh = (cy1 - cy0) * ky;
  sx = cx0;
  sy = cy0;
  sw = cx1 - cx0;
  sh = cy1 - cy0;
  const Matrix image_to_user{kx, 0, 0, ky, dx - sx * kx, dy - sy * ky};
  const auto inv = (state_.transform * image_to_user).inverse();
  if (!inv) return;
  Path p;
  const bool upright = axis_aligned(state_.transform);
  if (upright) {
    // An upright image covers whole pixels, those whose centres it holds, as in Chromium:
    // its edges stay crisp instead of fading over a pixel.
    const Point a = state_.transform.apply({dx, dy}), b = state_.transform.apply({dx + dw, dy + dh});
    const double x0 = std::floor(std::min(a.x, b.x) + 0.5), x1 = std::floor(std::max(a.x, b.x) + 0.5);
    const double y0 = std::floor(std::min(a.y, b.y) + 0.5), y1 = std::floor(std::max(a.y, b.y) + 0.5);
    if (x1 <= x0 || y1 <= y0) return;
    p.rect(x0, y0, x1 - x0, y1 - y0, Matrix{});
  } else {
    p.rect(dx, dy, dw, dh, state_.transform);
  }
  // A turned image has the edges of a turned path.
  const Mask m = rasterize(p, FillRule::NonZero, limited(draw_limit(state_, surface_rect())), tolerance(),
                           upright ? EdgeModel::Area : EdgeModel::Rows);
  // Filtering near the source rectangle's edges reads the image's texels beyond it, as the
  // canvas standard asks and Chromium does; only the image's own edges clamp.
  draw_coverage(m, state_.fill, &image, &*inv, IRect{0, 0, image.width, image.height});
}

void Context::draw_mesh(const Image& image, std::span<const double> v, std::span<const uint32_t> idx) {
  if (image.width <= 0 || image.height <= 0) return;
  struct Triangle {
    Point p[3];
    Matrix to_device;  // image pixels to device pixels
  };
  const size_t nv = v.size() / 4;
  std::vector<Triangle> tris;
  const Matrix& ctm = state_.transform;
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (size_t t = 0; t + 2 < idx.size(); t += 3) {
    Triangle tri;
    Point uv[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const uint32_t i = idx[t + static_cast<size_t>(k)];
      if (i >= nv || !finite_all({v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]})) ok = false;
      if (!ok) break;
      tri.p[k] = ctm.apply({v[4 * i], v[4 * i + 1]});
      uv[k] = {v[4 * i + 2], v[4 * i + 3]};
    }
    if (!ok) continue;
    // The affine map taking the triangle's texture corners to its corners on the surface.
    const Matrix dev{tri.p[1].x - tri.p[0].x, tri.p[1].y - tri.p[0].y, tri.p[2].x - tri.p[0].x,
                     tri.p[2].y - tri.p[0].y, tri.p[0].x, tri.p[0].y};
    const Matrix tex{uv[1].x - uv[0].x, uv[1].y - uv[0].y, uv[2].x - uv[0].x, uv[2].y - uv[0].y, uv[0].x, uv[0].y};
    const auto tex_inv = tex.inverse();
    const double area = dev.a * dev.d - dev.b * dev.c;
    if (!tex_inv || area == 0 || !std::isfinite(area)) continue;
    tri.to_device = dev * *tex_inv;
    for (const Point& q : tri.p) {
      minx = std::min(minx, q.x);
      miny = std::min(miny, q.y);
      maxx = std::max(maxx, q.x);
      maxy = std::max(maxy, q.y);
    }
    tris.push_back(tri);
  }
  if (tris.empty()) return;
  const IRect limit = limited(draw_limit(state_, surface_rect()));
  const IRect box = intersect(
      {static_cast<int32_t>(std::clamp(std::floor(minx), -1e9, 1e9)), static_cast<int32_t>(std::clamp(std::floor(miny), -1e9, 1e9)),
       static_cast<int32_t>(std::clamp(std::ceil(maxx) - std::floor(minx), 0.0, 2e9)),
       static_cast<int32_t>(std::clamp(std::ceil(maxy) - std::floor(miny), 0.0, 2e9))},
      limit);
  if (box.w <= 0 || box.h <= 0) return;
  // As Chromium's canvas draws a mesh: each triangle is the image drawn through its own
  // affine map, clipped to the triangle, and the triangles are added up on a layer. Where
  // two triangles share an edge their clips' coverages sum to full, so there is no seam.
  const State& s = state_;
  const int32_t reach = filter_reach(s);
  const IRect lr = grow(box, reach);
  const auto made = create_image(lr.w, lr.h);
  if (!made.ok) return;
  Image layer = made.value;
  {
    const IRect layer_rect{0, 0, lr.w, lr.h};
    const Matrix to_layer{1, 0, 0, 1, -double(lr.x), -double(lr.y)};
    std::vector<uint8_t> src(static_cast<size_t>(lr.w) * 4), cov(static_cast<size_t>(lr.w));
    for (const Triangle& tri : tris) {
      // The triangle as the clip this piece is drawn through.
      Path edge;
      for (int k = 0; k < 3; ++k) {
        const Point q = to_layer.apply(tri.p[k]);
        if (k == 0) edge.move_to(q);
        else edge.line_to(q);
      }
      edge.close();
      const Mask clip = rasterize(edge, FillRule::NonZero, layer_rect, tolerance(), EdgeModel::ClipRows);
      if (clip.bounds.empty()) continue;
      // The image's own edges through the piece's map, cut to the clip's box as a browser cuts
      // a shape to the clip it draws in.
      const Matrix map = to_layer * tri.to_device;
      const auto to_image = map.inverse();
      if (!to_image) continue;
      const bool upright = axis_aligned(map);
      Path frame;
      if (upright) {
        const Point a = map.apply({0, 0}), b = map.apply({double(image.width), double(image.height)});
        const double x0 = std::floor(std::min(a.x, b.x) + 0.5), x1 = std::floor(std::max(a.x, b.x) + 0.5);
        const double y0 = std::floor(std::min(a.y, b.y) + 0.5), y1 = std::floor(std::max(a.y, b.y) + 0.5);
        if (x1 <= x0 || y1 <= y0) continue;
        frame.rect(x0, y0, x1 - x0, y1 - y0, Matrix{});
      } else {
        frame.rect(0, 0, image.width, image.height, map);
      }
      const Mask inside = rasterize(frame, FillRule::NonZero, clip.bounds, tolerance(),
                                    upright ? EdgeModel::Area : EdgeModel::Rows, clip.bounds);
      const IRect r = intersect(inside.bounds, clip.bounds);
      if (r.empty()) continue;
      detail::ImageSampling sampling;
      sampling.device_to_image = *to_image;
      sampling.source = {0, 0, image.width, image.height};
      sampling.smoothing = s.smoothing;
      sampling.quality = s.quality;
      const auto shader = detail::make_image_shader(image, sampling);
      for (int32_t y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* mr = &inside.alpha[static_cast<size_t>(int64_t{y - inside.bounds.y} * inside.bounds.w + (r.x - inside.bounds.x))];
        const uint8_t* cr = &clip.alpha[static_cast<size_t>(int64_t{y - clip.bounds.y} * clip.bounds.w + (r.x - clip.bounds.x))];
        for (int32_t i = 0; i < r.w; ++i) cov[static_cast<size_t>(i)] = static_cast<uint8_t>(mul255(mr[i], cr[i]));
        uint8_t* d = layer.row(y) + int64_t{r.x} * 4;
        // Sampled run by run, as under any clip (see draw_coverage).
        for (int32_t i = 0; i < r.w;) {
          int32_t j = i + 1;
          while (j < r.w && mr[j] == mr[i] && cr[j] == cr[i]) ++j;
          if (cov[static_cast<size_t>(i)] != 0) {
            shader->row(r.x + i, y, j - i, src.data());
            composite_row(CompositeOp::Lighter, src.data(), cov.data() + i, d + int64_t{i} * 4, j - i);
          }
          i = j;
        }
      }
    }
  }
  // Rounding can leave a pixel on an edge two triangles share a few levels short of opaque;
  // where the triangles together cover it fully it is made whole, so an opaque image warps
  // without a seam.
  {
    Path outline;
    for (const Triangle& tri : tris) {
      outline.move_to(tri.p[0]);
      outline.line_to(tri.p[1]);
      outline.line_to(tri.p[2]);
      outline.close();
    }
    const Mask whole = rasterize(outline, FillRule::NonZero, lr, tolerance(), EdgeModel::Rows);
    for (int32_t y = whole.bounds.y; y < whole.bounds.y + whole.bounds.h; ++y) {
      const uint8_t* mr = &whole.alpha[static_cast<size_t>(int64_t{y - whole.bounds.y} * whole.bounds.w)];
      uint8_t* d = layer.row(y - lr.y) + int64_t{whole.bounds.x - lr.x} * 4;
      for (int32_t i = 0; i < whole.bounds.w; ++i, d += 4) {
        const uint32_t a = d[3];
        if (mr[i] != 255 || a < 248 || a == 255) continue;
        // The colour it had, unpremultiplied as a read-back does.
        unpremultiply(d, d, 1);
        d[3] = 255;
      }
    }
  }
  // The layer is then drawn once with everything the state says.
  const uint32_t ga = detail::to_byte(static_cast<float>(s.global_alpha));
  if (ga != 255)
    for (uint8_t& b : layer.data) b = static_cast<uint8_t>(mul255(b, ga));
  for (const Filter& f : s.filters) apply_colour_filter(layer, f);
  draw_layer(layer, lr, true);
}

// ---- pixels -----------------------------------------------------------------------------

std::vector<uint8_t> Context::get_image_data(int32_t x, int32_t y, int32_t w, int32_t h) const {
  std::vector<uint8_t> out(static_cast<size_t>(std::max(0, w)) * static_cast<size_t>(std::max(0, h)) * 4, 0);
  const IRect r = intersect({x, y, w, h}, surface_rect());
  for (int32_t yy = r.y; yy < r.y + r.h; ++yy)
    unpremultiply(target_->row(yy) + int64_t{r.x} * 4, &out[static_cast<size_t>((int64_t{yy - y} * w + (r.x - x)) * 4)], r.w);
  return out;
}

void Context::put_image_data(const uint8_t* rgba, int32_t w, int32_t h, int32_t dx, int32_t dy) {
  put_image_data(rgba, w, h, dx, dy, 0, 0, w, h);
}

void Context::put_image_data(const uint8_t* rgba, int32_t w, int32_t h, int32_t dx, int32_t dy, int32_t dirty_x,
                             int32_t dirty_y, int32_t dirty_w, int32_t dirty_h) {
  // The dirty rectangle is in the image's own pixels: normalised, cut to the image, and only
  // what lies inside it is copied (to the same offset from dx, dy).
  int64_t rx = dirty_x, ry = dirty_y, rw = dirty_w, rh = dirty_h;
  if (rw < 0) { rx += rw; rw = -rw; }
  if (rh < 0) { ry += rh; rh = -rh; }
  if (rx < 0) { rw += rx; rx = 0; }
  if (ry < 0) { rh += ry; ry = 0; }
  rw = std::min<int64_t>(rw, int64_t{w} - rx);
  rh = std::min<int64_t>(rh, int64_t{h} - ry);
  if (rw <= 0 || rh <= 0) return;
  // Destination of the dirty part, in 64 bits so far-off positions cannot wrap.
  const int64_t sx0 = std::max<int64_t>(int64_t{dx} + rx, 0), sy0 = std::max<int64_t>(int64_t{dy} + ry, 0);
  const int64_t sx1 = std::min<int64_t>(int64_t{dx} + rx + rw, target_->width);
  const int64_t sy1 = std::min<int64_t>(int64_t{dy} + ry + rh, target_->height);
  if (sx1 <= sx0 || sy1 <= sy0) return;
  for (int64_t y = sy0; y < sy1; ++y)
    premultiply(rgba + ((y - dy) * w + (sx0 - dx)) * 4, target_->row(static_cast<int32_t>(y)) + sx0 * 4,
                static_cast<int32_t>(sx1 - sx0));
}

// ---- text -------------------------------------------------------------------------------

namespace {

// A weight keyword or number of the font shorthand; 0 when the token is neither.
int font_weight_token(const std::string& tok) {
  if (tok == "normal") return 400;
  if (tok == "bold" || tok == "bolder") return 700;
  if (tok == "lighter") return 100;
  if (tok.empty() || tok.size() > 4 || tok.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int w = std::stoi(tok);
  return w >= 1 && w <= 1000 ? w : 0;
}

// The stroke width that emboldens a glyph when only the regular face exists, as Chromium's
// canvas synthesises bold: 1/24 of the size up to 9 px, easing to 1/32 of it at 36 px.
double bold_stroke_width(double size) {
  const double t = std::clamp((size - 9) / 27, 0.0, 1.0);
  return size * (1.0 / 24 + t * (1.0 / 32 - 1.0 / 24));
}

// Glyphs this large on the surface are drawn as paths instead of coverage masks.
constexpr double kMaxGlyphMask = 256;

// The slant of synthesised italics: a quarter of a pixel across for every pixel up.
constexpr double kObliqueSkew = -0.25;

// The browser keeps the glyphs it has covered keyed by the text's linear map with each entry
// held to 1024ths, so that maps a hair apart share them. A turned or squeezed glyph is therefore
// shaped by that coarser map (a rotation of 0.3 comes out 0.44 mrad steeper), and whether its
// baseline counts as turned is judged on it too; only its position follows the exact map.
Matrix held_to_1024ths(const Matrix& m) {
  auto hold = [](double v) {
    const float f = static_cast<float>(v) * 1024.f;
    return static_cast<double>(std::floor(f + 0.5f) / 1024.f);
  };
  return {hold(m.a), hold(m.b), hold(m.c), hold(m.d), 0, 0};
}

// Where glyphs land: the text's origin is folded into the map, then each glyph's pen position
// is mapped through it, in single precision as the browser's glyph runs are placed (so a
// baseline at 45 under a scale of 1.3 is at 58.4999978, not 58.5).
struct GlyphPlacement {
  float a, b, c, d, e, f;
  Point at(double pen_x, double pen_y) const {
    const float x = static_cast<float>(pen_x), y = static_cast<float>(pen_y);
    return {static_cast<double>((x * a + y * c) + e), static_cast<double>((x * b + y * d) + f)};
  }
};
GlyphPlacement glyph_placement(const Matrix& m, double origin_x, double origin_y) {
  GlyphPlacement g{static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c),
                   static_cast<float>(m.d), static_cast<float>(m.e), static_cast<float>(m.f)};
  const float x = static_cast<float>(origin_x), y = static_cast<float>(origin_y);
  g.e += g.a * x + g.c * y;
  g.f += g.b * x + g.d * y;
  return g;
}

// Where a glyph's mask is placed: on quarter pixels along the baseline's axis and whole pixels
// across it (quarter pixels both ways when the baseline is turned), as Chromium places them.
Point glyph_origin(Point p, const Matrix& m) {
  auto snap = [](double v, bool quarter) {
    const float f = static_cast<float>(v);
    if (!quarter) return static_cast<double>(std::floor(f + 0.5f));
    // Half a quarter is added in single precision, then the whole pixel and the quarter
    // within it are taken apart, as the browser keys a glyph by its pixel and its quarter.
    const float w = f + 0.125f, whole = std::floor(w);
    return static_cast<double>(whole) + std::floor((w - whole) * 4.f) / 4.0;
  };
  const bool along_x = m.b == 0, along_y = !along_x && m.a == 0;
  return {snap(p.x, !along_y), snap(p.y, !along_x)};
}

}  // namespace

bool Context::set_font_string(std::string_view css) {
  // Style and weight come before the size ("italic bold 12px UI"); the size is the token
  // ending in "px" (or "pt"); the family follows it. Without a size nothing changes.
  int weight = 400;
  bool italic = false;
  size_t i = 0;
  while (i < css.size()) {
    while (i < css.size() && css[i] == ' ') ++i;
    size_t j = i;
    while (j < css.size() && css[j] != ' ' && css[j] != '/') ++j;
    const std::string tok(css.substr(i, j - i));
    for (const char* unit : {"px", "pt"}) {
      if (tok.size() > 2 && tok.compare(tok.size() - 2, 2, unit) == 0) {
        char* end = nullptr;
        const double v = std::strtod(tok.c_str(), &end);
        if (end == tok.c_str() + tok.size() - 2 && std::isfinite(v) && v > 0) {
          state_.font_size = unit[1] == 't' ? v * 4 / 3 : v;
          state_.font_weight = weight;
          state_.font_italic = italic;
          return true;
        }
      }
    }
    if (tok == "italic" || tok == "oblique") italic = true;
    else if (const int w = font_weight_token(tok)) weight = w;
    i = j + 1;
  }
  return false;
}

void Context::draw_text(std::string_view utf8, double x, double y, double max_width, bool stroke) {
  if (!font_ || !finite_all({x, y}) || !(max_width > 0)) return;
  const State& s = state_;
  const double size = s.font_size;
  const Font::Run run = font_->shape(utf8, size, s.letter_spacing);
  if (run.glyphs.empty()) return;
  // Text wider than the room is narrowed to fit.
  const double squeeze = std::isfinite(max_width) && run.advance > max_width ? max_width / run.advance : 1;
  const double width = run.advance * squeeze;
  double ox = 0, oy = 0;
  switch (s.align) {
    case TextAlign::Start:
    case TextAlign::Left: break;
    case TextAlign::End:
    case TextAlign::Right: ox = -width; break;
    case TextAlign::Center: ox = -width / 2; break;
  }
  // Top, middle and bottom are the em box's, held in 64ths of a pixel as layout holds them;
  // hanging and ideographic come from the face's ascent and descent in whole pixels.
  const double asc = std::round(font_->ascent(size)), desc = std::round(font_->descent(size));
  const double em_top = std::round(font_->em_top(size) * 64) / 64, em_bottom = std::round(font_->em_bottom(size) * 64) / 64;
  switch (s.baseline) {
    case TextBaseline::Alphabetic: break;
    case TextBaseline::Top: oy = em_top; break;
    case TextBaseline::Hanging: oy = asc * 0.8; break;
    case TextBaseline::Middle: oy = (em_top - em_bottom) / 2; break;
    case TextBaseline::Ideographic: oy = -desc; break;
    case TextBaseline::Bottom: oy = -em_bottom; break;
  }
  // Squeezed text is drawn under a horizontal scale, its origin divided by it.
  const Matrix squeezed = s.transform * Matrix{squeeze, 0, 0, 1, 0, 0};
  const GlyphPlacement placement = glyph_placement(squeezed, (x + ox) / squeeze, y + oy);
  const Matrix exact_view{squeezed.a, squeezed.b, squeezed.c, squeezed.d, 0, 0};
  const Matrix slant{1, 0, s.font_italic ? kObliqueSkew : 0, 1, 0, 0};
  const Matrix exact_glyph_to_device = exact_view * slant;
  const bool as_paths = size * std::hypot(exact_glyph_to_device.a, exact_glyph_to_device.b) > kMaxGlyphMask ||
                        size * std::hypot(exact_glyph_to_device.c, exact_glyph_to_device.d) > kMaxGlyphMask;
  // Glyphs drawn as paths follow the exact map; masks are shaped by the one glyphs are kept by.
  const Matrix view = as_paths ? exact_view : held_to_1024ths(exact_view);
  const Matrix glyph_to_device = view * slant;
  const bool bold = s.font_weight >= 600;
  const Paint& paint = stroke ? s.stroke : s.fill;
  const IRect limit = limited(draw_limit(s, surface_rect()));
  // Strokes (and the stroke that emboldens) are traced around the outline in text space.
  StrokeStyle frame = s.line;
  frame.dash.clear();
  frame.width = (stroke ? s.line.width : 0) + (bold ? bold_stroke_width(size) : 0);
  if (!stroke) {
    // Filled text emboldens with the fill's own stroke settings, which the canvas never sets.
    frame.join = LineJoin::Miter;
    frame.miter_limit = 4;
  }
  const uint8_t* lut = as_paths ? nullptr : detail::text_coverage_table(paint);

  std::vector<Mask> masks;
  masks.reserve(run.glyphs.size());
  IRect box;
  for (const Font::Glyph& g : run.glyphs) {
    const Point at = placement.at(g.x, g.y);
    const Point origin = as_paths ? at : glyph_origin(at, view);
    Mask m;
    if (!stroke && !bold) {
      m = rasterize(font_->glyph_path(g.id, size, glyph_to_device, origin), FillRule::NonZero, limit, tolerance(),
                    as_paths ? EdgeModel::Rows : EdgeModel::GlyphRows);
    } else {
      // The stroke around the outline, and when emboldening the outline under it. As browsers
      // build it: the outline as the font gives it on the surface is taken back to text space
      // (a synthesised slant stays, it belongs to the glyph), stroked there at the text's own
      // size and put back.
      const Path on_surface = font_->glyph_path(g.id, size, glyph_to_device, {0, 0});
      const auto to_text = view.inverse();
      const Path local = to_text ? on_surface.transformed(*to_text) : on_surface;
      const Path shape = stroke_outline(local, frame, 1, !stroke);
      m = rasterize(shape.transformed(Matrix{1, 0, 0, 1, origin.x, origin.y} * view), FillRule::NonZero, limit,
                    tolerance(), as_paths ? EdgeModel::Rows : EdgeModel::GlyphRows);
    }
    if (m.bounds.empty()) continue;
    if (lut)
      for (uint8_t& a : m.alpha) a = lut[a];
    if (box.empty()) {
      box = m.bounds;
    } else {
      const int32_t x0 = std::min(box.x, m.bounds.x), y0 = std::min(box.y, m.bounds.y);
      const int32_t x1 = std::max(box.x + box.w, m.bounds.x + m.bounds.w);
      const int32_t y1 = std::max(box.y + box.h, m.bounds.y + m.bounds.h);
      box = {x0, y0, x1 - x0, y1 - y0};
    }
    masks.push_back(std::move(m));
  }
  if (masks.empty()) return;
  // Each glyph is laid over those before it, as glyph masks are drawn one after another.
  Mask all;
  all.bounds = box;
  all.alpha.assign(static_cast<size_t>(int64_t{box.w} * box.h), 0);
  for (const Mask& m : masks) {
    for (int32_t yy = 0; yy < m.bounds.h; ++yy) {
      const uint8_t* src = &m.alpha[static_cast<size_t>(int64_t{yy} * m.bounds.w)];
      uint8_t* dst = &all.alpha[static_cast<size_t>(int64_t{m.bounds.y - box.y + yy} * box.w + (m.bounds.x - box.x))];
      for (int32_t xx = 0; xx < m.bounds.w; ++xx)
        dst[xx] = static_cast<uint8_t>(dst[xx] + src[xx] - mul255(dst[xx], src[xx]));
    }
  }
  draw_coverage(all, paint);
}

void Context::fill_text(std::string_view utf8, double x, double y, double max_width) {
  draw_text(utf8, x, y, max_width, false);
}

void Context::stroke_text(std::string_view utf8, double x, double y, double max_width) {
  draw_text(utf8, x, y, max_width, true);
}

TextMetrics Context::measure_text(std::string_view utf8) const {
  TextMetrics m;
  if (!font_) return m;
  const double size = state_.font_size;
  const Font::Run run = font_->shape(utf8, size, state_.letter_spacing);
  m.width = run.advance;
  m.font_ascent = std::round(font_->ascent(size));
  m.font_descent = std::round(font_->descent(size));
  // The ink reaches as far as the glyph masks do: whole pixels around the outlines, grown by
  // the emboldening stroke (a slant moves points across, never up or down).
  const double grow = state_.font_weight >= 600 ? bold_stroke_width(size) / 2 : 0;
  double top = 0, bottom = 0;
  for (const Point& p : run.path.points()) {
    top = std::min(top, p.y - grow);
    bottom = std::max(bottom, p.y + grow);
  }
  m.actual_ascent = -std::floor(top);
  m.actual_descent = std::ceil(bottom);
  return m;
}

}  // namespace zarv::canvas
