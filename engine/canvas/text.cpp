// Text for the drawing context: fonts loaded and shaped with HarfBuzz, glyph outlines built as
// the browser's font scaler builds them (from the TrueType glyph table, else from HarfBuzz's
// outline) and placed in single precision, and the coverage correction browsers apply to glyph
// masks for the colour they are drawn in.
#include <hb.h>

#include <algorithm>
#include <cmath>

#include "canvas/canvas.h"
#include "canvas/internal.h"

namespace zarv::canvas {

struct Font::Impl {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  hb_draw_funcs_t* draw = nullptr;
  double upem = 1000;
  double ascender = 0, descender = 0;  // font units, descender negative
  double em_top = 0.8, em_bottom = 0.2;  // shares of the em above and below the baseline
  ~Impl() {
    if (draw) hb_draw_funcs_destroy(draw);
    if (font) hb_font_destroy(font);
    if (face) hb_face_destroy(face);
    if (blob) hb_blob_destroy(blob);
  }
};

namespace {

// An outline as the font gives it, in font units: for glyphs placed as browsers place them.
struct RawOutline {
  std::vector<Verb> verbs;
  std::vector<std::pair<float, float>> points;
};

struct DrawTarget {
  Path* path;
  double scale;
  double x, y;  // pen position in pixels
  const Matrix* linear = nullptr;  // glyph pixels (y down) to device, when set
  RawOutline* raw = nullptr;       // when set, the outline is only recorded
};

Point at(const DrawTarget* t, float x, float y) {
  Point p{x * t->scale, -y * t->scale};
  if (t->linear) p = t->linear->apply_vector(p);
  return {t->x + p.x, t->y + p.y};
}

void record(DrawTarget* t, Verb v, std::initializer_list<std::pair<float, float>> pts) {
  t->raw->verbs.push_back(v);
  t->raw->points.insert(t->raw->points.end(), pts);
}

void move_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  if (t->raw) return record(t, Verb::Move, {{x, y}});
  t->path->move_to(at(t, x, y));
}
void line_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  if (t->raw) return record(t, Verb::Line, {{x, y}});
  t->path->line_to(at(t, x, y));
}
void quad_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  if (t->raw) return record(t, Verb::Quad, {{cx, cy}, {x, y}});
  t->path->quad_to(at(t, cx, cy), at(t, x, y));
}
void cubic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
              float y, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  if (t->raw) return record(t, Verb::Cubic, {{c1x, c1y}, {c2x, c2y}, {x, y}});
  t->path->cubic_to(at(t, c1x, c1y), at(t, c2x, c2y), at(t, x, y));
}
void close_path(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  if (t->raw) return record(t, Verb::Close, {});
  t->path->close();
}

// Fixed-point products and quotients in 16.16, rounded half away from zero, as font
// rasterizers scale outlines.
int64_t mul_fix(int64_t a, int64_t b) {
  const bool negative = (a < 0) != (b < 0);
  const int64_t c = (std::abs(a) * std::abs(b) + 0x8000) >> 16;
  return negative ? -c : c;
}
int64_t div_fix(int64_t a, int64_t b) {
  const bool negative = (a < 0) != (b < 0);
  a = std::abs(a);
  b = std::abs(b);
  const int64_t q = b > 0 ? ((a << 16) + (b >> 1)) / b : 0x7FFFFFFF;
  return negative ? -q : q;
}

// How browsers have the font scale a glyph for a text size and a linear map (glyph pixels,
// y down, to the surface): the map's rotation and shear are split from its scale in single
// precision, the scale goes to the font as a size in 64ths, and the rest maps the outline
// the font gives, in single precision, as a path is mapped.
struct GlyphScaling {
  int64_t x_scale = 0, y_scale = 0;  // 16.16, font units to 64ths of a pixel
  float sx = 1, kx = 0, ky = 0, sy = 1;  // y down: x' = x·sx + y·kx, y' = x·ky + y·sy
};

GlyphScaling glyph_scaling(double size, const Matrix& linear, unsigned upem) {
  const float fs = static_cast<float>(size);
  // The whole map: size first, then the linear part.
  const float sx = static_cast<float>(linear.a) * fs, kx = static_cast<float>(linear.c) * fs;
  const float ky = static_cast<float>(linear.b) * fs, sy = static_cast<float>(linear.d) * fs;
  auto mad = [](float a, float b, float c, float d) { return static_cast<float>(double(a) * b + double(c) * d); };
  float gsy = sy;
  if (kx != 0 || ky != 0 || sx < 0 || sy < 0) {
    // A rotation that lays the baseline along x; what remains of the map is its scale.
    float c, sn;
    if (ky == 0) {
      c = std::copysign(1.f, sx);
      sn = 0;
    } else if (sx == 0) {
      c = 0;
      sn = -std::copysign(1.f, ky);
    } else if (std::abs(ky) > std::abs(sx)) {
      const float t = sx / ky, u = std::copysign(std::sqrt(1 + t * t), ky);
      sn = -1 / u;
      c = -sn * t;
    } else {
      const float t = ky / sx, u = std::copysign(std::sqrt(1 + t * t), sx);
      c = 1 / u;
      sn = -c * t;
    }
    gsy = mad(sn, kx, c, sy);
  }
  // The size the font is asked for is the vertical scale; any horizontal squeeze stays in the
  // matrix.
  const float scale_y = std::abs(gsy), scale_x = scale_y;
  GlyphScaling g;
  if (!(scale_x > 0) || !(scale_y > 0)) return g;
  const float ix = 1 / scale_x, iy = 1 / scale_y;
  g.sx = sx * ix;
  g.ky = ky * ix;
  g.kx = kx * iy;
  g.sy = sy * iy;
  auto em_scale = [&](float s) { return div_fix(static_cast<int64_t>(s * 64), upem); };
  g.x_scale = em_scale(scale_x);
  g.y_scale = em_scale(scale_y);
  return g;
}

// A TrueType glyph's outline in 64ths of a pixel (y up), built from the glyph table as the
// browser's font scaler builds it: every stored point scaled and rounded on its own, a
// component's points mapped by its 2×2 and then moved by its offset, scaled and rounded apart
// from them, and a point between two control points that the font does not store taken
// halfway between its rounded neighbours. The outline HarfBuzz hands out sums each component's
// offset into its points before anything is rounded and does not say which points were
// stored, and either can move a point by a 64th.
class TrueTypeOutline {
 public:
  TrueTypeOutline(hb_face_t* face, int64_t x_scale, int64_t y_scale) : x_scale_(x_scale), y_scale_(y_scale) {
    glyf_ = hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f'));
    loca_ = hb_face_reference_table(face, HB_TAG('l', 'o', 'c', 'a'));
    hb_blob_t* head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
    unsigned len = 0;
    const auto* h = reinterpret_cast<const uint8_t*>(hb_blob_get_data(head, &len));
    if (h && len >= 54) long_offsets_ = (h[50] << 8 | h[51]) != 0;
    hb_blob_destroy(head);
    glyphs_ = hb_face_get_glyph_count(face);
  }
  ~TrueTypeOutline() {
    hb_blob_destroy(glyf_);
    hb_blob_destroy(loca_);
  }
  TrueTypeOutline(const TrueTypeOutline&) = delete;
  TrueTypeOutline& operator=(const TrueTypeOutline&) = delete;

  // False when the face has no glyph table or the glyph cannot be read whole.
  bool build(uint32_t glyph, std::vector<Verb>& verbs, std::vector<std::pair<int64_t, int64_t>>& out) {
    unsigned glen = 0, llen = 0;
    hb_blob_get_data(glyf_, &glen);
    hb_blob_get_data(loca_, &llen);
    if (glen == 0 || llen == 0) return false;
    std::vector<Pt> pts;
    std::vector<size_t> ends;
    if (!read(glyph, 0, pts, ends)) return false;
    size_t first = 0;
    for (const size_t last : ends) {
      decompose(pts, first, last, verbs, out);
      first = last + 1;
    }
    return true;
  }

 private:
  struct Pt {
    int64_t x, y;
    bool on;
  };
  // A glyph never needs more; a file that asks for more (components repeated without end,
  // points by the million) is not drawn from its table.
  static constexpr unsigned kMaxComponents = 1024;
  static constexpr size_t kMaxPoints = size_t{1} << 16;

  // One contour as the scaler walks it: one that starts on a control point starts at its last
  // point if that one is on the curve, otherwise halfway between the two; it is closed with a
  // line back to its start unless a curve took it there.
  static void decompose(const std::vector<Pt>& p, size_t first, size_t last, std::vector<Verb>& verbs,
                        std::vector<std::pair<int64_t, int64_t>>& out) {
    if (last < first || last >= p.size()) return;
    auto mid = [](const Pt& a, const Pt& b) { return Pt{(a.x + b.x) / 2, (a.y + b.y) / 2, true}; };
    auto emit = [&](Verb v, std::initializer_list<Pt> q) {
      verbs.push_back(v);
      for (const Pt& e : q) out.push_back({e.x, e.y});
    };
    Pt start = p[first];
    size_t next = first + 1, limit = last;  // points next..limit follow the start
    if (!start.on) {
      if (p[last].on) {
        start = p[last];
        if (limit == first) return;
        --limit;
      } else {
        start = mid(p[first], p[last]);
      }
      next = first;
    }
    emit(Verb::Move, {start});
    bool curving = false;
    Pt control{};
    for (size_t k = next; k <= limit; ++k) {
      const Pt& q = p[k];
      if (q.on) {
        if (curving) emit(Verb::Quad, {control, q});
        else emit(Verb::Line, {q});
        curving = false;
      } else {
        if (curving) emit(Verb::Quad, {control, mid(control, q)});
        control = q;
        curving = true;
      }
    }
    if (curving) emit(Verb::Quad, {control, start});
    else emit(Verb::Line, {start});
    verbs.push_back(Verb::Close);
  }

  bool read(uint32_t glyph, int depth, std::vector<Pt>& pts, std::vector<size_t>& ends) {
    if (depth > 8 || glyph >= glyphs_ || ++components_read_ > kMaxComponents) return false;
    unsigned glen = 0, llen = 0;
    const auto* g = reinterpret_cast<const uint8_t*>(hb_blob_get_data(glyf_, &glen));
    const auto* l = reinterpret_cast<const uint8_t*>(hb_blob_get_data(loca_, &llen));
    size_t start = 0, end = 0;
    if (long_offsets_) {
      if ((size_t{glyph} + 2) * 4 > llen) return false;
      start = u32(l + size_t{glyph} * 4);
      end = u32(l + size_t{glyph} * 4 + 4);
    } else {
      if ((size_t{glyph} + 2) * 2 > llen) return false;
      start = size_t{u16(l + size_t{glyph} * 2)} * 2;
      end = size_t{u16(l + size_t{glyph} * 2 + 2)} * 2;
    }
    if (end > glen || start > end) return false;
    if (start == end) return true;  // a glyph without an outline
    if (end - start < 10) return false;
    const uint8_t* p = g + start;
    const uint8_t* const stop = g + end;
    const int contours = static_cast<int16_t>(u16(p));
    p += 10;
    if (contours < 0) return read_composite(p, stop, depth, pts, ends);
    if (stop - p < 2 * contours + 2) return false;
    const size_t points = contours > 0 ? size_t{u16(p + 2 * (contours - 1))} + 1 : 0;
    if (pts.size() + points > kMaxPoints) return false;
    const size_t base = pts.size();
    for (int c = 0; c < contours; ++c) {
      const size_t e = u16(p + 2 * c);
      if (e >= points || (c > 0 && e < u16(p + 2 * (c - 1)))) return false;
      ends.push_back(base + e);
    }
    p += 2 * contours;
    const unsigned instructions = u16(p);
    p += 2;
    if (stop - p < static_cast<ptrdiff_t>(instructions)) return false;
    p += instructions;
    std::vector<uint8_t> flags;
    flags.reserve(points);
    while (flags.size() < points) {
      if (p >= stop) return false;
      const uint8_t f = *p++;
      flags.push_back(f);
      if (f & 8) {
        if (p >= stop) return false;
        for (unsigned r = *p++; r > 0 && flags.size() < points; --r) flags.push_back(f);
      }
    }
    // Each coordinate is a delta from the last: a byte whose sign a flag gives, none at all
    // (the same as the last), or two bytes.
    auto coords = [&](uint8_t short_bit, uint8_t same_bit, std::vector<int32_t>& out) {
      int32_t v = 0;
      for (const uint8_t f : flags) {
        if (f & short_bit) {
          if (p >= stop) return false;
          v += (f & same_bit) ? *p : -int32_t{*p};
          ++p;
        } else if (!(f & same_bit)) {
          if (stop - p < 2) return false;
          v += static_cast<int16_t>(u16(p));
          p += 2;
        }
        out.push_back(v);
      }
      return true;
    };
    std::vector<int32_t> xs, ys;
    if (!coords(2, 16, xs) || !coords(4, 32, ys)) return false;
    for (size_t i = 0; i < points; ++i)
      pts.push_back({mul_fix(xs[i], x_scale_), mul_fix(ys[i], y_scale_), (flags[i] & 1) != 0});
    return true;
  }

  bool read_composite(const uint8_t* p, const uint8_t* stop, int depth, std::vector<Pt>& pts, std::vector<size_t>& ends) {
    const size_t glyph_base = pts.size();
    for (bool more = true; more;) {
      if (stop - p < 4) return false;
      const unsigned flags = u16(p), component = u16(p + 2);
      p += 4;
      int32_t arg1 = 0, arg2 = 0;
      if (flags & 1) {
        if (stop - p < 4) return false;
        arg1 = static_cast<int16_t>(u16(p));
        arg2 = static_cast<int16_t>(u16(p + 2));
        if (!(flags & 2)) {
          arg1 = static_cast<int32_t>(u16(p));
          arg2 = static_cast<int32_t>(u16(p + 2));
        }
        p += 4;
      } else {
        if (stop - p < 2) return false;
        arg1 = (flags & 2) ? int32_t{static_cast<int8_t>(p[0])} : int32_t{p[0]};
        arg2 = (flags & 2) ? int32_t{static_cast<int8_t>(p[1])} : int32_t{p[1]};
        p += 2;
      }
      // The component's 2×2 in 16.16, from the file's 2.14.
      int64_t xx = 0x10000, yx = 0, xy = 0, yy = 0x10000;
      const bool scaled = (flags & (8 | 0x40 | 0x80)) != 0;
      auto f2dot14 = [](const uint8_t* q) { return int64_t{static_cast<int16_t>(u16(q))} * 4; };
      if (flags & 8) {
        if (stop - p < 2) return false;
        xx = yy = f2dot14(p);
        p += 2;
      } else if (flags & 0x40) {
        if (stop - p < 4) return false;
        xx = f2dot14(p);
        yy = f2dot14(p + 2);
        p += 4;
      } else if (flags & 0x80) {
        if (stop - p < 8) return false;
        xx = f2dot14(p);
        yx = f2dot14(p + 2);
        xy = f2dot14(p + 4);
        yy = f2dot14(p + 6);
        p += 8;
      }
      more = (flags & 0x20) != 0;
      const size_t base = pts.size();
      if (!read(component, depth + 1, pts, ends)) return false;
      if (scaled) {
        for (size_t i = base; i < pts.size(); ++i) {
          const int64_t x = pts[i].x, y = pts[i].y;
          pts[i].x = mul_fix(x, xx) + mul_fix(y, xy);
          pts[i].y = mul_fix(x, yx) + mul_fix(y, yy);
        }
      }
      int64_t dx = 0, dy = 0;
      if (flags & 2) {
        dx = arg1;
        dy = arg2;
        if (scaled && (flags & 0x800)) {
          // The offset is scaled with the component: by the lengths of its 2×2's rows.
          dx = mul_fix(dx, std::llround(std::hypot(static_cast<double>(xx), static_cast<double>(xy))));
          dy = mul_fix(dy, std::llround(std::hypot(static_cast<double>(yy), static_cast<double>(yx))));
        }
        dx = mul_fix(dx, x_scale_);
        dy = mul_fix(dy, y_scale_);
      } else {
        // Placed by matching a point of what came before with a point of the component.
        const size_t from = glyph_base + static_cast<size_t>(arg1), to = base + static_cast<size_t>(arg2);
        if (from >= base || to >= pts.size()) return false;
        dx = pts[from].x - pts[to].x;
        dy = pts[from].y - pts[to].y;
      }
      for (size_t i = base; i < pts.size(); ++i) {
        pts[i].x += dx;
        pts[i].y += dy;
      }
    }
    return true;
  }

  static unsigned u16(const uint8_t* q) { return static_cast<unsigned>(q[0] << 8 | q[1]); }
  static size_t u32(const uint8_t* q) {
    return size_t{q[0]} << 24 | size_t{q[1]} << 16 | size_t{q[2]} << 8 | size_t{q[3]};
  }

  int64_t x_scale_, y_scale_;
  hb_blob_t* glyf_ = nullptr;
  hb_blob_t* loca_ = nullptr;
  bool long_offsets_ = false;
  unsigned glyphs_ = 0;
  unsigned components_read_ = 0;
};

// The outline in 64ths of a pixel (y up) from the outline HarfBuzz gives, for fonts without a
// TrueType glyph table: each point scaled and rounded on its own, and a point between two
// off-curve points taken halfway between the rounded ones.
std::vector<std::pair<int64_t, int64_t>> to_64ths(const RawOutline& o, const GlyphScaling& g) {
  std::vector<std::pair<int64_t, int64_t>> out(o.points.size());
  for (size_t i = 0; i < o.points.size(); ++i) {
    const int64_t x = mul_fix(std::llround(o.points[i].first), g.x_scale);
    const int64_t y = mul_fix(std::llround(o.points[i].second), g.y_scale);
    out[i] = {x, y};
  }
  // Where each verb's points start.
  std::vector<size_t> at(o.verbs.size());
  size_t k = 0;
  for (size_t i = 0; i < o.verbs.size(); ++i) {
    at[i] = k;
    switch (o.verbs[i]) {
      case Verb::Move:
      case Verb::Line: k += 1; break;
      case Verb::Quad:
      case Verb::Conic: k += 2; break;
      case Verb::Cubic: k += 3; break;
      case Verb::Close: break;
    }
  }
  auto implied = [&](size_t end, size_t c1, size_t c2) {
    const auto& e = o.points[end];
    const auto& a = o.points[c1];
    const auto& b = o.points[c2];
    if (e.first != (a.first + b.first) * 0.5f || e.second != (a.second + b.second) * 0.5f) return;
    out[end] = {(out[c1].first + out[c2].first) / 2, (out[c1].second + out[c2].second) / 2};
  };
  size_t contour = 0;
  for (size_t i = 0; i < o.verbs.size(); ++i) {
    if (o.verbs[i] == Verb::Move) contour = i;
    if (o.verbs[i] != Verb::Quad) continue;
    size_t next = i + 1;
    if (next >= o.verbs.size() || o.verbs[next] == Verb::Close || o.verbs[next] == Verb::Move) next = contour + 1;
    if (next < o.verbs.size() && o.verbs[next] == Verb::Quad && next != i) implied(at[i] + 1, at[i], at[next]);
    // A contour that starts between two off-curve points starts at their midpoint.
    if (next == contour + 1 && next < o.verbs.size() && o.verbs[next] == Verb::Quad) implied(at[contour], at[i], at[next]);
  }
  return out;
}

}  // namespace

Font::~Font() = default;

std::shared_ptr<const Font> Font::load(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string* error) {
  if (!bytes || bytes->empty() || bytes->size() > (1u << 30)) {
    if (error) *error = "The font file is empty or too large.";
    return nullptr;
  }
  std::shared_ptr<Font> f(new Font());
  f->impl_ = std::make_unique<Impl>();
  Impl& im = *f->impl_;
  im.bytes = std::move(bytes);
  im.blob = hb_blob_create(reinterpret_cast<const char*>(im.bytes->data()), static_cast<unsigned>(im.bytes->size()),
                           HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  im.face = hb_face_create(im.blob, 0);
  if (hb_face_get_glyph_count(im.face) == 0) {
    if (error) *error = "The file isn’t a font that can be read.";
    return nullptr;
  }
  im.font = hb_font_create(im.face);
  im.upem = hb_face_get_upem(im.face);
  hb_font_set_scale(im.font, static_cast<int>(im.upem), static_cast<int>(im.upem));
  hb_font_extents_t ext{};
  hb_font_get_h_extents(im.font, &ext);
  im.ascender = ext.ascender;
  im.descender = ext.descender;
  // The em box splits as the face's typographic ascender and descender do (OS/2 table);
  // without them, as its ascender and descender.
  double ta = im.ascender, td = -im.descender;
  hb_blob_t* os2 = hb_face_reference_table(im.face, HB_TAG('O', 'S', '/', '2'));
  unsigned len = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(hb_blob_get_data(os2, &len));
  if (d && len >= 72) {
    const auto s16 = [d](unsigned at) { return static_cast<int16_t>(static_cast<uint16_t>(d[at] << 8 | d[at + 1])); };
    if (s16(68) > 0 && s16(70) < 0) {
      ta = s16(68);
      td = -s16(70);
    }
  }
  hb_blob_destroy(os2);
  if (ta > 0 && td >= 0) {
    im.em_top = ta / (ta + td);
    im.em_bottom = td / (ta + td);
  }
  im.draw = hb_draw_funcs_create();
  hb_draw_funcs_set_move_to_func(im.draw, move_to, nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(im.draw, line_to, nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(im.draw, quad_to, nullptr, nullptr);
  hb_draw_funcs_set_cubic_to_func(im.draw, cubic_to, nullptr, nullptr);
  hb_draw_funcs_set_close_path_func(im.draw, close_path, nullptr, nullptr);
  hb_draw_funcs_make_immutable(im.draw);
  return f;
}

Font::Run Font::shape(std::string_view utf8, double size, double letter_spacing) const {
  Run run;
  if (!(size > 0) || !std::isfinite(size) || utf8.size() > (1u << 20)) return run;
  if (!std::isfinite(letter_spacing)) letter_spacing = 0;
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf8(buf, utf8.data(), static_cast<int>(utf8.size()), 0, static_cast<int>(utf8.size()));
  hb_buffer_guess_segment_properties(buf);
  hb_shape(impl_->font, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  const double scale = size / impl_->upem;
  double pen = 0;
  for (unsigned i = 0; i < n; ++i) {
    DrawTarget t{&run.path, scale, pen + pos[i].x_offset * scale, -pos[i].y_offset * scale};
    hb_font_get_glyph_shape(impl_->font, info[i].codepoint, impl_->draw, &t);
    run.glyphs.push_back({info[i].codepoint, t.x, t.y});
    pen += pos[i].x_advance * scale;
    // The spacing goes after the last glyph of each character (a cluster of glyphs).
    if (i + 1 == n || info[i + 1].cluster != info[i].cluster) pen += letter_spacing;
  }
  hb_buffer_destroy(buf);
  run.advance = pen;
  return run;
}

Path Font::glyph_path(uint32_t glyph, double size, const Matrix& linear, Point origin) const {
  Path path;
  if (!(size > 0) || !std::isfinite(size) || size > 1e6) return path;
  const GlyphScaling g = glyph_scaling(size, linear, static_cast<unsigned>(impl_->upem));
  std::vector<Verb> verbs;
  std::vector<std::pair<int64_t, int64_t>> pts;
  if (!TrueTypeOutline(impl_->face, g.x_scale, g.y_scale).build(glyph, verbs, pts)) {
    RawOutline raw;
    DrawTarget t{&path, size / impl_->upem, origin.x, origin.y, &linear, &raw};
    hb_font_get_glyph_shape(impl_->font, glyph, impl_->draw, &t);
    pts = to_64ths(raw, g);
    verbs = std::move(raw.verbs);
  }
  // Rotation, slant and squeeze map the font's outline in single precision (a slant of a
  // quarter moves a point by y/4 exactly, not by y/4 rounded to 64ths). The origin's fraction
  // of a pixel is added in single precision too, as the glyph is shaped around its own origin
  // and only then put in place by whole pixels.
  const double whole_x = std::floor(origin.x), whole_y = std::floor(origin.y);
  const float part_x = static_cast<float>(origin.x - whole_x), part_y = static_cast<float>(origin.y - whole_y);
  auto place = [&](size_t i) {
    const float x = static_cast<float>(pts[i].first) / 64.f, y = -static_cast<float>(pts[i].second) / 64.f;
    const float px = x * g.sx + y * g.kx, py = x * g.ky + y * g.sy;
    return Point{whole_x + static_cast<double>(px + part_x), whole_y + static_cast<double>(py + part_y)};
  };
  size_t k = 0;
  for (const Verb v : verbs) {
    switch (v) {
      case Verb::Move: path.move_to(place(k)); k += 1; break;
      case Verb::Line: path.line_to(place(k)); k += 1; break;
      case Verb::Quad: path.quad_to(place(k), place(k + 1)); k += 2; break;
      case Verb::Cubic: path.cubic_to(place(k), place(k + 1), place(k + 2)); k += 3; break;
      case Verb::Conic: k += 2; break;
      case Verb::Close: path.close(); break;
    }
  }
  return path;
}

double Font::ascent(double size) const { return impl_->ascender * size / impl_->upem; }
double Font::descent(double size) const { return -impl_->descender * size / impl_->upem; }
double Font::em_top(double size) const { return impl_->em_top * size; }
double Font::em_bottom(double size) const { return impl_->em_bottom * size; }

namespace detail {

namespace {

// Chromium's canvas corrects glyph coverage for the colour it is drawn in: a text gamma of
// 19/16 (its 1.2, as it holds it in sixteenths) and a contrast boost of 0.2, for eight levels
// of the colour's luminance (dark text is lightened at its edges, light text darkened),
// computed in single precision. Kept as numbers, not computed, so every build gives the same
// bytes whatever its maths library.
constexpr uint8_t kTextCoverage[8][256] = {
    {
        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
        32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
        48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
        64, 65, 66, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78,
        79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94,
        95, 96, 97, 98, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
        110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 121, 122, 123, 124,
        125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140,
        141, 142, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155,
        156, 157, 158, 159, 160, 161, 162, 163, 163, 164, 165, 166, 167, 168, 169, 170,
        171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186,
        187, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201,
        202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217,
        218, 219, 220, 221, 222, 223, 224, 226, 227, 228, 229, 230, 231, 232, 233, 234,
        235, 236, 238, 239, 240, 241, 242, 243, 245, 246, 247, 249, 250, 251, 253, 255,
    },
    {
        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16,
        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
        33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
        49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64,
        65, 66, 67, 68, 69, 70, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81,
        82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97,
        98, 99, 100, 101, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
        113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128,
        129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144,
        145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160,
        161, 162, 163, 164, 165, 166, 167, 168, 168, 169, 170, 171, 172, 173, 174, 175,
        176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
        192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
        208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
        224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
        240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
    },
    {
        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16,
        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
        34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
        50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 65, 66,
        67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82,
        83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98,
        99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114,
        115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130,
        131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146,
        147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162,
        163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178,
        179, 180, 181, 182, 183, 184, 185, 186, 186, 187, 188, 189, 190, 191, 192, 193,
        194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209,
        210, 211, 212, 213, 214, 215, 216, 217, 218, 218, 219, 220, 221, 222, 223, 224,
        225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240,
        241, 242, 243, 244, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
    },
    {
        0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16,
        17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
        34, 35, 36, 37, 38, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 50,
        51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 66, 67,
        68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83,
        84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 100,
        101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116,
        117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132,
        133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148,
        149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164,
        165, 166, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179,
        180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195,
        196, 197, 198, 199, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210,
        211, 212, 213, 214, 215, 216, 217, 218, 219, 219, 220, 221, 222, 223, 224, 225,
        226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 235, 236, 237, 238, 239, 240,
        241, 242, 243, 244, 245, 246, 247, 248, 249, 249, 250, 251, 252, 253, 254, 255,
    },
    {
        0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
        18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 34,
        35, 36, 37, 38, 39, 40, 41, 42, 43, 45, 46, 47, 48, 49, 50, 51,
        52, 53, 54, 55, 56, 57, 58, 59, 60, 62, 63, 64, 65, 66, 67, 68,
        69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 84, 85,
        86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101,
        102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117,
        118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133,
        134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149,
        150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165,
        166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 178, 179, 180,
        181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196,
        197, 198, 199, 200, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211,
        212, 213, 214, 215, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226,
        227, 228, 229, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 240,
        241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 250, 251, 252, 253, 254, 255,
    },
    {
        0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17,
        18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35,
        36, 37, 38, 39, 40, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
        54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 69, 70,
        71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86,
        87, 88, 89, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103,
        104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119,
        120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135,
        136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151,
        152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 161, 162, 163, 164, 165, 166,
        167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182,
        183, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197,
        198, 199, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212,
        212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 223, 224, 225, 226,
        227, 228, 229, 230, 231, 232, 233, 233, 234, 235, 236, 237, 238, 239, 240, 241,
        242, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 251, 252, 253, 254, 255,
    },
    {
        0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18,
        20, 21, 22, 23, 24, 26, 27, 28, 29, 30, 31, 33, 34, 35, 36, 37,
        38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 50, 51, 52, 53, 54, 55,
        56, 57, 58, 59, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72,
        73, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89,
        90, 91, 92, 93, 94, 95, 96, 97, 99, 100, 101, 102, 103, 104, 105, 106,
        107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122,
        123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 135, 136, 137,
        138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153,
        154, 155, 156, 157, 158, 159, 160, 161, 161, 162, 163, 164, 165, 166, 167, 168,
        169, 170, 171, 172, 173, 174, 175, 176, 177, 177, 178, 179, 180, 181, 182, 183,
        184, 185, 186, 187, 188, 189, 190, 190, 191, 192, 193, 194, 195, 196, 197, 198,
        199, 200, 201, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 211, 212,
        213, 214, 215, 216, 217, 218, 219, 220, 220, 221, 222, 223, 224, 225, 226, 227,
        228, 229, 229, 230, 231, 232, 233, 234, 235, 236, 237, 237, 238, 239, 240, 241,
        242, 243, 244, 244, 245, 246, 247, 248, 249, 250, 251, 252, 252, 253, 254, 255,
    },
    {
        0, 2, 4, 6, 8, 9, 11, 12, 14, 15, 17, 18, 19, 21, 22, 23,
        25, 26, 27, 29, 30, 31, 32, 34, 35, 36, 37, 38, 40, 41, 42, 43,
        44, 46, 47, 48, 49, 50, 51, 52, 54, 55, 56, 57, 58, 59, 60, 61,
        62, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 78, 79,
        80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95,
        96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
        112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
        128, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142,
        143, 144, 145, 146, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157,
        158, 159, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 169, 170, 171,
        172, 173, 174, 175, 176, 177, 178, 179, 179, 180, 181, 182, 183, 184, 185, 186,
        187, 188, 188, 189, 190, 191, 192, 193, 194, 195, 196, 196, 197, 198, 199, 200,
        201, 202, 203, 203, 204, 205, 206, 207, 208, 209, 210, 210, 211, 212, 213, 214,
        215, 216, 217, 217, 218, 219, 220, 221, 222, 223, 223, 224, 225, 226, 227, 228,
        229, 229, 230, 231, 232, 233, 234, 235, 235, 236, 237, 238, 239, 240, 241, 241,
        242, 243, 244, 245, 246, 247, 247, 248, 249, 250, 251, 252, 252, 253, 254, 255,
    },
};

}  // namespace

const uint8_t* text_coverage_table(const Paint& paint) {
  // The colour that stands for the paint: a solid colour itself, a gradient the average of its
  // stops, a pattern mid grey.
  double r = 0x7f / 255.0, g = 0x80 / 255.0, b = 0x7f / 255.0;
  if (paint.kind == Paint::Kind::Solid) {
    r = paint.colour.r;
    g = paint.colour.g;
    b = paint.colour.b;
  } else if (paint.kind != Paint::Kind::Pattern && !paint.stops.empty()) {
    r = g = b = 0;
    for (const GradientStop& s : paint.stops) {
      r += s.colour.r;
      g += s.colour.g;
      b += s.colour.b;
    }
    r /= static_cast<double>(paint.stops.size());
    g /= static_cast<double>(paint.stops.size());
    b /= static_cast<double>(paint.stops.size());
  }
  // Each channel is first cut to the eight levels the tables have (and spread back over the
  // byte), then weighed into one luminance on the bytes as they are, which picks the table.
  auto level = [](double v) {
    const uint32_t top = static_cast<uint32_t>(to_byte(static_cast<float>(v))) >> 5;
    return (top << 5) | (top << 2) | (top >> 1);
  };
  const uint32_t luminance = (level(r) * 54 + level(g) * 183 + level(b) * 19) >> 8;
  return kTextCoverage[luminance >> 5];
}

}  // namespace detail

}  // namespace zarv::canvas
