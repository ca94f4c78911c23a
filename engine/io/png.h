#pragma once
// PNG reading and writing for the image data a document carries. Writing covers what the
// engine produces (RGBA, 8 or 16 bits per channel); reading covers the non-interlaced
// images other tools put in `src` as well: grey, grey + alpha, RGB, RGBA at 8 or 16 bits
// and palette images at 8 bits (with tRNS). Input is untrusted: every length, checksum and
// size is checked, and inflating stops at the size the header announces.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace zarv::io {

struct PngLimits {
  int64_t max_side = 16384;
  int64_t max_pixels = int64_t{64} << 20;
};

struct PngHeader {
  int32_t width = 0, height = 0;
  int bit_depth = 0;    // as stored: 1, 2, 4, 8 or 16
  int colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  bool interlaced = false;
};

// The signature and IHDR only: enough to judge an image before inflating it. Errors of
// both readers are lower-case phrases naming the problem.
Result<PngHeader> read_png_header(std::span<const uint8_t> bytes);

struct PngImage {
  int32_t width = 0, height = 0;
  int bit_depth = 0;             // 16: the pixels are in rgba16; 8: in rgba8
  std::vector<uint8_t> rgba8;    // width * height * 4, unpremultiplied
  std::vector<uint16_t> rgba16;  // width * height * 4, unpremultiplied
};

Result<PngImage> decode_png(std::span<const uint8_t> bytes, const PngLimits& limits = {});

// Non-interlaced colour type 6, zlib level 1 with a filter chosen per row. Sizes the
// default limits refuse give an empty string: nothing is written that could not be read.
std::string encode_png_rgba8(const uint8_t* rgba, int32_t w, int32_t h);
std::string encode_png_rgba16(const uint16_t* rgba, int32_t w, int32_t h);

}  // namespace zarv::io
