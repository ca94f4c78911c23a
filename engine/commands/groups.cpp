// Groups, frames, auto layout and component instances.
#include <algorithm>

#include "commands/kernel_impl.h"
#include "document/tree.h"

namespace zarv::commands::detail {
namespace {

using Convert = std::function<Result(const Value& value, const Value& record, const Value& doc)>;

// Packs the arguments into a FieldRule and builds its handler with field_setter. Without convert
// the value is stored as given; without deletes, only null removes the field.
Handler set(Target target, std::string cmd_key, std::string field, LabelFn label,
            std::function<bool(const Value&)> applies, Convert convert = nullptr,
            std::function<bool(const Value&)> deletes = nullptr) {
  FieldRule rule;
  rule.cmd_key = std::move(cmd_key);
  rule.field = std::move(field);
  rule.label = std::move(label);
  rule.applies = std::move(applies);
  rule.convert = std::move(convert);
  rule.deletes = std::move(deletes);
  return field_setter(std::move(target), std::move(rule));
}

// A group or a surface named by `containerId`.
Target container_target() {
  Target t;
  // Surface ids are looked up first, so an id naming both a surface and a node resolves to the
  // surface. A node that is not a group yields a null Value, which the handlers treat as a missing
  // container.
  t.get = [](const Value& doc, const Value& cmd) {
    const int64_t si = surface_index(doc, str(cmd, "containerId"));
    if (si >= 0) return doc["surfaces"].at(static_cast<size_t>(si));
    const Value& n = node(doc, str(cmd, "containerId"));
    return n["kind"].as_string() == "group" ? n : Value();
  };
  t.put = [](const Value& doc, const Value& cmd, const Value& rec) {
    const int64_t si = surface_index(doc, str(cmd, "containerId"));
    // put repeats get's lookup order so the record is written back where it was read.
    if (si >= 0) return with_surface(doc, static_cast<size_t>(si), rec);
    return with_node(doc, str(cmd, "containerId"), rec);
  };
  t.what = "container";
  t.id_key = "containerId";
  return t;
}

// Null releases the clip. An id that is not among the record's children leaves the current
// clipChildId in place, so the command changes nothing instead of failing.
Result clip_child(const Value& v, const Value& rec, const Value&) {
  if (v.is_null()) return ok(v);
  for (const auto& c : rec["children"].items())
    if (c.as_string() == v.as_string()) return ok(v);
  return ok(rec["clipChildId"]);  // only one of the group's own children can clip it
}

// Null clears the set. Otherwise it must be a record whose numeric fields are finite, whose
// settings is a record, and whose items and symbols are lists. Every refusal is prefixed with
// "setSpraySet: ".
Result spray_set(const Value& v, const Value&, const Value&) {
  if (v.is_null()) return ok(v);
  auto refused = [](const std::string& reason) { return refuse("setSpraySet: " + reason); };
  if (!v.is_object()) return refused("the spray set must be a record");
  for (const auto& [key, value] : v.fields()) {
    if (value.is_number() && !value.is_finite()) return refused(key + " must be a finite number");
    if (key == "settings" && !value.is_object()) return refused("settings must be a record");
    if ((key == "items" || key == "symbols") && !value.is_array()) return refused(key + " must be a list");
  }
  // Each entry of items and symbols must be a record or a string.
  for (const char* key : {"items", "symbols"})
    for (const auto& item : v[key].items())
      if (!item.is_object() && !item.is_string()) return refused(std::string(key) + " holds an entry that is not a record");
  return ok(v);
}

// A value that is not a string, or names no component, keeps the current componentId, so the swap
// does nothing. A swap that would make the component contain this instance is refused.
Result swap_component(const Value& v, const Value& rec, const Value& doc) {
  if (!v.is_string() || index_by_id(doc["components"], v.as_string()) < 0) return ok(rec["componentId"]);
  if (document::instance_would_contain_itself(doc, v.as_string(), rec["id"].as_string()))
    return refuse("A component can’t contain an instance of itself.");
  return ok(v);
}

// --- patchAutoLayout -------------------------------------------------------------------------

Value merged_layout(const Value& rec, const Value& cmd) {
  // Starts from the current autoLayout, or from an empty record if there is none. A null in the
  // patch removes that key and any other value sets it; keys named in at are then moved to those
  // positions.
  Value layout = rec["autoLayout"].is_object() ? rec["autoLayout"] : Value::empty_object();
  for (const auto& [key, value] : cmd["patch"].fields()) layout = value.is_null() ? layout.without(key) : layout.with(key, value);
  return place_keys(layout, cmd["at"]);
}

Handler patch_auto_layout() {
  const Target target = container_target();
  Handler h;
  // A missing container or a patch that is not a record leaves the document unchanged.
  h.apply = [target](const Value& doc, const Value& cmd) {
    const Value rec = target.get(doc, cmd);
    if (!rec.is_object() || !cmd["patch"].is_object()) return ok(doc);
    return ok(target.put(doc, cmd, rec.with("autoLayout", merged_layout(rec, cmd))));
  };
  h.invert = [target](const Value& doc, const Value& cmd) {
    const Value rec = target.get(doc, cmd);
    if (!rec.is_object()) return fail("patchAutoLayout: no container " + str(cmd, "containerId"));
    if (!cmd["patch"].is_object()) return ok(bare(cmd));
    // When there was no autoLayout record, the inverse is a setAutoLayout that restores the
    // earlier value whole; undoing key by key would leave a record behind.
    if (!rec["autoLayout"].is_object())
      return ok(Value::object({{"type", "setAutoLayout"}, {"containerId", str(cmd, "containerId")}, {"layout", rec["autoLayout"]}}));
    const Value& layout = rec["autoLayout"];
    ObjectBuilder old;
    std::vector<std::string> keys;
    // The inverse patch holds each patched key's value from before the patch.
    for (const auto& [key, value] : cmd["patch"].fields()) {
      old.set(key, layout[key]);
      keys.push_back(key);
    }
    Value inv = bare(cmd).with("patch", old.build());
    // Records the old index of every key the forward patch removes, so the inverse puts it back in
    // place; e.g. removing gap from index 2 gives at {gap: 2}.
    const Value at = placement(layout, merged_layout(rec, bare(cmd)), keys);
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = fixed("Auto Layout");
  return h;
}

}  // namespace

// Registers the group, frame, layout and instance commands by type. Rules built with group leave
// non-group nodes untouched, and those built with reference apply only to instance nodes.
void register_groups(Table& t) {
  const auto group = kind_is({"group"});
  const auto reference = kind_is({"reference"});
  // Deletes the field when the value is null or an empty list or record, so clearing every
  // variable mode removes variableModes.
  const auto empty = delete_if_null_or_empty();
  const Target by_group = node_target("groupId");
  const Target by_node = node_target("nodeId");

  t["setClipChild"] = set(by_group, "childId", "clipChildId", by_value("childId", "Clip", "Release Clip"), group, clip_child);
  t["setGroupBoolean"] = set(by_group, "op", "booleanOp", by_value("op", "Compound Shape", "Release Compound Shape"), group);
  t["setSolidCombine"] = set(by_group, "combine", "solidCombine", by_value("combine", "Combine", "Release Combine"), group);
  PatchSpec frame;
  frame.keys = {"background", "cornerRadius", "cornerRadii", "frameRole", "fit"};
  frame.applies = group;
  frame.label = fixed("Edit Frame");
  t["patchFrame"] = patcher(by_group, frame);
  // No applies rule, so any container that container_target finds can take a layout.
  t["setAutoLayout"] =
      set(container_target(), "layout", "autoLayout", by_value("layout", "Add Auto Layout", "Remove Auto Layout"), nullptr);
  t["patchAutoLayout"] = patch_auto_layout();
  t["setLayoutSize"] = set(by_group, "size", "layoutSize", fixed("Resize Container"), group);
  t["setSpraySet"] = set(by_group, "value", "spraySet", by_value("value", "Edit Spray Set", "Expand Spray Set"), group, spray_set);
  t["setPathLayout"] = set(by_group, "layout", "pathLayout", by_value("layout", "Attach to Path", "Detach from Path"), group);
  // setTable, setImportSource and setGroupVariableModes read the node id from nodeId, while the
  // earlier group commands read groupId.
  t["setTable"] = set(by_node, "table", "table", by_value("table", "Edit Table", "Remove Table"), group);
  t["setImportSource"] = set(by_node, "source", "importSource", fixed("Update Imported Source"), group);
  t["setGroupVariableModes"] = set(by_node, "modes", "variableModes", fixed("Group Variable Modes"), group, nullptr, empty);

  // Overrides and props are single entries in a map on a reference node. A null value removes the
  // entry, and the map field goes when it empties (see entry_set).
  MapEntrySpec override_entry{"overrides", "sourceNodeId", "override", reference,
                              by_value("override", "Edit Instance", "Reset Override")};
  t["setInstanceOverride"] = map_entry_setter(by_node, override_entry);
  MapEntrySpec prop_entry{"props", "propId", "value", reference, fixed("Set Property")};
  t["setInstanceProp"] = map_entry_setter(by_node, prop_entry);
  t["setInstanceSize"] = set(by_node, "size", "size", fixed("Resize Instance"), reference);
  t["setInstanceVariableModes"] =
      set(by_node, "modes", "variableModes", fixed("Instance Variable Modes"), reference, nullptr, empty);
  t["setReferenceComponent"] = set(by_node, "componentId", "componentId", fixed("Swap Component"), reference, swap_component);
}

}  // namespace zarv::commands::detail
