#include "base/value.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using zarv::Value;

Value parse(const char* text) { return zarv::parse_json(text).value; }

TEST(Value, EditsShareEverythingTheyDoNotTouch) {
  const Value doc = parse(R"({"nodes":{"p1":{"fill":{"type":"solid"}},"p2":{"name":"b"}},"surfaces":[{"id":"s1"}]})");
  const Value p1 = doc["nodes"]["p1"].with("name", "renamed");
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
  for (const char* key : {"b", "10", "a", "2", "01", "4294967295", "0"}) v = v.with(key, 1);
  std::string order;
  for (const auto& [key, _] : v.fields()) order += key + " ";
  EXPECT_EQ(order, "0 2 10 b a 01 4294967295 ");
  v = v.without("2").with("b", 2);
  EXPECT_EQ(zarv::to_json(v), R"({"0":1,"10":1,"b":2,"a":1,"01":1,"4294967295":1})");
}

TEST(Value, LargeObjectsFindKeysAndKeepOrder) {
  Value v = Value::empty_object();
  for (int i = 0; i < 200; ++i) v = v.with("n" + std::to_string(i), i);
  EXPECT_EQ(v.size(), 200u);
  EXPECT_EQ(v["n137"].as_number(), 137);
  EXPECT_TRUE(v["missing"].is_null());
  v = v.without("n0").with("n5", -5);
  EXPECT_EQ(v.fields().front().first, "n1");
  EXPECT_EQ(v["n5"].as_number(), -5);
  EXPECT_FALSE(v.has("n0"));
}

TEST(Value, ArraysEditPersistently) {
  const Value a = Value::array({1, 2, 3});
  EXPECT_EQ(zarv::to_json(a.with_inserted(1, "x").without_item(0).with_pushed(Value::empty_object())),
            R"(["x",2,3,{}])");
  EXPECT_EQ(zarv::to_json(a), "[1,2,3]");
  EXPECT_TRUE(a.at(7).is_null());
  EXPECT_TRUE(a.with_item(9, 0).same(a));
}

TEST(Value, EqualityIsDeepAndIgnoresKeyOrder) {
  EXPECT_EQ(parse(R"({"a":[1,{"b":null}],"c":"x"})"), parse(R"({"c":"x","a":[1,{"b":null}]})"));
  EXPECT_NE(parse(R"({"a":1})"), parse(R"({"a":1,"b":1})"));
  EXPECT_NE(parse("[1,2]"), parse("[2,1]"));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_EQ(Value(0.0), Value(-0.0));
}

TEST(Value, WrongTypeAccessIsHarmless) {
  const Value n = 5;
  EXPECT_TRUE(n["x"].is_null());
  EXPECT_EQ(n.size(), 0u);
  EXPECT_EQ(n.as_string(), "");
  EXPECT_TRUE(n.with("x", 1).same(n));
  EXPECT_EQ(Value("s").as_number(7), 7);
}

}  // namespace
