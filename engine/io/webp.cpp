// WebP through libwebp: still images, lossy or lossless, with or without alpha. Animated
// files show their first frame nowhere else either; they are refused here.
#include <algorithm>
#include <cstring>
#include <webp/decode.h>
#include <webp/encode.h>

#include "io/image_codecs.h"
#include "io/image_codecs_p.h"

namespace zarv::io {
namespace {

uint32_t le32(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }

// The ICCP chunk of an extended file, walked from the RIFF chunk list with every length
// checked against the bytes there are.
std::vector<uint8_t> icc_chunk(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12) return {};
  size_t pos = 12;
  // The pad byte after an odd-length chunk may be missing at the very end of the file.
  while (pos < bytes.size() && bytes.size() - pos >= 8) {
    const uint8_t* c = bytes.data() + pos;
    const uint32_t length = le32(c + 4);
    if (length > bytes.size() - pos - 8) return {};
    if (std::memcmp(c, "ICCP", 4) == 0) return {c + 8, c + 8 + length};
    pos += 8 + static_cast<size_t>(length) + (length & 1);
  }
  return {};
}

}  // namespace

Result<ImageInfo> describe_webp(std::span<const uint8_t> bytes) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return Result<ImageInfo>::failure("not a readable WebP file");
  if (f.has_animation) return Result<ImageInfo>::failure("animated WebP files are not supported");
  ImageInfo info;
  info.format = ImageFormat::Webp;
  info.mime_type = "image/webp";
  info.width = f.width;
  info.height = f.height;
  info.has_alpha = f.has_alpha != 0;
  return Result<ImageInfo>::success(info);
}

Result<DecodedImage> decode_webp(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  const auto described = describe_webp(bytes);
  if (!described.ok) return Result<DecodedImage>::failure(described.error);
  const ImageInfo& info = described.value;
  if (info.width <= 0 || info.height <= 0 || int64_t{info.width} * info.height > limits.max_pixels)
    return Result<DecodedImage>::failure("image is too large");
  DecodedImage out;
  out.info = info;
  const size_t stride = static_cast<size_t>(info.width) * 4;
  out.rgba.resize(stride * static_cast<size_t>(info.height));
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.rgba.data(), out.rgba.size(), static_cast<int>(stride)))
    return Result<DecodedImage>::failure("not a readable WebP file: the image data is damaged");
  out.icc = icc_chunk(bytes);
  return Result<DecodedImage>::success(std::move(out));
}

std::string encode_webp(const uint8_t* rgba, int32_t w, int32_t h, int quality) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return {};
  config.lossless = quality >= 100 ? 1 : 0;
  config.quality = static_cast<float>(std::clamp(quality, 1, 100));
  // Lossless keeps the colour under fully transparent pixels, as the tiles do.
  config.exact = config.lossless;
  picture.use_argb = config.lossless;
  picture.width = w;
  picture.height = h;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  std::string out;
  if (WebPPictureImportRGBA(&picture, rgba, w * 4) && WebPEncode(&config, &picture))
    out.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return out;
}

}  // namespace zarv::io
