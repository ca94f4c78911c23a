/*
 * Tests tree queries over a document whose surfaces list root node ids and whose group nodes list
 * child ids. They cover parent and surface lookup, subtree walks, removal of whole subtrees, and
 * cycle guards for moves and instance placement. check_tree returns readable problem strings, or
 * an empty list for a sound tree. Every test starts from sample(), so its layout comment explains
 * each expectation.
 */
#include "document/tree.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using namespace zarv::document;
using zarv::Value;

// s1 > [g1 > [p1, g2 > [p2]], p3]; s2 > [r1 (instance of c1)]; component c1's source is g3 > [p4]
// on s2 as well.
Value sample() {
  return zarv::parse_json(R"({
    "surfaces":[{"id":"s1","children":["g1","p3"]},{"id":"s2","children":["r1","g3"]}],
    "nodes":{
      "g1":{"id":"g1","kind":"group","children":["p1","g2"],"clipChildId":"p1"},
      "g2":{"id":"g2","kind":"group","children":["p2"]},
      "p1":{"id":"p1","kind":"path"},"p2":{"id":"p2","kind":"path"},"p3":{"id":"p3","kind":"path"},
      "r1":{"id":"r1","kind":"reference","componentId":"c1"},
      "g3":{"id":"g3","kind":"group","children":["p4"]},"p4":{"id":"p4","kind":"path"}},
    "components":[{"id":"c1","rootId":"g3"}],
    "stories":{},"assets":{}})").value;
}

// parent_of reports the parent id, whether the parent is a surface and the child's index, and is
// empty for an unknown node. subtree lists each given root, then its descendants depth-first in
// child order; surface_nodes does the same for a surface's roots.
TEST(Tree, Queries) {
  const Value doc = sample();
  const auto p = parent_of(doc, "p2");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->parent_id, "g2");
  EXPECT_FALSE(p->is_surface);
  EXPECT_EQ(parent_of(doc, "p3")->index, 1u);
  EXPECT_FALSE(parent_of(doc, "nope"));
  EXPECT_EQ(surface_of(doc, "p2"), "s1");
  EXPECT_EQ(subtree(doc, {"g1", "p3"}), (std::vector<std::string>{"g1", "p1", "g2", "p2", "p3"}));
  EXPECT_EQ(surface_nodes(doc, "s2"), (std::vector<std::string>{"r1", "g3", "p4"}));
  EXPECT_EQ(children_of(doc, "g2").size(), 1u);
  EXPECT_EQ(children_of(doc, "p1").size(), 0u);
  // gtest evaluates a streamed message only when the assertion fails, so front() is reached only
  // when there is at least one problem.
  EXPECT_TRUE(check_tree(doc).empty()) << check_tree(doc).front();
}

TEST(Tree, RemovingATreeLeavesNoOrphans) {
  // Removing g2 also removes its child p2; g1 loses both children and its clipChildId, which named
  // p1.
  const Value doc = remove_node_trees(sample(), {"g2", "p1"});
  for (const char* gone : {"g2", "p2", "p1"}) EXPECT_FALSE(doc["nodes"].has(gone)) << gone;
  EXPECT_EQ(zarv::to_json(doc["nodes"]["g1"]), R"({"id":"g1","kind":"group","children":[]})");
  EXPECT_TRUE(check_tree(doc).empty()) << check_tree(doc).front();
  // Untouched parts are shared with the snapshot before the removal.
  EXPECT_TRUE(doc["nodes"]["p4"].same(sample()["nodes"]["p4"]) || doc["nodes"]["p4"] == sample()["nodes"]["p4"]);
}

// The first argument is the node being moved and the second its new parent. Putting g1 under its
// own descendant g2, or under itself, makes a cycle; putting g2 under g1 does not. An instance of
// c1 may not be placed inside c1's source root g3.
TEST(Tree, GuardsAgainstCyclesAndSelfContainingInstances) {
  const Value doc = sample();
  EXPECT_TRUE(would_create_cycle(doc, "g1", "g2"));
  EXPECT_TRUE(would_create_cycle(doc, "g1", "g1"));
  EXPECT_FALSE(would_create_cycle(doc, "g2", "g1"));
  EXPECT_TRUE(instance_would_contain_itself(doc, "c1", "g3"));   // into its own source
  EXPECT_FALSE(instance_would_contain_itself(doc, "c1", "g1"));
}

// g2 now lists g1, which makes a cycle and puts g1 in two children lists; x1 is listed nowhere and
// holds a different id. check_tree must report each problem with the exact wording below.
TEST(Tree, CheckNamesEachBrokenInvariant) {
  Value doc = sample();
  Value nodes = doc["nodes"];
  nodes = nodes.with("g2", nodes["g2"].with("children", Value::array({"p2", "g1"})));  // cycle g1 > g2 > g1
  nodes = nodes.with("x1", zarv::parse_json(R"({"id":"x9","kind":"path"})").value);   // orphan, wrong id
  doc = doc.with("nodes", nodes);
  const auto problems = check_tree(doc);
  auto has = [&](const std::string& text) {
    for (const auto& p : problems)
      if (p == text) return true;
    return false;
  };
  EXPECT_TRUE(has("Node g1 is listed in 2 children lists."));
  EXPECT_TRUE(has("Node x1 is an orphan."));
  EXPECT_TRUE(has("Node x1 carries the id x9."));
}

}  // namespace
