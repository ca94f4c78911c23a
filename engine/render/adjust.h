#pragma once
// What adjustment layers do to the pixels below them: the canvas filter chain of an "adjust"
// or "blur" effect, and the tonal pixel effects worked out on straight RGBA.
#include <vector>

#include "base/value.h"
#include "canvas/canvas.h"

namespace zarv::render {

// The filter chain of an "adjust" record, each step only when it is not neutral, numbers
// rounded to four decimals: brightness (with exposure), contrast, saturate, hue-rotate,
// grayscale.
std::vector<canvas::Filter> adjust_filters(const Value& effect);

// Applies the tonal pixel effects (levels, invert, posterize, threshold, ...) of one effect
// to straight RGBA pixels, in place. Effects this version does not compute leave the pixels
// as they were.
void apply_pixel_effect(const Value& effect, uint8_t* rgba, int64_t pixels);

// An adjustment layer at work: the rectangle `at` of `image` (premultiplied) becomes its
// pixel effects in order, then its filter chain (scaled by `scale` device pixels per unit),
// mixed with what was there by `opacity`.
void adjust_region(canvas::Image& image, IRect at, const Value& effects, double scale, double opacity);

}  // namespace zarv::render
