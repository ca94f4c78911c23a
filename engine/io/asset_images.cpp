#include "io/asset_images.h"

#include "io/png.h"

namespace zarv::io {

std::shared_ptr<const canvas::Image> AssetImages::get(const Value& doc, const std::string& asset_id) {
  const Value& asset = doc["assets"][asset_id];
  if (!asset.is_object()) return nullptr;
  auto src = asset["src"].shared_string();
  if (!src) return nullptr;
  auto it = cache_.find(src.get());
  if (it != cache_.end() && it->second.first == src) return it->second.second;
  std::shared_ptr<const canvas::Image> image;
  const auto decoded = store_.decode(asset);
  if (decoded.bytes && decoded.mime_type == "image/png") {
    const auto decoded_png = decode_png(*decoded.bytes);
    if (decoded_png.ok) {
      const PngImage& png = decoded_png.value;
      if (png.bit_depth == 16) {
        std::vector<uint8_t> rgba8(png.rgba16.size());
        for (size_t i = 0; i < rgba8.size(); ++i) rgba8[i] = static_cast<uint8_t>((png.rgba16[i] * 255u + 32767u) / 65535u);
        image = std::make_shared<canvas::Image>(canvas::image_from_rgba(rgba8.data(), png.width, png.height));
      } else {
        image = std::make_shared<canvas::Image>(canvas::image_from_rgba(png.rgba8.data(), png.width, png.height));
      }
    }
  }
  cache_[src.get()] = {src, image};
  return image;
}

}  // namespace zarv::io
