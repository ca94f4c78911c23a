#pragma once
// Queries over the layer tree (surfaces hold node ids, groups hold node ids), and the tree
// edits that must keep it whole: a node listed once, no cycles, no orphans left behind.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/value.h"

namespace zarv::document {

struct ParentRef {
  std::string parent_id;  // a surface id or a group id
  bool is_surface = false;
  size_t index = 0;  // position in the parent's children list
};

// The parent of a node: surfaces' children are searched first, in document order, then
// every group. Nothing when no surface or group lists it (an orphan).
std::optional<ParentRef> parent_of(const Value& doc, std::string_view node_id);

// A surface's or a group's children; an empty list for anything else.
const Value& children_of(const Value& doc, std::string_view container_id);

const Value* find_surface(const Value& doc, std::string_view surface_id);
// The surface a user names: by id (the first surface when none is named), else by name.
const Value* find_surface_named(const Value& doc, std::string_view id_or_name);

// The surface whose subtree contains the node (empty for orphans and broken chains).
std::string surface_of(const Value& doc, std::string_view node_id);

// Each root followed by its descendants, depth first in children order. Ids that do not
// name nodes are skipped; a node reachable twice (a damaged tree) is listed once.
std::vector<std::string> subtree(const Value& doc, const std::vector<std::string>& roots);
std::vector<std::string> surface_nodes(const Value& doc, std::string_view surface_id);

// Parent lookups for many nodes of one snapshot at once, built in one pass.
class ParentIndex {
 public:
  explicit ParentIndex(const Value& doc);
  const ParentRef* find(std::string_view node_id) const;

 private:
  std::unordered_map<std::string, ParentRef> parents_;
};

// Whether placing `node_id` inside `container_id` would make a cycle (the container is the
// node itself or one of its descendants).
bool would_create_cycle(const Value& doc, std::string_view node_id, std::string_view container_id);

// The components whose instances `node_id`'s subtree places (directly or through nested
// components), and whether placing an instance of `component_id` at `container_id` would
// put a component inside its own source.
bool instance_would_contain_itself(const Value& doc, std::string_view component_id, std::string_view container_id);

// Removes the nodes and all their descendants from `nodes` and from every children list
// (and a group's clipChildId that named one), so nothing is left orphaned.
Value remove_node_trees(const Value& doc, const std::vector<std::string>& ids);

// Every broken tree invariant as a sentence (empty when the document is whole). For tests,
// the CLI and repair summaries.
std::vector<std::string> check_tree(const Value& doc);

}  // namespace zarv::document
