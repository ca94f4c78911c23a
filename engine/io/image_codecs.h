#pragma once
// Image files the engine opens and places: PNG (the engine's own codec), JPEG (libjpeg-turbo)
// and WebP (libwebp), the same code natively and in WebAssembly. Pixels come out as straight
// 8-bit RGBA, upright: a JPEG's EXIF orientation is applied, so width and height are those
// of the image as it is meant to be seen. Input is untrusted: each reader judges the header
// against the limits before it allocates pixels, and errors are phrases naming the problem.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace zarv::io {

enum class ImageFormat { Unknown, Png, Jpeg, Webp };

struct ImageInfo {
  ImageFormat format = ImageFormat::Unknown;
  int32_t width = 0, height = 0;  // upright
  int orientation = 1;            // EXIF 1-8; 1 when the file says nothing
  std::string mime_type;          // "image/png", "image/jpeg", "image/webp"
  bool has_alpha = false;
};

struct DecodedImage {
  ImageInfo info;
  std::vector<uint8_t> rgba;  // width * height * 4, straight, upright
  std::vector<uint8_t> icc;   // the embedded colour profile, when the file carries one
};

struct DecodeLimits {
  int64_t max_pixels = 500'000'000;
};

ImageFormat sniff_image(std::span<const uint8_t> bytes);
const char* mime_type_of(ImageFormat format);

// The header only: format, upright size, orientation. No pixels are decoded.
Result<ImageInfo> describe_image(std::span<const uint8_t> bytes);
Result<DecodedImage> decode_image(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

// The readers behind decode_image, for tests, benchmarks and fuzzing.
Result<DecodedImage> decode_jpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});
Result<DecodedImage> decode_webp(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

// Encoders for exports and fixtures. `orientation` other than 1 writes an EXIF block that
// says so (the pixels are stored as given). Quality is 1-100; WebP at 100 is lossless.
std::string encode_jpeg(const uint8_t* rgba, int32_t w, int32_t h, int quality, int orientation = 1);
std::string encode_webp(const uint8_t* rgba, int32_t w, int32_t h, int quality);

// Turns stored pixels upright for an EXIF orientation (2-8), updating the size; 1 leaves
// them as they are.
void apply_orientation(std::vector<uint8_t>& rgba, int32_t& w, int32_t& h, int orientation);

}  // namespace zarv::io
