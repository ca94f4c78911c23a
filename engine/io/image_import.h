#pragma once
// Image files into documents: Open makes a new document with one surface of the image's size
// holding the image as a raster layer; Place adds a raster layer to a surface, fitted inside
// it; New Paint Layer adds an empty, transparent one. The asset keeps the file's own bytes
// as its source (its colour profile and EXIF travel with it); its width and height are those
// of the upright image, and every reader of the source applies the same orientation.
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "base/value.h"
#include "document/ids.h"

namespace zarv::io {

// The asset record for an image file, judged against the raster store's limits from its
// header alone (the refusal is the store's message for `asset_id`); nothing is decoded.
Result<Value> image_asset(std::span<const uint8_t> bytes, const std::string& asset_id);

// The project text of a new document made from an image file (`name` names its surface).
Result<std::string> import_image_project(std::span<const uint8_t> bytes, const std::string& name, double now_ms);

// The command that places an image on `surface_id` as a new raster layer on top, scaled
// down to fit the surface's frame and centred in it; ids come from the document's counter.
Result<Value> place_image_command(const Value& doc, const std::string& surface_id, std::span<const uint8_t> bytes,
                                  const std::string& name, document::IdGenerator& ids);

// A new layer to paint on: a raster node named "Paint Layer" with an identity transform,
// whose asset is a transparent PNG of the surface frame's size (each side rounded, at least
// 1), added on top of the surface; the compound is labelled "New Paint Layer".
Result<Value> paint_layer_command(const Value& doc, const std::string& surface_id, document::IdGenerator& ids);

}  // namespace zarv::io
