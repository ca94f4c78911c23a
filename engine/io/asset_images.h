#pragma once
// Decoded pixels of a document's image assets, ready for the painter: each distinct image
// is decoded once and shared by every frame that draws it.
#include <memory>
#include <string>
#include <unordered_map>

#include "base/value.h"
#include "canvas/canvas.h"
#include "document/assets.h"

namespace zarv::io {

class AssetImages {
 public:
  // The asset's image (premultiplied), or nothing when the asset is missing or its bytes are
  // not an image this engine reads. `doc` supplies the asset records.
  std::shared_ptr<const canvas::Image> get(const Value& doc, const std::string& asset_id);

 private:
  document::AssetStore store_;
  // Keyed by the asset's shared source string: a replaced asset gets a new string.
  std::unordered_map<const std::string*, std::pair<std::shared_ptr<const std::string>, std::shared_ptr<const canvas::Image>>> cache_;
};

}  // namespace zarv::io
