/*
 * Draws a fixed page with one stage overlay at a time (hover outlines, snap guides, a select band,
 * a shape preview, a size label, a selection) and probes chosen pixels against a frame drawn with
 * no overlays. Packets are built by hand rather than compiled, and all of them hold the same
 * document and revision, so two packets differ only in their parsed overlays. Further tests
 * measure the size label's pill at two device pixels per CSS pixel and check that a guide stays
 * one CSS pixel wide. They also check that an overlay-only change repaints a bounded area yet
 * matches a fresh frame, and that parse_stage_overlays refuses malformed records with its
 * messages.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "base/json.h"
#include "render/backend.h"
#include "render/overlays.h"

namespace zarv::render {
namespace {

using Rgba = std::array<int, 4>;

// A white 100 × 80 page at world (20, 10) holding a grey square "sq" (10..30 × 10..30 on the
// page) and a live ellipse "el" (50..90 × 20..60), drawn at zoom 1 with the camera at (0, 0).
const Value& overlay_document() {
  // Parsed once on first use and kept for the process. "el" has the geometry of its bounding
  // square; the hover test expects its outline to follow the "ellipse" record instead.
  static const Value doc = parse_json(R"({"nodes":{
    "sq":{"id":"sq","kind":"path","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"blend":"normal",
      "effects":[],"fill":{"type":"solid","color":"#808080"},
      "geometry":{"subpaths":[{"closed":true,"anchors":[{"point":{"x":10,"y":10}},{"point":{"x":30,"y":10}},
        {"point":{"x":30,"y":30}},{"point":{"x":10,"y":30}}]}]}},
    "el":{"id":"el","kind":"path","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"blend":"normal",
      "effects":[],"fill":{"type":"solid","color":"#808080"},"ellipse":{"cx":70,"cy":40,"rx":20,"ry":20},
      "geometry":{"subpaths":[{"closed":true,"anchors":[{"point":{"x":50,"y":20}},{"point":{"x":90,"y":20}},
        {"point":{"x":90,"y":60}},{"point":{"x":50,"y":60}}]}]}}},
    "surfaces":[{"id":"s1","name":"Page","frame":{"x":20,"y":10,"w":100,"h":80},"background":"#ffffff",
      "children":["sq","el"]}]})")
                                .value;
  return doc;
}

// The size label draws text, so renderers here get a font read whole from the file named by
// ZARV_SYSTEM_FONT.
std::shared_ptr<const canvas::Font> ui_font() {
  std::ifstream in(ZARV_SYSTEM_FONT, std::ios::binary);
  return canvas::Font::load(
      std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Every packet carries revision "1" and the same document with only s1 visible, so between two
// renders only the overlays change; a parse failure fails the test but the packet is still
// returned.
RenderPacket packet_with(const std::string& overlays_json, double dpr = 1) {
  RenderPacket packet;
  packet.viewport = {140, 100, dpr, {1, 0, 0, 1, 0, 0}};
  Scene scene;
  scene.revision = "1";
  scene.document = overlay_document();
  scene.visible_surface_ids = {"s1"};
  const auto parsed = parse_stage_overlays(overlays_json);
  EXPECT_TRUE(parsed.ok) << parsed.error;
  scene.options.selection = parsed.value.selection;
  scene.options.overlays = parsed.value.overlays;
  packet.scene = std::move(scene);
  return packet;
}

Renderer make_renderer() {
  PainterSetup setup;
  setup.ui_font = ui_font();
  return Renderer(setup);
}

// Maps CSS coordinates to a device pixel by scaling by dpr and truncating: (70, 29.5) at dpr 2
// reads device pixel (140, 59).
Rgba px(const canvas::Image& im, double css_x, double css_y, double dpr = 1) {
  const uint8_t* p = im.row(static_cast<int>(css_y * dpr)) + 4 * static_cast<int>(css_x * dpr);
  return {p[0], p[1], p[2], p[3]};
}

// How close a pixel is to a colour: the largest channel difference.
int distance(const Rgba& a, const Rgba& b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

constexpr Rgba kAccent{0x2f, 0x6b, 0xff, 255};
constexpr Rgba kMagenta{0xff, 0x3d, 0x9a, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

TEST(StageOverlays, EachOverlayDrawsInItsColourWhereItLiesAndLeavesTheRestAsItWas) {
  // A line on a pixel edge covers half of the two pixels beside it, so a probe on a line asks
  // that the pixel went at least 40 % of the way from the bare frame's to the colour.
  enum Check { kIs, kToward, kUnchanged };
  struct Probe {
    double x, y;  // world = CSS pixels at this camera
    Check check;
    Rgba colour = {};
  };
  struct Row {
    const char* what;
    std::string json;
    std::vector<Probe> probes;
  };
  // World coordinates: the page's origin is at (20, 10), so "sq" spans 30..50 × 20..40 and
  // the ellipse 70..110 × 30..70.
  const Row rows[] = {
      {"hover on a square: its outline",
       R"({"hover":"sq"})",
       {{30, 30, kToward, kAccent}, {50, 25, kToward, kAccent}, {40, 30, kUnchanged}, {60, 30, kUnchanged}}},
      // The ellipse's effective outline, not its box: the box's corner is left as it was.
      {"hover on an ellipse: its true outline",
       R"({"hover":"el"})",
       {{70, 50, kToward, kAccent}, {90, 30, kToward, kAccent}, {72, 30, kUnchanged}, {90, 50, kUnchanged}}},
      {"guides: magenta lines, whole pixels wide",
       R"({"guides":[{"x0":60,"y0":0,"x1":60,"y1":100},{"x0":0,"y0":70,"x1":140,"y1":70}]})",
       {{60, 80, kIs, kMagenta}, {100, 70, kIs, kMagenta}, {61, 80, kUnchanged}, {100, 71, kUnchanged}}},
      {"a band: a border and a faint fill",
       R"({"band":{"x0":100,"y0":60,"x1":80,"y1":80}})",
       {{80, 70, kIs, kAccent}, {90, 70, kIs, {0xea, 0xf0, 0xff, 255}}, {110, 70, kUnchanged}}},
      {"a preview in surface coordinates",
       R"({"preview":{"surfaceId":"s1","node":{"kind":"path","transform":[1,0,0,1,0,0],
           "geometry":{"subpaths":[{"closed":true,"anchors":[{"point":{"x":70,"y":62}},{"point":{"x":90,"y":62}},
           {"point":{"x":90,"y":75}},{"point":{"x":70,"y":75}}]}]}}}})",
       {{90, 78, kToward, kAccent}, {100, 72, kToward, kAccent}, {100, 78, kUnchanged}}},
      {"a size label under its point",
       R"({"label":{"text":"120 × 80","x":90,"y":50}})",
       {{90, 61, kIs, kAccent}, {90, 58, kUnchanged}, {90, 50, kUnchanged}}},
      {"the selection: outline and handles",
       R"({"selection":["sq"]})",
       {{30, 20, kIs, kWhite}, {40, 30, kUnchanged}}},
  };
  // Drawn once with no overlays, this frame is the "before" of every probe in every row.
  Renderer bare = make_renderer();
  bare.render(packet_with("{}"));
  for (const auto& row : rows) {
    // A new renderer per row, so no overlay of an earlier row can remain in its frame.
    Renderer renderer = make_renderer();
    renderer.render(packet_with(row.json));
    for (const auto& p : row.probes) {
      const Rgba got = px(renderer.frame(), p.x, p.y), before = px(bare.frame(), p.x, p.y);
      // kIs allows 2 per channel. For kToward over a bare white pixel the distance to the accent
      // is 255 − 0x2f = 208, so the pixel must come within 124.8 of it. kUnchanged compares all
      // four bytes exactly.
      if (p.check == kIs)
        EXPECT_LE(distance(got, p.colour), 2) << row.what << " at " << p.x << "," << p.y;
      else if (p.check == kToward)
        EXPECT_LE(distance(got, p.colour), 0.6 * distance(before, p.colour)) << row.what << " at " << p.x << "," << p.y;
      else
        EXPECT_EQ(got, before) << row.what << " at " << p.x << "," << p.y;
    }
  }
}

TEST(StageOverlays, TheSizeLabelIsAPillWithWhiteTextCentredUnderItsPoint) {
  Renderer renderer = make_renderer();
  renderer.render(packet_with(R"({"label":{"text":"88 × 88","x":70,"y":20}})", 2));
  const canvas::Image& im = renderer.frame();
  // Its top is 10 CSS px below the point; it is 18 px tall, so its middle row is at y = 39.
  int accent = 0, white = 0, left = im.width, right = -1;
  // Scans every device column on CSS row 39 (device row 78), taking pixels within 8 of the accent
  // as the pill and noting its leftmost and rightmost columns.
  for (int x = 0; x < im.width; ++x)
    if (distance(px(im, x / 2.0, 39, 2), kAccent) <= 8) accent++, left = std::min(left, x), right = std::max(right, x);
  // Near-white pixels between those ends are taken as the text.
  for (int x = left; x <= right; ++x)
    if (distance(px(im, x / 2.0, 39, 2), kWhite) <= 40) white++;
  EXPECT_GT(accent, 20);
  EXPECT_GT(white, 0) << "text in the pill";
  // The point's x of 70 CSS pixels is device column 140 at dpr 2.
  EXPECT_NEAR((left + right) / 2.0, 140, 2) << "centred on the point";
  // Device rows 59 and 61 sit just above and just below the pill's top at CSS 30, device row 60.
  EXPECT_GT(distance(px(im, 70, 29.5, 2), kAccent), 60) << "nothing above its top";
  EXPECT_LE(distance(px(im, 70, 30.5, 2), kAccent), 8);
}

TEST(StageOverlays, LinesKeepTheirSizeOnScreen) {
  for (double dpr : {1.0, 2.0}) {
    Renderer renderer = make_renderer();
    renderer.render(packet_with(R"({"guides":[{"x0":60,"y0":0,"x1":60,"y1":100}]})", dpr));
    int wide = 0;
    for (int x = 0; x < renderer.frame().width; ++x)
      if (distance(px(renderer.frame(), x / dpr, 80, dpr), kMagenta) <= 40) wide++;
    // One device column at dpr 1 and two at dpr 2: the guide stays one CSS pixel wide.
    EXPECT_EQ(wide, static_cast<int>(dpr)) << dpr;
  }
}

TEST(StageOverlays, AChangeOfOverlaysAloneRepaintsOnlyWhereTheyWereAndAre) {
  Renderer renderer = make_renderer();
  renderer.render(packet_with(R"({"hover":"sq"})"));
  const RenderResult moved = renderer.render(packet_with(R"({"hover":"el"})"));
  // Same document and revision with only a new hover, so the renderer takes the render as overlays
  // alone.
  EXPECT_TRUE(moved.overlays_only);
  // The square's outline (30..50 × 20..40) and the ellipse's (70..110 × 30..70), grown by the
  // line and its antialiasing.
  EXPECT_LE(moved.changed.x, 30);
  EXPECT_GE(moved.changed.x + moved.changed.w, 110);
  // The view is 140 × 100 = 14000 pixels, so the changed area must stay under 7000; repainting
  // everything would fail.
  EXPECT_LT(moved.changed.w * moved.changed.h, 140 * 100 / 2);
  // The very pixels of a frame drawn anew with the new overlays.
  Renderer fresh = make_renderer();
  fresh.render(packet_with(R"({"hover":"el"})"));
  EXPECT_EQ(renderer.frame().data, fresh.frame().data);
  // And back to none: the content under the outline is the kept frame's.
  renderer.render(packet_with("{}"));
  Renderer bare = make_renderer();
  bare.render(packet_with("{}"));
  // Removing the outline must restore the content under it exactly as the bare frame has it.
  EXPECT_EQ(renderer.frame().data, bare.frame().data);
}

TEST(StageOverlays, MalformedRecordsAreRefusedWithAMessage) {
  const std::pair<const char*, const char*> rows[] = {
      {"{", "The overlays are not readable"},
      {"[]", "The overlays must be a record."},
      {R"({"selection":"a"})", "The selection must be a list of node ids."},
      {R"({"selection":[1]})", "The selection must be a list of node ids."},
      {R"({"hover":3})", "The hovered node must be a node id."},
      {R"({"band":{"x0":0,"y0":0,"x1":1}})", "The select band must have the numbers x0, y0, x1 and y1."},
      {R"({"guides":{}})", "The snap guides must be a list."},
      {R"({"guides":[{"x0":0,"y0":0,"x1":1,"y1":"2"}]})", "Each snap guide must have the numbers x0, y0, x1 and y1."},
      {R"({"label":{"text":5,"x":0,"y":0}})", "The size label must have a text and the numbers x and y."},
      {R"({"preview":{"surfaceId":"s1","node":[]}})", "The shape preview must have a surface id and a node record."},
  };
  for (const auto& [json, message] : rows) {
    const auto r = parse_stage_overlays(json);
    EXPECT_FALSE(r.ok) << json;
    // rfind(message, 0) is 0 only when the error starts with the message, so text after it is
    // allowed.
    EXPECT_EQ(r.error.rfind(message, 0), 0u) << json << ": " << r.error;
  }
  // Explicit nulls count as absent: no hover and no band, label or preview.
  const auto none = parse_stage_overlays(R"({"hover":null,"band":null,"label":null,"preview":null})");
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.overlays.hover.empty());
  EXPECT_FALSE(none.value.overlays.band || none.value.overlays.label || none.value.overlays.preview);
}

}  // namespace
}  // namespace zarv::render
