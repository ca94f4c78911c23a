#include "io/asset_images.h"

#include "io/image_codecs.h"
#include "raster/raster_error.h"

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
  // Any image the engine reads, whatever the data URL's type claims: files renamed by hand
  // and old documents label JPEGs as PNGs now and then, and the bytes say which it is.
  if (decoded.bytes) {
    const auto pixels = decode_image(*decoded.bytes, DecodeLimits{raster::kMaxRasterPixels});
    if (pixels.ok)
      image = std::make_shared<canvas::Image>(canvas::image_from_rgba(pixels.value.rgba.data(), pixels.value.info.width, pixels.value.info.height));
  }
  cache_[src.get()] = {src, image};
  return image;
}

}  // namespace zarv::io
