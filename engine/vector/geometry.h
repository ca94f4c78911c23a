#pragma once
// Path geometry: the geometry record of paths, text frames and masks as a plain structure,
// its conversion to and from the drawing context's paths by the segment rule, its exact
// bounds, and the built-in shapes (rectangle, rounded rectangle, ellipse, arc, regular
// polygon and star). The effective outline of a path node is in vector/outline.h.
//
// The segment rule: the segment from anchor i to anchor i + 1 (and, on a closed subpath,
// from the last anchor back to the first) is a straight line when i has no out-handle and
// i + 1 no in-handle; otherwise it is the cubic (point, out-handle or point, next in-handle
// or next point, next point).
//
// Nothing here throws or fails: anchors whose point is not finite are left out when a record
// is read, handles that are not finite count as absent, and shapes built from sizes or
// counts out of range are clamped (see each function).
#include <optional>
#include <utility>
#include <vector>

#include "base/value.h"
#include "canvas/canvas.h"
#include "document/records.h"

namespace zarv::vector {

struct Anchor {
  Point point;
  std::optional<Point> in, out;            // `inHandle`, `outHandle`
  std::optional<double> corner_radius;     // the anchor's own `cornerRadius`, when it has one
};

struct Subpath {
  std::vector<Anchor> anchors;
  bool closed = false;
};

struct Geometry {
  std::vector<Subpath> subpaths;
  bool empty() const;  // no anchors at all
};

// Handles are placed at this fraction of the radius so four cubics follow a circle.
inline constexpr double kCircleHandle = document::kCircleHandle;

// ---- records and paths ---------------------------------------------------------------------

Geometry read_geometry(const Value& record);
// The record as the document stores it: anchors {point, inHandle, outHandle, cornerRadius?},
// subpaths {closed, anchors}.
Value geometry_value(const Geometry& geometry);

// The geometry as a path in its own coordinates. A closed subpath ends with a close; its
// closing segment is drawn by the close itself when it is straight.
canvas::Path to_path(const Geometry& geometry);
// The path as geometry: quadratics become cubics with handles two thirds of the way to the
// control point, conics cubics with handles at 4w / (3(1 + w)) of the way; a closed subpath
// whose last point is within 0.001 of its first gives that last segment's in-handle to the
// first anchor and drops the duplicate. A lone move is left out.
Geometry from_path(const canvas::Path& path);

// ---- measuring and mapping ------------------------------------------------------------------

// The smallest box holding every anchor and the curves between them (exact at the curves'
// extremes), as its top-left and bottom-right corners; nothing for a geometry without anchors.
std::optional<std::pair<Point, Point>> bounds(const Geometry& geometry);

// Every point and handle mapped through `m` (cubics map exactly under an affine transform).
Geometry transformed(const Geometry& geometry, const Matrix& m);

// ---- built-in shapes -------------------------------------------------------------------------
// Negative sizes are taken as their magnitude, so every shape runs clockwise on screen.

// Four corner anchors clockwise from the top-left.
Geometry rectangle(double x, double y, double w, double h);
// Eight anchors (two per corner, starting where the top edge leaves the top-left corner) whose
// corners are quarter circles of radius min(radius, w / 2, h / 2); a plain rectangle when that
// radius is not positive.
Geometry rounded_rectangle(double x, double y, double w, double h, double radius);
// Four anchors at the top, right, bottom and left with handles at kCircleHandle of the radii.
Geometry ellipse(double cx, double cy, double rx, double ry);
// The part of the ellipse from `start_deg` through `sweep_deg` (degrees clockwise on screen
// from the positive x axis), with a hole of `ratio` times the radii (0: a pie slice down to the
// centre). Sweeps are clamped to ±360; a full sweep gives the ellipse itself (and the hole as
// a second, reversed subpath); a zero sweep gives nothing.
Geometry arc(double cx, double cy, double rx, double ry, double start_deg, double sweep_deg, double ratio);
// `sides` corners (3 to kMaxSides) on the ellipse, the first straight up; with `ratio` in
// (0, 1] a star instead: `sides` points alternating with as many inner corners at `ratio` of
// the radii, halfway between them.
inline constexpr int kMaxSides = 1000;
Geometry polygon(double cx, double cy, double rx, double ry, int sides, std::optional<double> ratio = std::nullopt);

}  // namespace zarv::vector
