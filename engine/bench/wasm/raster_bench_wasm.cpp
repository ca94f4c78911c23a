// The raster figures in WebAssembly, beside zarv_engine_bench's native ones: SHA-256 of tile
// bytes in MB/s, and decoding a 24 MP JPEG and PNG into 256² tiles.
//   ninja -C build/wasm raster_bench_wasm
//   node --no-experimental-fetch build/wasm/engine/bench/wasm/raster_bench_wasm.js
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/image_codecs.h"
#include "io/png.h"
#include "raster/sha256.h"
#include "raster/tile_store.h"

namespace {

// Milliseconds on the steady clock; only differences between two readings are used, so the epoch
// does not matter.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A deterministic test photo: smooth sine and cosine bands per channel plus grain from the top
// bits of a fixed-seed generator, ((seed >> 24) & 7) - 4, so -4 to 3, clamped to 0-255 and fully
// opaque.
std::vector<uint8_t> photo(int32_t w, int32_t h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  uint32_t seed = 7;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>((seed >> 24) & 7) - 4;
      uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      p[0] = static_cast<uint8_t>(std::clamp(128 + 100 * std::sin(u * 9 + v * 3) + grain, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(120 + 90 * std::cos(v * 7 - u * 2) + grain, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(110 + 80 * std::sin((u + v) * 5) + grain, 0.0, 255.0));
      p[3] = 255;
    }
  return px;
}

// Times the decode together with copying every tile out of the decoded RGBA.
double decode_and_tile_ms(const std::string& file) {
  const double t0 = now_ms();
  auto d = zarv::io::decode_image({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
  const int32_t w = d.value.info.width, h = d.value.info.height, t = zarv::raster::kTileSize;
  for (int32_t ty = 0; ty * t < h; ++ty)
    for (int32_t tx = 0; tx * t < w; ++tx) {
      // Edge tiles are narrower: 6000 pixels in 256-pixel tiles gives 23 full columns (5888
      // pixels) and a last tile 112 wide.
      const int32_t tw = std::min(t, w - tx * t), th = std::min(t, h - ty * t);
      std::vector<uint8_t> tile(static_cast<size_t>(tw) * th * 4);
      // Each tile row is one memcpy from the source row ty * t + y, starting at column tx * t.
      for (int32_t y = 0; y < th; ++y)
        std::memcpy(tile.data() + static_cast<size_t>(y) * tw * 4,
                    d.value.rgba.data() + (static_cast<size_t>(ty * t + y) * w + static_cast<size_t>(tx) * t) * 4,
                    static_cast<size_t>(tw) * 4);
    }
  return now_ms() - t0;
}

}  // namespace

int main() {
  const std::vector<uint8_t> tile(256 * 256 * 4, 77);
  const int rounds = 200;
  // Volatile, and folded from each digest, so the hashing cannot be dropped as unused work.
  volatile uint8_t sink = 0;
  const double t0 = now_ms();
  for (int i = 0; i < rounds; ++i) sink = static_cast<uint8_t>(sink + zarv::raster::sha256(tile)[0]);
  const double sha_ms = now_ms() - t0;
  // 200 rounds of 262,144 bytes is about 52.4 MB, divided by the elapsed seconds.
  std::printf("SHA-256 of 256x256 RGBA tiles: %.0f MB/s\n", rounds * static_cast<double>(tile.size()) / 1e6 / (sha_ms / 1e3));

  const auto px = photo(6000, 4000);
  const std::string jpeg = zarv::io::encode_jpeg(px.data(), 6000, 4000, 90);
  const std::string png = zarv::io::encode_png_rgba8(px.data(), 6000, 4000);
  double best_jpeg = 1e9, best_png = 1e9;
  // Best of three runs for each format, with the JPEG and PNG decodes interleaved.
  for (int i = 0; i < 3; ++i) {
    best_jpeg = std::min(best_jpeg, decode_and_tile_ms(jpeg));
    best_png = std::min(best_png, decode_and_tile_ms(png));
  }
  std::printf("decode and tile 24 MP JPEG: %.0f ms\n", best_jpeg);
  std::printf("decode and tile 24 MP PNG: %.0f ms\n", best_png);
  // The exit status reads the sink, so its value is observed.
  return sink == 255 ? 1 : 0;
}
