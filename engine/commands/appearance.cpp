// Node appearance and geometry, image layer fields and text frame fields: commands that set
// one field of one node.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "base/json.h"
#include "base/value_ops.h"
#include "commands/kernel_impl.h"
#include "document/colour.h"
#include "document/normalise.h"
#include "document/paint.h"
#include "document/records.h"

namespace zarv::commands::detail {
namespace {

using Convert = std::function<Result(const Value& value, const Value& record, const Value& doc)>;
using Deletes = std::function<bool(const Value&)>;
using Applies = std::function<bool(const Value&)>;

// Bundles the settings for one single-field node command. The registrations below fill it
// positionally, so the member order is part of every call site: cmd_key, field, label, applies,
// convert, deletes, keep_null. Reordering the members would silently rebind arguments.
struct NodeField {
  std::string cmd_key, field;
  LabelFn label;
  Applies applies = nullptr;
  Convert convert = nullptr;
  Deletes deletes = nullptr;
  // Only setFill and setStroke set this to true. It is passed through to the FieldRule unchanged.
  bool keep_null = false;
  // No registration overrides this, so every node_field command reads its node id from "nodeId".
  std::string id_key = "nodeId";
};

// Copies every NodeField setting into a FieldRule and hands it to field_setter with a node target
// built from id_key. A new NodeField member has no effect unless it is copied here too.
Handler node_field(NodeField f) {
  FieldRule rule;
  rule.cmd_key = f.cmd_key;
  rule.field = f.field;
  rule.applies = f.applies;
  rule.convert = f.convert;
  rule.deletes = f.deletes;
  rule.keep_null = f.keep_null;
  rule.label = f.label;
  return field_setter(node_target(f.id_key), rule);
}

// A value of the wrong shape leaves the field as it is.
Result keep(const Value& record, const std::string& field) { return ok(record[field]); }

Convert clamp01(std::string field) {
  return [field](const Value& v, const Value& rec, const Value&) {
    if (v.is_null()) return ok(v);
    if (!v.is_finite()) return keep(rec, field);
    return ok(Value(std::clamp(v.as_number(), 0.0, 1.0)));
  };
}

// Null always passes, so any field built with this can be cleared. Other values must satisfy
// valid. A failing value returns the record's current field, so the command leaves the field
// unchanged instead of refusing.
Convert only_if(std::string field, std::function<bool(const Value&)> valid) {
  return [field, valid](const Value& v, const Value& rec, const Value&) {
    if (v.is_null() || valid(v)) return ok(v);
    return keep(rec, field);
  };
}

// Flags stored only when true.
Convert flag() {
  // Anything other than true, including false, numbers and strings, becomes the empty Value.
  return [](const Value& v, const Value&, const Value&) { return ok(v.is_true() ? Value(true) : Value()); };
}

// Non-objects such as null come back as given. Objects get their nested paint normalised with ctx,
// and lose gradientMode unless it is exactly "along". Path strokes use the default context, while
// group frame strokes pass {true}.
Value normalise_stroke(const Value& stroke, const document::PaintContext& ctx = {}) {
  if (!stroke.is_object()) return stroke;
  Value s = stroke;
  if (s["paint"].is_object()) s = s.with("paint", document::normalise_paint(s["paint"], ctx));
  if (s.has("gradientMode") && s["gradientMode"].as_string() != "along") s = s.without("gradientMode");
  return s;
}

// Paints stored on a path never keep a pattern's `fit`: it means something on frame fills only.
Convert paint_value() {
  return [](const Value& v, const Value& rec, const Value&) {
    // Objects are normalised and null passes. Any other shape keeps the current "fill", so this
    // converter fits only a command whose record field is "fill".
    if (v.is_null() || v.is_object()) return ok(v.is_object() ? document::normalise_paint(v) : v);
    return keep(rec, "fill");
  };
}

Convert stroke_value() {
  return [](const Value& v, const Value& rec, const Value&) {
    // Null and objects both go through normalise_stroke, which returns null unchanged.
    if (v.is_null() || v.is_object()) return ok(normalise_stroke(v));
    // The field name is fixed to "stroke", matching setStroke's record field.
    return keep(rec, "stroke");
  };
}

// Non-object items are kept in the list as they are. Only objects are normalised, with ctx telling
// normalise_paint whether this is a frame paint ({true}) or a path paint ({}).
Value paint_list(const Value& list, const document::PaintContext& ctx) {
  return map_items(list, [&](const Value& p) { return p.is_object() ? document::normalise_paint(p, ctx) : p; });
}

Value stroke_list(const Value& list, const document::PaintContext& ctx) {
  return map_items(list, [&](const Value& s) { return normalise_stroke(s, ctx); });
}

// --- setFills and setStrokes: a path's lists, or a group's frame ---------------------------

bool single_plain_solid(const Value& p) {
  // True only for a visible solid paint whose opacity is absent or exactly 1, with no geometry
  // effects, and whose colour parses as sRGB at alpha 1. An opacity that is present but not a
  // number reads as 0 here, so it fails the check.
  if (p["type"].as_string() != "solid" || p["hidden"].is_true()) return false;
  if (p.has("opacity") && p["opacity"].as_number(0) != 1) return false;
  if (p.has("geometryEffects") && p["geometryEffects"].size() > 0) return false;
  const document::Colour c = document::parse_colour(p["color"]);
  return c.space == "srgb" && c.alpha == 1;
}

// Alpha is forced to 1 before conversion, so the six-digit hex keeps only the colour channels.
Value solid_hex(const Value& p) {
  document::Colour c = document::parse_colour(p["color"]);
  c.alpha = 1;
  return Value(document::to_hex6(c));
}

// Null or an empty list removes frameFills and leaves background alone. A list holding one plain
// solid collapses to just a background hex. Otherwise the list is stored, and background mirrors
// the solid when exactly one solid is in it. Example: [solid red, gradient] stores both and sets
// background to red, while [solid, solid] or [gradient] removes background. The count looks only
// at type, so hidden or translucent solids count too.
Value frame_fills(const Value& group, const Value& fills) {
  if (fills.is_null() || is_empty_container(fills)) return group.without("frameFills");
  const Value list = paint_list(fills, {true});
  if (list.size() == 1 && single_plain_solid(list.at(0)))
    return group.with("background", solid_hex(list.at(0))).without("frameFills");
  Value out = group.with("frameFills", list);
  const Value* solid = nullptr;
  int solids = 0;
  for (const auto& p : list.items())
    if (p["type"].as_string() == "solid") {
      ++solids;
      solid = &p;
    }
  return solids == 1 ? out.with("background", solid_hex(*solid)) : out.without("background");
}

// Only null removes the field here. An empty array is stored as is, unlike the group paths, which
// treat an empty list as removal.
Value path_list(const Value& path, const std::string& field, const Value& list, bool strokes) {
  if (list.is_null()) return path.without(field);
  return path.with(field, strokes ? stroke_list(list, {}) : paint_list(list, {}));
}

// Null or an empty list removes frameStrokes. Otherwise each stroke is normalised with the frame
// context.
Value group_strokes(const Value& group, const Value& list) {
  if (list.is_null() || is_empty_container(list)) return group.without("frameStrokes");
  return group.with("frameStrokes", stroke_list(list, {true}));
}

// A value that is neither null nor an array leaves the record unchanged, and so do kinds other
// than path and group. cmd's "at" goes to place_keys last, after every key has been written.
Value apply_list(const Value& rec, const Value& cmd, bool strokes) {
  const std::string& kind = rec["kind"].as_string();
  const Value& list = cmd[strokes ? "strokes" : "fills"];
  if (!list.is_null() && !list.is_array()) return rec;
  Value out = rec;
  if (kind == "path") out = path_list(rec, strokes ? "strokes" : "fills", list, strokes);
  else if (kind == "group") {
    // Runs before the background override below, so a background carried by the command wins over
    // the one frame_fills derived.
    out = strokes ? group_strokes(rec, list) : frame_fills(rec, list);
    // An undo of a frame fill change puts the background back as it was.
    if (!strokes && cmd.has("background")) out = put(out, "background", cmd["background"]);
  }
  return place_keys(out, cmd["at"]);
}

// apply ignores a missing node, but invert fails on one. invert copies the node's current list
// into the command's own fills/strokes key, even for groups, where it is stored as
// frameFills/frameStrokes, so the undo runs back through apply_list.
Handler list_setter(bool strokes) {
  Handler h;
  h.apply = [strokes](const Value& doc, const Value& cmd) {
    const Value& rec = node(doc, str(cmd, "nodeId"));
    if (!rec.is_object()) return ok(doc);
    return ok(with_node(doc, str(cmd, "nodeId"), apply_list(rec, cmd, strokes)));
  };
  h.invert = [strokes](const Value& doc, const Value& cmd) {
    const Value& rec = node(doc, str(cmd, "nodeId"));
    if (!rec.is_object()) return fail(str(cmd, "type") + ": no node " + str(cmd, "nodeId"));
    const std::string& kind = rec["kind"].as_string();
    // The forward command's background is dropped here. For group fills, the record's current
    // background is added back below, so the undo restores the old value rather than repeating the
    // new one.
    Value inv = bare(cmd).without("background");
    // Matches apply_list, which changes only paths and groups, so any other kind gets the bare
    // command back.
    if (kind != "path" && kind != "group") return ok(inv);
    const std::string field = kind == "path" ? (strokes ? "strokes" : "fills") : (strokes ? "frameStrokes" : "frameFills");
    inv = inv.with(strokes ? "strokes" : "fills", rec[field]);
    std::vector<std::string> keys{field};
    if (kind == "group" && !strokes) {
      inv = inv.with("background", rec["background"]);
      keys.push_back("background");
    }
    // placement compares the record with the result of re-running the forward change, for the
    // touched keys. That lets the undo's "at" put them back at their old positions.
    const Value at = placement(rec, apply_list(rec, bare(cmd), strokes), keys);
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = fixed(strokes ? "Appearance — Strokes" : "Appearance — Fills");
  return h;
}

// --- setGeometry ---------------------------------------------------------------------------------

constexpr std::array<const char*, 3> kLiveShapes = {"ellipse", "arc", "polygon"};

// A text node takes the geometry as its frame. A path replaces its geometry and drops any ellipse,
// arc and polygon records, so it no longer carries live-shape parameters beside hand-edited
// geometry. A non-object geometry or any other kind leaves the record unchanged.
Value set_geometry(const Value& rec, const Value& cmd) {
  const Value& g = cmd["geometry"];
  if (!g.is_object()) return rec;
  const std::string& kind = rec["kind"].as_string();
  if (kind == "text") return rec.with("frame", g);
  if (kind != "path") return rec;
  Value out = rec.with("geometry", g);
  for (const char* k : kLiveShapes) out = out.without(k);
  return out;
}

Result apply_geometry(const Value& doc, const Value& cmd) {
  const Value& rec = node(doc, str(cmd, "nodeId"));
  if (!rec.is_object()) return ok(doc);
  return ok(with_node(doc, str(cmd, "nodeId"), set_geometry(rec, cmd)));
}

// For text, the old frame goes back under the "geometry" key, so the undo passes through
// set_geometry's text branch again.
Result invert_geometry(const Value& doc, const Value& cmd) {
  const Value& rec = node(doc, str(cmd, "nodeId"));
  if (!rec.is_object()) return fail("setGeometry: no node " + str(cmd, "nodeId"));
  const std::string& kind = rec["kind"].as_string();
  Value inv = bare(cmd);
  if (kind == "text") return ok(inv.with("geometry", rec["frame"]));
  // A non-object geometry made apply a no-op, so the bare command is enough to invert it.
  if (kind != "path" || !cmd["geometry"].is_object()) return ok(inv);
  inv = inv.with("geometry", rec["geometry"]);
  // The live shape records go back in the order they stood, so each lands in its place.
  std::vector<std::pair<int64_t, Value>> shapes;
  // Maps each live-shape record key to the command that restores it.
  static const std::map<std::string, std::string> kTypes = {
      {"ellipse", "setEllipse"}, {"arc", "setArc"}, {"polygon", "setPolygon"}};
  for (const char* k : kLiveShapes)
    if (rec.has(k))
      shapes.emplace_back(static_cast<int64_t>(key_index(rec, k).as_number()),
                          Value::object({{"type", kTypes.at(k)},
                                         {"nodeId", str(cmd, "nodeId")},
                                         {k, rec[k]},
                                         {"at", Value::object({{k, key_index(rec, k)}})}}));
  if (shapes.empty()) return ok(inv);
  // Sorted by each shape's key index, e.g. ellipse at index 3 comes before polygon at index 5.
  std::sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The geometry command must come first. If it ran after the shape commands, set_geometry would
  // strip the shapes it had just restored.
  std::vector<Value> cmds{inv};
  for (auto& s : shapes) cmds.push_back(std::move(s.second));
  return ok(compound(std::move(cmds), "Edit Path"));
}

// --- setAnchorCornerRadius ------------------------------------------------------------------

struct AnchorRef {
  // found is false when the command doesn't point at an existing anchor object. sub and idx hold
  // the checked indices, and anchor holds the value found there.
  bool found = false;
  size_t sub = 0, idx = 0;
  Value anchor;
};

// Needs a path and finite sub and idx. Negative values and values of 1e9 or more are rejected, so
// the size_t casts stay defined. Fractions truncate, e.g. sub 1.7 reads subpath 1. If the lookup
// doesn't yield an object, found stays false.
AnchorRef find_anchor(const Value& rec, const Value& cmd) {
  AnchorRef a;
  if (rec["kind"].as_string() != "path" || !cmd["sub"].is_finite() || !cmd["idx"].is_finite()) return a;
  const double sub = cmd["sub"].as_number(), idx = cmd["idx"].as_number();
  if (sub < 0 || idx < 0 || sub >= 1e9 || idx >= 1e9) return a;
  const Value& anchors = rec["geometry"]["subpaths"].at(static_cast<size_t>(sub))["anchors"];
  const Value& anchor = anchors.at(static_cast<size_t>(idx));
  if (!anchor.is_object()) return a;
  return AnchorRef{true, static_cast<size_t>(sub), static_cast<size_t>(idx), anchor};
}

// Rebuilds from the inside out: the anchors list, then the subpath, then the subpaths list, then
// the geometry. The record that comes back is new at every level.
Value put_anchor(const Value& rec, const AnchorRef& a, const Value& anchor) {
  const Value& g = rec["geometry"];
  const Value& sp = g["subpaths"].at(a.sub);
  const Value new_sp = sp.with("anchors", sp["anchors"].with_item(a.idx, anchor));
  return rec.with("geometry", g.with("subpaths", g["subpaths"].with_item(a.sub, new_sp)));
}

// Null removes the radius, a non-finite value leaves the anchor as is, and a negative radius
// clamps to 0 (e.g. -4 becomes 0) before place_keys applies cmd's "at".
Value anchor_radius(const Value& anchor, const Value& cmd) {
  const Value& r = cmd["cornerRadius"];
  if (r.is_null()) return anchor.without("cornerRadius");
  if (!r.is_finite()) return anchor;
  return place_keys(anchor.with("cornerRadius", std::max(0.0, r.as_number())), cmd["at"]);
}

// apply silently skips a node or anchor that isn't there. invert fails only on a missing node, and
// returns the bare command when the anchor can't be found.
Handler anchor_corner_radius() {
  Handler h;
  h.apply = [](const Value& doc, const Value& cmd) {
    const Value& rec = node(doc, str(cmd, "nodeId"));
    const AnchorRef a = find_anchor(rec, cmd);
    if (!a.found) return ok(doc);
    return ok(with_node(doc, str(cmd, "nodeId"), put_anchor(rec, a, anchor_radius(a.anchor, cmd))));
  };
  h.invert = [](const Value& doc, const Value& cmd) {
    const Value& rec = node(doc, str(cmd, "nodeId"));
    if (!rec.is_object()) return fail("setAnchorCornerRadius: no node " + str(cmd, "nodeId"));
    const AnchorRef a = find_anchor(rec, cmd);
    Value inv = bare(cmd);
    if (!a.found) return ok(inv);
    // An absent radius reads as null here, which makes the undo remove the field again.
    inv = inv.with("cornerRadius", a.anchor["cornerRadius"]);
    const Value at = placement(a.anchor, anchor_radius(a.anchor, bare(cmd)), {"cornerRadius"});
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = fixed("Anchor Corner Radius");
  return h;
}

// --- setPrintAttribute, setAltText ---------------------------------------------------------------

bool print_key(const std::string& key) {
  // Only these three keys are accepted. Any other key makes apply a no-op and invert return the
  // bare command.
  return key == "nonprinting" || key == "overprintFill" || key == "overprintStroke";
}

Handler print_attribute() {
  Handler h;
  h.apply = [](const Value& doc, const Value& cmd) {
    const Value& rec = node(doc, str(cmd, "nodeId"));
    const std::string& key = str(cmd, "key");
    if (!rec.is_object() || !print_key(key)) return ok(doc);
    // Anything other than a true "on" removes the key rather than storing false.
    const Value out = cmd["on"].is_true() ? put(rec, key, true, cmd["at"]) : rec.without(key);
    return ok(with_node(doc, str(cmd, "nodeId"), out));
  };
  h.invert = [](const Value& doc, const Value& cmd) {
    const Value& rec = node(doc, str(cmd, "nodeId"));
    if (!rec.is_object()) return fail("setPrintAttribute: no node " + str(cmd, "nodeId"));
    const std::string& key = str(cmd, "key");
    Value inv = bare(cmd);
    if (!print_key(key)) return ok(inv);
    // The undo's "at" is added only when the forward command removes a key that is present, so
    // re-adding it lands at its old index.
    inv = inv.with("on", rec[key].is_true());
    if (rec.has(key) && !cmd["on"].is_true()) inv = inv.with("at", Value::object({{key, key_index(rec, key)}}));
    return ok(inv);
  };
  // Any key other than the two overprint ones is labelled Nonprinting, including keys print_key
  // rejects.
  h.label = [](const Value& cmd) {
    const std::string& key = str(cmd, "key");
    if (key == "overprintFill") return std::string("Overprint Fill");
    if (key == "overprintStroke") return std::string("Overprint Stroke");
    return std::string("Nonprinting");
  };
  return h;
}

// A non-string or empty altText removes the field. decorative is stored only when true, otherwise
// removed. Both changes are placed by cmd's "at" last.
Value alt_text(const Value& rec, const Value& cmd) {
  const Value& text = cmd["altText"];
  Value out = text.is_string() && !text.as_string().empty() ? rec.with("altText", text) : rec.without("altText");
  out = cmd["decorative"].is_true() ? out.with("decorative", true) : out.without("decorative");
  return place_keys(out, cmd["at"]);
}

Handler set_alt_text() {
  // Names a node or a surface.
  auto target = [](const Value& cmd) { return cmd["nodeId"].is_string() ? node_target() : surface_target(); };
  Handler h;
  // The target is chosen again for each call from the command itself, so apply and invert always
  // agree on node versus surface.
  h.apply = [target](const Value& doc, const Value& cmd) {
    const Target t = target(cmd);
    const Value rec = t.get(doc, cmd);
    if (!rec.is_object()) return ok(doc);
    return ok(t.put(doc, cmd, alt_text(rec, cmd)));
  };
  h.invert = [target](const Value& doc, const Value& cmd) {
    const Target t = target(cmd);
    const Value rec = t.get(doc, cmd);
    if (!rec.is_object()) return fail("setAltText: no " + t.what + " " + str(cmd, t.id_key));
    // An empty string stands for absent alt text, which alt_text turns back into removal on undo.
    Value inv = bare(cmd).with("altText", rec["altText"].is_string() ? rec["altText"] : Value("")).with(
        "decorative", rec["decorative"].is_true());
    const Value at = placement(rec, alt_text(rec, bare(cmd)), {"altText", "decorative"});
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = fixed("Alt Text");
  return h;
}

// --- Validation -------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 13> kGeometryEffects = {
    "freeDistort", "puckerBloat",   "roughen",      "transform",       "tweak",    "twist",   "zigZag",
    "offsetPath",  "outlineStroke", "roundCorners", "backgroundShape", "scribble", "halftone"};

// Null or an empty list clears the field. Anything else must be an array on a path, text or group
// node. Each entry must be an object with a listed type, and outlineStroke and roundCorners are
// allowed on paths only. A hidden value that isn't true is dropped. A single non-finite number
// refuses the whole list, e.g. {type: "twist", angle: NaN} gives "twist angle must be a finite
// number".
Result geometry_effects(const Value& v, const Value& rec, const Value&) {
  if (v.is_null() || is_empty_container(v)) return ok(Value());
  auto refused = [](const std::string& reason) { return refuse("setGeometryEffects: " + reason); };
  if (!v.is_array()) return refused("the effects must be a list");
  const std::string& kind = rec["kind"].as_string();
  if (kind != "path" && kind != "text" && kind != "group")
    return refused("shape effects apply to paths, text and groups, not to " + kind + " layers");
  std::vector<Value> out;
  for (const auto& e : v.items()) {
    const std::string& type = e["type"].as_string();
    if (!e.is_object() || std::find(kGeometryEffects.begin(), kGeometryEffects.end(), type) == kGeometryEffects.end())
      return refused("\"" + (type.empty() ? to_json(e) : type) + "\" is not a shape effect");
    if ((type == "outlineStroke" || type == "roundCorners") && kind != "path")
      return refused(type + " applies to paths only");
    Value entry = e;
    if (entry.has("hidden") && !entry["hidden"].is_true()) entry = entry.without("hidden");
    for (const auto& [key, value] : entry.fields())
      if (value.is_number() && !value.is_finite()) return refused(type + " " + key + " must be a finite number");
    out.push_back(entry);
  }
  return ok(Value::array(std::move(out)));
}

// Null clears the warp. Otherwise the value must be a record whose bend and distortions, when
// present, are finite. normalise_text_warp returns null for a style it doesn't know, and that is
// refused with the style name.
Result text_warp(const Value& v, const Value&, const Value&) {
  if (v.is_null()) return ok(v);
  if (!v.is_object()) return refuse("setTextWarp: the warp must be a record");
  for (const char* key : {"bend", "distortH", "distortV"})
    if (v.has(key) && !v[key].is_finite()) return refuse("setTextWarp: bend and distortions must be finite numbers");
  const Value w = document::normalise_text_warp(v);
  if (w.is_null()) return refuse("setTextWarp: \"" + v["style"].as_string() + "\" is not a warp style");
  return ok(w);
}

// A thread never leads back to where it started.
Result text_next(const Value& v, const Value& rec, const Value& doc) {
  // Null unthreads the frame, and a non-string keeps the current link.
  if (v.is_null()) return ok(v);
  if (!v.is_string()) return keep(rec, "next");
  const std::string& self = rec["id"].as_string();
  const std::string& next = v.as_string();
  // The target must be another node of kind text. A missing id reads as a non-text kind and is
  // refused the same way.
  if (next == self || node(doc, next)["kind"].as_string() != "text")
    return refuse("A text frame can only be threaded to another text frame.");
  std::string current = next;
  // Walks the chain from the new target through each "next" link. Reaching a frame without one
  // accepts; reaching self refuses. Example: setting A.next = B while B→C and C→A walks B, then C,
  // then meets A and refuses. The walk is capped at the node count plus one, so a chain that loops
  // elsewhere also ends in refusal.
  for (size_t steps = 0; steps <= doc["nodes"].size(); ++steps) {
    const Value& n = node(doc, current);
    if (!n["next"].is_string()) return ok(v);
    current = n["next"].as_string();
    if (current == self) return refuse("Text frames can’t be threaded in a loop.");
  }
  return refuse("Text frames can’t be threaded in a loop.");
}

// A label name find_label doesn't know, including an empty one, gives "Clear Label Color".
std::string label_colour(const Value& cmd) {
  const auto* l = document::find_label(cmd["label"].as_string());
  return l ? "Label Color: " + std::string(l->name) : std::string("Clear Label Color");
}

}  // namespace

// Fills the command table. path, raster and text restrict a command to nodes of that kind. empty
// is shared by setMaskStack, setVariableBindings, setRasterChannels, setEraseStrokes and
// setTextTouchType.
void register_appearance(Table& t) {
  const Applies path = kind_is({"path"});
  const Applies raster = kind_is({"raster"});
  const Applies text = kind_is({"text"});
  const Deletes empty = delete_if_null_or_empty();

  // Only values read_affine can parse are stored, and null passes through.
  t["setTransform"] = node_scoped(node_field(
      {"transform", "transform", fixed("Move / Transform"), nullptr,
       only_if("transform", [](const Value& v) { return document::read_affine(v).has_value(); })}));
  t["setGeometry"] = node_scoped(Handler{apply_geometry, invert_geometry, fixed("Edit Path")});
  // Paths only, with keep_null set. paint_value normalises the paint and keeps the fill for a
  // value of the wrong shape.
  t["setFill"] = node_scoped(node_field({"fill", "fill", fixed("Set Fill"), path, paint_value(), nullptr, true}));
  t["setStroke"] =
      node_scoped(node_field({"stroke", "stroke", fixed("Set Stroke"), path, stroke_value(), nullptr, true}));
  t["setFills"] = node_scoped(list_setter(false));
  t["setStrokes"] = node_scoped(list_setter(true));
  // Any node kind may take opacity, while fill opacity is limited to paths. Both are clamped into
  // 0..1.
  t["setOpacity"] = node_scoped(node_field({"opacity", "opacity", fixed("Opacity"), nullptr, clamp01("opacity")}));
  t["setFillOpacity"] =
      node_scoped(node_field({"fillOpacity", "fillOpacity", fixed("Fill Opacity"), path, clamp01("fillOpacity")}));
  t["setOpacityGradient"] = node_scoped(
      node_field({"gradient", "opacityGradient", by_value("gradient", "Opacity Gradient", "Remove Opacity Gradient")}));
  t["setVisible"] = node_scoped(node_field({"visible", "visible", fixed("Visibility"), nullptr,
                                            only_if("visible", [](const Value& v) { return v.is_bool(); })}));
  t["setLocked"] = node_scoped(node_field({"locked", "locked", fixed("Lock"), nullptr,
                                           only_if("locked", [](const Value& v) { return v.is_bool(); })}));
  t["setName"] = node_scoped(node_field({"name", "name", fixed("Rename"), nullptr,
                                         only_if("name", [](const Value& v) { return v.is_string(); })}));
  // Only label names find_label knows are accepted, and label_colour builds the undo label from
  // the same lookup.
  t["setLabel"] = node_scoped(node_field({"label", "label", label_colour, nullptr, only_if("label", [](const Value& v) {
                                            return document::find_label(v.as_string()) != nullptr;
                                          })}));
  t["setBlend"] = node_scoped(node_field(
      {"blend", "blend", fixed("Blend Mode"), nullptr,
       only_if("blend", [](const Value& v) { return document::is_blend_mode(v.as_string()); })}));
  // A non-array keeps the current effects, and an array is passed through normalise_effects.
  t["setEffects"] = node_scoped(node_field({"effects", "effects", fixed("Effects"), nullptr,
                                            [](const Value& v, const Value& rec, const Value&) {
                                              if (!v.is_array()) return keep(rec, "effects");
                                              return ok(document::normalise_effects(v));
                                            }}));
  // Reads the command's "effects" key but writes the record's geometryEffects. The command's own
  // label string is used when it has one.
  t["setGeometryEffects"] = node_scoped(node_field({"effects", "geometryEffects",
                                                    [](const Value& cmd) {
                                                      return cmd["label"].is_string() ? cmd["label"].as_string()
                                                                                      : std::string("Shape Effects");
                                                    },
                                                    nullptr, geometry_effects}));
  t["setMask"] = node_scoped(node_field({"mask", "mask", by_value("mask", "Apply Mask", "Remove Mask")}));
  t["setMaskStack"] = node_scoped(node_field({"masks", "masks", fixed("Mask Stack"), nullptr, nullptr, empty}));
  // The deletes predicate matches null and any radius of 0 or less, e.g. 0 or -3.
  t["setCornerRadius"] = node_scoped(node_field({"cornerRadius", "cornerRadius", fixed("Corner Radius"), path,
                                                 only_if("cornerRadius", [](const Value& v) { return v.is_finite(); }),
                                                 [](const Value& v) { return v.is_null() || v.as_number() <= 0; }}));
  // The deletes predicate matches null and "round".
  t["setCornerStyle"] = node_scoped(node_field({"cornerStyle", "cornerStyle", fixed("Corner Style"), path,
                                                only_if("cornerStyle", [](const Value& v) { return v.is_string(); }),
                                                [](const Value& v) { return v.is_null() || v.as_string() == "round"; }}));
  // Paths and groups only. Values are capped at 1 with no lower clamp, but the deletes predicate
  // matches null and anything of 0 or less, e.g. 1.5 becomes 1 and -0.2 is matched.
  t["setCornerSmoothing"] = node_field({"cornerSmoothing", "cornerSmoothing", fixed("Corner Smoothing"),
                                        kind_is({"path", "group"}),
                                        [](const Value& v, const Value& rec, const Value&) {
                                          if (v.is_null()) return ok(v);
                                          if (!v.is_finite()) return keep(rec, "cornerSmoothing");
                                          return ok(Value(std::min(1.0, v.as_number())));
                                        },
                                        [](const Value& v) { return v.is_null() || v.as_number() <= 0; }});
  // Live-shape records on paths. setGeometry drops all three when it replaces a path's geometry,
  // and its undo restores them through these commands.
  t["setArc"] = node_scoped(node_field({"arc", "arc", by_value("arc", "Arc", "Reset Arc"), path}));
  t["setEllipse"] =
      node_scoped(node_field({"ellipse", "ellipse", by_value("ellipse", "Ellipse", "Clear Ellipse"), path}));
  t["setPolygon"] =
      node_scoped(node_field({"polygon", "polygon", by_value("polygon", "Polygon", "Clear Polygon"), path}));
  t["setAnchorCornerRadius"] = node_scoped(anchor_corner_radius());
  t["setAppliedBrush"] = node_scoped(node_field(
      {"appliedBrush", "appliedBrush", by_value("appliedBrush", "Brush Appearance", "Remove Brush Appearance"), path}));
  t["setVectorExtrude"] = node_scoped(node_field({"extrude", "vectorExtrude", fixed("Flat Extrude"), path}));
  t["setSolid3d"] = node_scoped(node_field({"solid", "solid3d", by_value("solid", "3D", "Remove 3D"), path}));
  t["setSolidDecal"] = node_field({"decal", "solidDecal", by_value("decal", "Attach to Face", "Release from Face")});
  t["setTurn3d"] = node_field({"turn3d", "turn3d", by_value("turn3d", "Turn in 3D", "Remove 3D"), kind_is_not("group")});
  t["setNodePerspective"] = node_field({"perspective", "perspective", fixed("Edit Perspective")});
  t["setPrintAttribute"] = print_attribute();
  t["setAltText"] = set_alt_text();
  t["setObjectStyleRef"] =
      node_field({"styleId", "objectStyleRef", by_value("styleId", "Apply Object Style", "Clear Object Style")});
  t["setTextWrap"] = node_field({"wrap", "textWrap", by_value("wrap", "Wrap Text Around", "Remove Text Wrap")});
  t["setTextAnchor"] =
      node_field({"anchor", "textAnchor", by_value("anchor", "Anchor Object", "Release Anchored Object")});
  t["setNodeLayout"] = node_field({"layout", "layout", fixed("Auto Layout Sizing")});
  t["setVariableBindings"] =
      node_field({"bindings", "variableBindings", fixed("Variable Bindings"), nullptr, nullptr, empty});

  // Image layers.
  t["setLockAlpha"] = node_scoped(node_field({"lockAlpha", "lockAlpha", [](const Value& cmd) {
                                                return cmd["lockAlpha"].is_true() ? std::string("Lock Transparent Pixels")
                                                                                  : std::string("Unlock Transparent Pixels");
                                              },
                                              raster, flag()}));
  // Any node kind, with the same flag conversion as setLockAlpha.
  t["setClipToBelow"] = node_scoped(node_field({"clip", "clipToBelow", [](const Value& cmd) {
                                                  return cmd["clip"].is_true() ? std::string("Clip to Layer Below")
                                                                               : std::string("Release Clipping Mask");
                                                },
                                                nullptr, flag()}));
  // Null channel reads as the composite view, and any other value names the channel in the label.
  t["setRasterChannelView"] = node_scoped(node_field({"channel", "channelView",
                                                      [](const Value& cmd) {
                                                        return cmd["channel"].is_null()
                                                                   ? std::string("View Composite Channels")
                                                                   : "View " + str(cmd, "channel") + " Channel";
                                                      },
                                                      raster}));
  t["setRasterChannels"] =
      node_scoped(node_field({"channels", "channels", fixed("Edit Image Channels"), raster, nullptr, empty}));
  // The label reads "Clear Erase Mask" when the strokes are null or empty, otherwise "Erase".
  t["setEraseStrokes"] = node_scoped(node_field({"strokes", "eraseStrokes", [](const Value& cmd) {
                                                   return null_or_empty(cmd["strokes"]) ? std::string("Clear Erase Mask")
                                                                                        : std::string("Erase");
                                                 },
                                                 raster, nullptr, empty}));
  t["setConvertedSource"] =
      node_field({"source", "convertedSource", by_value("source", "Attach Editable Source", "Detach Editable Source")});
  t["setSmartSource"] = node_scoped(
      node_field({"smart", "smart", by_value("smart", "Smart Object", "Rasterize Smart Object"), raster}));
  t["setRawDevelop"] = node_scoped(node_field({"rawDevelop", "rawDevelop", fixed("Develop"), raster}));
  t["setPerspectiveCrop"] = node_scoped(node_field({"recipe", "perspectiveCrop", fixed("Perspective Crop"), raster}));
  t["setContentScale"] = node_scoped(node_field({"recipe", "contentScale", fixed("Content-Aware Scale"), raster}));

  // Text frames.
  t["setStoryRef"] = node_field({"storyRef", "storyRef", fixed("Link Story"), text,
                                 only_if("storyRef", [](const Value& v) { return v.is_string(); })});
  // text_next refuses self-links, non-text targets and any thread that would loop back to this
  // frame.
  t["setTextNext"] = node_field({"next", "next", by_value("next", "Thread Text", "Unthread Text"), text, text_next});
  t["setTextFrameOpts"] = node_field({"opts", "frameOpts", fixed("Text Frame Options"), text});
  // Null or "horizontal" is labelled Horizontal Type, and any other mode Vertical Type.
  t["setTextWritingMode"] = node_field({"mode", "writingMode", [](const Value& cmd) {
                                          const Value& m = cmd["mode"];
                                          return m.is_null() || m.as_string() == "horizontal" ? std::string("Horizontal Type")
                                                                                              : std::string("Vertical Type");
                                        },
                                        text});
  t["setTextTouchType"] = node_field({"transforms", "touchType", fixed("Touch Type"), text, nullptr, empty});
  t["setOnPath"] = node_field({"onPath", "onPath", by_value("onPath", "Type on Path", "Detach from Path"), text});
  // text_warp refuses a non-record, non-finite distortions and unknown styles, and stores the
  // normalised warp.
  t["setTextWarp"] = node_field({"warp", "warp", by_value("warp", "Warp Text", "Remove Warp"), text, text_warp});
}

}  // namespace zarv::commands::detail
