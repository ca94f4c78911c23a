#include "io/deep_pixels.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "io/png.h"

// The largest single allocation while tracking is on: proof that hostile payloads are turned
// away without the memory they ask for. Replacing the global allocator is the only vantage
// point that sees allocations made inside the library.
namespace {
bool g_tracking = false;
size_t g_largest = 0;
}  // namespace

// g++ sees both halves of the replacement inline and takes malloc/free inside them for a
// mismatch with new/delete at the call sites.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t n) {
  if (g_tracking && n > g_largest) g_largest = n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using zarv::Value;
using zarv::io::DeepPixels;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string data_url(std::string_view prefix, const std::string& bytes) {
  return std::string(prefix) + zarv::base64_encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

std::string png8_url(const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
  return data_url(zarv::io::kPngDataUrlPrefix, zarv::io::encode_png_rgba8(rgba.data(), w, h));
}

// `count` zero bytes as a zlib stream, compressed hard so a small string holds a lot.
std::string zeros_stream(int64_t count) {
  z_stream s{};
  deflateInit(&s, 9);
  std::vector<uint8_t> zeros(1 << 16, 0);
  std::string out;
  std::vector<uint8_t> buffer(1 << 16);
  for (int64_t left = count;;) {
    const int64_t take = std::min<int64_t>(left, static_cast<int64_t>(zeros.size()));
    s.next_in = zeros.data();
    s.avail_in = static_cast<uInt>(take);
    left -= take;
    do {
      s.next_out = buffer.data();
      s.avail_out = static_cast<uInt>(buffer.size());
      deflate(&s, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - s.avail_out);
    } while (s.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&s);
  return out;
}

Value record(Value depth, Value w, Value h, Value data) {
  return Value::object({{"depth", depth}, {"w", w}, {"h", h}, {"data", data}, {"base", "fp:0:0:0"}});
}

DeepPixels pixels(int depth, int32_t w, int32_t h, std::vector<float> rgba) { return DeepPixels{depth, w, h, std::move(rgba)}; }

TEST(DeepPixels, FingerprintKnownAnswers) {
  // "": n = 0, no code units, so the accumulators keep their starting values.
  //   first  = 2166136261 = 0x811c9dc5
  //     x ^= x >> 16      0x811c9dc5 ^ 0x0000811c = 0x811c1cd9
  //     x *= 2246822507   0x811c1cd9 * 0x85ebca6b mod 2^32 = 0x5db648b3
  //     x ^= x >> 13      0x5db648b3 ^ 0x0002edb2 = 0x5db4a501
  //     x *= 3266489909   0x5db4a501 * 0xc2b2ae35 mod 2^32 = 0xab3ed735
  //     x ^= x >> 16      0xab3ed735 ^ 0x0000ab3e = 0xab3e7c0b
  //   second = 2654435769 = 0x9e3779b9, ^ n (0) = 0x9e3779b9
  //     >>16: 0x9e37e78e   *: 0x936dd45a   >>13: 0x93694f34   *: 0x92cabdc4   >>16: 0x92ca2f0e
  // "abc": units 97, 98, 99; n = 3.
  //   first:  (0x811c9dc5 ^ 97) * 16777619 = 0xe40c292c, then ^ 98 ... = 0x4d2505ca, ^ 99 ... = 0x1a47e90b
  //   second: (0x9e3779b9 ^ 97) * 1540483477 = 0xd58782b8, then 0xeff192e2, then 0xfc42ae15
  //   first  mixed: 0x1a47f34c, 0x94d0a8c4, 0x94d40e41, 0x1cc92175, 0x1cc93dbc
  //   second ^ 3 = 0xfc42ae16, mixed: 0xfc425254, 0xfbcab11c, 0xfbcd6f49, 0x75eda81d, 0x75edddf0
  // UTF-8 input counts UTF-16 code units: "é" is one (U+00E9), "😀" two (a surrogate pair).
  const struct {
    const char* text;
    const char* fingerprint;
  } cases[] = {
      {"", "fp:0:ab3e7c0b:92ca2f0e"},
      {"abc", "fp:3:1cc93dbc:75edddf0"},
      {"\xc3\xa9", "fp:1:baf79669:586a3365"},
      {"\xf0\x9f\x98\x80", "fp:2:6a85a426:af0205e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarv::io::source_fingerprint(c.text), c.fingerprint) << c.text;
}

TEST(DeepPixels, WritesTheRecordInItsOrder) {
  const auto px = pixels(32, 1, 1, {0.5f, 0.25f, 1, 1});
  const Value deep = zarv::io::encode_deep(px, "abc");
  const std::string json = zarv::to_json(deep);
  EXPECT_EQ(json.substr(0, json.find("\"data\":") + 8), R"({"depth":32,"w":1,"h":1,"data":")");
  EXPECT_EQ(deep["base"].as_string(), "fp:3:1cc93dbc:75edddf0");
  const std::string& data = deep["data"].as_string();
  ASSERT_EQ(data.substr(0, zarv::io::kF32DataUrlPrefix.size()), zarv::io::kF32DataUrlPrefix);
  const auto stream = zarv::base64_decode(std::string_view(data).substr(zarv::io::kF32DataUrlPrefix.size()));
  ASSERT_TRUE(stream && stream->size() > 2);
  EXPECT_EQ((*stream)[0], 0x78);  // deflate, 32 KiB window
  EXPECT_EQ((*stream)[1], 0x01);  // compression level 1

  const Value deep16 = zarv::io::encode_deep(pixels(16, 1, 1, {0, 0, 0, 1}), "");
  const auto png = zarv::base64_decode(std::string_view(deep16["data"].as_string()).substr(zarv::io::kPngDataUrlPrefix.size()));
  ASSERT_TRUE(png);
  const auto header = zarv::io::read_png_header(*png);
  EXPECT_TRUE(header.ok && header.value.bit_depth == 16 && header.value.colour_type == 6);

  const struct {
    DeepPixels px;
    const char* error;
  } refused[] = {
      {pixels(8, 1, 1, {0, 0, 0, 0}), "encodeDeep: unsupported depth 8 (need 16 or 32)"},
      {pixels(32, 0, 3, {}), "encodeDeep: invalid size 0x3 (need positive integers)"},
      {pixels(16, 2, -1, {}), "encodeDeep: invalid size 2x-1 (need positive integers)"},
      {pixels(32, 16385, 1, {}), "encodeDeep: size 16385x1 is too large (at most 16384 per side and 67108864 pixels)"},
      {pixels(32, 2, 1, {0, 0, 0, 0}), "encodeDeep: pixel buffer has 4 floats, expected 2x1x4 = 8"},
  };
  for (const auto& r : refused) {
    std::string error;
    EXPECT_TRUE(zarv::io::encode_deep(r.px, "", &error).is_null()) << r.error;
    EXPECT_EQ(error, r.error);
  }
}

TEST(DeepPixels, RoundTripsThroughBothDepths) {
  const struct {
    int depth;
    std::vector<float> in, out;
  } cases[] = {
      // 16 bits: v * 65535 rounded, everything outside 0-1 clamped, NaN as 0.
      {16, {0, 1, 0.5f, 1, 1.0f / 65535, 2.0f / 65535, 65534.0f / 65535, 0.25f},
       {0, 1, 32768.0f / 65535, 1, 1.0f / 65535, 2.0f / 65535, 65534.0f / 65535, 16384.0f / 65535}},
      {16, {-0.5f, 2.5f, kNaN, 0.4999999f / 65535}, {0, 1, 0, 0}},
      // 32 bits: exact, colour beyond 1 and below 0 kept, NaN as 0, alpha clamped.
      {32, {0.1f, 2.5f, -0.25f, 0.3f, kNaN, 1e30f, 0.7f, kNaN}, {0.1f, 2.5f, -0.25f, 0.3f, 0, 1e30f, 0.7f, 0}},
      {32, {0, 0, 0, 1.5f, 0, 0, 0, -2}, {0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto w = static_cast<int32_t>(c.in.size() / 4);
    const Value deep = zarv::io::encode_deep(pixels(c.depth, w, 1, c.in), "");
    const auto back = zarv::io::decode_deep(deep);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.value.depth, c.depth);
    EXPECT_EQ(back.value.w, w);
    EXPECT_EQ(back.value.h, 1);
    EXPECT_EQ(back.value.rgba, c.out) << "depth " << c.depth;
  }
  // A larger 16-bit image: every stored value comes back exactly.
  std::vector<float> ramp(64 * 32 * 4);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>((i * 977) % 65536) / 65535.0f;
  const auto back = zarv::io::decode_deep(zarv::io::encode_deep(pixels(16, 64, 32, ramp), ""));
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.value.rgba, ramp);
}

TEST(DeepPixels, ReportsBrokenRecords) {
  const std::string f32 = std::string(zarv::io::kF32DataUrlPrefix);
  const std::string floats_1x1(16, '\0');
  const std::string png8 = png8_url({1, 2, 3, 4}, 1, 1);
  const uint16_t px16[8] = {};
  const std::string png16_2x1 = data_url(zarv::io::kPngDataUrlPrefix, zarv::io::encode_png_rgba16(px16, 2, 1));
  const std::string stream_2x1 = zeros_stream(32);
  const struct {
    Value deep;
    const char* error;
  } cases[] = {
      {record(32, 1, 1, 7), "decodeDeep: data is not a string"},
      {Value::object({{"depth", 32}, {"w", 1}, {"h", 1}}), "decodeDeep: data is not a string"},
      {record(16, 1, 1, png8), "decodeDeep: 16-bit layer holds an 8-bit PNG"},
      {record(16, 1, 1, png16_2x1), "decodeDeep: size mismatch, PNG is 2x1, expected 1x1"},
      {record(16, 1, 1, "data:image/jpeg;base64,AAAA"), "decodeDeep: 16-bit data is not a image/png data URL"},
      {record(16, 1, 1, "data:image/png;base64,AAAA"), "decodeDeep: malformed 16-bit data (not a PNG file)"},
      {record(32, 1, 1, data_url(zarv::io::kPngDataUrlPrefix, floats_1x1)),
       "decodeDeep: 32-bit data is not a application/x-zarv-f32 data URL"},
      {record(32, 1, 1, f32 + "!!"), "decodeDeep: malformed 32-bit data (invalid base64)"},
      {record(32, 1, 1, data_url(f32, floats_1x1)),
       "decodeDeep: malformed 32-bit data (invalid zlib stream: unknown compression method)"},
      {record(32, 2, 1, data_url(f32, stream_2x1.substr(0, stream_2x1.size() - 4))),
       "decodeDeep: malformed 32-bit data (truncated zlib stream)"},
      {record(32, 2, 1, data_url(f32, stream_2x1 + "x")),
       "decodeDeep: malformed 32-bit data (bytes after the end of the zlib stream)"},
      // A short payload is counted exactly; a long one only up to one byte past the end.
      {record(32, 2, 2, data_url(f32, stream_2x1)), "decodeDeep: size mismatch, payload has 32 bytes, expected 2x2x4 floats = 64"},
      {record(32, 1, 1, data_url(f32, stream_2x1)), "decodeDeep: size mismatch, payload has 17 bytes, expected 1x1x4 floats = 16"},
      {record(24, 1, 1, ""), "decodeDeep: unsupported depth 24 (need 16 or 32)"},
      {record(32, 0, 2, ""), "decodeDeep: invalid size 0x2 (need positive integers)"},
      {record(32, -3, 2, ""), "decodeDeep: invalid size -3x2 (need positive integers)"},
      {record(16, 1.5, 2, ""), "decodeDeep: invalid size 1.5x2 (need positive integers)"},
      {record(32, "4", 2, ""), "decodeDeep: invalid size 4x2 (need positive integers)"},
      {Value::object({{"depth", 32}, {"h", 2}, {"data", ""}}), "decodeDeep: invalid size undefinedx2 (need positive integers)"},
      {record(32, 16385, 1, ""), "decodeDeep: size 16385x1 is too large (at most 16384 per side and 67108864 pixels)"},
      {record(32, 16384, 16384, ""), "decodeDeep: size 16384x16384 is too large (at most 16384 per side and 67108864 pixels)"},
      {record(32, 1e300, 1, ""), "decodeDeep: size 1e+300x1 is too large (at most 16384 per side and 67108864 pixels)"},
  };
  for (const auto& c : cases) {
    const auto r = zarv::io::decode_deep(c.deep);
    EXPECT_FALSE(r.ok) << c.error;
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(DeepPixels, RefusesBombsWithoutTheirMemory) {
  const std::string f32 = std::string(zarv::io::kF32DataUrlPrefix);
  const struct {
    int32_t w, h;
    int64_t inflates_to;
    const char* error;
    size_t max_allocation;
  } cases[] = {
      // 64 MiB of zeros in about 64 KB, for a 2x2 layer: inflating stops at 65 bytes.
      {2, 2, int64_t{64} << 20, "decodeDeep: size mismatch, payload has 65 bytes, expected 2x2x4 floats = 64", 1 << 20},
      // The largest size allowed (1 GiB expected) with 1 MiB behind it: the buffer grows
      // with what the stream holds instead of taking what the header claims.
      {16384, 4096, int64_t{1} << 20,
       "decodeDeep: size mismatch, payload has 1048576 bytes, expected 16384x4096x4 floats = 1073741824", 4 << 20},
  };
  for (const auto& c : cases) {
    const Value deep = record(32, c.w, c.h, data_url(f32, zeros_stream(c.inflates_to)));
    g_largest = 0;
    g_tracking = true;
    const auto r = zarv::io::decode_deep(deep);
    g_tracking = false;
    EXPECT_EQ(r.error, c.error);
    EXPECT_LT(g_largest, c.max_allocation) << c.error;
  }
}

// An image asset whose 8-bit `src` now shows `eight`, with deep pixels made alongside `was`.
Value asset(const DeepPixels& deep, const std::string& was, const std::string& src) {
  return Value::object({{"src", src}, {"deep", zarv::io::encode_deep(deep, was)}});
}

TEST(DeepPixels, ResolvesAgainstTheEightBitSource) {
  const std::string src = png8_url({10, 20, 30, 255, 40, 50, 60, 255}, 2, 1);
  const DeepPixels hdr = pixels(32, 2, 1, {0.1f, 2.5f, 0.3f, 1, 0.4f, 0.5f, 0.6f, 0.5f});

  // Unchanged source: stored pixels as they are, whatever the 8-bit image shows.
  for (const std::string& s : {src, std::string("not even a data URL")}) {
    const auto r = zarv::io::resolve_deep(asset(hdr, s, s));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.rgba, hdr.rgba);
  }

  // Resized by an 8-bit tool: the 8-bit image wins whole, at the layer's depth.
  const auto resized = zarv::io::resolve_deep(asset(hdr, "old", png8_url({255, 0, 51, 102, 0, 0, 0, 0, 1, 2, 3, 4}, 3, 1)));
  ASSERT_TRUE(resized.ok) << resized.error;
  EXPECT_EQ(resized.value.depth, 32);
  EXPECT_EQ(resized.value.w, 3);
  EXPECT_EQ(resized.value.h, 1);
  const std::vector<float> eight = {1, 0, 51 / 255.0f, 102 / 255.0f, 0, 0, 0, 0, 1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 4 / 255.0f};
  EXPECT_EQ(resized.value.rgba, eight);

  const struct {
    std::string src;
    const char* error;
  } broken[] = {
      {"https://example.invalid/a.png",
       "resolveDeep: src has changed since the deep pixels were made and cannot be decoded (not a base64 data URL)"},
      {"data:image/jpeg;base64,/9j/4AAQ",
       "resolveDeep: src has changed since the deep pixels were made and cannot be decoded (not a PNG file)"},
  };
  for (const auto& b : broken) EXPECT_EQ(zarv::io::resolve_deep(asset(hdr, "old", b.src)).error, b.error);
  EXPECT_EQ(zarv::io::resolve_deep(Value::object({{"src", src}})).error, "resolveDeep: the asset has no deep pixels");
  const Value damaged = Value::object({{"src", src}, {"deep", record(32, 2, 1, 5)}});
  EXPECT_EQ(zarv::io::resolve_deep(damaged).error, "decodeDeep: data is not a string");
}

TEST(DeepPixels, MergesPixelByPixelWhenOnlyPaintChanged) {
  // Each deep pixel against what an 8-bit tool left there. Kept pixels keep their deep
  // value; the others become the 8-bit value / 255. Premultiplied comparisons: at alpha
  // 128, 0.2 is 51 -> round(51 * 128 / 255) = 26; at alpha 10 it is round(2.0) = 2.
  const struct {
    const char* name;
    float deep[4];
    uint8_t eight[4];
    bool kept;
  } cases[] = {
      {"opaque, untouched", {0.2f, 0.4f, 0.6f, 1}, {51, 102, 153, 255}, true},
      {"opaque, one step off", {0.2f, 0.4f, 0.6f, 1}, {52, 102, 153, 255}, false},
      {"opaque, one alpha step off", {0.2f, 0.4f, 0.6f, 1}, {51, 102, 153, 254}, false},
      {"beyond 1 reads as 255", {2.5f, 0.4f, 0.6f, 1}, {255, 102, 153, 255}, true},
      {"half alpha, premultiplied within 1", {0.2f, 0.4f, 0.6f, 0.5f}, {53, 102, 153, 128}, true},   // 27 vs 26
      {"half alpha, premultiplied 2 off", {0.2f, 0.4f, 0.6f, 0.5f}, {55, 102, 153, 128}, false},     // 28 vs 26
      {"half alpha quantised differently", {0.2f, 0.4f, 0.6f, 0.5f}, {51, 102, 153, 127}, false},
      {"faint, far colour still within 1", {0.2f, 0.4f, 0.6f, 10 / 255.0f}, {70, 102, 153, 10}, true},  // 3 vs 2
      {"faint, premultiplied 2 off", {0.2f, 0.4f, 0.6f, 10 / 255.0f}, {100, 102, 153, 10}, false},      // 4 vs 2
      {"transparent, colour ignored", {0.9f, 0.1f, 0.7f, 0}, {0, 0, 0, 0}, true},
      {"painted where it was transparent", {0.9f, 0.1f, 0.7f, 0}, {0, 0, 0, 1}, false},
  };
  const auto n = static_cast<int32_t>(std::size(cases));
  std::vector<float> deep;
  std::vector<uint8_t> eight;
  for (const auto& c : cases) {
    deep.insert(deep.end(), c.deep, c.deep + 4);
    eight.insert(eight.end(), c.eight, c.eight + 4);
  }
  for (int depth : {16, 32}) {
    const Value a = asset(pixels(depth, n, 1, deep), "the source before", png8_url(eight, n, 1));
    const auto stored = zarv::io::decode_deep(a["deep"]);
    const auto r = zarv::io::resolve_deep(a);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.rgba.size(), deep.size());
    EXPECT_EQ(r.value.depth, depth);
    for (size_t i = 0; i < std::size(cases); ++i)
      for (size_t k = 0; k < 4; ++k) {
        const float want = cases[i].kept ? stored.value.rgba[i * 4 + k] : cases[i].eight[k] / 255.0f;
        EXPECT_EQ(r.value.rgba[i * 4 + k], want) << cases[i].name << ", depth " << depth << ", channel " << k;
      }
  }
}

}  // namespace
