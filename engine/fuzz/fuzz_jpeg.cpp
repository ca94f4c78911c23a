// JPEG files come from anywhere. Describing and decoding one must never crash, hang or
// allocate beyond the limit the header is judged against, and what decodes must have the
// size its description announced (the orientation applied to both).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "io/image_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto info = zarv::io::describe_image(bytes);
  zarv::io::DecodeLimits limits;
  limits.max_pixels = int64_t{1} << 22;  // room for real photos' headers, not for their pixels
  // The reader itself, past the signature check, must hold up on its own.
  const auto direct = zarv::io::decode_jpeg(bytes, limits);
  if (direct.ok && static_cast<int64_t>(direct.value.rgba.size()) != int64_t{direct.value.info.width} * direct.value.info.height * 4)
    std::abort();
  // What opening a file does: the description and the pixels agree.
  const auto decoded = zarv::io::decode_image(bytes, limits);
  if (!decoded.ok) return 0;
  const auto& d = decoded.value;
  if (!info.ok || info.value.width != d.info.width || info.value.height != d.info.height) std::abort();
  if (static_cast<int64_t>(d.rgba.size()) != int64_t{d.info.width} * d.info.height * 4) std::abort();
  return 0;
}
