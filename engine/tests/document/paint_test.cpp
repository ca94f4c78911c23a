/*
 * Tests the paint module. normalise_paint repairs solid, pattern, gradient, freeform and mesh
 * paints under a PaintContext. representative_hex picks one display colour for any paint, looking
 * up swatches and variables in a document. The constructors build paints that are already in
 * normal form. Normalisation must be idempotent by identity: a second pass returns the very same
 * Value, not an equal copy, and types it does not handle come back untouched. Colours end up as
 * records with space, components and alpha, and unusable colours become a mid grey.
 */
#include "document/paint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace {

using zarv::Value;
using namespace zarv::document;

// Parses text and records a test failure if it is not valid JSON, yet still returns the value so
// the calling test can continue.
Value json(const char* text) {
  const zarv::JsonParseResult r = zarv::parse_json(text);
  EXPECT_TRUE(r.ok) << text;
  return r.value;
}

// Colour records spelled out in full make the tables unreadable; these are the ones used.
#define RED R"({"space":"srgb","components":[255,0,0],"alpha":1})"
#define BLUE R"({"space":"srgb","components":[0,0,255],"alpha":1})"
// GREY, 0x88 in each channel, is the colour used when a paint has no usable colour, matching the
// #888888 fallback of representative_hex.
#define GREY R"({"space":"srgb","components":[136,136,136],"alpha":1})"
#define WHITE R"({"space":"srgb","components":[255,255,255],"alpha":1})"

// One row for check_normalise: the paint as loaded, its exact expected serialisation, and whether
// it is normalised as a group frame fill, the only context in which a pattern keeps its fit.
struct NormaliseCase {
  const char* name;
  const char* paint;
  const char* expected;
  bool group_frame_fill = false;
};

// Besides comparing the result, runs it through normalise_paint again and requires the same object
// back, so a paint already in normal form must not be rebuilt, even into an equal copy.
void check_normalise(const NormaliseCase& c) {
  const PaintContext ctx{c.group_frame_fill};
  const Value out = normalise_paint(json(c.paint), ctx);
  EXPECT_EQ(zarv::to_json(out), c.expected) << c.name;
  // Normalising what normalisation produced changes nothing, down to identity.
  EXPECT_TRUE(normalise_paint(out, ctx).same(out)) << c.name;
}

// Solid colours are parsed and clamped (component 300 becomes 255), and a colour given as an array
// becomes grey. Patterns lose a five-element transform and an empty sourceSurfaceId but keep good
// ones and their options. A fit needs the group-frame context and a non-zero size; the unknown
// mode "zoom" becomes "fill", and a missing anchor becomes "c".
TEST(Paint, NormalisesSolidAndPattern) {
  const NormaliseCase cases[] = {
      {"solid hex", R"({"type":"solid","color":"#F00"})", R"({"type":"solid","color":)" RED "}"},
      {"solid record clamped", R"({"type":"solid","color":{"space":"srgb","components":[300,0,0]},"opacity":0.5})",
       R"({"type":"solid","color":)" RED R"(,"opacity":0.5})"},
      {"solid garbage colour", R"({"type":"solid","color":[1,2,3]})", R"({"type":"solid","color":)" GREY "}"},
      {"pattern",
       R"({"type":"pattern","assetId":"a1","scale":2,"color":"#0000ff","transform":[1,0,0,1,0],"sourceSurfaceId":""})",
       R"({"type":"pattern","assetId":"a1","scale":2,"color":)" BLUE "}"},
      {"pattern keeps good transform and source",
       R"({"type":"pattern","assetId":"a1","transform":[1,0,0,1,5,6],"sourceSurfaceId":"s1","options":{"x":1}})",
       R"({"type":"pattern","assetId":"a1","transform":[1,0,0,1,5,6],"sourceSurfaceId":"s1","options":{"x":1}})"},
      {"fit only on group frame fills", R"({"type":"pattern","assetId":"a","fit":{"w":10,"h":10}})",
       R"({"type":"pattern","assetId":"a"})"},
      {"fit defaults", R"({"type":"pattern","assetId":"a","fit":{"w":10,"h":5,"mode":"zoom","x":3}})",
       R"({"type":"pattern","assetId":"a","fit":{"w":10,"h":5,"mode":"fill","x":3,"anchor":"c"}})", true},
      {"fit kept", R"({"type":"pattern","assetId":"a","fit":{"mode":"manual","anchor":"br","w":1,"h":2}})",
       R"({"type":"pattern","assetId":"a","fit":{"mode":"manual","anchor":"br","w":1,"h":2}})", true},
      {"fit without size", R"({"type":"pattern","assetId":"a","fit":{"w":0,"h":5}})",
       R"({"type":"pattern","assetId":"a"})", true},
  };
  for (const auto& c : cases) check_normalise(c);
}

// Stop mids are clamped into 0.01 to 0.99, while 0.5 and a non-number are removed and 0.3 stays. A
// stop without a usable id takes "stop-" and its 1-based position unless that id is taken. The
// first stop's stop-1 belongs to the second stop, so it gets stop-2, and the empty id of the third
// becomes stop-3. A generated id is appended when the key was absent but replaces an empty one in
// place. Blend "sharp" and a transform holding a string are removed; "smooth" and a valid
// transform stay.
TEST(Paint, NormalisesGradients) {
  const NormaliseCase cases[] = {
      {"stop mids",
       R"({"type":"linear","stops":[{"id":"a","offset":0,"color":"#f00","mid":0.5},{"id":"b","offset":0.5,"color":"#f00","mid":0},)"
       R"({"id":"c","offset":0.7,"color":"#f00","mid":2},{"id":"d","offset":1,"color":"#f00","mid":0.3},{"id":"e","offset":1,"color":"#f00","mid":"x"}]})",
       R"({"type":"linear","stops":[{"id":"a","offset":0,"color":)" RED R"(},{"id":"b","offset":0.5,"color":)" RED
       R"(,"mid":0.01},{"id":"c","offset":0.7,"color":)" RED R"(,"mid":0.99},{"id":"d","offset":1,"color":)" RED
       R"(,"mid":0.3},{"id":"e","offset":1,"color":)" RED "}]}"},
      {"stop ids by position, never taken twice",
       R"({"type":"radial","stops":[{"offset":0,"color":"#f00"},{"id":"stop-1","offset":1,"color":"#f00"},{"id":"","offset":1,"color":"#f00"}]})",
       R"({"type":"radial","stops":[{"offset":0,"color":)" RED R"(,"id":"stop-2"},{"id":"stop-1","offset":1,"color":)" RED
       R"(},{"id":"stop-3","offset":1,"color":)" RED "}]}"},
      {"blend and transform", R"({"type":"diamond","stops":[],"blend":"sharp","transform":[1,0,0,1,0,"0"]})",
       R"({"type":"diamond","stops":[]})"},
      {"smooth blend kept", R"({"type":"elliptical","stops":[],"blend":"smooth","transform":[2,0,0,2,1,1]})",
       R"({"type":"elliptical","stops":[],"blend":"smooth","transform":[2,0,0,2,1,1]})"},
  };
  for (const auto& c : cases) check_normalise(c);
}

// Points without an id get "point-" and their 1-based position. Within the 40 by 10 domain, a
// spread of -1 and a missing spread both become 5, while 7 stays. With no domain, a spread of 0
// becomes 1.
TEST(Paint, NormalisesFreeform) {
  const NormaliseCase cases[] = {
      {"ids, colours and spread",
       R"({"type":"freeform","domain":{"x":0,"y":0,"w":40,"h":10},"points":[)"
       R"({"at":{"x":1,"y":1},"color":"#f00","spread":-1},{"id":"p","at":{"x":2,"y":2},"color":"#00f","spread":7},)"
       R"({"at":{"x":3,"y":3},"color":"#00f"}]})",
       R"({"type":"freeform","domain":{"x":0,"y":0,"w":40,"h":10},"points":[)"
       R"({"at":{"x":1,"y":1},"color":)" RED R"(,"spread":5,"id":"point-1"},{"id":"p","at":{"x":2,"y":2},"color":)" BLUE
       R"(,"spread":7},{"at":{"x":3,"y":3},"color":)" BLUE R"(,"id":"point-3","spread":5}]})"},
      {"small or missing domain spreads at least 1",
       R"({"type":"freeform","points":[{"id":"q","at":{"x":0,"y":0},"color":"#f00","spread":0}]})",
       R"({"type":"freeform","points":[{"id":"q","at":{"x":0,"y":0},"color":)" RED R"(,"spread":1}]})"},
  };
  for (const auto& c : cases) check_normalise(c);
}

// A mesh point at the origin in red: `head` goes before its position, `tail` after its colour.
std::string mesh_point(const std::string& head, const std::string& tail = "", const char* colour = RED) {
  return "{" + head + R"("at":{"x":0,"y":0},"color":)" + colour + tail + "}";
}

// Builds a mesh paint whose head fields, which must end with a comma, come straight before the
// points array.
std::string mesh(const char* head, const std::vector<std::string>& points) {
  std::string out = std::string(R"({"type":"mesh",)") + head + R"("points":[)";
  for (size_t i = 0; i < points.size(); ++i) out += (i ? "," : "") + points[i];
  return out + "]}";
}

// Some meshes become a solid paint of the first point's colour, or grey when there are no points:
// one with fractional rows, a single column, a point count other than rows times columns (8 for 3
// by 3), a domain missing its height, or a point without a position. Listed colours in every mesh
// are parsed into records.
TEST(Paint, NormalisesMeshes) {
  const char* domain = R"("domain":{"x":0,"y":0,"w":1,"h":1},)";
  const std::string grid_3x2 = std::string(R"("rows":3,"columns":2,)") + domain;
  // Four valid points, for meshes that fail on their shape or domain rather than their points.
  const std::vector<std::string> four(4, mesh_point(""));
  // In the first case, the repeated id a on point 1 and the missing id on point 2 are replaced by
  // generated ids. auto is removed from corners 0 and 5 and from point 3, where it was false, but
  // kept on point 2, which is not a corner.
  const struct {
    const char* name;
    std::string paint, expected;
  } cases[] = {
      // Points 0, 1, 4 and 5 are the corners of a 3 x 2 mesh.
      {"ids and auto points",
       mesh(grid_3x2.c_str(), {mesh_point(R"("id":"a",)", R"(,"auto":true)"), mesh_point(R"("id":"a",)"),
                               mesh_point("", R"(,"auto":true)"), mesh_point(R"("id":"point-3",)", R"(,"auto":false)"),
                               mesh_point(R"("id":"e",)"), mesh_point(R"("id":"f",)", R"(,"auto":true)")}),
       mesh(grid_3x2.c_str(), {mesh_point(R"("id":"a",)"), mesh_point(R"("id":"point-3-2",)"),
                               mesh_point("", R"(,"auto":true,"id":"point-4-3")"), mesh_point(R"("id":"point-3",)"),
                               mesh_point(R"("id":"e",)"), mesh_point(R"("id":"f",)")})},
      {"colours parsed", mesh(R"("rows":2,"columns":2,"domain":{"x":0,"y":0,"w":1,"h":1},)",
                              {mesh_point(R"("id":"a",)", "", R"("#f00")"), mesh_point(R"("id":"b",)"),
                               mesh_point(R"("id":"c",)"), mesh_point(R"("id":"d",)")}),
       mesh(R"("rows":2,"columns":2,"domain":{"x":0,"y":0,"w":1,"h":1},)",
            {mesh_point(R"("id":"a",)"), mesh_point(R"("id":"b",)"), mesh_point(R"("id":"c",)"),
             mesh_point(R"("id":"d",)")})},
      // Meshes that cannot be drawn become a solid paint of the first colour, keeping the
      // keys every paint may carry.
      {"3 x 3 with 8 points",
       mesh(R"("rows":3,"columns":3,"domain":{"x":0,"y":0,"w":1,"h":1},"opacity":0.5,"hidden":true,)",
            {mesh_point("", "", R"("#f00")"), mesh_point("", "", BLUE), mesh_point("", "", BLUE), mesh_point("", "", BLUE),
             mesh_point("", "", BLUE), mesh_point("", "", BLUE), mesh_point("", "", BLUE), mesh_point("", "", BLUE)}),
       R"({"type":"solid","color":)" RED R"(,"opacity":0.5,"hidden":true})"},
      {"fractional rows", mesh(R"("rows":2.5,"columns":2,"domain":{"x":0,"y":0,"w":1,"h":1},)", four),
       R"({"type":"solid","color":)" RED "}"},
      {"one column", mesh(R"("rows":4,"columns":1,"domain":{"x":0,"y":0,"w":1,"h":1},)", four),
       R"({"type":"solid","color":)" RED "}"},
      {"incomplete domain", mesh(R"("rows":2,"columns":2,"domain":{"x":0,"y":0,"w":1},)", four),
       R"({"type":"solid","color":)" RED "}"},
      {"point without position",
       mesh(R"("rows":2,"columns":2,"domain":{"x":0,"y":0,"w":1,"h":1},)",
            {mesh_point(""), mesh_point(""), mesh_point(""), R"({"color":"#f00"})"}),
       R"({"type":"solid","color":)" RED "}"},
      {"no points", R"({"type":"mesh","rows":2,"columns":2,"blendMode":"multiply"})",
       R"({"type":"solid","color":)" GREY R"(,"blendMode":"multiply"})"},
  };
  // Rows become NormaliseCase with the default context; the c_str pointers stay valid because
  // cases outlives the loop.
  for (const auto& c : cases) check_normalise({c.name, c.paint.c_str(), c.expected.c_str()});
}

// Plain strings, null, swatch and variable references, hatch paints and untyped paints are not
// normalised here. The same object must come back, with the swatch reference's stray colour left
// in.
TEST(Paint, LeavesWhatItDoesNotOwnAlone) {
  for (const char* text : {R"("#fff")", "null", R"({"type":"global","swatchId":"s1","color":"#f00"})",
                           R"({"type":"var","variableId":"v1"})", R"({"type":"hatch","color":"#f00"})",
                           R"({"color":"#f00"})"}) {
    const Value paint = json(text);
    EXPECT_TRUE(normalise_paint(paint).same(paint)) << text;
  }
}

// representative_hex returns #rrggbb, gives an rgba() string with alpha to three decimals for a
// translucent colour, and otherwise falls back to #888888; CMYK black at tint 0.5 shows as
// #808080. A swatch reference takes the swatch's colour or its paint's first stop. A swatch that
// refers to itself gives the fallback instead of looping, and so does v2, an alias of v1.
// Gradients take their first stop in array order, not the lowest offset, hence #123456. Freeform
// and mesh paints take their first point, and patterns their colour.
TEST(Paint, RepresentativeColour) {
  const Value doc = json(R"({
    "swatches":[{"id":"s1","name":"Red","color":{"space":"srgb","components":[255,0,0],"alpha":1}},
                {"id":"s2","name":"Fade","paint":{"type":"linear","stops":[{"id":"a","offset":0,"color":"#00f"}]}},
                {"id":"loop","name":"Loop","paint":{"type":"global","swatchId":"loop"}}],
    "variables":[{"id":"v1","name":"Accent","value":"#00ff00"},{"id":"v2","name":"Alias","value":{"alias":"v1"}}]})");
  const struct {
    const char* paint;
    const char* hex;
  } cases[] = {
      {R"({"type":"solid","color":{"space":"cmyk","components":[0,0,0,1],"alpha":1,"tint":0.5}})", "#808080"},
      {R"({"type":"solid","color":"#0000ff80"})", "rgba(0, 0, 255, 0.502)"},
      {R"({"type":"solid"})", "#888888"},
      {R"({"type":"global","swatchId":"s1"})", "#ff0000"},
      {R"({"type":"global","swatchId":"s2"})", "#0000ff"},
      {R"({"type":"global","swatchId":"loop"})", "#888888"},
      {R"({"type":"global","swatchId":"gone"})", "#888888"},
      {R"({"type":"var","variableId":"v1"})", "#00ff00"},
      {R"({"type":"var","variableId":"v2"})", "#888888"},
      {R"({"type":"var","variableId":"gone"})", "#888888"},
      {R"({"type":"radial","stops":[{"offset":1,"color":"#123456"},{"offset":0,"color":"#fff"}]})", "#123456"},
      {R"({"type":"linear","stops":[]})", "#888888"},
      {R"({"type":"freeform","points":[{"color":"#abcdef"}]})", "#abcdef"},
      {R"({"type":"mesh","points":[{"color":"#fedcba"}]})", "#fedcba"},
      {R"({"type":"pattern","assetId":"a","color":"#010203"})", "#010203"},
      {R"({"type":"pattern","assetId":"a"})", "#888888"},
      {R"({"type":"hatch"})", "#888888"},
      {"42", "#888888"},
  };
  for (const auto& c : cases) EXPECT_EQ(representative_hex(json(c.paint), doc), c.hex) << c.paint;
}

// Each constructor's output is compared with its exact JSON and must come back identical from
// normalise_paint. A pattern scale of -2 becomes 1, and scale and grey are filled in when omitted.
// two_stop_gradient takes a rectangle as x, y, w and h. For {10, 20, 100, 40} a linear gradient
// runs from the middle of the left edge (10, 40) to the middle of the right edge (110, 40). It
// goes from the given colour, or 91, 140, 255 by default, to white. A swatch with a paint yields
// that paint; one with only a colour yields a global reference to it.
TEST(Paint, Constructors) {
  const struct {
    const char* name;
    Value paint;
    const char* expected;
  } cases[] = {
      {"solid from hex", solid_paint("#ABC"),
       R"({"type":"solid","color":{"space":"srgb","components":[170,187,204],"alpha":1}})"},
      {"solid from colour", solid_paint(cmyk(0, 0, 0, 1, 1, 0.5)),
       R"({"type":"solid","color":{"space":"cmyk","components":[0,0,0,1],"alpha":1,"tint":0.5}})"},
      {"pattern defaults", pattern_paint("a1"), R"({"type":"pattern","assetId":"a1","scale":1,"color":)" GREY "}"},
      {"pattern", pattern_paint("a1", -2, srgb(255, 0, 0), json(R"({"x":1})")),
       R"({"type":"pattern","assetId":"a1","scale":1,"color":)" RED R"(,"options":{"x":1}})"},
      {"linear", two_stop_gradient("linear", {10, 20, 100, 40}, "#f00"),
       R"({"type":"linear","stops":[{"id":"stop-1","offset":0,"color":)" RED
       R"(},{"id":"stop-2","offset":1,"color":)" WHITE R"(}],"from":{"x":10,"y":40},"to":{"x":110,"y":40}})"},
      {"default colour", two_stop_gradient("radial", {0, 0, 10, 10}),
       R"({"type":"radial","stops":[{"id":"stop-1","offset":0,"color":{"space":"srgb","components":[91,140,255],"alpha":1}},)"
       R"({"id":"stop-2","offset":1,"color":)" WHITE R"(}],"from":{"x":5,"y":5},"to":{"x":10,"y":5}})"},
      {"swatch with paint", global_paint_from_swatch(json(R"({"id":"s2","paint":{"type":"linear","stops":[]}})")),
       R"({"type":"linear","stops":[]})"},
      {"swatch with colour", global_paint_from_swatch(json(R"({"id":"s1","color":"#f00"})")),
       R"({"type":"global","swatchId":"s1"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zarv::to_json(c.paint), c.expected) << c.name;
    EXPECT_TRUE(normalise_paint(c.paint).same(c.paint)) << c.name << " is stored as built";
  }

  // Every gradient other than linear starts at the centre.
  for (const char* type : {"radial", "diamond", "elliptical"}) {
    const Value g = two_stop_gradient(type, {10, 20, 100, 40});
    EXPECT_EQ(g["type"].as_string(), type);
    EXPECT_EQ(zarv::to_json(g["from"]), R"({"x":60,"y":40})") << type;
    EXPECT_EQ(zarv::to_json(g["to"]), R"({"x":110,"y":40})") << type;
  }
  // An unrecognised type builds a linear gradient.
  EXPECT_EQ(two_stop_gradient("conic", {0, 0, 4, 2})["type"].as_string(), "linear");
}

}  // namespace
