#include "canvas/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <sstream>

#include "canvas/internal.h"
#include "canvas/script.h"

namespace zarv::canvas {
namespace {

constexpr double kTau = 2 * std::numbers::pi;

Image surface(int w, int h) {
  auto r = create_image(w, h);
  EXPECT_TRUE(r.ok);
  return r.value;
}

std::array<int, 4> px(const Image& im, int x, int y) {
  const uint8_t* p = im.row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}
int alpha(const Image& im, int x, int y) { return im.row(y)[4 * x + 3]; }

std::shared_ptr<const Font> ui_font() {
  std::ifstream in(ZARV_SYSTEM_FONT, std::ios::binary);
  return Font::load(std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}
double total_alpha(const Image& im) {
  double s = 0;
  for (size_t i = 3; i < im.data.size(); i += 4) s += im.data[i] / 255.0;
  return s;
}

TEST(Canvas, SizesBeyondTheLimitsAreRefusedWithTheCompositorMessage) {
  EXPECT_EQ(create_image(16385, 1).error, "Offscreen 16385x1 exceeds compositor limits");
  EXPECT_EQ(create_image(16384, 4097).error, "Offscreen 16384x4097 exceeds compositor limits");
  EXPECT_TRUE(create_image(1, 16384).ok);
  const auto scripted = run_script(R"({"width":16385,"height":2,"ops":[]})");
  EXPECT_FALSE(scripted.ok);
  EXPECT_EQ(scripted.error, "Offscreen 16385x2 exceeds compositor limits.");
}

TEST(Canvas, CoverageIsTheExactAreaInsideEachPixel) {
  Image im = surface(8, 8);
  Context ctx(im);
  ctx.fill_rect(1.5, 1.5, 3, 2);  // quarter corners, half edges, full inside
  EXPECT_EQ(alpha(im, 1, 1), 64);
  EXPECT_EQ(alpha(im, 2, 1), 128);
  EXPECT_EQ(alpha(im, 1, 2), 128);
  EXPECT_EQ(alpha(im, 2, 2), 255);
  EXPECT_EQ(alpha(im, 4, 2), 128);
  EXPECT_EQ(alpha(im, 4, 3), 64);
  EXPECT_EQ(alpha(im, 5, 2), 0);
  // A diagonal through pixel corners halves the pixels it crosses.
  Image tri = surface(4, 4);
  Context t(tri);
  t.move_to(0, 0);
  t.line_to(4, 0);
  t.line_to(0, 4);
  t.fill();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(alpha(tri, i, 3 - i), 128) << i;
  EXPECT_EQ(alpha(tri, 0, 0), 255);
  EXPECT_EQ(alpha(tri, 3, 3), 0);
  // A disc covers π r² within the flattening's tolerance: its lines stay a quarter pixel
  // inside the curve, so the area lost is under a tenth of a pixel along the rim.
  Image disc = surface(64, 64);
  Context d(disc);
  d.arc(32.3, 31.7, 20, 0, kTau, false);
  d.fill();
  EXPECT_NEAR(total_alpha(disc), std::numbers::pi * 400, 0.1 * kTau * 20);
}

TEST(Canvas, PathEdgesFallOnQuarterRowsWhileRectanglesKeepTheirArea) {
  // (top of the shape, expected alpha of the row it cuts) for a wide path, for a small
  // rectangle path and for fillRect, as Chromium's canvas covers them: a wide path's top
  // moves to the nearest quarter row and its strip is scaled in 255ths; a small rectangle
  // path keeps its fraction, cut down to 255ths; fillRect keeps it in 256ths.
  struct Case {
    double top;
    int path_alpha, small_alpha, rect_alpha;
  };
  for (const Case c : {Case{10.3, 191, 178, 179}, Case{10.125, 191, 223, 224}, Case{10.625, 64, 95, 96},
                       Case{10.5, 128, 127, 128}}) {
    Image a = surface(48, 16), s = surface(8, 16), b = surface(8, 16);
    Context pa(a), ps(s), pb(b);
    pa.rect(1, c.top, 40, 4);
    pa.fill();
    ps.rect(1, c.top, 4, 4);
    ps.fill();
    pb.fill_rect(1, c.top, 4, 4);
    EXPECT_EQ(alpha(a, 2, 10), c.path_alpha) << c.top;
    EXPECT_EQ(alpha(s, 2, 10), c.small_alpha) << c.top;
    EXPECT_EQ(alpha(b, 2, 10), c.rect_alpha) << c.top;
  }
  // Columns stay exact: x = 3.3 leaves 0.7 of the pixel.
  Image v = surface(8, 8);
  Context cv(v);
  cv.rect(3.3, 1, 3, 5);
  cv.fill();
  EXPECT_EQ(alpha(v, 3, 3), 178);
  // Two paths sharing a slanted edge still add up to full coverage along it.
  Path upper, lower;
  upper.move_to({1, 1.1});
  upper.line_to({14, 3.7});
  upper.line_to({14, 14.2});
  upper.close();
  lower.move_to({1, 1.1});
  lower.line_to({14, 14.2});
  lower.line_to({1, 14.2});
  lower.close();
  const IRect all{0, 0, 16, 16};
  const Mask mu = rasterize(upper, FillRule::NonZero, all, 0.2, EdgeModel::Rows);
  const Mask ml = rasterize(lower, FillRule::NonZero, all, 0.2, EdgeModel::Rows);
  for (int i = 2; i < 13; ++i) EXPECT_NEAR(mu.at(i, i) + ml.at(i, i), 255, 1) << i;
}

// Paths drawn as given, arcs included, are judged on the same single-precision points a
// browser holds: a turn lost within float noise of the coordinates is straight, a real dent
// is not, and a transformed path falls back to the tolerant judgement.
TEST(Canvas, ConvexityIsJudgedOnTheBrowsersOwnPoints) {
  Image im = surface(8, 8);
  Context ctx(im);
  struct Case {
    const char* what;
    std::function<void(Context&)> build;
    bool convex;
  };
  const Case cases[] = {
      {"major arc and chord off the axes", [](Context& c) { c.arc(225, 35, 10, 1, 2.5, true); }, true},
      {"the same arc near the origin", [](Context& c) { c.arc(25, 35, 10, 1, 2.5, true); }, true},
      {"a pie slice wider than half a turn", [](Context& c) { c.arc(180, 35, 25, 0.3, 5.2, false); c.line_to(180, 35); }, false},
      {"a square with a dent", [](Context& c) {
         c.move_to(0, 0); c.line_to(10, 0); c.line_to(10, 10); c.line_to(5, 9.9); c.line_to(0, 10);
       }, false},
      {"a square", [](Context& c) { c.move_to(0, 0); c.line_to(10, 0); c.line_to(10, 10); c.line_to(0, 10); c.close_path(); }, true},
  };
  for (const Case& c : cases) {
    ctx.begin_path();
    c.build(ctx);
    EXPECT_TRUE(ctx.current_path().single_exact()) << c.what;
    EXPECT_EQ(detail::convex_outline(ctx.current_path()), c.convex) << c.what;
  }
  ctx.save();
  ctx.scale(2, 2);
  ctx.begin_path();
  ctx.arc(25, 35, 10, 1, 2.5, true);
  EXPECT_FALSE(ctx.current_path().single_exact());
  ctx.restore();
}

TEST(Canvas, AnEdgeStartingInARowAddsTheQuarterRowACrossingNeeds) {
  // The outer side of an emboldened 'B': where the bowls meet, the offsets of the two curves
  // cross inside half a pixel row. With this many points the scan does not look for crossings,
  // so the crossing is covered as it falls unless a quarter row splits it. Chromium's canvas
  // gets that quarter row from an edge starting in the same row far to the right (its new
  // edges are checked against the edge after them), and covers the notch fully; the values
  // below are the ones it draws.
  auto notch = [](bool with_edge_to_the_right) {
    Image im = surface(32, 24);
    Context ctx(im);
    ctx.move_to(2.359375, 4.069444);
    ctx.line_to(8.40625, 4.069444);
    ctx.quadratic_curve_to(11.2553219, 4.069444, 12.8399359, 5.283191);
    ctx.quadratic_curve_to(14.4774306, 6.537443, 14.4774306, 8.828125);
    ctx.quadratic_curve_to(14.4774306, 10.586588, 13.6352362, 11.656876);
    ctx.quadratic_curve_to(12.7793568, 12.726748, 11.1623084, 12.987562);
    ctx.line_to(11.09375, 12.5625);
    ctx.line_to(11.1847405, 12.141669);
    ctx.quadratic_curve_to(13.0664568, 12.548526, 14.1304974, 13.852834);
    ctx.quadratic_curve_to(15.1961806, 15.159156, 15.1961806, 17.09375);
    ctx.quadratic_curve_to(15.1961806, 19.643804, 13.4416426, 21.054315);
    ctx.quadratic_curve_to(11.729733, 22.430556, 8.640625, 22.430556);
    ctx.line_to(1.92881944, 22.430556);
    ctx.line_to(1.92881944, 4.069444);
    ctx.close_path();
    if (with_edge_to_the_right) {
      ctx.move_to(26.09375, 12.5625);
      ctx.line_to(28.796875, 14.125);
      ctx.line_to(26, 20);
      ctx.close_path();
    }
    ctx.move_to(1, 20);
    for (int i = 0; i < 40; ++i) ctx.line_to(1, 20);
    ctx.close_path();
    ctx.fill();
    return std::array<int, 2>{alpha(im, 11, 12), alpha(im, 12, 12)};
  };
  EXPECT_EQ(notch(true), (std::array<int, 2>{255, 161}));
  EXPECT_EQ(notch(false), (std::array<int, 2>{225, 125}));
}

TEST(Canvas, WideShapesKeepAnEdgeThatStepsPastTheirBox) {
  // A curve ending at a whole pixel steps a hair past it. A small shape's coverage stops at its
  // own box, which cuts that last piece short; a wide one is bounded by the clip, so the piece
  // keeps its slope through the pixel beside the tip. Chromium draws 208 and 215 here.
  auto tip = [](bool wide) {
    Image im = surface(240, 50);
    Context ctx(im);
    ctx.move_to(10, 40);
    ctx.quadratic_curve_to(10, 35.8578644, 21.7157288, 32.9289322);
    ctx.line_to(30, 40);
    ctx.close_path();
    if (wide) ctx.rect(200, 10, 10, 10);
    ctx.fill();
    return alpha(im, 10, 39);
  };
  EXPECT_EQ(tip(false), 208);
  EXPECT_EQ(tip(true), 215);
}

TEST(Canvas, ClipMasksKeepTheRunsTheirScanAdded) {
  // A five-pointed star: on row 71 an edge crosses a quarter of the row inside a run the
  // star covers fully, and the clip keeps the cut there, though the coverage on both sides
  // is whole. (Chromium restarts an image's sampling at such cuts; the canvas comparison's
  // nested-clip scene shows it.)
  Path star;
  star.move_to({165, 10});
  star.line_to({194.38926261462365, 100.45084971874738});
  star.line_to({117.44717418524232, 44.549150281252636});
  star.line_to({212.55282581475768, 44.54915028125262});
  star.line_to({135.61073738537635, 100.45084971874738});
  star.close();
  const IRect all{0, 0, 220, 140};
  const Mask clip = rasterize(star, FillRule::EvenOdd, all, 0.2, EdgeModel::ClipRows);
  ASSERT_EQ(clip.breaks.size(), clip.alpha.size());
  int cuts_inside_full_runs = 0;
  for (int32_t x = 151; x < 190; ++x)
    if (clip.breaks[static_cast<size_t>((71 - clip.bounds.y) * clip.bounds.w + x - clip.bounds.x)] && clip.at(x - 1, 71) == 255 &&
        clip.at(x, 71) == 255)
      ++cuts_inside_full_runs;
  EXPECT_GT(cuts_inside_full_runs, 0);
  EXPECT_TRUE(rasterize(star, FillRule::EvenOdd, all, 0.2, EdgeModel::Rows).breaks.empty());
}

TEST(Canvas, ThinStrokesAreEvenHairlinesFadedByTheirWidth) {
  Image im = surface(40, 40);
  Context ctx(im);
  // Half a pixel wide on a pixel boundary: two rows, each half of a pixel-wide line, faded
  // by half.
  ctx.set_line_width(0.5);
  ctx.move_to(2, 10);
  ctx.line_to(30, 10);
  ctx.stroke();
  EXPECT_NEAR(alpha(im, 10, 9), 64, 1);
  EXPECT_NEAR(alpha(im, 10, 10), 64, 1);
  EXPECT_EQ(alpha(im, 10, 11), 0);
  // One pixel wide along a slant: each row carries one pixel's worth, split between the two
  // pixels nearest the line. Each line is painted on its own, so the corner pixel takes the
  // share of each (Chromium's canvas gives it 190).
  Image s = surface(40, 40);
  Context cs(s);
  cs.set_line_width(1);
  cs.move_to(5.5, 5.5);
  cs.line_to(15.5, 30.5);
  cs.line_to(35.5, 30.5);
  cs.stroke();
  for (int y = 8; y < 28; ++y) {
    int row = 0;
    for (int x = 0; x < 40; ++x) row += alpha(s, x, y);
    EXPECT_NEAR(row, 255, 2) << y;
  }
  EXPECT_EQ(alpha(s, 20, 30), 255);
  EXPECT_NEAR(alpha(s, 15, 30), 190, 1);
  // Widths fade the paint's alpha in 256ths: a tenth of a pixel gives 255 × 25 / 256.
  Image t = surface(40, 4);
  Context ct(t);
  ct.set_line_width(0.1);
  ct.move_to(2, 1.5);
  ct.line_to(30, 1.5);
  ct.stroke();
  EXPECT_EQ(alpha(t, 10, 1), 24);
}

// An upright rectangle with mitred corners strokes as the area between two rectangles
// however thin it is, as Chromium's canvas strokes it; a frame thinner than a pixel slides
// one edge onto the pixel boundary it straddles.
TEST(Canvas, ThinRectangleStrokesAreFramesNotHairlines) {
  Image im = surface(40, 40);
  Context ctx(im);
  ctx.set_line_width(1);
  ctx.stroke_rect(10.5, 10.5, 20, 20);
  EXPECT_EQ(alpha(im, 10, 10), 255);  // two hairlines would paint the corner twice at half
  EXPECT_EQ(alpha(im, 20, 10), 255);
  EXPECT_EQ(alpha(im, 20, 20), 0);
  Image t = surface(40, 40);
  Context ct(t);
  ct.set_line_width(0.5);
  ct.stroke_rect(10.5, 10.5, 10, 10);
  EXPECT_EQ(alpha(t, 10, 10), 192);  // 1 − ½ × ½ of the pixel
  EXPECT_EQ(alpha(t, 11, 10), 128);
  EXPECT_EQ(alpha(t, 21, 21), 0);
  // Round corners are not frames: the outline is stroked as a path.
  Image r = surface(40, 40);
  Context cr(r);
  cr.set_line_width(1);
  cr.state().line.join = LineJoin::Round;
  cr.stroke_rect(10.5, 10.5, 20, 20);
  EXPECT_NEAR(alpha(r, 10, 10), 190, 1);
}

// A dashed hairline is cut into its dashes before it is stepped: gaps stay empty, and a
// dash's pixels carry the line.
TEST(Canvas, DashedHairlinesLeaveTheirGapsEmpty) {
  Image im = surface(40, 4);
  Context ctx(im);
  ctx.set_line_width(1);
  const double dash[] = {4, 4};
  ctx.set_line_dash(dash);
  ctx.move_to(0, 1.5);
  ctx.line_to(40, 1.5);
  ctx.stroke();
  for (int x = 0; x < 40; ++x) EXPECT_EQ(alpha(im, x, 1), (x / 4) % 2 == 0 ? 255 : 0) << x;
}

TEST(Canvas, FillRulesDifferOnNestedOutlines) {
  for (const FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    Image im = surface(20, 20);
    Context ctx(im);
    ctx.rect(0, 0, 20, 20);
    ctx.rect(5, 5, 10, 10);
    ctx.fill(rule);
    EXPECT_EQ(alpha(im, 10, 10), rule == FillRule::NonZero ? 255 : 0);
    EXPECT_EQ(alpha(im, 2, 2), 255);
  }
}

TEST(Canvas, SourceOverMatchesTheByteFormulaOnEveryPath) {
  // The vector path and the scalar tail must give the same bytes as the formula.
  std::mt19937 rng(7);
  std::vector<uint8_t> src(4 * 37), dst(4 * 37), cov(37);
  for (size_t i = 0; i < 37; ++i) {
    const uint8_t a = static_cast<uint8_t>(rng());
    src[4 * i + 3] = a;
    for (int c = 0; c < 3; ++c) src[4 * i + c] = static_cast<uint8_t>(rng() % (a + 1u));
    const uint8_t da = static_cast<uint8_t>(rng());
    dst[4 * i + 3] = da;
    for (int c = 0; c < 3; ++c) dst[4 * i + c] = static_cast<uint8_t>(rng() % (da + 1u));
    cov[i] = static_cast<uint8_t>(rng());
  }
  auto m = [](uint32_t a, uint32_t b) {
    const uint32_t p = a * b + 128;
    return (p + (p >> 8)) >> 8;
  };
  std::vector<uint8_t> want = dst;
  for (size_t i = 0; i < 37; ++i) {
    const uint32_t sa = m(src[4 * i + 3], cov[i]);
    for (int c = 0; c < 4; ++c) want[4 * i + c] = static_cast<uint8_t>(m(src[4 * i + c], cov[i]) + m(dst[4 * i + c], 255 - sa));
  }
  composite_row(CompositeOp::SourceOver, src.data(), cov.data(), dst.data(), 37);
  EXPECT_EQ(dst, want);
}

TEST(Canvas, VectorRowsGiveTheBytesOfThePerPixelCode) {
  // Random premultiplied pixels, with the cases the branches turn on made common: alpha 0
  // and 255, black and white, grey (equal channels) and two equal channels; coverage mostly
  // full or none. 1,003 pixels leave a tail for the per-pixel code.
  constexpr int32_t n = 1003;
  std::mt19937 rng(11);
  auto pixel = [&](uint8_t* p) {
    const uint32_t pick = rng() % 8;
    const uint8_t a = pick == 0 ? 0 : pick <= 2 ? 255 : static_cast<uint8_t>(rng());
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(rng() % (a + 1u));
    if (pick == 3) p[0] = p[1] = p[2];
    if (pick == 4) p[1] = p[2];
    if (pick == 5) p[0] = p[1] = p[2] = rng() % 2 ? a : 0;
    p[3] = a;
  };
  std::vector<uint8_t> src(4 * n), dst(4 * n), cov(n);
  for (int32_t i = 0; i < n; ++i) {
    pixel(&src[4 * i]);
    pixel(&dst[4 * i]);
    const uint32_t pick = rng() % 4;
    cov[i] = pick == 0 ? 0 : pick == 1 ? static_cast<uint8_t>(rng()) : 255;
  }
  // A run of opaque source pixels and one of empty ones, for the rows' shortcuts.
  for (int32_t i = 0; i < 64; ++i) {
    src[4 * i + 3] = 255;
    std::fill_n(&src[4 * (64 + i)], 4, uint8_t{0});
  }
  for (int o = 0; o < kCompositeOpCount; ++o) {
    const auto op = static_cast<CompositeOp>(o);
    for (const bool covered : {false, true}) {
      std::vector<uint8_t> vec = dst, one = dst;
      composite_row(op, src.data(), covered ? cov.data() : nullptr, vec.data(), n);
      detail::composite_row_per_pixel(op, src.data(), covered ? cov.data() : nullptr, one.data(), n);
      const auto diff = std::mismatch(vec.begin(), vec.end(), one.begin());
      EXPECT_TRUE(diff.first == vec.end()) << composite_op_name(op) << (covered ? " under coverage" : "")
                                           << ": pixel " << (diff.first - vec.begin()) / 4 << " differs";
    }
  }
  // Whole-byte solid colours: the two-pixel rows against one pixel at a time.
  for (const std::array<uint8_t, 4> solid : {std::array<uint8_t, 4>{51, 68, 85, 255}, {0, 77, 0, 153}, {3, 1, 2, 5}}) {
    for (const bool covered : {false, true}) {
      std::vector<uint8_t> vec = dst, one = dst;
      detail::composite_solid_over(solid.data(), covered ? cov.data() : nullptr, vec.data(), n, true);
      for (int32_t i = 0; i < n; ++i)
        detail::composite_solid_over(solid.data(), covered ? &cov[i] : nullptr, &one[4 * i], 1, true);
      EXPECT_EQ(vec, one) << int{solid[3]} << (covered ? " under coverage" : "");
    }
  }
}

TEST(Canvas, CompositeOperationsFollowTheirFormulas) {
  // Source: blue at alpha 0.75 (premultiplied 0,0,191,191); destination: opaque orange.
  const uint8_t s[4] = {0, 0, 191, 191};
  struct Case {
    const char* op;
    std::array<int, 4> want;
  };
  const Case cases[] = {
      {"source-over", {64, 40, 191, 255}},   {"source-in", {0, 0, 191, 191}},
      {"source-out", {0, 0, 0, 0}},          {"source-atop", {64, 40, 191, 255}},
      {"destination-over", {255, 160, 0, 255}}, {"destination-in", {191, 120, 0, 191}},
      {"destination-out", {64, 40, 0, 64}},  {"destination-atop", {191, 120, 0, 191}},
      {"lighter", {255, 160, 191, 255}},     {"copy", {0, 0, 191, 191}},
      {"xor", {64, 40, 0, 64}},
  };
  for (const Case& c : cases) {
    uint8_t d[4] = {255, 160, 0, 255};
    composite_row(*parse_composite_op(c.op), s, nullptr, d, 1);
    EXPECT_EQ((std::array<int, 4>{d[0], d[1], d[2], d[3]}), c.want) << c.op;
  }
}

TEST(Canvas, BlendModesFollowTheW3cFormulas) {
  // Opaque over opaque leaves B(Cb, Cs) itself: Cb = 0.8, Cs = 0.4 on every channel.
  struct Case {
    const char* op;
    int want;
  };
  const Case separable[] = {{"multiply", 82},   {"screen", 224},     {"overlay", 194},    {"darken", 102},
                            {"lighten", 204},   {"color-dodge", 255}, {"color-burn", 128}, {"hard-light", 163},
                            {"soft-light", 196}, {"difference", 102}, {"exclusion", 143}};
  for (const Case& c : separable) {
    const uint8_t s[4] = {102, 102, 102, 255};
    uint8_t d[4] = {204, 204, 204, 255};
    composite_row(*parse_composite_op(c.op), s, nullptr, d, 1);
    EXPECT_EQ(d[0], c.want) << c.op;
    EXPECT_EQ(d[3], 255) << c.op;
  }
  // Non-separable modes with red over mid grey.
  struct Case3 {
    const char* op;
    std::array<int, 3> want;
  };
  const Case3 whole[] = {{"color", {255, 73, 73}}, {"luminosity", {77, 77, 77}}, {"hue", {128, 128, 128}},
                         {"saturation", {128, 128, 128}}};
  for (const Case3& c : whole) {
    const uint8_t s[4] = {255, 0, 0, 255};
    uint8_t d[4] = {128, 128, 128, 255};
    composite_row(*parse_composite_op(c.op), s, nullptr, d, 1);
    EXPECT_NEAR(d[0], c.want[0], 1) << c.op;
    EXPECT_NEAR(d[1], c.want[1], 1) << c.op;
    EXPECT_NEAR(d[2], c.want[2], 1) << c.op;
  }
  // Half-transparent source: co = cs(1 − ab) + cb(1 − as) + as·ab·B; here ab = 1.
  const uint8_t s[4] = {51, 51, 51, 128};  // Cs ≈ 0.4 at alpha 0.5
  uint8_t d[4] = {204, 204, 204, 255};
  composite_row(CompositeOp::Multiply, s, nullptr, d, 1);
  EXPECT_NEAR(d[0], 0.8 * (1 - 128 / 255.0) * 255 + (128 / 255.0) * (0.8 * 51 / 128.0) * 255, 1);
}

TEST(Canvas, OperationsThatClearOutsideTheSourceActOnTheWholeClip) {
  for (const char* op : {"source-in", "source-out", "destination-in", "destination-atop", "copy"}) {
    Image im = surface(10, 10);
    Context ctx(im);
    ctx.state().fill = Paint::solid({1, 0, 0, 1});
    ctx.fill_rect(0, 0, 10, 10);
    ctx.rect(0, 0, 5, 10);
    ctx.clip();
    ctx.state().op = *parse_composite_op(op);
    ctx.state().fill = Paint::solid({0, 0, 1, 1});
    ctx.fill_rect(0, 0, 2, 2);
    // Inside the clip, away from the source: cleared (destination-atop keeps nothing either).
    EXPECT_EQ(alpha(im, 4, 8), 0) << op;
    // Outside the clip: untouched.
    EXPECT_EQ(px(im, 8, 8), (std::array<int, 4>{255, 0, 0, 255})) << op;
  }
}

TEST(Canvas, GradientsMixUnpremultipliedAndHonourHardStops) {
  Image im = surface(256, 2);
  Context ctx(im);
  Paint g = Paint::linear(0, 0, 256, 0);
  g.add_stop(0, {1, 0, 0, 1});
  g.add_stop(1, {0, 0, 1, 0});
  ctx.state().fill = g;
  ctx.fill_rect(0, 0, 256, 1);
  Paint hard = Paint::linear(0, 0, 256, 0);
  hard.add_stop(0, {1, 1, 0, 1});
  hard.add_stop(0.5, {1, 1, 0, 1});
  // Closer than a float step apart: still a hard stop, not a division by zero.
  hard.add_stop(0.5 + 1e-12, {0.4f, 0, 0.4f, 1});
  hard.add_stop(1, {0.4f, 0, 0.4f, 1});
  ctx.state().fill = hard;
  ctx.fill_rect(0, 1, 256, 1);
  const auto mid = ctx.get_image_data(128, 0, 1, 1);
  // Halfway: colour (0.5, 0, 0.5) at alpha 0.5, not the premultiplied mix.
  EXPECT_NEAR(mid[0], 128, 2);
  EXPECT_NEAR(mid[2], 128, 2);
  EXPECT_NEAR(mid[3], 128, 2);
  EXPECT_EQ(ctx.get_image_data(126, 1, 1, 1), (std::vector<uint8_t>{255, 255, 0, 255}));
  EXPECT_EQ(ctx.get_image_data(129, 1, 1, 1), (std::vector<uint8_t>{102, 0, 102, 255}));
  // Outside the ends the end colours continue.
  EXPECT_EQ(ctx.get_image_data(0, 1, 1, 1), (std::vector<uint8_t>{255, 255, 0, 255}));
}

// Gradients are dithered by an 8 × 8 ordered pattern of under half a step, as Chromium's
// canvas dithers them: a colour halfway between two bytes splits evenly, exact colours stay.
TEST(Canvas, GradientsDitherInAnOrderedPattern) {
  Image im = surface(16, 16);
  Context ctx(im);
  Paint half = Paint::linear(0, 0, 16, 0);
  half.add_stop(0, {127.5f / 255, 0, 1, 1});
  half.add_stop(1, {127.5f / 255, 0, 1, 1});
  ctx.state().fill = half;
  ctx.fill_rect(0, 0, 16, 16);
  int high = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const auto p = ctx.get_image_data(x, y, 1, 1);
      EXPECT_TRUE(p[0] == 127 || p[0] == 128) << x << "," << y;
      EXPECT_EQ(p[2], 255);  // exact colours are not moved
      high += p[0] == 128;
      // The pattern repeats every 8 pixels.
      EXPECT_EQ(ctx.get_image_data(x + 8, y + 8, 1, 1), p);
    }
  EXPECT_EQ(high, 32);
  EXPECT_EQ(ctx.get_image_data(0, 0, 1, 1)[0], 127);
  EXPECT_EQ(ctx.get_image_data(3, 0, 1, 1)[0], 128);
}

TEST(Canvas, NestedClipsMultiplyTheirCoverage) {
  Image im = surface(10, 10);
  Context ctx(im);
  ctx.rect(2.5, 0, 10, 10);
  ctx.clip();
  ctx.begin_path();
  ctx.rect(0, 2.5, 10, 10);
  ctx.clip();
  ctx.save();
  ctx.begin_path();
  ctx.rect(0, 0, 6, 6);
  ctx.clip();
  ctx.fill_rect(0, 0, 10, 10);
  ctx.restore();
  EXPECT_EQ(alpha(im, 2, 2), 64);    // half × half
  EXPECT_EQ(alpha(im, 2, 4), 128);   // half
  EXPECT_EQ(alpha(im, 4, 4), 255);
  EXPECT_EQ(alpha(im, 7, 7), 0);     // outside the innermost clip
  EXPECT_EQ(alpha(im, 1, 1), 0);
  // After restore the inner clip is gone.
  ctx.fill_rect(0, 0, 10, 10);
  EXPECT_EQ(alpha(im, 7, 7), 255);
}

// An outline that turns one way only but goes round twice (a bevel-joined stroke's inner
// corner makes one) is not convex: taking it for convex left its inner rows empty.
TEST(Canvas, OutlinesThatWindTwiceAreNotTakenForConvex) {
  Image im = surface(60, 60);
  Context ctx(im);
  const Point pts[] = {{10, 15}, {40, 15}, {45, 20}, {45, 50}, {35, 50}, {35, 20}, {40, 20}, {40, 25}, {10, 25}};
  ctx.move_to(pts[0].x, pts[0].y);
  for (const Point& p : pts) ctx.line_to(p.x, p.y);
  ctx.close_path();
  ctx.fill();
  for (const int x : {12, 36, 38, 42, 44}) EXPECT_EQ(alpha(im, x, 22), 255) << x;
  EXPECT_EQ(alpha(im, 41, 17), 255);
  EXPECT_EQ(alpha(im, 30, 30), 0);
}

TEST(Canvas, StrokeOutlinesOfCapsAndJoins) {
  struct Case {
    LineCap cap;
    double want_area;
  };
  // A 40-unit line 10 wide: butt adds nothing, square adds two half squares, round two half discs.
  const Case caps[] = {{LineCap::Butt, 400}, {LineCap::Square, 500}, {LineCap::Round, 400 + std::numbers::pi * 25}};
  for (const Case& c : caps) {
    Image im = surface(80, 40);
    Context ctx(im);
    ctx.state().line.width = 10;
    ctx.state().line.cap = c.cap;
    ctx.move_to(20, 20);
    ctx.line_to(60, 20);
    ctx.stroke();
    // Within 2 pixels' worth: edge rounding loses a little of a round cap (Chromium's canvas
    // covers 477.0 of the round case's 478.5 too).
    EXPECT_NEAR(total_alpha(im), c.want_area, 2) << static_cast<int>(c.cap);
    EXPECT_EQ(alpha(im, 40, 15), 255);
    EXPECT_EQ(alpha(im, 40, 14), 0);
  }
  // A right-angle corner: the miter fills the outer corner square, the bevel half of it.
  struct JoinCase {
    LineJoin join;
    double miter_limit;
    int corner;
  };
  const JoinCase joins[] = {{LineJoin::Miter, 10, 255}, {LineJoin::Bevel, 10, 0}, {LineJoin::Miter, 1.4, 0},
                            {LineJoin::Round, 10, 0}};
  for (const JoinCase& j : joins) {
    Image im = surface(60, 60);
    Context ctx(im);
    ctx.state().line.width = 10;
    ctx.state().line.join = j.join;
    ctx.state().line.miter_limit = j.miter_limit;
    ctx.move_to(10, 20);
    ctx.line_to(40, 20);
    ctx.line_to(40, 50);
    ctx.stroke();
    EXPECT_EQ(alpha(im, 44, 15), j.corner) << static_cast<int>(j.join);  // the outer corner pixel
    EXPECT_EQ(alpha(im, 40, 20), 255);
  }
  // The outline handed back is a path: filling it gives the stroke.
  Path line;
  line.move_to({0, 0});
  line.line_to({10, 0});
  StrokeStyle style;
  style.width = 2;
  const Path outline = stroke_outline(line, style);
  Image im = surface(20, 10);
  Context ctx(im);
  ctx.translate(5, 5);
  ctx.fill_path(outline.transformed(ctx.state().transform), FillRule::NonZero);
  EXPECT_NEAR(total_alpha(im), 20, 0.01);
}

TEST(Canvas, DashesFollowTheirPatternAndOffset) {
  Image im = surface(60, 10);
  Context ctx(im);
  ctx.state().line.width = 4;
  const double dash[] = {10, 10};
  ASSERT_TRUE(ctx.set_line_dash(dash));
  ctx.set_line_dash_offset(5);
  ctx.move_to(0, 5);
  ctx.line_to(60, 5);
  ctx.stroke();
  // With offset 5: on 0-5, off 5-15, on 15-25 ...
  EXPECT_EQ(alpha(im, 2, 5), 255);
  EXPECT_EQ(alpha(im, 10, 5), 0);
  EXPECT_EQ(alpha(im, 20, 5), 255);
  EXPECT_EQ(alpha(im, 30, 5), 0);
  const double bad[] = {1, -1};
  EXPECT_FALSE(ctx.set_line_dash(bad));
}

TEST(Canvas, SubpathsOfZeroLengthShowTheirCapsUnlessThePathIsOnePoint) {
  // As in Chromium's canvas: a path whose points all coincide draws nothing whatever the cap,
  // but within a longer path a subpath that goes nowhere (open or closed, a line or a curve)
  // is a dot, upright for square caps, and nothing for butt caps.
  struct Dot {
    LineCap cap;
    int alpha;
  };
  for (const Dot c : {Dot{LineCap::Butt, 0}, Dot{LineCap::Round, 255}, Dot{LineCap::Square, 255}}) {
    Image im = surface(70, 20);
    Context ctx(im);
    ctx.state().line.width = 8;
    ctx.state().line.cap = c.cap;
    ctx.move_to(10, 10);
    ctx.line_to(10, 10);
    ctx.stroke();
    EXPECT_EQ(total_alpha(im), 0) << static_cast<int>(c.cap);
    ctx.move_to(25, 10);
    ctx.close_path();
    ctx.move_to(40, 10);
    ctx.line_to(40, 10);
    ctx.close_path();
    ctx.move_to(55, 10);
    ctx.bezier_curve_to(55, 10, 55, 10, 55, 10);
    ctx.stroke();
    for (int x : {10, 25, 40, 55}) {
      EXPECT_EQ(alpha(im, x, 10), c.alpha) << static_cast<int>(c.cap) << " " << x;
    }
    if (c.cap == LineCap::Square) {
      EXPECT_EQ(alpha(im, 7, 7), 255);
    }
  }
  // Dashes of zero length are dots (the first where the line starts); square ones stay upright
  // on a slanted line.
  struct Case {
    LineCap cap;
    double dot_area;
  };
  const Case cases[] = {{LineCap::Butt, 0}, {LineCap::Round, std::numbers::pi * 9}, {LineCap::Square, 36}};
  for (const Case& c : cases) {
    Image im = surface(80, 80);
    Context ctx(im);
    ctx.state().line.width = 6;
    ctx.state().line.cap = c.cap;
    const double dash[] = {0, 20};
    ASSERT_TRUE(ctx.set_line_dash(dash));
    ctx.move_to(10, 10);
    ctx.line_to(52, 66);  // 70 long: dots at 0, 20, 40 and 60
    ctx.stroke();
    // Round dots are traced along a few quadratics, which bulge a little past the circle.
    EXPECT_NEAR(total_alpha(im), 4 * c.dot_area, 4) << static_cast<int>(c.cap);
    EXPECT_EQ(alpha(im, 10, 10), c.cap == LineCap::Butt ? 0 : 255);
    if (c.cap == LineCap::Square) {
      EXPECT_EQ(alpha(im, 7, 7), 255);  // the upright square’s corner
    }
  }
}

TEST(Canvas, AWholeArcsEndsMeetWithoutASliver) {
  // Open, butt-ended and stretched 4× across, so any wedge between the squared-off ends of
  // the flattened circle would show where it starts and ends.
  Image im = surface(100, 40);
  Context ctx(im);
  ctx.translate(50, 20);
  ctx.scale(4, 1);
  ctx.state().line.width = 4;
  ASSERT_TRUE(ctx.arc(0, 0, 8, 0, kTau, false));
  ctx.stroke();
  for (int y = 18; y < 22; ++y)
    for (int x = 75; x < 89; ++x) EXPECT_EQ(alpha(im, x, y), 255) << x << "," << y;
}

TEST(Canvas, StrokesAreTracedInUserSpace) {
  // Scaled 4× across only: a vertical line 2 wide becomes 8 pixels wide, a horizontal one stays 2 high.
  Image im = surface(100, 100);
  Context ctx(im);
  ctx.scale(4, 1);
  ctx.state().line.width = 2;
  ctx.move_to(10, 10);
  ctx.line_to(10, 60);
  ctx.stroke();
  ctx.begin_path();
  ctx.move_to(15, 80);
  ctx.line_to(20, 80);
  ctx.stroke();
  EXPECT_EQ(alpha(im, 36, 30), 255);
  EXPECT_EQ(alpha(im, 43, 30), 255);
  EXPECT_EQ(alpha(im, 44, 30), 0);
  EXPECT_EQ(alpha(im, 70, 79), 255);
  EXPECT_EQ(alpha(im, 70, 81), 0);
}

TEST(Canvas, CurvedStrokesAreOffsetByQuadraticsWithinAQuarterPixel) {
  // A circle of radius 20 stroked 8 wide: the outline is quadratics (and the conics of no
  // cap) whose every point lies on the offset circles, within a quarter of a device pixel
  // of them (a sixteenth of a unit when the path is drawn four times larger).
  for (double res : {1.0, 4.0}) {
    Path circle;
    circle.arc({0, 0}, 20, 0, kTau, false, Matrix{});
    circle.close();
    StrokeStyle style;
    style.width = 8;
    const Path outline = stroke_outline(circle, style, res);
    const auto& verbs = outline.verbs();
    const auto& pts = outline.points();
    int quads = 0;
    Point cur{};
    for (size_t i = 0, k = 0; i < verbs.size(); ++i) {
      if (verbs[i] == Verb::Quad) {
        ++quads;
        for (double t = 0; t <= 1; t += 0.125) {
          const double u = 1 - t;
          const Point q{cur.x * u * u + pts[k].x * 2 * u * t + pts[k + 1].x * t * t,
                        cur.y * u * u + pts[k].y * 2 * u * t + pts[k + 1].y * t * t};
          const double r = std::hypot(q.x, q.y);
          EXPECT_LT(std::min(std::abs(r - 16), std::abs(r - 24)), 0.25 / res + 1e-9) << res;
        }
      }
      EXPECT_NE(verbs[i], Verb::Cubic);
      const size_t n = verbs[i] == Verb::Quad || verbs[i] == Verb::Conic ? 2 : verbs[i] == Verb::Close ? 0 : 1;
      k += n;
      if (n > 0) cur = pts[k - 1];
    }
    // Finer output needs more of them, but never one per pixel.
    EXPECT_GE(quads, res == 1 ? 8 : 16);
    EXPECT_LE(quads, res == 1 ? 32 : 64);
  }
}

TEST(Canvas, MiterJoinsFollowChromiumsRules) {
  struct Case {
    Point turn;  // the second segment's end, after (0, 0) → (40, 0)
    double limit;
    bool tip;    // whether a pixel beyond the bevel, on the bisector, is covered
  };
  const Case cases[] = {
      {{40, 40}, 10, true},      // a right angle is mitered
      {{40, 40}, 1.41, false},   // ... unless the limit is below √2
      {{10, 10}, 10, true},      // an 18° corner: the miter is 6.3 widths long
      {{10, 10}, 6, false},
      {{0, 0.05}, 1e6, false},   // all but reversing: blunt whatever the limit
  };
  for (const Case& c : cases) {
    Path p;
    p.move_to({30, 50});
    p.line_to({70, 50});
    p.line_to({70 + c.turn.x - 40, 50 + c.turn.y});
    StrokeStyle style;
    style.width = 10;
    style.miter_limit = c.limit;
    const Path outline = stroke_outline(p, style);
    // On the outer bisector, 1.2 half-widths out: beyond any bevel, inside any miter.
    const Point d0{1, 0};
    Point d1{c.turn.x - 40, c.turn.y};
    const double l1 = std::hypot(d1.x, d1.y);
    d1 = {d1.x / l1, d1.y / l1};
    Point out{d0.x - d1.x, d0.y - d1.y};
    const double lo = std::hypot(out.x, out.y);
    const Point probe{70 + out.x / lo * 6.5, 50 + out.y / lo * 6.5};
    EXPECT_EQ(winding_at(outline, probe) != 0, c.tip) << c.turn.x << "," << c.turn.y << " limit " << c.limit;
  }
  // Joins that barely turn add nothing: the outline runs straight from one side to the next.
  Path bend;
  bend.move_to({0, 0});
  bend.line_to({50, 0});
  bend.line_to({100, 1});  // 1.1°
  StrokeStyle style;
  style.width = 10;
  const Path outline = stroke_outline(bend, style);
  int points_near_bend = 0;
  for (const Point& q : outline.points()) points_near_bend += std::abs(q.x - 50) < 1;
  EXPECT_EQ(points_near_bend, 2);  // the two sides' corners, no join or pivot
}

TEST(Canvas, ArcsGoTheWayChromiumTakesThem) {
  // Anticlockwise from 0 to 2π is the whole circle; arcTo is one conic through the corner.
  Image im = surface(60, 60);
  Context ctx(im);
  ctx.arc(30, 30, 20, 0, kTau, true);
  ctx.fill();
  EXPECT_NEAR(total_alpha(im), std::numbers::pi * 400, 0.1 * kTau * 20);
  Path p;
  p.move_to({0, 0});
  p.arc_to({0, 0}, {10, 0}, {10, 10}, 5, Matrix{});
  ASSERT_EQ(p.verbs().size(), 3u);
  EXPECT_EQ(p.verbs()[2], Verb::Conic);
  EXPECT_NEAR(p.weights()[0], std::sqrt(0.5), 1e-12);
  EXPECT_EQ(p.points()[1].x, 5);
  EXPECT_EQ(p.points()[2].x, 10);
}

TEST(Canvas, PixelRectanglesRoundTripWithCanvasRounding) {
  Image im = surface(4, 1);
  Context ctx(im);
  const uint8_t in[16] = {255, 128, 0, 128, 10, 20, 30, 255, 200, 100, 50, 0, 7, 200, 99, 3};
  ctx.put_image_data(in, 4, 1, 0, 0);
  EXPECT_EQ(px(im, 0, 0), (std::array<int, 4>{128, 64, 0, 128}));
  const auto out = ctx.get_image_data(0, 0, 4, 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), std::vector<uint8_t>(in, in + 8));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.begin() + 12), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Writing what was read changes nothing any more.
  ctx.put_image_data(out.data(), 4, 1, 0, 0);
  EXPECT_EQ(ctx.get_image_data(0, 0, 4, 1), out);
  // Reading outside the surface gives transparent black, writing there is cut off.
  EXPECT_EQ(ctx.get_image_data(-1, 0, 1, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
  ctx.put_image_data(in, 4, 1, 2, 0);
  EXPECT_EQ(px(im, 2, 0), (std::array<int, 4>{128, 64, 0, 128}));
}

TEST(Canvas, PuttingADirtyRectangleCopiesOnlyThatPart) {
  // A 4×2 image of opaque pixels numbered in red; the surface starts blue.
  uint8_t in[32];
  for (int i = 0; i < 8; ++i) {
    in[4 * i] = static_cast<uint8_t>(10 * (i + 1));
    in[4 * i + 1] = in[4 * i + 2] = 0;
    in[4 * i + 3] = 255;
  }
  struct Case {
    int dirty[4];
    const char* want;  // per surface pixel of the 4×2 put at (1, 1): its number, or '.' still blue
  };
  const Case cases[] = {
      {{0, 0, 4, 2}, "12345678"},
      {{1, 0, 2, 1}, ".23....."},
      {{3, 2, -2, -1}, ".....67."},   // negative sizes count back from the corner
      {{-5, 1, 7, 9}, "....56.."},    // cut to the image
      {{4, 0, 3, 2}, "........"},     // nothing left
  };
  for (const Case& c : cases) {
    Image im = surface(6, 4);
    Context ctx(im);
    ctx.state().fill = Paint::solid({0, 0, 1, 1});
    ctx.fill_rect(0, 0, 6, 4);
    ctx.put_image_data(in, 4, 2, 1, 1, c.dirty[0], c.dirty[1], c.dirty[2], c.dirty[3]);
    std::string got;
    for (int y = 1; y < 3; ++y)
      for (int x = 1; x < 5; ++x) got += px(im, x, y)[2] == 255 ? '.' : static_cast<char>('0' + px(im, x, y)[0] / 10);
    EXPECT_EQ(got, c.want) << c.dirty[0] << "," << c.dirty[1] << "," << c.dirty[2] << "," << c.dirty[3];
    EXPECT_EQ(px(im, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
  }
}

TEST(Canvas, SmoothingReadsTexelsBeyondTheSourceRectangle) {
  // A 4×4 image: a red ring around a green 2×2 centre. Drawing the centre 10× larger, the
  // filter reaches into the ring along the edges, as in Chromium; the middle stays green, and
  // without smoothing no red shows at all.
  std::vector<uint8_t> rgba(4 * 4 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool centre = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      uint8_t* p = &rgba[static_cast<size_t>(4 * (4 * y + x))];
      p[0] = centre ? 0 : 255;
      p[1] = centre ? 255 : 0;
      p[2] = 0;
      p[3] = 255;
    }
  const Image tex = image_from_rgba(rgba.data(), 4, 4);
  for (Smoothing q : {Smoothing::Nearest, Smoothing::Low, Smoothing::Medium, Smoothing::High}) {
    Image im = surface(30, 30);
    Context ctx(im);
    ctx.state().quality = q;
    ctx.state().smoothing = q != Smoothing::Nearest;
    ctx.draw_image(tex, 1, 1, 2, 2, 5, 5, 20, 20);
    EXPECT_EQ(px(im, 15, 15), (std::array<int, 4>{0, 255, 0, 255})) << static_cast<int>(q);
    if (q == Smoothing::Nearest) {
      EXPECT_EQ(px(im, 5, 5), (std::array<int, 4>{0, 255, 0, 255}));
    } else {
      EXPECT_GT(px(im, 5, 5)[0], 64) << static_cast<int>(q);
      EXPECT_EQ(alpha(im, 5, 5), 255);
    }
    EXPECT_EQ(alpha(im, 4, 10), 0);
  }
}

TEST(Canvas, UprightImagesCoverWholePixels) {
  const Image tex = image_from_rgba(std::vector<uint8_t>(4 * 4 * 4, 255).data(), 4, 4);
  Image im = surface(12, 12);
  Context ctx(im);
  ctx.draw_image(tex, 0, 0, 4, 4, 2.3, 2.6, 4, 4);  // pixel centres 2.5 .. 5.5 and 3.5 .. 6.5
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool in = x >= 2 && x <= 5 && y >= 3 && y <= 6;
      ASSERT_EQ(alpha(im, x, y), in ? 255 : 0) << x << "," << y;
    }
  // Turned, the same image fades at its edges like any turned shape.
  Image turned = surface(12, 12);
  Context tc(turned);
  tc.translate(6, 1);
  tc.rotate(0.5);
  tc.draw_image(tex, 0, 0, 4, 4, 0, 0, 6, 6);
  int partial = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) partial += alpha(turned, x, y) > 0 && alpha(turned, x, y) < 255;
  EXPECT_GT(partial, 10);
}

TEST(Canvas, MeshTrianglesMeetWithoutSeams) {
  Image tex = image_from_rgba(std::vector<uint8_t>(4 * 4 * 4, 255).data(), 4, 4);
  Image im = surface(40, 40);
  Context ctx(im);
  ctx.rotate(0.3);
  const double v[] = {10, 0, 0, 0, 35, 3, 4, 0, 31, 29, 4, 4, 7, 25, 0, 4, 20, 14, 2, 2};
  const uint32_t idx[] = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
  ctx.draw_mesh(tex, v, idx);
  // Every pixel inside the quad is fully opaque, diagonals included. Along the rim each
  // triangle's clip meets the image's own anti-aliased edge, as in a browser drawing the mesh
  // one clipped image at a time, so rim pixels are never more covered than the quad's.
  Image ref = surface(40, 40);
  Context r(ref);
  r.rotate(0.3);
  r.move_to(10, 0);
  r.line_to(35, 3);
  r.line_to(31, 29);
  r.line_to(7, 25);
  r.close_path();
  r.fill();
  auto inside = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (alpha(ref, std::clamp(x + dx, 0, 39), std::clamp(y + dy, 0, 39)) != 255) return false;
    return true;
  };
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      if (inside(x, y)) ASSERT_EQ(alpha(im, x, y), 255) << x << "," << y;
      else ASSERT_LE(alpha(im, x, y), alpha(ref, x, y) + 16) << x << "," << y;
    }
}

TEST(Canvas, PointsInPathFollowTheFillRuleAndCountTheEdge) {
  Image im = surface(40, 40);
  Context ctx(im);
  ctx.translate(5, 5);  // applies to the path, not to the points
  ctx.begin_path();
  ctx.rect(0, 0, 20, 20);
  ctx.rect(5, 5, 10, 10);  // the same direction: a hole only under even-odd
  ctx.arc(30, 10, 3, 0, 6.283185307179586, false);
  struct Case {
    double x, y;
    bool nonzero, evenodd;
  };
  const Case cases[] = {
      {6, 6, true, true},      {15, 15, true, false},  {5, 15, true, true},  // on the left edge
      {4.9, 15, false, false}, {35, 15, true, true},   {35, 19.5, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctx.is_point_in_path(c.x, c.y, FillRule::NonZero), c.nonzero) << c.x << "," << c.y;
    EXPECT_EQ(ctx.is_point_in_path(c.x, c.y, FillRule::EvenOdd), c.evenodd) << c.x << "," << c.y;
  }
}

TEST(Canvas, PatternTransformsScaleAndMoveTheTile) {
  // A 2 × 2 tile (red, green / blue, white) doubled and moved by one pixel.
  const uint8_t px[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  auto tile = std::make_shared<Image>(image_from_rgba(px, 2, 2));
  Image im = surface(8, 8);
  Context ctx(im);
  Paint p = Paint::pattern(tile, Repetition::Repeat);
  p.pattern_transform = {2, 0, 0, 2, 1, 0};
  ctx.state().fill = p;
  ctx.state().smoothing = false;
  ctx.fill_rect(0, 0, 8, 8);
  auto rgb = [&](int x, int y) { return std::array<int, 3>{im.row(y)[4 * x], im.row(y)[4 * x + 1], im.row(y)[4 * x + 2]}; };
  EXPECT_EQ(rgb(1, 0), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgb(2, 1), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgb(3, 0), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(rgb(1, 2), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(rgb(0, 0), (std::array<int, 3>{0, 255, 0}));  // the tile repeats to the left
}

TEST(Canvas, LighterAddsPartlyCoveredSourcesWithoutASeam) {
  // Two halves of a square meet at x = 10.5 on a half-opaque backdrop: added, the split pixel
  // gets the whole source like its neighbours.
  Image im = surface(20, 10);
  Context ctx(im);
  ctx.state().fill = Paint::solid({0, 0, 1, 0.5f});
  ctx.fill_rect(0, 0, 20, 10);
  ctx.state().op = *parse_composite_op("lighter");
  ctx.state().fill = Paint::solid({1, 0, 0, 0.6f});
  ctx.begin_path();
  ctx.rect(0, 0, 10.5, 10);
  ctx.fill();
  ctx.begin_path();
  ctx.rect(10.5, 0, 9.5, 10);
  ctx.fill();
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(im.row(5)[4 * 10 + k], im.row(5)[4 * 5 + k], 1) << "channel " << k;
}

TEST(Canvas, ShadowsAreOffsetInDevicePixels) {
  Image im = surface(40, 40);
  Context ctx(im);
  ctx.scale(2, 2);
  ctx.state().shadow_colour = {0, 0, 0, 0.5f};
  ctx.set_shadow_offset(10, 0);
  ctx.state().fill = Paint::solid({1, 0, 0, 1});
  ctx.fill_rect(2, 2, 5, 5);  // device 4..14
  EXPECT_EQ(px(im, 10, 10), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(im, 20, 10), (std::array<int, 4>{0, 0, 0, 128}));  // 14..24 is shadow alone
  EXPECT_EQ(alpha(im, 25, 10), 0);
  // A fractional offset moves the shadow by part of a pixel.
  Image half = surface(30, 10);
  Context h(half);
  h.state().shadow_colour = {0, 0, 0, 1};
  h.set_shadow_offset(10.5, 0);
  h.fill_rect(0, 0, 10, 10);
  EXPECT_EQ(alpha(half, 10, 5), 128);
  EXPECT_EQ(alpha(half, 15, 5), 255);
  EXPECT_EQ(alpha(half, 20, 5), 128);
}

TEST(Canvas, ShadowBlurTailsFollowTheGaussianToThreeSigma) {
  // shadowBlur 8 is a Gaussian of σ = 4: across the edge of a shadow-casting rectangle the
  // alpha is that of the Gaussian's tail, and it only runs out at about 3σ.
  Image im = surface(80, 40);
  Context ctx(im);
  ctx.state().shadow_colour = {0, 0, 0, 1};
  ctx.set_shadow_blur(8);
  ctx.set_shadow_offset(0, 0.0001);  // a shadow needs some offset or blur; this one moves nothing
  ctx.state().fill = Paint::solid({1, 1, 1, 1});
  ctx.fill_rect(20, 10, 20, 20);
  for (int x = 40; x < 56; ++x) {
    const double d = x + 0.5 - 40;
    const double want = 255 * 0.5 * std::erfc(d / (4 * std::numbers::sqrt2));
    EXPECT_NEAR(alpha(im, x, 20), want, 5) << x;
  }
  EXPECT_GT(alpha(im, 49, 20), 0);  // 2.4σ out
  EXPECT_EQ(alpha(im, 54, 20), 0);  // 3.6σ out
}

TEST(Canvas, ShadowEdgesMatchChromium) {
  // Alpha across a shadow's edge at x = 60, as Chromium's canvas draws it: rectangles get an
  // analytic profile, other shapes a discrete Gaussian (small blurs) or cascaded boxes.
  struct Case {
    bool rect;
    double blur;
    std::vector<int> from50;
  };
  const Case cases[] = {
      {true, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 43, 255, 255}},
      {true, 2, {0, 0, 0, 0, 0, 0, 0, 1, 18, 82, 174, 238, 255}},
      {false, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 230, 255}},
      {false, 3, {0, 0, 0, 0, 0, 0, 0, 9, 35, 90, 165, 220, 246, 255}},
      {false, 8, {2, 4, 9, 15, 25, 37, 53, 72, 93, 116, 139, 162, 183, 202, 218, 230, 240, 246, 251, 253, 255}},
  };
  for (const Case& c : cases) {
    Image im = surface(160, 60);
    Context ctx(im);
    ctx.state().shadow_colour = {0, 0, 0, 1};
    ctx.set_shadow_blur(c.blur);
    ctx.set_shadow_offset(-100, 0);
    if (c.rect) {
      ctx.fill_rect(160, -100, 200, 400);
    } else {
      ctx.move_to(160, -50);
      ctx.line_to(160, 110);
      ctx.line_to(300, 110);
      ctx.line_to(350, -50);
      ctx.close_path();
      ctx.fill();
    }
    for (size_t i = 0; i < c.from50.size(); ++i)
      EXPECT_EQ(alpha(im, 50 + static_cast<int>(i), 30), c.from50[i]) << (c.rect ? "rect " : "path ") << c.blur << " x " << 50 + i;
  }
}

TEST(Canvas, ImageSmoothingQualitiesMatchChromium) {
  // Rows measured from Chromium's canvas. A black and a white texel stretched 32 times:
  // "low" steps in sixteenths, "medium" is exact bilinear.
  const uint8_t pair[] = {0, 0, 0, 255, 255, 255, 255, 255};
  const Image two = image_from_rgba(pair, 2, 1);
  struct Case {
    Smoothing q;
    int x;
    int want;
  };
  for (const Case& c : {Case{Smoothing::Low, 17, 0}, Case{Smoothing::Low, 18, 15}, Case{Smoothing::Low, 20, 31},
                        Case{Smoothing::Low, 47, 239}, Case{Smoothing::Medium, 16, 4}, Case{Smoothing::Medium, 17, 12},
                        Case{Smoothing::Medium, 32, 131}, Case{Smoothing::High, 17, 12}}) {
    Image im = surface(64, 1);
    Context ctx(im);
    ctx.state().quality = c.q;
    ctx.draw_image(two, 0, 0, 2, 1, 0, 0, 64, 1);  // one way only: "high" stays bilinear
    EXPECT_EQ(px(im, c.x, 0)[0], c.want) << static_cast<int>(c.q) << " x " << c.x;
  }
  // "high" enlarging both ways is the Mitchell cubic: a lone red texel (third of four).
  std::vector<uint8_t> rgba(4 * 4 * 4, 0);
  for (int y = 0; y < 4; ++y) {
    rgba[static_cast<size_t>(4 * (4 * y + 2))] = 255;
    for (int x = 0; x < 4; ++x) rgba[static_cast<size_t>(4 * (4 * y + x) + 3)] = 255;
  }
  const Image dot = image_from_rgba(rgba.data(), 4, 4);
  Image im = surface(64, 64);
  Context ctx(im);
  ctx.state().quality = Smoothing::High;
  ctx.draw_image(dot, 0, 0, 4, 4, 0, 0, 64, 64);
  const int want[] = {4, 10, 19, 29, 42, 57, 74, 91, 109, 127, 145, 162, 178, 193, 205, 215, 222, 226};
  for (int i = 0; i < 18; ++i) EXPECT_NEAR(px(im, 22 + i, 32)[0], want[i], 1) << 22 + i;
  // "medium" shrinking 16 to 8 reads the first halved level: truncated 2×2 means.
  const uint8_t quad[] = {10, 0, 0, 255, 11, 0, 0, 255, 10, 0, 0, 255, 10, 0, 0, 255};
  std::vector<uint8_t> big(16 * 16 * 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) std::memcpy(&big[static_cast<size_t>(4 * (16 * y + x))], &quad[4 * ((y % 2) * 2 + x % 2)], 4);
  const Image fine = image_from_rgba(big.data(), 16, 16);
  Image small = surface(8, 8);
  Context sc(small);
  sc.state().quality = Smoothing::Medium;
  sc.draw_image(fine, 0, 0, 16, 16, 0, 0, 8, 8);
  EXPECT_EQ(px(small, 3, 3)[0], 10);  // (10 + 11 + 10 + 10) / 4 = 10.25, truncated
}

TEST(Canvas, BlurSpreadsAndKeepsTheTotal) {
  Image im = surface(60, 60);
  Context ctx(im);
  ctx.state().filters = *parse_filter("blur(4px)");
  ctx.fill_rect(20, 20, 20, 20);
  EXPECT_GT(alpha(im, 18, 30), 0);
  EXPECT_LT(alpha(im, 21, 30), 255);
  EXPECT_NEAR(total_alpha(im), 400, 4);
}

// Reading back divides by alpha in single precision and rounds half to even: an exact
// half (18 at alpha 68 is 67.5) lands where the float error puts it.
TEST(Canvas, UnpremultipliedReadbackRoundsAsTheCanvas) {
  const uint8_t premul[] = {18, 34, 68, 68, 100, 0, 0, 200, 7, 0, 0, 0};
  uint8_t out[12];
  unpremultiply(premul, out, 3);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 12)), (std::vector<uint8_t>{67, 128, 255, 68, 128, 0, 0, 200, 0, 0, 0, 0}));
}

TEST(Canvas, CssColoursAndFilters) {
  struct Case {
    const char* text;
    std::array<int, 4> want;
  };
  const Case cases[] = {{"#f00", {255, 0, 0, 255}},          {"#00ff0080", {0, 255, 0, 128}},
                        {"rgba(10, 20, 30, 0.5)", {10, 20, 30, 128}}, {"rgb(10 20 30 / 50%)", {10, 20, 30, 128}},
                        {"hsl(120, 100%, 25%)", {0, 128, 0, 255}},   {"RebeccaPurple", {102, 51, 153, 255}},
                        {"transparent", {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    const auto col = parse_css_colour(c.text);
    ASSERT_TRUE(col) << c.text;
    const std::array<int, 4> got{static_cast<int>(std::lround(col->r * 255)), static_cast<int>(std::lround(col->g * 255)),
                                 static_cast<int>(std::lround(col->b * 255)), static_cast<int>(std::lround(col->a * 255))};
    EXPECT_EQ(got, c.want) << c.text;
  }
  // Gradient stops keep alpha as a byte (a gradient from 0.9 starts at 230/255); a fill
  // colour keeps it exact.
  Paint ramp = Paint::linear(0, 0, 10, 0);
  ramp.add_stop(0, *parse_css_colour("rgba(255, 0, 0, 0.9)"));
  EXPECT_EQ(ramp.stops[0].colour.a, 230.f / 255.f);
  EXPECT_EQ(parse_css_colour("rgba(255, 0, 0, 0.9)")->a, 0.9f);
  for (const char* bad : {"#ff", "rgb(1,2)", "notacolour", "hsl(10, 20, 30%)"}) EXPECT_FALSE(parse_css_colour(bad)) << bad;
  const auto f = parse_filter("blur(2px) brightness(120%) hue-rotate(0.5turn)");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 3u);
  EXPECT_DOUBLE_EQ((*f)[1].amount, 1.2);
  EXPECT_DOUBLE_EQ((*f)[2].amount, 180);
  EXPECT_TRUE(parse_filter("none")->empty());
  EXPECT_FALSE(parse_filter("blur(-1px)"));
  EXPECT_FALSE(parse_filter("sepia(1)"));
}

TEST(Canvas, TextIsDrawnFromGlyphOutlinesAndMeasured) {
  const auto font = ui_font();
  ASSERT_TRUE(font);
  Image im = surface(120, 40);
  Context ctx(im);
  ctx.set_font(font);
  ASSERT_TRUE(ctx.set_font_string("bold 20px UI"));
  const TextMetrics m = ctx.measure_text("Hello");
  EXPECT_NEAR(m.width, 50.69, 0.01);  // DejaVu Sans advances of H, e, l, l, o at 20 px
  // Letter spacing follows every character, the last one included; "é" written as e and a
  // combining accent is one character.
  ctx.state().letter_spacing = 2;
  EXPECT_NEAR(ctx.measure_text("Hello").width, 50.69 + 10, 0.01);
  EXPECT_NEAR(ctx.measure_text("e\u0301").width - ctx.measure_text("e").width, 0, 0.5);
  ctx.state().letter_spacing = 0;
  ctx.fill_text("Hello", 10, 30);
  EXPECT_GT(total_alpha(im), 50);
  for (int x = 0; x < 120; ++x) EXPECT_EQ(alpha(im, x, 35), 0);  // nothing below the baseline for these letters
  // A slant maps the font's outline in single precision: every point of a slanted glyph
  // moves by exactly a quarter of its height, not by that rounded to 64ths.
  const uint32_t l = font->shape("l", 24).glyphs.at(0).id;
  const Path upright = font->glyph_path(l, 24, Matrix{}, {0, 0});
  const Path slanted = font->glyph_path(l, 24, Matrix{1, 0, -0.25, 1, 0, 0}, {0, 0});
  ASSERT_EQ(upright.points().size(), slanted.points().size());
  for (size_t i = 0; i < upright.points().size(); ++i) {
    EXPECT_EQ(slanted.points()[i].x, upright.points()[i].x - upright.points()[i].y / 4) << i;
    EXPECT_EQ(slanted.points()[i].y, upright.points()[i].y) << i;
  }
  std::string error;
  EXPECT_FALSE(Font::load(std::make_shared<std::vector<uint8_t>>(100, uint8_t{7}), &error));
}

// The ink's box in a drawing: {left, top, right, bottom} in pixels (right and bottom past the end).
std::array<int, 4> ink_box(const Image& im) {
  std::array<int, 4> b{im.width, im.height, 0, 0};
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      if (alpha(im, x, y) > 0) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
  return b;
}

TEST(Canvas, TextCoverageIsCorrectedByTheTableItsColourPicks) {
  // Each channel is cut to eight levels before the luminance is weighed: #663399 picks the
  // same table as #333333, not the one #404040 picks, though its plain luminance (69) is
  // above #404040's. Half-covered pixels of black and white text are as Chromium draws them.
  auto table = [](const char* css) { return detail::text_coverage_table(Paint::solid(*parse_css_colour(css))); };
  EXPECT_EQ(table("#663399"), table("#333333"));
  EXPECT_NE(table("#663399"), table("#404040"));
  EXPECT_EQ(int{table("#000")[128]}, 125);
  EXPECT_EQ(int{table("#fff")[128]}, 143);
  Paint gradient = Paint::linear(0, 0, 80, 0);
  gradient.add_stop(0, *parse_css_colour("#06c"));
  gradient.add_stop(1, *parse_css_colour("#c06"));
  EXPECT_EQ(detail::text_coverage_table(gradient), table("#663399"));
}

TEST(Canvas, TextWeightStyleBaselinesAndRoomFollowTheFontString) {
  const auto font = ui_font();
  ASSERT_TRUE(font);
  struct Drawn {
    double ink;
    std::array<int, 4> box;
    double width;
  };
  auto draw = [&](const char* css, const char* text, TextBaseline baseline = TextBaseline::Alphabetic,
                  double max_width = INFINITY) {
    Image im = surface(200, 60);
    Context ctx(im);
    ctx.set_font(font);
    EXPECT_TRUE(ctx.set_font_string(css)) << css;
    ctx.state().baseline = baseline;
    ctx.fill_text(text, 10, 30, max_width);
    return Drawn{total_alpha(im), ink_box(im), ctx.measure_text(text).width};
  };
  const Drawn regular = draw("24px UI", "Hamburg");
  // Weights from 600 up embolden the regular face; advances stay those of the face.
  for (const char* css : {"bold 24px UI", "600 24px UI", "italic 700 24px UI"}) {
    const Drawn bold = draw(css, "Hamburg");
    EXPECT_GT(bold.ink, regular.ink * 1.2) << css;
    EXPECT_DOUBLE_EQ(bold.width, regular.width) << css;
  }
  EXPECT_NEAR(draw("500 24px UI", "Hamburg").ink, regular.ink, 1);
  // Italic leans right: the top of an upright letter moves right, its foot stays.
  const Drawn upright = draw("24px UI", "l"), slanted = draw("oblique 24px UI", "l");
  EXPECT_GE(slanted.box[2], upright.box[2] + 3);
  EXPECT_LE(std::abs(slanted.box[0] - upright.box[0]), 1);
  // A string without a size changes nothing.
  {
    Image im = surface(4, 4);
    Context ctx(im);
    ASSERT_TRUE(ctx.set_font_string("bold 20px UI"));
    EXPECT_FALSE(ctx.set_font_string("italic UI"));
    EXPECT_EQ(ctx.state().font_weight, 700);
    EXPECT_FALSE(ctx.state().font_italic);
  }
  // Top puts the em box's top (DejaVu: 18.23 px above the baseline at 24 px) on y, so the
  // baseline lands on row 48 and the 17.5 px cap reaches into row 30; bottom puts the em
  // box's foot (5.77 px below) on y, the baseline on row 24.
  EXPECT_EQ(draw("24px UI", "H", TextBaseline::Top).box[1], 30);
  EXPECT_EQ(draw("24px UI", "H", TextBaseline::Bottom).box[3], 24);
  // Text wider than the room is narrowed into it; no room draws nothing.
  EXPECT_LE(draw("24px UI", "Hamburg", TextBaseline::Alphabetic, 50).box[2], 10 + 51);
  EXPECT_EQ(draw("24px UI", "Hamburg", TextBaseline::Alphabetic, 0).ink, 0);
}

TEST(Canvas, TurnedAndScaledGlyphsAreShapedAndPlacedAsChromiumDrawsThem) {
  // Black glyphs whose pixels Chromium draws as listed. Each case failed before by a margin:
  // - a turned glyph is shaped by the text's map held to 1024ths (0.3 rad comes out 0.44 mrad
  //   steeper), which moves the top of an 'o' at 20 px by a fifth of a pixel (old: 202, 72);
  // - a point the font stores on the curve is rounded on its own even where it sits halfway
  //   between its neighbours, unlike one the outline only implies (old: 16, 42, 213, 177);
  // - a composite glyph's component offset is scaled and rounded apart from the component's
  //   points, so an accent sits where the browser's does (old: 185, 207);
  // - a glyph's place is worked out in single precision, so a baseline at 45 under a scale of
  //   1.3 lands at 58.4999978 and rounds to row 58, not 59 (old: 42, 0).
  const auto font = ui_font();
  ASSERT_TRUE(font);
  struct Case {
    const char* name;
    const char* css;
    const char* text;
    double tx, ty, turn, scale, x, y;
    std::vector<std::array<int, 3>> pixels;  // x, y, Chromium's alpha
  };
  const Case cases[] = {
      {"turned 0.3", "20px UI", "o", 50, 60, 0.3, 1, 0, 0, {{59, 51, 142}, {60, 51, 21}, {58, 51, 234}}},
      {"stored point", "80px UI", "o", 50, 60, -1, 1, 0, 0, {{30, 29, 12}, {31, 31, 36}, {31, 32, 207}, {34, 35, 171}}},
      {"composite é", "37px UI", "\u00e9", 50, 60, 0, 1, 0, 0, {{61, 34, 178}}},
      {"composite ç", "37px UI", "\u00e7", 50, 60, 0, 1, 0, 0, {{62, 61, 212}}},
      {"half-pixel baseline", "17px UI", "Op&@", 0, 0, 0, 1.3, 5, 45, {{20, 44, 219}, {26, 46, 255}, {29, 47, 209}}},
  };
  for (const Case& c : cases) {
    Image im = surface(200, 200);
    Context ctx(im);
    ctx.set_font(font);
    ASSERT_TRUE(ctx.set_font_string(c.css));
    ctx.translate(c.tx, c.ty);
    if (c.turn != 0) ctx.rotate(c.turn);
    if (c.scale != 1) ctx.scale(c.scale, c.scale);
    ctx.fill_text(c.text, c.x, c.y);
    for (const auto& [x, y, want] : c.pixels) EXPECT_EQ(alpha(im, x, y), want) << c.name << " at " << x << "," << y;
  }
}

TEST(CanvasScript, RefusesWhatItCannotRunWithTheStep) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"width":10,"height":10,"ops":[["fill"],["frob",1]]})", "Op 2 (\"frob\") is not a method this script format knows."},
      {R"({"width":10,"height":10,"ops":[["arc",1,1,-1,0,1]]})", "Op 1 (\"arc\") has a negative radius."},
      {R"({"width":10,"height":10,"ops":[["moveTo","a",1]]})", "Op 1 (\"moveTo\") needs 2 numbers."},
      {R"({"width":10,"height":10,"ops":[["drawImage","nope",0,0]]})",
       "Op 1 (\"drawImage\") names an image the scene does not have."},
      {R"({"width":10,"height":10,"images":{"a":{"width":2,"height":2,"rgba":"AAAA"}},"ops":[]})",
       "Image \"a\" needs 16 bytes of base64 RGBA."},
      {R"({"width":0,"height":10,"ops":[]})", "The scene’s width and height must be whole numbers of at least 1."},
      {R"([1,2])", "The scene needs a width, a height and a list of ops."},
  };
  for (const Case& c : cases) {
    const auto r = run_script(c.json);
    EXPECT_FALSE(r.ok) << c.json;
    EXPECT_EQ(r.error, c.error) << c.json;
  }
}

TEST(CanvasScript, SharedScenesRunAndDrawSomething) {
  const std::filesystem::path dir = std::filesystem::path(ZARV_CANVAS_SCENES);
  int count = 0;
  ScriptOptions options;
  options.font = ui_font();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const auto r = run_script(text.str(), options);
    ASSERT_TRUE(r.ok) << entry.path() << ": " << r.error;
    EXPECT_GT(total_alpha(r.value), 10) << entry.path();
    ++count;
  }
  EXPECT_GT(count, 5);
}

}  // namespace
}  // namespace zarv::canvas
