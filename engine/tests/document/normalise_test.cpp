/*
 * Exercises the load-time normalisers: normalise_node cleans one node record, normalise_effects an
 * effects array and normalise_document a whole document. The last two can count what they remove
 * in a NormaliseReport, which normalise_document also runs without. Each test feeds in parsed JSON
 * and compares the serialised result, so the expected strings pin key order as well as values:
 * kept keys stay in place and added defaults follow them. A value a rule rejects is dropped,
 * clamped into range or replaced by a default, depending on the field.
 */
#include "document/normalise.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using namespace zarv::document;
using zarv::parse_json;
using zarv::to_json;
using zarv::Value;

// Parses without checking ok and normalises the result as a single node.
Value node_of(const char* json) { return normalise_node(parse_json(json).value); }

// Rows show three kinds of outcome. A key is removed (flags that are not exactly true, a mask with
// neither outline nor image), clamped (opacity 3 becomes 1, bend 150 becomes 100) or replaced by a
// default (a five-element transform becomes the identity, distortH "x" becomes 0). The warp row
// also shows missing fields appended after the existing ones.
TEST(Normalise, NodeLoadRules) {
  const struct {
    const char* why;
    const char* in;
    const char* out;
  } cases[] = {
      {"print flags stay only when exactly true",
       R"({"kind":"path","nonprinting":"yes","overprintFill":true,"decorative":1,"clipToBelow":false})",
       R"({"kind":"path","overprintFill":true})"},
      {"lockAlpha belongs to raster nodes", R"({"kind":"path","lockAlpha":true})", R"({"kind":"path"})"},
      {"lockAlpha on a raster stays", R"({"kind":"raster","lockAlpha":true})", R"({"kind":"raster","lockAlpha":true})"},
      {"unknown labels go, known ones stay", R"({"kind":"path","label":"mauve"})", R"({"kind":"path"})"},
      {"opacity is clamped, a bad transform becomes the identity",
       R"({"kind":"path","opacity":3,"transform":[1,0,0,1,0]})", R"({"kind":"path","opacity":1,"transform":[1,0,0,1,0,0]})"},
      {"an unknown blend mode reads as normal", R"({"kind":"group","blend":"plus"})", R"({"kind":"group","blend":"normal"})"},
      {"empty masks are removed", R"({"kind":"path","masks":[]})", R"({"kind":"path"})"},
      {"a mask with neither outline nor image is dropped",
       R"({"kind":"path","mask":{"enabled":true},"masks":[{"enabled":true},{"enabled":false,"assetId":"m1"}]})",
       R"({"kind":"path","masks":[{"enabled":false,"assetId":"m1"}]})"},
      {"only instances keep a size", R"({"kind":"path","size":{"w":1}})", R"({"kind":"path"})"},
      {"an instance size must be non-negative",
       R"({"kind":"reference","size":{"w":-1,"h":5}})", R"({"kind":"reference","size":{"h":5}})"},
      {"a text warp is clamped to its ranges",
       R"({"kind":"text","warp":{"style":"arc","bend":150,"distortH":"x"}})",
       R"({"kind":"text","warp":{"style":"arc","bend":100,"distortH":0,"orientation":"horizontal","distortV":0}})"},
      {"a warp of an unknown style goes", R"({"kind":"text","warp":{"style":"cylinder","bend":10}})", R"({"kind":"text"})"},
      {"fills are normalised", R"({"kind":"path","fill":{"type":"solid","color":"#ABC"}})",
       R"({"kind":"path","fill":{"type":"solid","color":{"space":"srgb","components":[170,187,204],"alpha":1}}})"},
  };
  // Comparing serialised text makes key order part of each expectation.
  for (const auto& c : cases) EXPECT_EQ(to_json(node_of(c.in)), c.out) << c.why;
}

TEST(Normalise, TextFrameOptions) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"columns":2.6,"columnGutter":-4,"columnWidths":[1,2,3],"inset":-1,"insetTop":5})",
       R"({"columns":3,"columnGutter":0,"columnWidths":[1,2,3],"inset":0,"insetTop":5})"},
      {R"({"columns":2,"columnWidths":[1,0]})", R"({"columns":2})"},
      {R"({"verticalAlign":"middle","autoHeight":"yes","autoHeightGrow":"up","balanceColumns":true})",
       R"({"autoHeightGrow":"up","balanceColumns":true})"},
      {R"({"truncate":{"mode":"lines","lines":0.4}})", "null"},
      {R"({"truncate":{"mode":"lines","lines":2.5,"x":1},"textArea":{"x":0,"y":0,"w":0,"h":5}})", R"({"truncate":{"mode":"lines","lines":3}})"},
      {R"({"firstBaseline":{"mode":"capHeight","min":-2},"opticalMargin":{"size":3}})", R"({"firstBaseline":{"mode":"capHeight","min":0}})"},
      {R"({"columnRule":{"width":1,"paint":{"type":"solid","color":"#ABC"}}})",
       R"({"columnRule":{"width":1,"paint":{"type":"solid","color":{"space":"srgb","components":[170,187,204],"alpha":1}}}})"},
      {R"({"columnRule":{"width":0,"paint":{"type":"solid"}}})", "null"},
  };
  for (const auto& c : cases) {
    // Splices the case into a text node's frameOpts and parses the assembled string.
    const Value node = normalise_node(parse_json((std::string(R"({"kind":"text","frameOpts":)") + c.in + "}").c_str()).value);
    EXPECT_EQ(to_json(node["frameOpts"]), c.out) << c.in;
    // An absent key also serialises as null, so a "null" expectation is confirmed by checking that
    // frameOpts was removed from the node rather than kept as a null.
    if (std::string(c.out) == "null") {
      EXPECT_FALSE(node.has("frameOpts")) << c.in;
    }
  }
}

// Only whole entries count towards effects_dropped: tiltShiftBlur and the bare string go, giving
// 2, while keys stripped from a kept effect are not counted. The shadow keeps useLight and space
// "plane", and its colour is lowercased. The outer glow loses useLight, space and colour. The iris
// blur's radius of 900 is clamped to 500, with unknown keys, even a null, left alone. The colour
// lookup loses an amount that parses beyond the double range.
TEST(Normalise, EffectRules) {
  NormaliseReport report;
  const Value effects = normalise_effects(parse_json(R"([
      {"type":"shadow","useLight":true,"space":"plane","color":"#AABBCC"},
      {"type":"outerGlow","useLight":true,"space":"screen","color":"red"},
      {"type":"irisBlur","radius":900,"extra":"kept","bad":null},
      {"type":"tiltShiftBlur"},
      {"type":"colorLookup","size":33,"amount":1e999},
      "not an effect"])").value, &report);
  EXPECT_EQ(to_json(effects),
            R"([{"type":"shadow","useLight":true,"space":"plane","color":"#aabbcc"},{"type":"outerGlow"},)"
            R"({"type":"irisBlur","radius":500,"extra":"kept","bad":null},{"type":"colorLookup","size":33}])");
  EXPECT_EQ(report.effects_dropped, 2);
}

// One load covers many document rules. A node's id is reset to its key (p1), a node that is not an
// object (p2) goes, and an unknown geometry effect is removed and counted. Out-of-range settings
// are clamped (azimuth 400 to 360, altitude -5 to 0) or reset (lineBreaks 7 to 2). depth, an empty
// bevelProfiles, defaultObjectStyleId and a string addedByFlow disappear.
TEST(Normalise, DocumentLoadRules) {
  NormaliseReport report;
  const Value doc = normalise_document(parse_json(R"({
      "nodes":{"p1":{"id":"wrong","kind":"path","geometryEffects":[{"type":"twist"},{"type":"teleport"}]},"p2":7},
      "surfaces":[{"id":"s1","children":["p1"],"addedByFlow":"true","label":"sky","altText":"ok"}],
      "swatches":[{"id":"w1","name":"Ink","color":"#123456"}],
      "lineBreaks":7,"depth":24,"light":{"azimuth":400,"altitude":-5,"color":"#ABCDEF"},
      "bevelProfiles":{},"defaultObjectStyleId":"os9",
      "annotations":{"samplers":[{"id":"a","surfaceId":"s1","x":1,"y":2,"size":4},{"id":"a","surfaceId":"s1","x":1,"y":2},
                                 {"id":"b","surfaceId":"s404","x":1,"y":2}]},
      "paragraphStyles":[{"id":"ps1","grepStyles":[{"charStyleRef":"cs1","pattern":"\\d+"},{"pattern":"x"}]}],
      "flows":"garbage","threeD":{"kept":"as is"}})").value, &report);
  EXPECT_EQ(to_json(doc["nodes"]), R"({"p1":{"id":"p1","kind":"path","geometryEffects":[{"type":"twist"}]}})");
  EXPECT_EQ(report.geometry_effects_removed, 1);
  EXPECT_EQ(to_json(doc["surfaces"]), R"([{"id":"s1","children":["p1"],"label":"sky","altText":"ok"}])");
  EXPECT_EQ(to_json(doc["swatches"].at(0)["color"]), R"({"space":"srgb","components":[18,52,86],"alpha":1})");
  EXPECT_EQ(doc["lineBreaks"].as_number(), 2);
  EXPECT_FALSE(doc.has("depth"));
  EXPECT_EQ(to_json(doc["light"]), R"({"azimuth":360,"altitude":0,"color":"#abcdef"})");
  EXPECT_FALSE(doc.has("bevelProfiles"));
  EXPECT_FALSE(doc.has("defaultObjectStyleId"));
  // Of the three samplers only one, for id a on surface s1, remains, without size: a repeat of its
  // id and one on the absent surface s404 are gone.
  EXPECT_EQ(to_json(doc["annotations"]), R"({"samplers":[{"id":"a","surfaceId":"s1","x":1,"y":2}]})");
  // A flows value that is not an array becomes an empty one, a grep style with no charStyleRef is
  // dropped, threeD passes through unchanged, and a missing stories object is created.
  EXPECT_EQ(to_json(doc["flows"]), "[]");
  EXPECT_EQ(to_json(doc["paragraphStyles"].at(0)["grepStyles"]), R"([{"charStyleRef":"cs1","pattern":"\\d+"}])");
  EXPECT_EQ(to_json(doc["threeD"]), R"({"kept":"as is"})");
  EXPECT_TRUE(doc["stories"].is_object());
}

// The text is 9999 units of "a" plus one emoji of two units, 10001 in all. Stopping at 10000 would
// keep half of the surrogate pair, so the whole emoji goes and 9999 units remain.
TEST(Normalise, AltTextIsCutAtTenThousandUnitsWithoutSplittingAPair) {
  std::string text(9999, 'a');
  text += "\xF0\x9F\x98\x80";  // one character, two UTF-16 units: 10001 in all
  Value doc = parse_json(R"({"surfaces":[{"id":"s1","children":[]}]})").value;
  doc = doc.with("surfaces", Value::array({doc["surfaces"].at(0).with("altText", text)}));
  EXPECT_EQ(normalise_document(doc)["surfaces"].at(0)["altText"].as_string(), std::string(9999, 'a'));
}

// Normalising an already normalised document must change nothing. The check accepts either the
// very same shared value or an equal one, and it also compares the serialised text.
TEST(Normalise, LeavesAWholeDocumentUntouched) {
  const Value doc = normalise_document(parse_json(R"({"nodes":{},"surfaces":[]})").value);
  EXPECT_TRUE(normalise_document(doc).same(doc) || normalise_document(doc) == doc);
  EXPECT_EQ(to_json(normalise_document(doc)), to_json(doc));
}

}  // namespace
