// Path operations on a selection: choosing sources, building the result node, one compound.
#include "vector/operations.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "document/records.h"
#include "document/tree.h"
#include "vector/outline.h"

namespace zarv::vector {

namespace {

// Refusal messages for the user. kNeedsSegment is also used when a positive offset comes out
// empty.
constexpr const char* kSelectShapes = "Select 2+ shapes, or a group of shapes";
constexpr const char* kGroupNeedsShapes = "The group needs 2+ shapes inside";
constexpr const char* kExpandFirst = "Expand the compound shape first";
constexpr const char* kReleaseMask = "Release the clipping mask first";
constexpr const char* kUnlockFirst = "Unlock the shapes first";
constexpr const char* kOneSurface = "Select shapes on one Surface";
constexpr const char* kSameGroup = "Select shapes in the same group";
constexpr const char* kSelectToOffset = "Select a path to offset";
constexpr const char* kNothingLeft = "Nothing is left at that inward offset \u2014 try a smaller amount";
constexpr const char* kNeedsSegment = "Offset Path needs a path with at least one segment";
constexpr const char* kCompoundSources = "Select two or more unlocked paths in the same group or Surface";
constexpr const char* kReleaseSource = "Select one unlocked compound path with multiple subpaths";

// ok stays false and command stays default, so a caller commits nothing.
Operation refused(std::string message) {
  Operation o;
  o.refusal = std::move(message);
  return o;
}

// All commands of one operation in a single labelled compound.
Value compound(std::vector<Value> commands, const std::string& label) {
  return Value::object({{"type", "compound"}, {"commands", Value::array(std::move(commands))}, {"label", label}});
}

const Value& node_of(const Value& doc, const std::string& id) { return doc["nodes"][id]; }
bool is_path(const Value& n) { return n.is_object() && n["kind"].as_string() == "path"; }
// Only an explicit false hides a node; a missing or non-bool field counts as visible.
bool visible(const Value& n) { return !(n["visible"].is_bool() && !n["visible"].as_bool()); }
bool locked(const Value& n) { return n["locked"].is_true(); }

// A missing or unreadable transform falls back to the default Matrix.
Matrix transform_of(const Value& n) { return document::read_affine(n["transform"]).value_or(Matrix{}); }

struct Source {
  std::string id;
  Value node;
  document::ParentRef parent;
};

// Where a result goes: the local space of `style` when its transform can be undone; else the
// parent's own space under the identity, rather than a mapping that cannot be taken back.
struct Placed {
  Geometry geometry;
  Matrix transform;
};
// The determinant is tested before inverting, so near-singular transforms also take the fallback.
// For example, with a uniform scale of 2 (determinant 4), the geometry is mapped by the inverse
// and the node keeps the scale, so its local coordinates halve.
Placed place(const Geometry& in_parent, const Value& style) {
  const Matrix m = transform_of(style);
  if (std::fabs(m.a * m.d - m.b * m.c) >= 1e-12)
    if (const auto inv = m.inverse()) return {transformed(in_parent, *inv), m};
  return {in_parent, Matrix{}};
}

// This drops the keys shape_outline reads to rebuild an outline (polygon, ellipse, arc, corner
// radius and style), plus cornerSmoothing and geometryEffects. New geometry that already has them
// baked in is then not rebuilt or rounded again.
Value stripped_of_live_shape(Value node) {
  for (const char* key : {"ellipse", "arc", "polygon", "cornerRadius", "cornerStyle", "cornerSmoothing", "geometryEffects"})
    node = node.without(key);
  return node;
}

// The boolean result node: the style source's transform and look, a new id and name.
Value result_node(const Value& style, const std::string& id, const std::string& name, const Placed& placed) {
  ObjectBuilder b;
  b.set("id", id);
  b.set("kind", "path");
  b.set("name", name);
  b.set("transform", document::affine_value(placed.transform));
  // A missing or malformed opacity, blend or effects falls back to 1, "normal" or an empty list.
  b.set("opacity", style["opacity"].is_finite() ? style["opacity"] : Value(1.0));
  b.set("visible", true);
  b.set("locked", false);
  b.set("blend", style["blend"].is_string() ? style["blend"] : Value("normal"));
  b.set("effects", style["effects"].is_array() ? style["effects"] : Value::empty_array());
  // Only keys present on the style source are copied.
  for (const char* key : {"fill", "stroke", "fills", "strokes", "fillOpacity", "opacityGradient", "objectStyleRef", "label"})
    if (style.has(key)) b.set(key, style[key]);
  // A corner-radius binding is dropped, since corners are already in the geometry.
  if (style["variableBindings"].is_object()) b.set("variableBindings", style["variableBindings"].without("cornerRadius"));
  b.set("geometry", geometry_value(placed.geometry));
  return b.build();
}

// The sources of a boolean: two or more visible paths under one parent, or one group's.
std::variant<std::vector<Source>, std::string> boolean_sources(const Value& doc, const std::vector<std::string>& ids) {
  std::vector<std::string> chosen = ids;
  // A single id must be a group that is not a live boolean; its visible path children become the
  // candidates.
  if (ids.size() == 1) {
    const Value& g = node_of(doc, ids[0]);
    if (g["kind"].as_string() != "group") return std::string(kSelectShapes);
    if (g["booleanOp"].is_string()) return std::string(kExpandFirst);
    chosen.clear();
    for (const auto& c : g["children"].items())
      if (is_path(node_of(doc, c.as_string())) && visible(node_of(doc, c.as_string()))) chosen.push_back(c.as_string());
    if (chosen.size() < 2) return std::string(kGroupNeedsShapes);
  }
  std::vector<Source> out;
  for (const auto& id : chosen) {
    const Value& n = node_of(doc, id);
    // A live boolean anywhere in the selection refuses. Other non-paths, hidden paths and nodes
    // without a parent are skipped without a message.
    if (n["kind"].as_string() == "group" && n["booleanOp"].is_string()) return std::string(kExpandFirst);
    if (!is_path(n) || !visible(n)) continue;
    const auto parent = document::parent_of(doc, id);
    if (!parent) continue;
    out.push_back({id, n, *parent});
  }
  // The checks run in order: count, lock, Surface, parent, clip. The message names the first one
  // that fails.
  if (out.size() < 2) return std::string(kSelectShapes);
  for (const auto& s : out)
    if (locked(s.node)) return std::string(kUnlockFirst);
  const std::string surface = document::surface_of(doc, out[0].id);
  for (const auto& s : out)
    if (document::surface_of(doc, s.id) != surface) return std::string(kOneSurface);
  for (const auto& s : out)
    if (s.parent.parent_id != out[0].parent.parent_id) return std::string(kSameGroup);
  // The parent group's clip child cannot be consumed by the boolean.
  if (!out[0].parent.is_surface) {
    const Value& clip = node_of(doc, out[0].parent.parent_id)["clipChildId"];
    for (const auto& s : out)
      if (clip.as_string() == s.id) return std::string(kReleaseMask);
  }
  // Bottom to top, so front is the lowest source and back the topmost.
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.parent.index < b.parent.index; });
  return out;
}

Value id_list(const std::vector<Source>& sources) {
  std::vector<Value> ids;
  for (const auto& s : sources) ids.emplace_back(s.id);
  return Value::array(std::move(ids));
}

std::vector<std::string> strings(const Value& list) {
  std::vector<std::string> out;
  for (const auto& v : list.items())
    if (v.is_string()) out.push_back(v.as_string());
  return out;
}

}  // namespace

Operation apply_boolean(const Value& doc, const std::vector<std::string>& ids, BooleanOp op, const IdSource& new_id) {
  auto chosen = boolean_sources(doc, ids);
  if (auto* message = std::get_if<std::string>(&chosen)) return refused(*message);
  const auto& sources = std::get<std::vector<Source>>(chosen);
  std::vector<Geometry> outlines;
  std::vector<FillRule> rules;
  for (const auto& s : sources) {
    // Outlines are taken in the parent's space, with transforms applied, so sources with different
    // transforms combine correctly.
    outlines.push_back(effective_outline(s.node));
    rules.push_back(fill_rule_of(s.node));
  }
  const Geometry result = combine(op, outlines, rules);
  if (result.empty()) return refused(std::string(boolean_key(op)) + ": empty result");
  // Subtract takes its look from the bottom shape, the one being cut; the other operations take
  // the topmost shape.
  const Source& style = op == BooleanOp::Subtract ? sources.front() : sources.back();
  Operation o;
  o.ok = true;
  o.label = boolean_label(op);
  const std::string id = new_id("p");
  const Value node = result_node(style.node, id, o.label, place(result, style.node));
  // This assumes removeNodes runs first. For example, sources at 2, 5 and 7 give 7 − 2 = 5. After
  // removal, five siblings from below 7 remain at 0–4, so the result lands just above them, where
  // the topmost source stood.
  const double index = double(sources.back().parent.index) - double(sources.size() - 1);
  o.command = compound({Value::object({{"type", "removeNodes"}, {"nodeIds", id_list(sources)}}),
                        Value::object({{"type", "addNode"}, {"node", node}, {"parentId", sources.back().parent.parent_id},
                                       {"index", index}})},
                       o.label);
  o.select = {id};
  return o;
}

Operation offset_path(const Value& doc, const std::vector<std::string>& ids, double distance, Join join,
                      double miter_limit, const IdSource& new_id) {
  std::vector<Source> sources;
  for (const auto& id : ids) {
    // Any path with a parent qualifies; lock and visibility are not checked here.
    const Value& n = node_of(doc, id);
    const auto parent = document::parent_of(doc, id);
    if (is_path(n) && parent) sources.push_back({id, n, *parent});
  }
  if (sources.empty() || !std::isfinite(distance)) return refused(kSelectToOffset);
  // Copies go in from the top down, so the indices read before the change stay true.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
    // For example, sources at 1 and 4 in one parent: the copy at 5 goes in first, then the copy at
    // 2. In the other order, the copy at 2 would push source 4 to 5 and the second copy would land
    // below it.
    return a.parent.parent_id != b.parent.parent_id ? a.parent.parent_id < b.parent.parent_id : a.parent.index > b.parent.index;
  });
  Operation o;
  o.label = "Offset Path";
  std::vector<Value> commands;
  for (const auto& s : sources) {
    const Geometry outline = effective_outline(s.node);
    bool segment = false;
    // At least one subpath needs two anchors.
    for (const auto& sp : outline.subpaths) segment = segment || sp.anchors.size() >= 2;
    if (!segment) return refused(kNeedsSegment);
    const Geometry grown = offset(outline, distance, join, miter_limit);
    // An empty inward result means the shape was shrunk away.
    if (grown.empty()) return refused(distance < 0 ? kNothingLeft : kNeedsSegment);
    const Placed placed = place(grown, s.node);
    const std::string id = new_id("p");
    // The copy keeps the source's name and look. It is unlocked and goes just above its source.
    Value copy = stripped_of_live_shape(s.node)
                     .with("id", id)
                     .with("transform", document::affine_value(placed.transform))
                     .with("geometry", geometry_value(placed.geometry))
                     .with("locked", false);
    commands.push_back(Value::object({{"type", "addNode"}, {"node", copy}, {"parentId", s.parent.parent_id},
                                      {"index", double(s.parent.index + 1)}}));
    o.select.push_back(id);
  }
  o.ok = true;
  o.command = compound(std::move(commands), o.label);
  return o;
}

Operation make_compound_path(const Value& doc, const std::vector<std::string>& ids, const IdSource& new_id) {
  std::vector<Source> sources;
  for (const auto& id : ids) {
    const Value& n = node_of(doc, id);
    const auto parent = document::parent_of(doc, id);
    // Unlike booleans, a single unfit id refuses the whole operation rather than being skipped.
    if (!is_path(n) || !parent || locked(n) || !visible(n)) return refused(kCompoundSources);
    sources.push_back({id, n, *parent});
  }
  if (sources.size() < 2) return refused(kCompoundSources);
  for (const auto& s : sources)
    if (s.parent.parent_id != sources[0].parent.parent_id) return refused(kCompoundSources);
  // After sorting, first is the bottom source; its look, transform and index go to the new node.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.parent.index < b.parent.index; });
  const Source& first = sources.front();
  // Every outline is brought into first's local space, so the node can keep first's transform
  // unchanged.
  const auto inv = transform_of(first.node).inverse();
  if (!inv) return refused(kCompoundSources);
  Geometry all;
  for (const auto& s : sources) {
    const Geometry g = transformed(effective_outline(s.node), *inv);
    all.subpaths.insert(all.subpaths.end(), g.subpaths.begin(), g.subpaths.end());
  }
  Operation o;
  o.ok = true;
  o.label = "Make Compound Path";
  const std::string id = new_id("p");
  const Value node = stripped_of_live_shape(first.node)
                         .with("id", id)
                         .with("name", "Compound Path")
                         .with("fillRule", "evenodd")
                         .with("geometry", geometry_value(all));
  // All removed sources sit at or above first.index, so that index still points just above the
  // untouched siblings below it. For example, with sources at 3 and 6, the compound goes in at 3.
  o.command = compound({Value::object({{"type", "removeNodes"}, {"nodeIds", id_list(sources)}}),
                        Value::object({{"type", "addNode"}, {"node", node}, {"parentId", first.parent.parent_id},
                                       {"index", double(first.parent.index)}})},
                       o.label);
  o.select = {id};
  return o;
}

Operation smooth_selection(const Value& doc, const std::vector<std::string>& ids) {
  Operation o;
  std::vector<Value> commands;
  for (const auto& id : ids) {
    const Value& n = node_of(doc, id);
    // Non-paths and locked paths are skipped. The raw stored geometry is smoothed, not the live
    // outline.
    if (!is_path(n) || locked(n)) continue;
    commands.push_back(Value::object({{"type", "setGeometry"}, {"nodeId", id},
                                      {"geometry", geometry_value(smooth(read_geometry(n["geometry"])))}}));
    o.select.push_back(id);
  }
  if (commands.empty()) return refused("Select a path to smooth");
  o.ok = true;
  o.label = "Smooth";
  o.command = compound(std::move(commands), o.label);
  return o;
}

Operation release_compound_path(const Value& doc, const std::vector<std::string>& ids, const IdSource& new_id) {
  if (ids.size() != 1) return refused(kReleaseSource);
  const Value& n = node_of(doc, ids[0]);
  const auto parent = document::parent_of(doc, ids[0]);
  if (!is_path(n) || !parent || locked(n)) return refused(kReleaseSource);
  // shape_outline bakes in live shapes and corners without applying the transform, so pieces stay
  // in the node's local space and keep its transform.
  const Geometry g = shape_outline(n);
  std::vector<Value> pieces;
  Operation o;
  for (const auto& s : g.subpaths) {
    // Subpaths with fewer than two anchors make no piece.
    if (s.anchors.size() < 2) continue;
    const std::string id = new_id("p");
    Geometry one;
    one.subpaths.push_back(s);
    pieces.push_back(stripped_of_live_shape(n)
                         .with("id", id)
                         .with("name", n["name"].as_string() + " " + std::to_string(pieces.size() + 1))
                         .with("geometry", geometry_value(one)));
    o.select.push_back(id);
  }
  // A path with one usable subpath has nothing to release.
  if (pieces.size() < 2) return refused(kReleaseSource);
  o.ok = true;
  o.label = "Release Compound Path";
  // The pieces replace the node at its old index, in subpath order.
  o.command = compound({Value::object({{"type", "removeNode"}, {"nodeId", ids[0]}}),
                        Value::object({{"type", "addNodes"}, {"nodes", Value::array(std::move(pieces))},
                                       {"parentId", parent->parent_id}, {"index", double(parent->index)}})},
                       o.label);
  return o;
}

namespace {

// A success without its own notice gets the label followed by each selected id, separated by
// spaces.
Operation with_notice(Operation o) {
  if (!o.ok || !o.notice.empty()) return o;
  o.notice = o.label + ":";
  for (const auto& id : o.select) o.notice += " " + id;
  return o;
}

Operation dispatch(const Value& doc, const Value& request, const IdSource& new_id) {
  const std::string& name = request["operation"].as_string();
  // Entries of nodeIds that are not strings are dropped.
  const std::vector<std::string> ids = strings(request["nodeIds"]);
  if (name == "applyBoolean") {
    const auto op = boolean_op(request["op"].as_string());
    if (!op) return refused("Unknown boolean operation: \"" + request["op"].as_string() + "\"");
    return apply_boolean(doc, ids, *op, new_id);
  }
  if (name == "offsetPath") {
    const auto join = join_of(request["join"].as_string());
    if (!join) return refused("Unknown join: \"" + request["join"].as_string() + "\" (round, miter or bevel)");
    if (!request["distance"].is_finite()) return refused("Offset Path needs a distance");
    // miterLimit falls back to 4 when absent; offset clamps it again.
    return offset_path(doc, ids, request["distance"].as_number(), *join, request["miterLimit"].as_number(4), new_id);
  }
  if (name == "makeCompoundPath") return make_compound_path(doc, ids, new_id);
  if (name == "smoothSelection") return smooth_selection(doc, ids);
  if (name == "releaseCompoundPath") return release_compound_path(doc, ids, new_id);
  return refused("Unknown operation: \"" + name + "\"");
}

}  // namespace

// Every result, success or refusal, passes through with_notice.
Operation run_operation(const Value& doc, const Value& request, const IdSource& new_id) {
  if (!request.is_object()) return refused("An operation is a JSON object with an \"operation\" name");
  return with_notice(dispatch(doc, request, new_id));
}

}  // namespace zarv::vector
