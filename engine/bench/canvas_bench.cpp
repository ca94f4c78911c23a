// The rasterizer beside cairo/pixman on the same work in the same run: filling and
// stroking 10,000 random anti-aliased cubic shapes on a 3840 × 2160 surface, compositing
// 1920 × 1080 layers with each blend mode, and blurring 16 MP (σ = 4; pixman as two
// one-dimensional Gaussian convolutions, its fastest form). A mesh warp has no peer here.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <string>

#include "canvas_workload.h"

namespace {

using namespace zarv;
using namespace zarv::bench;

// Built on the first call and then kept, so generating the shapes is never timed and both engines
// draw the same geometry.
const std::vector<CubicShape>& shapes() {
  static const auto s = random_shapes(kPathCount);
  return s;
}

// Follows zarv_draw_shapes step for step: width 3, then move, four curves and close, then the
// shape's own colour for its fill or stroke.
void cairo_draw_shapes(cairo_t* cr, const std::vector<CubicShape>& list, bool stroke) {
  cairo_set_line_width(cr, 3);
  for (const CubicShape& s : list) {
    cairo_new_path(cr);
    cairo_move_to(cr, s.start[0], s.start[1]);
    for (const auto& c : s.curves) cairo_curve_to(cr, c[0], c[1], c[2], c[3], c[4], c[5]);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, s.rgba[0], s.rgba[1], s.rgba[2], s.rgba[3]);
    stroke ? cairo_stroke(cr) : cairo_fill(cr);
  }
}

void BM_Shapes_Zarv(benchmark::State& state) {
  const bool stroke = state.range(0) != 0;
  auto im = canvas::create_image(kSurfaceW, kSurfaceH).value;
  for (auto _ : state) {
    // Cleared on every iteration so each pass draws onto a blank surface, as the CLEAR paint does
    // on the cairo side.
    std::fill(im.data.begin(), im.data.end(), uint8_t{0});
    zarv_draw_shapes(im, shapes(), stroke);
    benchmark::DoNotOptimize(im.data.data());
  }
  state.SetLabel(stroke ? "stroke" : "fill");
}
BENCHMARK(BM_Shapes_Zarv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Shapes_Cairo(benchmark::State& state) {
  const bool stroke = state.range(0) != 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSurfaceW, kSurfaceH);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    // The clear sits inside save/restore so the operator returns to the default OVER before the
    // shapes are drawn; otherwise every shape would be drawn with CLEAR.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_draw_shapes(cr, shapes(), stroke);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetLabel(stroke ? "stroke" : "fill");
}
BENCHMARK(BM_Shapes_Cairo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Uses seed 1 here and seed 2 for each destination, so the source and destination layers differ.
const canvas::Image& source_layer() {
  static const auto s = layer_image(kLayerW, kLayerH, 1);
  return s;
}

void BM_Blend_Zarv(benchmark::State& state) {
  const auto op = kBlendModes[state.range(0)];
  // Composited onto again on each iteration, so later passes blend over the earlier results.
  canvas::Image dst = layer_image(kLayerW, kLayerH, 2);
  for (auto _ : state) {
    zarv_composite(source_layer(), dst, op);
    benchmark::DoNotOptimize(dst.data.data());
  }
  state.SetLabel(std::string(canvas::composite_op_name(op)));
}
BENCHMARK(BM_Blend_Zarv)->DenseRange(0, 15)->Unit(benchmark::kMillisecond)->MinTime(0.2);

// Same order as kBlendModes, so argument n names the same mode in both engines and the cairo rows
// can reuse the Zarv names as labels.
constexpr cairo_operator_t kCairoModes[16] = {
    CAIRO_OPERATOR_OVER,        CAIRO_OPERATOR_MULTIPLY,   CAIRO_OPERATOR_SCREEN,     CAIRO_OPERATOR_OVERLAY,
    CAIRO_OPERATOR_DARKEN,      CAIRO_OPERATOR_LIGHTEN,    CAIRO_OPERATOR_COLOR_DODGE, CAIRO_OPERATOR_COLOR_BURN,
    CAIRO_OPERATOR_HARD_LIGHT,  CAIRO_OPERATOR_SOFT_LIGHT, CAIRO_OPERATOR_DIFFERENCE, CAIRO_OPERATOR_EXCLUSION,
    CAIRO_OPERATOR_HSL_HUE,     CAIRO_OPERATOR_HSL_SATURATION, CAIRO_OPERATOR_HSL_COLOR, CAIRO_OPERATOR_HSL_LUMINOSITY};

cairo_surface_t* cairo_layer(uint32_t seed) {
  const canvas::Image im = layer_image(kLayerW, kLayerH, seed);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLayerW, kLayerH);
  uint8_t* data = cairo_image_surface_get_data(s);
  // cairo may pad rows, so rows are addressed by stride, not by 4 × width.
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kLayerH; ++y)
    for (int x = 0; x < kLayerW; ++x) {
      const uint8_t* p = im.row(y) + 4 * x;
      // Repacks the RGBA bytes into one word with alpha highest, as ARGB32 holds it; building the
      // word keeps it right on either byte order. For example, R 10, G 20, B 30 and A 200 become
      // 0xC80A141E.
      const uint32_t v = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      std::memcpy(data + y * stride + 4 * x, &v, 4);
    }
  // Needed because the pixels were written directly, outside cairo's own drawing calls.
  cairo_surface_mark_dirty(s);
  return s;
}

void BM_Blend_Cairo(benchmark::State& state) {
  cairo_surface_t* src = cairo_layer(1);
  cairo_surface_t* dst = cairo_layer(2);
  cairo_t* cr = cairo_create(dst);
  cairo_set_operator(cr, kCairoModes[state.range(0)]);
  cairo_set_source_surface(cr, src, 0, 0);
  for (auto _ : state) {
    cairo_paint(cr);
    cairo_surface_flush(dst);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(src);
  cairo_surface_destroy(dst);
  state.SetLabel(std::string(canvas::composite_op_name(kBlendModes[state.range(0)])));
}
BENCHMARK(BM_Blend_Cairo)->DenseRange(0, 15)->Unit(benchmark::kMillisecond)->MinTime(0.2);

void BM_Blur_Zarv(benchmark::State& state) {
  const canvas::Image start = layer_image(kBlurSide, kBlurSide, 3);
  canvas::Image im = start;
  for (auto _ : state) {
    canvas::blur_image(im, kBlurSigma);
    benchmark::DoNotOptimize(im.data.data());
  }
}
BENCHMARK(BM_Blur_Zarv)->Unit(benchmark::kMillisecond)->Iterations(3);

// An image warp: a 1000 × 1000 image on a 40 × 40 grid of gently bent cells (3,200
// textured triangles), each drawn through its own clip as a mesh is.
void BM_Mesh_Zarv(benchmark::State& state) {
  const canvas::Image tex = layer_image(1000, 1000, 5);
  constexpr int kCells = 40;
  // Each vertex gets four numbers: a position moved by 50 and bent by at most 3 through sin and
  // cos, then the plain grid coordinates spanning the 1000 × 1000 texture. The grid has 41 × 41
  // vertices.
  std::vector<double> v;
  std::vector<uint32_t> idx;
  for (int j = 0; j <= kCells; ++j)
    for (int i = 0; i <= kCells; ++i) {
      const double u = i * 1000.0 / kCells, w = j * 1000.0 / kCells;
      v.insert(v.end(), {u + 50 + 3 * std::sin(j), w + 50 + 3 * std::cos(i), u, w});
    }
  for (uint32_t j = 0; j < kCells; ++j)
    for (uint32_t i = 0; i < kCells; ++i) {
      // a is a cell's top-left vertex, b the one to its right, c the one below a and d the one
      // below b. Each cell splits along a–d into triangles abd and adc, giving 3,200 triangles.
      const uint32_t a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
      idx.insert(idx.end(), {a, b, d, a, d, c});
    }
  // Leaves room for the 1000 grid moved by 50 and bent by up to 3.
  auto im = canvas::create_image(1100, 1100).value;
  for (auto _ : state) {
    std::fill(im.data.begin(), im.data.end(), uint8_t{0});
    canvas::Context ctx(im);
    ctx.draw_mesh(tex, v, idx);
    benchmark::DoNotOptimize(im.data.data());
  }
}
BENCHMARK(BM_Mesh_Zarv)->Unit(benchmark::kMillisecond)->Iterations(3);

// Two passes of pixman's separable convolution, one axis each, with a sampled Gaussian.
void BM_Blur_Pixman(benchmark::State& state) {
  // σ = 4 gives a radius of 12 and 25 taps.
  const int radius = static_cast<int>(std::ceil(3 * kBlurSigma));
  const int taps = 2 * radius + 1;
  std::vector<pixman_fixed_t> weights(static_cast<size_t>(taps));
  double sum = 0;
  // The sampled Gaussian is summed first so each weight can be divided by it, making the 25
  // weights add to one before they become 16.16 fixed point.
  for (int i = 0; i < taps; ++i) sum += std::exp(-0.5 * (i - radius) * (i - radius) / (kBlurSigma * kBlurSigma));
  for (int i = 0; i < taps; ++i)
    weights[static_cast<size_t>(i)] =
        pixman_double_to_fixed(std::exp(-0.5 * (i - radius) * (i - radius) / (kBlurSigma * kBlurSigma)) / sum);
  auto params = [&](bool horizontal) {
    // Pixman's layout is kernel width and height, then x and y phase bits (0, a single phase),
    // then the x kernel and the y kernel. The horizontal pass is 25 × 1, with the Gaussian along x
    // and 1.0 along y; the vertical pass swaps them.
    std::vector<pixman_fixed_t> p{pixman_int_to_fixed(horizontal ? taps : 1), pixman_int_to_fixed(horizontal ? 1 : taps),
                                  pixman_int_to_fixed(0), pixman_int_to_fixed(0)};
    if (horizontal) {
      p.insert(p.end(), weights.begin(), weights.end());
      p.push_back(pixman_fixed_1);
    } else {
      p.push_back(pixman_fixed_1);
      p.insert(p.end(), weights.begin(), weights.end());
    }
    return p;
  };
  const auto ph = params(true), pv = params(false);
  const canvas::Image start = layer_image(kBlurSide, kBlurSide, 3);
  pixman_image_t* a = pixman_image_create_bits(PIXMAN_a8r8g8b8, kBlurSide, kBlurSide, nullptr, kBlurSide * 4);
  pixman_image_t* b = pixman_image_create_bits(PIXMAN_a8r8g8b8, kBlurSide, kBlurSide, nullptr, kBlurSide * 4);
  std::memcpy(pixman_image_get_data(a), start.data.data(), start.data.size());
  for (auto _ : state) {
    pixman_image_set_filter(a, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, ph.data(), static_cast<int>(ph.size()));
    // a is read into b horizontally, then b back into a vertically, so a holds the finished blur
    // after each iteration and is the input of the next.
    pixman_image_composite32(PIXMAN_OP_SRC, a, nullptr, b, 0, 0, 0, 0, 0, 0, kBlurSide, kBlurSide);
    pixman_image_set_filter(b, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, pv.data(), static_cast<int>(pv.size()));
    pixman_image_composite32(PIXMAN_OP_SRC, b, nullptr, a, 0, 0, 0, 0, 0, 0, kBlurSide, kBlurSide);
    pixman_image_set_filter(b, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  pixman_image_unref(a);
  pixman_image_unref(b);
}
BENCHMARK(BM_Blur_Pixman)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
