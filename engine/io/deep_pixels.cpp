/*
 * Keeps float RGBA layers beside an asset's 8-bit `src` as records of depth, w, h, data and base.
 * 16-bit layers travel as a PNG data URL; 32-bit layers as zlib-packed little-endian floats behind
 * `kF32DataUrlPrefix`. `encode_deep` checks and writes a record, and `decode_deep` checks its size
 * and hands the data to `decode_16` or `decode_32`. `resolve_deep` decodes a record, then compares
 * `base` with the fingerprint of the current `src`. When they differ it decodes `src` as a PNG and
 * keeps deep pixels only where the 8-bit image still agrees with them. Every failure message
 * begins with the operation's name.
 */
#include "io/deep_pixels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "base/base64.h"
#include "base/json.h"
#include "base/number_format.h"
#include "base/utf.h"
#include "document/assets.h"
#include "io/png.h"
#include "io/zlib_stream.h"

namespace zarv::io {
namespace {

Result<DeepPixels> failure(std::string message) { return Result<DeepPixels>::failure(std::move(message)); }

// Final mixing of a running hash: alternating xor-shifts and multiplications spread each input bit
// across the whole result.
uint32_t finish_hash(uint32_t x) {
  x ^= x >> 16;
  x *= 2246822507u;
  x ^= x >> 13;
  x *= 3266489909u;
  x ^= x >> 16;
  return x;
}

// Always eight lowercase zero-padded hex digits, e.g. 0x1f gives "0000001f"; the ninth byte holds
// the terminator.
std::string hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

// round(v * top), with everything at or below 0 (NaN too) as 0 and at or above 1 as top.
// Halves round up, as the editor's Math.round does.
int quantise(float v, int top) {
  // Written as !(v > 0) so NaN lands here too. Example: quantise(0.5, 255) = floor(127.5 + 0.5) =
  // 128.
  if (!(v > 0)) return 0;
  if (v >= 1) return top;
  return static_cast<int>(std::floor(static_cast<double>(v) * top + 0.5));
}

// What the 32-bit format may hold: no NaN anywhere (it would poison every blend it touches)
// and alpha within 0-1; colour stays free to go beyond 1 for HDR work.
float stored_colour(float v) { return std::isnan(v) ? 0.0f : v; }
// NaN and negatives become 0 and anything above 1 becomes 1, so alpha always ends in 0-1.
float stored_alpha(float v) { return std::isnan(v) || v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }

// A record's field as the editor's template strings would print it.
std::string show(const Value& record, std::string_view key) {
  // A missing key prints as "undefined", numbers through format_number, strings bare, and anything
  // else as its JSON text.
  if (!record.has(key)) return "undefined";
  const Value& v = record[key];
  if (v.is_number()) return format_number(v.as_number());
  if (v.is_string()) return v.as_string();
  return to_json(v);
}

std::string invalid_size(std::string_view operation, const std::string& w, const std::string& h) {
  return std::string(operation) + ": invalid size " + w + "x" + h + " (need positive integers)";
}

std::string too_large(std::string_view operation, const std::string& w, const std::string& h) {
  return std::string(operation) + ": size " + w + "x" + h +
         " is too large (at most " + std::to_string(kDeepMaxSide) + " per side and " + std::to_string(kDeepMaxPixels) +
         " pixels)";
}

// The product is taken in int64_t, so two large sides cannot overflow before the pixel limit is
// checked.
bool within_limits(int64_t w, int64_t h) { return w <= kDeepMaxSide && h <= kDeepMaxSide && w * h <= kDeepMaxPixels; }

bool positive_integer(const Value& v) {
  // Non-numbers fall back to 0 and are refused. The floor test refuses fractions such as 2.5, and
  // is_finite refuses infinities.
  const double n = v.as_number(0);
  return v.is_finite() && n >= 1 && std::floor(n) == n;
}

// Reads `w` and `h`; an empty string when both are usable.
std::string read_size(std::string_view operation, const Value& record, int32_t& w, int32_t& h) {
  const Value& wv = record["w"];
  const Value& hv = record["h"];
  // Messages show the fields as written, so a record without `w` and with h 3 reads "invalid size
  // undefinedx3".
  if (!positive_integer(wv) || !positive_integer(hv)) return invalid_size(operation, show(record, "w"), show(record, "h"));
  // Compared as doubles first: 1e300 is a positive integer too.
  if (wv.as_number() > kDeepMaxSide || hv.as_number() > kDeepMaxSide ||
      !within_limits(static_cast<int64_t>(wv.as_number()), static_cast<int64_t>(hv.as_number())))
    return too_large(operation, show(record, "w"), show(record, "h"));
  w = static_cast<int32_t>(wv.as_number());
  h = static_cast<int32_t>(hv.as_number());
  return {};
}

Result<DeepPixels> decode_16(std::string_view data, int32_t w, int32_t h) {
  std::string mime;
  std::string_view payload;
  // The header is read before any pixels, so a wrong bit depth or size is refused without decoding
  // the image.
  if (!document::parse_data_url(data, mime, payload) || mime != "image/png")
    return failure("decodeDeep: 16-bit data is not a image/png data URL");
  const auto bytes = base64_decode(payload);
  if (!bytes) return failure("decodeDeep: malformed 16-bit data (invalid base64)");
  const Result<PngHeader> parsed = read_png_header(*bytes);
  if (!parsed.ok) return failure("decodeDeep: malformed 16-bit data (" + parsed.error + ")");
  const PngHeader& header = parsed.value;
  if (header.bit_depth != 16) return failure("decodeDeep: 16-bit layer holds an 8-bit PNG");
  if (header.width != w || header.height != h)
    return failure("decodeDeep: size mismatch, PNG is " + std::to_string(header.width) + "x" +
                   std::to_string(header.height) + ", expected " + std::to_string(w) + "x" + std::to_string(h));
  const Result<PngImage> png = decode_png(*bytes, PngLimits{kDeepMaxSide, kDeepMaxPixels});
  if (!png.ok) return failure("decodeDeep: malformed 16-bit data (" + png.error + ")");
  const std::vector<uint16_t>& samples = png.value.rgba16;
  DeepPixels px;
  px.depth = 16;
  px.w = w;
  px.h = h;
  px.rgba.resize(samples.size());
  // Samples scale to 0-1, e.g. 65535 gives 1.0 and 0 gives 0.
  for (size_t i = 0; i < samples.size(); ++i) px.rgba[i] = static_cast<float>(samples[i]) / 65535.0f;
  return Result<DeepPixels>::success(std::move(px));
}

Result<DeepPixels> decode_32(std::string_view data, int32_t w, int32_t h) {
  if (data.substr(0, kF32DataUrlPrefix.size()) != kF32DataUrlPrefix)
    return failure("decodeDeep: 32-bit data is not a application/x-zarv-f32 data URL");
  const auto bytes = base64_decode(data.substr(kF32DataUrlPrefix.size()));
  if (!bytes) return failure("decodeDeep: malformed 32-bit data (invalid base64)");
  // Four floats of four bytes per pixel, e.g. 2x3 gives 96 bytes. It doubles as the inflate cap,
  // so a small stream cannot expand past what the size promises.
  const int64_t expected = int64_t{w} * h * 16;
  const std::span<const uint8_t> whole(*bytes);
  InflateResult inflated = inflate_capped({&whole, 1}, expected);
  const auto mismatch = [&] {
    return failure("decodeDeep: size mismatch, payload has " + std::to_string(inflated.produced) + " bytes, expected " +
                   std::to_string(w) + "x" + std::to_string(h) + "x4 floats = " + std::to_string(expected));
  };
  // Tested before the stream's own errors, so output past the cap reads as a size mismatch rather
  // than a zlib failure.
  if (inflated.produced > expected) return mismatch();
  if (!inflated.error.empty()) return failure("decodeDeep: malformed 32-bit data (invalid zlib stream: " + inflated.error + ")");
  if (!inflated.complete) return failure("decodeDeep: malformed 32-bit data (truncated zlib stream)");
  if (inflated.produced != expected) return mismatch();
  if (inflated.trailing) return failure("decodeDeep: malformed 32-bit data (bytes after the end of the zlib stream)");
  DeepPixels px;
  px.depth = 32;
  px.w = w;
  px.h = h;
  px.rgba.resize(static_cast<size_t>(expected / 4));
  const uint8_t* p = inflated.bytes.data();
  for (size_t i = 0; i < px.rgba.size(); ++i, p += 4) {
    // Bytes are assembled little-endian by hand, so the result does not depend on the host's byte
    // order.
    const uint32_t bits = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    // Held to what the writer guarantees: a hand-made payload must not bring NaN in either.
    px.rgba[i] = i % 4 == 3 ? stored_alpha(v) : stored_colour(v);
  }
  return Result<DeepPixels>::success(std::move(px));
}

// Whether an 8-bit pixel is still what the deep pixel looked like in 8 bits. The editor's
// canvas keeps pixels premultiplied, so below full opacity a colour may come back one step
// off after a round trip through it without anyone having painted there.
bool still_matches(const float* deep, const uint8_t* eight) {
  // Alpha must equal the deep alpha quantised to 8 bits; a fully transparent pixel then matches
  // whatever its colour.
  const int alpha = eight[3];
  if (alpha != quantise(deep[3], 255)) return false;
  if (alpha == 0) return true;
  const int tolerance = alpha == 255 ? 0 : 1;
  for (int k = 0; k < 3; ++k) {
    // round(v * alpha / 255) in integers, halves up.
    const int mine = (2 * quantise(deep[k], 255) * alpha + 255) / 510;
    const int theirs = (2 * eight[k] * alpha + 255) / 510;
    if (std::abs(mine - theirs) > tolerance) return false;
  }
  return true;
}

}  // namespace

std::string source_fingerprint(std::string_view src) {
  // Two running hashes with different seeds and multipliers over the same code units; `n` counts
  // the units.
  uint32_t first = 2166136261u, second = 2654435769u;
  uint32_t n = 0;
  auto add = [&](uint32_t unit) {
    first = (first ^ unit) * 16777619u;
    second = (second ^ unit) * 1540483477u;
    ++n;
  };
  bool ascii = true;
  for (char c : src) ascii &= static_cast<unsigned char>(c) < 0x80;
  // Data URLs are ASCII, and megabytes long: skip the UTF-16 copy for them.
  if (ascii) {
    for (char c : src) add(static_cast<unsigned char>(c));
  } else {
    // Non-ASCII text is hashed by UTF-16 code units. For ASCII, bytes and units coincide, so both
    // paths give the same fingerprint for the same text.
    for (char16_t unit : utf8_to_utf16(src)) add(unit);
  }
  // Yields "fp:<units>:<hex>:<hex>", with the unit count also mixed into the second hash.
  return "fp:" + std::to_string(n) + ":" + hex8(finish_hash(first)) + ":" + hex8(finish_hash(second ^ n));
}

Value encode_deep(const DeepPixels& pixels, std::string_view src, std::string* error) {
  // On failure the result is a default Value, and the message goes to `*error` when a pointer was
  // given.
  auto fail = [error](std::string message) {
    if (error) *error = std::move(message);
    return Value();
  };
  const int64_t w = pixels.w, h = pixels.h;
  if (pixels.depth != 16 && pixels.depth != 32)
    return fail("encodeDeep: unsupported depth " + std::to_string(pixels.depth) + " (need 16 or 32)");
  if (w <= 0 || h <= 0) return fail(invalid_size("encodeDeep", std::to_string(w), std::to_string(h)));
  if (!within_limits(w, h)) return fail(too_large("encodeDeep", std::to_string(w), std::to_string(h)));
  const int64_t count = w * h * 4;
  if (static_cast<int64_t>(pixels.rgba.size()) != count)
    return fail("encodeDeep: pixel buffer has " + std::to_string(pixels.rgba.size()) + " floats, expected " +
                std::to_string(w) + "x" + std::to_string(h) + "x4 = " + std::to_string(count));

  auto data = std::make_shared<std::string>();
  if (pixels.depth == 16) {
    std::vector<uint16_t> samples(static_cast<size_t>(count));
    // quantise clamps to 0-1, so colours above 1 do not survive at 16 bits.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(quantise(pixels.rgba[i], 65535));
    const std::string png = encode_png_rgba16(samples.data(), pixels.w, pixels.h);
    if (png.empty()) return fail("encodeDeep: out of memory");
    *data = std::string(kPngDataUrlPrefix) + base64_encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(count * 4));
    uint8_t* p = bytes.data();
    for (size_t i = 0; i < pixels.rgba.size(); ++i, p += 4) {
      // Each float passes through the same NaN and alpha rules `decode_32` applies, so what is
      // written reads back unchanged.
      const float v = i % 4 == 3 ? stored_alpha(pixels.rgba[i]) : stored_colour(pixels.rgba[i]);
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      p[0] = static_cast<uint8_t>(bits);
      p[1] = static_cast<uint8_t>(bits >> 8);
      p[2] = static_cast<uint8_t>(bits >> 16);
      p[3] = static_cast<uint8_t>(bits >> 24);
    }
    // Compressed at level 1 and base64-encoded after the prefix. An empty result is reported as
    // out of memory.
    const std::vector<uint8_t> packed = zlib_compress(bytes, 1);
    if (packed.empty()) return fail("encodeDeep: out of memory");
    *data = std::string(kF32DataUrlPrefix) + base64_encode(packed);
  }
  return Value::object({{"depth", pixels.depth},
                        {"w", pixels.w},
                        {"h", pixels.h},
                        {"data", Value(std::shared_ptr<const std::string>(std::move(data)))},
                        {"base", source_fingerprint(src)}});
}

Result<DeepPixels> decode_deep(const Value& deep) {
  const Value& data = deep["data"];
  if (!data.is_string()) return failure("decodeDeep: data is not a string");
  int32_t w = 0, h = 0;
  if (std::string error = read_size("decodeDeep", deep, w, h); !error.empty()) return failure(std::move(error));
  // Any depth but 16 or 32 is refused, with its value printed as written.
  const double depth = deep["depth"].as_number(0);
  if (depth == 16) return decode_16(data.as_string(), w, h);
  if (depth == 32) return decode_32(data.as_string(), w, h);
  return failure("decodeDeep: unsupported depth " + show(deep, "depth") + " (need 16 or 32)");
}

Result<DeepPixels> resolve_deep(const Value& asset) {
  const Value& deep = asset["deep"];
  if (!deep.is_object()) return failure("resolveDeep: the asset has no deep pixels");
  Result<DeepPixels> stored = decode_deep(deep);
  if (!stored.ok) return stored;
  const std::string& src = asset["src"].as_string();
  const Value& base = deep["base"];
  // A matching fingerprint means `src` is unchanged, so the stored pixels are returned as they
  // are.
  if (base.is_string() && base.as_string() == source_fingerprint(src)) return stored;

  // `src` was changed by something that knows only 8 bits.
  std::string mime, why;
  std::string_view payload;
  Result<PngImage> decoded;
  // Each step runs only if the one before it succeeded; `why` keeps the first failure.
  if (!document::parse_data_url(src, mime, payload)) {
    why = "not a base64 data URL";
  } else if (const auto bytes = base64_decode(payload); !bytes) {
    why = "invalid base64";
  } else if (decoded = decode_png(*bytes); !decoded.ok) {
    why = decoded.error;
  }
  if (!why.empty())
    return failure("resolveDeep: src has changed since the deep pixels were made and cannot be decoded (" + why + ")");
  PngImage& png = decoded.value;
  // A 16-bit PNG leaves `rgba8` empty, so it is refilled from `rgba16` with rounding, e.g. 65535
  // gives 255 and 257 gives 1.
  std::vector<uint8_t> eight = std::move(png.rgba8);
  if (png.bit_depth == 16) {
    eight.resize(png.rgba16.size());
    for (size_t i = 0; i < eight.size(); ++i)
      eight[i] = static_cast<uint8_t>((uint32_t{png.rgba16[i]} * 255 + 32767) / 65535);
  }

  DeepPixels& px = stored.value;
  // The layer takes the new size, and every value becomes the 8-bit sample / 255; `depth` is kept.
  if (png.width != px.w || png.height != px.h) {
    // Resized or cropped: no pixel of the deep layer corresponds to one of the new image.
    px.w = png.width;
    px.h = png.height;
    px.rgba.resize(eight.size());
    for (size_t i = 0; i < eight.size(); ++i) px.rgba[i] = static_cast<float>(eight[i]) / 255.0f;
    return stored;
  }
  // At the same size the check is per pixel: a matching pixel keeps its deep values, and any other
  // takes all four 8-bit channels.
  for (size_t i = 0; i < eight.size(); i += 4) {
    if (still_matches(&px.rgba[i], &eight[i])) continue;
    for (size_t k = 0; k < 4; ++k) px.rgba[i + k] = static_cast<float>(eight[i + k]) / 255.0f;
  }
  return stored;
}

}  // namespace zarv::io
