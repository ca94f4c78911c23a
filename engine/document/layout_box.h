#pragma once
// The boxes auto layout measures children by, for the loader's layout repairs (the full
// layout engine measures the same way).
#include <optional>
#include <string_view>

#include "base/rect.h"
#include "base/value.h"
#include "document/records.h"

namespace zarv::document {

// The axis-aligned box of a node's points under `outer` times its own transform: a frame
// group's frame corners, a path's outline (curves by their extremes), a text frame, a
// raster's pixel rectangle, a plain group the boxes of its visible children. Nothing for
// nodes with no extent of their own (an instance, an empty group, a missing node).
std::optional<Box> layout_box(const Value& doc, std::string_view node_id, const Matrix& outer = {});

// The size an auto-layout group (row or column) takes when it hugs its in-flow children
// along both axes: lines of boxes plus gaps and paddings, clamped to the record's bounds.
// Nothing for grids and for groups without a layout.
struct Size {
  double w = 0, h = 0;
};
std::optional<Size> hug_size(const Value& doc, std::string_view group_id);

}  // namespace zarv::document
