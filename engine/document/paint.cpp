#include "document/paint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/records.h"

namespace zarv::document {
namespace {

constexpr std::array<std::string_view, 4> kGradientTypes = {"linear", "radial", "diamond", "elliptical"};
// The only fields a mesh keeps when it collapses into a solid paint.
constexpr std::array<std::string_view, 4> kSharedPaintKeys = {"hidden", "opacity", "blendMode", "geometryEffects"};
constexpr std::array<std::string_view, 4> kFitModes = {"fill", "fit", "stretch", "manual"};
constexpr std::array<std::string_view, 9> kFitAnchors = {"tl", "t", "tr", "l", "c", "r", "bl", "b", "br"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& options, std::string_view s) {
  return std::find(options.begin(), options.end(), s) != options.end();
}

// Used wherever a caller's number may be NaN or infinite, so a bad value becomes the fallback
// rather than spreading into stored coordinates.
double finite_or(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

Value point(double x, double y) { return Value::object({{"x", finite_or(x, 0)}, {"y", finite_or(y, 0)}}); }

bool is_finite_point(const Value& p) { return p["x"].is_finite() && p["y"].is_finite(); }

bool is_finite_positive(const Value& v) { return v.is_finite() && v.as_number() > 0; }

bool is_non_empty_string(const Value& v) { return v.is_string() && !v.as_string().empty(); }

bool has_id(const Value& item) { return is_non_empty_string(item["id"]); }

// The colour record a stored colour should be; the very same value when it already is one,
// so unchanged paints keep their identity.
Value normalised_colour(const Value& colour) {
  Value record = to_value(parse_colour(colour));
  return record == colour ? colour : record;
}

Value with_colour_normalised(const Value& record) {
  return record.has("color") ? record.with("color", normalised_colour(record["color"])) : record;
}

// The transform is dropped only when one is present and read_affine's result tests false; a paint
// without a transform passes through as it is.
Value without_bad_transform(const Value& paint) {
  return paint.has("transform") && !read_affine(paint["transform"]) ? paint.without("transform") : paint;
}

// Applies f(item, index) to every item, answering the list itself when nothing changed.
template <typename F>
Value map_items(const Value& list, F f) {
  // Entries are compared with same() rather than ==, so one rebuilt entry is enough to make a new
  // array; otherwise the caller gets `list` back and can keep its own identity too.
  std::vector<Value> out;
  out.reserve(list.size());
  bool changed = false;
  for (size_t i = 0; i < list.size(); ++i) {
    out.push_back(f(list.at(i), i));
    changed |= !out.back().same(list.at(i));
  }
  return changed ? Value::array(std::move(out)) : list;
}

// Ids for the entries of a stop or point list that have none: prefix + position (from 1).
// A generated id never takes one another entry already has; it counts on until free.
Value with_missing_ids(const Value& list, std::string_view prefix) {
  // Ids already in the list are collected first so a generated id cannot clash with one that
  // appears later. For the prefix "stop-" and entries [no id, {id "stop-1"}, no id], the first
  // entry tries "stop-1", finds it used and takes "stop-2", and the third takes "stop-3". Existing
  // duplicate ids and non-object entries are left as they are.
  std::unordered_set<std::string> used;
  for (const Value& item : list.items())
    if (has_id(item)) used.insert(item["id"].as_string());
  return map_items(list, [&](const Value& item, size_t index) {
    if (!item.is_object() || has_id(item)) return item;
    size_t n = index + 1;
    std::string id = std::string(prefix) + std::to_string(n);
    while (used.count(id)) id = std::string(prefix) + std::to_string(++n);
    used.insert(id);
    return item.with("id", id);
  });
}

Value normalise_stop(const Value& stop) {
  if (!stop.is_object()) return stop;
  Value s = with_colour_normalised(stop);
  if (s.has("mid")) {
    const Value& mid = s["mid"];
    // A midpoint of exactly 0.5 is removed along with a non-finite one, so only an off-centre
    // midpoint is stored.
    if (!mid.is_finite() || mid.as_number() == 0.5) {
      s = s.without("mid");
    } else {
      // For example, 1.2 becomes 0.99 and 0.003 becomes 0.01. The field is rewritten only when
      // clamping moved it, which keeps an in-range stop unchanged under same().
      const double clamped_mid = std::clamp(mid.as_number(), 0.01, 0.99);
      if (clamped_mid != mid.as_number()) s = s.with("mid", clamped_mid);
    }
  }
  return s;
}

Value normalise_gradient(Value paint) {
  if (paint["stops"].is_array()) {
    // Ids are filled before the stops are normalised, so ids are placed by position in the
    // original list.
    const Value stops = with_missing_ids(paint["stops"], "stop-");
    paint = paint.with("stops", map_items(stops, [](const Value& stop, size_t) { return normalise_stop(stop); }));
  }
  // Any blend other than "smooth" is removed, with no fallback stored.
  if (paint.has("blend") && paint["blend"].as_string() != "smooth") paint = paint.without("blend");
  return without_bad_transform(paint);
}

Value normalise_freeform(Value paint) {
  if (!paint["points"].is_array()) return paint;
  const Value& domain = paint["domain"];
  // A missing domain reads as 0 by 0.
  const double w = finite_or(domain["w"].as_number(0), 0), h = finite_or(domain["h"].as_number(0), 0);
  // Half the shorter domain side, never below 1. A 200 by 80 domain gives 40, and a missing domain
  // gives 1.
  const double default_spread = std::max(1.0, std::min(w, h) / 2);
  const Value points = with_missing_ids(paint["points"], "point-");
  return paint.with("points", map_items(points, [&](const Value& p, size_t) {
    if (!p.is_object()) return p;
    Value out = with_colour_normalised(p);
    // A spread that is missing, zero, negative or not finite is replaced.
    if (!is_finite_positive(out["spread"])) out = out.with("spread", default_spread);
    return out;
  }));
}

bool is_count_at_least_2(const Value& v) {
  // Only a whole number of at least 2 passes, so 2.5 and 1 fail.
  return v.is_finite() && v.as_number() >= 2 && std::floor(v.as_number()) == v.as_number();
}

// A mesh point without an id gets "point-N" (N its position from 1); one whose id an
// earlier point already took becomes "point-M-N", M counting up from N + 1 until free.
Value with_unique_mesh_ids(const Value& points) {
  std::unordered_set<std::string> taken;  // every id in the list, so a new one never collides
  for (const Value& p : points.items())
    if (has_id(p)) taken.insert(p["id"].as_string());
  std::unordered_set<std::string> assigned;
  return map_items(points, [&](const Value& p, size_t index) {
    if (!p.is_object()) return p;
    const std::string n = std::to_string(index + 1);
    // The first point holding an id keeps it. A later point with the same id fails the insert and
    // falls through to be renamed.
    if (has_id(p) && assigned.insert(p["id"].as_string()).second) return p;
    std::string id = "point-" + n;
    // A point without an id also takes the "point-M-N" form when "point-N" is already in use. For
    // example, with ids [a, a, none], the second point becomes "point-3-2" and the third becomes
    // "point-3".
    if (has_id(p) || taken.count(id) || assigned.count(id)) {
      for (size_t m = index + 2;; ++m) {
        id = "point-" + std::to_string(m) + "-" + n;
        if (!taken.count(id) && !assigned.count(id)) break;
      }
    }
    assigned.insert(id);
    taken.insert(id);
    return p.with("id", id);
  });
}

bool is_drawable_mesh(const Value& paint) {
  const Value& rows = paint["rows"];
  const Value& columns = paint["columns"];
  const Value& points = paint["points"];
  if (!is_count_at_least_2(rows) || !is_count_at_least_2(columns) || !points.is_array()) return false;
  // The point list must fill the grid exactly: a 3 by 4 mesh needs 12 points.
  if (static_cast<double>(points.size()) != rows.as_number() * columns.as_number()) return false;
  const Value& domain = paint["domain"];
  for (std::string_view key : {"x", "y", "w", "h"})
    if (!domain[key].is_finite()) return false;
  for (const Value& p : points.items())
    if (!is_finite_point(p["at"])) return false;
  return true;
}

Value normalise_mesh(Value paint) {
  // Ids are made unique before the drawability check, even though an undrawable mesh then discards
  // its points.
  if (paint["points"].is_array()) paint = paint.with("points", with_unique_mesh_ids(paint["points"]));
  if (!is_drawable_mesh(paint)) {
    // What a mesh that cannot be drawn still says most faithfully is its first colour.
    ObjectBuilder solid;
    solid.set("type", "solid");
    // rows, columns, points and domain are all dropped; only the first point's colour survives,
    // rebuilt as a colour record.
    solid.set("color", to_value(parse_colour(paint["points"].at(0)["color"])));
    for (const auto& [key, value] : paint.fields())
      if (one_of(kSharedPaintKeys, key)) solid.set(key, value);
    return solid.build();
  }
  const size_t columns = static_cast<size_t>(paint["columns"].as_number());
  const size_t count = paint["points"].size();
  const auto is_corner = [&](size_t i) {
    // The four grid corners by index, row by row. In a 3 by 4 mesh they are 0, 3, 8 and 11.
    return i == 0 || i == columns - 1 || i == count - columns || i == count - 1;
  };
  return paint.with("points", map_items(paint["points"], [&](const Value& p, size_t index) {
    Value out = with_colour_normalised(p);
    // Corners pin the mesh to its domain, so they are never placed automatically.
    if (out.has("auto") && (!out["auto"].is_true() || is_corner(index))) out = out.without("auto");
    return out;
  }));
}

Value normalise_fit(const Value& fit) {
  Value out = fit;
  // A mode outside the four known ones becomes "fill", and an unknown anchor becomes "c" (centre).
  if (!one_of(kFitModes, out["mode"].as_string())) out = out.with("mode", "fill");
  if (!one_of(kFitAnchors, out["anchor"].as_string())) out = out.with("anchor", "c");
  return out;
}

Value normalise_pattern(Value paint, const PaintContext& ctx) {
  paint = with_colour_normalised(without_bad_transform(paint));
  if (paint.has("sourceSurfaceId") && !is_non_empty_string(paint["sourceSurfaceId"]))
    paint = paint.without("sourceSurfaceId");
  if (paint.has("fit")) {
    const Value& fit = paint["fit"];
    // A fit is kept only on a group's frame fill and only with a positive, finite width and
    // height; anywhere else it is removed rather than repaired.
    const bool keep = ctx.group_frame_fill && is_finite_positive(fit["w"]) && is_finite_positive(fit["h"]);
    paint = keep ? paint.with("fit", normalise_fit(fit)) : paint.without("fit");
  }
  return paint;
}

// Accepts swatches or variables stored either as an object keyed by id or as an array of records
// carrying "id". An empty id, a missing entry, or a keyed entry that is not an object gives null.
const Value* find_by_id(const Value& collection, std::string_view id) {
  if (id.empty()) return nullptr;
  if (collection.is_object()) {
    const Value& v = collection[id];
    return v.is_object() ? &v : nullptr;
  }
  for (const Value& item : collection.items())
    if (item["id"].is_string() && item["id"].as_string() == id) return &item;
  return nullptr;
}

// Only a value that plainly is a colour counts; anything else (an alias, per-mode values)
// cannot be resolved here and shows as the fallback grey.
Colour variable_colour(const Value& variable) {
  // "value" is checked before "color". The first one that is a string, or an object with "space",
  // is parsed.
  for (std::string_view key : {"value", "color"}) {
    const Value& v = variable[key];
    if (v.is_string() || (v.is_object() && v.has("space"))) return parse_colour(v);
  }
  return Colour{};
}

Colour representative(const Value& paint, const Value& document, int depth) {
  // A pattern reports its tint colour. Gradients report their first stop, and freeform and mesh
  // paints their first point.
  const std::string& type = paint["type"].as_string();
  if (type == "solid" || type == "pattern") return parse_colour(paint["color"]);
  if (is_gradient_type(type)) return parse_colour(paint["stops"].at(0)["color"]);
  if (type == "freeform" || type == "mesh") return parse_colour(paint["points"].at(0)["color"]);
  if (type == "global") {
    const Value* swatch = find_by_id(document["swatches"], paint["swatchId"].as_string());
    if (!swatch) return Colour{};
    // A swatch with its own "color", or without an object "paint", reports that colour directly.
    if (swatch->has("color") || !(*swatch)["paint"].is_object()) return parse_colour((*swatch)["color"]);
    // A swatch may hold a global paint naming another swatch: bounded, in case they loop.
    return depth < 8 ? representative((*swatch)["paint"], document, depth + 1) : Colour{};
  }
  if (type == "var") {
    const Value* variable = find_by_id(document["variables"], paint["variableId"].as_string());
    return variable ? variable_colour(*variable) : Colour{};
  }
  return Colour{};
}

}  // namespace

bool is_gradient_type(std::string_view type) { return one_of(kGradientTypes, type); }

Value normalise_paint(const Value& paint, const PaintContext& ctx) {
  // A non-object goes back untouched, and a solid paint only has its colour rebuilt.
  if (!paint.is_object()) return paint;
  const std::string& type = paint["type"].as_string();
  if (type == "solid") return with_colour_normalised(paint);
  if (type == "pattern") return normalise_pattern(paint, ctx);
  if (type == "freeform") return normalise_freeform(paint);
  if (type == "mesh") return normalise_mesh(paint);
  if (is_gradient_type(type)) return normalise_gradient(paint);
  return paint;  // "global", "var" and types this version does not know
}

Colour representative_colour(const Value& paint, const Value& document) {
  return representative(paint, document, 0);
}

std::string representative_hex(const Value& paint, const Value& document) {
  return to_hex(representative_colour(paint, document));
}

Value solid_paint(const Colour& colour) { return Value::object({{"type", "solid"}, {"color", to_value(colour)}}); }

Value solid_paint(std::string_view hex) { return solid_paint(parse_hex(hex)); }

// A scale of 0, a negative scale or NaN is stored as 1. The colour is always written, so a default
// Colour{} gives a tinted record.
Value pattern_paint(std::string asset_id, double scale, const Colour& colour, const Value& options) {
  ObjectBuilder b;
  b.set("type", "pattern");
  b.set("assetId", std::move(asset_id));
  b.set("scale", std::isfinite(scale) && scale > 0 ? scale : 1.0);
  b.set("color", to_value(colour));
  if (!options.is_null()) b.set("options", options);
  return b.build();
}

Value two_stop_gradient(std::string_view type, Rect rect, std::string_view hex) {
  const double x = finite_or(rect.x, 0), y = finite_or(rect.y, 0);
  const double w = finite_or(rect.w, 0), h = finite_or(rect.h, 0);
  // A non-gradient type is treated as linear, so the stored type is always one of the four
  // gradient types.
  const bool linear = !is_gradient_type(type) || type == "linear";
  const Value stops = Value::array({
      Value::object({{"id", "stop-1"}, {"offset", 0}, {"color", to_value(parse_hex(hex))}}),
      Value::object({{"id", "stop-2"}, {"offset", 1}, {"color", to_value(srgb(255, 255, 255))}}),
  });
  return Value::object({
      {"type", linear ? std::string("linear") : std::string(type)},
      {"stops", stops},
      {"from", linear ? point(x, y + h / 2) : point(x + w / 2, y + h / 2)},
      {"to", point(x + w, y + h / 2)},
  });
}

Value global_paint_from_swatch(const Value& swatch) {
  // A swatch's object paint is returned as stored, without passing through normalise_paint.
  if (swatch["paint"].is_object()) return swatch["paint"];
  return Value::object({{"type", "global"}, {"swatchId", swatch["id"]}});
}

}  // namespace zarv::document
