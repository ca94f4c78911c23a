/*
 * Turns image file bytes into document records and commands. image_asset checks an image from its
 * header alone, against the raster store's size limit and the encoded-source byte limit, and
 * returns an asset whose src is a data URL of the untouched file. import_image_project wraps that
 * asset in a fresh document with one surface and one raster node, then serialises it.
 * place_image_command and paint_layer_command instead return a compound of addAsset followed by
 * addNode on an existing surface. For these two, new ids come from next_unused checked against
 * every node, asset and surface id already in the document.
 */
#include "io/image_import.h"

#include <algorithm>
#include <cmath>

#include "base/base64.h"
#include "document/records.h"
#include "io/image_codecs.h"
#include "io/png.h"
#include "io/project.h"
#include "raster/raster_store.h"

namespace zarv::io {
namespace {

std::string data_url(const char* mime, std::span<const uint8_t> bytes) {
  return std::string("data:") + mime + ";base64," + base64_encode(bytes);
}

// Surfaces are a list, so the lookup is linear. The pointer aims into doc and is valid only while
// doc is.
const Value* find_surface(const Value& doc, const std::string& id) {
  for (const auto& s : doc["surfaces"].items())
    if (s["id"].as_string() == id) return &s;
  return nullptr;
}

// The predicate keeps doc by reference, so it must be used before doc goes away. An id counts as
// taken when it keys a node or an asset, or when it equals any surface's id.
auto in_use(const Value& doc) {
  return [&doc](std::string_view id) {
    const std::string key(id);
    if (doc["nodes"][key].is_object() || doc["assets"][key].is_object()) return true;
    for (const auto& s : doc["surfaces"].items())
      if (s["id"].as_string() == key) return true;
    return false;
  };
}

Value add_on_top(const std::string& surface_id, const Value& node) {
  return Value::object({{"type", "addNode"}, {"parentId", surface_id}, {"node", node}});
}

}  // namespace

Result<Value> image_asset(std::span<const uint8_t> bytes, const std::string& asset_id) {
  const auto info = describe_image(bytes);
  if (!info.ok) return Result<Value>::failure("Raster asset " + asset_id + " could not be decoded");
  // Size is judged on the upright width and height from the header; no pixels are decoded.
  const auto size = raster::check_asset_size(asset_id, info.value.width, info.value.height);
  if (!size.ok) return Result<Value>::failure(size.error);
  // The source is a string the document holds whole; base64 makes it 4/3 of the file.
  if ((static_cast<int64_t>(bytes.size()) + 2) / 3 * 4 + 32 > raster::kMaxRasterSourceBytes)
    return Result<Value>::failure("Raster asset " + asset_id + " exceeds the byte limit");
  return Result<Value>::success(Value::object({{"id", asset_id},
                                               {"src", data_url(info.value.mime_type.c_str(), bytes)},
                                               {"w", info.value.width},
                                               {"h", info.value.height}}));
}

Result<std::string> import_image_project(std::span<const uint8_t> bytes, const std::string& name, double now_ms) {
  document::IdGenerator ids;
  Value doc = document::empty_document();
  // A new generator starts the project's ids from scratch, and its counter is saved with the
  // project at the end.
  const std::string asset_id = ids.next("a");
  auto asset = image_asset(bytes, asset_id);
  if (!asset.ok) return Result<std::string>::failure(asset.error);
  const double w = asset.value["w"].as_number(), h = asset.value["h"].as_number();
  // The surface sits at the origin with the image's own size, so the raster fills it at one-to-one
  // scale.
  Value surface = document::make_surface(ids, name.empty() ? "Surface 1" : name, 0, 0, w, h);
  const Value node = document::make_raster(ids, asset_id, w, h, name.empty() ? "Image" : name);
  const std::string node_id = node["id"].as_string();
  // The surface lists the node by id in its children, while the node record goes into the nodes
  // map under that id.
  surface = surface.with("children", Value::array({Value(node_id)}));
  doc = doc.with("assets", doc["assets"].with(asset_id, asset.value))
            .with("nodes", doc["nodes"].with(node_id, node))
            .with("surfaces", Value::array({surface}));
  return Result<std::string>::success(serialise_project(doc, ids.counter(), now_ms));
}

Result<Value> place_image_command(const Value& doc, const std::string& surface_id, std::span<const uint8_t> bytes,
                                  const std::string& name, document::IdGenerator& ids) {
  const Value* surface = find_surface(doc, surface_id);
  if (!surface) return Result<Value>::failure("There is no surface to place the image on");
  const std::string asset_id = ids.next_unused("a", in_use(doc));
  auto asset = image_asset(bytes, asset_id);
  if (!asset.ok) return Result<Value>::failure(asset.error);
  const double iw = asset.value["w"].as_number(), ih = asset.value["h"].as_number();
  const Value& frame = (*surface)["frame"];
  // A frame without w or h counts that side as 1.
  const double fw = frame["w"].as_number(1), fh = frame["h"].as_number(1);
  // Never enlarged: a small image keeps its pixels one to one.
  const double scale = std::min({1.0, fw / iw, fh / ih});
  const double w = iw * scale, h = ih * scale;
  Value node = document::make_raster(ids, asset_id, w, h, name.empty() ? "Image" : name);
  // The node's id is replaced with one that no node, asset or surface in doc already uses.
  node = node.with("id", ids.next_unused("r", in_use(doc)));
  // The translation centres the scaled image: for 1000x750 in 1000x1000 it is (0, 125). The offset
  // goes negative on no side, since the scale never lets the image exceed the frame.
  node = node.with("transform", Value::array({1, 0, 0, 1, (fw - w) / 2, (fh - h) / 2}));
  // The asset is added before the node, so the node's assetId already names an asset when the node
  // arrives.
  const Value addAsset = Value::object({{"type", "addAsset"}, {"asset", asset.value}});
  return Result<Value>::success(Value::object({{"type", "compound"},
                                               {"commands", Value::array({addAsset, add_on_top(surface_id, node)})},
                                               {"label", "Place Image"}}));
}

Result<Value> paint_layer_command(const Value& doc, const std::string& surface_id, document::IdGenerator& ids) {
  const Value* surface = find_surface(doc, surface_id);
  if (!surface) return Result<Value>::failure("There is no surface to add a paint layer to");
  const Value& frame = (*surface)["frame"];
  // Each side is rounded and kept at least 1, so a 100.4 x 0.3 frame gives a 100x1 asset.
  const double w = std::max(1.0, std::round(frame["w"].as_number(1)));
  const double h = std::max(1.0, std::round(frame["h"].as_number(1)));
  const std::string asset_id = ids.next_unused("a", in_use(doc));
  const auto size = raster::check_asset_size(asset_id, w, h);
  if (!size.ok) return Result<Value>::failure(size.error);
  const auto iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);
  // All-zero bytes are transparent black in straight RGBA.
  const std::vector<uint8_t> clear(static_cast<size_t>(iw) * static_cast<size_t>(ih) * 4, 0);
  const std::string png = encode_png_rgba8(clear.data(), iw, ih);
  // An empty PNG from the encoder is reported as the pixel limit being exceeded.
  if (png.empty()) return Result<Value>::failure("Raster asset " + asset_id + " exceeds the pixel limit");
  const Value asset = Value::object({{"id", asset_id},
                                     {"src", data_url("image/png", {reinterpret_cast<const uint8_t*>(png.data()), png.size()})},
                                     {"w", w},
                                     {"h", h}});
  // The node takes the frame's exact, unrounded size, so it covers the surface even when the
  // asset's pixel size was rounded.
  Value node = document::make_raster(ids, asset_id, frame["w"].as_number(1), frame["h"].as_number(1), "Paint Layer");
  node = node.with("id", ids.next_unused("r", in_use(doc)));
  const Value addAsset = Value::object({{"type", "addAsset"}, {"asset", asset}});
  return Result<Value>::success(Value::object({{"type", "compound"},
                                               {"commands", Value::array({addAsset, add_on_top(surface_id, node)})},
                                               {"label", "New Paint Layer"}}));
}

}  // namespace zarv::io
