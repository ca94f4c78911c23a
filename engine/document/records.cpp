/*
 * Builds the plain Value records a document is made of and answers lookups over the fixed tables
 * declared in the header. The lookups are linear scans over kBlendModes, kLabelColours and
 * kNodeKinds. Each node constructor starts from make_base_node's shared fields and adds its
 * kind-specific ones with Value::with, drawing its id from the caller's IdGenerator. All geometry
 * helpers return one closed subpath built by closed_geometry. to_units turns physical lengths into
 * document units.
 */
#include "document/records.h"

#include <cmath>
#include <numbers>

#include "document/paint.h"

namespace zarv::document {
namespace {

Value point(double x, double y) { return Value::object({{"x", x}, {"y", y}}); }

// A handle left out stays a null Value. Rect and polygon sides are written this way, and so is one
// side of each rounded-rect anchor.
Value anchor(double x, double y, const Value& in = Value(), const Value& out = Value()) {
  return Value::object({{"point", point(x, y)}, {"inHandle", in}, {"outHandle", out}});
}

// Wraps the anchors as the only subpath of the geometry and always marks it closed, so every
// built-in shape below has the same single-subpath form.
Value closed_geometry(std::vector<Value> anchors) {
  return Value::object({{"subpaths", Value::array({Value::object(
                                         {{"closed", true}, {"anchors", Value::array(std::move(anchors))}})})}});
}

}  // namespace

bool is_blend_mode(std::string_view mode) {
  for (auto m : kBlendModes)
    if (m == mode) return true;
  return false;
}

// An unknown mode counts as the first entry, "normal", because at stays 0. The double modulo keeps
// the index in range for negative steps: from "normal" with steps -1, (0 - 1) % 16 is -1, plus 16
// is 15, which gives "luminosity".
std::string_view step_blend_mode(std::string_view mode, int steps) {
  const int n = static_cast<int>(kBlendModes.size());
  int at = 0;
  for (int i = 0; i < n; ++i)
    if (kBlendModes[static_cast<size_t>(i)] == mode) at = i;
  return kBlendModes[static_cast<size_t>(((at + steps) % n + n) % n)];
}

// The pointer targets the constexpr table itself, so it stays valid for the program's lifetime. An
// unknown id gives nullptr.
const LabelColour* find_label(std::string_view id) {
  for (const auto& label : kLabelColours)
    if (label.id == id) return &label;
  return nullptr;
}

bool is_node_kind(std::string_view kind) {
  for (auto k : kNodeKinds)
    if (k == kind) return true;
  return false;
}

// Any other shape yields nothing rather than a partial matrix: an array of five or seven entries,
// or one holding a non-finite entry.
std::optional<Matrix> read_affine(const Value& v) {
  if (!v.is_array() || v.size() != 6) return std::nullopt;
  double n[6];
  for (size_t i = 0; i < 6; ++i) {
    if (!v.at(i).is_finite()) return std::nullopt;
    n[i] = v.at(i).as_number();
  }
  return Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
}

// Writes the fields in the same a..f order that read_affine reads them, so the two round-trip.
Value affine_value(const Matrix& m) { return Value::array({m.a, m.b, m.c, m.d, m.e, m.f}); }

// Every collection starts empty. "proofing" is the one nested record, holding empty dictionary and
// ignoredRules lists.
Value empty_document() {
  return Value::object({
      {"nodes", Value::empty_object()},
      {"surfaces", Value::empty_array()},
      {"flows", Value::empty_array()},
      {"swatches", Value::empty_array()},
      {"assets", Value::empty_object()},
      {"brushes", Value::empty_array()},
      {"stories", Value::empty_object()},
      {"characterStyles", Value::empty_array()},
      {"paragraphStyles", Value::empty_array()},
      {"objectStyles", Value::empty_array()},
      {"fonts", Value::empty_array()},
      {"components", Value::empty_array()},
      {"componentSets", Value::empty_array()},
      {"brandKits", Value::empty_array()},
      {"outputProfiles", Value::empty_array()},
      {"listStyles", Value::empty_array()},
      {"conditions", Value::empty_array()},
      {"hyperlinks", Value::empty_array()},
      {"bookmarks", Value::empty_array()},
      {"notes", Value::empty_object()},
      {"references", Value::empty_array()},
      {"proofing", Value::object({{"dictionary", Value::empty_array()}, {"ignoredRules", Value::empty_array()}})},
      {"tableStyles", Value::empty_array()},
      {"lineBreaks", 2},
  });
}

// An empty background falls back to the same colour as the SurfaceOptions default. colorMode is
// written only when it is set and differs from "rgb", so a record without it means rgb. children
// starts empty and flowId starts null.
Value make_surface(IdGenerator& ids, std::string_view name, double x, double y, double w, double h,
                   const SurfaceOptions& options) {
  ObjectBuilder b;
  b.set("id", ids.next("s"));
  b.set("name", name);
  b.set("frame", Value::object({{"x", x}, {"y", y}, {"w", w}, {"h", h}}));
  b.set("background", options.background.empty() ? std::string("#fbfbfd") : options.background);
  if (!options.color_mode.empty() && options.color_mode != "rgb") b.set("colorMode", options.color_mode);
  b.set("children", Value::empty_array());
  b.set("flowId", Value());
  return b.build();
}

// Holds the fields every node kind shares, with the default-constructed Matrix as its transform.
// The id prefix comes from node_id_prefix for the kind.
Value make_base_node(IdGenerator& ids, std::string_view kind, std::string_view name) {
  return Value::object({
      {"id", ids.next(node_id_prefix(kind))},
      {"kind", kind},
      {"name", name},
      {"transform", affine_value(Matrix{})},
      {"opacity", 1},
      {"visible", true},
      {"locked", false},
      {"blend", "normal"},
      {"effects", Value::empty_array()},
  });
}

Value make_group(IdGenerator& ids, std::string_view name) {
  return make_base_node(ids, "group", name).with("children", Value::empty_array());
}

Value make_reference(IdGenerator& ids, std::string_view component_id, std::string_view name) {
  return make_base_node(ids, "reference", name).with("componentId", component_id);
}

// A fill that is present is stored unchanged, even a null Value. Only an absent optional gets the
// default solid paint.
Value make_path(IdGenerator& ids, const Value& geometry, std::string_view name, std::optional<Value> fill,
                const Value& stroke) {
  return make_base_node(ids, "path", name)
      .with("geometry", geometry)
      .with("fill", fill ? *fill : solid_paint("#5B8CFF"))
      .with("stroke", stroke);
}

Value make_raster(IdGenerator& ids, std::string_view asset_id, double w, double h, std::string_view name) {
  return make_base_node(ids, "raster", name)
      .with("assetId", asset_id)
      .with("size", Value::object({{"x", w}, {"y", h}}));
}

Value make_text(IdGenerator& ids, std::string_view story_ref, const Value& frame, std::string_view name) {
  return make_base_node(ids, "text", name).with("frame", frame).with("storyRef", story_ref);
}

// Splits on '\n' only, so a '\r' stays inside its line. Empty text gives one paragraph with an
// empty run, and a trailing newline gives a trailing empty paragraph: "a\nb\n" yields "a", "b" and
// "". A non-empty id is kept as given; otherwise a new "st" id is drawn.
Value make_story(IdGenerator& ids, std::string_view text, std::string_view id) {
  std::vector<Value> paragraphs;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    paragraphs.push_back(Value::object(
        {{"overrides", Value::empty_object()},
         {"runs", Value::array({Value::object({{"text", line}, {"overrides", Value::empty_object()}})})}}));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Value::object({{"id", id.empty() ? ids.next("st") : std::string(id)},
                        {"paragraphs", Value::array(std::move(paragraphs))}});
}

// Non-object attributes are replaced with an empty object, so attrs is always stored as an object;
// make_paragraph_style does the same for both of its attribute sets.
Value make_character_style(IdGenerator& ids, std::string_view name, const Value& attrs) {
  return Value::object({{"id", ids.next("cs")}, {"name", name}, {"attrs", attrs.is_object() ? attrs : Value::empty_object()}});
}

Value make_paragraph_style(IdGenerator& ids, std::string_view name, const Value& para_attrs, const Value& char_attrs) {
  return Value::object({{"id", ids.next("ps")},
                        {"name", name},
                        {"paraAttrs", para_attrs.is_object() ? para_attrs : Value::empty_object()},
                        {"charAttrs", char_attrs.is_object() ? char_attrs : Value::empty_object()}});
}

// Copies every field except id and name, so the caller's fields cannot override the generated id
// or the given name.
Value make_object_style(IdGenerator& ids, std::string_view name, const Value& fields) {
  ObjectBuilder b;
  b.set("id", ids.next("os"));
  b.set("name", name);
  for (const auto& [key, value] : fields.fields())
    if (key != "id" && key != "name") b.set(key, value);
  return b.build();
}

Value make_grid_style(IdGenerator& ids, std::string_view name, const Value& grids) {
  return Value::object({{"id", ids.next()}, {"name", name}, {"grids", grids.is_array() ? grids : Value::empty_array()}});
}

// Corners come in the order (x, y), (x + w, y), (x + w, y + h), (x, y + h), with no handles, so
// every side is straight.
Value rect_geometry(double x, double y, double w, double h) {
  return closed_geometry({anchor(x, y), anchor(x + w, y), anchor(x + w, y + h), anchor(x, y + h)});
}

// Anchors sit at (cx, cy - ry), (cx + rx, cy), (cx, cy + ry) and (cx - rx, cy). Each has both
// handles along its tangent, offset by its radius times kCircleHandle.
Value ellipse_geometry(double cx, double cy, double rx, double ry) {
  const double kx = rx * kCircleHandle, ky = ry * kCircleHandle;
  return closed_geometry({
      anchor(cx, cy - ry, point(cx - kx, cy - ry), point(cx + kx, cy - ry)),
      anchor(cx + rx, cy, point(cx + rx, cy - ky), point(cx + rx, cy + ky)),
      anchor(cx, cy + ry, point(cx + kx, cy + ry), point(cx - kx, cy + ry)),
      anchor(cx - rx, cy, point(cx - rx, cy + ky), point(cx - rx, cy - ky)),
  });
}

Value rounded_rect_geometry(double x, double y, double w, double h, double radius) {
  // The radius is clamped to half the shorter side: w = 100, h = 40, radius = 30 gives r = 20. A
  // negative radius becomes 0, and so does a NaN radius, because std::max(0.0, NaN) returns 0.0. A
  // radius of 0 falls back to the plain rectangle.
  const double r = std::max(0.0, std::min(radius, std::min(std::fabs(w), std::fabs(h)) / 2));
  if (r == 0) return rect_geometry(x, y, w, h);
  const double t = r * (1 - kCircleHandle);  // handle distance from the square corner
  const double r2 = x + w, b = y + h;
  // There are two anchors per corner. Each corner curve runs from one anchor's out handle to the
  // next anchor's in handle, both t away from the corner point. The straight runs between corners
  // have no handles.
  return closed_geometry({
      anchor(x + r, y, point(x + t, y)),
      anchor(r2 - r, y, Value(), point(r2 - t, y)),
      anchor(r2, y + r, point(r2, y + t)),
      anchor(r2, b - r, Value(), point(r2, b - t)),
      anchor(r2 - r, b, point(r2 - t, b)),
      anchor(x + r, b, Value(), point(x + t, b)),
      anchor(x, b - r, point(x, b - t)),
      anchor(x, y + r, Value(), point(x, y + t)),
  });
}

Value polygon_geometry(double cx, double cy, double radius, int sides) {
  // Fewer than three sides are raised to three. The first vertex is at angle -π/2, i.e. (cx, cy -
  // radius). For example, sides = 4 gives (cx, cy - r), (cx + r, cy), (cx, cy + r), (cx - r, cy).
  if (sides < 3) sides = 3;
  std::vector<Value> anchors;
  for (int i = 0; i < sides; ++i) {
    const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / sides;
    anchors.push_back(anchor(cx + radius * std::cos(angle), cy + radius * std::sin(angle)));
  }
  return closed_geometry(std::move(anchors));
}

double to_units(double value, std::string_view unit, double dpi) {
  // A dpi that is not a positive finite number (zero, negative, NaN or infinite) falls back to 96.
  // Any unit other than "mm" and "in" returns the value unchanged. For example, 10 mm at 96 dpi is
  // 10 / 25.4 × 96 ≈ 37.8.
  if (!(dpi > 0) || !std::isfinite(dpi)) dpi = 96;
  if (unit == "mm") return value / 25.4 * dpi;
  if (unit == "in") return value * dpi;
  return value;
}

}  // namespace zarv::document
