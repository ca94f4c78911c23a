#pragma once
// Temporary layers: an image over a device rectangle that content is drawn into and then
// composited back with an opacity, blend, filters and shadow. Their images come from a small
// per-thread pool. Internal to engine/render.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "canvas/canvas.h"
#include "render/painter_p.h"

namespace zarv::render {

// Hands a layer's image back to the pool (or frees it when the pool is full).
void release_layer(std::unique_ptr<canvas::Image> image);

// A temporary layer over a device rectangle.
// The image lives on the heap: the context points at it, and a layer is moved around.
struct Layer {
  std::unique_ptr<canvas::Image> owned;
  std::unique_ptr<canvas::Context> ctx;
  IRect at;
  Layer() = default;
  Layer(Layer&&) = default;
  Layer& operator=(Layer&&) = default;
  ~Layer() {
    ctx.reset();
    release_layer(std::move(owned));
  }
  canvas::Image& image() { return *owned; }
  Target target() { return {owned.get(), ctx.get(), at.x, at.y}; }
};

// A cleared layer over `at`, or nothing when `at` is empty or beyond the compositor's limits
// (the caller then draws without a layer).
std::optional<Layer> make_layer(IRect at);

// How a layer goes back onto its target.
struct LayerStyle {
  double alpha = 1;
  canvas::CompositeOp op = canvas::CompositeOp::SourceOver;
  std::vector<canvas::Filter> filters;
  canvas::Colour shadow_colour{0, 0, 0, 0};
  double shadow_blur = 0, shadow_x = 0, shadow_y = 0;
};

// Draws `image` at device rectangle `at` onto the target, pixel for pixel, with `style`.
void composite(Target& t, const canvas::Image& image, IRect at, const LayerStyle& style);
// Draws only the device rectangle `part` of `image` (at device rectangle `at`) onto the
// target, plainly: the same pixels there as composite() with no style.
void composite_part(Target& t, const canvas::Image& image, IRect at, IRect part);

// Multiplies every pixel of `image` (whose top-left is device pixel (ox, oy)) by an alpha
// plane over device rectangle `at` (0 outside it), or by its inverse.
void multiply_alpha(canvas::Image& image, int32_t ox, int32_t oy, const std::vector<uint8_t>& plane, IRect at,
                    bool inverse);

}  // namespace zarv::render
