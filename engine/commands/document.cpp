// Document-wide records: variables, behaviours, object states, kits, libraries, profiles,
// data merge, colour settings, depth, light and whole-document snapshots.
#include <algorithm>
#include <array>

#include "base/json.h"
#include "commands/kernel_impl.h"
#include "document/normalise.h"
#include "document/records.h"

namespace zarv::commands::detail {
namespace {

using Convert = std::function<Result(const Value&, const Value&, const Value&)>;

Handler doc_field(std::string cmd_key, std::string field, LabelFn label, Convert convert = nullptr,
                  std::function<bool(const Value&)> deletes = nullptr) {
  // `convert` may rewrite or refuse the incoming value, and `deletes` decides when the value
  // removes the field; both are optional.
  FieldRule rule;
  rule.cmd_key = std::move(cmd_key);
  rule.field = std::move(field);
  rule.label = std::move(label);
  rule.convert = std::move(convert);
  rule.deletes = std::move(deletes);
  return field_setter(document_target(), rule);
}

// --- Object states ---------------------------------------------------------------------------------

Result object_states(const Value& v, const Value&, const Value&) {
  // A null or empty value answers null, which clears the states.
  if (v.is_null() || is_empty_container(v)) return ok(Value());
  auto refused = [](const std::string& reason) { return refuse("setObjectStates: " + reason); };
  if (!v.is_array()) return refused("the states must be a list");
  for (const auto& s : v.items()) {
    if (!s.is_object() || !s["id"].is_string() || s["id"].as_string().empty())
      return refused("every state needs an id");
    if (s.has("name") && !s["name"].is_string()) return refused("the state " + s["id"].as_string() + " has a name that is not text");
    if (s.has("entries") && !s["entries"].is_array()) return refused("the entries of " + s["id"].as_string() + " must be a list");
    for (const auto& e : s["entries"].items()) {
      if (!e.is_object() || !e["nodeId"].is_string()) return refused("every entry of " + s["id"].as_string() + " names a node");
      // read_affine must accept the transform here, or the list is refused.
      if (e.has("transform") && !document::read_affine(e["transform"]))
        return refused("a transform must be six finite numbers");
    }
  }
  return ok(v);
}

// Only these node keys can be set by an object state entry; all other keys in an entry are
// ignored.
constexpr std::array<const char*, 12> kStateKeys = {"visible", "transform", "opacity", "blend", "locked", "fill",
                                                    "stroke", "fills", "strokes", "fillOpacity", "effects", "mask"};

// For fill and stroke a stored null has its own meaning, so null cannot stand for deletion on
// those keys.
bool holds_null(std::string_view key) { return key == "fill" || key == "stroke"; }

Value state_applied(const Value& n, const Value& entry) {
  Value out = n;
  for (const char* k : kStateKeys) {
    if (!entry.has(k)) continue;
    const Value& v = entry[k];
    // A transform that read_affine rejects is skipped and leaves the node's transform unchanged.
    if (std::string_view(k) == "transform" && !document::read_affine(v)) continue;
    // Null deletes other keys. For fill and stroke, null is stored unless the key is in `absent`:
    // {fill: null} stores a null fill, while {fill: null, absent: ["fill"]} removes it.
    if (v.is_null() && !holds_null(k)) out = out.without(k);
    else if (v.is_null() && entry["absent"].is_array() && std::find(entry["absent"].items().begin(), entry["absent"].items().end(), Value(k)) != entry["absent"].items().end()) out = out.without(k);
    else out = out.with(k, v);
  }
  return place_keys(out, entry["at"]);
}

Result apply_object_state(const Value& doc, const Value& cmd) {
  Value out = doc;
  for (const auto& e : cmd["entries"].items()) {
    const Value& n = node(out, e["nodeId"].as_string());
    // Entries naming a missing node are skipped without failing the command.
    if (!n.is_object()) continue;
    out = with_node(out, e["nodeId"].as_string(), state_applied(n, e));
  }
  return ok(out);
}

Result invert_object_state(const Value& doc, const Value& cmd) {
  // `scratch` follows the entries as they apply, so a node named twice records as old values what
  // the earlier entry left.
  Value scratch = doc;
  std::vector<Value> entries;
  for (const auto& e : cmd["entries"].items()) {
    const std::string& id = e["nodeId"].as_string();
    const Value& n = node(scratch, id);
    if (!n.is_object()) continue;
    ObjectBuilder old;
    old.set("nodeId", id);
    std::vector<Value> absent;
    std::vector<std::string> keys;
    for (const char* k : kStateKeys) {
      if (!e.has(k)) continue;
      old.set(k, n[k]);
      keys.push_back(k);
      // Notes fill and stroke that were missing before, so undo deletes them instead of storing
      // null.
      if (!n.has(k) && holds_null(k)) absent.emplace_back(k);
    }
    if (!absent.empty()) old.set("absent", Value::array(std::move(absent)));
    // Placement is computed without `at` and `absent`, so it reflects only the key changes of this
    // entry.
    const Value after = state_applied(n, e.without("at").without("absent"));
    const Value at = placement(n, after, keys);
    if (!at.is_null()) old.set("at", at);
    entries.push_back(old.build());
    scratch = with_node(scratch, id, state_applied(n, e));
  }
  // Entries for one node apply in order, so their undo runs backwards.
  std::reverse(entries.begin(), entries.end());
  return ok(bare(cmd).with("entries", Value::array(std::move(entries))));
}

// --- setDataResources ------------------------------------------------------------------------------

Value data_resources(const Value& doc, const Value& cmd) {
  Value out = doc;
  auto one = [&](const char* cmd_key, const char* present, const char* field) {
    const Value& list = cmd[cmd_key];
    // The field is kept when its flag is true or its list is non-empty: sources [] with
    // sourcesPresent false removes dataSources, and sourcesPresent true with no list stores an
    // empty array.
    if (cmd[present].is_true() || (list.is_array() && list.size() > 0))
      out = out.with(field, list.is_array() ? list : Value::empty_array());
    else
      out = out.without(field);
  };
  one("sources", "sourcesPresent", "dataSources");
  one("bindings", "bindingsPresent", "dataBindings");
  return place_keys(out, cmd["at"]);
}

Handler set_data_resources() {
  Handler h;
  h.apply = [](const Value& doc, const Value& cmd) { return ok(data_resources(doc, cmd)); };
  h.invert = [](const Value& doc, const Value& cmd) {
    // The presence flags record whether each field existed, so undo removes a field that was
    // absent rather than leaving an empty list.
    Value inv = bare(cmd)
                    .with("sources", doc["dataSources"].is_array() ? doc["dataSources"] : Value::empty_array())
                    .with("bindings", doc["dataBindings"].is_array() ? doc["dataBindings"] : Value::empty_array())
                    .with("sourcesPresent", doc.has("dataSources"))
                    .with("bindingsPresent", doc.has("dataBindings"));
    const Value at = placement(doc, data_resources(doc, bare(cmd)), {"dataSources", "dataBindings"});
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = fixed("Edit Data Sources");
  return h;
}

// --- setDocumentLight: every perspective grid follows the light ------------------------------------

Value lit(const Value& doc, const Value& cmd) {
  // Each surface's perspective grid is normalised again against the new light.
  const Value light = document::normalise_light(cmd["light"]);
  Value out = put(doc, "light", light, cmd["at"]);
  Value surfaces = out["surfaces"];
  for (size_t i = 0; i < surfaces.size(); ++i) {
    const Value& s = surfaces.at(i);
    if (!s["perspectiveGrid"].is_object()) continue;
    surfaces = surfaces.with_item(i, s.with("perspectiveGrid", normalise_perspective_grid(s["perspectiveGrid"], light)));
  }
  return out.with("surfaces", surfaces);
}

Handler set_document_light() {
  Handler h;
  h.apply = [](const Value& doc, const Value& cmd) { return ok(lit(doc, cmd)); };
  h.invert = [](const Value& doc, const Value& cmd) {
    // The document after apply is rebuilt so its grids can be compared with the current ones; lit
    // keeps the surfaces in the same order, so index i matches.
    const Value after = lit(doc, bare(cmd));
    Value inv = bare(cmd).with("light", doc["light"]);
    const Value at = placement(doc, after, {"light"});
    if (!at.is_null()) inv = inv.with("at", at);
    std::vector<Value> cmds{inv};
    const auto& before = doc["surfaces"].items();
    // Each surface whose grid changed gets its own setSurfacePerspective inverse, marked exact,
    // with the old grid.
    for (size_t i = 0; i < before.size(); ++i)
      if (!(before[i]["perspectiveGrid"] == after["surfaces"].at(i)["perspectiveGrid"]))
        cmds.push_back(Value::object({{"type", "setSurfacePerspective"},
                                      {"surfaceId", before[i]["id"]},
                                      {"grid", before[i]["perspectiveGrid"]},
                                      {"exact", true}}));
    // When no grid changed, the inverse is only the light command, not a compound.
    if (cmds.size() == 1) return ok(inv);
    return ok(compound(std::move(cmds), "Document Light"));
  };
  h.label = fixed("Document Light");
  return h;
}

// --- restoreSnapshot ---------------------------------------------------------------------------------

Result apply_snapshot(const Value& doc, const Value& cmd) {
  if (!cmd["doc"].is_object()) return fail("restoreSnapshot: the snapshot is not a document");
  (void)doc;
  // The whole document is replaced by the snapshot; the current one is not consulted.
  return ok(cmd["doc"]);
}

Result invert_snapshot(const Value& doc, const Value& cmd) {
  if (!cmd["doc"].is_object()) return fail("restoreSnapshot: the snapshot is not a document");
  // Undo restores the whole current document as a snapshot.
  return ok(bare(cmd).with("doc", doc));
}

std::string depth_label(const Value& cmd) {
  // A missing or non-numeric depth reads as 8; other values are formatted by to_json.
  const double d = cmd["depth"].as_number(8);
  if (d == 32) return "Convert to 32-bit";
  return "Convert to " + to_json(Value(d)) + "-bit";
}

}  // namespace

void register_document(Table& t) {
  // Shared rule that removes a field when its new value is null or empty.
  const auto empty = delete_if_null_or_empty();
  t["setVariables"] = doc_field("collections", "variables", fixed("Edit Variables"), nullptr, empty);
  t["setBehaviors"] = doc_field("behaviors", "behaviors", fixed("Edit Behaviors"), nullptr, empty);
  t["setObjectStates"] = doc_field("states", "objectStates", fixed("Edit Object States"), object_states);
  t["applyObjectState"] = Handler{apply_object_state, invert_object_state,
                                  [](const Value& cmd) { return str(cmd, "label"); }};
  t["setBrandKits"] = doc_field("kits", "brandKits", fixed("Edit Brand Kits"), nullptr, empty);
  t["setLinkedLibraries"] = doc_field("links", "linkedLibraries", fixed("Edit Linked Libraries"), nullptr, empty);
  t["setOutputProfiles"] = doc_field("profiles", "outputProfiles", fixed("Edit Output Profiles"), nullptr, empty);
  t["setDataResources"] = set_data_resources();
  t["setColorSettings"] = doc_field("color", "color", fixed("Set Color Settings"));
  t["setDocumentDepth"] = doc_field("depth", "depth", depth_label, [](const Value& v, const Value& doc, const Value&) {
    // 16 and 32 are stored, 8 clears the field, and any other value keeps the current depth, so
    // the document does not change.
    if (v.is_number() && (v.as_number() == 16 || v.as_number() == 32)) return ok(v);
    if (v.is_number() && v.as_number() == 8) return ok(Value());
    return ok(doc["depth"]);  // no other depth exists
  });
  t["setDocumentLight"] = set_document_light();
  t["restoreSnapshot"] = Handler{apply_snapshot, invert_snapshot, [](const Value& cmd) { return str(cmd, "label"); }};
}

}  // namespace zarv::commands::detail
