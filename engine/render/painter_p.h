#pragma once
// What the painter's files share: number and matrix helpers, the drawing target, and where a
// node lands on the device. Internal to engine/render.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "canvas/canvas.h"
#include "document/colour.h"
#include "document/records.h"
#include "render/bounds.h"
#include "render/painter.h"
#include "render/scene.h"
#include "vector/outline.h"

namespace zarv::render {

// How deep node trees are followed; a damaged tree stops here.
constexpr int kMaxDepth = 64;

inline double num(const Value& v, double fallback) {
  const double n = v.as_number(fallback);
  return std::isfinite(n) ? n : fallback;
}

inline canvas::Colour colour_of(const document::Colour& c, double alpha_scale = 1) {
  const auto rgb = document::to_srgb(c);
  return {rgb[0] / 255.f, rgb[1] / 255.f, rgb[2] / 255.f, static_cast<float>(std::clamp(c.alpha * alpha_scale, 0.0, 1.0))};
}

inline std::optional<canvas::Colour> css(const std::string& text) { return canvas::parse_css_colour(text); }

inline IRect to_irect(const Box& b) {
  if (!b.valid || !std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1)) return {};
  const double x0 = std::floor(std::clamp(b.x0, -1e6, 1e6)), y0 = std::floor(std::clamp(b.y0, -1e6, 1e6));
  const double x1 = std::ceil(std::clamp(b.x1, -1e6, 1e6)), y1 = std::ceil(std::clamp(b.y1, -1e6, 1e6));
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
}

// A drawing target: an image whose top-left pixel is device pixel (ox, oy).
struct Target {
  canvas::Image* image = nullptr;
  canvas::Context* ctx = nullptr;
  int32_t ox = 0, oy = 0;
  IRect area() const { return {ox, oy, image->width, image->height}; }
  Matrix base() const { return {1, 0, 0, 1, -static_cast<double>(ox), -static_cast<double>(oy)}; }
  // Where drawing may land: the image, within the context's clip.
  IRect drawable() const {
    IRect a = area();
    if (ctx->state().clip) {
      const IRect c = ctx->state().clip_bounds;
      a = intersect(a, {c.x + ox, c.y + oy, c.w, c.h});
    }
    return a;
  }
};

inline const Value* surface_by_id(const Value& doc, std::string_view id) {
  for (const auto& s : doc["surfaces"].items())
    if (s["id"].as_string() == id) return &s;
  return nullptr;
}

// Traces a path geometry's subpaths as the context's current path (in the context's space).
void trace(canvas::Context& ctx, const Value& geometry);
// Path nodes are traced by their effective outline (vector/outline.h), so live shapes and
// corners draw as they measure.
void trace(canvas::Context& ctx, const vector::Geometry& geometry);

// The matrix a node is drawn under (its own transform not included): the device, its
// surface's offset and its ancestors' transforms. Nothing for a node on no surface.
std::optional<Matrix> parent_device_matrix(const Value& doc, const std::string& id,
                                           const Matrix& device, std::string* surface_id);

// A node's box on the device: its ancestors' transforms from its surface down.
std::optional<Box> device_box(const Value& doc, const std::string& id, const Matrix& device);

}  // namespace zarv::render
