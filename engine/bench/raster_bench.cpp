// Image codecs and the tile store against the libraries alone, in one run:
// - PNG decode and encode of a 4096² photo: the engine's own codec beside libpng at the same
//   zlib level and filters (the engine keeps its codec only while it is at least as fast);
// - decode and tile a 24 MP JPEG and PNG: the engine's path beside libjpeg-turbo and libpng
//   decoding alone (goal: within 1.25×);
// - SHA-256 of tile bytes, in MB/s.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "io/image_codecs.h"
#include "io/png.h"
#include "raster/sha256.h"
#include "raster/tile_store.h"

namespace {

// Smooth light with fine grain, like a photo: neither flat (too easy for deflate) nor noise.
std::vector<uint8_t> photo(int32_t w, int32_t h) {
  // The width is cast to size_t before multiplying, so the whole RGBA byte count is computed in
  // size_t rather than int32_t.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  uint32_t seed = 7;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // A linear congruential step from the fixed seed 7, so every call with the same size returns
      // identical pixels and runs stay comparable.
      seed = seed * 1664525u + 1013904223u;
      // Bits 24–26 of the seed give 0..7, so the grain spans -4..3; for example, a top byte of
      // 0xAD gives 5 - 4 = 1.
      const int grain = static_cast<int>((seed >> 24) & 7) - 4;
      uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
      // u and v run from 0 up to just under 1 across the image, so the sine bands keep the same
      // shape at 4096² and 6000×4000.
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      // 128 ± 100 plus grain stays within 24..231, so the clamp only guards the cast; the other
      // channels use the same pattern with smaller swings.
      p[0] = static_cast<uint8_t>(std::clamp(128 + 100 * std::sin(u * 9 + v * 3) + grain, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(120 + 90 * std::cos(v * 7 - u * 2) + grain, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(110 + 80 * std::sin((u + v) * 5) + grain, 0.0, 255.0));
      p[3] = 255;
    }
  return px;
}

// Members are initialised in declaration order, so each encoded file is built from a photo that
// already exists; reordering them would encode an empty vector.
struct Images {
  std::vector<uint8_t> photo4k = photo(4096, 4096);
  std::string png4k = zarv::io::encode_png_rgba8(photo4k.data(), 4096, 4096);
  std::vector<uint8_t> photo24 = photo(6000, 4000);
  std::string png24 = zarv::io::encode_png_rgba8(photo24.data(), 6000, 4000);
  std::string jpeg24 = zarv::io::encode_jpeg(photo24.data(), 6000, 4000, 90);
};

const Images& images() {
  // The static pointer is set on the first call only, and the object is never destroyed, so every
  // case shares one set of images.
  static const Images* i = new Images();
  return *i;
}

// A non-owning view of the string's bytes, valid only while that string lives; here the strings
// belong to images().
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// ---- the peers -------------------------------------------------------------------------

struct PngRead {
  // The file being read; at is the next byte offset that read_png_bytes copies from.
  const std::string* data;
  size_t at;
};

// libpng calls this whenever it needs n more bytes. It copies them from the current offset and
// advances past them.
void read_png_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  std::memcpy(out, r->data->data() + r->at, n);
  r->at += n;
}

// No libpng transforms are set and rows are w*4 bytes, so this matches only 8-bit RGBA files such
// as those encode_png_rgba8 writes here.
std::vector<uint8_t> libpng_decode(const std::string& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngRead r{&file, 0};
  png_set_read_fn(png, &r, read_png_bytes);
  png_read_info(png, info);
  const auto w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  std::vector<png_bytep> rows(h);
  // Each row pointer addresses its own w*4-byte stretch of out, so png_read_image fills out in
  // place.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.data() + static_cast<size_t>(y) * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

void write_png_bytes(png_structp png, png_bytep data, png_size_t n) {
  // Each encoded chunk is appended to the std::string that libpng_encode registered as the io
  // pointer.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

std::string libpng_encode(const std::vector<uint8_t>& px, int32_t w, int32_t h) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, write_png_bytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);  // the engine's level
  // PNG_ALL_FILTERS lets libpng choose a filter for each row.
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (int32_t y = 0; y < h; ++y) png_write_row(png, px.data() + static_cast<size_t>(y) * w * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> libjpeg_decode(const std::string& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&cinfo, TRUE);
  // JCS_EXT_RGBA makes libjpeg-turbo emit four bytes per pixel, so its output has the same layout
  // and size as the engine's decode.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  std::vector<uint8_t> out(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 4);
  // output_scanline advances with each jpeg_read_scanlines call, so the next row pointer is always
  // recomputed from it.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// The engine's import path: decode, then cut into the store's tiles.
int64_t decode_and_tile(const std::string& file) {
  auto d = zarv::io::decode_image(bytes(file));
  const int32_t w = d.value.info.width, h = d.value.info.height, t = zarv::raster::kTileSize;
  int64_t tiles = 0;
  // The loops stop once a tile would start at or past the edge. For example, a width of 6000 with
  // a tile size of 256 gives 24 columns.
  for (int32_t ty = 0; ty * t < h; ++ty)
    for (int32_t tx = 0; tx * t < w; ++tx) {
      // Edge tiles are clipped to what is left; in that example the last column is 6000 - 23·256 =
      // 112 pixels wide.
      const int32_t tw = std::min(t, w - tx * t), th = std::min(t, h - ty * t);
      std::vector<uint8_t> tile(static_cast<size_t>(tw) * th * 4);
      for (int32_t y = 0; y < th; ++y)
        std::memcpy(tile.data() + static_cast<size_t>(y) * tw * 4,
                    d.value.rgba.data() + (static_cast<size_t>(ty * t + y) * w + static_cast<size_t>(tx) * t) * 4,
                    static_cast<size_t>(tw) * 4);
      // Keeps the tile copy from being optimised away, since nothing else reads it.
      benchmark::DoNotOptimize(tile.data());
      ++tiles;
    }
  return tiles;
}

// ---- cases -----------------------------------------------------------------------------

void BM_Png4k_Decode_Engine(benchmark::State& state) {
  images();  // made once, before any timing
  for (auto _ : state) benchmark::DoNotOptimize(zarv::io::decode_png(bytes(images().png4k)).value.rgba8.data());
}
void BM_Png4k_Decode_Libpng(benchmark::State& state) {
  images();  // made once, before any timing
  for (auto _ : state) benchmark::DoNotOptimize(libpng_decode(images().png4k).data());
}
void BM_Png4k_Encode_Engine(benchmark::State& state) {
  images();  // made once, before any timing
  size_t size = 0;
  // Only the last iteration's size is kept, for the counter below; the output of every iteration
  // is the same.
  for (auto _ : state) size = zarv::io::encode_png_rgba8(images().photo4k.data(), 4096, 4096).size();
  // The encoded size sits beside the time, so the engine's encoder and libpng can be compared on
  // compression as well as speed.
  state.counters["bytes"] = static_cast<double>(size);
}
void BM_Png4k_Encode_Libpng(benchmark::State& state) {
  images();  // made once, before any timing
  size_t size = 0;
  for (auto _ : state) size = libpng_encode(images().photo4k, 4096, 4096).size();
  state.counters["bytes"] = static_cast<double>(size);
}
void BM_Jpeg24MP_DecodeAndTile_Engine(benchmark::State& state) {
  images();  // made once, before any timing
  for (auto _ : state) benchmark::DoNotOptimize(decode_and_tile(images().jpeg24));
}
void BM_Jpeg24MP_Decode_LibjpegTurbo(benchmark::State& state) {
  images();  // made once, before any timing
  for (auto _ : state) benchmark::DoNotOptimize(libjpeg_decode(images().jpeg24).data());
}
void BM_Png24MP_DecodeAndTile_Engine(benchmark::State& state) {
  images();  // made once, before any timing
  for (auto _ : state) benchmark::DoNotOptimize(decode_and_tile(images().png24));
}
void BM_Png24MP_Decode_Libpng(benchmark::State& state) {
  images();  // made once, before any timing
  for (auto _ : state) benchmark::DoNotOptimize(libpng_decode(images().png24).data());
}
void BM_Sha256_Tiles(benchmark::State& state) {
  // One tile of 256×256 RGBA bytes, all set to 77.
  const std::vector<uint8_t> tile(256 * 256 * 4, 77);
  for (auto _ : state) benchmark::DoNotOptimize(zarv::raster::sha256(tile));
  // The bytes processed per iteration let the benchmark report MB/s.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tile.size()));
}

// The decode and encode cases report in milliseconds.
BENCHMARK(BM_Png4k_Decode_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png4k_Decode_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png4k_Encode_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png4k_Encode_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg24MP_DecodeAndTile_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg24MP_Decode_LibjpegTurbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png24MP_DecodeAndTile_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png24MP_Decode_Libpng)->Unit(benchmark::kMillisecond);
// The hashing case keeps the default unit, and its throughput comes from the bytes counter.
BENCHMARK(BM_Sha256_Tiles);

}  // namespace
