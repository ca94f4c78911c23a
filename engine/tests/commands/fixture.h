/*
 * Shared helpers for the command tests. `command` parses a JSON literal into a command `Value`,
 * and a bad literal fails the test. `first_difference` and `EXPECT_SAME_BYTES` compare two
 * serialised documents by reporting only a window around the first byte where they part.
 * `rich_document` parses and normalises one cross-linked document the first time it is called, and
 * every test starts from that document.
 */
#pragma once
// A small document that has at least one of every record the commands touch: a page in a
// flow with its master, an artboard, the component shelf, groups (a frame with auto layout,
// a clip), paths with live shapes and masks, threaded text, images, an instance, and every
// document-wide collection.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "commands/kernel.h"
#include "document/normalise.h"

namespace zarv::commands::testing {

// A parse failure is recorded as a non-fatal expectation that names both the parser error and the
// offending literal. `parsed.value` is still returned, so the test runs on and may report further
// failures.
inline Value command(const char* json) {
  const auto parsed = parse_json(json);
  EXPECT_TRUE(parsed.ok) << parsed.error << " in " << json;
  return parsed.value;
}

// Where two serialised documents first differ, with a little context: documents are too
// long to print whole.
inline std::string first_difference(const std::string& a, const std::string& b) {
  // `i` advances while both strings agree, so it ends at the first mismatching index. If one
  // string is a prefix of the other, it ends at the shorter length. For "abcX" against "abcY", `i`
  // stops at 3.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // Equality needs both strings exhausted at the same index. When "abc" is compared with "abcd",
  // `i` is 3, which equals only the first size, so a difference is reported at 3.
  if (i == a.size() && i == b.size()) return "same";
  // The window starts 120 bytes before the mismatch, clamped at 0, and `substr` takes up to 240
  // bytes, so about 120 bytes show on each side. For a mismatch at 500 both excerpts cover bytes
  // 380 to 619. For a mismatch at 50 they start at 0. `from` never exceeds either size, so
  // `substr` does not throw.
  const size_t from = i > 120 ? i - 120 : 0;
  return "at " + std::to_string(i) + ":\n  got:  ..." + a.substr(from, 240) + "\n  want: ..." + b.substr(from, 240);
}

// On failure the assertion fails against "same", so gtest prints the located excerpt rather than
// two whole documents.
#define EXPECT_SAME_BYTES(got, want) EXPECT_EQ(first_difference(got, want), "same")

inline Value rich_document() {
  // The function-local static is built by the lambda on the first call only, and that
  // initialisation is thread-safe under C++11. Every later call returns the value made then, so
  // the parse and normalise cost is paid once per test process.
  static const Value doc = [] {
    // The records cross-reference each other by id, and the kernel tests depend on those links.
    // `g1` clips to `p2`, which is also the root of component `c2`. `t1` threads into `t2` through
    // `next`, and both read story `st1`. Raster `r1` shows asset `img1`, which carries a `link`.
    // Instance `i1` uses `c1` and overrides `pC`. `c1`'s root `gC` sits on surface `sC`, whose
    // role is components. Swatch `sw2`'s pattern uses `img2`. `flow1` ties page `s1` to master
    // `sM`.
    const auto parsed = parse_json(R"JSON({
  "nodes": {
    "g1": {"id": "g1", "kind": "group", "name": "Frame", "transform": [1,0,0,1,10,10], "opacity": 1,
           "visible": true, "locked": false, "blend": "normal", "effects": [],
           "children": ["p1", "t1", "p2"], "clipChildId": "p2", "background": "#ff0000",
           "autoLayout": {"direction": "row", "gap": 4}, "frameRole": "frame", "cornerRadius": 6,
           "layoutSize": {"x": 200, "y": 100}},
    "p1": {"id": "p1", "kind": "path", "name": "Ellipse", "transform": [1,0,0,1,0,0], "opacity": 0.5,
           "visible": true, "locked": false, "blend": "multiply", "effects": [{"type": "shadow", "x": 2, "y": 2}],
           "mask": {"enabled": true, "geometry": {"subpaths": []}},
           "geometry": {"subpaths": [{"closed": true, "anchors": [
              {"point": {"x": 0, "y": 0}, "inHandle": null, "outHandle": null, "cornerRadius": 2},
              {"point": {"x": 10, "y": 0}, "inHandle": null, "outHandle": null},
              {"point": {"x": 10, "y": 10}, "inHandle": null, "outHandle": null}]}]},
           "ellipse": {"cx": 5, "cy": 5}, "fill": {"type": "solid", "color": {"space": "srgb", "components": [91, 140, 255], "alpha": 1}},
           "stroke": {"paint": {"type": "solid", "color": {"space": "srgb", "components": [0, 0, 0], "alpha": 1}}, "width": 2},
           "cornerRadius": 4, "cornerStyle": "chamfer", "arc": {"start": 0, "end": 90}, "label": "red",
           "nonprinting": true, "altText": "A circle", "fillOpacity": 0.8},
    "p2": {"id": "p2", "kind": "path", "name": "Path", "transform": [1,0,0,1,5,5], "opacity": 1, "visible": true,
           "locked": false, "blend": "normal", "effects": [], "geometry": {"subpaths": []}, "fill": null, "stroke": null,
           "fills": [{"type": "solid", "color": {"space": "srgb", "components": [1, 2, 3], "alpha": 1}}],
           "geometryEffects": [{"type": "roughen", "size": 3}], "appliedBrush": {"brushId": "br_1"}},
    "t1": {"id": "t1", "kind": "text", "name": "Text", "transform": [1,0,0,1,0,40], "opacity": 1, "visible": true,
           "locked": false, "blend": "normal", "effects": [], "frame": {"subpaths": []}, "storyRef": "st1",
           "next": "t2", "frameOpts": {"columns": 2}, "warp": {"style": "arc", "orientation": "horizontal", "bend": 20, "distortH": 0, "distortV": 0}},
    "t2": {"id": "t2", "kind": "text", "name": "Text 2", "transform": [1,0,0,1,0,0], "opacity": 1, "visible": true,
           "locked": false, "blend": "normal", "effects": [], "frame": {"subpaths": []}, "storyRef": "st1"},
    "r1": {"id": "r1", "kind": "raster", "name": "Image", "transform": [1,0,0,1,0,0], "opacity": 1, "visible": true,
           "locked": false, "blend": "normal", "effects": [], "assetId": "img1", "size": {"x": 4, "y": 2},
           "lockAlpha": true, "eraseStrokes": [{"points": [1, 2]}], "smart": {"source": {"kind": "component", "componentId": "c1"}}},
    "i1": {"id": "i1", "kind": "reference", "name": "Component", "transform": [1,0,0,1,0,0], "opacity": 1, "visible": true,
           "locked": false, "blend": "normal", "effects": [], "componentId": "c1",
           "overrides": {"pC": {"visible": false}}, "props": {"label": "Hi"}, "size": {"w": 30}},
    "gC": {"id": "gC", "kind": "group", "name": "Button", "transform": [1,0,0,1,0,0], "opacity": 1, "visible": true,
           "locked": false, "blend": "normal", "effects": [], "children": ["pC"]},
    "pC": {"id": "pC", "kind": "path", "name": "Shape", "transform": [1,0,0,1,0,0], "opacity": 1, "visible": true,
           "locked": false, "blend": "normal", "effects": [], "geometry": {"subpaths": []}, "fill": null, "stroke": null}
  },
  "surfaces": [
    {"id": "s1", "name": "Page 1", "frame": {"x": 0, "y": 0, "w": 800, "h": 600}, "background": "#fbfbfd",
     "children": ["g1", "r1"], "flowId": "flow1", "print": {"unit": "mm", "dpi": 300, "bleed": 3, "safe": 5},
     "label": "blue", "addedByFlow": true, "margins": {"top": 10}, "guides": [{"axis": "x", "at": 5}],
     "canvasId": "cv1", "masterOverrides": {"pM": {"visible": false}}, "perspectiveGrid": {"kind": "two-point"},
     "layoutGrids": [{"kind": "columns", "count": 3}], "variableModes": {"col1": "dark"}},
    {"id": "s2", "name": "Artboard", "frame": {"x": 900, "y": 0, "w": 400, "h": 400}, "background": "#ffffff",
     "children": ["t2", "i1"], "flowId": null, "locked": true},
    {"id": "sM", "name": "A-Master", "frame": {"x": 0, "y": -700, "w": 800, "h": 600}, "background": "#ffffff",
     "children": [], "flowId": "flow1", "isMaster": true},
    {"id": "sC", "name": "Components", "frame": {"x": -100000, "y": -100000, "w": 2000, "h": 2000},
     "background": "#ffffff", "children": ["gC"], "flowId": null, "role": "components"}
  ],
  "flows": [{"id": "flow1", "name": "Flow", "surfaceIds": ["s1"], "masterIds": ["sM"]}],
  "swatches": [
    {"id": "sw1", "name": "Blue", "color": {"space": "srgb", "components": [0, 0, 255], "alpha": 1}, "group": "Brand"},
    {"id": "sw2", "name": "Dots", "color": {"space": "srgb", "components": [136, 136, 136], "alpha": 1},
     "paint": {"type": "pattern", "assetId": "img2", "scale": 1, "color": {"space": "srgb", "components": [136, 136, 136], "alpha": 1}, "options": {"spacing": 2}}}
  ],
  "assets": {
    "img1": {"id": "img1", "src": "data:image/png;base64,AAAA", "w": 4, "h": 2, "link": {"name": "a.png", "kind": "image"}},
    "img2": {"id": "img2", "src": "data:image/png;base64,BBBB", "w": 8, "h": 8}
  },
  "brushes": [{"id": "br_1", "kind": "vector", "name": "Ink", "group": "Mine"}, {"id": "br_2", "kind": "raster", "name": "Chalk"}],
  "stories": {
    "st1": {"id": "st1", "paragraphs": [
      {"runs": [{"text": "Hello "}, {"text": "world", "overrides": {"weight": 700}}, {"text": " 😀!"}]},
      {"paraStyleRef": "ps1", "overrides": {}, "runs": [{"text": ""}]}]},
    "st2": {"id": "st2", "paragraphs": [{"runs": [{"text": "Spare"}]}]}
  },
  "characterStyles": [{"id": "cs1", "name": "Strong", "attrs": {"weight": 700}}],
  "paragraphStyles": [{"id": "ps1", "name": "Body", "paraAttrs": {}, "charAttrs": {}}],
  "objectStyles": [{"id": "os1", "name": "Card", "fill": {"type": "solid", "color": {"space": "srgb", "components": [9, 9, 9], "alpha": 1}}}],
  "gridStyles": [{"id": "gs1", "name": "Three", "grids": []}],
  "fonts": [{"id": "f1", "family": "Mine", "data": "AAAA"}],
  "components": [{"id": "c1", "name": "Button", "rootId": "gC", "folderId": "fo1"}, {"id": "c2", "name": "Icon", "rootId": "p2"}],
  "componentSets": [{"id": "set1", "name": "Buttons", "axes": []}],
  "componentFolders": [{"id": "fo1", "name": "UI"}],
  "brandKits": [{"id": "kit1"}],
  "outputProfiles": [],
  "listStyles": [{"id": "ls1", "name": "Bullets", "levels": []}],
  "conditions": [], "hyperlinks": [], "bookmarks": [], "notes": {}, "references": [],
  "proofing": {"dictionary": ["zarv"], "ignoredRules": []},
  "tableStyles": [{"id": "ts1", "name": "Plain"}],
  "lineBreaks": 2,
  "variables": [{"id": "col1", "name": "Colours"}],
  "canvases": [{"id": "cv1", "name": "Main"}],
  "light": {"azimuth": 120, "altitude": 45},
  "bevelProfiles": {"bp1": {"points": [0, 1]}},
  "depth": 16,
  "color": {"intent": "print"},
  "dataSources": [{"id": "ds1"}],
  "defaultObjectStyleId": "os1",
  "typography": {"composer": "paragraph"},
  "objectStates": [{"id": "os-a", "name": "Open", "entries": []}]
})JSON");
    // This is an expectation, not an assertion, so a malformed fixture still reaches normalisation
    // and the tests fail further on as well.
    EXPECT_TRUE(parsed.ok) << parsed.error;
    // Tests see the normalised form, so any defaults `normalise_document` fills in are part of
    // what the commands act on.
    return document::normalise_document(parsed.value);
  }();
  return doc;
}

}  // namespace zarv::commands::testing
