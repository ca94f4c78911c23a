// Reading the stage's overlay record: every field checked before anything is kept.
#include "render/overlays.h"

#include <cmath>

#include "base/json.h"

namespace zarv::render {

namespace {

using Made = Result<StageOverlays>;

// Null and absent fields read alike: the tools clear an overlay either way.
bool absent(const Value& v) { return v.is_null(); }

// Non-numbers, NaN and infinities are all refused.
bool finite_number(const Value& v) { return v.is_number() && std::isfinite(v.as_number()); }

// All four ends are checked before `out` is written, so a refused line leaves it as it was.
bool read_line(const Value& v, WorldLine& out) {
  if (!v.is_object()) return false;
  for (const char* k : {"x0", "y0", "x1", "y1"})
    if (!finite_number(v[k])) return false;
  out = {v["x0"].as_number(), v["y0"].as_number(), v["x1"].as_number(), v["y1"].as_number()};
  return true;
}

}  // namespace

// Fields are read one after another, and the first bad one returns a failure. `out` is returned
// only at the end, so a record is taken whole or not at all.
Result<StageOverlays> parse_stage_overlays(std::string_view json) {
  const auto parsed = parse_json(json);
  if (!parsed.ok) return Made::failure("The overlays are not readable: " + parsed.error);
  const Value& v = parsed.value;
  if (!v.is_object()) return Made::failure("The overlays must be a record.");
  StageOverlays out;

  // An absent or null selection leaves the list empty.
  if (!absent(v["selection"])) {
    // One id that is not a string refuses the whole record, not just that entry.
    if (!v["selection"].is_array()) return Made::failure("The selection must be a list of node ids.");
    for (const auto& id : v["selection"].items()) {
      if (!id.is_string()) return Made::failure("The selection must be a list of node ids.");
      out.selection.push_back(id.as_string());
    }
  }
  if (!absent(v["hover"])) {
    if (!v["hover"].is_string()) return Made::failure("The hovered node must be a node id.");
    out.overlays.hover = v["hover"].as_string();
  }
  if (!absent(v["band"])) {
    WorldLine band;
    if (!read_line(v["band"], band)) return Made::failure("The select band must have the numbers x0, y0, x1 and y1.");
    out.overlays.band = band;
  }
  if (!absent(v["guides"])) {
    if (!v["guides"].is_array()) return Made::failure("The snap guides must be a list.");
    // Room is reserved for every guide up front; a single bad guide still fails the whole record.
    out.overlays.guides.reserve(v["guides"].size());
    for (const auto& g : v["guides"].items()) {
      WorldLine line;
      if (!read_line(g, line)) return Made::failure("Each snap guide must have the numbers x0, y0, x1 and y1.");
      out.overlays.guides.push_back(line);
    }
  }
  if (const Value& l = v["label"]; !absent(l)) {
    // A label needs all three fields: a string text, and finite x and y.
    if (!l.is_object() || !l["text"].is_string() || !finite_number(l["x"]) || !finite_number(l["y"]))
      return Made::failure("The size label must have a text and the numbers x and y.");
    out.overlays.label = SizeLabel{l["text"].as_string(), l["x"].as_number(), l["y"].as_number()};
  }
  if (const Value& p = v["preview"]; !absent(p)) {
    if (!p.is_object() || !p["surfaceId"].is_string() || !p["node"].is_object())
      return Made::failure("The shape preview must have a surface id and a node record.");
    // The node record is kept as given; only its being a record is checked here.
    out.overlays.preview = ShapePreview{p["surfaceId"].as_string(), p["node"]};
  }
  return Made::success(std::move(out));
}

}  // namespace zarv::render
