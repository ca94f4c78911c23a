// The canvas benchmark's workloads as one program, built to WebAssembly (and natively, for
// the same checksums) to measure what the editor's engine.wasm gets: times in ms and a
// checksum of every result, one line each.
#include <chrono>
#include <cstdio>

#include "../canvas_workload.h"

namespace {

using namespace zarv;
using namespace zarv::bench;

template <typename F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

// As best_ms, with an untimed reset before each run.
template <typename R, typename F>
double best_ms(int runs, R&& reset, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    reset();
    best = std::min(best, best_ms(1, f));
  }
  return best;
}

}  // namespace

int main() {
  const auto shapes = random_shapes(kPathCount);
  auto surface = canvas::create_image(kSurfaceW, kSurfaceH).image;
  for (int stroke = 0; stroke < 2; ++stroke) {
    const double ms = best_ms(3, [&] {
      std::fill(surface.data.begin(), surface.data.end(), uint8_t{0});
      zarv_draw_shapes(surface, shapes, stroke != 0);
    });
    std::printf("%s %.1f ms checksum %016llx\n", stroke ? "stroke" : "fill", ms,
                static_cast<unsigned long long>(checksum(surface)));
  }
  const canvas::Image src = layer_image(kLayerW, kLayerH, 1);
  for (const canvas::CompositeOp op : kBlendModes) {
    canvas::Image dst = layer_image(kLayerW, kLayerH, 2);
    const canvas::Image start = dst;
    // As the native benchmark, the time of compositing alone (not of restoring the layer),
    // and the best of more runs: one takes milliseconds, and the machine is shared.
    const double ms = best_ms(10, [&] { dst.data = start.data; }, [&] { zarv_composite(src, dst, op); });
    std::printf("blend %s %.1f ms checksum %016llx\n", std::string(canvas::composite_op_name(op)).c_str(), ms,
                static_cast<unsigned long long>(checksum(dst)));
  }
  const canvas::Image start = layer_image(kBlurSide, kBlurSide, 3);
  canvas::Image im = start;
  const double ms = best_ms(3, [&] {
    im.data = start.data;
    canvas::blur_image(im, kBlurSigma);
  });
  std::printf("blur %.1f ms checksum %016llx\n", ms, static_cast<unsigned long long>(checksum(im)));
  return 0;
}
