// The editor's kernel: guards refuse with a message for the user before anything is
// inverted, and follow-up stages extend a command into one undo step.
#include "commands/editor_kernel.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "fixture.h"

namespace zarv::commands::testing {
namespace {

// Each call uses a fresh const kernel, so no follow-up stages are registered and only the guards
// in `invert` decide the result. A successful inversion yields `nullopt`. A refusal must also be
// marked as a message for the user, and its text is returned so each case can compare the exact
// wording.
std::optional<std::string> refusal(const Value& doc, const char* json) {
  const EditorKernel kernel;
  const auto r = kernel.invert(doc, command(json));
  if (r.ok()) return std::nullopt;
  EXPECT_TRUE(r.problem->user_message) << r.problem->message;
  return r.problem->message;
}

// `gC` is the root of `c1` and sits on `sC`, the surface whose role is components. It may move
// within that surface but not onto page `s1`. Deleting it, deleting `g1` (whose child `p2` is
// `c2`'s root) or deleting `sC` is refused. A compound that first removes `c1` and then `gC`'s
// tree passes. Deleting `pC`, a child of a root rather than a root, also passes.
TEST(CommandEditorKernel, ComponentShelf) {
  const Value doc = rich_document();
  const std::string stay = "Main components stay on the Components page. Place an instance from the Components panel instead.";
  const std::string broken =
      "That would break a main component and its instances. To remove a variant or component, select it on the "
      "Components page and press Delete.";
  EXPECT_EQ(refusal(doc, R"({"type":"moveNode","nodeId":"gC","toParentId":"s1","toIndex":0})"), stay);
  EXPECT_EQ(refusal(doc, R"({"type":"moveNode","nodeId":"gC","toParentId":"sC","toIndex":3})"), std::nullopt);
  EXPECT_EQ(refusal(doc, R"({"type":"removeNode","nodeId":"gC"})"), broken);
  EXPECT_EQ(refusal(doc, R"({"type":"removeNodeTree","rootIds":["g1"]})"), broken);  // holds c2's root
  EXPECT_EQ(refusal(doc, R"({"type":"removeSurface","surfaceId":"sC"})"), broken);
  EXPECT_EQ(refusal(doc, R"({"type":"compound","commands":[{"type":"removeComponent","componentId":"c1"},{"type":"removeNodeTree","rootIds":["gC"]}]})"),
            std::nullopt);
  EXPECT_EQ(refusal(doc, R"({"type":"removeNode","nodeId":"pC"})"), std::nullopt);
}

// Ids found in the `idMap` values of a link that is not detached (`sw1`, `cs1`, `img1`, `c1` under
// "Brand") are refused. The message names the library and the kind of record. The check reaches
// inside compounds. `br_1` passes because its link is detached, and `sw2` passes because no link
// lists it. A compound that clears the links before removing `sw1` passes.
TEST(CommandEditorKernel, LinkedLibraries) {
  const Value doc = rich_document().with("linkedLibraries", parse_json(R"([
    {"libraryId":"L1","name":"Brand","idMap":{"a":"sw1","b":"cs1","c":"img1","d":"c1"}},
    {"libraryId":"L2","name":"Old","idMap":{"e":"br_1"},"detached":true}])").value);
  EXPECT_EQ(refusal(doc, R"({"type":"setSwatchColor","swatchId":"sw1","color":"#000000"})"),
            "This swatch comes from the library \"Brand\". Detach it to edit here.");
  EXPECT_EQ(refusal(doc, R"({"type":"updateStyle","kind":"character","style":{"id":"cs1"}})"),
            "This style comes from the library \"Brand\". Detach it to edit here.");
  EXPECT_EQ(refusal(doc, R"({"type":"removeAsset","assetId":"img1"})"),
            "This image comes from the library \"Brand\". Detach it to edit here.");
  EXPECT_EQ(refusal(doc, R"({"type":"compound","commands":[{"type":"updateComponentDef","componentId":"c1","patch":{"name":"x"}}]})"),
            "This component comes from the library \"Brand\". Detach it to edit here.");
  EXPECT_EQ(refusal(doc, R"({"type":"updateBrush","brushId":"br_1","def":{}})"), std::nullopt);  // detached
  EXPECT_EQ(refusal(doc, R"({"type":"setSwatchColor","swatchId":"sw2","color":"#000000"})"), std::nullopt);
  EXPECT_EQ(refusal(doc, R"({"type":"compound","commands":[{"type":"setLinkedLibraries","links":[]},{"type":"removeSwatch","swatchId":"sw1"}]})"),
            std::nullopt);
}

TEST(CommandEditorKernel, ImagesPlacedInPerspective) {
  // Only `r1` changes: it gains a left perspective plane, and the rest of the fixture is reused.
  // The repeated `rich_document()` calls return the cached document.
  const Value doc = rich_document().with(
      "nodes", rich_document()["nodes"].with("r1", rich_document()["nodes"]["r1"].with("perspective", Value::object({{"plane", "left"}}))));
  const std::string flat = "Double-click the image to edit it flat, then paint, erase or crop it";
  // Painting, erasing, cropping or replacing the pixels of an image placed in perspective is
  // refused, both through `r1` itself and through `img1`, the asset it shows. Clearing erase
  // strokes and `setAssetImage` on the linked `img1` pass. So does a compound that also removes
  // the perspective, and so does `img2`, which no perspective node uses.
  EXPECT_EQ(refusal(doc, R"({"type":"setEraseStrokes","nodeId":"r1","strokes":[{"points":[]}]})"), flat);
  EXPECT_EQ(refusal(doc, R"({"type":"setEraseStrokes","nodeId":"r1","strokes":[]})"), std::nullopt);
  EXPECT_EQ(refusal(doc, R"({"type":"setAssetSrc","assetId":"img1","src":"x"})"), flat);
  EXPECT_EQ(refusal(doc, R"({"type":"setRasterChannels","nodeId":"r1","channels":[]})"), flat);
  EXPECT_EQ(refusal(doc, R"({"type":"resizeRaster","assetId":"img2","nodeId":"r1","src":"x","w":1,"h":1})"), flat);
  EXPECT_EQ(refusal(doc, R"({"type":"setAssetImage","assetId":"img1","src":"x","w":1,"h":1})"), std::nullopt);  // a live link
  EXPECT_EQ(refusal(doc, R"({"type":"compound","commands":[{"type":"setAssetSrc","assetId":"img1","src":"x"},{"type":"setNodePerspective","nodeId":"r1","perspective":null}]})"),
            std::nullopt);
  EXPECT_EQ(refusal(doc, R"({"type":"setAssetSrc","assetId":"img2","src":"x"})"), std::nullopt);
}

// With no stages registered, `prepare` hands back the command itself. Once stages are added, the
// result is one compound: the original command first, then each stage's commands, under a label.
// The perspective command comes before the image-frames one although it was registered second, so
// the stage constant, not the order of `add_follow_ups` calls, decides the order. Stage callbacks
// receive the document and the command, which is how the first stage copies `nodeId`.
TEST(CommandEditorKernel, FollowUpsJoinTheCommand) {
  const Value doc = rich_document();
  EditorKernel kernel;
  const Value cmd = command(R"({"type":"setTransform","nodeId":"p1","transform":[1,0,0,1,5,5]})");
  EXPECT_TRUE(kernel.prepare(doc, cmd).value.same(cmd));
  kernel.add_follow_ups(kImageFramesStage, [](const Value&, const Value& c) {
    return Outcome<std::vector<Value>>::success({Value::object({{"type", "setName"}, {"nodeId", c["nodeId"]}, {"name", "Moved"}})});
  });
  kernel.add_follow_ups(kPerspectivePlanesStage, [](const Value&, const Value&) {
    return Outcome<std::vector<Value>>::success({Value::object({{"type", "setVisible"}, {"nodeId", "p1"}, {"visible", false}})});
  });
  const auto prepared = kernel.prepare(doc, cmd);
  ASSERT_TRUE(prepared.ok());
  EXPECT_EQ(to_json(prepared.value),
            R"({"type":"compound","commands":[{"type":"setTransform","nodeId":"p1","transform":[1,0,0,1,5,5]},)"
            R"({"type":"setVisible","nodeId":"p1","visible":false},{"type":"setName","nodeId":"p1","name":"Moved"}],)"
            R"("label":"Move / Transform"})");
  // A stage that refuses, even when registered after two that succeed, makes the whole `prepare`
  // fail with that stage's message.
  kernel.add_follow_ups("later", [](const Value&, const Value&) { return Outcome<std::vector<Value>>::refused("Not now."); });
  EXPECT_EQ(kernel.prepare(doc, cmd).problem->message, "Not now.");
}

}  // namespace
}  // namespace zarv::commands::testing
