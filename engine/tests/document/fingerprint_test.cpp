/*
 * Checks that content_fingerprint hashes what a component draws rather than how its root is named,
 * locked or placed. The root's name, lock flag and translation may change without changing the
 * result, while a child's opacity does. An unknown component id yields the string "missing".
 * Components whose instances reference each other must still give a finite, repeatable
 * fingerprint. The last test pins fnv1a_utf16 to 32-bit FNV-1a applied to UTF-16 code units.
 */
#include "document/fingerprint.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using zarv::Value;
using zarv::document::content_fingerprint;

// Wraps a nodes object in a document with component c1 rooted at g1 and component c2 rooted at g2.
// extra is pasted right after the nodes text, so it must begin with a comma. The parse result's ok
// flag is not checked.
Value doc_with(const char* nodes, const char* extra = "") {
  return zarv::parse_json(std::string(R"({"components":[{"id":"c1","rootId":"g1"},{"id":"c2","rootId":"g2"}],)") +
                          R"("nodes":)" + nodes + extra + "}")
      .value;
}

TEST(Fingerprint, IgnoresIdentityAndPlacementButNotLooks) {
  const char* base = R"({"g1":{"id":"g1","kind":"group","name":"A","transform":[1,0,0,1,5,5],"children":["p1"]},
                        "p1":{"id":"p1","kind":"path","opacity":1}})";
  const char* renamed_moved = R"({"g1":{"id":"g1","kind":"group","name":"B","locked":true,"transform":[1,0,0,1,90,-3],"children":["p1"]},
                                 "p1":{"id":"p1","kind":"path","opacity":1}})";
  const char* restyled = R"({"g1":{"id":"g1","kind":"group","name":"A","transform":[1,0,0,1,5,5],"children":["p1"]},
                            "p1":{"id":"p1","kind":"path","opacity":0.5}})";
  const auto fp = content_fingerprint(doc_with(base), "c1");
  EXPECT_EQ(fp, content_fingerprint(doc_with(renamed_moved), "c1"));
  EXPECT_NE(fp, content_fingerprint(doc_with(restyled), "c1"));
  EXPECT_EQ(content_fingerprint(doc_with(base), "c9"), "missing");
}

// c1's root holds an instance of c2, and c2's root holds an instance of c1, so a walk that
// followed every reference would never end; the test only asks for a non-empty result that is the
// same on a second call.
TEST(Fingerprint, NestedInstancesAndCyclesTerminate) {
  const char* nodes = R"({"g1":{"id":"g1","kind":"group","children":["r2"]},"r2":{"id":"r2","kind":"reference","componentId":"c2"},
                         "g2":{"id":"g2","kind":"group","children":["r1"]},"r1":{"id":"r1","kind":"reference","componentId":"c1"}})";
  const auto fp = content_fingerprint(doc_with(nodes), "c1");
  EXPECT_FALSE(fp.empty());
  EXPECT_EQ(fp, content_fingerprint(doc_with(nodes), "c1"));
}

TEST(Fingerprint, Fnv1aOverUtf16Units) {
  // With no input units the hash stays at the FNV-1a offset basis.
  EXPECT_EQ(zarv::document::fnv1a_utf16(""), 2166136261u);
  EXPECT_EQ(zarv::document::fnv1a_utf16("a"), 0xE40C292Cu);
  // U+00E9 is one UTF-16 unit 0xE9, hashed as such rather than as its two UTF-8 bytes.
  EXPECT_EQ(zarv::document::fnv1a_utf16("\xC3\xA9"), (2166136261u ^ 0xE9u) * 16777619u);
}

}  // namespace
