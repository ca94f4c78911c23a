// Every command type: applying it and then its inverse (computed before the change) gives
// back the very same bytes, and the history names it as the user expects.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "base/json.h"
#include "commands/kernel.h"
#include "fixture.h"

namespace zarv::commands::testing {
namespace {

// Pairs the history name a command should get with the JSON text of that command; each row of the
// catalogue is one such pair.
struct Row {
  // Expected result of label() for the parsed command; several rows share a name, such as the
  // three "Delete" rows and the two "Paint" rows.
  const char* label;
  // Raw JSON that command() parses; its "type" field decides which command type the row covers.
  const char* command;
};

// One row per command type; each changes the rich document.
const Row kCatalogue[] = {
    // Surfaces, flows and canvases
    {"New Surface", R"({"type":"addSurface","surface":{"id":"s9","name":"New","frame":{"x":0,"y":0,"w":10,"h":10},"background":"#fbfbfd","children":["p9"],"flowId":"flow1","isMaster":true},"nodes":{"p9":{"id":"p9","kind":"path","name":"P","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"locked":false,"blend":"normal","effects":[],"geometry":{"subpaths":[]},"fill":null,"stroke":null}},"index":1})"},
    {"Delete Surface", R"({"type":"removeSurface","surfaceId":"s1"})"},
    {"Resize Surface", R"({"type":"setSurfaceFrame","surfaceId":"s2","frame":{"x":1,"y":2,"w":3,"h":4}})"},
    {"Unlock Surface", R"({"type":"setSurfaceLocked","surfaceId":"s2","locked":false})"},
    {"Fill Artboard", R"({"type":"setSurfaceBackground","surfaceId":"s1","background":"#00FF00"})"},
    {"Surface Settings", R"({"type":"setSurfacePrint","surfaceId":"s1","print":null})"},
    {"Rename Surface", R"({"type":"setSurfaceName","surfaceId":"s1","name":"Cover"})"},
    {"Clear Label Color", R"({"type":"patchSurface","surfaceId":"s1","patch":{"label":null}})"},
    {"Edit Guides", R"({"type":"setSurfaceGuides","surfaceId":"s1","guides":null})"},
    {"Edit Perspective Grid", R"({"type":"setSurfacePerspective","surfaceId":"s1","grid":null})"},
    {"Layout Grid", R"({"type":"setSurfaceLayoutGrids","surfaceId":"s1","grids":[]})"},
    {"Apply Grid Style", R"({"type":"setSurfaceGridStyle","surfaceId":"s1","styleId":"gs1"})"},
    {"Surface Variable Modes", R"({"type":"setSurfaceVariableModes","surfaceId":"s1","modes":{}})"},
    {"Move to Canvas", R"({"type":"setSurfaceCanvas","assignments":{"s1":null,"s2":"cv1"}})"},
    {"Canvases", R"({"type":"setCanvasList","canvases":null})"},
    {"Remove Master Override", R"({"type":"setMasterOverride","surfaceId":"s1","sourceNodeId":"pM","override":null})"},
    {"New Flow", R"({"type":"addFlow","flow":{"id":"flow2","name":"B","surfaceIds":[],"masterIds":[]},"index":0})"},
    {"Delete Flow", R"({"type":"removeFlow","flowId":"flow1"})"},
    {"Edit Flow", R"({"type":"updateFlow","flow":{"id":"flow1","name":"Main","surfaceIds":["s1","s2"],"masterIds":["sM"]}})"},
    // Node tree
    {"Add Path", R"({"type":"addNode","node":{"id":"p9","kind":"path","name":"P","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"locked":false,"blend":"normal","effects":[],"geometry":{"subpaths":[]},"fill":null,"stroke":null},"parentId":"g1","index":1})"},
    {"Add Shapes", R"({"type":"addNodes","nodes":[{"id":"p9","kind":"path","name":"A"},{"id":"p8","kind":"path","name":"B"}],"parentId":"s2","index":0})"},
    {"Add", R"({"type":"addNodeTree","nodes":{"g9":{"id":"g9","kind":"group","children":["p9"]},"p9":{"id":"p9","kind":"path"}},"rootIds":["g9"],"parentId":"s1","index":5})"},
    {"Delete", R"({"type":"removeNode","nodeId":"g1"})"},
    {"Delete", R"({"type":"removeNodes","nodeIds":["p1","r1","p2"]})"},
    {"Delete", R"({"type":"removeNodeTree","rootIds":["p1","g1","i1"]})"},
    {"Reparent", R"({"type":"moveNode","nodeId":"p2","toParentId":"s2","toIndex":0})"},
    {"Reorder", R"({"type":"reorderNode","nodeId":"p1","toIndex":9})"},
    // Node appearance and geometry
    {"Move / Transform", R"({"type":"setTransform","nodeId":"p1","transform":[2,0,0,2,1,1]})"},
    {"Edit Path", R"({"type":"setGeometry","nodeId":"p1","geometry":{"subpaths":[]}})"},
    {"Set Fill", R"({"type":"setFill","nodeId":"p1","fill":{"type":"pattern","assetId":"img2","scale":2,"color":"#123456","fit":{"w":5,"h":5}}})"},
    {"Set Stroke", R"({"type":"setStroke","nodeId":"p1","stroke":null})"},
    {"Appearance — Fills", R"({"type":"setFills","nodeId":"g1","fills":[{"type":"linear","stops":[{"offset":0,"color":"#000000"},{"offset":1,"color":"#ffffff"}],"from":{"x":0,"y":0},"to":{"x":1,"y":0}}]})"},
    {"Appearance — Strokes", R"({"type":"setStrokes","nodeId":"p2","strokes":[{"paint":{"type":"solid","color":"#ff0000"},"width":3,"gradientMode":"across"}]})"},
    {"Opacity", R"({"type":"setOpacity","nodeId":"p1","opacity":1.7})"},
    {"Fill Opacity", R"({"type":"setFillOpacity","nodeId":"p1","fillOpacity":null})"},
    {"Opacity Gradient", R"({"type":"setOpacityGradient","nodeId":"p1","gradient":{"from":0,"to":1}})"},
    {"Visibility", R"({"type":"setVisible","nodeId":"p1","visible":false})"},
    {"Lock", R"({"type":"setLocked","nodeId":"p1","locked":true})"},
    {"Rename", R"({"type":"setName","nodeId":"p1","name":"Round"})"},
    {"Label Color: Green", R"({"type":"setLabel","nodeId":"p1","label":"green"})"},
    {"Blend Mode", R"({"type":"setBlend","nodeId":"p1","blend":"screen"})"},
    {"Effects", R"({"type":"setEffects","nodeId":"p1","effects":[]})"},
    {"Shape Effects", R"({"type":"setGeometryEffects","nodeId":"p2","effects":null})"},
    {"Remove Mask", R"({"type":"setMask","nodeId":"p1","mask":null})"},
    {"Mask Stack", R"({"type":"setMaskStack","nodeId":"p1","masks":[{"enabled":true,"assetId":"img2"}]})"},
    {"Corner Radius", R"({"type":"setCornerRadius","nodeId":"p1","cornerRadius":0})"},
    {"Corner Style", R"({"type":"setCornerStyle","nodeId":"p1","cornerStyle":"round"})"},
    {"Corner Smoothing", R"({"type":"setCornerSmoothing","nodeId":"g1","cornerSmoothing":2})"},
    {"Reset Arc", R"({"type":"setArc","nodeId":"p1","arc":null})"},
    {"Clear Ellipse", R"({"type":"setEllipse","nodeId":"p1","ellipse":null})"},
    {"Polygon", R"({"type":"setPolygon","nodeId":"p1","polygon":{"sides":6}})"},
    {"Anchor Corner Radius", R"({"type":"setAnchorCornerRadius","nodeId":"p1","sub":0,"idx":0,"cornerRadius":null})"},
    {"Remove Brush Appearance", R"({"type":"setAppliedBrush","nodeId":"p2","appliedBrush":null})"},
    {"Flat Extrude", R"({"type":"setVectorExtrude","nodeId":"p1","extrude":{"depth":10}})"},
    {"3D", R"({"type":"setSolid3d","nodeId":"p1","solid":{"depth":5}})"},
    {"Attach to Face", R"({"type":"setSolidDecal","nodeId":"p1","decal":{"face":"front"}})"},
    {"Turn in 3D", R"({"type":"setTurn3d","nodeId":"p1","turn3d":{"angle":30}})"},
    {"Edit Perspective", R"({"type":"setNodePerspective","nodeId":"r1","perspective":{"plane":"left"}})"},
    {"Nonprinting", R"({"type":"setPrintAttribute","nodeId":"p1","key":"nonprinting","on":false})"},
    {"Alt Text", R"({"type":"setAltText","nodeId":"p1","altText":"","decorative":true})"},
    {"Apply Object Style", R"({"type":"setObjectStyleRef","nodeId":"p1","styleId":"os1"})"},
    {"Wrap Text Around", R"({"type":"setTextWrap","nodeId":"p1","wrap":{"mode":"box"}})"},
    {"Anchor Object", R"({"type":"setTextAnchor","nodeId":"p1","anchor":{"storyId":"st1"}})"},
    {"Auto Layout Sizing", R"({"type":"setNodeLayout","nodeId":"p1","layout":{"grow":1}})"},
    {"Variable Bindings", R"({"type":"setVariableBindings","nodeId":"p1","bindings":{"fill":"col1"}})"},
    // Groups, frames and instances
    {"Release Clip", R"({"type":"setClipChild","groupId":"g1","childId":null})"},
    {"Compound Shape", R"({"type":"setGroupBoolean","groupId":"g1","op":"unite"})"},
    {"Combine", R"({"type":"setSolidCombine","groupId":"g1","combine":{"op":"unite"}})"},
    {"Edit Frame", R"({"type":"patchFrame","groupId":"g1","patch":{"background":null,"cornerRadius":8,"fit":{"mode":"fill","anchor":"c"},"children":[]}})"},
    {"Remove Auto Layout", R"({"type":"setAutoLayout","containerId":"g1","layout":null})"},
    {"Auto Layout", R"({"type":"patchAutoLayout","containerId":"g1","patch":{"direction":null,"padding":8}})"},
    {"Resize Container", R"({"type":"setLayoutSize","groupId":"g1","size":null})"},
    {"Edit Spray Set", R"({"type":"setSpraySet","groupId":"g1","value":{"items":[],"settings":{"size":24}}})"},
    {"Attach to Path", R"({"type":"setPathLayout","groupId":"g1","layout":{"pathId":"p2"}})"},
    {"Edit Table", R"({"type":"setTable","nodeId":"g1","table":{"rows":1,"columns":1}})"},
    {"Update Imported Source", R"({"type":"setImportSource","nodeId":"g1","source":{"kind":"psd"}})"},
    {"Group Variable Modes", R"({"type":"setGroupVariableModes","nodeId":"g1","modes":{"col1":"light"}})"},
    {"Reset Override", R"({"type":"setInstanceOverride","nodeId":"i1","sourceNodeId":"pC","override":null})"},
    {"Set Property", R"({"type":"setInstanceProp","nodeId":"i1","propId":"label","value":null})"},
    {"Resize Instance", R"({"type":"setInstanceSize","nodeId":"i1","size":null})"},
    {"Instance Variable Modes", R"({"type":"setInstanceVariableModes","nodeId":"i1","modes":{"col1":"dark"}})"},
    {"Swap Component", R"({"type":"setReferenceComponent","nodeId":"i1","componentId":"c2"})"},
    // Images and assets
    {"Import Image", R"({"type":"addAsset","asset":{"id":"img9","src":"data:image/png;base64,CCCC","w":1,"h":1}})"},
    {"Remove Image", R"({"type":"removeAsset","assetId":"img1"})"},
    {"Paint", R"({"type":"setAssetSrc","assetId":"img1","src":"data:image/png;base64,DDDD"})"},
    {"Relink Image", R"({"type":"setAssetImage","assetId":"img1","src":"data:image/png;base64,EEEE","w":6,"h":3})"},
    {"Paint", R"({"type":"resizeRaster","assetId":"img1","src":"data:image/png;base64,FFFF","w":8,"h":4,"nodeId":"r1","size":{"x":8,"y":4},"transform":[1,0,0,1,3,3]})"},
    {"Warp Image", R"({"type":"setRasterAsset","nodeId":"r1","assetId":"img2","size":{"x":8,"y":8},"transform":[2,0,0,2,0,0]})"},
    {"Embed Image", R"({"type":"setAssetLink","assetId":"img1","link":null})"},
    {"Image Precision", R"({"type":"setAssetDeep","assetId":"img2","deep":{"depth":16,"w":8,"h":8,"data":"x","base":"y"}})"},
    {"Unlock Transparent Pixels", R"({"type":"setLockAlpha","nodeId":"r1","lockAlpha":false})"},
    {"Clip to Layer Below", R"({"type":"setClipToBelow","nodeId":"p1","clip":true})"},
    {"View Red Channel", R"({"type":"setRasterChannelView","nodeId":"r1","channel":"Red"})"},
    {"Edit Image Channels", R"({"type":"setRasterChannels","nodeId":"r1","channels":[{"name":"Alpha 1"}]})"},
    {"Clear Erase Mask", R"({"type":"setEraseStrokes","nodeId":"r1","strokes":[]})"},
    {"Edit Image Flat", R"({"type":"setImageFrame","nodeId":"r1","flatEdit":true,"sourceMasks":[{"id":"m"}]})"},
    {"Attach Editable Source", R"({"type":"setConvertedSource","nodeId":"r1","source":{"kind":"svg"}})"},
    {"Rasterize Smart Object", R"({"type":"setSmartSource","nodeId":"r1","smart":null})"},
    {"Develop", R"({"type":"setRawDevelop","nodeId":"r1","rawDevelop":{"exposure":1}})"},
    {"Perspective Crop", R"({"type":"setPerspectiveCrop","nodeId":"r1","recipe":{"corners":[]}})"},
    {"Content-Aware Scale", R"({"type":"setContentScale","nodeId":"r1","recipe":{"scale":0.5}})"},
    // Swatches, brushes, styles and fonts
    {"Add Swatch", R"({"type":"addSwatch","swatch":{"id":"sw9","name":"Red","color":{"space":"srgb","components":[255,0,0],"alpha":1}},"index":0})"},
    {"Delete Swatch", R"({"type":"removeSwatch","swatchId":"sw1"})"},
    {"Recolor Swatch", R"({"type":"setSwatchColor","swatchId":"sw1","color":"#ff0000"})"},
    {"Rename Swatch", R"({"type":"renameSwatch","swatchId":"sw1","name":"Navy"})"},
    {"Group Swatch", R"({"type":"setSwatchGroup","swatchId":"sw1","group":null})"},
    {"Edit Pattern Options", R"({"type":"setPatternOptions","swatchId":"sw2","options":null})"},
    {"Define Brush", R"({"type":"addBrush","brush":{"id":"br_9","kind":"vector","name":"New"},"index":1})"},
    {"Delete Brush", R"({"type":"removeBrush","brushId":"br_2"})"},
    {"Edit Brush", R"({"type":"updateBrush","brushId":"br_1","def":{"kind":"vector","name":"Ink 2","size":4}})"},
    {"Group Brush", R"({"type":"setBrushGroup","brushId":"br_1","group":null})"},
    {"Add Style", R"({"type":"addStyle","kind":"character","style":{"id":"cs9","name":"Em","attrs":{"italic":true}},"index":0})"},
    {"Delete Style", R"({"type":"removeStyle","kind":"paragraph","styleId":"ps1"})"},
    {"Redefine Style", R"({"type":"updateStyle","kind":"object","style":{"id":"os1","name":"Card","effects":[]}})"},
    {"Rename Style", R"({"type":"setStyleName","kind":"character","styleId":"cs1","name":"Bold"})"},
    {"Add Grid Style", R"({"type":"addGridStyle","style":{"id":"gs9","name":"Two","grids":[]},"index":0})"},
    {"Edit Grid Style", R"({"type":"updateGridStyle","style":{"id":"gs1","name":"Three","grids":[{"count":3}]}})"},
    {"Delete Grid Style", R"({"type":"removeGridStyle","styleId":"gs1"})"},
    {"Table Styles", R"({"type":"setTableStyles","tableStyles":[]})"},
    {"Reset to Basic Look", R"({"type":"setDefaultObjectStyle","styleId":null})"},
    {"Set Default Paragraph Style", R"({"type":"setDefaultParagraphStyle","styleId":"ps1"})"},
    {"Delete Bevel Profile", R"({"type":"setBevelProfile","id":"bp1","profile":null})"},
    {"Embed Font", R"({"type":"addFont","font":{"id":"f9","family":"Other","data":"BBBB"}})"},
    {"Remove Font", R"({"type":"removeFont","fontId":"f1"})"},
    // Text
    {"Add Text", R"({"type":"addStory","story":{"id":"st9","paragraphs":[{"runs":[{"text":""}]}]}})"},
    {"Delete Text", R"({"type":"removeStory","storyId":"st2"})"},
    {"Edit Text", R"({"type":"spliceText","storyId":"st1","para":0,"offset":3,"length":6,"runs":[{"text":"p, W","overrides":{"italic":true}}]})"},
    {"Edit Text", R"({"type":"spliceParagraphs","storyId":"st1","index":1,"deleteCount":1,"paragraphs":[{"runs":[{"text":"One"}]},{"runs":[{"text":"Two"}]}]})"},
    {"Link Story", R"({"type":"setStoryRef","nodeId":"t2","storyRef":"st2"})"},
    {"Unthread Text", R"({"type":"setTextNext","nodeId":"t1","next":null})"},
    {"Text Frame Options", R"({"type":"setTextFrameOpts","nodeId":"t1","opts":null})"},
    {"Vertical Type", R"({"type":"setTextWritingMode","nodeId":"t1","mode":"vertical"})"},
    {"Touch Type", R"({"type":"setTextTouchType","nodeId":"t1","transforms":[{"index":0,"rotate":5}]})"},
    {"Type on Path", R"({"type":"setOnPath","nodeId":"t1","onPath":{"pathId":"p2"}})"},
    {"Remove Warp", R"({"type":"setTextWarp","nodeId":"t1","warp":null})"},
    {"Import Document Resources", R"({"type":"setLongDocResources","resources":{"listStyles":[],"conditions":[{"id":"c"}],"hyperlinks":[],"bookmarks":[],"notes":{"n1":{}},"references":[]}})"},
    {"Update Document Proofing", R"({"type":"setProofingData","data":null})"},
    {"Set Document Composer", R"({"type":"setTypography","typography":null})"},
    {"Line-Break Rules", R"({"type":"setLineBreaks","lineBreaks":null})"},
    {"Edit Book Info", R"({"type":"setBookInfo","info":{"title":"T"}})"},
    {"Join Book", R"({"type":"setDocumentBook","book":{"id":"b1"},"label":"Join Book"})"},
    {"Add Comment", R"({"type":"setComments","comments":{"items":[]},"label":"Add Comment"})"},
    // Components
    {"Create Component", R"({"type":"addComponent","component":{"id":"c9","name":"Card","rootId":"t2"},"index":0})"},
    {"Delete Component", R"({"type":"removeComponent","componentId":"c1"})"},
    {"Edit Component", R"({"type":"updateComponent","component":{"id":"c1","name":"Btn","rootId":"gC"}})"},
    {"Create Variant Set", R"({"type":"addComponentSet","set":{"id":"set9","name":"Sizes","axes":[]},"index":1})"},
    {"Remove Variant Set", R"({"type":"removeComponentSet","setId":"set1"})"},
    {"Edit Component Folders", R"({"type":"setComponentFolders","folders":null})"},
    {"Move Component to Folder", R"({"type":"updateComponentDef","componentId":"c1","patch":{"folderId":null,"name":"B"}})"},
    // Document-wide
    {"Edit Variables", R"({"type":"setVariables","collections":[]})"},
    {"Edit Behaviors", R"({"type":"setBehaviors","behaviors":[{"id":"b"}]})"},
    {"Edit Object States", R"({"type":"setObjectStates","states":null})"},
    {"Apply State Open", R"({"type":"applyObjectState","label":"Apply State Open","entries":[{"nodeId":"p1","visible":false,"transform":[1,0,0,1,9,9],"opacity":0.2,"fill":null,"mask":null},{"nodeId":"p2","fill":{"type":"solid","color":{"space":"srgb","components":[1,1,1],"alpha":1}}}]})"},
    {"Edit Brand Kits", R"({"type":"setBrandKits","kits":[]})"},
    {"Edit Linked Libraries", R"({"type":"setLinkedLibraries","links":[{"libraryId":"L","name":"Lib","idMap":{}}]})"},
    {"Edit Output Profiles", R"({"type":"setOutputProfiles","profiles":[{"id":"op1"}]})"},
    {"Edit Data Sources", R"({"type":"setDataResources","sources":[],"bindings":[{"id":"b"}]})"},
    {"Set Color Settings", R"({"type":"setColorSettings","color":null})"},
    {"Convert to 8-bit", R"({"type":"setDocumentDepth","depth":8})"},
    {"Document Light", R"({"type":"setDocumentLight","light":{"azimuth":400,"altitude":10}})"},
    {"Restore Snapshot 1", R"({"type":"restoreSnapshot","doc":{"nodes":{},"surfaces":[],"stories":{}},"label":"Restore Snapshot 1"})"},
    {"Combo", R"({"type":"compound","label":"Combo","commands":[{"type":"setName","nodeId":"p1","name":"A"},{"type":"moveNode","nodeId":"p1","toParentId":"s2","toIndex":0},{"type":"removeNode","nodeId":"g1"}]})"},
};

// Each row runs against the same untouched rich document rather than a chain of edits, so a
// failure points at that row's command alone.
TEST(CommandCatalogue, EveryTypeUndoesToTheSameBytes) {
  const Value doc = rich_document();
  // Serialized once so every row's undo result is compared against the same reference text.
  const std::string before = to_json(doc);
  // Collects the type of every row seen; rows sharing a type, such as the three node removals, add
  // it only once.
  std::set<std::string> covered;
  for (const Row& row : kCatalogue) {
    const Value cmd = command(row.command);
    // Attaches the row's raw command text to any failure reported in this iteration.
    SCOPED_TRACE(row.command);
    covered.insert(cmd["type"].as_string());
    // Checks that the name shown in the history comes from label() on the command itself, not from
    // the row.
    EXPECT_EQ(label(cmd), row.label);
    // The inverse is built from the document before the change because it must capture the values
    // the command is about to overwrite.
    const auto inverse = invert(doc, cmd);
    // Google Test evaluates the streamed message only when the assertion fails, so problem is
    // dereferenced only on failure.
    ASSERT_TRUE(inverse.ok()) << inverse.problem->message;
    // apply returns a new document and leaves doc as it was, which keeps the next row's starting
    // point unchanged.
    const auto after = apply(doc, cmd);
    ASSERT_TRUE(after.ok()) << after.problem->message;
    // first_difference yields "same" when the two texts match, so this catches a row whose command
    // leaves the document as it was and would make the undo check pass trivially.
    EXPECT_NE(first_difference(to_json(after.value), before), "same") << "the command changed nothing";
    // The inverse is applied to the changed document, the only state it was built to reverse.
    const auto undone = apply(after.value, inverse.value);
    ASSERT_TRUE(undone.ok()) << undone.problem->message;
    // Only the first 600 characters of the inverse are shown, which keeps large inverses such as
    // snapshot restores readable in the failure output.
    EXPECT_SAME_BYTES(to_json(undone.value), before) << "inverse: " << to_json(inverse.value).substr(0, 600);
  }
  // Every type the kernel knows must appear in some row, so a new command type fails here until it
  // gets a row.
  for (const auto& type : known_types()) EXPECT_TRUE(covered.count(type)) << type << " has no row";
  // With every known type already in covered, equal counts leave no room for a row whose type is
  // not known, provided known_types lists each type once.
  EXPECT_EQ(covered.size(), known_types().size());
}

// The command types that change nothing but the node their `nodeId` names, so the editor
// refreshes that node alone after them; after any other type it refreshes everything.
const std::set<std::string> kNodeScoped = {
    "setTransform", "setGeometry", "setFill", "setStroke", "setFills", "setStrokes", "setOpacity",
    "setOpacityGradient", "setFillOpacity", "setAppliedBrush", "setCornerRadius", "setCornerStyle", "setArc",
    "setEllipse", "setPolygon", "setAnchorCornerRadius", "setVisible", "setBlend", "setEffects",
    "setGeometryEffects", "setMask", "setMaskStack", "setEraseStrokes", "setRasterChannelView",
    "setRasterChannels", "setLockAlpha", "setClipToBelow", "setRasterAsset", "setVectorExtrude", "setSolid3d",
    "setName", "setLocked", "setLabel", "setSmartSource", "setRawDevelop", "setPerspectiveCrop", "setContentScale"};

// Checks the scoping flag in two ways: first the flag itself for every known type, then the
// behaviour of each scoped row against the real document.
TEST(CommandCatalogue, NodeScopedTypesChangeOnlyTheirNode) {
  for (const auto& type : known_types()) {
    // A compound's scope depends on the commands inside it, so a bare compound with just a nodeId
    // cannot be judged here.
    if (type == "compound") continue;  // as scoped as its parts
    // A minimal command carrying only a type and a nodeId is enough, because the flag must depend
    // on the type alone.
    const DirtyNodes dirty = dirty_nodes({Value::object({{"type", type}, {"nodeId", "p1"}})});
    // full must be false exactly for the types in kNodeScoped; a type missing from the list, or a
    // list entry that still forces a full refresh, fails with the type named.
    EXPECT_EQ(!dirty.full, kNodeScoped.count(type) > 0) << type;
  }
  // What the flag promises, on each type's own row: the named node, and nothing else, changes.
  const Value doc = rich_document();
  // Rows of unscoped types are skipped, since a full refresh makes no promise about which nodes
  // change.
  for (const Row& row : kCatalogue) {
    const Value cmd = command(row.command);
    if (!kNodeScoped.count(cmd["type"].as_string())) continue;
    SCOPED_TRACE(row.command);
    // A scoped command without a string nodeId would give the editor no node to refresh.
    ASSERT_TRUE(cmd["nodeId"].is_string());
    const std::string& id = cmd["nodeId"].as_string();
    // The dirty list must name exactly that node once, not its parent or children.
    EXPECT_EQ(dirty_nodes({cmd}).ids, std::vector<std::string>{id});
    const auto after = apply(doc, cmd);
    ASSERT_TRUE(after.ok()) << after.problem->message;
    // Puts the node's original entry back into the changed document; if the result then matches
    // the original bytes, the command touched nothing outside that node.
    const Value others = after.value.with("nodes", after.value["nodes"].with(id, doc["nodes"][id]));
    EXPECT_SAME_BYTES(to_json(others), to_json(doc));
  }
}

// A command from the catalogue aimed somewhere else: another node, another place, a new id.
class Scrambler {
 public:
  // A fixed seed makes the sequence of scrambled commands, and so any failure, repeatable.
  explicit Scrambler(uint32_t seed) : rng_(seed) {}

  // Returns one command built against the current document; the caller decides whether it can be
  // inverted and applied.
  Value next(const Value& doc) {
    // pick(8) is 0 about one time in eight, so roughly an eighth of the steps are compounds.
    if (pick(8) == 0) {  // now and then several commands as one step
      std::vector<Value> parts;
      // n is 2 plus pick(3), so a compound holds 2, 3 or 4 parts, each drawn against the same
      // document before any of them runs.
      for (int i = 0, n = 2 + pick(3); i < n; ++i) parts.push_back(one(doc));
      // The compound carries no label field, unlike the "Combo" row.
      return Value::object({{"type", "compound"}, {"commands", Value::array(std::move(parts))}});
    }
    return one(doc);
  }

 private:
  // Draws uniformly from 0 to n-1 inclusive; n must be at least 1. For example, pick(6) yields one
  // of 0 through 5.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Falls back to the literal "none" when the list is empty so the command still gets a string id;
  // otherwise picks one id uniformly.
  std::string any_of(const std::vector<std::string>& ids) { return ids.empty() ? "none" : ids[pick(static_cast<int>(ids.size()))]; }

  // Starts from a catalogue row and re-aims its references at ids drawn from the current document,
  // so the commands stay meaningful as the document changes.
  Value one(const Value& doc) {
    // Every row is equally likely, so types with several rows, such as removal, come up more
    // often.
    const Row& row = kCatalogue[pick(static_cast<int>(std::size(kCatalogue)))];
    Value cmd = command(row.command);
    std::vector<std::string> nodes, containers;
    // Node ids are gathered fresh on each call because earlier steps may have added, removed or
    // moved nodes.
    for (const auto& [id, n] : doc["nodes"].fields()) {
      nodes.push_back(id);
      // Only group nodes count as containers among nodes; surfaces are added below.
      if (n["kind"].as_string() == "group") containers.push_back(id);
    }
    // Surfaces can hold nodes directly, so their ids join the container pool.
    for (const auto& s : doc["surfaces"].items()) containers.push_back(s["id"].as_string());
    // Half the time the row's own node is kept, so some commands still hit the node the catalogue
    // row was written for.
    if (cmd.has("nodeId") && pick(2)) cmd = cmd.with("nodeId", any_of(nodes));
    // groupId commands are re-aimed at any container, which includes surface ids.
    if (cmd.has("groupId") && pick(2)) cmd = cmd.with("groupId", any_of(containers));
    // Always re-aimed, since moving into the row's fixed parent again and again would test little.
    if (cmd.has("toParentId")) cmd = cmd.with("toParentId", any_of(containers));
    for (const char* key : {"index", "toIndex"})
      if (cmd.has(key)) cmd = cmd.with(key, pick(6));
    // Gives each added node a new id such as n1 or n2, so repeated additions do not clash.
    if (cmd["node"]["id"].is_string()) cmd = cmd.with("node", cmd["node"].with("id", "n" + std::to_string(++fresh_)));
    // Only array forms are replaced; addNodeTree's "nodes" is an object and keeps its fixed ids.
    if (cmd["nodes"].is_array())
      cmd = cmd.with("nodes", Value::array({Value::object({{"id", "n" + std::to_string(++fresh_)}, {"kind", "path"}})}));
    // Adds land under a randomly chosen container.
    if (cmd.has("parentId")) cmd = cmd.with("parentId", any_of(containers));
    // removeNodeTree gets two random roots, which may be the same node or one inside the other.
    if (cmd["rootIds"].is_array() && cmd["type"].as_string() == "removeNodeTree")
      cmd = cmd.with("rootIds", Value::array({Value(any_of(nodes)), Value(any_of(nodes))}));
    // Three ids are drawn independently, so duplicates within one command can occur.
    if (cmd["nodeIds"].is_array())
      cmd = cmd.with("nodeIds", Value::array({Value(any_of(nodes)), Value(any_of(nodes)), Value(any_of(nodes))}));
    // Ids not renamed above, such as a new surface's or a tree's fixed ids, may already exist
    // after an earlier step in the same sequence.
    return cmd;
  }

  // Seeded once in the constructor and shared by every draw, so one Scrambler yields one fixed
  // stream.
  std::mt19937 rng_;
  // Never reset, so fresh ids keep counting up across all sequences and stay unique for the whole
  // test.
  int fresh_ = 0;
};

// Chains scrambled commands on one document, then undoes them all in reverse and requires the
// starting bytes back.
TEST(CommandCatalogue, RandomEditsUndoToTheSameBytes) {
  const Value original = rich_document();
  const std::string before = to_json(original);
  // A single scrambler serves all sequences, so later sequences continue the same random stream.
  Scrambler scramble(20261213);
  int applied = 0;
  // 300 sequences of 25 attempted steps give 7500 attempts in total.
  for (int sequence = 0; sequence < 300; ++sequence) {
    // Each sequence starts again from the untouched original.
    Value doc = original;
    // inverses and done stay in step: entries are pushed only for commands that were actually
    // applied.
    std::vector<Value> inverses, done;
    for (int step = 0; step < 25; ++step) {
      const Value cmd = scramble.next(doc);
      // Inverted against the document as it stands before this step, which is the state the undo
      // will restore.
      const auto inverse = invert(doc, cmd);
      // A command that cannot be inverted is skipped and never applied.
      if (!inverse.ok()) continue;  // the journal would refuse it
      const auto after = apply(doc, cmd);
      if (!after.ok()) {
        // A failure must either carry a message meant for the user or be an id clash, which fixed
        // ids in repeated additions can cause.
        EXPECT_TRUE(after.problem->user_message || after.problem->message.find("already in use") != std::string::npos)
            << after.problem->message;
        // The failed command is dropped and the document stays as it was.
        continue;
      }
      inverses.push_back(inverse.value);
      done.push_back(cmd);
      // The next command is built and inverted against this new state.
      doc = after.value;
      ++applied;
    }
    // Undo runs newest first because each inverse was computed against the document just before
    // its own command.
    for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) {
      const auto undone = apply(doc, *it);
      ASSERT_TRUE(undone.ok()) << undone.problem->message << " undoing " << to_json(*it).substr(0, 400);
      doc = undone.value;
    }
    // Collects the applied commands, each cut to 200 characters, only for the failure message.
    std::string trail;
    for (const auto& c : done) trail += to_json(c).substr(0, 200) + "\n";
    // Stops at the first sequence whose undo chain does not return the original bytes, showing the
    // commands that led there.
    ASSERT_EQ(first_difference(to_json(doc), before), "same") << "sequence " << sequence << ":\n" << trail;
  }
  // More than 3000 successful steps out of 7500 means over ten of every 25 attempts changed the
  // document on average.
  EXPECT_GT(applied, 300 * 10);  // most steps really change the document
}

}  // namespace
}  // namespace zarv::commands::testing
