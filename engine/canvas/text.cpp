// Glyph outlines from HarfBuzz for the context's own labels.
#include <hb.h>

#include <cmath>

#include "canvas/canvas.h"

namespace zarv::canvas {

struct Font::Impl {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  hb_draw_funcs_t* draw = nullptr;
  double upem = 1000;
  double ascender = 0, descender = 0;  // font units, descender negative
  ~Impl() {
    if (draw) hb_draw_funcs_destroy(draw);
    if (font) hb_font_destroy(font);
    if (face) hb_face_destroy(face);
    if (blob) hb_blob_destroy(blob);
  }
};

namespace {

struct DrawTarget {
  Path* path;
  double scale;
  double x, y;  // pen position in pixels
};

Point at(const DrawTarget* t, float x, float y) { return {t->x + x * t->scale, t->y - y * t->scale}; }

void move_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  t->path->move_to(at(t, x, y));
}
void line_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  t->path->line_to(at(t, x, y));
}
void quad_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  t->path->quad_to(at(t, cx, cy), at(t, x, y));
}
void cubic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
              float y, void*) {
  auto* t = static_cast<DrawTarget*>(data);
  t->path->cubic_to(at(t, c1x, c1y), at(t, c2x, c2y), at(t, x, y));
}
void close_path(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) { static_cast<DrawTarget*>(data)->path->close(); }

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
    pen += pos[i].x_advance * scale;
    // The spacing goes after the last glyph of each character (a cluster of glyphs).
    if (i + 1 == n || info[i + 1].cluster != info[i].cluster) pen += letter_spacing;
  }
  hb_buffer_destroy(buf);
  run.advance = pen;
  return run;
}

double Font::ascent(double size) const { return impl_->ascender * size / impl_->upem; }
double Font::descent(double size) const { return -impl_->descender * size / impl_->upem; }

}  // namespace zarv::canvas
