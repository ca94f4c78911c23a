/*
 * Fixed-size workloads and seeded inputs for the canvas benchmarks. random_shapes and layer_image
 * generate the geometry and the premultiplied pixels. zarv_draw_shapes and zarv_composite run that
 * input through the Zarv canvas, and kBlendModes maps a benchmark argument to a mode. Every
 * generator uses a fixed seed, so the same call yields the same input each run, and checksum
 * reduces an image's bytes to one 64-bit value.
 */
#pragma once
// The canvas benchmark's workloads, shared by the native benchmark (beside cairo) and the
// WebAssembly build of the same code (engine/bench/wasm).
#include <cstdint>
#include <random>
#include <vector>

#include "canvas/canvas.h"

namespace zarv::bench {

inline constexpr int kPathCount = 10000;
inline constexpr int kSurfaceW = 3840, kSurfaceH = 2160;
inline constexpr int kLayerW = 1920, kLayerH = 1080;
// 4096 × 4096 = 16,777,216 pixels.
inline constexpr int kBlurSide = 4096;  // 16 MP
inline constexpr double kBlurSigma = 4;

// A closed shape of four cubic curves around a random centre, with a random colour.
struct CubicShape {
  double start[2];
  double curves[4][6];
  double rgba[4];
};

inline std::vector<CubicShape> random_shapes(int count, uint32_t seed = 1234) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<CubicShape> out(static_cast<size_t>(count));
  for (CubicShape& s : out) {
    // Each point lies within r of the centre on each axis, with r from 10 up to 70, so a shape is
    // at most 140 pixels across and may overhang the surface edge.
    const double cx = u(rng) * kSurfaceW, cy = u(rng) * kSurfaceH, r = 10 + u(rng) * 60;
    auto pt = [&](double* p) {
      p[0] = cx + (u(rng) * 2 - 1) * r;
      p[1] = cy + (u(rng) * 2 - 1) * r;
    };
    pt(s.start);
    for (auto& c : s.curves) {
      pt(c);
      pt(c + 2);
      pt(c + 4);
    }
    // The fourth curve ends back at the start point, so closing the path adds no straight segment.
    s.curves[3][4] = s.start[0];
    s.curves[3][5] = s.start[1];
    s.rgba[0] = u(rng);
    s.rgba[1] = u(rng);
    s.rgba[2] = u(rng);
    // Alpha stays in [0.5, 1), so every shape is partly or fully opaque.
    s.rgba[3] = 0.5 + u(rng) * 0.5;
  }
  return out;
}

inline void zarv_draw_shapes(canvas::Image& target, const std::vector<CubicShape>& shapes, bool stroke) {
  canvas::Context ctx(target);
  ctx.set_line_width(3);
  for (const CubicShape& s : shapes) {
    ctx.begin_path();
    ctx.move_to(s.start[0], s.start[1]);
    for (const auto& c : s.curves) ctx.bezier_curve_to(c[0], c[1], c[2], c[3], c[4], c[5]);
    ctx.close_path();
    const canvas::Paint p = canvas::Paint::solid({static_cast<float>(s.rgba[0]), static_cast<float>(s.rgba[1]),
                                                  static_cast<float>(s.rgba[2]), static_cast<float>(s.rgba[3])});
    if (stroke) {
      ctx.state().stroke = p;
      ctx.stroke();
    } else {
      ctx.state().fill = p;
      ctx.fill();
    }
  }
}

// Premultiplied layer content: smooth colour with varying alpha.
inline canvas::Image layer_image(int w, int h, uint32_t seed) {
  canvas::Image im;
  im.width = w;
  im.height = h;
  im.data.resize(static_cast<size_t>(int64_t{w} * h * 4));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &im.data[static_cast<size_t>((int64_t{y} * w + x) * 4)];
      // Alpha runs from 64 to 255, and each colour is scaled by a/255 so it never exceeds alpha,
      // as premultiplied data requires. For example, x = w/2 with w even gives 127, and with a =
      // 128 that becomes 127 × 128 / 255 = 63.
      const uint32_t a = 64 + (rng() % 192);
      p[3] = static_cast<uint8_t>(a);
      p[0] = static_cast<uint8_t>((x * 255 / w) * a / 255);
      p[1] = static_cast<uint8_t>((y * 255 / h) * a / 255);
      p[2] = static_cast<uint8_t>((rng() % 256) * a / 255);
    }
  return im;
}

inline void zarv_composite(const canvas::Image& src, canvas::Image& dst, canvas::CompositeOp op) {
  // Works one row at a time over dst's height, so src must have at least as many rows and columns
  // as dst.
  for (int y = 0; y < dst.height; ++y) canvas::composite_row(op, src.row(y), nullptr, dst.row(y), dst.width);
}

// The sixteen blend modes (normal is source-over).
inline constexpr canvas::CompositeOp kBlendModes[16] = {
    canvas::CompositeOp::SourceOver, canvas::CompositeOp::Multiply,   canvas::CompositeOp::Screen,
    canvas::CompositeOp::Overlay,    canvas::CompositeOp::Darken,     canvas::CompositeOp::Lighten,
    canvas::CompositeOp::ColorDodge, canvas::CompositeOp::ColorBurn,  canvas::CompositeOp::HardLight,
    canvas::CompositeOp::SoftLight,  canvas::CompositeOp::Difference, canvas::CompositeOp::Exclusion,
    canvas::CompositeOp::Hue,        canvas::CompositeOp::Saturation, canvas::CompositeOp::Color,
    canvas::CompositeOp::Luminosity};

inline uint64_t checksum(const canvas::Image& im) {
  uint64_t h = 1469598103934665603ull;
  // Each byte is xored in and then multiplied, so the result depends on every byte and on their
  // order.
  for (uint8_t b : im.data) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace zarv::bench
