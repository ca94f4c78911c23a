#pragma once
// Brush records as every version of the file format stored them, brought to one shape.
#include "base/value.h"

namespace zarv::document {

// A brush record as loading keeps it: a missing `kind` is "vector"; a raster brush gets
// complete dynamics (flat fields of older files moved into their channels, numbers clamped,
// unknown controls turned off, a malformed colour block removed) and loses a `buildUp`
// that is not a boolean. Other fields pass through.
Value normalise_brush(const Value& brush);

// The dynamics record of a raster brush, complete and in range.
Value normalise_dynamics(const Value& dynamics);

}  // namespace zarv::document
