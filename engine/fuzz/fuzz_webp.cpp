// WebP files come from anywhere. Describing and decoding one must never crash or allocate
// beyond the limit the header is judged against; what decodes has the announced size, and
// a lossless re-encode of it decodes to the same pixels.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "io/image_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto info = zarv::io::describe_image(bytes);
  zarv::io::DecodeLimits limits;
  limits.max_pixels = int64_t{1} << 22;
  // The reader itself, past the signature check, must hold up on its own.
  const auto direct = zarv::io::decode_webp(bytes, limits);
  if (direct.ok && static_cast<int64_t>(direct.value.rgba.size()) != int64_t{direct.value.info.width} * direct.value.info.height * 4)
    std::abort();
  // What opening a file does: the description and the pixels agree.
  const auto decoded = zarv::io::decode_image(bytes, limits);
  if (!decoded.ok) return 0;
  const auto& d = decoded.value;
  if (!info.ok || info.value.width != d.info.width || info.value.height != d.info.height) std::abort();
  if (static_cast<int64_t>(d.rgba.size()) != int64_t{d.info.width} * d.info.height * 4) std::abort();
  if (int64_t{d.info.width} * d.info.height <= 4096) {
    const std::string again = zarv::io::encode_webp(d.rgba.data(), d.info.width, d.info.height, 100);
    const auto reread = zarv::io::decode_webp({reinterpret_cast<const uint8_t*>(again.data()), again.size()}, limits);
    // Lossless WebP keeps the colour of fully transparent pixels only when asked to; compare
    // what can be seen.
    if (!reread.ok || reread.value.rgba.size() != d.rgba.size()) std::abort();
    for (size_t i = 0; i < d.rgba.size(); i += 4) {
      if (d.rgba[i + 3] != reread.value.rgba[i + 3]) std::abort();
      if (d.rgba[i + 3] != 0)
        for (size_t c = 0; c < 3; ++c)
          if (d.rgba[i + c] != reread.value.rgba[i + c]) std::abort();
    }
  }
  return 0;
}
