/*
 * Tests the record factories and geometry helpers: empty_document's exact field set, node and
 * surface constructors that draw ids from a shared IdGenerator, and make_story's line splitting.
 * It also covers the Bézier shape builders and the Matrix, unit and blend-mode helpers. Each
 * constructor call here takes one counter step, so the expected ids depend on the order of the
 * calls within a test.
 */
#include "document/records.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using namespace zarv::document;
using zarv::Matrix;
using zarv::to_json;
using zarv::Value;

// Key order is part of the expectation; lineBreaks starts at 2, and proofing holds empty
// dictionary and ignoredRules lists.
TEST(Records, EmptyDocumentHasExactlyItsFields) {
  EXPECT_EQ(to_json(empty_document()),
            R"({"nodes":{},"surfaces":[],"flows":[],"swatches":[],"assets":{},"brushes":[],"stories":{},)"
            R"("characterStyles":[],"paragraphStyles":[],"objectStyles":[],"fonts":[],"components":[],)"
            R"("componentSets":[],"brandKits":[],"outputProfiles":[],"listStyles":[],"conditions":[],)"
            R"("hyperlinks":[],"bookmarks":[],"notes":{},"references":[],"proofing":{"dictionary":[],)"
            R"("ignoredRules":[]},"tableStyles":[],"lineBreaks":2})");
}

TEST(Records, ConstructorsGiveDefaults) {
  // The counter starts at 1, so the calls below take 2, 3, 4 and onward in order; the second
  // make_surface uses 3 even though only its colour mode is checked.
  IdGenerator ids(1);
  EXPECT_EQ(to_json(make_surface(ids, "Page 1", 0, 0, 800, 600)),
            R"({"id":"s2","name":"Page 1","frame":{"x":0,"y":0,"w":800,"h":600},"background":"#fbfbfd","children":[],"flowId":null})");
  // The default surface has no colorMode key; the optional pair supplies the background and the
  // colour mode.
  EXPECT_EQ(to_json(make_surface(ids, "P", 0, 0, 1, 1, {"#ffffff", "cmyk"})["colorMode"]), R"("cmyk")");
  const Value path = make_path(ids, rect_geometry(0, 0, 10, 10));
  EXPECT_EQ(path["id"].as_string(), "p4");
  EXPECT_EQ(to_json(path["fill"]), R"({"type":"solid","color":{"space":"srgb","components":[91,140,255],"alpha":1}})");
  EXPECT_TRUE(path["stroke"].is_null());
  // An explicit null Value as fill overrides the default blue fill.
  EXPECT_TRUE(make_path(ids, rect_geometry(0, 0, 1, 1), "P", Value())["fill"].is_null());
  EXPECT_EQ(to_json(make_group(ids)), R"({"id":"g6","kind":"group","name":"Group","transform":[1,0,0,1,0,0],)"
                                      R"("opacity":1,"visible":true,"locked":false,"blend":"normal","effects":[],"children":[]})");
  // A raster's size records the given width and height as x and y.
  EXPECT_EQ(to_json(make_raster(ids, "img1", 4, 3)["size"]), R"({"x":4,"y":3})");
  EXPECT_EQ(make_reference(ids, "c1")["name"].as_string(), "Component");
  EXPECT_EQ(make_reference(ids, "c1")["id"].as_string().substr(0, 1), "r");
}

// The text splits at each newline, so two newlines give three paragraphs, and the empty middle
// line still holds one empty run.
TEST(Records, StoryHasOneParagraphPerLine) {
  IdGenerator ids(1);
  const Value story = make_story(ids, "one\n\nthree");
  EXPECT_EQ(story["id"].as_string(), "st2");
  ASSERT_EQ(story["paragraphs"].size(), 3u);
  EXPECT_EQ(to_json(story["paragraphs"].at(1)), R"({"overrides":{},"runs":[{"text":"","overrides":{}}]})");
  EXPECT_EQ(story["paragraphs"].at(2)["runs"].at(0)["text"].as_string(), "three");
}

// The rounded rectangle has eight anchors. Its first sits where the top edge leaves the corner
// arc, at (20, 0), with an in-handle pulled back by the radius times kCircleHandle. The ellipse
// takes a centre and radii of 10 and 5 and starts at the top. The polygon's first vertex sits
// straight above the centre at distance 10.
TEST(Records, BuiltInShapes) {
  const Value rounded = rounded_rect_geometry(0, 0, 100, 40, 50);  // radius clamps to 20
  const auto& anchors = rounded["subpaths"].at(0)["anchors"];
  ASSERT_EQ(anchors.size(), 8u);
  EXPECT_EQ(to_json(anchors.at(0)["point"]), R"({"x":20,"y":0})");
  EXPECT_NEAR(anchors.at(0)["inHandle"]["x"].as_number(), 20 * (1 - kCircleHandle), 1e-12);
  const Value ellipse = ellipse_geometry(0, 0, 10, 5);
  EXPECT_EQ(to_json(ellipse["subpaths"].at(0)["anchors"].at(0)["point"]), R"({"x":0,"y":-5})");
  EXPECT_NEAR(ellipse["subpaths"].at(0)["anchors"].at(0)["outHandle"]["x"].as_number(), 10 * kCircleHandle, 1e-12);
  const Value triangle = polygon_geometry(0, 0, 10, 3);
  EXPECT_NEAR(triangle["subpaths"].at(0)["anchors"].at(0)["point"]["y"].as_number(), -10, 1e-12);
  EXPECT_EQ(rect_geometry(0, 0, 1, 1)["subpaths"].at(0)["closed"].as_bool(), true);
}

// A Matrix product applies the right operand first: move * scale scales and then moves, leaving e
// = 10, while scale * move also scales the move, giving 20. A matrix times its inverse must come
// within 1e-12 of the identity.
TEST(Records, TransformsAndUnits) {
  const Matrix scale = {2, 0, 0, 2, 0, 0}, move = {1, 0, 0, 1, 10, 0};
  EXPECT_EQ(move * scale, (Matrix{2, 0, 0, 2, 10, 0}));  // scale first
  EXPECT_EQ(scale * move, (Matrix{2, 0, 0, 2, 20, 0}));
  const Matrix m = {2, 1, -1, 3, 5, 7};
  const Matrix r = m * m.inverse_or_identity();
  const double got[] = {r.a, r.b, r.c, r.d, r.e, r.f}, identity[] = {1, 0, 0, 1, 0, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(got[i], identity[i], 1e-12);
  EXPECT_EQ((Matrix{1, 2, 2, 4, 0, 0}.inverse_or_identity()), Matrix{});  // singular
  // read_affine rejects an array of five numbers and one holding a string.
  EXPECT_FALSE(read_affine(zarv::parse_json("[1,0,0,1,0]").value));
  EXPECT_FALSE(read_affine(zarv::parse_json(R"([1,0,0,1,0,"0"])").value));
  // to_units converts at the given resolution per inch: 25.4 mm is one inch, so 300 at 300; 2 in
  // at 72 is 144; px passes through unchanged.
  EXPECT_NEAR(to_units(25.4, "mm", 300), 300, 1e-9);
  EXPECT_EQ(to_units(2, "in", 72), 144);
  EXPECT_EQ(to_units(5, "px", 300), 5);
  // These pin the order of step_blend_mode's list in both directions.
  EXPECT_EQ(step_blend_mode("normal", -1), "luminosity");
  EXPECT_EQ(step_blend_mode("multiply", 1), "color-burn");
}

}  // namespace
