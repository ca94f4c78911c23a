#pragma once
// Shared by the image readers: EXIF orientation and the per-format header readers.
#include <cstdint>
#include <span>
#include <string>

#include "io/image_codecs.h"

namespace zarv::io {

// The orientation (1-8) an EXIF block ("Exif\0\0" + TIFF) gives, 0 when it gives none.
int exif_orientation(std::span<const uint8_t> app1);
// A minimal EXIF block holding only an orientation.
std::string exif_with_orientation(int orientation);

Result<ImageInfo> describe_jpeg(std::span<const uint8_t> bytes);
Result<ImageInfo> describe_webp(std::span<const uint8_t> bytes);

}  // namespace zarv::io
