/*
 * Tests the project file layer. It covers the version a document is written with, which texts are
 * refused and with what message, and save-load-save stability. It also covers the repairs and
 * migrations parse_project applies to older or damaged documents, live component publishing on
 * save, and the workspace file that holds several tabs. Documents go in as JSON text and are
 * inspected as Value trees after parsing. The migration_steps tests share one helper that wraps
 * document fields in a version 12 project.
 */
#include "io/project.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "document/tree.h"
#include "io/version_scan.h"

namespace {

using namespace zarv::io;
using zarv::parse_json;
using zarv::to_json;
using zarv::Value;

// The smallest document with nodes, surfaces and flows; the version-12 refusal below leaves out
// flows and is rejected.
constexpr const char* kEmptyDoc = R"({"nodes":{},"surfaces":[],"flows":[]})";

// written_version works on serialised text. Key order matters (rows must come straight after type,
// and style after type). A key counts only as a direct member of the object named, and quoted text
// inside a string value does not match. The result is the highest version any matched feature
// needs, so mesh (6) together with hueSaturation gives 12.
TEST(ProjectVersion, LowestVersionWhoseFeaturesTheDocumentUses) {
  // Values matter as well as keys. cornerSmoothing 0, null or -1 stays at 5, while 0.25 or an
  // object needs 10. dropCapLines 3 needs 10, but 0 and 1.5 do not.
  const struct {
    const char* doc;
    // 5 is what a document gets when it uses nothing newer.
    int version;
  } cases[] = {
      {R"({"nodes":{},"surfaces":[]})", 5},
      {R"({"fill":{"type":"mesh","rows":3,"columns":3}})", 6},
      {R"({"fill":{"type":"mesh","columns":3,"rows":3}})", 5},  // the pattern wants rows right after type
      {R"({"assets":{"a":{"deep":{"depth":16,"w":1}}}})", 7},
      {R"({"geometryEffects":[{"type":"twist"}]})", 8},
      {R"({"geometryEffects":[]})", 5},
      {R"({"solidCombine":{"op":"unite"}})", 9},
      {R"({"perspective":{"shadow":{"cast":true,"x":1}}})", 9},
      {R"({"perspective":{"shadow":{"x":1,"cast":true}}})", 5},
      {R"({"cornerSmoothing":0})", 5},
      {R"({"cornerSmoothing":null})", 5},
      {R"({"cornerSmoothing":-1})", 5},
      {R"({"cornerSmoothing":0.25})", 10},
      {R"({"light":{"azimuth":1,"altitude":30}})", 10},
      {R"({"light":{"inner":{"altitude":30}}})", 5},  // not a direct member
      {R"({"sun":{"softness":0.5}})", 10},
      {R"({"nonprinting":true})", 10},
      {R"({"nonprinting":false})", 5},
      {R"({"effects":[{"type":"bevelEmboss","style":"pillow"}]})", 10},
      {R"({"effects":[{"type":"bevelEmboss","style":"inner"}]})", 5},
      {R"({"effects":[{"type":"satin","blendMode":"multiply"}]})", 10},
      {R"({"effects":[{"type":"satin","blendMode":"normal"}]})", 5},
      {R"({"runs":[{"field":{"kind":"variable","name":"x"}}]})", 11},
      {R"({"runs":[{"field":{"kind":"variable","fmt":{"a":1}}}]})", 5},  // nested braces
      {R"({"effects":[{"type":"hueSaturation","hue":10}],"fill":{"type":"mesh","rows":2}})", 12},
      {R"({"stories":{"st1":{"paragraphs":[{"runs":[{"text":"\"type\":\"hueSaturation\""}]}]}}})", 5},
      {R"({"dropCapLines":3})", 10},
      {R"({"dropCapLines":0})", 5},
      {R"({"dropCapLines":1.5})", 5},
      {R"({"cornerSmoothing":{"v":1}})", 10},
      {R"({"effects":[{"style":"outer","type":"bevelEmboss"}]})", 5},  // the style must follow the type
      {R"({"runs":[{"field":{"kind":"bookInfo","path":["title"]}}]})", 11},  // a list is not a nested brace
  };
  // Round-tripping through parse_json and to_json means the scan sees serialiser output, not the
  // hand-written spacing.
  for (const auto& c : cases) EXPECT_EQ(written_version(to_json(parse_json(c.doc).value)), c.version) << c.doc;
}

TEST(ProjectVersion, TextThatIsNotJsonStillEndsTheScan) {
  // Unbalanced brackets, cut-off values and stray closers must all let the scan return, with at
  // least version 5.
  for (const char* text : {R"({"a":[}]})", R"({"a":)", "[[[", R"({"a":"unterminated)", "}}}"})
    EXPECT_GE(written_version(text), 5) << text;
}

// Each text is refused, and open_error_message picks one of two messages. Versions 13 and 99 are
// reported as newer even when the rest is garbage, so the version must be found without a full
// JSON parse. Everything else is reported as unsupported: version 0, version 2.5, the leading-zero
// 000 that JSON forbids, a string idCounter, plain text, and a version-12 doc without flows.
TEST(ProjectFile, RefusalsAndTheirMessages) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"version":13,"idCounter":1,"doc":{}})", "That file was made by a newer Zarv: update Zarv to open it"},
      {" {\n \"version\" : 99, garbage", "That file was made by a newer Zarv: update Zarv to open it"},
      {R"({"version":12,"idCounter":1,"doc":{"nodes":{},"surfaces":[]}})", "That isn\u2019t a supported Zarv or design file"},
      {R"({"version":0,"idCounter":1,"doc":{"nodes":{},"surfaces":[],"flows":[]}})", "That isn\u2019t a supported Zarv or design file"},
      {R"({"version":2.5,"idCounter":1,"doc":{"nodes":{},"surfaces":[],"flows":[]}})", "That isn\u2019t a supported Zarv or design file"},
      {R"({"version":5,"idCounter":"1","doc":{"nodes":{},"surfaces":[],"flows":[]}})", "That isn\u2019t a supported Zarv or design file"},
      {"not json", "That isn\u2019t a supported Zarv or design file"},
      {R"({"version":000,"idCounter":1})", "That isn\u2019t a supported Zarv or design file"},
  };
  for (const auto& c : cases) {
    // parse_project's result converts to false on refusal.
    EXPECT_FALSE(parse_project(c.text)) << c.text;
    EXPECT_EQ(open_error_message(c.text), c.message) << c.text;
  }
}

TEST(ProjectFile, SaveLoadSaveIsByteIdentical) {
  // A version 6 file whose mesh fill has no points, plus a 1e+21 translation that must keep its
  // form through both saves.
  const std::string text = R"({"version":6,"idCounter":12,"doc":{"nodes":{"p1":{"id":"p1","kind":"path","name":"Path",)"
                           R"("transform":[1,0,0,1,0.1,1e+21],"opacity":0.5,"visible":true,"locked":false,"blend":"normal","effects":[],)"
                           R"("fill":{"type":"mesh","rows":2,"columns":2,"points":[]},"stroke":null}},"surfaces":[{"id":"s1","children":["p1"]}],"flows":[]}})";
  auto first = parse_project(text);
  ASSERT_TRUE(first);
  // The last argument becomes publishedAt for live components, as the live-component test shows;
  // this document has none.
  const std::string saved = serialise_project(first->doc, first->id_counter, 0);
  auto second = parse_project(saved);
  ASSERT_TRUE(second);
  // The repair made on the first load leaves nothing for the second load to change, so the two
  // saves match byte for byte.
  EXPECT_EQ(serialise_project(second->doc, second->id_counter, 0), saved);
  EXPECT_EQ(saved.substr(0, 30), R"({"version":5,"idCounter":12,"d)");  // the invalid mesh became solid: no newer feature left
}

// A version 1 surface with autoLayout gets its children wrapped in a new group. The counter goes
// from 40 to 41, and the new id is g followed by 41 in base 36, "15". The group takes the
// surface's layout, with hug sizing turned to fixed, and its layoutSize from the frame's w and h,
// 300 by 200.
TEST(ProjectMigration, VersionOneNeedingAnIdContinuesTheCounter) {
  const auto file = parse_project(
      R"({"version":1,"idCounter":40,"doc":{"nodes":{},"surfaces":[{"id":"s1","name":"Page","frame":{"x":0,"y":0,"w":300,"h":200},)"
      R"("children":[],"autoLayout":{"direction":"vertical","sizing":{"primary":"hug","counter":"hug"}}}],"flows":[]}})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->id_counter, 41u);
  const Value& group = file->doc["nodes"]["g15"];
  EXPECT_EQ(to_json(group["autoLayout"]), R"({"direction":"vertical","sizing":{"primary":"fixed","counter":"fixed"}})");
  EXPECT_EQ(to_json(group["layoutSize"]), R"({"x":300,"y":200})");
  EXPECT_EQ(to_json(file->doc["surfaces"].at(0)["children"]), R"(["g15"])");
  // check_tree returns a list of problems; empty means the migrated tree passes.
  EXPECT_TRUE(zarv::document::check_tree(file->doc).empty());
}

// The counter -3.5 is raised to 100, the value of p2s's suffix "2s" (2 * 36 + 28), which beats
// st9's 9.
TEST(ProjectMigration, CounterIsRaisedPastEveryIdInUse) {
  const auto file = parse_project(R"({"version":12,"idCounter":-3.5,"doc":{"nodes":{"p2s":{"id":"p2s","kind":"path"}},)"
                                  R"("surfaces":[{"id":"s1","children":["p2s"]}],"flows":[],"stories":{"st9":{"id":"st9","paragraphs":[]}}}})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->id_counter, 100u);  // "2s" in base 36
}

// Before version 3, both a greedy composer and a missing one become single-line, the typography
// default is set to single-line too, and kerning "none" becomes 0.
TEST(ProjectMigration, OldComposersAndKerning) {
  const auto file = parse_project(R"({"version":2,"idCounter":5,"doc":{"nodes":{},"surfaces":[],"flows":[],)"
                                  R"("paragraphStyles":[{"id":"ps1","paraAttrs":{"composer":"greedy"}},{"id":"ps2","paraAttrs":{"align":"justify"}}],)"
                                  R"("stories":{"st1":{"id":"st1","paragraphs":[{"runs":[{"text":"a","overrides":{"kerning":"none"}}]}]}}}})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->doc["paragraphStyles"].at(0)["paraAttrs"]["composer"].as_string(), "single-line");
  EXPECT_EQ(file->doc["paragraphStyles"].at(1)["paraAttrs"]["composer"].as_string(), "single-line");
  EXPECT_EQ(file->doc["typography"]["composerDefault"].as_string(), "single-line");
  EXPECT_EQ(to_json(file->doc["stories"]["st1"]["paragraphs"].at(0)["runs"].at(0)["overrides"]), R"({"kerning":0})");
  // From version 3 on, a greedy composer is what the file says.
  const auto v3 = parse_project(R"({"version":3,"idCounter":5,"doc":{"nodes":{},"surfaces":[],"flows":[],"composer":"greedy"}})");
  EXPECT_EQ(v3->doc["composer"].as_string(), "greedy");
}

// t1 links to itself, and t2, t3 and t4 form a loop: two broken threads. s1 and s2 name each other
// as master, giving one loop, reported by surface A's name. warpDrive is removed and counted as a
// shape effect.
TEST(ProjectMigration, RepairsAreCountedInTheOpenMessage) {
  const auto file = parse_project(
      R"({"version":12,"idCounter":9,"doc":{"flows":[],"stories":{"st1":{"id":"st1","paragraphs":[]}},)"
      R"("nodes":{"t1":{"id":"t1","kind":"text","storyRef":"st1","next":"t1"},)"
      R"("t2":{"id":"t2","kind":"text","storyRef":"st1","next":"t3"},"t3":{"id":"t3","kind":"text","storyRef":"st1","next":"t4"},)"
      R"("t4":{"id":"t4","kind":"text","storyRef":"st1","next":"t2"},"p1":{"id":"p1","kind":"path","geometryEffects":[{"type":"warpDrive"}]}},)"
      R"("surfaces":[{"id":"s1","name":"A","isMaster":true,"masterId":"s2","children":["t1","t2","t3","t4","p1"]},)"
      R"({"id":"s2","name":"B","isMaster":true,"masterId":"s1","children":[]}]}})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->repairs.threads, 2);  // the self link and the three-frame loop
  EXPECT_EQ(file->repairs.master_loops, (std::vector<std::string>{"A"}));
  // opened_message appends the summary after a full stop and joins the clauses with a semicolon.
  // It uses the singular for a count of 1, and with no repairs the title comes back unchanged.
  EXPECT_EQ(opened_message("Opened x.zarv", file->repairs),
            "Opened x.zarv. Repaired 1 master loop and 2 broken text threads in this file; "
            "removed 1 shape effect this version can\u2019t draw");
  Repairs one_thread;
  one_thread.threads = 1;
  EXPECT_EQ(opened_message("Opened x.zarv", one_thread), "Opened x.zarv. Repaired 1 broken text thread in this file");
  EXPECT_EQ(opened_message("Opened x.zarv", Repairs{}), "Opened x.zarv");
  Repairs effects_only;
  effects_only.shape_effects = 2;
  // On its own, the summary starts with a capital letter, unlike the same clause after the
  // semicolon in the joined message.
  EXPECT_EQ(repair_summary(effects_only), "Removed 2 shape effects this version can\u2019t draw");
}

// A null next and a null masterId are simply removed and not counted as repairs.
TEST(ProjectMigration, UnthreadedFramesAndUnbasedMastersAreNotDamage) {
  const auto file = parse_project(
      R"({"version":12,"idCounter":9,"doc":{"flows":[],"stories":{"st1":{"id":"st1","paragraphs":[]}},)"
      R"("nodes":{"t1":{"id":"t1","kind":"text","storyRef":"st1","next":null}},)"
      R"("surfaces":[{"id":"s1","name":"A","isMaster":true,"masterId":null,"children":["t1"]},)"
      R"({"id":"s2","name":"B","isMaster":true,"masterId":"s3","children":[]},{"id":"s3","name":"C","isMaster":true,"masterId":"s4","children":[]},)"
      R"({"id":"s4","name":"D","isMaster":true,"masterId":"s3","children":[]}]}})");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->doc["nodes"]["t1"].has("next"));
  EXPECT_FALSE(file->doc["surfaces"].at(0).has("masterId"));
  EXPECT_EQ(file->repairs.threads, 0);
  // B leads into the C-D loop but not back to itself: only that loop is cut.
  EXPECT_EQ(file->repairs.master_loops, (std::vector<std::string>{"C"}));
  EXPECT_EQ(file->doc["surfaces"].at(1)["masterId"].as_string(), "s3");
}

// p1 is listed both under s1 and under g1 and g2, ghost names no node, and g8 and g9 contain each
// other with no surface above them.
TEST(ProjectMigration, DamagedTreesAreMadeWhole) {
  const auto file = parse_project(
      R"({"version":12,"idCounter":9,"doc":{"flows":[],"nodes":{)"
      R"("g1":{"id":"g1","kind":"group","children":["p1","ghost","g2"],"clipChildId":"ghost"},)"
      R"("g2":{"id":"g2","kind":"group","children":["g1","p1"]},"p1":{"id":"p1","kind":"path"},)"
      R"("g8":{"id":"g8","kind":"group","children":["g9"]},"g9":{"id":"g9","kind":"group","children":["g8"]}},)"
      R"("surfaces":[{"id":"s1","children":["g1","p1"]}]}})");
  ASSERT_TRUE(file);
  const Value& nodes = file->doc["nodes"];
  EXPECT_EQ(to_json(nodes["g1"]["children"]), R"(["g2"])");  // p1 belongs to s1, ghost names nothing
  // clipChildId named a child that was removed, so it goes too.
  EXPECT_FALSE(nodes["g1"].has("clipChildId"));
  EXPECT_EQ(to_json(nodes["g2"]["children"]), "[]");  // g1 already has a parent: no cycle
  EXPECT_EQ(nodes["g8"]["children"].size() + nodes["g9"]["children"].size(), 1u);  // the orphan loop is cut once
  // Both nodes of the former loop still exist, and subtree finds the two of them.
  EXPECT_EQ(zarv::document::subtree(file->doc, {"g8", "g9"}).size(), 2u);

  // A group that shares its id with a surface gets no pass for it.
  const auto clash = parse_project(
      R"({"version":12,"idCounter":9,"doc":{"flows":[],"nodes":{"X":{"id":"X","kind":"group","children":["A"]},)"
      R"("A":{"id":"A","kind":"group","children":["X"]}},"surfaces":[{"id":"X","children":[]}]}})");
  ASSERT_TRUE(clash);
  // The X-A loop is cut once, just as for g8 and g9; the surface called X does not count as a
  // parent.
  EXPECT_EQ(clash->doc["nodes"]["X"]["children"].size() + clash->doc["nodes"]["A"]["children"].size(), 1u);
}

// A chain of 300 groups, g0 to g299, hangs from s1, each group holding the next.
TEST(ProjectMigration, DeeplyNestedGroupsAreCutLoose) {
  std::string nodes;
  const int depth = 300;
  for (int i = 0; i < depth; ++i)
    nodes += (i ? "," : "") + std::string("\"g") + std::to_string(i) + R"(":{"id":"g)" + std::to_string(i) +
             R"(","kind":"group","children":[)" + (i + 1 < depth ? "\"g" + std::to_string(i + 1) + "\"" : "") + "]}";
  const auto file = parse_project(R"({"version":12,"idCounter":1,"doc":{"flows":[],"nodes":{)" + nodes +
                                  R"(},"surfaces":[{"id":"s1","children":["g0"]}]}})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->doc["nodes"].size(), static_cast<size_t>(depth));  // nothing is lost
  // The surface reaches 256 nodes, g0 through g255, so the link from g255 to g256 is the one cut.
  EXPECT_EQ(zarv::document::surface_nodes(file->doc, "s1").size(), 256u);
  // Only the one link that went too deep is cut: what hangs below keeps its shape.
  int empty = 0;
  for (const auto& [id, node] : file->doc["nodes"].fields()) empty += node["children"].size() == 0;
  // The two empty child lists are g255, cut loose, and g299, the end of the chain.
  EXPECT_EQ(empty, 2);
}

// On saving, a live component is published. The save at 1000 creates revision 1. Saving the same
// document again at 2000 keeps publishedAt at 1000, while changing the root's opacity raises the
// revision to 2.
TEST(ProjectFile, LiveComponentsRepublishOnlyWhenTheirSourceChanged) {
  const Value doc = parse_json(R"({"nodes":{"g1":{"id":"g1","kind":"group","children":[]}},"surfaces":[],"flows":[],)"
                               R"("components":[{"id":"c1","rootId":"g1","publishMode":"live"}]})").value;
  const Value once = parse_json(serialise_project(doc, 1, 1000)).value["doc"];
  EXPECT_EQ(once["components"].at(0)["published"]["revision"].as_number(), 1);
  const Value again = parse_json(serialise_project(once, 1, 2000)).value["doc"];
  EXPECT_EQ(again["components"].at(0)["published"]["publishedAt"].as_number(), 1000);  // unchanged source
  // with returns a changed copy, so once stays as it was saved.
  const Value edited = once.with("nodes", once["nodes"].with("g1", once["nodes"]["g1"].with("opacity", 0.5)));
  EXPECT_EQ(parse_json(serialise_project(edited, 1, 3000)).value["doc"]["components"].at(0)["published"]["revision"].as_number(), 2);
  EXPECT_FALSE(doc["components"].at(0).has("published"));  // the caller's document is untouched
}

TEST(Workspace, RoundTripsTabsAndSplicesDocumentText) {
  Workspace ws;
  ws.active_tab_id = "doc-tab-2";
  // Tab fields in order: id, name, dirty, lastSavedAt, idCounter, selection, surfaceFocus,
  // document text.
  ws.tabs.push_back({"doc-tab-1", "Poster", true, std::nullopt, 7, {"p1"}, std::string("s1"), kEmptyDoc});
  // This tab's text matches the mesh rows feature, so its documentVersion comes back as 6, while
  // the first tab's empty doc gets 5.
  ws.tabs.push_back({"doc-tab-2", "Book", false, 1.5e12, 3, {}, std::nullopt, R"({"nodes":{},"surfaces":[],"flows":[],"x":{"type":"mesh","rows":2}})"});
  const std::string text = serialise_workspace(ws);
  // The document text is spliced in after documentVersion as raw JSON, not quoted as a string;
  // both sides are cut to 200 characters.
  EXPECT_EQ(text.substr(0, 200),
            std::string(R"({"workspaceVersion":1,"activeTabId":"doc-tab-2","tabs":[{"id":"doc-tab-1","name":"Poster","dirty":true,)"
                        R"("lastSavedAt":null,"idCounter":7,"selection":["p1"],"surfaceFocus":"s1","documentVersion":5,"doc":{"nodes")").substr(0, 200));
  const auto back = parse_workspace(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->active_tab_id, "doc-tab-2");
  ASSERT_EQ(back->tabs.size(), 2u);
  EXPECT_EQ(back->tabs[1].tab.last_saved_at, 1.5e12);
  // project.version is read from that tab's spliced document.
  EXPECT_EQ(back->tabs[1].project.version, 6);
  EXPECT_EQ(back->tabs[0].tab.selection, std::vector<std::string>{"p1"});
  // A workspaceVersion of 2 is refused.
  EXPECT_FALSE(parse_workspace(R"({"workspaceVersion":2,"tabs":[]})"));
}

}  // namespace

namespace {

// Before version 5, a raster's convertedSource becomes a smart object. The field is removed, and a
// component is created in the smart-object-contents folder with its root placed in the node map.
// The raster points to that component through smart.source.componentId.
TEST(ProjectMigration, OldEmbeddedSourcesBecomeSmartObjects) {
  const auto file = zarv::io::parse_project(
      R"({"version":4,"idCounter":2,"doc":{"assets":{"img1":{"id":"img1","src":"","w":4,"h":3}},)"
      R"("nodes":{"r1":{"id":"r1","kind":"raster","name":"Old","assetId":"img1","size":{"x":4,"y":3},)"
      R"("convertedSource":{"rootId":"p1","nodes":{"p1":{"id":"p1","kind":"path"}},"stories":{},"assets":{}}}},)"
      R"("surfaces":[{"id":"s1","children":["r1"]}],"flows":[]}})");
  ASSERT_TRUE(file);
  const zarv::Value& raster = file->doc["nodes"]["r1"];
  EXPECT_FALSE(raster.has("convertedSource"));
  const std::string component = raster["smart"]["source"]["componentId"].as_string();
  const zarv::Value& c = file->doc["components"].at(0);
  EXPECT_EQ(c["id"].as_string(), component);
  EXPECT_EQ(c["folderId"].as_string(), "smart-object-contents");
  EXPECT_EQ(zarv::to_json(file->doc["componentFolders"]), R"([{"id":"smart-object-contents","name":"Smart object contents"}])");
  EXPECT_TRUE(file->doc["nodes"][c["rootId"].as_string()].is_object());
  // front() runs only when the check fails, to print the first problem.
  EXPECT_TRUE(zarv::document::check_tree(file->doc).empty()) << zarv::document::check_tree(file->doc).front();
  // The same file at version 5 keeps the field as it is.
  EXPECT_TRUE(zarv::io::parse_project(R"({"version":5,"idCounter":2,"doc":{"nodes":{"r1":{"id":"r1","kind":"raster","convertedSource":{}}},"surfaces":[],"flows":[]}})")
                  ->doc["nodes"]["r1"].has("convertedSource"));
}

}  // namespace

namespace migration_steps {

// Wraps the doc fields in a project with idCounter 50 and an empty flows list, version 12 unless
// told otherwise. A refusal fails the test and returns a default Value, so the caller's lookups
// still run.
Value open(const std::string& doc_fields, int version = 12) {
  const auto file = parse_project(R"({"version":)" + std::to_string(version) + R"(,"idCounter":50,"doc":{"flows":[],)" + doc_fields + "}}");
  EXPECT_TRUE(file) << doc_fields;
  return file ? file->doc : Value();
}

TEST(ProjectMigration, OlderRasterBrushDynamicsAreUpgraded) {
  // b1's flat fields move into dynamics, with defaults for every channel. scatterCount 2.6 rounds
  // to 3, scatterAmount 3 becomes an amount jitter of 1, and the string buildUp "yes" is dropped.
  const Value doc = open(
      R"("nodes":{},"surfaces":[],"brushes":[)"
      R"({"id":"b1","kind":"raster","spacing":0.1,"sizeJitter":0.5,"minSize":0.2,"scatterAmount":3,"scatterCount":2.6,"buildUp":"yes"},)"
      R"({"id":"b2","kind":"raster","dynamics":{"angle":{"jitter":7,"control":"direction"},"opacity":{"control":"tilt","fadeSteps":1e9},)"
      R"("smoothing":2,"color":{"hue":-1,"mix":{"control":"fade"},"perStroke":true}},"buildUp":true},)"
      R"({"id":"b3","kind":"raster","dynamics":{"color":"red"}},{"id":"b4","name":"Ink"}])");
  const Value& brushes = doc["brushes"];
  EXPECT_EQ(to_json(brushes.at(0)),
            R"({"id":"b1","kind":"raster","spacing":0.1,"dynamics":{"size":{"jitter":0.5,"control":"off","min":0.2},)"
            R"("angle":{"jitter":0,"control":"off","min":0},"roundness":{"jitter":0,"control":"off","min":0},)"
            R"("opacity":{"jitter":0,"control":"off","min":0},"scatter":{"amount":{"jitter":1,"control":"off","min":0},)"
            R"("count":3,"countJitter":0,"bothAxes":true},"smoothing":0}})");
  // In b2, angle jitter 7 becomes 1, fadeSteps 1e9 becomes 10000, smoothing 2 becomes 0.9 and hue
  // -1 becomes 0, while a true buildUp is kept.
  const Value& d2 = brushes.at(1)["dynamics"];
  EXPECT_EQ(to_json(d2["angle"]), R"({"jitter":1,"control":"direction","min":0})");
  EXPECT_EQ(to_json(d2["opacity"]), R"({"jitter":0,"control":"off","min":0,"fadeSteps":10000})");
  EXPECT_EQ(d2["smoothing"].as_number(), 0.9);
  EXPECT_EQ(to_json(d2["color"]), R"({"mix":{"jitter":0,"control":"fade","min":0},"hue":0,"chroma":0,"lightness":0,"perStroke":true})");
  EXPECT_TRUE(brushes.at(1)["buildUp"].is_true());
  EXPECT_FALSE(brushes.at(2)["dynamics"].has("color"));  // malformed colour block
  // A brush with no kind becomes a vector brush and gets no dynamics.
  EXPECT_EQ(brushes.at(3)["kind"].as_string(), "vector");
  EXPECT_FALSE(brushes.at(3).has("dynamics"));
}

TEST(ProjectMigration, BookRecordIsRebuiltFieldByField) {
  // Unknown fields such as junk are dropped, and start 0.5 becomes 1. startOn "sideways" and
  // endnotes "everywhere" are dropped, the non-object chapter c2 is removed, and setup is kept as
  // given.
  const Value doc = open(
      R"("nodes":{},"surfaces":[],"book":{"id":"book_1","junk":1,"setup":{"a":1},"chapters":{"c1":{"numbering":{"mode":"restart","start":0.5,"style":"roman"},)"
      R"("startOn":"sideways","enabled":false,"kind":"front","generatedMatter":"toc","generatedKey":"k","notes":{"numbering":"continue","endnotes":"everywhere"}},)"
      R"("c2":7}})");
  EXPECT_EQ(to_json(doc["book"]),
            R"({"id":"book_1","chapters":{"c1":{"numbering":{"mode":"restart","start":1,"style":"roman"},"enabled":false,"kind":"front",)"
            R"("generatedMatter":"toc","generatedKey":"k","notes":{"numbering":"continue"}}},"setup":{"a":1}})");
  // A book whose record holds only an empty chapter map is removed entirely.
  EXPECT_FALSE(open(R"("nodes":{},"surfaces":[],"book":{"chapters":{}})").has("book"));
}

TEST(ProjectMigration, NestedStylesAndHyphenationExceptionsAreChecked) {
  const Value doc = open(
      R"("nodes":{},"surfaces":[],"paragraphStyles":[{"id":"ps1","name":"Body","nestedStyles":[{"charStyleRef":"cs1","through":2.4,"until":"words","mode":"sideways"},)"
      R"({"through":1},{"charStyleRef":"cs2","delimiter":5,"through":-3}],"nestedLineStyles":[{"charStyleRef":"cs1","lines":0},"x"]},)"
      R"({"id":"ps2","name":"H","nestedStyles":"none"}],)"
      R"("proofing":{"dictionary":["zarv"],"hyphenationExceptions":["Data-base","data~base~","x y","~~","Wiki~~pe~dia","DATA~BASE","naïve",7]})");
  EXPECT_EQ(to_json(doc["paragraphStyles"].at(0)["nestedStyles"]),
            R"([{"charStyleRef":"cs1","through":2,"until":"words"},{"charStyleRef":"cs2","through":1}])");
  EXPECT_EQ(to_json(doc["paragraphStyles"].at(0)["nestedLineStyles"]), R"([{"charStyleRef":"cs1","lines":1}])");
  EXPECT_FALSE(doc["paragraphStyles"].at(1).has("nestedStyles"));
  // The last spelling of "database" wins; sorted by letters; invalid words dropped.
  EXPECT_EQ(to_json(doc["proofing"]), R"({"dictionary":["zarv"],"hyphenationExceptions":["DATA~BASE","naïve","Wiki~pe~dia"]})");
}

TEST(ProjectMigration, StackedComponentShelfIsLaidOutAgain) {
  const std::string shelf = R"("surfaces":[{"id":"sc","name":"Components","role":"components","frame":{"x":-100000,"y":-100000,"w":300,"h":300},"children":["a","b"]}],)";
  const std::string nodes =
      R"("nodes":{"a":{"id":"a","kind":"raster","size":{"x":200,"y":100},"transform":[1,0,0,1,0,0]},)"
      R"("b":{"id":"b","kind":"path","geometry":{"subpaths":[{"closed":true,"anchors":[{"point":{"x":-10,"y":0}},{"point":{"x":90,"y":0}},{"point":{"x":90,"y":50}}]}]},"transform":[1,0,0,1,0,0]}},)";
  // a's 200x100 box lands at 40,40. b's anchors span x -10..90, so 40 + 200 + 40 + 100 = 380 > 300
  // and b moves to a new row at 40 + 100 + 40 = 180, translated by 50 so its left edge -10 falls
  // on 40.
  const Value doc = open(shelf + nodes + R"("components":[{"id":"c1","rootId":"a"},{"id":"c2","rootId":"b"}])");
  EXPECT_EQ(to_json(doc["nodes"]["a"]["transform"]), "[1,0,0,1,40,40]");
  // b does not fit beside a in a 300-wide shelf: next row, its left edge on the margin.
  EXPECT_EQ(to_json(doc["nodes"]["b"]["transform"]), "[1,0,0,1,50,180]");
  // The shelf frame keeps its position and size.
  EXPECT_EQ(to_json(doc["surfaces"].at(0)["frame"]), R"({"x":-100000,"y":-100000,"w":300,"h":300})");
  // Sources someone placed are left where they are.
  const Value placed = open(shelf + R"("nodes":{"a":{"id":"a","kind":"raster","size":{"x":200,"y":100},"transform":[1,0,0,1,0,0]},)"
                                    R"("b":{"id":"b","kind":"raster","size":{"x":20,"y":10},"transform":[1,0,0,1,5,0]}},)"
                                    R"("components":[{"id":"c1","rootId":"a"},{"id":"c2","rootId":"b"}])");
  // b sits at x 5, not at the origin, so nothing on this shelf is moved.
  EXPECT_EQ(to_json(placed["nodes"]["a"]["transform"]), "[1,0,0,1,0,0]");
}

TEST(ProjectMigration, HuggingFrameWithFillingChildBecomesFixed) {
  // g hugs along a horizontal row while r1 has grow set; k does the same in a grid.
  const Value doc = open(
      R"("surfaces":[{"id":"s1","frame":{"x":0,"y":0,"w":500,"h":500},"children":["g","k"]}],"nodes":{)"
      R"("g":{"id":"g","kind":"group","children":["r1","r2","r3"],"autoLayout":{"direction":"horizontal","gap":10,)"
      R"("padding":{"top":5,"right":5,"bottom":5,"left":5},"sizing":{"primary":"hug","counter":"hug"}}},)"
      R"("r1":{"id":"r1","kind":"raster","size":{"x":40,"y":30},"layout":{"grow":1}},)"
      R"("r2":{"id":"r2","kind":"raster","size":{"x":60,"y":20},"transform":[1,0,0,1,50,0]},)"
      R"("r3":{"id":"r3","kind":"raster","size":{"x":900,"y":900},"layout":{"absolute":true,"counterStretch":true}},)"
      R"("k":{"id":"k","kind":"group","children":["r4"],"layoutSize":{"x":1,"y":2},"autoLayout":{"direction":"grid","sizing":{"primary":"hug","counter":"hug"}}},)"
      R"("r4":{"id":"r4","kind":"raster","size":{"x":4,"y":4},"layout":{"grow":1}}})");
  const Value& g = doc["nodes"]["g"];
  // r1's grow on the primary axis makes that axis fixed, while the counter axis stays hug.
  EXPECT_EQ(to_json(g["autoLayout"]["sizing"]), R"({"primary":"fixed","counter":"hug"})");
  // The height is 5 + 30 + 5 = 40, r1 being the tallest in-flow child.
  EXPECT_EQ(to_json(g["layoutSize"]), R"({"x":120,"y":40})");  // 40 + 10 + 60 + padding; the absolute child left out
  EXPECT_EQ(to_json(doc["nodes"]["k"]["autoLayout"]["sizing"]), R"({"primary":"hug","counter":"hug"})");  // grids lay out otherwise
}

}  // namespace migration_steps
