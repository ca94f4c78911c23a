/*
 * Checks the clipboard interchange format. write_interchange wraps a forest of nodes, rootIds,
 * stories, assets and resources in an envelope of kind, version, createdAt and sourceApp.
 * parse_interchange checks the envelope, then each node, then the forest's shape and the size
 * limits, and returns either the normalised forest or an error text with a null value. One sample
 * forest serves every test: the edit helper changes a path or two in it, so each case shows which
 * rule refuses it. The limit tests set each InterchangeLimits field to exactly what the sample
 * needs, then one below.
 */
#include "io/interchange.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace {

using namespace zarv::io;
using zarv::parse_json;
using zarv::to_json;
using zarv::Value;

Value json(std::string_view text) {
  // A parse failure is recorded as a non-fatal expectation, and whatever value came back is
  // returned anyway.
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok) << text;
  return parsed.value;
}

// g1 > [p1 (clips), t1]; r1; c1. Five nodes, three path segments in p1's closed outline
// and one in its mask's open one; the asset's src is 26 characters and 4 x 2 pixels; the
// font's data is 40 characters.
Value forest() {
  return json(R"({
    "nodes":{
      "g1":{"id":"g1","kind":"group","name":"G","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"locked":false,
            "children":["p1","t1"],"clipChildId":"p1"},
      "p1":{"id":"p1","kind":"path","name":"P","transform":[1,0,0,1,5,5],"opacity":0.5,"visible":true,"locked":false,
            "effects":[{"type":"shadow","color":"#AABBCC"},"not an effect"],
            "geometry":{"subpaths":[{"closed":true,"anchors":[
              {"point":{"x":0,"y":0},"inHandle":null,"outHandle":{"x":1,"y":1}},{"point":{"x":10,"y":0}},{"point":{"x":10,"y":10}}]}]},
            "fill":{"type":"solid","color":"#ABC"},
            "masks":[{"combine":"subtract","density":0.5,"feather":2,
                      "geometry":{"subpaths":[{"closed":false,"anchors":[{"point":{"x":0,"y":0}},{"point":{"x":1,"y":1}}]}]}}]},
      "t1":{"id":"t1","kind":"text","name":"T","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"locked":false,
            "storyRef":"st1","frame":{"x":0,"y":0,"w":100,"h":20}},
      "r1":{"id":"r1","kind":"raster","name":"R","transform":[1,0,0,1,0,0],"opacity":1,"visible":false,"locked":true,
            "assetId":"a1","size":{"x":4,"y":2}},
      "c1":{"id":"c1","kind":"reference","name":"C","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"locked":false,
            "componentId":"comp1"}},
    "rootIds":["g1","r1","c1"],
    "stories":[{"id":"st1","paragraphs":[{"overrides":{},"runs":[{"text":"Hi","overrides":{"fill":{"type":"solid","color":"#ABC"}}}]}]}],
    "assets":[{"id":"a1","src":"data:image/png;base64,AAAA","w":4,"h":2}],
    "resources":{"swatches":[{"id":"w1","name":"Ink","color":"#123456"}],
                 "fonts":[{"family":"Mono","data":"0123456789012345678901234567890123456789"}]}})");
}

// Sets (or, with an empty text, removes) the value at a slash-separated path of keys and
// list indices.
Value edit(const Value& v, std::string_view path, std::string_view value_json) {
  // Takes one path segment per call and rebuilds each level on the way back up with with,
  // with_item or without.
  const size_t slash = path.find('/');
  const std::string key(path.substr(0, slash));
  if (slash == std::string_view::npos) {
    if (value_json.empty()) return v.without(key);
    // On a list the last segment is an index read by std::stoul; for example, "anchors/1" replaces
    // the second anchor.
    return v.is_array() ? v.with_item(std::stoul(key), json(value_json)) : v.with(key, json(value_json));
  }
  if (v.is_array()) {
    const size_t i = std::stoul(key);
    return v.with_item(i, edit(v.at(i), path.substr(slash + 1), value_json));
  }
  // An object level uses the key as given; a final segment such as "nodes/g2" adds a new entry.
  return v.with(key, edit(v[key], path.substr(slash + 1), value_json));
}

// A fixed createdAt keeps the written text the same on every run.
std::string clipboard(const Value& f) { return write_interchange(f, "2026-01-02T03:04:05.000Z"); }

TEST(Interchange, AcceptsAndNormalisesAWellFormedForest) {
  // Normalisation expands "#ABC" to components 170, 187, 204 and "#123456" to 18, 52, 86,
  // lowercases the shadow colour and drops the effect that is not a record, while rootIds and
  // assets pass through unchanged.
  const IoResult r = parse_interchange(clipboard(forest()));
  ASSERT_TRUE(r.ok) << r.error;
  const Value& f = r.value;
  EXPECT_EQ(to_json(f["nodes"]["p1"]["fill"]["color"]), R"({"space":"srgb","components":[170,187,204],"alpha":1})");
  EXPECT_EQ(to_json(f["nodes"]["p1"]["effects"]), R"([{"type":"shadow","color":"#aabbcc"}])");
  EXPECT_EQ(to_json(f["stories"].at(0)["paragraphs"].at(0)["runs"].at(0)["overrides"]["fill"]["color"]),
            R"({"space":"srgb","components":[170,187,204],"alpha":1})");
  EXPECT_EQ(to_json(f["resources"]["swatches"].at(0)["color"]), R"({"space":"srgb","components":[18,52,86],"alpha":1})");
  EXPECT_EQ(f["rootIds"], forest()["rootIds"]);
  EXPECT_EQ(f["assets"], forest()["assets"]);
  // A normalised forest is a fixed point: pasting what was pasted changes nothing.
  const IoResult again = parse_interchange(clipboard(f));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(to_json(again.value), to_json(f));
}

TEST(Interchange, WritesTheEnvelopeCompactly) {
  // Compact means no whitespace, with keys in the order kind, version, createdAt, sourceApp,
  // forest.
  EXPECT_EQ(write_interchange(json(R"({"nodes":{},"rootIds":[],"stories":[],"assets":[]})"), "2026-01-02T03:04:05.000Z"),
            R"({"kind":"zarv-interchange","version":1,"createdAt":"2026-01-02T03:04:05.000Z","sourceApp":"Zarv",)"
            R"("forest":{"nodes":{},"rootIds":[],"stories":[],"assets":[]}})");
  EXPECT_TRUE(is_interchange_clipboard_type("application/x-zarv+json"));
  // A type carrying the "web " prefix is accepted as well.
  EXPECT_TRUE(is_interchange_clipboard_type("web application/x-zarv+json"));
  EXPECT_FALSE(is_interchange_clipboard_type("application/json"));
}

TEST(Interchange, RefusesForeignEnvelopes) {
  const std::string forest_text = to_json(forest());
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"{\"kind\":", "not JSON"},
      {R"({"kind":"zarv-library","version":1,"sourceApp":"Zarv","forest":)" + forest_text + "}", "kind is not"},
      {R"({"kind":"zarv-interchange","version":2,"sourceApp":"Zarv","forest":)" + forest_text + "}", "version is not 1"},
      {R"({"kind":"zarv-interchange","version":"1","sourceApp":"Zarv","forest":)" + forest_text + "}", "version is not 1"},
      {R"({"kind":"zarv-interchange","version":1,"sourceApp":"zarv","forest":)" + forest_text + "}", "sourceApp is not Zarv"},
      {R"({"kind":"zarv-interchange","version":1,"sourceApp":"Zarv","forest":[]})", "the forest is not a record"},
  };
  for (const auto& c : cases) {
    const IoResult r = parse_interchange(c.text);
    EXPECT_FALSE(r.ok) << c.reason;
    // Matched as a substring, so only the distinctive part of each message is pinned.
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    // A refusal carries a null value, not a partial forest.
    EXPECT_TRUE(r.value.is_null());
  }
}

TEST(Interchange, ChecksEveryNodeAndTheForestShape) {
  const struct {
    const char* why;
    std::vector<std::pair<const char*, const char*>> edits;  // path, JSON ("" removes)
    const char* reason;  // nullptr: still accepted
  } cases[] = {
      {"a key that differs from the id", {{"nodes/p1/id", R"("p9")"}}, "node p1 has a different id"},
      {"an unknown kind", {{"nodes/c1/kind", R"("widget")"}}, "node c1 has an unknown kind"},
      {"a missing name", {{"nodes/c1/name", ""}}, "node c1 has no name"},
      {"opacity above 1", {{"nodes/c1/opacity", "1.5"}}, "node c1 has an opacity outside 0-1"},
      {"opacity as text", {{"nodes/c1/opacity", R"("1")"}}, "opacity outside 0-1"},
      {"a five-number transform", {{"nodes/c1/transform", "[1,0,0,1,0]"}}, "node c1 has a bad transform"},
      {"visible that is not a flag", {{"nodes/c1/visible", "1"}}, "bad visible or locked"},
      {"effects that are not a list", {{"nodes/c1/effects", "{}"}}, "node c1 has bad effects"},
      {"a path without geometry", {{"nodes/p1/geometry", ""}}, "node p1 has no usable geometry"},
      {"an anchor without a point", {{"nodes/p1/geometry/subpaths/0/anchors/1", R"({"inHandle":null})"}},
       "node p1 has a malformed anchor"},
      {"a handle that is not a point", {{"nodes/p1/geometry/subpaths/0/anchors/0/outHandle", R"({"x":1})"}},
       "malformed anchor"},
      {"closed that is not a flag", {{"nodes/p1/geometry/subpaths/0/closed", R"("yes")"}}, "malformed subpath"},
      {"a group child that is not an id", {{"nodes/g1/children", R"(["p1",7])"}}, "child that is not an id"},
      {"a group without children", {{"nodes/g1/children", ""}}, "node g1 has no children list"},
      {"a raster of zero size", {{"nodes/r1/size", R"({"x":0,"y":2})"}}, "node r1 has no positive size"},
      {"a raster without an asset", {{"nodes/r1/assetId", ""}}, "node r1 has no assetId"},
      {"a text without a story", {{"nodes/t1/storyRef", ""}}, "node t1 has no storyRef"},
      {"a text frame without a height", {{"nodes/t1/frame/h", ""}}, "node t1 has a bad frame"},
      {"a reference to nothing", {{"nodes/c1/componentId", ""}}, "neither componentId nor target"},
      {"a reference by target", {{"nodes/c1/componentId", ""}, {"nodes/c1/target", R"({"libraryId":"l1"})"}}, nullptr},
      {"an unknown mask combine", {{"nodes/p1/masks/0/combine", R"("xor")"}}, "unknown combine"},
      {"a mask density above 1", {{"nodes/p1/masks/0/density", "1.01"}}, "mask density outside 0-1"},
      {"a negative mask feather", {{"nodes/p1/masks/0/feather", "-1"}}, "mask feather"},
      {"a mask outline checked like a path", {{"nodes/p1/masks/0/geometry/subpaths", "7"}}, "p1's mask has no usable geometry"},
      {"a single mask checked the same way", {{"nodes/c1/mask", R"({"combine":"add","density":-0.5})"}}, "mask density"},
      {"masks that are not a list", {{"nodes/p1/masks", "{}"}}, "masks field that is not a list"},
      {"an asset without src", {{"assets/0/src", ""}}, "an asset lacks src, w or h"},
      {"an asset without a finite width", {{"assets/0/w", "null"}}, "an asset lacks src, w or h"},
      {"a story that is not a record", {{"stories", R"(["st1"])"}}, "a story is not a record"},
      {"resources that are not lists", {{"resources/components", "{}"}}, "resources.components is not a list"},
      {"a __proto__ key", {{"nodes/p1/__proto__", "{}"}}, "a key named __proto__"},
      {"a constructor key deep inside a paint", {{"nodes/p1/fill/constructor", "1"}}, "a key named constructor"},
      {"a prototype key among the nodes", {{"nodes/prototype", "null"}}, "a key named prototype"},
      {"a root that is not a node", {{"rootIds", R"(["g1","r1","c1","zz"])"}}, "a root is not a node"},
      {"a dangling child", {{"nodes/g1/children", R"(["p1","t1","zz"])"}}, "group g1 lists a missing child zz"},
      {"a clip that is not a child", {{"nodes/g1/clipChildId", R"("r1")"}}, "group g1 clips with a node that is not its child"},
      {"no clip at all", {{"nodes/g1/clipChildId", "null"}}, nullptr},
      {"a story that is not listed", {{"nodes/t1/storyRef", R"("st2")"}}, "text t1 names a story that is not listed"},
      {"an asset that is not listed", {{"nodes/r1/assetId", R"("a2")"}}, "raster r1 names an asset that is not listed"},
      {"a root listed twice", {{"rootIds", R"(["g1","r1","c1","r1"])"}}, "r1 is listed twice as a root"},
      {"a root that is also a child", {{"nodes/g1/children", R"(["p1","t1","r1"])"}}, "r1 has two parents"},
      {"a node in two groups",
       {{"nodes/g2", R"({"id":"g2","kind":"group","name":"G2","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,
                         "locked":false,"children":["t1"]})"},
        {"rootIds", R"(["g1","r1","c1","g2"])"}},
       "t1 has two parents"},
      {"a cycle apart from the roots",
       {{"nodes/g2", R"({"id":"g2","kind":"group","name":"A","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,
                         "locked":false,"children":["g3"]})"},
        {"nodes/g3", R"({"id":"g3","kind":"group","name":"B","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,
                         "locked":false,"children":["g2"]})"}},
       "a cycle runs through g2"},
      {"a group that holds itself",
       {{"nodes/g2", R"({"id":"g2","kind":"group","name":"A","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,
                         "locked":false,"children":["g2"]})"}},
       "a cycle runs through g2"},
      {"a node no root reaches", {{"rootIds", R"(["g1","c1"])"}}, "r1 is not reachable from the roots"},
  };
  // Each case starts from a fresh forest, applies its edits in order, and goes through write and
  // parse, so the checks run on clipboard text.
  for (const auto& c : cases) {
    Value f = forest();
    for (const auto& [path, value] : c.edits) f = edit(f, path, value);
    const IoResult r = parse_interchange(clipboard(f));
    // A null reason marks an edit that must still parse, such as a reference by target alone or a
    // null clipChildId.
    if (!c.reason) {
      EXPECT_TRUE(r.ok) << c.why << ": " << r.error;
      continue;
    }
    EXPECT_FALSE(r.ok) << c.why;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.why << ": " << r.error;
  }
}

TEST(Interchange, BoundsNestingAtTheLimitExactly) {
  // The forest is level one, the nodes map two, p1 three, so n lists inside p1 reach 3 + n.
  // Spliced as text: the deepest case is more than the test's own parse would read.
  auto nested = [](int lists) {
    // A 0 placeholder in p1 marks where the brackets will go.
    std::string text = clipboard(edit(forest(), "nodes/p1/extra", "0"));
    // Adding 8, the length of "extra": with its quotes and colon, lands on the 0, and the replace
    // swaps that one character for n opening and n closing brackets.
    const size_t at = text.find(R"("extra":0)") + 8;
    text.replace(at, 1, std::string(static_cast<size_t>(lists), '[') + std::string(static_cast<size_t>(lists), ']'));
    return text;
  };
  // 253 lists reach 3 + 253 = 256, the limit, while 254 reach 257 and get the nesting message; 600
  // fail earlier, in the JSON parse, and are reported as not JSON.
  EXPECT_TRUE(parse_interchange(nested(253)).ok);
  const IoResult deep = parse_interchange(nested(254));
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.error, "Interchange rejected: nesting deeper than 256");
  EXPECT_NE(parse_interchange(nested(600)).error.find("not JSON"), std::string::npos);
}

TEST(Interchange, ReportsExceededLimits) {
  const InterchangeLimits defaults;
  EXPECT_EQ(defaults.source_bytes, 67108864);
  EXPECT_EQ(defaults.clipboard_nodes, 50000);
  EXPECT_EQ(defaults.path_segments, 1000000);
  EXPECT_EQ(defaults.asset_bytes, 134217728);
  EXPECT_EQ(defaults.decoded_pixels, 160000000);

  const std::string text = clipboard(forest());
  const auto bytes = static_cast<int64_t>(text.size());
  // Each limit at exactly what the forest needs (5 nodes, 4 segments, 80 font bytes,
  // 8 pixels) passes; one below fails with the actual and the limit.
  InterchangeLimits exact;
  exact.source_bytes = bytes;
  // Five nodes: g1, p1, t1, r1, c1. The segments are p1's closed three-anchor outline, three with
  // the closing one, plus the mask's open two-anchor outline, one.
  exact.clipboard_nodes = 5;
  exact.path_segments = 4;
  // Two bytes per string character, with each string judged on its own: the 40-character font data
  // gives 80, the 26-character src only 52. A summed figure of 132 would fail here.
  exact.asset_bytes = 80;
  // The asset's 4 x 2 pixels; the negative-size case still counts -4 x -2 as 8.
  exact.decoded_pixels = 8;
  const IoResult fits = parse_interchange(text, exact);
  EXPECT_TRUE(fits.ok) << fits.error;

  const std::string negative_size = clipboard(edit(edit(forest(), "assets/0/w", "-4"), "assets/0/h", "-2"));
  const std::string long_src = clipboard(edit(forest(), "assets/0/src", R"("data:image/png;base64,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")"));
  const struct {
    const std::string* text;
    // A pointer to member picks which limit each case lowers.
    int64_t InterchangeLimits::*limit;
    int64_t value;
    std::string expected;
  } cases[] = {
      {&text, &InterchangeLimits::source_bytes, bytes - 1,
       "Interchange limit exceeded: source-bytes (" + std::to_string(bytes) + " > " + std::to_string(bytes - 1) + ")"},
      {&text, &InterchangeLimits::clipboard_nodes, 4, "Interchange limit exceeded: clipboard-nodes (5 > 4)"},
      {&text, &InterchangeLimits::path_segments, 3, "Interchange limit exceeded: path-segments (4 > 3)"},
      {&text, &InterchangeLimits::asset_bytes, 79, "Interchange limit exceeded: asset-bytes (80 > 79)"},
      {&long_src, &InterchangeLimits::asset_bytes, 111, "Interchange limit exceeded: asset-bytes (112 > 111)"},
      {&text, &InterchangeLimits::decoded_pixels, 7, "Interchange limit exceeded: decoded-pixels (8 > 7)"},
      {&negative_size, &InterchangeLimits::decoded_pixels, 7, "Interchange limit exceeded: decoded-pixels (8 > 7)"},
  };
  for (const auto& c : cases) {
    // Starts from the exact limits, then fits source_bytes to this case's own text and raises
    // asset_bytes to 200, so only the lowered limit can fail.
    InterchangeLimits limits = exact;
    limits.source_bytes = static_cast<int64_t>(c.text->size());
    limits.asset_bytes = 200;
    limits.*c.limit = c.value;
    const IoResult r = parse_interchange(*c.text, limits);
    EXPECT_FALSE(r.ok) << c.expected;
    // The message names the limit, then the actual value and the limit, as "actual > limit".
    EXPECT_EQ(r.error, c.expected);
  }
}

TEST(Interchange, MeasuresStringsInUtf16Units) {
  const struct {
    const char* text;
    int64_t units;
  } cases[] = {{"", 0}, {"abc", 3}, {"\xC3\xA9", 1}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2}, {"a\xF0\x9F\x98\x80z", 4}};
  // Two- and three-byte UTF-8 sequences count one unit each, four-byte ones two (a surrogate
  // pair): "a", the emoji and "z" make 1 + 2 + 1 = 4.
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

}  // namespace
