/*
 * Queries and edits the document's node tree. Surfaces list their top-level children by id, and
 * group nodes in the "nodes" map list theirs. Parents are found either by a linear scan
 * (parent_of) or through a ParentIndex built once per call. Both give surfaces precedence, then
 * groups in map order. Walks use explicit stacks with seen or visited sets, so duplicate listings
 * and cycles end the walk instead of looping. remove_node_trees returns a new document, and
 * check_tree reports structural problems as sentences.
 */
#include "document/tree.h"

#include <functional>
#include <unordered_set>

namespace zarv::document {
namespace {

// The root node of a component's source tree.
std::string component_root(const Value& doc, std::string_view component_id) {
  // An empty result means no such component. A component whose rootId is empty looks the same as a
  // missing one to callers.
  for (const auto& c : doc["components"].items())
    if (c["id"].as_string() == component_id) return c["rootId"].as_string();
  return {};
}

// Components placed by reference nodes anywhere inside the given subtree.
void referenced_components(const Value& doc, const std::vector<std::string>& roots,
                           std::vector<std::string>& out) {
  // The same component may be pushed several times; instance_would_contain_itself skips repeats
  // through its visited set.
  const Value& nodes = doc["nodes"];
  for (const auto& id : subtree(doc, roots)) {
    const Value& node = nodes[id];
    if (node["kind"].as_string() == "reference") out.push_back(node["componentId"].as_string());
    const Value& smart = node["smart"]["source"];
    if (smart["kind"].as_string() == "component") out.push_back(smart["componentId"].as_string());
  }
}

}  // namespace

const Value* find_surface(const Value& doc, std::string_view surface_id) {
  for (const auto& s : doc["surfaces"].items())
    if (s["id"].as_string() == surface_id) return &s;
  return nullptr;
}

// An empty argument returns the first surface. Ids are matched across all surfaces before any
// name: with surfaces {id "a", name "b"} and {id "b"}, asking for "b" returns the second.
const Value* find_surface_named(const Value& doc, std::string_view id_or_name) {
  for (const auto& s : doc["surfaces"].items())
    if (id_or_name.empty() || s["id"].as_string() == id_or_name) return &s;
  for (const auto& s : doc["surfaces"].items())
    if (s["name"].as_string() == id_or_name) return &s;
  return nullptr;
}

// Surfaces are searched before groups and the first listing wins, which matches what ParentIndex
// reports. The index is the node's position in that children list.
std::optional<ParentRef> parent_of(const Value& doc, std::string_view node_id) {
  for (const auto& s : doc["surfaces"].items()) {
    const auto& kids = s["children"].items();
    for (size_t i = 0; i < kids.size(); ++i)
      if (kids[i].as_string() == node_id) return ParentRef{s["id"].as_string(), true, i};
  }
  for (const auto& [id, node] : doc["nodes"].fields()) {
    if (node["kind"].as_string() != "group") continue;
    const auto& kids = node["children"].items();
    for (size_t i = 0; i < kids.size(); ++i)
      if (kids[i].as_string() == node_id) return ParentRef{id, false, i};
  }
  return std::nullopt;
}

// A surface takes precedence over a node with the same id. A missing container or a non-group node
// gets a static empty array, so callers always get an array to read.
const Value& children_of(const Value& doc, std::string_view container_id) {
  if (const Value* s = find_surface(doc, container_id)) return (*s)["children"];
  const Value& node = doc["nodes"][container_id];
  if (node["kind"].as_string() == "group") return node["children"];
  static const Value kEmpty = Value::empty_array();
  return kEmpty;
}

// Climbs parent links until one names a surface. An orphan, a chain ending at a group with no
// parent, or a cycle gives the empty string.
std::string surface_of(const Value& doc, std::string_view node_id) {
  const ParentIndex index(doc);
  std::string current(node_id);
  std::unordered_set<std::string> seen;
  while (const ParentRef* p = index.find(current)) {
    if (p->is_surface) return p->parent_id;
    if (!seen.insert(current).second) break;  // a cycle never reaches a surface
    current = p->parent_id;
  }
  return {};
}

// Walks depth first in pre-order, keeping the order of the roots and of each children list. Roots
// [a], with a holding [b, c] and b holding [d], give a, b, d, c. Ids that name no node object are
// skipped, and each node appears once even if it is listed in several places.
std::vector<std::string> subtree(const Value& doc, const std::vector<std::string>& roots) {
  const Value& nodes = doc["nodes"];
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // An explicit stack: a damaged or hostile file may nest groups very deeply.
  std::vector<std::string> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    const Value& node = nodes[id];
    if (!node.is_object() || !seen.insert(id).second) continue;
    const auto& kids = node["kind"].as_string() == "group" ? node["children"].items() : Value().items();
    // Children are pushed in reverse so the first child is popped first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(it->as_string());
    out.push_back(std::move(id));
  }
  return out;
}

// An unknown surface yields an empty list.
std::vector<std::string> surface_nodes(const Value& doc, std::string_view surface_id) {
  std::vector<std::string> roots;
  if (const Value* s = find_surface(doc, surface_id))
    for (const auto& c : (*s)["children"].items()) roots.push_back(c.as_string());
  return subtree(doc, roots);
}

ParentIndex::ParentIndex(const Value& doc) {
  // Same precedence as parent_of: a surface's claim wins, then groups in map order.
  for (const auto& s : doc["surfaces"].items()) {
    const auto& kids = s["children"].items();
    for (size_t i = 0; i < kids.size(); ++i)
      parents_.emplace(kids[i].as_string(), ParentRef{s["id"].as_string(), true, i});
  }
  for (const auto& [id, node] : doc["nodes"].fields()) {
    if (node["kind"].as_string() != "group") continue;
    const auto& kids = node["children"].items();
    for (size_t i = 0; i < kids.size(); ++i) parents_.emplace(kids[i].as_string(), ParentRef{id, false, i});
  }
}

const ParentRef* ParentIndex::find(std::string_view node_id) const {
  const auto it = parents_.find(std::string(node_id));
  return it == parents_.end() ? nullptr : &it->second;
}

// True when the container is the node itself or any of its descendants, i.e. when moving the node
// there would put it inside itself.
bool would_create_cycle(const Value& doc, std::string_view node_id, std::string_view container_id) {
  for (const auto& id : subtree(doc, {std::string(node_id)}))
    if (id == container_id) return true;
  return false;
}

bool instance_would_contain_itself(const Value& doc, std::string_view component_id, std::string_view container_id) {
  // Components whose source trees hold the container: placing an instance of any of them
  // (or of a component that, through nesting, places one of them) there makes a loop.
  std::unordered_set<std::string> enclosing;
  const ParentIndex index(doc);
  std::string current(container_id);
  std::unordered_set<std::string> seen;
  // Climbs from the container up to, but not including, the surface. The container and each
  // ancestor group are checked as a possible component root, and seen stops a cycle.
  for (;;) {
    for (const auto& c : doc["components"].items())
      if (c["rootId"].as_string() == current) enclosing.insert(c["id"].as_string());
    const ParentRef* p = index.find(current);
    if (!p || p->is_surface || !seen.insert(current).second) break;
    current = p->parent_id;
  }
  if (enclosing.empty()) return false;
  // Walk everything the new instance would place, through nested components.
  std::vector<std::string> pending{std::string(component_id)};
  std::unordered_set<std::string> visited;
  // Walks the component reference graph depth first, scanning each component's source tree for
  // references, including smart sources of kind component. visited stops a tree from being scanned
  // twice. Reaching any enclosing component means the new instance would nest a copy of its own
  // container.
  while (!pending.empty()) {
    const std::string c = std::move(pending.back());
    pending.pop_back();
    if (enclosing.count(c)) return true;
    if (!visited.insert(c).second) continue;
    const std::string root = component_root(doc, c);
    if (!root.empty()) referenced_components(doc, {root}, pending);
  }
  return false;
}

// Removes the given nodes and all their descendants and returns a new document. When no id names a
// node, the input is returned as is. Surface and group children lists lose the removed ids, and a
// group whose clipChildId was removed loses that field.
Value remove_node_trees(const Value& doc, const std::vector<std::string>& ids) {
  const std::vector<std::string> doomed_list = subtree(doc, ids);
  if (doomed_list.empty()) return doc;
  const std::unordered_set<std::string> doomed(doomed_list.begin(), doomed_list.end());
  auto prune = [&](const Value& children) {
    std::vector<Value> kept;
    bool changed = false;
    for (const auto& c : children.items()) {
      if (doomed.count(c.as_string())) {
        changed = true;
      } else {
        kept.push_back(c);
      }
    }
    // A list with nothing removed is returned as it was rather than rebuilt.
    return changed ? Value::array(std::move(kept)) : children;
  };

  ObjectBuilder nodes;
  nodes.reserve(doc["nodes"].size());
  for (const auto& [id, node] : doc["nodes"].fields()) {
    if (doomed.count(id)) continue;
    Value n = node;
    if (n["kind"].as_string() == "group") {
      n = n.with("children", prune(n["children"]));
      if (n.has("clipChildId") && doomed.count(n["clipChildId"].as_string())) n = n.without("clipChildId");
    }
    nodes.set(id, n);
  }
  std::vector<Value> surfaces;
  for (const auto& s : doc["surfaces"].items()) surfaces.push_back(s.with("children", prune(s["children"])));
  return doc.with("nodes", nodes.build()).with("surfaces", Value::array(std::move(surfaces)));
}

// Returns one sentence per problem found, or an empty list when there are none. Surface and node
// ids share one set, so a node that reuses a surface's id is reported as used twice.
std::vector<std::string> check_tree(const Value& doc) {
  std::vector<std::string> problems;
  const Value& nodes = doc["nodes"];
  std::unordered_map<std::string, int> listed;
  std::unordered_set<std::string> ids;
  auto claim_id = [&](const std::string& id, const char* what) {
    if (!ids.insert(id).second) problems.push_back(std::string(what) + " id " + id + " is used twice.");
  };
  for (const auto& s : doc["surfaces"].items()) {
    claim_id(s["id"].as_string(), "Surface");
    for (const auto& c : s["children"].items()) ++listed[c.as_string()];
  }
  for (const auto& [id, node] : nodes.fields()) {
    claim_id(id, "Node");
    if (node["id"].as_string() != id) problems.push_back("Node " + id + " carries the id " + node["id"].as_string() + ".");
    if (node["kind"].as_string() != "group") continue;
    bool clip_ok = !node.has("clipChildId");
    for (const auto& c : node["children"].items()) {
      ++listed[c.as_string()];
      // clip_ok starts true when there is no clipChildId. Only a clip naming a node outside the
      // group's own children is reported.
      if (c.as_string() == node["clipChildId"].as_string()) clip_ok = true;
    }
    if (!clip_ok) problems.push_back("Group " + id + " clips with a node it does not hold.");
  }
  // listed counts every children-list appearance across surfaces and groups, so a count above 1
  // means the node has more than one parent.
  for (const auto& [id, count] : listed) {
    if (!nodes.has(id)) problems.push_back("A children list names the missing node " + id + ".");
    else if (count > 1) problems.push_back("Node " + id + " is listed in " + std::to_string(count) + " children lists.");
  }
  const ParentIndex parents(doc);
  auto reaches_surface = [&](const std::string& start) {
    std::string current = start;
    std::unordered_set<std::string> seen;
    while (const ParentRef* p = parents.find(current)) {
      if (p->is_surface) return true;
      if (!seen.insert(current).second) return false;
      current = p->parent_id;
    }
    return false;
  };
  for (const auto& [id, node] : nodes.fields()) {
    // An orphan is never listed at all. A listed node that still cannot reach a surface sits in a
    // cycle or under a group that no surface holds.
    if (!listed.count(id)) problems.push_back("Node " + id + " is an orphan.");
    else if (!reaches_surface(id)) problems.push_back("Node " + id + " does not lead to a surface.");
    const std::string kind = node["kind"].as_string();
    if (kind == "text") {
      if (!doc["stories"].has(node["storyRef"].as_string())) problems.push_back("Text " + id + " names a missing story.");
      if (node.has("next")) {
        const std::string next = node["next"].as_string();
        // A thread to itself, or to a node whose kind is not text, is reported.
        if (next == id || nodes[next]["kind"].as_string() != "text")
          problems.push_back("Text " + id + " threads to " + next + ", which is not another text frame.");
      }
    } else if (kind == "raster") {
      if (!doc["assets"].has(node["assetId"].as_string())) problems.push_back("Raster " + id + " names a missing asset.");
    } else if (kind == "reference") {
      // The instance's own id is passed as the container. This reports an instance placed inside
      // the source tree of a component it reaches, directly or through nesting.
      const std::string c = node["componentId"].as_string();
      if (component_root(doc, c).empty()) problems.push_back("Instance " + id + " names a missing component.");
      else if (instance_would_contain_itself(doc, c, id)) problems.push_back("Instance " + id + " contains itself.");
    }
  }
  return problems;
}

}  // namespace zarv::document
