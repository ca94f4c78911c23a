// The layer tree: adding, removing, moving and reordering nodes.
#include <algorithm>
#include <unordered_set>

#include "commands/kernel_impl.h"
#include "document/tree.h"

namespace zarv::commands::detail {
namespace {

using document::ParentIndex;
using document::ParentRef;

// User messages, returned through refuse(), so they are shown to the user as they stand.
constexpr const char* kMoveIntoItself = "A group can’t be moved into itself or into one of its own layers.";
constexpr const char* kMoveToMissing = "That layer can’t be moved: the place it was dropped on no longer exists.";
constexpr const char* kMoveToNonContainer = "Layers can only be moved into a page, an artboard or a group.";
constexpr const char* kInstanceInOwnComponent = "A component can’t contain an instance of itself.";

// A surface or a group that can hold children.
struct Container {
  bool found = false;
  bool surface = false;
  size_t surface_index = 0;
  // A copy of the surface or group record; edits build on it and go back through put_container.
  Value record;
};

// Surface ids are looked up first, so an id naming both a surface and a node resolves to the
// surface. A node that is not a group, or an id naming nothing, gives found = false.
Container container(const Value& doc, std::string_view id) {
  Container c;
  const int64_t si = surface_index(doc, id);
  if (si >= 0) {
    c.found = true;
    c.surface = true;
    c.surface_index = static_cast<size_t>(si);
    c.record = doc["surfaces"].at(c.surface_index);
    return c;
  }
  const Value& n = node(doc, id);
  if (n["kind"].as_string() == "group") {
    c.found = true;
    c.record = n;
  }
  return c;
}

Value put_container(const Value& doc, const Container& c, const std::string& id, const Value& record) {
  return c.surface ? with_surface(doc, c.surface_index, record) : with_node(doc, id, record);
}

// Inserts ids into a container's children at `index` (clamped).
Value insert_children(const Value& doc, const std::string& parent_id, const Value& index,
                      const std::vector<std::string>& ids) {
  const Container c = container(doc, parent_id);
  if (!c.found) return doc;
  // A container without a children list starts from an empty one.
  Value kids = c.record["children"].is_array() ? c.record["children"] : Value::empty_array();
  size_t at = clamp_index(index, kids.size());
  // Ids go in one after another from the clamped index, keeping their order: children [a, b],
  // index 1, ids [x, y] gives [a, x, y, b].
  for (const auto& id : ids) kids = kids.with_inserted(at++, Value(id));
  return put_container(doc, c, parent_id, c.record.with("children", kids));
}

// Removes ids from one container's children; a group that clipped with one of them stops.
Value remove_children(const Value& doc, const std::string& parent_id, const std::unordered_set<std::string>& ids) {
  const Container c = container(doc, parent_id);
  if (!c.found) return doc;
  std::vector<Value> kept;
  for (const auto& k : c.record["children"].items())
    if (!ids.count(k.as_string())) kept.push_back(k);
  Value rec = c.record.with("children", Value::array(std::move(kept)));
  // Without this the group would go on naming as its clip child a node it no longer holds.
  if (rec.has("clipChildId") && ids.count(rec["clipChildId"].as_string())) rec = rec.without("clipChildId");
  return put_container(doc, c, parent_id, rec);
}

// Components placed (directly or by a smart object) by these node records.
std::vector<std::string> placed_components(const std::vector<Value>& records) {
  std::vector<std::string> out;
  for (const auto& n : records) {
    // A record can contribute through both sources; duplicates are not removed.
    if (n["kind"].as_string() == "reference") out.push_back(n["componentId"].as_string());
    const Value& source = n["smart"]["source"];
    if (source["kind"].as_string() == "component") out.push_back(source["componentId"].as_string());
  }
  return out;
}

bool would_nest_own_component(const Value& doc, const std::vector<Value>& records, const std::string& parent_id) {
  // With no components no instance can contain itself, so the walk is skipped.
  if (doc["components"].size() == 0) return false;
  for (const auto& c : placed_components(records))
    if (document::instance_would_contain_itself(doc, c, parent_id)) return true;
  return false;
}

std::optional<std::string> id_clash(const Value& doc, const std::vector<std::string>& ids) {
  std::unordered_set<std::string> seen;
  for (const auto& id : ids)
    if (id_in_use(doc, id) || !seen.insert(id).second) return id;
  return std::nullopt;
}

Result clash(const Value& cmd, const std::string& id) {
  return fail(str(cmd, "type") + ": the id " + id + " is already in use");
}

Value set_clip(const std::string& group, const std::string& child) {
  return Value::object({{"type", "setClipChild"}, {"groupId", group}, {"childId", child}});
}

// --- addNode, addNodes, addNodeTree --------------------------------------------------------

struct Addition {
  std::vector<std::pair<std::string, Value>> records;  // into the nodes map, in order
  std::vector<std::string> roots;                      // into the parent, in order
};

Result check_addition(const Value& doc, const Value& cmd, const Addition& add) {
  std::vector<std::string> ids;
  std::vector<Value> records;
  for (const auto& [id, n] : add.records) {
    // This also catches tree() records whose own id differs from their map key, which arrive as
    // null.
    if (!n.is_object() || id.empty()) return fail(str(cmd, "type") + ": a node record has no id");
    ids.push_back(id);
    records.push_back(n);
  }
  if (auto id = id_clash(doc, ids)) return clash(cmd, *id);
  std::unordered_set<std::string> known(ids.begin(), ids.end());
  // Each root must be one of the added records, or it would enter the parent's children with no
  // node behind it.
  for (const auto& r : add.roots)
    if (!known.count(r)) return fail(str(cmd, "type") + ": the root " + r + " is not among the nodes");
  // Component nesting is a user refusal; the id problems above are faults.
  if (would_nest_own_component(doc, records, str(cmd, "parentId"))) return refuse(kInstanceInOwnComponent);
  return ok(Value());
}

// Undoing the removal of a node that no parent held (what removing its group leaves behind)
// puts back the record alone.
bool orphan(const Value& cmd) { return cmd["orphan"].is_true(); }

Result apply_addition(const Value& doc, const Value& cmd, const Addition& add) {
  // A missing parent makes the add do nothing and succeed before any check runs; the inverter
  // mirrors this with an empty compound.
  if (!orphan(cmd) && !container(doc, str(cmd, "parentId")).found) return ok(doc);
  Result check = check_addition(doc, cmd, add);
  if (!check.ok()) return check;
  // Records enter the nodes map first, at their old places when nodesAt is given; then only the
  // roots are listed under the parent, and the other records of a tree are put into no children
  // list here.
  Value out = doc.with("nodes", add_nodes_to_map(doc["nodes"], add.records, cmd["nodesAt"]));
  if (orphan(cmd)) return ok(out);
  return ok(insert_children(out, str(cmd, "parentId"), cmd["index"], add.roots));
}

Addition single(const Value& cmd) {
  const Value& n = cmd["node"];
  Addition a;
  a.records.emplace_back(n["id"].as_string(), n);
  a.roots.push_back(n["id"].as_string());
  return a;
}

Addition several(const Value& cmd) {
  Addition a;
  for (const auto& n : cmd["nodes"].items()) {
    a.records.emplace_back(n["id"].as_string(), n);
    a.roots.push_back(n["id"].as_string());
  }
  return a;
}

Addition tree(const Value& cmd) {
  Addition a;
  // A record whose id field disagrees with its key is replaced by null so check_addition rejects
  // it.
  for (const auto& [id, n] : cmd["nodes"].fields()) a.records.emplace_back(id, n["id"].as_string() == id ? n : Value());
  for (const auto& r : cmd["rootIds"].items()) a.roots.push_back(r.as_string());
  return a;
}

// The inverse removes exactly the roots: removeNode for one node, removeNodes with nodeIds, or
// removeNodeTree with rootIds, which also takes every node below them.
Handler adder(Addition (*read)(const Value&), std::string remove_type, LabelFn label) {
  Handler h;
  h.apply = [read](const Value& doc, const Value& cmd) { return apply_addition(doc, cmd, read(cmd)); };
  h.invert = [read, remove_type](const Value& doc, const Value& cmd) {
    if (!orphan(cmd) && !container(doc, str(cmd, "parentId")).found) return ok(empty_compound());
    const Addition add = read(cmd);
    // The same checks as apply run here, so an add that apply would reject has no inverse either.
    Result check = check_addition(doc, cmd, add);
    if (!check.ok()) return check;
    // addNode reads a single node, so roots[0] is that node.
    if (remove_type == "removeNode") return ok(Value::object({{"type", "removeNode"}, {"nodeId", add.roots[0]}}));
    std::vector<Value> ids;
    for (const auto& r : add.roots) ids.emplace_back(r);
    const char* key = remove_type == "removeNodes" ? "nodeIds" : "rootIds";
    return ok(Value::object({{"type", remove_type}, {key, Value::array(std::move(ids))}}));
  };
  h.label = std::move(label);
  return h;
}

std::string add_node_label(const Value& cmd) {
  const std::string& kind = cmd["node"]["kind"].as_string();
  if (kind == "group") return "Add Group";
  if (kind == "path") return "Add Path";
  if (kind == "raster") return "Add Image";
  if (kind == "text") return "Add Text";
  if (kind == "reference") return "Add Component";
  return "Add";
}

// --- Removal -----------------------------------------------------------------------------------

int depth_of(const ParentIndex& parents, const std::string& id) {
  // Counts group levels above the node: a node directly on a surface is 0, one inside a group on a
  // surface is 1, and a node with no parent is 0.
  int depth = 0;
  std::string current = id;
  while (const ParentRef* p = parents.find(current)) {
    // The bound ends the walk if parent links ever form a loop.
    if (p->is_surface || depth > 100000) break;
    current = p->parent_id;
    ++depth;
  }
  return depth;
}

struct Removed {
  std::string id;
  ParentRef parent;
  int depth = 0;
};

// The nodes of `ids` that exist, with their places, parents first and then by index.
std::vector<Removed> places(const Value& doc, const std::vector<std::string>& ids) {
  const ParentIndex parents(doc);
  std::vector<Removed> out;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    // Missing nodes and repeated ids are skipped, so they are not an error for the multi-node
    // commands.
    if (!node(doc, id).is_object() || !seen.insert(id).second) continue;
    Removed r;
    r.id = id;
    if (const ParentRef* p = parents.find(id)) r.parent = *p;
    r.depth = depth_of(parents, id);
    out.push_back(r);
  }
  // Shallower nodes come first so their inverse addNodes recreate groups before the children that
  // go back into them, and lower indices come first so inserting each at its stored index rebuilds
  // the old order: siblings at 1 and 3 return at 1, then at 3. The sort is stable, so ties keep
  // the request's order.
  std::stable_sort(out.begin(), out.end(), [](const Removed& a, const Removed& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.parent.index < b.parent.index;
  });
  return out;
}

std::vector<std::string> strings(const Value& list) {
  std::vector<std::string> out;
  // Entries that are not strings are dropped.
  for (const auto& v : list.items())
    if (v.is_string()) out.push_back(v.as_string());
  return out;
}

// Takes the listed nodes out of their parents and out of the nodes map.
Value remove_all(const Value& doc, const std::vector<Removed>& roots, const std::vector<std::string>& doomed) {
  std::unordered_set<std::string> gone(doomed.begin(), doomed.end());
  std::vector<std::string> parents;
  // Only surviving parents are edited, each once; a parent that is being removed leaves with the
  // nodes map, and a parentless node has no list to edit.
  for (const auto& r : roots)
    if (!r.parent.parent_id.empty() && !gone.count(r.parent.parent_id) &&
        std::find(parents.begin(), parents.end(), r.parent.parent_id) == parents.end())
      parents.push_back(r.parent.parent_id);
  Value out = doc;
  for (const auto& p : parents) out = remove_children(out, p, gone);
  // Only the listed records leave the map.
  return out.with("nodes", remove_from_map(out["nodes"], doomed));
}

// Clip children of surviving groups that a removal releases, to be set again on undo.
std::vector<Value> clips_released(const Value& doc, const std::vector<Removed>& roots,
                                  const std::unordered_set<std::string>& gone) {
  std::vector<Value> out;
  for (const auto& r : roots) {
    // Only a surviving group can have had its clip released; surfaces and removed parents are
    // skipped.
    if (r.parent.is_surface || r.parent.parent_id.empty() || gone.count(r.parent.parent_id)) continue;
    const Value& group = node(doc, r.parent.parent_id);
    if (group["clipChildId"].as_string() == r.id)
      out.push_back(set_clip(r.parent.parent_id, r.id).with("at", Value::object({{"clipChildId", key_index(group, "clipChildId")}})));
  }
  return out;
}

// Only groups are filtered, and a group none of whose children are in gone is returned as it is,
// keeping its exact bytes.
Value without_children(const Value& rec, const std::unordered_set<std::string>& gone) {
  if (rec["kind"].as_string() != "group") return rec;
  std::vector<Value> kept;
  bool changed = false;
  for (const auto& k : rec["children"].items()) {
    if (gone.count(k.as_string())) changed = true;
    else kept.push_back(k);
  }
  return changed ? rec.with("children", Value::array(std::move(kept))) : rec;
}

Result apply_remove_nodes(const Value& doc, const Value& cmd) {
  // removeNode reads nodeId and removeNodes reads nodeIds.
  std::vector<std::string> ids = cmd["type"].as_string() == "removeNode" ? std::vector<std::string>{str(cmd, "nodeId")}
                                                                         : strings(cmd["nodeIds"]);
  const auto removed = places(doc, ids);
  std::vector<std::string> doomed;
  for (const auto& r : removed) doomed.push_back(r.id);
  // Only the listed nodes go; children of a removed group stay in the nodes map with no parent,
  // which the orphan form of addNode later covers.
  return ok(remove_all(doc, removed, doomed));
}

Result invert_remove_nodes(const Value& doc, const Value& cmd) {
  const bool one = cmd["type"].as_string() == "removeNode";
  std::vector<std::string> ids = one ? std::vector<std::string>{str(cmd, "nodeId")} : strings(cmd["nodeIds"]);
  // Only the single form fails on a missing node; removeNodes ignores missing ids, as apply does.
  if (one && !node(doc, ids[0]).is_object()) return fail("removeNode: no node " + ids[0]);
  const auto removed = places(doc, ids);
  std::unordered_set<std::string> gone;
  std::vector<std::string> doomed;
  for (const auto& r : removed) {
    gone.insert(r.id);
    doomed.push_back(r.id);
  }
  std::vector<Value> adds;
  for (const auto& r : removed) {
    // Nodes removed together that this group held go back by their own addNode.
    const Value record = without_children(node(doc, r.id), gone);
    // The adds follow places() order, so each parent group exists again before its children are
    // inserted into it.
    if (r.parent.parent_id.empty())
      adds.push_back(Value::object({{"type", "addNode"}, {"node", record}, {"orphan", true}}));
    else
      adds.push_back(Value::object({{"type", "addNode"},
                                    {"node", record},
                                    {"parentId", r.parent.parent_id},
                                    {"index", static_cast<int64_t>(r.parent.index)}}));
  }
  // Clips are set after every add, once their children are back in their groups.
  for (auto& c : clips_released(doc, removed, gone)) adds.push_back(std::move(c));
  // nodesAt records where each removed id stood in the nodes map; the compound applies it after
  // all the adds.
  const Value at = nodes_at(doc["nodes"], doomed);
  // A lone addNode carries the hint itself; with a released clip the single removal becomes a
  // two-command compound.
  if (one && adds.size() == 1) return ok(adds[0].with("nodesAt", at));
  return ok(compound(std::move(adds), "Delete").with("nodesAt", at));
}

// Roots that lie inside another root's subtree go with that root.
std::vector<std::string> outermost(const Value& doc, const std::vector<std::string>& roots) {
  std::unordered_set<std::string> inner;
  for (const auto& r : roots) {
    // Every subtree entry after the first is marked inner, so a root lying beneath another root is
    // dropped, as are duplicates: roots [g, c] with c inside g give [g].
    const auto sub = document::subtree(doc, {r});
    for (size_t i = 1; i < sub.size(); ++i) inner.insert(sub[i]);
  }
  std::vector<std::string> out;
  for (const auto& r : roots)
    if (!inner.count(r) && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  return out;
}

Result apply_remove_tree(const Value& doc, const Value& cmd) {
  const auto roots = places(doc, outermost(doc, strings(cmd["rootIds"])));
  std::vector<std::string> root_ids;
  for (const auto& r : roots) root_ids.push_back(r.id);
  // Unlike removeNodes, every node below each root leaves the map too.
  return ok(remove_all(doc, roots, document::subtree(doc, root_ids)));
}

Result invert_remove_tree(const Value& doc, const Value& cmd) {
  auto roots = places(doc, outermost(doc, strings(cmd["rootIds"])));
  // The outermost roots are re-sorted by their index in their parents, setting aside the depth
  // order places() gave.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const Removed& a, const Removed& b) { return a.parent.index < b.parent.index; });
  std::vector<std::string> all;
  std::vector<Value> adds;
  std::unordered_set<std::string> gone;
  for (const auto& r : roots) {
    const auto sub = document::subtree(doc, {r.id});
    gone.insert(sub.begin(), sub.end());
    all.insert(all.end(), sub.begin(), sub.end());
    ObjectBuilder nodes;
    // Each record is stored as it stands, children included, since the whole subtree returns
    // together.
    for (const auto& id : sub) nodes.set(id, node(doc, id));
    Value add = Value::object({{"type", "addNodeTree"}, {"nodes", nodes.build()}, {"rootIds", Value::array({Value(r.id)})}});
    if (r.parent.parent_id.empty()) add = add.with("orphan", true);
    else add = add.with("parentId", r.parent.parent_id).with("index", static_cast<int64_t>(r.parent.index));
    adds.push_back(add);
  }
  for (auto& c : clips_released(doc, roots, gone)) adds.push_back(std::move(c));
  // One nodesAt covers every removed node of every subtree.
  return ok(compound(std::move(adds), "Delete").with("nodesAt", nodes_at(doc["nodes"], all)));
}

// --- moveNode, reorderNode ---------------------------------------------------------------------

Result check_move(const Value& doc, const Value& cmd) {
  const std::string& id = str(cmd, "nodeId");
  const std::string& to = str(cmd, "toParentId");
  const Container target = container(doc, to);
  // A target that is a node but not a group gets a different message from one that does not exist.
  if (!target.found) {
    const bool exists = node(doc, to).is_object();
    return refuse(exists ? kMoveToNonContainer : kMoveToMissing);
  }
  if (!target.surface && document::would_create_cycle(doc, id, to)) return refuse(kMoveIntoItself);
  if (doc["components"].size()) {
    std::vector<Value> records;
    // The whole moved subtree is checked, since any instance within it would end up under the
    // target.
    for (const auto& n : document::subtree(doc, {id})) records.push_back(node(doc, n));
    if (would_nest_own_component(doc, records, to)) return refuse(kInstanceInOwnComponent);
  }
  return ok(Value());
}

Result apply_move(const Value& doc, const Value& cmd) {
  const std::string& id = str(cmd, "nodeId");
  // A missing node makes the move do nothing, whereas the inverter fails instead.
  if (!node(doc, id).is_object()) return ok(doc);
  Result check = check_move(doc, cmd);
  if (!check.ok()) return check;
  const std::string& to = str(cmd, "toParentId");
  const auto from = document::parent_of(doc, id);
  if (from && from->parent_id == to) {  // within one container: its clip stays
    const Container c = container(doc, to);
    // The target index counts in the list without the node: [a, b, c] moving a to 2 gives [b, c,
    // a].
    Value kids = c.record["children"].without_item(from->index);
    kids = kids.with_inserted(clamp_index(cmd["toIndex"], kids.size()), Value(id));
    return ok(put_container(doc, c, to, c.record.with("children", kids)));
  }
  // A node with no parent is only inserted; across containers the old parent loses any clip on it
  // through remove_children.
  const Value out = from ? remove_children(doc, from->parent_id, {id}) : doc;
  return ok(insert_children(out, to, cmd["toIndex"], {id}));
}

Result invert_move(const Value& doc, const Value& cmd) {
  const std::string& id = str(cmd, "nodeId");
  if (!node(doc, id).is_object()) return fail("moveNode: no node " + id);
  Result check = check_move(doc, cmd);
  if (!check.ok()) return check;
  const auto from = document::parent_of(doc, id);
  if (!from) return fail("moveNode: node " + id + " is not in the tree");
  // Moving back to the old index undoes the example above: [b, c, a] with a to 0 gives [a, b, c].
  Value back = Value::object({{"type", "moveNode"},
                              {"nodeId", id},
                              {"toParentId", from->parent_id},
                              {"toIndex", static_cast<int64_t>(from->index)}});
  // Leaving a group that clipped with the node releases that clip, so undo sets it again after
  // moving back, at its old key position.
  if (!from->is_surface && from->parent_id != str(cmd, "toParentId") &&
      node(doc, from->parent_id)["clipChildId"].as_string() == id) {
    const Value at = Value::object({{"clipChildId", key_index(node(doc, from->parent_id), "clipChildId")}});
    return ok(compound({back, set_clip(from->parent_id, id).with("at", at)}, "Reparent"));
  }
  return ok(back);
}

Result apply_reorder(const Value& doc, const Value& cmd) {
  const std::string& id = str(cmd, "nodeId");
  if (!node(doc, id).is_object()) return ok(doc);
  const auto from = document::parent_of(doc, id);
  // A node in no container has no list to reorder.
  if (!from) return ok(doc);
  const Container c = container(doc, from->parent_id);
  Value kids = c.record["children"].without_item(from->index);
  kids = kids.with_inserted(clamp_index(cmd["toIndex"], kids.size()), Value(id));
  return ok(put_container(doc, c, from->parent_id, c.record.with("children", kids)));
}

Result invert_reorder(const Value& doc, const Value& cmd) {
  const std::string& id = str(cmd, "nodeId");
  if (!node(doc, id).is_object()) return fail("reorderNode: no node " + id);
  const auto from = document::parent_of(doc, id);
  // For a parentless node apply does nothing, so the command itself, stripped of hints by bare(),
  // serves as its own inverse.
  if (!from) return ok(bare(cmd));
  return ok(bare(cmd).with("toIndex", static_cast<int64_t>(from->index)));
}

}  // namespace

// None of these handlers is wrapped in node_scoped(), so dirty_nodes asks for a full refresh
// whenever one of them is among the commands.
void register_nodes(Table& t) {
  t["addNode"] = adder(single, "removeNode", add_node_label);
  t["addNodes"] = adder(several, "removeNodes", fixed("Add Shapes"));
  t["addNodeTree"] = adder(tree, "removeNodeTree", fixed("Add"));
  t["removeNode"] = Handler{apply_remove_nodes, invert_remove_nodes, fixed("Delete")};
  t["removeNodes"] = Handler{apply_remove_nodes, invert_remove_nodes, fixed("Delete")};
  t["removeNodeTree"] = Handler{apply_remove_tree, invert_remove_tree, fixed("Delete")};
  t["moveNode"] = Handler{apply_move, invert_move, fixed("Reparent")};
  t["reorderNode"] = Handler{apply_reorder, invert_reorder, fixed("Reorder")};
}

}  // namespace zarv::commands::detail
