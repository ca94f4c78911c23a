#pragma once
// Loading repairs a document field by field instead of refusing it: odd fields are
// dropped or clamped, paints are normalised, and what was removed is counted so the
// loader can tell the user. Fields this version does not interpret pass through untouched.
#include <string>
#include <vector>

#include "base/value.h"

namespace zarv::document {

struct NormaliseReport {
  int geometry_effects_removed = 0;  // entries this version cannot draw
  int effects_dropped = 0;           // rebuilt effects that lacked a required number
};

// Normalises a document record as loading does. Top-level collections that are missing
// or of the wrong type are filled from the empty document.
Value normalise_document(const Value& doc, NormaliseReport* report = nullptr);

// The rules for one node (used by the loader and by commands that store a node).
Value normalise_node(const Value& node, NormaliseReport* report = nullptr);

// A text warp as loading keeps it (one of the envelope styles, an orientation, the three
// percentages clamped); null when its style is not one this version knows.
Value normalise_text_warp(const Value& warp);

// The document light: angles and fractions clamped, a colour kept only as "#rrggbb".
Value normalise_light(const Value& light);

// The rules for one effect list (dropped entries are counted in the report).
Value normalise_effects(const Value& effects, NormaliseReport* report = nullptr);

}  // namespace zarv::document
