// The kernel's rules beyond one round trip per type: by-value labels, the special cases,
// the faults it refuses, validation messages and the dirty-node set.
#include <gtest/gtest.h>

#include "base/json.h"
#include "commands/kernel.h"
#include "fixture.h"

namespace zarv::commands::testing {
namespace {

Value applied(const Value& doc, const char* json) {
  const auto r = apply(doc, command(json));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.problem->message) << " for " << json;
  return r.value;
}

// Applies, undoes and checks the bytes come back; answers the document in between.
Value round_trip(const Value& doc, const char* json) {
  // invert takes the document as it was before the change, since the inverse has to record the old
  // state, so it runs on doc before the command is applied.
  const Value cmd = command(json);
  const auto inverse = invert(doc, cmd);
  EXPECT_TRUE(inverse.ok()) << (inverse.ok() ? "" : inverse.problem->message);
  const Value after = applied(doc, json);
  const auto undone = apply(after, inverse.value);
  EXPECT_TRUE(undone.ok());
  // Comparing serialised text rather than values means key order and number formatting must also
  // come back exactly, not just the same content.
  EXPECT_SAME_BYTES(to_json(undone.value), to_json(doc)) << json;
  return after;
}

TEST(CommandLabels, FollowTheValueTheyCarry) {
  // Each label is chosen by the payload as well as the type. A depth of 32 or 16 gives a different
  // label, and a patchSurface touching only label reads "Label Color: Red" while adding margins
  // turns it into "Page Settings". A label carried in the command, as for setGeometryEffects and
  // setCanvasList, is used as it stands.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"type":"setSurfaceLocked","surfaceId":"s1","locked":true})", "Lock Surface"},
      {R"({"type":"patchSurface","surfaceId":"s1","patch":{"label":"red"}})", "Label Color: Red"},
      {R"({"type":"patchSurface","surfaceId":"s1","patch":{"background":"#000000"}})", "Surface Color"},
      {R"({"type":"patchSurface","surfaceId":"s1","patch":{"label":"red","margins":{}}})", "Page Settings"},
      {R"({"type":"setDocumentDepth","depth":32})", "Convert to 32-bit"},
      {R"({"type":"setDocumentDepth","depth":16})", "Convert to 16-bit"},
      {R"({"type":"compound","commands":[]})", "Multiple changes"},
      {R"({"type":"addNode","node":{"kind":"group"}})", "Add Group"},
      {R"({"type":"addNode","node":{"kind":"raster"}})", "Add Image"},
      {R"({"type":"addNode","node":{"kind":"text"}})", "Add Text"},
      {R"({"type":"addNode","node":{"kind":"reference"}})", "Add Component"},
      {R"({"type":"setPrintAttribute","key":"overprintFill"})", "Overprint Fill"},
      {R"({"type":"setPrintAttribute","key":"overprintStroke"})", "Overprint Stroke"},
      {R"({"type":"setImageFrame","nodeId":"r1","sourceMasks":null})", "Image Mask"},
      {R"({"type":"setImageFrame","nodeId":"r1","flatEdit":null})", "Finish Editing Flat"},
      {R"({"type":"setEraseStrokes","strokes":[{}]})", "Erase"},
      {R"({"type":"setRasterChannelView","channel":null})", "View Composite Channels"},
      {R"({"type":"setTextWritingMode","mode":null})", "Horizontal Type"},
      {R"({"type":"updateComponentDef","patch":{"name":"B"}})", "Edit Component"},
      {R"({"type":"setGeometryEffects","effects":[],"label":"Roughen"})", "Roughen"},
      {R"({"type":"setCanvasList","canvases":[],"label":"Add Canvas"})", "Add Canvas"},
      {R"({"type":"setLabel","label":null})", "Clear Label Color"},
      {R"({"type":"setMask","mask":{}})", "Apply Mask"},
      {R"({"type":"setLockAlpha","lockAlpha":true})", "Lock Transparent Pixels"},
      {R"({"type":"setClipToBelow","clip":false})", "Release Clipping Mask"},
      {R"({"type":"setTextNext","next":"t2"})", "Thread Text"},
      {R"({"type":"setSpraySet","value":null})", "Expand Spray Set"},
      {R"({"type":"setAutoLayout","layout":{}})", "Add Auto Layout"},
      {R"({"type":"setTurn3d","turn3d":null})", "Remove 3D"},
      {R"({"type":"setSurfaceGridStyle","styleId":null})", "Detach Grid Style"},
      {R"({"type":"setInstanceOverride","override":{}})", "Edit Instance"},
  };
  // label takes the command alone, with no document, so every label here is derived from the
  // command's own fields.
  for (const auto& [json, expected] : rows) EXPECT_EQ(label(command(json)), expected) << json;
}

TEST(CommandKernel, UnknownTypesAreNeverApplied) {
  // The expected message repeats the command's JSON in full. apply and invert give the same text,
  // so both sides refuse an unknown type the same way.
  const Value cmd = command(R"({"type":"paintEverything","nodeId":"p1"})");
  const std::string message = R"(Unhandled case in commandKernel.apply: {"type":"paintEverything","nodeId":"p1"})";
  EXPECT_EQ(apply(rich_document(), cmd).problem->message, message);
  EXPECT_EQ(invert(rich_document(), cmd).problem->message, message);
  EXPECT_FALSE(is_known_type("paintEverything"));
  EXPECT_TRUE(is_known_type("compound"));
  // This count pins the set of registered types: adding or removing a command type must change it.
  EXPECT_EQ(known_types().size(), 162u);
  // A hand-made macro that nests compounds without end is refused, not followed down.
  Value deep = command(R"({"type":"setName","nodeId":"p1","name":"x"})");
  // Wraps the setName in 1000 compounds, far past the limit of 64 named in the expected message.
  for (int i = 0; i < 1000; ++i) deep = Value::object({{"type", "compound"}, {"commands", Value::array({deep})}});
  EXPECT_EQ(apply(rich_document(), deep).problem->message, "compound: commands nest more than 64 compounds deep");
  EXPECT_FALSE(invert(rich_document(), deep).ok());
  // dirty_nodes also declines to walk the nested compounds and reports no ids for them.
  EXPECT_TRUE(dirty_nodes({deep}).ids.empty());
}

TEST(CommandKernel, CompoundInverseUndoesInReverseOrder) {
  const Value doc = rich_document();
  // p9 does not exist in doc, so inverting the moveNode step needs the state after the addNode
  // step. invert therefore has to advance through the steps while it builds their inverses.
  const Value cmd = command(R"({"type":"compound","label":"Place","commands":[
    {"type":"addNode","node":{"id":"p9","kind":"path"},"parentId":"s1","index":0},
    {"type":"moveNode","nodeId":"p9","toParentId":"g1","toIndex":1}]})");
  const auto inverse = invert(doc, cmd);
  ASSERT_TRUE(inverse.ok());
  const auto& steps = inverse.value["commands"];
  ASSERT_EQ(steps.size(), 2u);
  // The move is undone first and sends p9 back to s1 at index 0, which is where the addNode step
  // put it. Only after that is the add undone by a removeNode.
  EXPECT_EQ(to_json(steps.at(0)), R"({"type":"moveNode","nodeId":"p9","toParentId":"s1","toIndex":0})");
  EXPECT_EQ(to_json(steps.at(1)), R"({"type":"removeNode","nodeId":"p9"})");
  EXPECT_EQ(inverse.value["label"].as_string(), "Place");
  // The string from to_json lives until the end of this statement, so round_trip parses it again
  // from a valid pointer.
  round_trip(doc, to_json(cmd).c_str());
}

TEST(CommandKernel, SetConventions) {
  const Value doc = rich_document();
  // Opacity is clamped to the range 0 to 1: 1.7 is stored as 1 and -3 as 0.
  EXPECT_EQ(applied(doc, R"({"type":"setOpacity","nodeId":"p1","opacity":1.7})")["nodes"]["p1"]["opacity"].as_number(), 1);
  EXPECT_EQ(applied(doc, R"({"type":"setOpacity","nodeId":"p1","opacity":-3})")["nodes"]["p1"]["opacity"].as_number(), 0);
  // A corner radius of 0 and the corner style "round" are stored by dropping the key, not by
  // writing the value.
  EXPECT_FALSE(applied(doc, R"({"type":"setCornerRadius","nodeId":"p1","cornerRadius":0})")["nodes"]["p1"].has("cornerRadius"));
  EXPECT_FALSE(applied(doc, R"({"type":"setCornerStyle","nodeId":"p1","cornerStyle":"round"})")["nodes"]["p1"].has("cornerStyle"));
  // Corner smoothing on group g1 is clamped to 1, and a negative anchor corner radius is clamped
  // to 0.
  EXPECT_EQ(applied(doc, R"({"type":"setCornerSmoothing","nodeId":"g1","cornerSmoothing":3})")["nodes"]["g1"]["cornerSmoothing"].as_number(), 1);
  EXPECT_EQ(applied(doc, R"({"type":"setAnchorCornerRadius","nodeId":"p1","sub":0,"idx":1,"cornerRadius":-4})")
                ["nodes"]["p1"]["geometry"]["subpaths"].at(0)["anchors"].at(1)["cornerRadius"].as_number(), 0);
  // A path takes null as "no fill"; the key stays.
  const Value unfilled = applied(doc, R"({"type":"setFill","nodeId":"p1","fill":null})");
  EXPECT_TRUE(unfilled["nodes"]["p1"].has("fill"));
  EXPECT_TRUE(unfilled["nodes"]["p1"]["fill"].is_null());
  // Flags are stored only when true.
  EXPECT_FALSE(applied(doc, R"({"type":"setLockAlpha","nodeId":"r1","lockAlpha":false})")["nodes"]["r1"].has("lockAlpha"));
  // A depth of 8 is stored as no depth key at all.
  EXPECT_FALSE(applied(doc, R"({"type":"setDocumentDepth","depth":8})").has("depth"));
  // Missing targets change nothing, and their inverse cannot be computed.
  for (const char* json : {R"({"type":"setName","nodeId":"nope","name":"X"})",
                           R"({"type":"setSurfaceName","surfaceId":"nope","name":"X"})",
                           R"({"type":"renameSwatch","swatchId":"nope","name":"X"})",
                           R"({"type":"setStyleName","kind":"character","styleId":"nope","name":"X"})",
                           R"({"type":"setAssetSrc","assetId":"nope","src":"x"})",
                           R"({"type":"removeNode","nodeId":"nope"})"}) {
    // applied expects success, so a command aimed at a missing id is not an error when applied. It
    // leaves the document as it was; only its inverse fails.
    EXPECT_TRUE(applied(doc, json).same(doc)) << json;
    EXPECT_FALSE(invert(doc, command(json)).ok()) << json;
  }
  // A missing asset relinks to nothing, and undoing that is nothing too.
  EXPECT_EQ(to_json(invert(doc, command(R"({"type":"setAssetImage","assetId":"nope","src":"x","w":1,"h":1})")).value),
            R"({"type":"compound","commands":[]})");
  // Commands for other kinds leave a node alone.
  EXPECT_TRUE(applied(doc, R"({"type":"setFill","nodeId":"g1","fill":null})").same(doc));
  EXPECT_TRUE(applied(doc, R"({"type":"setTurn3d","nodeId":"g1","turn3d":{}})").same(doc));
}

TEST(CommandKernel, OneFieldEditsShareEverythingElse) {
  const Value doc = rich_document();
  const Value after = applied(doc, R"({"type":"setOpacity","nodeId":"p1","opacity":0.25})");
  // Only the path from the root to p1's opacity is rebuilt. Sibling nodes, the surfaces and
  // stories, and p1's own geometry stay the same values as before.
  EXPECT_TRUE(after["surfaces"].same(doc["surfaces"]));
  EXPECT_TRUE(after["stories"].same(doc["stories"]));
  EXPECT_TRUE(after["nodes"]["p2"].same(doc["nodes"]["p2"]));
  EXPECT_TRUE(after["nodes"]["p1"]["geometry"].same(doc["nodes"]["p1"]["geometry"]));
  const Value renamed = applied(doc, R"({"type":"setSurfaceName","surfaceId":"s2","name":"B"})");
  EXPECT_TRUE(renamed["nodes"].same(doc["nodes"]));
  // Renaming s2 rebuilds only its own entry; the first surface and the whole nodes map are the
  // same values as before.
  EXPECT_TRUE(renamed["surfaces"].at(0).same(doc["surfaces"].at(0)));
}

TEST(CommandKernel, GroupFrameFills) {
  const Value doc = rich_document();
  // A single opaque solid fill on a group is stored as its background colour, with no frameFills
  // key.
  const Value one = round_trip(doc, R"({"type":"setFills","nodeId":"g1","fills":[{"type":"solid","color":"#00ff00"}]})");
  EXPECT_EQ(one["nodes"]["g1"]["background"].as_string(), "#00ff00");
  EXPECT_FALSE(one["nodes"]["g1"].has("frameFills"));
  // Two fills are kept as a frameFills list and the background key is dropped. round_trip proves
  // undo restores whichever form was there before.
  const Value two = round_trip(doc, R"({"type":"setFills","nodeId":"g1","fills":[{"type":"solid","color":"#00ff00"},{"type":"solid","color":"#0000ff"}]})");
  EXPECT_EQ(two["nodes"]["g1"]["frameFills"].size(), 2u);
  EXPECT_FALSE(two["nodes"]["g1"].has("background"));
  // A see-through single fill is kept as a fill; the background shows its opaque colour.
  const Value faint = round_trip(doc, R"({"type":"setFills","nodeId":"g1","fills":[{"type":"solid","color":"#00ff00","opacity":0.5}]})");
  // For a fill with opacity 0.5 both keys are written: the fill stays in frameFills and the
  // background holds its colour without the opacity.
  EXPECT_EQ(faint["nodes"]["g1"]["frameFills"].size(), 1u);
  EXPECT_EQ(faint["nodes"]["g1"]["background"].as_string(), "#00ff00");
  // Starting from the two-fill document, an empty list removes frameFills.
  const Value cleared = round_trip(two, R"({"type":"setFills","nodeId":"g1","fills":[]})");
  EXPECT_FALSE(cleared["nodes"]["g1"].has("frameFills"));
  // A pattern keeps its fit on a frame, never on a path.
  const char* pattern = R"({"type":"pattern","assetId":"img2","fit":{"w":10,"h":10,"mode":"fit"}})";
  // The JSON is assembled by concatenation so the same pattern text is tried on a frame and on a
  // path.
  const Value framed = applied(doc, (std::string(R"({"type":"setFills","nodeId":"g1","fills":[)") + pattern + "]}").c_str());
  EXPECT_TRUE(framed["nodes"]["g1"]["frameFills"].at(0).has("fit"));
  for (const std::string& json : {std::string(R"({"type":"setFill","nodeId":"p1","fill":)") + pattern + "}",
                                 std::string(R"({"type":"setFills","nodeId":"p1","fills":[)") + pattern + "]}"}) {
    const Value path = applied(doc, json.c_str())["nodes"]["p1"];
    // A path may end up with either a fills list or a single fill key, so the check reads
    // whichever is present.
    EXPECT_FALSE((path.has("fills") ? path["fills"].at(0) : path["fill"]).has("fit")) << json;
  }
}

TEST(CommandKernel, SurfacesAndPages) {
  const Value doc = rich_document();
  // A label-only edit of an automatically added page makes it permanent; undo brings the flag back.
  const Value patched = round_trip(doc, R"({"type":"patchSurface","surfaceId":"s1","patch":{"label":"red"}})");
  EXPECT_FALSE(patched["surfaces"].at(0).has("addedByFlow"));
  // A background change also clears the flag, so more than label-only edits make the page
  // permanent.
  EXPECT_FALSE(applied(doc, R"({"type":"setSurfaceBackground","surfaceId":"s1","background":"#000000"})")["surfaces"].at(0).has("addedByFlow"));
  // A new master without print settings takes those of its flow's first page that has them.
  const Value master = applied(doc, R"({"type":"addSurface","surface":{"id":"sN","isMaster":true,"flowId":"flow1","children":[]},"nodes":{},"index":9})");
  // The print settings copied in match those of the first surface, the flow's first page that has
  // them.
  EXPECT_EQ(to_json(master["surfaces"].at(4)["print"]), to_json(doc["surfaces"].at(0)["print"]));
  // ...but undoing the removal of a master puts it back as it was.
  round_trip(master, R"({"type":"removeSurface","surfaceId":"sN"})");
  round_trip(doc, R"({"type":"removeSurface","surfaceId":"sM"})");
  // Alt text belongs to surfaces too; empty text deletes it, decorative is stored only when true.
  const Value described = round_trip(doc, R"({"type":"setAltText","surfaceId":"s2","altText":"Cover art","decorative":false})");
  // s2 is the second surface, so its alt text is read at surfaces.at(1).
  EXPECT_EQ(described["surfaces"].at(1)["altText"].as_string(), "Cover art");
  EXPECT_FALSE(described["surfaces"].at(1).has("decorative"));
  // The same command targets a node when given nodeId, and an empty altText removes the key.
  EXPECT_FALSE(round_trip(doc, R"({"type":"setAltText","nodeId":"p1","altText":""})")["nodes"]["p1"].has("altText"));
}

TEST(CommandKernel, DocumentLightRefitsPerspectiveGrids) {
  // The normaliser is a global hook. This one writes the light's azimuth into each grid, or -1
  // when there is no light, so the test can see which light a grid was refitted with.
  set_perspective_grid_normaliser([](const Value& grid, const Value& light) {
    return grid.with("horizonLight", light["azimuth"].as_number(-1));
  });
  const Value doc = rich_document();
  const Value lit = round_trip(doc, R"({"type":"setDocumentLight","light":{"azimuth":400,"altitude":-5,"color":"#ABCDEF"}})");
  // The stored light is clamped, with azimuth 400 becoming 360 and altitude -5 becoming 0, and the
  // colour is lowercased.
  EXPECT_EQ(to_json(lit["light"]), R"({"azimuth":360,"altitude":0,"color":"#abcdef"})");
  EXPECT_EQ(lit["surfaces"].at(0)["perspectiveGrid"]["horizonLight"].as_number(), 360);
  const Value dark = round_trip(doc, R"({"type":"setDocumentLight","light":null})");
  // Clearing the light refits the grids too: the normaliser sees no azimuth and writes its default
  // of -1.
  EXPECT_EQ(dark["surfaces"].at(0)["perspectiveGrid"]["horizonLight"].as_number(), -1);
  // Setting one surface's grid also runs the normaliser, with the document's existing light. The
  // 120 seen here is that light's azimuth.
  EXPECT_EQ(applied(doc, R"({"type":"setSurfacePerspective","surfaceId":"s2","grid":{"kind":"one-point"}})")
                ["surfaces"].at(1)["perspectiveGrid"]["horizonLight"].as_number(), 120);
  // Resetting the hook keeps this lambda from running in later tests. EXPECT failures do not
  // return early, so the reset always runs.
  set_perspective_grid_normaliser(nullptr);
}

TEST(CommandKernel, TextSplices) {
  const Value doc = rich_document();
  // Across runs, through an emoji (two code units), into an empty paragraph, and deleting all.
  const char* splices[] = {
      R"({"type":"spliceText","storyId":"st1","para":0,"offset":4,"length":4,"runs":[]})",
      R"({"type":"spliceText","storyId":"st1","para":0,"offset":12,"length":1,"runs":[{"text":"?"}]})",
      R"({"type":"spliceText","storyId":"st1","para":0,"offset":0,"length":100,"runs":[]})",
      R"({"type":"spliceText","storyId":"st1","para":1,"offset":0,"length":0,"runs":[{"text":"New","overrides":{"size":30}}]})",
      R"({"type":"spliceText","storyId":"st1","para":0,"offset":6,"length":0,"runs":[{"text":"big ","overrides":{"weight":700}}]})",
  };
  // Each splice must undo back to the same bytes, including the one that deletes past the end of
  // the paragraph.
  for (const char* json : splices) round_trip(doc, json);
  // Equal neighbours merge; the emoji is never cut in half.
  const Value merged = applied(doc, splices[4]);
  // The inserted "big " carries weight 700 and runs straight into a neighbour with the same
  // overrides. The two merge into one run "big world" at index 1.
  EXPECT_EQ(to_json(merged["stories"]["st1"]["paragraphs"].at(0)["runs"].at(1)),
            R"({"text":"big world","overrides":{"weight":700}})");
  const Value cut = applied(doc, splices[1]);
  // Offsets count UTF-16 code units, and the one-unit delete at offset 12 lands on the emoji's two
  // units. The result " ?!" shows the emoji was replaced whole by "?".
  EXPECT_EQ(cut["stories"]["st1"]["paragraphs"].at(0)["runs"].at(2)["text"].as_string(), " ?!");
  const Value emptied = applied(doc, splices[2]);
  // A length of 100 runs past the paragraph's end and is cut to what is there. The paragraph is
  // left with one empty run, not with no runs.
  EXPECT_EQ(to_json(emptied["stories"]["st1"]["paragraphs"].at(0)["runs"]), R"([{"text":""}])");
  // A story never loses its last paragraph.
  const Value one = applied(doc, R"({"type":"spliceParagraphs","storyId":"st2","index":0,"deleteCount":0,"paragraphs":[]})");
  EXPECT_FALSE(apply(one, command(R"({"type":"spliceParagraphs","storyId":"st2","index":0,"deleteCount":1,"paragraphs":[]})")).ok());
}

TEST(CommandKernel, MendedFaultsAreRefused) {
  const Value doc = rich_document();
  // g8 is added inside g1 so that moving g1 into g8 means moving a group into one of its own
  // layers.
  const Value nested = applied(doc, R"({"type":"addNode","node":{"id":"g8","kind":"group","children":[]},"parentId":"g1","index":0})");
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"type":"moveNode","nodeId":"p1","toParentId":"gone","toIndex":0})",
       "That layer can’t be moved: the place it was dropped on no longer exists."},
      {R"({"type":"moveNode","nodeId":"p1","toParentId":"p2","toIndex":0})",
       "Layers can only be moved into a page, an artboard or a group."},
      {R"({"type":"moveNode","nodeId":"g1","toParentId":"g8","toIndex":0})",
       "A group can’t be moved into itself or into one of its own layers."},
      {R"({"type":"moveNode","nodeId":"g1","toParentId":"g1","toIndex":0})",
       "A group can’t be moved into itself or into one of its own layers."},
      {R"({"type":"setTextNext","nodeId":"t2","next":"t1"})", "Text frames can’t be threaded in a loop."},
      {R"({"type":"setTextNext","nodeId":"t1","next":"t1"})", "A text frame can only be threaded to another text frame."},
      {R"({"type":"setTextNext","nodeId":"t1","next":"p1"})", "A text frame can only be threaded to another text frame."},
      {R"({"type":"addNode","node":{"id":"i9","kind":"reference","componentId":"c1"},"parentId":"gC","index":0})",
       "A component can’t contain an instance of itself."},
      {R"({"type":"addNodeTree","nodes":{"g9":{"id":"g9","kind":"group","children":["i9"]},"i9":{"id":"i9","kind":"reference","componentId":"c1"}},"rootIds":["g9"],"parentId":"gC","index":0})",
       "A component can’t contain an instance of itself."},
      {R"({"type":"moveNode","nodeId":"i1","toParentId":"gC","toIndex":0})", "A component can’t contain an instance of itself."},
      {R"({"type":"moveNode","nodeId":"r1","toParentId":"gC","toIndex":0})", "A component can’t contain an instance of itself."},
  };
  const std::string before = to_json(nested);
  for (const auto& [json, message] : refusals) {
    // Every refusal is flagged as a user message, and invert refuses the same command too.
    const auto a = apply(nested, command(json));
    ASSERT_FALSE(a.ok()) << json;
    EXPECT_TRUE(a.problem->user_message);
    EXPECT_EQ(a.problem->message, message) << json;
    EXPECT_FALSE(invert(nested, command(json)).ok()) << json;
  }
  // Failed applies leave the input untouched: the document still serialises to the text taken
  // before the loop.
  EXPECT_EQ(to_json(nested), before);
  // An instance of c2 placed inside c1's source, then c1 swapped in: a loop through nesting.
  const Value placed = applied(doc, R"({"type":"addNode","node":{"id":"i8","kind":"reference","componentId":"c2"},"parentId":"gC","index":0})");
  // The loop can run through nesting: gC already holds an instance of c2, and pointing that
  // instance at c1 would put c1 inside itself.
  EXPECT_EQ(apply(placed, command(R"({"type":"setReferenceComponent","nodeId":"i8","componentId":"c1"})")).problem->message,
            "A component can’t contain an instance of itself.");
  // The loop can also be made the other way round. An instance of c9 is placed in g1, and then a
  // component c9 whose root is g1 is added.
  EXPECT_EQ(apply(applied(doc, R"({"type":"addNode","node":{"id":"i7","kind":"reference","componentId":"c9"},"parentId":"g1","index":0})"),
                  command(R"({"type":"addComponent","component":{"id":"c9","name":"Loop","rootId":"g1"}})"))
                .problem->message,
            "A component can’t contain an instance of itself.");
  // Ids already in use are never added twice.
  for (const char* json : {R"({"type":"addNode","node":{"id":"p2","kind":"path"},"parentId":"s1","index":0})",
                           R"({"type":"addNodes","nodes":[{"id":"p9","kind":"path"},{"id":"p9","kind":"path"}],"parentId":"s1","index":0})",
                           R"({"type":"addNodeTree","nodes":{"s2":{"id":"s2","kind":"path"}},"rootIds":["s2"],"parentId":"s1","index":0})",
                           R"({"type":"addSurface","surface":{"id":"s9","children":[]},"nodes":{"p1":{"id":"p1"}},"index":0})",
                           R"({"type":"addStory","story":{"id":"st1","paragraphs":[]}})",
                           R"({"type":"addAsset","asset":{"id":"img2"}})",
                           R"({"type":"addSwatch","swatch":{"id":"sw1"},"index":0})",
                           R"({"type":"addStyle","kind":"paragraph","style":{"id":"cs1"},"index":0})",
                           R"({"type":"addFont","font":{"id":"f1"}})"}) {
    EXPECT_FALSE(apply(doc, command(json)).ok()) << json;
    EXPECT_FALSE(invert(doc, command(json)).ok()) << json;
  }
}

TEST(CommandKernel, NestedRemovalsUndoInPlace) {
  const Value doc = rich_document();
  // Ids listed together with their own ancestors, as p1 with g1, still undo to the exact original
  // bytes.
  round_trip(doc, R"({"type":"removeNodes","nodeIds":["p1","g1","t1"]})");
  round_trip(doc, R"({"type":"removeNodes","nodeIds":["gC","pC","i1","t2"]})");
  round_trip(doc, R"({"type":"removeNodeTree","rootIds":["p2","g1","p1","r1"]})");
  // Removing a group alone leaves its children in the nodes map, unparented.
  const Value gone = round_trip(doc, R"({"type":"removeNode","nodeId":"g1"})");
  // p1 is a child of g1. removeNode takes g1 out but leaves p1 in the nodes map, while
  // removeNodeTree below removes it as well.
  EXPECT_TRUE(gone["nodes"].has("p1"));
  const Value tree = round_trip(doc, R"({"type":"removeNodeTree","rootIds":["g1"]})");
  EXPECT_FALSE(tree["nodes"].has("p1"));
}

TEST(CommandKernel, ValidationMessages) {
  const Value doc = rich_document();
  const std::pair<const char*, const char*> rows[] = {
      {R"({"type":"setTextWarp","nodeId":"t1","warp":{"style":"arc","bend":"lots"}})",
       "setTextWarp: bend and distortions must be finite numbers"},
      {R"({"type":"setGeometryEffects","nodeId":"r1","effects":[{"type":"roughen"}]})",
       "setGeometryEffects: shape effects apply to paths, text and groups, not to raster layers"},
      {R"({"type":"setGeometryEffects","nodeId":"p1","effects":[{"type":"glow"}]})",
       "setGeometryEffects: \"glow\" is not a shape effect"},
      {R"({"type":"setSpraySet","groupId":"g1","value":{"items":3}})", "setSpraySet: items must be a list"},
      {R"({"type":"setObjectStates","states":[{"id":"a","entries":[{"nodeId":"p1","transform":[1,2]}]}]})",
       "setObjectStates: a transform must be six finite numbers"},
      {R"({"type":"removeBrush","brushId":"br_1"})",
       "Cannot delete brush: 1 live or saved appearance still uses it. Expand live paths or remove saved uses first."},
  };
  for (const auto& [json, message] : rows) {
    const auto r = apply(doc, command(json));
    ASSERT_FALSE(r.ok()) << json;
    // Each rejected command names its type and the field at fault, and is flagged as fit to show
    // the user.
    EXPECT_EQ(r.problem->message, message);
    EXPECT_TRUE(r.problem->user_message);
  }
  // Adding an object style that uses br_1 raises its uses from 1 to 2. The message's noun and verb
  // switch to the plural to match.
  const Value two = applied(doc, R"({"type":"updateStyle","kind":"object","style":{"id":"os1","name":"Card","appliedBrush":{"brushId":"br_1"}}})");
  EXPECT_EQ(apply(two, command(R"({"type":"removeBrush","brushId":"br_1"})")).problem->message,
            "Cannot delete brush: 2 live or saved appearances still use it. Expand live paths or remove saved uses first.");
  // Accepted values are stored normalised.
  const Value warped = applied(doc, R"({"type":"setTextWarp","nodeId":"t1","warp":{"style":"flag","bend":500}})");
  // The bend of 500 is clamped to 100, and missing fields are filled in with orientation
  // "horizontal" and both distortions 0.
  EXPECT_EQ(to_json(warped["nodes"]["t1"]["warp"]), R"({"style":"flag","bend":100,"orientation":"horizontal","distortH":0,"distortV":0})");
}

TEST(CommandKernel, DirtyNodes) {
  // p1 comes from both the setFill and the compound's setName, yet is listed once. Ids inside
  // compounds are gathered too.
  const DirtyNodes some = dirty_nodes({command(R"({"type":"setFill","nodeId":"p1","fill":null})"),
                                       command(R"({"type":"compound","commands":[{"type":"setOpacity","nodeId":"p2","opacity":1},{"type":"setName","nodeId":"p1","name":"x"}]})")});
  EXPECT_FALSE(some.full);
  EXPECT_EQ(some.ids, (std::vector<std::string>{"p1", "p2"}));
  // The set falls back to full when a command names no node id: an addNode, a setSurfaceName mixed
  // with node commands, or an empty list.
  EXPECT_TRUE(dirty_nodes({command(R"({"type":"addNode","node":{}})")}).full);
  EXPECT_TRUE(dirty_nodes({command(R"({"type":"setFill","nodeId":"p1"})"), command(R"({"type":"setSurfaceName"})")}).full);
  EXPECT_TRUE(dirty_nodes({}).full);
}

}  // namespace
}  // namespace zarv::commands::testing
