#pragma once
// How far each node reaches on its surface: the box of its own geometry, how far its strokes
// and effects paint beyond that box (its visual extent), and from those the visual bounds of
// a whole surface. Culling, layer sizes and cache margins all ask these functions, so a node
// reaches exactly as far for each of them.
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "base/rect.h"
#include "base/value.h"
#include "document/records.h"

namespace zarv::render {

// The box around every anchor and the curves between them (exact for cubic segments), or an
// invalid box for a geometry with no anchors.
Box geometry_bounds(const Value& geometry);

// What a node draws in its own space, cached by node id and reused while the node record is
// the very same value, so a new revision recomputes only the records it changed.
struct LocalInfo {
  Value node;          // the record this was computed from
  Box box;             // geometry, frame or image rectangle (groups: invalid)
  double reach = 0;    // effects and strokes, in the node's own units
  bool trusted = true; // the box holds the ink
};
class LocalCache {
 public:
  const LocalInfo& get(const std::string& id, const Value& node);
  // Drops entries whose ids `doc` no longer holds.
  void prune(const Value& doc);
  void clear() { entries_.clear(); }
  // How many entries were (re)computed since the counter was last reset.
  int computed = 0;

 private:
  std::unordered_map<std::string, LocalInfo> entries_;
};
LocalInfo compute_local(const Value& node);

// How far the node's visible effects paint beyond its pixels, in the node's own units: the
// largest reach of any one effect (hidden effects reach nowhere).
double effects_extent(const Value& effects);

// How far the node paints beyond its geometry box, in the units of the space `to_parent`
// maps into (the node's own transform is included by the caller through `to_parent`):
// its effects, for paths also half the widest stroke (five times the width when the stroke
// carries arrowheads), for groups and references the largest extent of their visible
// children. The one answer for culling, layer sizes and cache margins alike.
double visual_extent(const Value& doc, const Value& node, const Matrix& to_parent,
                     LocalCache* cache = nullptr, int depth = 0);

// The box a node draws in (geometry, frame or image rectangle; children for groups) mapped
// by `to_parent` (which already includes the node's transform), without its extent. Nothing
// when the box cannot be trusted to hold the ink: component instances, brushed paths, sized
// frames with a background, text set on a path or warped, and groups holding any of those.
// `trusted` is cleared in that case; an empty group gives an invalid box and stays trusted.
Box node_box(const Value& doc, const Value& node, const Matrix& to_parent, bool& trusted,
             LocalCache* cache = nullptr, int depth = 0);

// A surface's visual bounds in document units: the frame united with every visible child's
// box, grown by the largest visual extent of any child. Nothing when unknown: master pages,
// and surfaces with a child whose box cannot be trusted. The component shelf reaches 512
// units beyond its content.
std::optional<Box> surface_visual_bounds(const Value& doc, const Value& surface, LocalCache* cache = nullptr);
// The parts those bounds are made of: the union of the visible children's boxes (document
// units), their largest visual extent, and whether every box holds its ink. An edit of one
// child moves the bounds by its own box alone while the child stayed clear of the union's
// edges and was not alone in reaching the largest extent.
struct SurfaceContent {
  Box content;
  double extent = 0;
  int at_extent = 0;  // how many children reach that largest extent
  bool trusted = true;
};
SurfaceContent surface_content(const Value& doc, const Value& surface, LocalCache* cache = nullptr);
std::optional<Box> surface_visual_bounds(const Value& surface, const SurfaceContent& parts);

// A node with `visible` false.
bool is_hidden(const Value& node);

// The six numbers of a node's `transform`, or the identity.
Matrix node_transform(const Value& node);

// Whether the node is an adjustment layer: a path whose effects change what lies below it.
bool is_adjustment_layer(const Value& node);

}  // namespace zarv::render
