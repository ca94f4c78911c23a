/*
 * Checks the side file formats end to end. Each writer is given a JSON value, and its text is
 * either compared exactly or parsed back. Each importer is given hand-built text, and its IoResult
 * is checked for ok, value, error and sometimes detail. Library, style, action, brand kit and
 * brush files each get a test of what is written and a test of what is refused. The style and
 * action importers also take an IdGenerator; the tests seed its counter so the fresh ids are
 * predictable. Error messages are compared word for word, so any change to user-facing text must
 * be made here too.
 */
#include "io/side_formats.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace {

using namespace zarv::io;
using zarv::parse_json;
using zarv::to_json;
using zarv::Value;
using zarv::document::IdGenerator;

// Parses fixture text. A parse failure is reported along with the text, but the test keeps going
// with whatever value the parser returned.
Value json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok) << text;
  return parsed.value;
}

// Concatenates s the given number of times. A zero or negative count gives an empty string, which
// the actions builder below relies on when steps_each is 0.
std::string repeat(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// The expected texts are what JSON.stringify(value, null, indent) gives in a browser.
TEST(SideFormats, IndentedJsonMatchesTheWebView) {
  // Each case gives input JSON, an indent width and the exact text expected. The cases pin these
  // rules: empty containers stay on one line, 1e21 prints as 1e+21, -0 prints as 0, a key that
  // looks like an integer sorts before other keys, an indent of 12 is capped at 10 spaces, and an
  // indent of 0 gives compact output.
  const struct {
    const char* value;
    int indent;
    const char* expected;
  } cases[] = {
      {"[]", 2, "[]"},
      {"{}", 2, "{}"},
      {R"("x")", 2, R"("x")"},
      {"1e21", 2, "1e+21"},
      {"[1,[],{}]", 2, "[\n  1,\n  [],\n  {}\n]"},
      {R"({"a":[],"b":{},"c":[1,{"d":null}]})", 2,
       "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}"},
      {R"({"k\"ey":"line\nbreak","\u00e9":-0})", 2, "{\n  \"k\\\"ey\": \"line\\nbreak\",\n  \"\xC3\xA9\": 0\n}"},
      {R"({"b":1,"2":2})", 2, "{\n  \"2\": 2,\n  \"b\": 1\n}"},
      {"[[true]]", 4, "[\n    [\n        true\n    ]\n]"},
      {"[1]", 12, "[\n          1\n]"},
      {R"({"a":[1,2]})", 0, R"({"a":[1,2]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_indented(json(c.value), c.indent), c.expected) << c.value;
}

// --- Design library ---------------------------------------------------------------------------

Value small_forest() {
  // One visible path node with a short hex solid fill, plus one asset that carries a local link,
  // so the library tests can see the link stripped and the color normalized.
  return json(R"({"nodes":{"p1":{"id":"p1","kind":"path","name":"P","transform":[1,0,0,1,0,0],"opacity":1,
      "visible":true,"locked":false,"geometry":{"subpaths":[]},"fill":{"type":"solid","color":"#ABC"}}},
      "rootIds":["p1"],"stories":[],"assets":[{"id":"a1","src":"data:image/png;base64,AA","w":1,"h":1,
      "link":{"path":"/home/me/a.png"}}]})");
}

TEST(SideFormats, WritesLibraries) {
  // An empty name falls back to the default library name, and the given fonts land in
  // requiredFonts.
  const std::string text = write_library_file("", "2026-01-02", small_forest(), json(R"(["Inter"])"));
  const Value v = json(text);
  // rfind with position 0 can only match at the start, so this pins the exact order of the leading
  // keys.
  EXPECT_EQ(text.rfind(R"({"kind":"zarv-library","version":1,"name":"Design Library","createdAt":"2026-01-02","forest":{)", 0), 0u);
  EXPECT_FALSE(v["forest"]["assets"].at(0).has("link"));
  EXPECT_EQ(v["forest"]["assets"].at(0)["src"].as_string(), "data:image/png;base64,AA");
  EXPECT_EQ(to_json(v["requiredFonts"]), R"(["Inter"])");
  // Without a fonts argument, requiredFonts is not written as an array.
  EXPECT_FALSE(json(write_library_file("Mine", "t", small_forest()))["requiredFonts"].is_array());
  // A name over 250 units is cut without splitting the pair that ends it.
  const std::string long_name = repeat("a", 249) + "\xF0\x9F\x98\x80";
  // 249 single-unit letters plus the pair make 251 units. Keeping 250 would split the pair, so
  // both of its units are dropped.
  EXPECT_EQ(json(write_library_file(long_name, "t", small_forest()))["name"].as_string(), repeat("a", 249));
  // Reading the written text back succeeds, keeps the name and turns the short hex color into the
  // srgb component form.
  const IoResult back = import_library_file(text);
  ASSERT_TRUE(back.ok) << back.error << back.detail;
  EXPECT_EQ(back.value["name"].as_string(), "Design Library");
  EXPECT_EQ(to_json(back.value["forest"]["nodes"]["p1"]["fill"]["color"]),
            R"({"space":"srgb","components":[170,187,204],"alpha":1})");
}

TEST(SideFormats, RefusesDamagedLibraries) {
  const std::string forest = to_json(small_forest());
  // Wraps the given metadata fields in a valid kind, version and forest, so each case tests only
  // the metadata.
  auto library = [&](std::string_view fields) {
    return R"({"kind":"zarv-library","version":1,)" + std::string(fields) + R"(,"forest":)" + forest + "}";
  };
  // The version is echoed as written, and as undefined when it is absent. The name must be a
  // non-empty string of at most 250 units, so 250 two-byte letters pass while 251 ASCII letters
  // fail. A missing name is accepted, but a missing or non-string createdAt is not. The last case
  // shows the forest check's own reason passed through in detail.
  const struct {
    std::string text;
    const char* message;  // nullptr: accepted
    const char* detail;
  } cases[] = {
      {"{", "This is not a valid Zarv library file.", ""},
      {"[1]", "This is not a valid Zarv library file.", ""},
      {R"({"kind":"zarv-interchange","version":1})", "Choose a .zarv-library file.", ""},
      {R"({"kind":"zarv-library","version":2})", "Unsupported library version: 2.", ""},
      {R"({"kind":"zarv-library","version":"1.0"})", "Unsupported library version: 1.0.", ""},
      {R"({"kind":"zarv-library"})", "Unsupported library version: undefined.", ""},
      {library(R"("name":"","createdAt":"t")"), "Invalid library metadata.", ""},
      {library(R"("name":7,"createdAt":"t")"), "Invalid library metadata.", ""},
      {library(R"("name":")" + repeat("a", 251) + R"(","createdAt":"t")"), "Invalid library metadata.", ""},
      {library(R"("name":"Mine","createdAt":5)"), "Invalid library metadata.", ""},
      {library(R"("name":"Mine")"), "Invalid library metadata.", ""},
      {library(R"("name":")" + repeat("\xC3\xA9", 250) + R"(","createdAt":"t")"), nullptr, ""},
      {library(R"("createdAt":"t")"), nullptr, ""},
      {R"({"kind":"zarv-library","version":1,"name":"L","createdAt":"t","forest":{"nodes":{},"rootIds":["x"],"stories":[],"assets":[]}})",
       "The library contains malformed or oversized artwork.", "Interchange rejected: a root is not a node"},
  };
  for (const auto& c : cases) {
    const IoResult r = import_library_file(c.text);
    // Accepted cases only need ok; the error is printed to help when they fail.
    if (!c.message) {
      EXPECT_TRUE(r.ok) << c.text.substr(0, 80) << ": " << r.error;
      continue;
    }
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(r.detail, c.detail);
  }
  InterchangeLimits limits;
  // The forest's single asset is 1 by 1, which gives the 1 in the expected detail, so a limit of 0
  // pixels rejects it.
  limits.decoded_pixels = 0;
  const IoResult big = import_library_file(write_library_file("L", "t", small_forest()), limits);
  EXPECT_EQ(big.error, "The library contains malformed or oversized artwork.");
  EXPECT_EQ(big.detail, "Interchange limit exceeded: decoded-pixels (1 > 0)");
  // A 10-byte source limit is also exceeded, since the written file is far longer. The zero pixel
  // limit is still set, so only the shared message is checked.
  limits.source_bytes = 10;
  EXPECT_EQ(import_library_file(write_library_file("L", "t", small_forest()), limits).error,
            "The library contains malformed or oversized artwork.");
}

// --- Styles -----------------------------------------------------------------------------------

TEST(SideFormats, WritesStyles) {
  // A null Value for the paragraph styles is written as an empty list, and the output uses
  // two-space indenting.
  EXPECT_EQ(write_styles_file(json(R"([{"id":"cs1","name":"Bold","attrs":{}}])"), Value(), json("[]")),
            "{\n  \"version\": 1,\n  \"character\": [\n    {\n      \"id\": \"cs1\",\n      \"name\": \"Bold\",\n"
            "      \"attrs\": {}\n    }\n  ],\n  \"paragraph\": [],\n  \"object\": []\n}");
}

TEST(SideFormats, ImportedStylesGetFreshIdsAndFollowEachOther) {
  IdGenerator ids(10);  // the next ids end in b, c, d, ...
  // The fixture mixes several kinds of link: links within a kind (basedOn, next, nested and grep
  // refs), links to ids not in the file (ps7, cs9), a link to another kind (os3 based on ps1), and
  // a non-object entry.
  const IoResult r = import_styles_file(R"({"version":1,
      "character":[{"id":"cs1","name":"Bold","attrs":{"fill":{"type":"solid","color":"#ABC"}}},
                   {"id":"cs2","name":"Bolder","basedOn":"cs1","attrs":{}}],
      "paragraph":[{"id":"ps1","name":"Body","basedOn":null,"next":"ps2",
                    "nestedStyles":[{"charStyleRef":"cs2","through":1}],
                    "grepStyles":[{"pattern":"\\d+","charStyleRef":"cs1"},{"pattern":"x","charStyleRef":"cs9"}]},
                   {"id":"ps2","name":"Heading","basedOn":"ps1","next":"ps7"}],
      "object":[{"id":"os1","name":"Frame"},{"id":"os2","name":"Framed","basedOn":"os1"},
                {"id":"os3","name":"Odd","basedOn":"ps1"},"junk"]})",
                                       ids);
  ASSERT_TRUE(r.ok) << r.error;
  // Each object entry gets a new id in file order, and links to ids of the same kind are
  // rewritten. The fill color is normalized on the way.
  EXPECT_EQ(to_json(r.value["character"]),
            R"([{"id":"csb","name":"Bold","attrs":{"fill":{"type":"solid","color":{"space":"srgb","components":[170,187,204],"alpha":1}}}},)"
            R"({"id":"csc","name":"Bolder","basedOn":"csb","attrs":{}}])");
  // The unknown targets ps7 and cs9 keep their old ids rather than being dropped.
  EXPECT_EQ(to_json(r.value["paragraph"]),
            R"([{"id":"psd","name":"Body","basedOn":null,"next":"pse","nestedStyles":[{"charStyleRef":"csc","through":1}],)"
            R"("grepStyles":[{"pattern":"\\d+","charStyleRef":"csb"},{"pattern":"x","charStyleRef":"cs9"}]},)"
            R"({"id":"pse","name":"Heading","basedOn":"psd","next":"ps7"}])");
  // os3's link to a paragraph id is left alone, and the string entry is dropped without taking an
  // id.
  EXPECT_EQ(to_json(r.value["object"]),
            R"([{"id":"osf","name":"Frame"},{"id":"osg","name":"Framed","basedOn":"osf"},{"id":"osh","name":"Odd","basedOn":"ps1"}])");
  // Seven styles took the ids b through h, so the counter moves from 10 to 17.
  EXPECT_EQ(ids.counter(), 17u);
}

TEST(SideFormats, RefusesWhatIsNotAStylesFile) {
  // A missing version, or a kind that is not an array, means the file is not a styles file. A
  // higher version is named in the message. Arrays holding only non-objects count as no styles.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{", "That file isn’t a Zarv styles file"},
      {"[]", "That file isn’t a Zarv styles file"},
      {R"({"character":[]})", "That file isn’t a Zarv styles file"},
      {R"({"version":1,"paragraph":{}})", "That file isn’t a Zarv styles file"},
      {R"({"version":3,"character":[]})", "That file was made by a newer Zarv (styles version 3)"},
      {R"({"version":1,"character":[],"object":[7]})", "That file has no styles"},
  };
  for (const auto& c : cases) {
    IdGenerator ids;
    const IoResult r = import_styles_file(c.text, ids);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.message) << c.text;
  }
}

// --- Actions ----------------------------------------------------------------------------------

TEST(SideFormats, WritesActionsWithoutPersonalFields) {
  // The author, the unknown set field and the action fields shortcut, triggers and origin are all
  // left out of the written file, which ends with a newline.
  const Value bundle = json(R"({"name":"Kit","author":null,"sets":[{"id":"set1","name":"Photo","extra":1}],
      "actions":[{"id":"a1","name":"A","setId":"set1","shortcut":"K","triggers":[],"origin":"o","steps":[]}]})");
  EXPECT_EQ(write_actions_file(bundle),
            "{\n  \"format\": \"zarv-actions\",\n  \"version\": 1,\n  \"app\": \"Zarv\",\n  \"name\": \"Kit\",\n"
            "  \"sets\": [\n    {\n      \"id\": \"set1\",\n      \"name\": \"Photo\"\n    }\n  ],\n"
            "  \"actions\": [\n    {\n      \"id\": \"a1\",\n      \"name\": \"A\",\n      \"setId\": \"set1\",\n"
            "      \"steps\": []\n    }\n  ]\n}\n");
}

TEST(SideFormats, ActionsFileVersionFollowsWhatTheActionsUse) {
  // Version 2 is chosen when an action has a non-empty inputs list, when any step has kind rows,
  // or when a command step has non-empty bindings. Bindings on an action-kind step keep version 1.
  const struct {
    const char* actions;
    int version;
  } cases[] = {
      {"[]", 1},
      {R"([{"steps":[{"kind":"command","command":"blur"}]}])", 1},
      {R"([{"inputs":[],"steps":[]}])", 1},
      {R"([{"inputs":[{"name":"radius"}],"steps":[]}])", 2},
      {R"([{"steps":[]},{"steps":[{"kind":"rows"}]}])", 2},
      {R"([{"steps":[{"kind":"command","bindings":{}}]}])", 1},
      {R"([{"steps":[{"kind":"command","bindings":{"radius":"input:radius"}}]}])", 2},
      {R"([{"steps":[{"kind":"action","bindings":{"radius":"input:radius"}}]}])", 1},
  };
  for (const auto& c : cases) {
    // The writer's version field and actions_need_version_2 must agree on each case.
    const Value file = json(write_actions_file(Value::object({{"actions", json(c.actions)}})));
    EXPECT_EQ(file["version"].as_number(), c.version) << c.actions;
    EXPECT_EQ(actions_need_version_2(json(c.actions)), c.version == 2) << c.actions;
  }
}

TEST(SideFormats, ImportedActionsGetFreshIdsAndKeepTheirLinks) {
  IdGenerator ids(100);  // next: 2t, 2u, 2v, ...
  // An existing set whose name matches an imported set, ignoring case, takes that imported set's
  // place.
  const Value existing = json(R"([{"id":"set7","name":"PHOTO"}])");
  // set1 matches the existing PHOTO set, and set3 repeats set2's name in other case. So only Mine
  // becomes a new set, and links to set1 and set3 are redirected. The set without an id is
  // dropped.
  const IoResult r = import_actions_file(R"({"format":"zarv-actions","version":2,"app":"Zarv",
      "sets":[{"id":"set1","name":"Photo"},{"id":"set2","name":"Mine"},{"id":"set3","name":"mINE"},{"name":"no id"}],
      "actions":[
        {"id":"a1","name":"Sharpen","setId":"set1","shortcut":"Ctrl+1","triggers":[{"on":"open"}],"origin":"user",
         "steps":[{"id":"s1","kind":"command","command":"sharpen"},{"id":"s2","kind":"action","actionId":"a2"},"junk",{"id":"s3"}]},
        {"id":"a2","name":"Blur","setId":"set3","steps":[{"kind":"action","actionId":"gone"},{"kind":"action","actionId":"missing:older"},
                                                       {"kind":"action","actionId":"a3"}]},
        {"id":"a3","name":"Broken"},
        {"id":"a4","name":"Orphan","setId":"set9","steps":[]}]})",
                                        existing, ids);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(to_json(r.value["sets"]), R"([{"id":"set2t","name":"Mine"}])");
  // Sets take ids first (2t), then the kept actions (2u to 2w), then steps. a3 has no steps and is
  // dropped, so links to it and to the unknown gone become missing: links, while an existing
  // missing: link stays as it is. The link to the unknown set9 is removed. Junk and kind-less
  // steps are dropped, and steps without an id get one appended at the end.
  EXPECT_EQ(to_json(r.value["actions"]),
            R"([{"id":"act2u","name":"Sharpen","setId":"set7","steps":[{"id":"step2x","kind":"command","command":"sharpen"},)"
            R"({"id":"step2y","kind":"action","actionId":"act2v"}]},)"
            R"({"id":"act2v","name":"Blur","setId":"set2t","steps":[{"kind":"action","actionId":"missing:gone","id":"step2z"},)"
            R"({"kind":"action","actionId":"missing:older","id":"step30"},{"kind":"action","actionId":"missing:a3","id":"step31"}]},)"
            R"({"id":"act2w","name":"Orphan","steps":[]}])");
}

TEST(SideFormats, RefusesUnusableActionsFiles) {
  // Builds an actions file of the given version with an empty sets list.
  auto file = [](int version, const std::string& actions) {
    return R"({"format":"zarv-actions","version":)" + std::to_string(version) + R"(,"sets":[],"actions":)" + actions + "}";
  };
  // Builds count actions with distinct ids, each with steps_each command steps. A steps_each of 0
  // gives an empty steps list.
  auto actions = [](int count, int steps_each) {
    const std::string steps = "[" + repeat(R"({"kind":"command"},)", steps_each - 1) + (steps_each > 0 ? R"({"kind":"command"})" : "") + "]";
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::string(R"({"id":"a)") + std::to_string(i) + R"(","name":"A","steps":)" + steps + "}";
    return out + "]";
  };
  // The size check is not by bytes, so the 2,500,001 two-byte letters pass it and then fail as
  // JSON. Exactly 500 actions and exactly 5,000 steps pass, while one more is refused. Actions
  // without steps, with a non-string id, or that are not objects are all discarded, which leaves
  // none.
  const struct {
    std::string text;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {std::string(5000001, ' '), "That file is too big for an Actions file (over 5 MB)"},
      {repeat("\xC3\xA9", 2500001), "That file isn’t readable Actions JSON"},  // 5 MB of bytes, half as many characters
      {"{", "That file isn’t readable Actions JSON"},
      {R"({"format":"zarv-brand","version":1,"actions":[]})", "That file isn’t a Zarv Actions file"},
      {R"({"format":"zarv-actions","actions":[]})", "That file isn’t a Zarv Actions file"},
      {file(3, "[]"), "That file was made by a newer Zarv (Actions version 3)"},
      {file(1, actions(501, 0)), "That file has more than 500 actions"},
      {file(1, actions(500, 0)), nullptr},
      {file(1, R"([{"id":"a","name":"No steps"},{"id":7,"name":"B","steps":[]},"x"])"), "That file has no actions"},
      {file(1, "{}"), "That file has no actions"},
      {file(2, actions(2, 2501)), "That file has more than 5,000 steps"},
      {file(2, actions(2, 2500)), nullptr},
  };
  for (const auto& c : cases) {
    IdGenerator ids;
    // Each case imports against no existing sets with a fresh generator.
    const IoResult r = import_actions_file(c.text, Value::empty_array(), ids);
    if (!c.message) {
      EXPECT_TRUE(r.ok) << r.error;
      continue;
    }
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.error, c.message);
  }
}

// --- Brand kits and brushes -------------------------------------------------------------------------

TEST(SideFormats, WritesBrandKitsAndBrushes) {
  // Unknown kit fields such as notes are dropped, and a missing fonts list is written as empty.
  EXPECT_EQ(write_brand_kit_file(json(R"({"id":"k1","name":"Acme","colors":[{"hex":"#ff0000"}],"logos":[],"notes":"x"})")),
            R"({"format":"zarv-brand","version":1,"kit":{"id":"k1","name":"Acme","colors":[{"hex":"#ff0000"}],"fonts":[],"logos":[]}})");
  // Brush files are written with two-space indenting and carry the zarvBrush marker set to 2.
  EXPECT_EQ(write_brush_file(json(R"([{"id":"b1","name":"Soft","size":[4,8]}])")),
            "{\n  \"zarvBrush\": 2,\n  \"brushes\": [\n    {\n      \"id\": \"b1\",\n      \"name\": \"Soft\",\n"
            "      \"size\": [\n        4,\n        8\n      ]\n    }\n  ]\n}");
  // On import, missing colors, fonts and logos lists become empty, and an extra styles object is
  // kept.
  const IoResult kit = import_brand_kit_file(write_brand_kit_file(json(R"({"id":"k1","name":"Acme","styles":{"h1":"x"}})")));
  ASSERT_TRUE(kit.ok) << kit.error;
  EXPECT_EQ(to_json(kit.value), R"({"id":"k1","name":"Acme","colors":[],"fonts":[],"logos":[],"styles":{"h1":"x"}})");
  // Non-object brushes are dropped, colors are normalized, and kind defaults to vector.
  const IoResult brushes = import_brush_file(R"({"zarvBrush":2,"brushes":[7,{"id":"b1","fill":{"type":"solid","color":"#ABC"}}]})");
  ASSERT_TRUE(brushes.ok) << brushes.error;
  EXPECT_EQ(to_json(brushes.value),
            R"([{"id":"b1","fill":{"type":"solid","color":{"space":"srgb","components":[170,187,204],"alpha":1}},"kind":"vector"}])");
}

TEST(SideFormats, RefusesDamagedBrandKitsAndBrushes) {
  // Each case pairs an importer with its input. A brand kit needs the brand format and a kit whose
  // id, name and three lists have the right types. A brush file needs a numeric marker, a brushes
  // array and at least one object brush.
  const struct {
    IoResult (*read)(std::string_view);
    const char* text;
    const char* message;
  } cases[] = {
      {import_brand_kit_file, "{", "This file is not a Zarv Brand Kit."},
      {import_brand_kit_file, "[]", "This file is not a Zarv Brand Kit."},
      {import_brand_kit_file, R"({"format":"zarv-actions","kit":{}})", "This file is not a Zarv Brand Kit."},
      {import_brand_kit_file, R"({"format":"zarv-brand","version":1})",
       "This Brand Kit file is damaged: its colors, fonts or logos are missing."},
      {import_brand_kit_file, R"({"format":"zarv-brand","kit":{"id":"k","name":"n","colors":[],"fonts":{},"logos":[]}})",
       "This Brand Kit file is damaged: its colors, fonts or logos are missing."},
      {import_brand_kit_file, R"({"format":"zarv-brand","kit":{"id":1,"name":"n","colors":[],"fonts":[],"logos":[]}})",
       "This Brand Kit file is damaged: its colors, fonts or logos are missing."},
      {import_brush_file, "{\"zarvBrush\":", "Not a valid .zarvbrush file (couldn’t read the JSON)."},
      {import_brush_file, "[]", "Not a valid .zarvbrush file."},
      {import_brush_file, R"({"brushes":[{"id":"b"}]})", "Not a .zarvbrush file (missing the zarvBrush marker)."},
      {import_brush_file, R"({"zarvBrush":"2","brushes":[{"id":"b"}]})", "Not a .zarvbrush file (missing the zarvBrush marker)."},
      {import_brush_file, R"({"zarvBrush":2,"brushes":{}})", "Not a valid .zarvbrush file."},
      {import_brush_file, R"({"zarvBrush":2,"brushes":[]})", "This .zarvbrush file contains no brushes."},
      {import_brush_file, R"({"zarvBrush":2,"brushes":[null,"b"]})", "This .zarvbrush file contains no brushes."},
  };
  for (const auto& c : cases) {
    const IoResult r = c.read(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.message) << c.text;
  }
}

}  // namespace
