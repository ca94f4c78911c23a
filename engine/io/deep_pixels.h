#pragma once
// Pixels deeper than 8 bits per channel. An image asset always carries its 8-bit `src`,
// which every tool can read and write; 16- and 32-bit documents add a `deep` record with
// the full-precision pixels and the fingerprint of the `src` they were made alongside. A
// tool that knows only 8 bits may change `src` and leave `deep` behind: reading then keeps
// the deep value of each pixel the 8-bit image still agrees with, and takes the 8-bit one
// where it was painted over.
//
// Record: {depth, w, h, data, base}
//   depth 16: data is an image/png data URL of a 16-bit RGBA PNG (v / 65535).
//   depth 32: data is an application/x-zarv-f32 data URL of a zlib stream of little-endian
//             floats, RGBA row by row; colour may exceed 1, alpha is within 0-1.
//   base:     source_fingerprint(src) of the `src` the pixels belong to.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/value.h"

namespace zarv::io {

// Deep layers larger than this are refused before anything is inflated or allocated: 1 GiB
// of 32-bit pixels at most.
inline constexpr int64_t kDeepMaxSide = 16384;
inline constexpr int64_t kDeepMaxPixels = int64_t{64} << 20;

inline constexpr std::string_view kF32DataUrlPrefix = "data:application/x-zarv-f32;base64,";
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

struct DeepPixels {
  int depth = 32;  // 16 or 32
  int32_t w = 0, h = 0;
  std::vector<float> rgba;  // w * h * 4, unpremultiplied
};

// "fp:N:xxxxxxxx:yyyyyyyy": N UTF-16 code units, then two independent 32-bit hashes of them,
// so an edit that collides in one is still caught by the other.
std::string source_fingerprint(std::string_view src);

// The `deep` record for pixels that go with `src`. A null value when the pixels cannot be
// written (depth not 16 or 32, a size out of range, a buffer of the wrong length); *error
// then says why.
Value encode_deep(const DeepPixels& pixels, std::string_view src, std::string* error = nullptr);

// The pixels a `deep` record holds, as stored.
Result<DeepPixels> decode_deep(const Value& deep);

// The pixels to use for an image asset {src, deep}: the stored ones while `src` is the one
// they were made with, merged with the 8-bit `src` once something else has changed it.
Result<DeepPixels> resolve_deep(const Value& asset);

}  // namespace zarv::io
