#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "base/json.h"
#include "render/backend.h"
#include "render/painter.h"
#include "render/scene.h"

namespace zarv::render {
namespace {

Value json(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.ok) << r.error << "\n" << text;
  return r.value;
}

std::string rect_geometry(double x, double y, double w, double h) {
  auto p = [](double px, double py) {
    return R"({"point":{"x":)" + std::to_string(px) + R"(,"y":)" + std::to_string(py) + R"(},"inHandle":null,"outHandle":null})";
  };
  return R"({"subpaths":[{"closed":true,"anchors":[)" + p(x, y) + "," + p(x + w, y) + "," + p(x + w, y + h) + "," +
         p(x, y + h) + "]}]}";
}

// A path node filling (x, y, w, h) with a hex colour; `extra` adds fields.
std::string path(const std::string& id, double x, double y, double w, double h, const std::string& hex,
                 const std::string& extra = "") {
  return "\"" + id + R"(":{"id":")" + id + R"(","kind":"path","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,
    "blend":"normal","effects":[],"stroke":null,"geometry":)" + rect_geometry(x, y, w, h) +
         (hex.empty() ? std::string(R"(,"fill":null)") : R"(,"fill":{"type":"solid","color":")" + hex + "\"}") + extra + "}";
}

std::string group(const std::string& id, const std::string& children, const std::string& extra = "") {
  return "\"" + id + R"(":{"id":")" + id + R"(","kind":"group","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,
    "blend":"normal","effects":[],"children":)" + children + extra + "}";
}

// One surface of w × h with a white background holding `children`.
Value doc(const std::string& nodes, const std::string& children, double w = 20, double h = 20,
          const std::string& background = "\"#ffffff\"") {
  return json(R"({"nodes":{)" + nodes + R"(},"surfaces":[{"id":"s1","name":"Page","frame":{"x":0,"y":0,"w":)" +
              std::to_string(w) + R"(,"h":)" + std::to_string(h) + R"(},"background":)" + background +
              R"(,"children":)" + children + "}]}");
}

canvas::Image render(const Value& d, double scale = 1, bool transparent = false) {
  PainterSetup setup;
  auto r = render_surface(d, "", scale, transparent, setup);
  EXPECT_TRUE(r.ok) << r.error;
  return r.value;
}

// Straight RGBA at a pixel.
std::array<int, 4> at(const canvas::Image& im, int x, int y) {
  const uint8_t* p = im.row(y) + 4 * x;
  std::array<int, 4> out{p[0], p[1], p[2], p[3]};
  if (p[3] > 0 && p[3] < 255)
    for (int k = 0; k < 3; ++k) out[static_cast<size_t>(k)] = static_cast<int>(std::lround(p[k] * 255.0 / p[3]));
  return out;
}

void expect_near(std::array<int, 4> got, std::array<int, 4> want, int tolerance, const std::string& what) {
  for (size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(got[k], want[k], tolerance) << what << " channel " << k << " got (" << got[0] << "," << got[1] << ","
                                            << got[2] << "," << got[3] << ")";
}

// The W3C separable and non-separable blend functions, on 0-1 channels.
double blend_channel(const std::string& mode, double b, double s) {
  if (mode == "multiply") return b * s;
  if (mode == "screen") return b + s - b * s;
  if (mode == "overlay") return b <= 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
  if (mode == "darken") return std::min(b, s);
  if (mode == "lighten") return std::max(b, s);
  if (mode == "color-dodge") return b == 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s));
  if (mode == "color-burn") return b == 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s);
  if (mode == "hard-light") return s <= 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
  if (mode == "soft-light") {
    const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return s <= 0.5 ? b - (1 - 2 * s) * b * (1 - b) : b + (2 * s - 1) * (d - b);
  }
  if (mode == "difference") return std::abs(b - s);
  if (mode == "exclusion") return b + s - 2 * b * s;
  return s;
}

using Rgb = std::array<double, 3>;
double lum(Rgb c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
Rgb clip_colour(Rgb c) {
  const double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (auto& v : c) {
    if (n < 0) v = l + (v - l) * l / (l - n);
    if (x > 1) v = l + (v - l) * (1 - l) / (x - l);
  }
  return c;
}
Rgb set_lum(Rgb c, double l) {
  const double d = l - lum(c);
  for (auto& v : c) v += d;
  return clip_colour(c);
}
double sat(Rgb c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
Rgb set_sat(Rgb c, double s) {
  std::array<size_t, 3> i{0, 1, 2};
  std::sort(i.begin(), i.end(), [&](size_t a, size_t b) { return c[a] < c[b]; });
  Rgb out{0, 0, 0};
  if (c[i[2]] > c[i[0]]) {
    out[i[1]] = (c[i[1]] - c[i[0]]) * s / (c[i[2]] - c[i[0]]);
    out[i[2]] = s;
  }
  return out;
}
Rgb blend(const std::string& mode, Rgb b, Rgb s) {
  if (mode == "hue") return set_lum(set_sat(s, sat(b)), lum(b));
  if (mode == "saturation") return set_lum(set_sat(b, sat(s)), lum(b));
  if (mode == "color") return set_lum(s, lum(b));
  if (mode == "luminosity") return set_lum(b, lum(s));
  return {blend_channel(mode, b[0], s[0]), blend_channel(mode, b[1], s[1]), blend_channel(mode, b[2], s[2])};
}

TEST(Compositing, BlendTableFollowsTheW3CFormulas) {
  // Backdrop (204, 102, 51); source grey 128 at alpha 1 (top row) and 0.5 (bottom row), one
  // column per mode.
  std::string nodes = path("bg", 0, 0, 160, 20, "#cc6633");
  std::string children = "[\"bg\"";
  int i = 0;
  for (auto mode : document::kBlendModes) {
    for (int row = 0; row < 2; ++row) {
      const std::string id = "m" + std::to_string(i) + "r" + std::to_string(row);
      nodes += "," + path(id, i * 10, row * 10, 10, 10, "#808080",
                          R"(,"blend":")" + std::string(mode) + R"(","opacity":)" + (row ? "0.5" : "1"));
      children += ",\"" + id + "\"";
    }
    ++i;
  }
  children += "]";
  const auto image = render(doc(nodes, children, 160, 20));
  const Rgb b{204 / 255.0, 102 / 255.0, 51 / 255.0}, s{128 / 255.0, 128 / 255.0, 128 / 255.0};
  i = 0;
  for (auto mode : document::kBlendModes) {
    const Rgb mixed = blend(std::string(mode), b, s);
    for (int row = 0; row < 2; ++row) {
      const double a = row ? 0.5 : 1;
      std::array<int, 4> want{};
      for (size_t k = 0; k < 3; ++k)
        want[k] = static_cast<int>(std::lround(255 * ((1 - a) * b[k] + a * std::clamp(mixed[k], 0.0, 1.0))));
      want[3] = 255;
      expect_near(at(image, i * 10 + 5, row * 10 + 5), want, 1, std::string(mode) + (row ? " at 0.5" : " at 1"));
    }
    ++i;
  }
}

TEST(Compositing, UnknownBlendDrawsNormalAndOpacityScalesFills) {
  const auto image = render(doc(path("a", 0, 0, 10, 10, "#808080", R"(,"blend":"vivid-light")") + "," +
                                    path("b", 10, 0, 10, 10, "#000000", R"(,"fillOpacity":0.5)") + "," +
                                    path("c", 0, 10, 10, 10, "#000000", R"(,"opacity":0.5,"fillOpacity":0.5)"),
                                R"(["a","b","c"])"));
  expect_near(at(image, 5, 5), {128, 128, 128, 255}, 0, "vivid-light as normal");
  expect_near(at(image, 15, 5), {128, 128, 128, 255}, 1, "fill opacity 0.5");
  expect_near(at(image, 5, 15), {191, 191, 191, 255}, 1, "opacity × fill opacity");
}

TEST(Compositing, SemiTransparentStrokeShowsTheFillThroughItsInnerHalf) {
  // A 10-wide stroke at 0.5 centred on the edge of a red square: the inner half covers red,
  // the outer half white, and both show.
  const std::string stroke = R"(,"opacity":0.5,"stroke":{"paint":{"type":"solid","color":"#0000ff"},"width":10})";
  const auto image = render(doc(path("p", 10, 10, 20, 20, "#ff0000", stroke), R"(["p"])", 40, 40));
  const auto inner = at(image, 12, 20), outer = at(image, 7, 20), middle = at(image, 20, 20);
  expect_near(middle, {255, 128, 128, 255}, 1, "fill alone");
  // Inner half: fill at 0.5 over white, then the stroke at 0.5 over that.
  expect_near(inner, {128, 64, 191, 255}, 2, "stroke over fill");
  expect_near(outer, {128, 128, 255, 255}, 1, "stroke over the page");
}

TEST(Compositing, PassThroughAndIsolatedGroups) {
  // A multiply child inside a group over a red backdrop: passed through it multiplies with
  // the red; isolated it multiplies with nothing and shows its own colour.
  const std::string child = path("c", 0, 0, 10, 10, "#808080", R"(,"blend":"multiply")");
  const std::string red = path("r", 0, 0, 10, 10, "#ff0000");
  struct Case {
    const char* extra;
    std::array<int, 4> want;
  } cases[] = {
      {"", {128, 0, 0, 255}},
      // Only a background blur: still passed through.
      {R"(,"effects":[{"type":"backgroundBlur","radius":4}])", {128, 0, 0, 255}},
      // At 0.99 the group is isolated: grey at 0.99 over red.
      {R"(,"opacity":0.99,"effects":[{"type":"backgroundBlur","radius":4}])", {129, 127, 127, 255}},
      // A hidden effect still makes the group isolated.
      {R"(,"effects":[{"type":"shadow","hidden":true}])", {128, 128, 128, 255}},
  };
  for (const auto& c : cases) {
    const auto image = render(doc(red + "," + child + "," + group("g", R"(["c"])", c.extra), R"(["r","g"])"));
    expect_near(at(image, 5, 5), c.want, 1, c.extra);
  }
  // A group at 0.5 composites its overlapping children once.
  const auto image = render(doc(path("a", 0, 0, 10, 10, "#000000") + "," + path("b", 5, 0, 10, 10, "#000000") + "," +
                                    group("g", R"(["a","b"])", R"(,"opacity":0.5)"),
                                R"(["g"])"));
  expect_near(at(image, 7, 5), at(image, 2, 5), 0, "overlap inside an isolated group");
  expect_near(at(image, 2, 5), {128, 128, 128, 255}, 1, "isolated at 0.5");
}

TEST(Compositing, AdjustmentLayerInsideAGroupStaysInside) {
  // Below the group: blue everywhere. Inside: a red square at the left, then an invert
  // adjustment covering the whole surface.
  const std::string adjust = path("adj", 0, 0, 20, 20, "", R"(,"adjustsBackdrop":true,"effects":[{"type":"invert"}])");
  const auto image = render(doc(path("blue", 0, 0, 20, 20, "#0000ff") + "," + path("red", 0, 0, 10, 20, "#ff0000") +
                                    "," + adjust + "," + group("g", R"(["red","adj"])"),
                                R"(["blue","g"])"));
  expect_near(at(image, 5, 5), {0, 255, 255, 255}, 0, "the group's content inverted");
  expect_near(at(image, 15, 5), {0, 0, 255, 255}, 0, "below the group unchanged");
  // At the top level it reaches everything below it in the list (the page background is not
  // part of the list).
  const auto top = render(doc(path("blue", 0, 0, 20, 20, "#0000ff") + "," +
                                  path("adj", 0, 0, 20, 20, "", R"(,"adjustsBackdrop":true,"opacity":0.5,"effects":[{"type":"invert"}])"),
                              R"(["blue","adj"])"));
  expect_near(at(top, 5, 5), {128, 128, 128, 255}, 1, "half an inversion");
}

TEST(Compositing, LayerMasks) {
  const std::string half = rect_geometry(0, 0, 10, 20);
  const std::string right = rect_geometry(10, 0, 10, 20);
  const std::string corner = rect_geometry(0, 0, 5, 5);
  struct Case {
    const char* what;
    std::string masks;
    std::array<int, 4> left, rightpx, corner;
  } cases[] = {
      {"intersect keeps the left half", R"(,"mask":{"enabled":true,"geometry":)" + half + "}",
       {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}},
      {"density 0 reveals everything", R"(,"mask":{"enabled":true,"geometry":)" + half + R"(,"density":0})",
       {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
      {"density 0.5 half-reveals the rest", R"(,"mask":{"enabled":true,"geometry":)" + half + R"(,"density":0.5})",
       {0, 0, 0, 255}, {128, 128, 128, 255}, {0, 0, 0, 255}},
      {"inverted", R"(,"mask":{"enabled":true,"geometry":)" + half + R"(,"invert":true})",
       {255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}},
      {"add enlarges", R"(,"masks":[{"id":"a","geometry":)" + half + R"(},{"id":"b","combine":"add","geometry":)" + right + "}]",
       {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
      {"subtract cuts a hole", R"(,"masks":[{"id":"a","geometry":)" + half + R"(},{"id":"b","combine":"subtract","geometry":)" + corner + "}]",
       {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"a disabled mask is dropped", R"(,"mask":{"enabled":false,"geometry":)" + half + "}",
       {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    const auto image = render(doc(path("p", 0, 0, 20, 20, "#000000", c.masks), R"(["p"])"));
    expect_near(at(image, 5, 10), c.left, 1, std::string(c.what) + " (left)");
    expect_near(at(image, 15, 10), c.rightpx, 1, std::string(c.what) + " (right)");
    expect_near(at(image, 2, 2), c.corner, 1, std::string(c.what) + " (corner)");
  }
}

TEST(Compositing, ClipToBelowRuns) {
  // A black base square on the left; a red clipped layer over the whole page shows only
  // inside the base.
  const std::string base = path("base", 0, 0, 10, 20, "#000000");
  const std::string clipped = path("c", 0, 0, 20, 20, "#ff0000", R"(,"clipToBelow":true,"opacity":0.5)");
  auto image = render(doc(base + "," + clipped, R"(["base","c"])"));
  expect_near(at(image, 5, 5), {128, 0, 0, 255}, 1, "inside the base");
  expect_near(at(image, 15, 5), {255, 255, 255, 255}, 0, "outside the base");
  // A hidden base hides its whole run.
  image = render(doc(path("base", 0, 0, 10, 20, "#000000", R"(,"visible":false)") + "," + clipped, R"(["base","c"])"));
  expect_near(at(image, 5, 5), {255, 255, 255, 255}, 0, "hidden base");
  expect_near(at(image, 15, 5), {255, 255, 255, 255}, 0, "hidden base, outside");
}

TEST(Compositing, OpacityGradientFadesAcrossTheNode) {
  const std::string g = R"(,"opacityGradient":{"type":"linear","from":{"x":0,"y":0},"to":{"x":20,"y":0},
    "stops":[{"offset":1,"opacity":0},{"offset":0,"opacity":1}]})";
  const auto image = render(doc(path("p", 0, 0, 20, 20, "#000000", g), R"(["p"])"));
  EXPECT_LT(at(image, 1, 10)[0], 20);
  EXPECT_GT(at(image, 18, 10)[0], 230);
  EXPECT_NEAR(at(image, 10, 10)[0], 128, 8);
}

TEST(Painter, DamagedTreesDrawInBoundedTime) {
  // Thirty levels of groups, each listing the next twice, and a cycle: drawn once each.
  std::string nodes = path("leaf", 0, 0, 10, 10, "#000000");
  for (int i = 0; i < 30; ++i) {
    const std::string child = i == 0 ? "leaf" : "g" + std::to_string(i - 1);
    nodes += "," + group("g" + std::to_string(i), "[\"" + child + "\",\"" + child + "\"]", R"(,"opacity":0.9)");
  }
  nodes += "," + group("ca", R"(["cb"])") + "," + group("cb", R"(["ca","leaf"])");
  const auto image = render(doc(nodes, R"(["g29","ca"])"));
  EXPECT_LT(at(image, 5, 5)[0], 128);
}

TEST(Painter, BackgroundCheckerboardAndTransparentExport) {
  // A surface without a valid background exports transparent; --transparent leaves a
  // background out too.
  auto image = render(doc("", "[]", 4, 4, "null"));
  EXPECT_EQ(at(image, 1, 1)[3], 0);
  image = render(doc("", "[]", 4, 4), 1, true);
  EXPECT_EQ(at(image, 1, 1)[3], 0);
  image = render(doc("", "[]", 4, 4), 2);
  EXPECT_EQ(image.width, 8);
  expect_near(at(image, 1, 1), {255, 255, 255, 255}, 0, "background");

  // On the stage, the checks keep their screen size at any zoom.
  Value d = doc("", "[]", 100, 100, "null");
  SceneCompiler compiler;
  for (double zoom : {1.0, 4.0}) {
    CompileInput in;
    in.doc = d;
    in.viewport = {64, 64, 1, {zoom, 0, 0, zoom, 0, 0}};
    in.options.chrome = false;
    auto packet = compiler.compile(in);
    canvas::Image target = canvas::create_image(64, 64).value;
    paint_packet(target, packet, {});
    expect_near(at(target, 4, 4), {0xd9, 0xd9, 0xd9, 255}, 0, "top-left check");
    expect_near(at(target, 12, 4), {255, 255, 255, 255}, 0, "next check");
  }
}

TEST(Renderer, ReusesUnchangedFramesAndRepaintsOnlyTheDirtyRectangle) {
  const std::string a = path("a", 0, 0, 10, 10, "#ff0000"), b = path("b", 30, 30, 10, 10, "#0000ff");
  Value d1 = doc(a + "," + b, R"(["a","b"])", 50, 50);
  Value d2 = doc(a + "," + path("b", 30, 30, 10, 10, "#00ff00"), R"(["a","b"])", 50, 50);
  SceneCompiler compiler;
  Renderer renderer({});
  CompileInput in;
  in.doc = d1;
  in.revision = "1";
  in.viewport = {60, 60, 1, {1, 0, 0, 1, 5, 5}};
  in.options.selection = {"a"};  // chrome and a selection are on
  auto r = renderer.render(compiler.compile(in));
  EXPECT_FALSE(r.reused_scene);
  in.options.scene_dirty = false;
  r = renderer.render(compiler.compile(in));
  EXPECT_TRUE(r.reused_scene);

  // A one-node edit with its dirty rectangle: only that region is painted, and the frame
  // equals a full paint of the new document.
  in.doc = d2;
  in.revision = "2";
  in.options.scene_dirty = true;
  in.changed_node_ids = std::vector<std::string>{"b"};
  in.dirty_rect = IRect{33, 33, 14, 14};
  r = renderer.render(compiler.compile(in));
  EXPECT_TRUE(r.used_dirty_rect);
  EXPECT_FALSE(r.dirty_fallback);
  Renderer fresh({});
  in.dirty_rect.reset();
  fresh.render(compiler.compile(in));
  EXPECT_EQ(renderer.frame().data, fresh.frame().data);

  // A changed view cannot use the rectangle.
  in.viewport.transform = {2, 0, 0, 2, 0, 0};
  in.dirty_rect = IRect{0, 0, 4, 4};
  r = renderer.render(compiler.compile(in));
  EXPECT_TRUE(r.dirty_fallback);
}


double num_of(const Value& v) { return v.as_number(0); }

// The frame as the painter draws it without any cache.
canvas::Image direct(const RenderPacket& packet) {
  auto made = canvas::create_image(packet.viewport.device_width(), packet.viewport.device_height());
  paint_packet(made.value, packet, PainterSetup{});
  return made.value;
}

int largest_difference(const canvas::Image& a, const canvas::Image& b) {
  if (a.data.size() != b.data.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
  return worst;
}

TEST(Renderer, SurfaceBitmapStandsForThePageUntilTheViewOrARecordChanges) {
  // Anti-aliased edges everywhere, and an isolated group.
  const std::string nodes = path("a", 2.3, 3.7, 17.5, 6.2, "#ff0000") + "," + path("b", 11.1, 8.4, 20, 14.6, "#0000ff") + "," +
                            group("g", R"(["c"])", R"(,"opacity":0.5)") + "," + path("c", 6.6, 16.2, 9.9, 9.9, "#00aa00");
  const Value d = doc(nodes, R"(["a","b","g"])", 40, 30);
  SceneCompiler compiler;
  Renderer renderer({});
  CompileInput in;
  in.doc = d;
  in.revision = "1";
  in.viewport = {80, 60, 1, {1, 0, 0, 1, 5.25, 5.5}};
  auto packet = compiler.compile(in);
  renderer.render(packet);
  ASSERT_EQ(renderer.caches().surface_count(), 1u);
  EXPECT_LE(largest_difference(renderer.frame(), direct(packet)), 1);

  // A pan by whole pixels shows the same bitmap, exactly placed.
  in.viewport.transform = {1, 0, 0, 1, 8.25, 3.5};
  packet = compiler.compile(in);
  renderer.render(packet);
  EXPECT_FALSE(renderer.caches().coarse_on_screen);
  EXPECT_LE(largest_difference(renderer.frame(), direct(packet)), 1);

  // Zoomed by 1.5 the bitmap is stretched; the idle refresh then draws it at the exact scale
  // instead of reusing the frame.
  in.viewport.transform = {1.5, 0, 0, 1.5, 5, 5};
  packet = compiler.compile(in);
  renderer.render(packet);
  EXPECT_TRUE(renderer.caches().coarse_on_screen);
  EXPECT_GT(largest_difference(renderer.frame(), direct(packet)), 1);
  in.options.scene_dirty = false;
  in.options.refine_vector_cache = true;
  packet = compiler.compile(in);
  EXPECT_FALSE(renderer.render(packet).reused_scene);
  EXPECT_FALSE(renderer.caches().coarse_on_screen);
  EXPECT_LE(largest_difference(renderer.frame(), direct(packet)), 1);
  // With nothing stretched on screen the next idle refresh copies the frame.
  EXPECT_TRUE(renderer.render(packet).reused_scene);

  // Zooming out past half the cached scale draws anew rather than stretching.
  in.options.scene_dirty = true;
  in.options.refine_vector_cache = false;
  in.viewport.transform = {0.6, 0, 0, 0.6, 5, 5};
  packet = compiler.compile(in);
  renderer.render(packet);
  EXPECT_FALSE(renderer.caches().coarse_on_screen);
  EXPECT_EQ(renderer.caches().surface("s1")->scale, 0.6);
  EXPECT_LE(largest_difference(renderer.frame(), direct(packet)), 1);
}

TEST(Renderer, OnlyPlainContentThatStaysOnThePageIsBitmapCached) {
  struct Case {
    const char* what;
    std::string nodes;
    bool cached;
  };
  const Case cases[] = {
      {"inside, with room to spare", path("a", 1, 1, 10, 10, "#ff0000"), true},
      {"sticking out by 20 units", path("a", -20, 1, 30, 10, "#ff0000"), true},
      {"sticking out by 30 units", path("a", -30, 1, 40, 10, "#ff0000"), false},
      {"a blend mode reads the backdrop", path("a", 1, 1, 10, 10, "#ff0000", R"(,"blend":"multiply")"), false},
      {"a background blur reads the backdrop",
       path("a", 1, 1, 10, 10, "#ff0000", R"(,"effects":[{"type":"backgroundBlur","radius":4,"visible":true}])"), false},
  };
  for (const auto& c : cases) {
    // A field given twice in a record takes its later value.
    const Value d = doc(c.nodes, R"(["a"])", 40, 30);
    SceneCompiler compiler;
    Renderer renderer({});
    CompileInput in;
    in.doc = d;
    in.revision = "1";
    in.viewport = {80, 60, 1, {1, 0, 0, 1, 5, 5}};
    renderer.render(compiler.compile(in));
    EXPECT_EQ(renderer.caches().surface_count(), c.cached ? 1u : 0u) << c.what;
  }
}

TEST(Renderer, SurfaceBitmapsStayWithinTheirPixelBudget) {
  RenderCaches caches;
  // Only the sizes count here: the pixels themselves are left out.
  auto entry = [](int32_t w, int32_t h) {
    SurfaceBitmap e;
    e.image.width = w;
    e.image.height = h;
    return e;
  };
  caches.keep_surface("a", entry(4096, 2048));  // 8 Mi
  caches.keep_surface("b", entry(4096, 2048));
  caches.keep_surface("c", entry(4096, 2048));
  caches.keep_surface("d", entry(4096, 2048));
  EXPECT_EQ(caches.surface_pixels(), RenderCaches::kSurfaceTotal);
  ASSERT_NE(caches.surface("a"), nullptr);  // "a" is now the most recently used
  caches.keep_surface("e", entry(4096, 2048));
  EXPECT_EQ(caches.surface("b"), nullptr);
  EXPECT_NE(caches.surface("a"), nullptr);
  // One entry may not exceed 16 Mi pixels.
  caches.keep_surface("f", entry(4097, 4096));
  EXPECT_EQ(caches.surface("f"), nullptr);
  EXPECT_EQ(caches.surface_count(), 4u);
}


TEST(Painter, GuidesMarginsAndBleedAreDrawnWithChromeOnly) {
  // A 40 × 30 page at (10, 10) on screen with a 5-unit bleed, 4-unit margins and a guide at x = 20.
  const Value d = json(R"({"nodes":{},"surfaces":[{"id":"s1","name":"","frame":{"x":0,"y":0,"w":40,"h":30},
    "background":"#ffffff","children":[],"print":{"unit":"px","dpi":96,"bleed":5,"safe":0},
    "margins":{"top":4,"bottom":4,"left":4,"right":4},"guides":[{"axis":"x","position":20}]}]})");
  SceneCompiler compiler;
  CompileInput in;
  in.doc = d;
  in.revision = "1";
  in.viewport = {60, 50, 1, {1, 0, 0, 1, 10, 10}};
  const Theme theme;
  struct Case {
    const char* what;
    int x, y;
    bool guides;
    std::string colour;  // what the pixel shows, from the theme or the page
  };
  const Case cases[] = {
      {"the bleed edge", 5, 25, true, theme.bleed},   {"the margin", 14, 25, true, theme.margin},
      {"the guide", 30, 25, true, theme.guide},       {"no guide when guides are off", 30, 25, false, "#ffffff"},
      {"no margin when guides are off", 14, 25, false, "#ffffff"},
  };
  for (const auto& c : cases) {
    in.options.show_guides = c.guides;
    Renderer renderer({});
    renderer.render(compiler.compile(in));
    const auto px = at(renderer.frame(), c.x, c.y);
    const auto want = canvas::parse_css_colour(c.colour);
    ASSERT_TRUE(want) << c.what;
    // Translucent lines are over the page or the pasteboard: the hue is enough.
    if (c.colour == "#ffffff") {
      expect_near(px, {255, 255, 255, 255}, 0, c.what);
    } else {
      EXPECT_NE(px, (std::array<int, 4>{255, 255, 255, 255})) << c.what;
      const int r = static_cast<int>(want->r * 255), g = static_cast<int>(want->g * 255), b = static_cast<int>(want->b * 255);
      EXPECT_EQ(px[0] > px[1], r > g) << c.what;
      EXPECT_EQ(px[2] > px[1], b > g) << c.what;
    }
  }
}


TEST(Renderer, ThumbnailsAreKeptWhileTheirRecordsAreTheSame) {
  const Value d1 = doc(path("a", 10, 10, 100, 50, "#ff0000"), R"(["a"])", 400, 300);
  const Value* s1 = &d1["surfaces"].items()[0];
  const auto r = render_thumbnail(d1, "s1", 64, 84, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.width, 64);
  EXPECT_EQ(r.value.height, 48);
  // A sliver of a page still gets one pixel.
  const Value thin = doc("", "[]", 4000, 1);
  const auto t = render_thumbnail(thin, "s1", 64, 84, {});
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.value.height, 1);

  RenderCaches caches;
  caches.keep_thumbnail("s1:64x84", thumbnail_refs(d1, *s1), r.value, 1);
  EXPECT_NE(caches.thumbnail("s1:64x84", thumbnail_refs(d1, *s1)), nullptr);
  const Value d2 = d1.with("nodes", d1["nodes"].with("a", d1["nodes"]["a"].with("opacity", 0.5)));
  EXPECT_EQ(caches.thumbnail("s1:64x84", thumbnail_refs(d2, d2["surfaces"].items()[0])), nullptr);
  // At most max(100, 2 × surfaces + 8) thumbnails, the least recently used going first.
  for (int i = 0; i < 120; ++i) caches.keep_thumbnail("k" + std::to_string(i), {}, {}, 1);
  EXPECT_EQ(caches.thumbnail_count(), 100u);
  EXPECT_EQ(caches.thumbnail("k0", {}), nullptr);
  EXPECT_NE(caches.thumbnail("k119", {}), nullptr);
}


TEST(Painter, DragGhostsLayFadedCopiesOverTheScene) {
  // A half-opaque blue square; its ghost (the square at 0.5, laid over at 0.5) covers a quarter
  // of what shows through.
  const Value d = doc(path("a", 5, 5, 10, 10, "#0000ff", R"(,"opacity":0.5)"), R"(["a"])", 40, 30);
  SceneCompiler compiler;
  CompileInput in;
  in.doc = d;
  in.revision = "1";
  in.viewport = {60, 50, 1, {1, 0, 0, 1, 0, 0}};
  Renderer plain({});
  plain.render(compiler.compile(in));
  expect_near(at(plain.frame(), 10, 10), {128, 128, 255, 255}, 1, "without a ghost");
  in.options.drag_ghost = DragGhost{{"a", "missing"}, 0.5};
  Renderer dragging({});
  dragging.render(compiler.compile(in));
  expect_near(at(dragging.frame(), 10, 10), {96, 96, 255, 255}, 1, "with its ghost");
  // The page under the drag is drawn directly, not from a bitmap.
  EXPECT_EQ(dragging.caches().surface_count(), 0u);
}


TEST(Renderer, GroupLayersAreKeptAcrossWholePixelPans) {
  // The multiply node keeps the page out of the bitmap cache, so the group draws on its own.
  const std::string nodes = group("g", R"(["c"])", R"(,"opacity":0.5)") + "," + path("c", 6.6, 6.2, 9.9, 9.9, "#00aa00") + "," +
                            path("m", 20, 2, 6, 6, "#888888", R"(,"blend":"multiply")");
  const Value d = doc(nodes, R"(["g","m"])", 40, 30);
  SceneCompiler compiler;
  Renderer renderer({});
  CompileInput in;
  in.doc = d;
  in.revision = "1";
  in.viewport = {60, 50, 1, {1, 0, 0, 1, 3.5, 2.25}};
  renderer.render(compiler.compile(in));
  ASSERT_EQ(renderer.caches().surface_count(), 0u);
  ASSERT_NE(renderer.caches().group_layer("group:g"), nullptr);
  const uint8_t* kept = renderer.caches().group_layer("group:g")->image.data.data();

  struct Step {
    const char* what;
    Matrix transform;
    bool edit;
    bool reused;
  };
  const Step steps[] = {
      {"a whole-pixel pan", {1, 0, 0, 1, 5.5, 4.25}, false, true},
      {"a half-pixel pan", {1, 0, 0, 1, 6, 4.25}, false, false},
      {"an edit inside the group", {1, 0, 0, 1, 6, 4.25}, true, false},
  };
  for (const auto& step : steps) {
    in.viewport.transform = step.transform;
    if (step.edit) {
      in.doc = in.doc.with("nodes", in.doc["nodes"].with("c", in.doc["nodes"]["c"].with("opacity", 0.7)));
      in.revision = "2";
    }
    const auto packet = compiler.compile(in);
    renderer.render(packet);
    const GroupLayer* e = renderer.caches().group_layer("group:g");
    ASSERT_NE(e, nullptr) << step.what;
    EXPECT_EQ(e->image.data.data() == kept, step.reused) << step.what;
    kept = e->image.data.data();
    EXPECT_EQ(renderer.frame().data, direct(packet).data) << step.what;
  }
}


TEST(Painter, EmptyFramesShowDashedOutlinesAndFullOnesFaintOnes) {
  // An empty frame group at (5, 5) and a text frame with its story at (5, 25), on a white page.
  const std::string nodes =
      R"("f":{"id":"f","kind":"group","frameRole":"frame","layoutSize":{"x":20,"y":10},"transform":[1,0,0,1,5,5],
       "opacity":1,"visible":true,"blend":"normal","effects":[],"children":[]},
       "t":{"id":"t","kind":"text","storyId":"st","transform":[1,0,0,1,5,25],"opacity":1,"visible":true,"blend":"normal",
       "effects":[],"frame":)" + rect_geometry(0, 0, 20, 10) + "}";
  Value d = doc(nodes, R"(["f","t"])", 40, 40);
  d = d.with("stories", json(R"({"st":{"id":"st"}})"));
  SceneCompiler compiler;
  CompileInput in;
  in.doc = d;
  in.revision = "1";
  in.viewport = {50, 50, 1, {1, 0, 0, 1, 0, 0}};
  Renderer renderer({});
  renderer.render(compiler.compile(in));
  // One-pixel lines on whole coordinates cover two rows by half: the row below the edge.
  const auto dashed_on = at(renderer.frame(), 7, 5), dashed_off = at(renderer.frame(), 10, 5);
  const auto faint = at(renderer.frame(), 10, 25);
  EXPECT_LT(dashed_on[0], 225) << "a dash";
  EXPECT_EQ(dashed_off[0], 255) << "a gap between dashes";
  EXPECT_LT(faint[0], 255);
  EXPECT_GT(faint[0], dashed_on[0]) << "the full frame's outline is fainter";
  // Without chrome (exports) no outline is drawn.
  in.options.chrome = false;
  Renderer bare({});
  bare.render(compiler.compile(in));
  EXPECT_EQ(at(bare.frame(), 7, 5)[0], 255);
}


TEST(Painter, SoftProofPassesRunOnlyWithProofSettings) {
  const Value d = doc(path("a", 5, 5, 10, 10, "#0000ff"), R"(["a"])", 40, 30);
  SceneCompiler compiler;
  CompileInput in;
  in.doc = d;
  in.revision = "1";
  in.viewport = {60, 50, 1, {1, 0, 0, 1, 0, 0}};
  int surfaces = 0, overall = 0;
  PainterSetup setup;
  setup.proof_surface = [&](canvas::Context& ctx, const Value& surface, const Matrix& m, const Value&) {
    ++surfaces;
    // A stand-in proof: the page turns grey.
    ctx.set_transform(m);
    ctx.state().fill = canvas::Paint::solid({0.5f, 0.5f, 0.5f, 1});
    ctx.fill_rect(0, 0, num_of(surface["frame"]["w"]), num_of(surface["frame"]["h"]));
  };
  setup.proof_all = [&](canvas::Context&, const Value&) { ++overall; };
  Renderer plain(setup);
  plain.render(compiler.compile(in));
  EXPECT_EQ(surfaces + overall, 0);
  in.options.proof = json(R"({"profile":"coated"})");
  Renderer proofing(setup);
  proofing.render(compiler.compile(in));
  EXPECT_EQ(surfaces, 1);
  EXPECT_EQ(overall, 1);
  expect_near(at(proofing.frame(), 10, 10), {128, 128, 128, 255}, 0, "the proofed page");
}

}  // namespace
}  // namespace zarv::render
