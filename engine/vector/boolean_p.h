#pragma once
// The polygon engine as the vector module uses it: Clipper's integer grid and calls that
// never throw.
#include <clipper.hpp>

#include "vector/boolean.h"

namespace zarv::vector::poly {

namespace cl = ClipperLib;

// Units to grid steps: 1/16384 of a unit keeps four decimals exact after rounding.
inline constexpr double kScale = 16384;
// Beyond this the grid would leave Clipper's range; such coordinates are clamped.
inline constexpr double kLimit = 1e15;

cl::IntPoint to_int(Point p);
Point to_point(const cl::IntPoint& p);
// One Clipper call; false (and nothing) when it fails.
bool run(cl::ClipType type, const cl::Paths& subject, cl::PolyFillType subject_rule, const cl::Paths& clip,
         cl::PolyFillType clip_rule, cl::Paths& out);
// The rings' inside under `rule` as rings without overlaps: outer rings positive, holes negative.
cl::Paths normalised(const cl::Paths& rings, FillRule rule);

}  // namespace zarv::vector::poly

namespace zarv::vector {
namespace cl = ClipperLib;
}
