#pragma once
// Image bytes of a document's assets. The tree holds each asset's data URL as one shared
// string, so snapshots and undo never copy it; decoded bytes are kept here, once per
// distinct string, and handed out by reference.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/value.h"

namespace zarv::document {

struct DataUrl {
  std::string mime_type;  // "image/png"
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

class AssetStore {
 public:
  // The decoded bytes of an asset record's `src`, or an empty result when it is not a
  // base64 data URL. Decoding happens once per distinct string.
  DataUrl decode(const Value& asset);
  // Forget entries whose strings no document snapshot holds any more.
  void collect();
  size_t size() const { return cache_.size(); }

 private:
  struct Entry {
    std::weak_ptr<const std::string> source;
    DataUrl decoded;
  };
  std::unordered_map<const std::string*, Entry> cache_;
};

// Splits "data:<mime>;base64,<payload>"; nothing for any other form.
bool parse_data_url(std::string_view url, std::string& mime_type, std::string_view& payload);

}  // namespace zarv::document
