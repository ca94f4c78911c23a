#pragma once
// The effective outline of a path node: the one answer to "what shape does this node have"
// for the painter, the bounds code and hit-testing, so a node draws, measures and picks alike.
//
// In the node's own space the outline is, in this order:
//   1. its live shape, when it has one: `polygon` {`sides`, `ratio`?} is a regular polygon
//      (or, with `ratio`, a star) stretched to fill the box of the node's geometry; else
//      `arc` {`startAngle`, `sweep`, `ratio`} is that part of the ellipse; else `ellipse`
//      {`cx`, `cy`, `rx`, `ry`} is the ellipse itself. Fields an ellipse lacks come from the
//      box of the geometry (its centre and half its sides), so a node whose records were
//      written by hand still draws where its geometry is;
//   2. otherwise its `geometry`;
//   3. then its live corners: every corner between two straight segments is cut back by the
//      anchor's own `cornerRadius`, or else the node's, never past half of either segment;
//      `cornerStyle` "chamfer" cuts it straight, anything else ("round", or none) rounds it
//      with a circular arc.
// The effective outline proper is that shape mapped by the node's `transform` into its
// parent's space. Broken or missing fields fall back as above; nothing here fails.
#include "base/value.h"
#include "vector/geometry.h"

namespace zarv::vector {

// The node's outline in its own space (what the painter traces under the node's transform).
Geometry shape_outline(const Value& node);
// The node's outline in its parent's space.
Geometry effective_outline(const Value& node);

// Rounds (or, with `chamfer`, cuts) every corner between two straight segments; an anchor's
// own radius wins over `radius`. Corners next to a curve are left sharp: cutting them back
// would need the curve split, and the shapes that carry live corners are made of lines.
Geometry round_corners(const Geometry& geometry, double radius, bool chamfer);

}  // namespace zarv::vector
