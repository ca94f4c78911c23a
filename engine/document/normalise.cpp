/*
 * Repairs a loaded document value into the shapes the rest of the engine relies on.
 * normalise_document first replaces wrongly typed top-level collections with empty ones. It then
 * passes every node, surface, flow, story, asset, swatch, style and brush through record helpers,
 * and checks document-level settings last. Each helper takes a record and returns the repaired
 * one, which the caller assigns back; invalid keys are dropped, numbers clamped, colours reduced
 * to six-digit hex and paints passed to normalise_paint. Dropped effects are counted in an
 * optional NormaliseReport.
 */
#include "document/normalise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/utf.h"
#include "base/value_ops.h"
#include "document/brushes.h"
#include "document/colour.h"
#include "document/paint.h"
#include "document/records.h"
#include "document/text_records.h"

namespace zarv::document {
namespace {

constexpr size_t kMaxAltText = 10000;    // UTF-16 code units
constexpr double kMaxEffectRadius = 500;
constexpr size_t kMaxFieldBlurPins = 64;
constexpr size_t kMaxSamplersPerSurface = 8;

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto x : list)
    if (x == s) return true;
  return false;
}

// Flags stored only as true: any other value deletes the key.
Value keep_only_true(Value record, std::initializer_list<std::string_view> keys) {
  // An absent key is left absent: {"decorative": false} becomes {}, and {"decorative": true}
  // stays.
  for (auto key : keys)
    if (record.has(key) && !record[key].is_true()) record = record.without(key);
  return record;
}

// A finite number clamped into range; anything else deletes the key.
Value clamp_field(const Value& record, std::string_view key, double lo, double hi) {
  // An opacity of 1.5 becomes 1, and a non-numeric one is removed. A value already in range
  // returns the record itself rather than a rebuilt one.
  if (!record.has(key)) return record;
  const Value& v = record[key];
  if (!v.is_finite()) return record.without(key);
  const double n = std::clamp(v.as_number(), lo, hi);
  return n == v.as_number() ? record : record.with(key, n);
}

// A colour string kept only as "#" and six hex digits, lower-cased.
Value keep_hex6(const Value& record, std::string_view key) {
  // Only string values are checked; "#ABCDEF" becomes "#abcdef", while "#abc" is removed.
  if (!record[key].is_string()) return record;
  const auto hex = normalise_hex6(record[key]);
  if (!hex) return record.without(key);
  return *hex == record[key].as_string() ? record : record.with(key, *hex);
}

Value paint_field(const Value& record, std::string_view key, const PaintContext& ctx = {}) {
  // A paint that is not an object is left as it is rather than removed.
  if (!record[key].is_object()) return record;
  return record.with(key, normalise_paint(record[key], ctx));
}

Value stroke_record(const Value& stroke, const PaintContext& ctx = {}) {
  if (!stroke.is_object()) return stroke;
  Value s = paint_field(stroke, "paint", ctx);
  // gradientMode survives only with the value "along".
  if (s.has("gradientMode") && s["gradientMode"].as_string() != "along") s = s.without("gradientMode");
  return s;
}

// Every field that holds a paint, wherever an appearance appears: nodes, instance
// overrides, object styles, character attributes.
Value appearance(Value record, bool group_frame = false) {
  if (!record.is_object()) return record;
  record = paint_field(record, "fill");
  if (record["stroke"].is_object()) record = record.with("stroke", stroke_record(record["stroke"]));
  auto paints = [](const PaintContext& ctx) {
    return [ctx](const Value& p) { return p.is_object() ? normalise_paint(p, ctx) : p; };
  };
  auto strokes = [](const PaintContext& ctx) { return [ctx](const Value& s) { return stroke_record(s, ctx); }; };
  // The frame context is passed only to frameFills and frameStrokes; fill, stroke, fills and
  // strokes always use the plain context.
  const PaintContext plain{}, frame{group_frame};
  if (record.has("fills")) record = record.with("fills", map_items(record["fills"], paints(plain)));
  if (record.has("strokes")) record = record.with("strokes", map_items(record["strokes"], strokes(plain)));
  if (record.has("frameFills")) record = record.with("frameFills", map_items(record["frameFills"], paints(frame)));
  if (record.has("frameStrokes")) record = record.with("frameStrokes", map_items(record["frameStrokes"], strokes(frame)));
  return record;
}

constexpr std::array<std::string_view, 13> kGeometryEffectTypes = {
    "freeDistort", "puckerBloat",   "roughen",      "transform",       "tweak",    "twist",   "zigZag",
    "offsetPath",  "outlineStroke", "roundCorners", "backgroundShape", "scribble", "halftone"};

Value geometry_effects(const Value& list, NormaliseReport* report) {
  // Entries that are not records or whose type is not in the list are removed, and each removal is
  // counted.
  return filter_items(list, [&](const Value& e) {
    const bool drawable = e.is_object() && std::find(kGeometryEffectTypes.begin(), kGeometryEffectTypes.end(),
                                                     e["type"].as_string()) != kGeometryEffectTypes.end();
    if (!drawable && report) ++report->geometry_effects_removed;
    return drawable;
  });
}

bool is_radius_key(std::string_view key) {
  // Matches "radius", "blur" and any longer key ending in "Radius", such as "innerRadius"; the
  // six-character minimum excludes "Radius" itself.
  return key == "radius" || key == "blur" || (key.size() > 6 && key.substr(key.size() - 6) == "Radius");
}

// The effects whose records are rebuilt field by field on load: only typed, finite values
// survive, radii are clamped, and one without the number it cannot work without is dropped.
constexpr std::array<std::string_view, 8> kRebuiltEffects = {
    "colorToAlpha", "tiltShiftBlur", "irisBlur", "fieldBlur", "matchColors", "backgroundBlur", "colorLookup",
    "hueSaturation"};

// The types that cannot work without one particular number; the others need none.
std::string_view required_number(std::string_view type) {
  if (type == "tiltShiftBlur" || type == "irisBlur" || type == "backgroundBlur") return "radius";
  if (type == "colorLookup") return "size";
  return {};
}

// A non-finite number returns null to mark the field for dropping. Radii are clamped to 0-500, so
// 800 becomes 500. Values that are not numbers pass through unchanged.
Value rebuild_field(std::string_view key, const Value& v) {
  if (v.is_number()) {
    if (!v.is_finite()) return Value();
    return is_radius_key(key) ? Value(std::clamp(v.as_number(), 0.0, kMaxEffectRadius)) : v;
  }
  return v;
}

std::optional<Value> rebuild_effect(const Value& effect) {
  const std::string& type = effect["type"].as_string();
  ObjectBuilder b;
  b.set("type", type);
  for (const auto& [key, value] : effect.fields()) {
    if (key == "type") continue;
    if (key == "hidden") {
      if (value.is_true()) b.set("hidden", true);
      continue;
    }
    // At most 64 pins are kept, pins without finite x and y are skipped, and each kept pin's
    // radius is clamped like any other radius.
    if (key == "pins" && type == "fieldBlur") {
      std::vector<Value> pins;
      for (const auto& pin : value.items()) {
        if (pins.size() >= kMaxFieldBlurPins) break;
        if (!pin["x"].is_finite() || !pin["y"].is_finite()) continue;
        pins.push_back(clamp_field(pin, "radius", 0, kMaxEffectRadius));
      }
      b.set("pins", Value::array(std::move(pins)));
      continue;
    }
    Value v = rebuild_field(key, value);
    // A field is dropped only when rebuilding turned it into null; a field that was null to begin
    // with is kept as null.
    if (!v.is_null() || value.is_null()) b.set(key, std::move(v));
  }
  Value rebuilt = keep_hex6(b.build(), "color");
  const std::string_view required = required_number(type);
  // An irisBlur whose radius is the string "10" keeps it through rebuild_field, fails this
  // finiteness check, and so the whole effect is dropped.
  if (!required.empty() && !rebuilt[required].is_finite()) return std::nullopt;
  return rebuilt;
}

Value light_record(Value light) {
  // Each setting is clamped into its range, and a non-numeric one is removed.
  light = clamp_field(light, "azimuth", 0, 360);
  light = clamp_field(light, "altitude", 0, 90);
  light = clamp_field(light, "softness", 0, 1);
  light = clamp_field(light, "ambient", 0, 1);
  return keep_hex6(light, "color");
}

// Cuts a string to at most `limit` UTF-16 code units without splitting a surrogate pair.
Value cut_utf16(const Value& v, size_t limit) {
  if (!v.is_string() || v.as_string().size() <= limit) return v;  // UTF-8 bytes >= UTF-16 units
  std::u16string units = utf8_to_utf16(v.as_string());
  if (units.size() <= limit) return v;
  size_t cut = limit;
  // If the last unit kept would be a high surrogate, the cut moves one unit earlier. With limit 3
  // and units A, B, high, low, the result is A, B.
  if (units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
  units.resize(cut);
  return Value(utf16_to_utf8(units));
}

Value qr_record(const Value& qr) {
  if (!qr.is_object()) return qr;
  ObjectBuilder b(qr);
  const std::string& type = qr["type"].as_string();
  // An unknown type becomes "link". Only string fields are kept, each cut to 4096 units. A missing
  // or unknown ecc becomes "M", and a non-boolean quiet becomes true.
  if (!one_of(type, {"link", "text", "email", "phone", "sms", "wifi", "contact"})) b.set("type", "link");
  ObjectBuilder fields;
  for (const auto& [key, value] : qr["fields"].fields())
    if (value.is_string()) fields.set(key, cut_utf16(value, 4096));
  b.set("fields", fields.build());
  if (!one_of(qr["ecc"].as_string(), {"L", "M", "Q", "H"})) b.set("ecc", "M");
  if (!qr["quiet"].is_bool()) b.set("quiet", true);
  if (qr.has("background")) {
    const Value& bg = qr["background"];
    const std::string& t = bg["type"].as_string();
    // A background survives only as a solid or global paint; anything else is removed.
    if (bg.is_object() && (t == "solid" || t == "global")) b.set("background", normalise_paint(bg));
    else b.remove("background");
  }
  return b.build();
}

Value positive_or_drop(const Value& record, std::string_view key) {
  if (!record.has(key)) return record;
  // Kept only when finite and strictly positive; zero is removed.
  return record[key].is_finite() && record[key].as_number() > 0 ? record : record.without(key);
}

Value bool_or_drop(const Value& record, std::string_view key) {
  return record.has(key) && !record[key].is_bool() ? record.without(key) : record;
}

Value enum_or_drop(const Value& record, std::string_view key, std::initializer_list<std::string_view> allowed) {
  // A key holding a value outside the allowed list is removed, and an absent key stays absent.
  return record.has(key) && !one_of(record[key].as_string(), allowed) ? record.without(key) : record;
}

// A text frame's options, each key checked on its own; a record left with nothing in it
// is the plain state and is not stored.
Value frame_opts_record(Value o) {
  // A non-object gives null, which makes node_record remove frameOpts.
  if (!o.is_object()) return Value();
  if (o.has("columns"))
    o = o["columns"].is_finite() ? o.with("columns", std::max(1.0, std::round(o["columns"].as_number()))) : o.without("columns");
  o = clamp_field(o, "columnGutter", 0, INFINITY);
  if (o.has("columnWidths")) {
    const Value& widths = o["columnWidths"];
    // The widths must number exactly as many as the columns after rounding, with 1 assumed when
    // columns is absent, and each width must be positive.
    bool ok = widths.is_array() && widths.size() == static_cast<size_t>(o["columns"].as_number(1));
    for (const auto& w : widths.items()) ok = ok && w.is_finite() && w.as_number() > 0;
    if (!ok) o = o.without("columnWidths");
  }
  for (const char* key : {"inset", "insetTop", "insetRight", "insetBottom", "insetLeft"}) o = clamp_field(o, key, 0, INFINITY);
  o = enum_or_drop(o, "verticalAlign", {"top", "center", "bottom", "justify"});
  o = enum_or_drop(o, "autoHeightGrow", {"down", "up", "both"});
  for (const char* key : {"autoHeight", "autoWidth", "ignoreWrap", "balanceColumns"}) o = bool_or_drop(o, key);
  if (o.has("opticalMargin")) {
    const Value& m = o["opticalMargin"];
    // opticalMargin survives only when its enabled flag is a boolean; its size is held
    // non-negative.
    o = m["enabled"].is_bool() ? o.with("opticalMargin", clamp_field(m, "size", 0, INFINITY)) : o.without("opticalMargin");
  }
  if (o.has("textArea")) {
    const Value& a = o["textArea"];
    const bool ok = a["x"].is_finite() && a["y"].is_finite() && a["w"].is_finite() && a["h"].is_finite() &&
                    a["w"].as_number() > 0 && a["h"].as_number() > 0;
    if (!ok) o = o.without("textArea");
  }
  if (o.has("firstBaseline")) {
    const Value& b = o["firstBaseline"];
    o = one_of(b["mode"].as_string(), {"ascent", "capHeight", "leading", "xHeight", "fixed"})
            ? o.with("firstBaseline", clamp_field(b, "min", 0, INFINITY))
            : o.without("firstBaseline");
  }
  if (o.has("truncate")) {
    const Value& t = o["truncate"];
    // The truncate record is rebuilt with only its mode, plus a rounded line count for "lines". A
    // lines value of 2.4 keeps 2, while 0.4 rounds to 0 and drops the record.
    if (t["mode"].as_string() == "height") {
      o = o.with("truncate", Value::object({{"mode", "height"}}));
    } else if (t["mode"].as_string() == "lines" && t["lines"].is_finite() && std::round(t["lines"].as_number()) >= 1) {
      o = o.with("truncate", Value::object({{"mode", "lines"}, {"lines", std::round(t["lines"].as_number())}}));
    } else {
      o = o.without("truncate");
    }
  }
  if (o.has("columnRule")) {
    Value rule = positive_or_drop(o["columnRule"], "width");
    const std::string& paint = rule["paint"]["type"].as_string();
    o = rule.has("width") && (paint == "solid" || paint == "global")
            ? o.with("columnRule", rule.with("paint", normalise_paint(rule["paint"])))
            : o.without("columnRule");
  }
  // A record emptied by the checks above counts as the plain state and returns null, so the caller
  // removes it.
  return o.size() == 0 ? Value() : o;
}

// Text warps: one of the envelope styles, an orientation, and three percentages.
Value warp_record(const Value& w) {
  // An unknown style gives null and the caller removes the warp.
  if (!one_of(w["style"].as_string(), {"arc", "arcLower", "arcUpper", "arch", "bulge", "shellLower", "shellUpper", "flag",
                                       "wave", "fish", "rise", "fisheye", "inflate", "squeeze", "twist"}))
    return Value();
  // Any orientation other than "vertical" becomes "horizontal". Missing or non-finite percentages
  // become 0, and the rest are clamped to -100..100.
  Value out = w.with("orientation", w["orientation"].as_string() == "vertical" ? "vertical" : "horizontal");
  for (const char* key : {"bend", "distortH", "distortV"})
    out = out.with(key, w[key].is_finite() ? std::clamp(w[key].as_number(), -100.0, 100.0) : 0.0);
  return out;
}

Value node_record(Value node, NormaliseReport* report) {
  const std::string kind = node["kind"].as_string();
  node = keep_only_true(node, {"nonprinting", "overprintFill", "overprintStroke", "decorative", "clipToBelow"});
  // lockAlpha is kept only on rasters and only when true.
  if (node.has("lockAlpha") && (kind != "raster" || !node["lockAlpha"].is_true())) node = node.without("lockAlpha");
  // A label is kept only when find_label recognises it.
  if (node.has("label") && !find_label(node["label"].as_string())) node = node.without("label");
  // An unreadable transform is reset to the identity rather than removed.
  if (node.has("transform") && !read_affine(node["transform"])) node = node.with("transform", affine_value(Matrix{}));
  // A present but non-numeric opacity is removed by clamp_field and then restored as 1, so it
  // reads as fully opaque; an absent opacity stays absent.
  if (node.has("opacity")) {
    node = clamp_field(node, "opacity", 0, 1);
    if (!node.has("opacity")) node = node.with("opacity", 1);
  }
  node = clamp_field(node, "fillOpacity", 0, 1);
  if (node.has("blend") && !is_blend_mode(node["blend"].as_string())) node = node.with("blend", "normal");
  // A mask needs an outline or a grey-scale image to mask with; one with neither is dropped.
  auto usable_mask = [](const Value& m) { return m.is_object() && (m.has("geometry") || m["assetId"].is_string()); };
  if (node.has("mask") && !usable_mask(node["mask"])) node = node.without("mask");
  if (node.has("masks")) node = node.with("masks", filter_items(node["masks"], usable_mask));
  // A masks list that ends up empty, or was never a list, is removed.
  if (node.has("masks") && (!node["masks"].is_array() || node["masks"].size() == 0)) node = node.without("masks");
  if (node.has("effects")) node = node.with("effects", normalise_effects(node["effects"], report));
  if (node.has("geometryEffects")) node = node.with("geometryEffects", geometry_effects(node["geometryEffects"], report));
  node = appearance(node, kind == "group");
  if (kind == "path" && node.has("qr")) node = node.with("qr", qr_record(node["qr"]));
  if (kind == "text" && node.has("warp")) {
    const Value warp = warp_record(node["warp"]);
    node = warp.is_null() ? node.without("warp") : node.with("warp", warp);
  }
  if (kind == "text" && node.has("frameOpts")) {
    const Value opts = frame_opts_record(node["frameOpts"]);
    node = opts.is_null() ? node.without("frameOpts") : node.with("frameOpts", opts);
  }
  if (kind == "reference") {
    if (node.has("overrides"))
      node = node.with("overrides", map_fields(node["overrides"], [&](const std::string&, const Value& o) {
        Value v = appearance(o);
        if (v.has("effects")) v = v.with("effects", normalise_effects(v["effects"], report));
        return v;
      }));
    if (node.has("size")) {
      Value size = node["size"];
      for (const char* k : {"w", "h"})
        if (size.has(k) && !(size[k].is_finite() && size[k].as_number() >= 0)) size = size.without(k);
      node = size.is_object() ? node.with("size", size) : node.without("size");
    }
  } else if (kind != "raster" && node.has("size")) {
    node = node.without("size");  // only instances keep a {w, h} size
  }
  return node;
}

Value surface_record(Value s) {
  s = keep_only_true(s, {"addedByFlow", "decorative"});
  if (s.has("label") && !find_label(s["label"].as_string())) s = s.without("label");
  if (s.has("altText")) s = s.with("altText", cut_utf16(s["altText"], kMaxAltText));
  // Master overrides get the same paint repairs as node appearances.
  if (s["masterOverrides"].is_object())
    s = s.with("masterOverrides", map_fields(s["masterOverrides"], [](const std::string&, const Value& o) {
      return appearance(o);
    }));
  return s;
}

Value story_record(Value story) {
  story = keep_only_true(story, {"mainText"});
  return story.with("paragraphs", map_items(story["paragraphs"], [](const Value& p) {
    // Each run's overrides are repaired like node appearances, so character-level paints follow
    // the same rules.
    return p.with("runs", map_items(p["runs"], [](const Value& run) {
      return run["overrides"].is_object() ? run.with("overrides", appearance(run["overrides"])) : run;
    }));
  }));
}

Value asset_record(Value asset) {
  if (asset.has("deep")) {
    const Value& deep = asset["deep"];
    const double depth = deep["depth"].as_number();
    // Deep pixel data is kept only at depth 16 or 32, with dimensions equal to the asset's and
    // string data and base.
    const bool ok = (depth == 16 || depth == 32) && deep["w"].is_finite() && deep["h"].is_finite() &&
                    deep["w"].as_number() == asset["w"].as_number() && deep["h"].as_number() == asset["h"].as_number() &&
                    deep["data"].is_string() && deep["base"].is_string();
    if (!ok) asset = asset.without("deep");
  }
  if (asset["link"].has("crop")) {
    const Value& crop = asset["link"]["crop"];
    const Value& of = crop["of"];
    auto num = [](const Value& v) { return v.is_finite() ? v.as_number() : NAN; };
    const double x = num(crop["x"]), y = num(crop["y"]), w = num(crop["w"]), h = num(crop["h"]);
    const double ow = num(of["w"]), oh = num(of["h"]);
    // Non-finite numbers became NaN and fail every comparison, so any missing number drops the
    // crop. So does a crop leaving its source: x=10, w=100 in a source 100 wide ends at 110 and is
    // dropped.
    const bool ok = w > 0 && h > 0 && ow > 0 && oh > 0 && x >= 0 && y >= 0 && x + w <= ow && y + h <= oh;
    if (!ok) asset = asset.with("link", asset["link"].without("crop"));
  }
  return asset;
}

// True only when id is a string and some style in the list has that id.
bool names_style(const Value& styles, const Value& id) {
  if (!id.is_string()) return false;
  for (const auto& s : styles.items())
    if (s["id"].as_string() == id.as_string()) return true;
  return false;
}

Value annotations_record(const Value& annotations, const Value& doc) {
  std::unordered_set<std::string> surface_ids, sampler_ids;
  for (const auto& s : doc["surfaces"].items()) surface_ids.insert(s["id"].as_string());
  std::unordered_map<std::string, size_t> per_surface;
  std::vector<Value> kept;
  for (const auto& sampler : annotations["samplers"].items()) {
    const std::string& id = sampler["id"].as_string();
    const std::string& surface = sampler["surfaceId"].as_string();
    // A sampler needs an id, a surface that exists and finite x and y.
    if (id.empty() || !surface_ids.count(surface) || !sampler["x"].is_finite() || !sampler["y"].is_finite()) continue;
    // The per-surface limit is checked first, so a sampler rejected for the limit does not reserve
    // its id. A second sampler with the same id is dropped.
    if (per_surface[surface] >= kMaxSamplersPerSurface || !sampler_ids.insert(id).second) continue;
    ++per_surface[surface];
    Value s = sampler;
    // Size is kept only as 3 or 5.
    if (s.has("size") && s["size"].as_number() != 3 && s["size"].as_number() != 5) s = s.without("size");
    kept.push_back(s);
  }
  // With no sampler left, null is returned and the caller removes the annotations.
  if (kept.empty()) return Value();
  return annotations.with("samplers", Value::array(std::move(kept)));
}

}  // namespace

Value normalise_effects(const Value& effects, NormaliseReport* report) {
  // A value that is not an array becomes an empty array.
  if (!effects.is_array()) return Value::empty_array();
  std::vector<Value> out;
  bool changed = false;
  for (const auto& e : effects.items()) {
    if (!e.is_object() || !e["type"].is_string()) {
      changed = true;
      if (report) ++report->effects_dropped;
      continue;
    }
    const std::string& type = e["type"].as_string();
    Value effect = e;
    // Listed effect types are rebuilt field by field and may be dropped whole; the others only
    // lose a non-true hidden flag and an invalid color.
    if (std::find(kRebuiltEffects.begin(), kRebuiltEffects.end(), type) != kRebuiltEffects.end()) {
      auto rebuilt = rebuild_effect(e);
      if (!rebuilt) {
        changed = true;
        if (report) ++report->effects_dropped;
        continue;
      }
      effect = *rebuilt;
    } else {
      effect = keep_only_true(effect, {"hidden"});
      effect = keep_hex6(effect, "color");
    }
    // useLight is kept only when true and only on the four shadow and bevel types.
    if (effect.has("useLight") &&
        !(effect["useLight"].is_true() && one_of(type, {"shadow", "innerShadow", "bevelEmboss", "castShadow"})))
      effect = effect.without("useLight");
    // space is kept only as "plane" on shadow and outerGlow.
    if (effect.has("space") && !(effect["space"].as_string() == "plane" && one_of(type, {"shadow", "outerGlow"})))
      effect = effect.without("space");
    changed |= !effect.same(e);
    out.push_back(std::move(effect));
  }
  // When no effect was dropped or altered, the original value is returned unchanged.
  return changed ? Value::array(std::move(out)) : effects;
}

Value normalise_text_warp(const Value& warp) { return warp.is_object() ? warp_record(warp) : Value(); }

Value normalise_light(const Value& light) { return light.is_object() ? light_record(light) : Value(); }

Value normalise_node(const Value& node, NormaliseReport* report) {
  if (!node.is_object()) return node;
  return node_record(node, report);
}

Value normalise_document(const Value& input, NormaliseReport* report) {
  const Value empty = empty_document();
  Value doc = input.is_object() ? input : empty;

  // Collections of the wrong shape are replaced by empty ones; lineBreaks is not filled,
  // because its absence selects the earlier line-breaking rules.
  for (const auto& [key, value] : empty.fields()) {
    if (key == "lineBreaks") continue;
    // A collection whose value type differs from the empty document's is replaced by the empty
    // one.
    if (doc[key].type() != value.type()) doc = doc.with(key, value);
  }

  doc = doc.with("nodes", map_fields(doc["nodes"], [&](const std::string& id, const Value& node) {
    Value n = normalise_node(node, report);
    // Each node's id is set to the key it is stored under; non-record entries are passed through
    // here and removed just below.
    return n["id"].as_string() == id || !n.is_object() ? n : n.with("id", id);
  }));
  // Entries that are not records at all cannot be repaired into nodes.
  if (std::any_of(doc["nodes"].fields().begin(), doc["nodes"].fields().end(),
                  [](const auto& entry) { return !entry.second.is_object(); })) {
    ObjectBuilder nodes;
    for (const auto& [id, node] : doc["nodes"].fields())
      if (node.is_object()) nodes.set(id, node);
    doc = doc.with("nodes", nodes.build());
  }

  // Entries that are not objects are left as they are in surfaces, stories, assets, swatches and
  // brushes.
  doc = doc.with("surfaces", map_items(doc["surfaces"], [](const Value& s) {
    return s.is_object() ? surface_record(s) : s;
  }));
  doc = doc.with("flows", map_items(doc["flows"], [](const Value& f) { return keep_only_true(f, {"followText"}); }));
  doc = doc.with("stories", map_fields(doc["stories"], [](const std::string&, const Value& s) {
    return s.is_object() ? story_record(s) : s;
  }));
  doc = doc.with("assets", map_fields(doc["assets"], [](const std::string& id, const Value& a) {
    if (!a.is_object()) return a;
    Value asset = asset_record(a);
    // Each asset's id is set to the key it is stored under, as with nodes.
    return asset["id"].as_string() == id ? asset : asset.with("id", id);
  }));
  doc = doc.with("swatches", map_items(doc["swatches"], [](const Value& s) {
    if (!s.is_object()) return s;
    // The swatch colour is parsed and written back in stored form, so an unreadable colour becomes
    // the opaque fallback grey.
    Value swatch = s.has("color") ? s.with("color", to_value(parse_colour(s["color"]))) : s;
    return paint_field(swatch, "paint");
  }));
  doc = doc.with("objectStyles", map_items(doc["objectStyles"], [&](const Value& s) {
    Value style = appearance(s);
    if (style.has("effects")) style = style.with("effects", normalise_effects(style["effects"], report));
    if (style.has("geometryEffects")) style = style.with("geometryEffects", geometry_effects(style["geometryEffects"], report));
    return style;
  }));
  doc = doc.with("characterStyles", map_items(doc["characterStyles"], [](const Value& s) {
    return s["attrs"].is_object() ? s.with("attrs", appearance(s["attrs"])) : s;
  }));
  doc = doc.with("paragraphStyles", map_items(doc["paragraphStyles"], [](const Value& s) {
    Value style = s["charAttrs"].is_object() ? s.with("charAttrs", appearance(s["charAttrs"])) : s;
    // A GREP style needs a pattern and the character style it applies.
    if (style.has("grepStyles"))
      style = style["grepStyles"].is_array()
                  ? style.with("grepStyles", filter_items(style["grepStyles"], [](const Value& g) {
                      return g["charStyleRef"].is_string() && g["pattern"].is_string();
                    }))
                  : style.without("grepStyles");
    return normalise_nested_styles(style);
  }));
  doc = doc.with("brushes", map_items(doc["brushes"], [](const Value& b) {
    if (!b.is_object()) return b;
    // The brush is normalised first, then its paints are repaired.
    return appearance(normalise_brush(b));
  }));

  if (doc["proofing"].is_object() && doc["proofing"].has("hyphenationExceptions"))
    doc = doc.with("proofing", doc["proofing"].with("hyphenationExceptions",
                                                    normalise_hyphenation_exceptions(doc["proofing"]["hyphenationExceptions"])));
  if (doc.has("lineBreaks")) {
    const Value& lb = doc["lineBreaks"];
    // A finite value of 2 or more is stored as 2, so 3 becomes 2. Anything below 2 or not a number
    // is removed.
    doc = lb.is_finite() && lb.as_number() >= 2 ? (lb.as_number() == 2 ? doc : doc.with("lineBreaks", 2))
                                                 : doc.without("lineBreaks");
  }
  // A depth other than 16 or 32 is removed.
  if (doc.has("depth") && doc["depth"].as_number() != 16 && doc["depth"].as_number() != 32) doc = doc.without("depth");
  // Only blackOverprints is checked here; other keys in the colour settings are kept.
  if (doc.has("color")) doc = doc.with("color", keep_only_true(doc["color"], {"blackOverprints"}));
  if (doc.has("light")) doc = doc["light"].is_object() ? doc.with("light", light_record(doc["light"])) : doc.without("light");
  // An empty or non-object bevelProfiles is removed.
  if (doc.has("bevelProfiles") && (!doc["bevelProfiles"].is_object() || doc["bevelProfiles"].size() == 0))
    doc = doc.without("bevelProfiles");
  // Default style ids are checked after the style lists are repaired, and are removed when they
  // name no existing style.
  if (doc.has("defaultObjectStyleId") && !names_style(doc["objectStyles"], doc["defaultObjectStyleId"]))
    doc = doc.without("defaultObjectStyleId");
  if (doc.has("defaultParagraphStyleId") && !names_style(doc["paragraphStyles"], doc["defaultParagraphStyleId"]))
    doc = doc.without("defaultParagraphStyleId");
  // Samplers are checked against the repaired surface list.
  if (doc.has("annotations")) {
    const Value a = annotations_record(doc["annotations"], doc);
    doc = a.is_null() ? doc.without("annotations") : doc.with("annotations", a);
  }
  return doc;
}

}  // namespace zarv::document
