#pragma once
// Paints: one record shape for fills, stroke paints, swatch paints, text fills and frame
// fills. `type` selects the variant:
//   "solid"       color
//   "global"      swatchId (follows the swatch's colour)
//   "var"         variableId (follows a colour variable)
//   "linear", "radial", "diamond", "elliptical"
//                 stops [{id, offset, color, mid?}], from, to, transform?, blend? ("smooth")
//   "freeform"    points [{id, at, color, spread}], domain {x, y, w, h}
//   "mesh"        rows, columns, points (rows x columns, row by row) [{id, at, color, auto?}], domain
//   "pattern"     assetId, scale, color, options?, transform?, sourceSurfaceId?, fit?
// Points are {x, y}. Any paint may also carry hidden, opacity, blendMode and geometryEffects;
// which of those a paint list allows is its owner's business, not this module's.
#include <string>
#include <string_view>

#include "base/value.h"
#include "document/colour.h"

namespace zarv::document {

struct PaintContext {
  // A pattern's `fit` means something only on a group's frame fill; elsewhere it is dropped.
  bool group_frame_fill = false;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

bool is_gradient_type(std::string_view type);

// Repairs a paint as loading does and as every command that stores a paint must: colours
// become colour records, list entries get ids, out-of-range options are dropped or
// clamped, and a mesh that cannot be drawn becomes a solid paint. Answers `paint` itself
// (same()) when nothing needed changing. Anything that is not an object with a known
// type is returned unchanged; its owner decides what to do with it.
Value normalise_paint(const Value& paint, const PaintContext& ctx = {});

// The one colour that stands for a paint where only one can be shown (swatch chips,
// simplified exports): the solid colour, the swatch's or variable's colour, the first
// stop or point, or a pattern's tint colour. The fallback grey when the data is missing.
// `document` supplies swatches and variables.
Colour representative_colour(const Value& paint, const Value& document);
// As to_hex() of representative_colour().
std::string representative_hex(const Value& paint, const Value& document);

Value solid_paint(const Colour& colour);
Value solid_paint(std::string_view hex);  // parsed as parse_hex()
// A scale that is not a positive finite number becomes 1. `options` is stored when it is
// not null.
Value pattern_paint(std::string asset_id, double scale = 1, const Colour& colour = Colour{},
                    const Value& options = Value());
// Stops "stop-1" at 0 in the colour and "stop-2" at 1 in white. A linear gradient runs
// across the rectangle from its left middle to its right middle; the others start at its
// centre and reach its right middle. A type that is not a gradient type gives a linear one.
Value two_stop_gradient(std::string_view type, Rect rect, std::string_view hex = "#5b8cff");
// What applying a swatch stores: the swatch's own paint when it has one (gradient and
// pattern swatches), otherwise a paint that follows the swatch's colour.
Value global_paint_from_swatch(const Value& swatch);

}  // namespace zarv::document
