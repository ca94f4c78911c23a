#pragma once
// Path booleans, offsets and the measures they rest on. The polygon engine (Clipper) works on
// flattened outlines; results come back as curves: every result vertex that is a flattening
// sample of an input is found again by its exact integer position, so a stretch that came
// through unchanged is rebuilt as that input's own cubic (or the part of it that survives),
// and a stretch ending at a crossing is the input's cubic cut at the crossing. Only edges
// that lie on no input (rare: two crossings on one chord) come back as straight lines.
//
// Every function here takes any geometry and answers something: empty inputs give empty
// results, coordinates beyond what the polygon engine can hold are clamped before it sees
// them, and nothing throws.
#include <optional>
#include <string_view>
#include <vector>

#include "vector/geometry.h"

namespace zarv::vector {

enum class BooleanOp { Union, Subtract, Intersect, Exclude };
enum class FillRule { NonZero, EvenOdd };

// "union", "subtract", "intersect", "exclude" (and the menu words "unite", "minusFront").
std::optional<BooleanOp> boolean_op(std::string_view name);
const char* boolean_key(BooleanOp op);    // "union", …
const char* boolean_label(BooleanOp op);  // "Union", …
// A node's `fillRule`: "evenodd" is even-odd, anything else (absent included) non-zero.
FillRule fill_rule_of(const Value& node);

// ---- flattening and measures ------------------------------------------------------------------

// One subpath as points: each curved segment sampled at `steps` equal parameter steps, a
// straight one by its end point; the closing segment of a closed subpath is implied.
std::vector<Point> flatten_fixed(const Subpath& s, int steps);
// The same within `tolerance` of the curves (steps per curve from its second differences).
std::vector<Point> flatten_adaptive(const Subpath& s, double tolerance);
// How many steps keep a cubic within `tolerance` of its chords (at least 1, at most 1000).
int cubic_steps(Point p0, Point p1, Point p2, Point p3, double tolerance);

// Shoelace area of a ring: positive when it turns clockwise on screen (y down).
double ring_area(const std::vector<Point>& ring);
double ring_length(const std::vector<Point>& ring, bool closed);
// A point strictly inside the ring (not on its edges), when the ring has an inside.
std::optional<Point> interior_point(const std::vector<Point>& ring);
// Even-odd test; points on an edge count as inside only by chance, so callers pass points
// from interior_point.
bool ring_contains(const std::vector<Point>& ring, Point p);

// The signed area of the closed subpaths (64 steps per curve): outer rings add, holes
// subtract, each ring's sign taken as it runs.
double signed_area(const Geometry& g);
// The length of every subpath's outline (64 steps per curve), closing segments included.
double perimeter(const Geometry& g);
// Area over perimeter of one subpath flattened at 8 steps per curve: how thick it is.
double thickness(const Subpath& s);

// Orients closed subpaths by nesting: a ring inside an even number of others runs with positive
// area, an odd one with negative. Nesting is decided by a point strictly inside each ring.
void orient_by_nesting(Geometry& g);

// After every boolean: merges corners closer than 0.0002, drops corners on the straight line
// between their neighbours, drops subpaths thinner than 0.02 (area / perimeter) or with fewer
// than two anchors, rounds coordinates to 4 decimals.
Geometry clean_up(Geometry g);

// ---- booleans ------------------------------------------------------------------------------------

// `geometries` in one coordinate space, `rules` per input (missing ones non-zero). Union,
// intersect and exclude treat the inputs alike; subtract takes the first minus all others.
// Open subpaths are closed, as a fill closes them. Fewer than two inputs: the input itself
// (or nothing).
Geometry combine(BooleanOp op, const std::vector<Geometry>& geometries, const std::vector<FillRule>& rules,
                 double tolerance = 0.05);

// ---- smoothing ------------------------------------------------------------------------------------

// Every anchor made smooth: its tangent is (a·|b|² + b·|a|²) normalised, a and b the vectors
// from the previous anchor and to the next (an open end uses its one neighbour); a handle
// toward a neighbour s away reaches min(s / (3·max(k, 1e-9)), 2s/3), k = (1 + cos of the angle
// between tangent and neighbour) / 2. An anchor without a tangent direction stays a corner.
Geometry smooth(const Geometry& g);

// ---- offsets -----------------------------------------------------------------------------------

enum class Join { Round, Miter, Bevel };
std::optional<Join> join_of(std::string_view name);

// The outline grown by `distance` (shrunk when negative): closed subpaths take the stroke of
// width 2|d| added or taken away; open ones become the stroke around them (caps: round for a
// round join, square for miter, butt for bevel). Round joins and caps follow arcs of 24 steps
// per turn; miters beyond `miter_limit` (miter length over half the width) are bevelled.
Geometry offset(const Geometry& g, double distance, Join join, double miter_limit = 4, double tolerance = 0.05);

}  // namespace zarv::vector
