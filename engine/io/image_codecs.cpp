/*
 * Identifies, describes and decodes image files, and reads, writes and applies EXIF orientation.
 * sniff_image picks the format from the leading bytes; describe_image and decode_image switch on
 * it, handling PNG here and handing JPEG and WebP to their own readers. exif_orientation parses a
 * TIFF block with bounds checks on every read, and exif_with_orientation builds a block that it
 * reads back. apply_orientation rearranges whole RGBA pixels into a new buffer and swaps width and
 * height for the orientations that turn the image.
 */
#include "io/image_codecs.h"

#include <cstring>

#include "io/image_codecs_p.h"
#include "io/png.h"

namespace zarv::io {

// Each signature is compared only when the input is long enough to hold it, so short or empty
// input gives Unknown.
ImageFormat sniff_image(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return ImageFormat::Jpeg;
  // A WebP file is "RIFF", a four-byte size that is not read, then "WEBP".
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return ImageFormat::Webp;
  return ImageFormat::Unknown;
}

const char* mime_type_of(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "image/png";
    case ImageFormat::Jpeg: return "image/jpeg";
    case ImageFormat::Webp: return "image/webp";
    case ImageFormat::Unknown: break;
  }
  // Unknown gives an empty string, not a null pointer.
  return "";
}

// ---- EXIF ----------------------------------------------------------------------------

int exif_orientation(std::span<const uint8_t> app1) {
  // Fourteen bytes is the six-byte "Exif\0\0" marker plus the eight-byte TIFF header; anything
  // shorter cannot hold an orientation.
  if (app1.size() < 14 || std::memcmp(app1.data(), "Exif\0\0", 6) != 0) return 0;
  const uint8_t* t = app1.data() + 6;
  const size_t n = app1.size() - 6;
  bool little;
  if (t[0] == 'I' && t[1] == 'I') {
    little = true;
  } else if (t[0] == 'M' && t[1] == 'M') {
    little = false;
  } else {
    return 0;
  }
  auto u16 = [&](size_t at) -> uint32_t { return little ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1]; };
  // A 32-bit value is two 16-bit halves put together in the block's byte order.
  auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
  // 42 is the TIFF magic number that follows the byte-order mark.
  if (u16(2) != 42) return 0;
  // The IFD offset counts from the start of the TIFF header, which is just after the marker.
  const size_t ifd = u32(4);
  // The bound is tested by subtraction so that a huge offset cannot wrap around; the IFD needs two
  // bytes for its entry count.
  if (ifd > n || n - ifd < 2) return 0;
  const size_t count = u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    // Each entry is 12 bytes: tag, type, count and value. Any entry that runs past the end ends
    // the search with 0.
    if (e > n || n - e < 12) return 0;
    // Tag 0x0112 is orientation. It is accepted only with type 3 (SHORT), whose value sits in the
    // first two bytes of the value field; an entry with that tag and another type is passed over.
    if (u16(e) == 0x0112 && u16(e + 2) == 3) {
      const uint32_t v = u16(e + 8);
      return v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
    }
  }
  return 0;
}

// The block is 32 bytes: 6 for the marker, 8 for the header, 2 for the count, 12 for the entry and
// 4 for a zero next-IFD offset. The orientation fills the low byte of a big-endian SHORT, so
// exif_orientation reads back any value from 1 to 8.
std::string exif_with_orientation(int orientation) {
  // "Exif\0\0", a big-endian TIFF header, one IFD with one SHORT entry, no next IFD.
  const uint8_t block[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                           0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(block), sizeof block);
}

void apply_orientation(std::vector<uint8_t>& rgba, int32_t& w, int32_t& h, int orientation) {
  // Orientation 1, 0 and any out-of-range value leave the pixels and size untouched.
  if (orientation < 2 || orientation > 8) return;
  const int64_t sw = w, sh = h;
  // Orientations 5-8 swap the sides: a 4x2 image comes out 2x4.
  const bool turned = orientation >= 5;
  const int64_t dw = turned ? sh : sw, dh = turned ? sw : sh;
  std::vector<uint8_t> out(rgba.size());
  // Each pixel is moved as one 32-bit word of four RGBA bytes, so rgba must hold exactly w * h * 4
  // bytes.
  const auto* src = reinterpret_cast<const uint32_t*>(rgba.data());
  auto* dst = reinterpret_cast<uint32_t*>(out.data());
  for (int64_t y = 0; y < dh; ++y) {
    for (int64_t x = 0; x < dw; ++x) {
      int64_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = sw - 1 - x; break;
        case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;
        case 4: sy = sh - 1 - y; break;
        case 5: sx = y; sy = x; break;
        // With sw=4 and sh=2, output pixel (0,0) reads source (0,1). The bottom-left source pixel
        // becomes the top-left one, which is a clockwise quarter turn.
        case 6: sx = y; sy = sh - 1 - x; break;
        case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;
        case 8: sx = sw - 1 - y; sy = x; break;
        default: break;
      }
      dst[y * dw + x] = src[sy * sw + sx];
    }
  }
  w = static_cast<int32_t>(dw);
  h = static_cast<int32_t>(dh);
  rgba = std::move(out);
}

// ---- dispatch ------------------------------------------------------------------------

Result<ImageInfo> describe_image(std::span<const uint8_t> bytes) {
  switch (sniff_image(bytes)) {
    case ImageFormat::Png: {
      // Only the PNG header is read. Orientation stays 1 because PNG carries none here.
      const auto header = read_png_header(bytes);
      if (!header.ok) return Result<ImageInfo>::failure(header.error);
      ImageInfo info;
      info.format = ImageFormat::Png;
      info.mime_type = "image/png";
      info.width = header.value.width;
      info.height = header.value.height;
      // Colour types 4 and 6 carry alpha. Type 3 (palette) is also counted, since its palette may
      // hold transparency.
      info.has_alpha = header.value.colour_type == 4 || header.value.colour_type == 6 || header.value.colour_type == 3;
      return Result<ImageInfo>::success(info);
    }
    case ImageFormat::Jpeg: return describe_jpeg(bytes);
    case ImageFormat::Webp: return describe_webp(bytes);
    case ImageFormat::Unknown: break;
  }
  return Result<ImageInfo>::failure("not a PNG, JPEG or WebP image");
}

Result<DecodedImage> decode_image(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  switch (sniff_image(bytes)) {
    case ImageFormat::Png: {
      PngLimits png_limits;
      png_limits.max_pixels = limits.max_pixels;
      png_limits.max_side = limits.max_pixels;
      auto png = decode_png(bytes, png_limits);
      if (!png.ok) return Result<DecodedImage>::failure(png.error);
      DecodedImage out;
      out.info.format = ImageFormat::Png;
      out.info.mime_type = "image/png";
      out.info.width = png.value.width;
      out.info.height = png.value.height;
      // Sixteen-bit samples are scaled to eight bits with rounding: 65535 gives (65535+128)/257 =
      // 255, and 32896 gives 33024/257, which truncates to 128.
      if (png.value.bit_depth == 16) {
        out.rgba.resize(png.value.rgba16.size());
        for (size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = static_cast<uint8_t>((png.value.rgba16[i] + 128u) / 257u);
      } else {
        out.rgba = std::move(png.value.rgba8);
      }
      return Result<DecodedImage>::success(std::move(out));
    }
    case ImageFormat::Jpeg: return decode_jpeg(bytes, limits);
    case ImageFormat::Webp: return decode_webp(bytes, limits);
    case ImageFormat::Unknown: break;
  }
  return Result<DecodedImage>::failure("not a PNG, JPEG or WebP image");
}

}  // namespace zarv::io
