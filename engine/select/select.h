#pragma once
// Picking nodes on a surface, as the Select tool asks for them: the topmost node under a
// point (hit_test) and the nodes a rectangle touches or contains (band_select), both in
// surface coordinates (the space the surface's own children are placed in).
//
// What counts as a node's shape:
//   - paths: the inside of their effective outline by their fill rule when they have a fill,
//     and a band of half the stroke width on each side of the outline (in the node's own
//     units, so it scales with the node) for each visible stroke;
//   - text frames by their frame's box, rasters by their size, sized frames by their box;
//   - groups by their children's shapes.
// Every shape is grown by a tolerance of kHitTolerancePx screen pixels at the caller's zoom,
// so a hairline stays clickable. Hidden and locked nodes are skipped with everything inside
// them. A group is picked whole (the answer is the outermost group below the surface) unless
// it is the "entered" group or holds it; the entered group's children are then the
// candidates, each again picked whole. "Topmost" is paint order: a later child is on top.
// Component instances and master items are not picked yet.
//
// Picker keeps a grid over the candidates' bounds and rebuilds it only when the document
// value (compared by identity: the document is an immutable shared tree), the surface or the
// entered group changes, so repeated picks over one revision cost a few exact tests each.
// Nothing here fails: an unknown surface or a point that is not finite picks nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/rect.h"
#include "base/value.h"

namespace zarv::select {

inline constexpr double kHitTolerancePx = 3;

struct HitOptions {
  double zoom = 1;        // screen pixels per document unit; sets the tolerance
  std::string entered;    // the group whose children are picked one by one (empty: none)
};

enum class BandMode : uint8_t {
  Touch,    // any part of the node's shape lies in the rectangle
  Contain,  // the node's box lies wholly inside the rectangle
};

struct Index;

class Picker {
 public:
  Picker();
  ~Picker();
  Picker(Picker&&) noexcept;
  Picker& operator=(Picker&&) noexcept;

  // The id of the topmost candidate under `p`, or an empty string.
  std::string hit_test(const Value& doc, std::string_view surface_id, Point p, const HitOptions& options = {});
  // The ids of the candidates the rectangle (any two corners) selects, in paint order.
  std::vector<std::string> band_select(const Value& doc, std::string_view surface_id, const Box& rect, BandMode mode,
                                       std::string_view entered = {});
  // How many times the grid was built (it is reused while its inputs stay the same).
  int builds() const { return builds_; }

 private:
  const Index& index(const Value& doc, std::string_view surface_id, std::string_view entered);
  std::unique_ptr<Index> index_;
  int builds_ = 0;
};

// One-off picks with a grid built for the call.
std::string hit_test(const Value& doc, std::string_view surface_id, Point p, const HitOptions& options = {});
std::vector<std::string> band_select(const Value& doc, std::string_view surface_id, const Box& rect, BandMode mode,
                                     std::string_view entered = {});

}  // namespace zarv::select

namespace zarv::select {

// Where a node sits, for tools that move and resize it: its surface, its parent, the matrix
// from its own units to the surface's (its transform and every ancestor group's) and the
// same for its parent, and its box in surface coordinates (geometry, frame or image
// rectangle; children for groups; no stroke or effect reach). `found` is false for an
// unknown or orphaned node; `box.valid` is false for a node with nothing to measure (an
// empty group).
struct Placement {
  bool found = false;
  std::string surface_id;
  std::string parent_id;  // the surface id for a node placed on the surface itself
  Matrix to_surface;
  Matrix parent_to_surface;
  Box box;
};

Placement placement(const Value& doc, std::string_view node_id);

}  // namespace zarv::select
