/*
 * Exercises the persistent Value tree. Edits return new values that share untouched subtrees with
 * the old one. Object keys keep JavaScript property order. Large objects stay consistent with a
 * plain model under random edits. Arrays edit without changing the original. Equality is deep.
 * Reading a value of the wrong type yields defaults.
 */
#include "base/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

using zarv::Value;

// Parse errors are ignored; every text here is valid.
Value parse(const char* text) { return zarv::parse_json(text).value; }

TEST(Value, EditsShareEverythingTheyDoNotTouch) {
  const Value doc = parse(R"({"nodes":{"p1":{"fill":{"type":"solid"}},"p2":{"name":"b"}},"surfaces":[{"id":"s1"}]})");
  const Value p1 = doc["nodes"]["p1"].with("name", "renamed");
  // Each level on the path to the edit is rebuilt by hand, so only the root, "nodes" and "p1"
  // become new values.
  const Value edited = doc.with("nodes", doc["nodes"].with("p1", p1));

  EXPECT_EQ(zarv::to_json(edited["nodes"]["p1"]), R"({"fill":{"type":"solid"},"name":"renamed"})");
  EXPECT_TRUE(edited["surfaces"].same(doc["surfaces"]));
  EXPECT_TRUE(edited["nodes"]["p2"].same(doc["nodes"]["p2"]));
  EXPECT_TRUE(edited["nodes"]["p1"]["fill"].same(doc["nodes"]["p1"]["fill"]));
  EXPECT_FALSE(edited["nodes"].same(doc["nodes"]));
  // The snapshot taken before the edit is untouched.
  EXPECT_FALSE(doc["nodes"]["p1"].has("name"));
  // Setting a value identical by identity changes nothing, not even the root.
  EXPECT_TRUE(doc.with("surfaces", doc["surfaces"]).same(doc));
}

TEST(Value, KeysFollowJavaScriptPropertyOrder) {
  Value v = Value::empty_object();
  // Array-index keys sort first in numeric order, and the others keep insertion order. "01" has a
  // leading zero and 4294967295 exceeds the largest index, so both count as plain strings.
  for (const char* key : {"b", "10", "a", "2", "01", "4294967295", "0"}) v = v.with(key, 1);
  std::string order;
  for (const auto& [key, _] : v.fields()) order += key + " ";
  EXPECT_EQ(order, "0 2 10 b a 01 4294967295 ");
  // Dropping "2" and overwriting "b" shows that an update keeps a key's old position.
  v = v.without("2").with("b", 2);
  EXPECT_EQ(zarv::to_json(v), R"({"0":1,"10":1,"b":2,"a":1,"01":1,"4294967295":1})");
}

TEST(Value, LargeObjectsFindKeysAndKeepOrder) {
  Value v = Value::empty_object();
  for (int i = 0; i < 200; ++i) v = v.with("n" + std::to_string(i), i);
  EXPECT_EQ(v.size(), 200u);
  EXPECT_EQ(v["n137"].as_number(), 137);
  EXPECT_TRUE(v["missing"].is_null());
  // Removing n0 makes n1 the first key, and rewriting n5 does not move it.
  v = v.without("n0").with("n5", -5);
  EXPECT_EQ(v.fields().front().first, "n1");
  EXPECT_EQ(v["n5"].as_number(), -5);
  EXPECT_FALSE(v.has("n0"));
}

// Large objects against a plain model of a JavaScript object: every edit, read and
// serialisation agrees, and versions taken along the way never change.
TEST(Value, LargeObjectsBehaveAsJavaScriptObjectsUnderRandomEdits) {
  std::vector<std::pair<std::string, int>> model;  // JavaScript property order
  auto model_set = [&](const std::string& key, int v) {
    for (auto& [k, x] : model)
      if (k == key) {
        x = v;
        return;
      }
    // The model places an index key before the first index key that is not numerically smaller,
    // which keeps all index keys ascending ahead of the string keys.
    if (zarv::is_array_index_key(key)) {
      size_t at = 0;
      while (at < model.size() && zarv::is_array_index_key(model[at].first) &&
             std::stoull(model[at].first) < std::stoull(key))
        ++at;
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {key, v});
    } else {
      model.emplace_back(key, v);
    }
  };
  auto model_json = [&] {
    std::string out = "{";
    for (size_t i = 0; i < model.size(); ++i)
      out += (i ? ",\"" : "\"") + model[i].first + "\":" + std::to_string(model[i].second);
    return out + "}";
  };
  uint64_t seed = 42;
  // A 64-bit linear congruential generator with a fixed seed keeps the run repeatable; the shift
  // keeps only the high bits.
  auto next = [&] { return (seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  Value v = Value::empty_object();
  std::vector<std::pair<Value, std::string>> versions;
  for (int step = 0; step < 20000; ++step) {
    const uint64_t r = next();
    // About one key in fifty is a small numeric key from 0 to 6, which exercises index ordering
    // among the "k" keys.
    const std::string key = (r % 50 == 0) ? std::to_string(r % 7) : "k" + std::to_string(r % 400);
    // About one step in three deletes the key, which may be absent.
    if (next() % 3 == 0) {
      v = v.without(key);
      std::erase_if(model, [&](const auto& e) { return e.first == key; });
    } else {
      const int x = static_cast<int>(next() % 1000);
      v = v.with(key, x);
      model_set(key, x);
    }
    // Snapshots taken every 997 steps are checked again at the end, proving that later edits never
    // alter them.
    if (step % 997 == 0) {
      ASSERT_EQ(zarv::to_json(v), model_json()) << step;
      versions.emplace_back(v, model_json());
    }
    const std::string probe = "k" + std::to_string(next() % 400);
    const auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == probe; });
    ASSERT_EQ(v.has(probe), it != model.end()) << step;
    if (it != model.end()) {
      ASSERT_EQ(v[probe].as_number(), it->second) << step;
    }
    ASSERT_EQ(v.size(), model.size()) << step;
  }
  for (const auto& [old, json] : versions) EXPECT_EQ(zarv::to_json(old), json);
  // A large object equals the same fields built afresh, and serialises the same.
  zarv::ObjectBuilder fresh;
  // A builder fed the model's keys in order must equal the edited value, both deeply and as
  // serialised text.
  for (const auto& [k, x] : model) fresh.set(k, x);
  const Value rebuilt = fresh.build();
  EXPECT_EQ(rebuilt, v);
  EXPECT_EQ(zarv::to_json(rebuilt), zarv::to_json(v));
  EXPECT_EQ(zarv::parse_json(zarv::to_json(v)).value, v);
}

TEST(Value, EditingALargeObjectSharesItsOtherEntries) {
  Value nodes = Value::empty_object();
  for (int i = 0; i < 5000; ++i) nodes = nodes.with("p" + std::to_string(i), Value::object({{"name", i}}));
  // Only "p77" is replaced; its neighbours and the far end keep their identity.
  const Value edited = nodes.with("p77", nodes["p77"].with("name", "x"));
  EXPECT_TRUE(edited["p78"].same(nodes["p78"]));
  EXPECT_TRUE(edited["p4999"].same(nodes["p4999"]));
  EXPECT_EQ(nodes["p77"]["name"].as_number(), 77);
  EXPECT_EQ(edited["p77"]["name"].as_string(), "x");
  EXPECT_TRUE(edited.with("p77", edited["p77"]).same(edited));
  size_t n = 0;
  const Value trimmed = edited.without("p0").without("p4999");
  for (const auto& [key, value] : trimmed.fields()) n += value.is_object() ? 1 : 0;
  // After two removals from 5000 entries, 4998 remain, and all are objects.
  EXPECT_EQ(n, 4998u);
}

TEST(Value, ArraysEditPersistently) {
  const Value a = Value::array({1, 2, 3});
  // Trace: inserting "x" at 1 gives [1,"x",2,3], removing item 0 gives ["x",2,3], and the push
  // appends {}.
  EXPECT_EQ(zarv::to_json(a.with_inserted(1, "x").without_item(0).with_pushed(Value::empty_object())),
            R"(["x",2,3,{}])");
  EXPECT_EQ(zarv::to_json(a), "[1,2,3]");
  EXPECT_TRUE(a.at(7).is_null());
  // Writing past the end changes nothing and returns the same value.
  EXPECT_TRUE(a.with_item(9, 0).same(a));
}

TEST(Value, EqualityIsDeepAndIgnoresKeyOrder) {
  EXPECT_EQ(parse(R"({"a":[1,{"b":null}],"c":"x"})"), parse(R"({"c":"x","a":[1,{"b":null}]})"));
  EXPECT_NE(parse(R"({"a":1})"), parse(R"({"a":1,"b":1})"));
  EXPECT_NE(parse("[1,2]"), parse("[2,1]"));
  EXPECT_NE(Value(1), Value("1"));
  // Zero and negative zero compare equal, as they do under JavaScript's ===.
  EXPECT_EQ(Value(0.0), Value(-0.0));
}

TEST(Value, WrongTypeAccessIsHarmless) {
  // Indexing, sizing, reading or editing a number returns null, zero, an empty string or the value
  // itself, rather than failing.
  const Value n = 5;
  EXPECT_TRUE(n["x"].is_null());
  EXPECT_EQ(n.size(), 0u);
  EXPECT_EQ(n.as_string(), "");
  EXPECT_TRUE(n.with("x", 1).same(n));
  // A string read as a number gives the supplied fallback.
  EXPECT_EQ(Value("s").as_number(7), 7);
}

}  // namespace
