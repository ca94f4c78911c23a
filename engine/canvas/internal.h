#pragma once
// Pieces the context's files share: paint sources that shade a row of device pixels.
#include <memory>

#include "canvas/canvas.h"

namespace zarv::canvas::detail {

// Whether the path is one convex outline, judged on its points (control points included)
// as browsers judge it: one subpath that turns one way only and goes round once.
bool convex_outline(const Path& path);

// Rounded a × b / 255 for bytes.
inline uint32_t mul255(uint32_t a, uint32_t b) {
  const uint32_t p = a * b + 128;
  return (p + (p >> 8)) >> 8;
}

inline uint8_t to_byte(float v) {
  const float c = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
  return static_cast<uint8_t>(c * 255.f + 0.5f);
}
// The same rounded half to even, as blended float colours are stored: 246.5 stays 246.
// Adding 2^23 leaves the rounded value in the low mantissa bits.
inline uint8_t to_byte_even(float v) {
  const float c = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
  return static_cast<uint8_t>((c * 255.f + 8388608.f) - 8388608.f);
}

// Premultiplied bytes of an unpremultiplied colour.
std::array<uint8_t, 4> premultiplied(const Colour& c, double alpha = 1);

class Shader {
 public:
  virtual ~Shader() = default;
  // Premultiplied colours of pixels (x .. x + n - 1, y), sampled at their centres.
  virtual void row(int32_t x, int32_t y, int32_t n, uint8_t* out) = 0;
  // The same as premultiplied floats (0-1) in the grouped layout composite_row_float takes
  // (`out` holds n rounded up to four pixels), for sources whose colours are exact before
  // rounding to bytes; false when this source has only bytes.
  virtual bool row_float(int32_t /*x*/, int32_t /*y*/, int32_t /*n*/, float* /*out*/) { return false; }
  // One colour everywhere (then `solid` holds it).
  bool is_solid = false;
  std::array<uint8_t, 4> solid{};
};

// `ctm` maps the paint's user space to device space.
std::unique_ptr<Shader> make_paint_shader(const Paint& paint, const Matrix& ctm, bool smoothing, Smoothing quality);

enum class Wrap : uint8_t { Clamp, Repeat, Decal };
struct ImageSampling {
  Matrix device_to_image;
  IRect source;  // the part of the image sampled (edges clamp to it)
  Wrap wrap_x = Wrap::Clamp, wrap_y = Wrap::Clamp;
  bool smoothing = true;
  Smoothing quality = Smoothing::Low;
};
std::unique_ptr<Shader> make_image_shader(const Image& image, const ImageSampling& sampling);

// The coverage correction glyph masks take in `paint`: 256 entries, coverage in, coverage out.
const uint8_t* text_coverage_table(const Paint& paint);

// Three-pass box approximation of a Gaussian on one 8-bit channel plane or on RGBA.
void blur_plane(uint8_t* data, int32_t w, int32_t h, int32_t channels, double sigma);
// Blurs a shadow's alpha plane as Chromium's canvas blurs shadow masks: an exact discrete
// Gaussian below σ = 2, three cascaded boxes above, rounded once.
void shadow_blur_plane(uint8_t* data, int32_t w, int32_t h, double sigma);

}  // namespace zarv::canvas::detail

namespace zarv::canvas::detail {
// Source-over of one premultiplied colour under coverage (nullptr: full). A colour whose
// alpha is a whole byte is blitted with the fixed-point formulas browsers use for such
// colours; others blend as any source does.
void composite_solid_over(const uint8_t* solid, const uint8_t* cov, uint8_t* dst, int32_t n, bool byte_colour);
// composite_row one pixel at a time, without the vector rows; the two give the same bytes.
void composite_row_per_pixel(CompositeOp op, const uint8_t* src, const uint8_t* cov, uint8_t* dst, int32_t n);
}  // namespace zarv::canvas::detail
