// Components, variant sets and component folders.
#include "commands/kernel_impl.h"
#include "document/tree.h"

namespace zarv::commands::detail {
namespace {

// The shared list handlers use these names: the list field, the command keys that carry the record
// and its id, and the add and remove command types they emit as inverses.
ListSpec components() {
  ListSpec s;
  s.list_key = fixed_list("components");
  s.record_cmd = "component";
  s.id_cmd = "componentId";
  s.add_type = "addComponent";
  s.remove_type = "removeComponent";
  return s;
}

// A component whose source places an instance of itself (directly or through nested
// components) could never be drawn.
Result nests_itself(const Value& doc, const Value& component) {
  const std::string& id = component["id"].as_string();
  // Walks every node under the component's root, taking the component that each reference node or
  // smart node with a component source places.
  for (const auto& n : document::subtree(doc, {component["rootId"].as_string()})) {
    const Value& rec = node(doc, n);
    std::string placed;
    if (rec["kind"].as_string() == "reference") placed = rec["componentId"].as_string();
    else if (rec["smart"]["source"]["kind"].as_string() == "component") placed = rec["smart"]["source"]["componentId"].as_string();
    // The first placed component that would contain itself at that node refuses the whole command.
    if (!placed.empty() && document::instance_would_contain_itself(doc, placed, n))
      return refuse("A component can’t contain an instance of itself.");
  }
  (void)id;
  // A successful check carries a null value; callers look only at ok().
  return ok(Value());
}

Handler checked(Handler h, std::string record_key) {
  auto apply = h.apply;
  h.apply = [apply, record_key](const Value& doc, const Value& cmd) {
    Result r = apply(doc, cmd);
    // Skips the check when apply failed or returned the document unchanged, since neither can add
    // a cycle.
    if (!r.ok() || r.value.same(doc)) return r;
    // The check runs on the document after the change, so it sees the new or edited record's
    // placements.
    Result check = nests_itself(r.value, cmd[record_key]);
    if (!check.ok()) return check;
    return r;
  };
  return h;
}

Value component_patch(const Value& c, const Value& cmd) {
  Value out = c;
  for (const char* k : {"folderId", "setId", "variantKey", "name"}) {
    // Only these four keys can be patched; a null value in the patch deletes the key.
    if (!cmd["patch"].has(k)) continue;
    const Value& v = cmd["patch"][k];
    out = v.is_null() ? out.without(k) : out.with(k, v);
  }
  return place_keys(out, cmd["at"]);
}

Handler update_component_def() {
  const Target target = list_item_target("components", "componentId", "component");
  Handler h;
  h.apply = [target](const Value& doc, const Value& cmd) {
    const Value c = target.get(doc, cmd);
    // A missing component or a patch that is not an object leaves the document unchanged.
    if (!c.is_object() || !cmd["patch"].is_object()) return ok(doc);
    return ok(target.put(doc, cmd, component_patch(c, cmd)));
  };
  h.invert = [target](const Value& doc, const Value& cmd) {
    const Value c = target.get(doc, cmd);
    if (!c.is_object()) return fail("updateComponentDef: no component " + str(cmd, "componentId"));
    // A command with no object patch gets the bare command as its inverse, which also changes
    // nothing.
    if (!cmd["patch"].is_object()) return ok(bare(cmd));
    ObjectBuilder old;
    std::vector<std::string> keys;
    // The old value of every key the patch touches is kept, and the keys are listed so placement
    // can record their old order.
    for (const char* k : {"folderId", "setId", "variantKey", "name"})
      if (cmd["patch"].has(k)) {
        old.set(k, c[k]);
        keys.push_back(k);
      }
    Value inv = bare(cmd).with("patch", old.build());
    const Value at = placement(c, component_patch(c, bare(cmd)), keys);
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = [](const Value& cmd) {
    // Any patch that touches folderId is labelled as a move, even if it changes other keys too.
    return cmd["patch"].has("folderId") ? std::string("Move Component to Folder") : std::string("Edit Component");
  };
  return h;
}

}  // namespace

void register_components(Table& t) {
  t["addComponent"] = checked(list_adder(components(), fixed("Create Component")), "component");
  t["removeComponent"] = list_remover(components(), fixed("Delete Component"));
  // Updates go through the same self-nesting check as adds, because an edit can change the
  // component's root.
  t["updateComponent"] = checked(list_updater(components(), fixed("Edit Component")), "component");
  ListSpec sets;
  sets.list_key = fixed_list("componentSets");
  sets.record_cmd = "set";
  sets.id_cmd = "setId";
  sets.add_type = "addComponentSet";
  sets.remove_type = "removeComponentSet";
  t["addComponentSet"] = list_adder(sets, fixed("Create Variant Set"));
  t["removeComponentSet"] = list_remover(sets, fixed("Remove Variant Set"));
  FieldRule folders;
  folders.cmd_key = "folders";
  folders.field = "componentFolders";
  folders.label = fixed("Edit Component Folders");
  // Component folders are one document-level field, replaced whole by the command's `folders`
  // value.
  t["setComponentFolders"] = field_setter(document_target(), folders);
  t["updateComponentDef"] = update_component_def();
}

}  // namespace zarv::commands::detail
