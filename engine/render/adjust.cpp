/*
 * Turns effect records into pixel work: "adjust" records become canvas colour filters, "blur"
 * records a blur filter, and every other type a tonal effect computed pixel by pixel on straight
 * RGBA. adjust_region copies the target rectangle aside, runs all pixel effects in record order on
 * one unpremultiplied copy and premultiplies once. It then applies the collected filters in their
 * order and mixes the result with the untouched copy by opacity. Pixel effects therefore run
 * before every filter, wherever they stand in the list.
 */
#include "render/adjust.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "document/colour.h"

namespace zarv::render {

namespace {

// Non-finite numbers such as NaN or infinity take the fallback too.
double num(const Value& v, double fallback) {
  const double n = v.as_number(fallback);
  return std::isfinite(n) ? n : fallback;
}

// Rounding to four places makes 1.00004 exactly 1, so a near-neutral value adds no filter.
double round4(double v) { return std::round(v * 10000) / 10000; }

uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Weighted luma with the 0.299, 0.587 and 0.114 weights, on channels of 0 to 255.
double luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

std::array<uint8_t, 256> levels_table(const Value& e) {
  std::array<uint8_t, 256> t{};
  const double in_black = num(e["inBlack"], 0), in_white = num(e["inWhite"], 1), gamma = num(e["gamma"], 1);
  const double out_black = num(e["outBlack"], 0), out_white = num(e["outWhite"], 1);
  for (int i = 0; i < 256; ++i) {
    // The input range is normalised and clamped to 0..1; the 1e-6 floors keep a collapsed range or
    // zero gamma from dividing by zero. With gamma 2, x = 0.25 becomes 0.5 and, over the default
    // 0..1 output, 127.5, which lround makes 128.
    const double x = std::clamp((i / 255.0 - in_black) / std::max(1e-6, in_white - in_black), 0.0, 1.0);
    t[static_cast<size_t>(i)] =
        clamp_byte((out_black + std::pow(x, 1 / std::max(1e-6, gamma)) * (out_white - out_black)) * 255);
  }
  return t;
}

}  // namespace

std::vector<canvas::Filter> adjust_filters(const Value& e) {
  std::vector<canvas::Filter> out;
  using K = canvas::Filter::Kind;
  // Exposure scales brightness by a power of two: brightness 1 with exposure 1 gives 2.
  const double brightness = round4(num(e["brightness"], 1) * std::pow(2.0, num(e["exposure"], 0)));
  const double contrast = round4(num(e["contrast"], 1)), saturation = round4(num(e["saturation"], 1));
  const double hue = round4(num(e["hue"], 0)), bw = round4(num(e["blackAndWhite"], 0));
  // Negative amounts become 0 and grayscale is held to 0..1, while hue passes as given.
  if (brightness != 1) out.push_back({K::Brightness, std::max(0.0, brightness)});
  if (contrast != 1) out.push_back({K::Contrast, std::max(0.0, contrast)});
  if (saturation != 1) out.push_back({K::Saturate, std::max(0.0, saturation)});
  if (hue != 0) out.push_back({K::HueRotate, hue});
  if (bw != 0) out.push_back({K::Grayscale, std::clamp(bw, 0.0, 1.0)});
  return out;
}

void apply_pixel_effect(const Value& e, uint8_t* px, int64_t n) {
  const std::string& type = e["type"].as_string();
  // Each effect changes only channels 0 to 2, so alpha always keeps its value.
  if (type == "invert") {
    for (int64_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) px[4 * i + k] = static_cast<uint8_t>(255 - px[4 * i + k]);
  } else if (type == "posterize") {
    // The step between output levels: 6 levels give 255 / 5 = 51, so 100 becomes round(1.96) × 51
    // = 102. Fewer than two levels are raised to two, leaving only 0 and 255.
    const double s = 255.0 / (std::max(2.0, std::floor(num(e["levels"], 6))) - 1);
    for (int64_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) px[4 * i + k] = clamp_byte(std::round(std::round(px[4 * i + k] / s) * s));
  } else if (type == "threshold") {
    const double level = num(e["level"], 128);
    for (int64_t i = 0; i < n; ++i) {
      // The 1e-9 lets a luma equal to the level count as bright despite floating-point error.
      const uint8_t g = luma(px + 4 * i) + 1e-9 >= level ? 255 : 0;
      for (int k = 0; k < 3; ++k) px[4 * i + k] = g;
    }
  } else if (type == "levels") {
    const auto t = levels_table(e);
    for (int64_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) px[4 * i + k] = t[px[4 * i + k]];
  } else if (type == "gradientMap") {
    const auto from = document::to_srgb(document::parse_colour(e["from"].is_null() ? Value("#1a1a2e") : e["from"]));
    const auto to = document::to_srgb(document::parse_colour(e["to"].is_null() ? Value("#f5d76e") : e["to"]));
    for (int64_t i = 0; i < n; ++i) {
      const double t = luma(px + 4 * i) / 255;
      for (int k = 0; k < 3; ++k) px[4 * i + k] = clamp_byte(from[static_cast<size_t>(k)] + (to[static_cast<size_t>(k)] - from[static_cast<size_t>(k)]) * t);
    }
  } else if (type == "channelMixer") {
    // A 3 × 4 row-major matrix, identity by default; the fourth column adds an offset in units of
    // 255, and entries the record lacks keep their identity value.
    double m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (size_t k = 0; k < 12 && k < e["matrix"].size(); ++k) m[k] = num(e["matrix"].at(k), m[k]);
    for (int64_t i = 0; i < n; ++i) {
      uint8_t* p = px + 4 * i;
      const double r = p[0], g = p[1], b = p[2];
      p[0] = clamp_byte(m[0] * r + m[1] * g + m[2] * b + 255 * m[3]);
      p[1] = clamp_byte(m[4] * r + m[5] * g + m[6] * b + 255 * m[7]);
      p[2] = clamp_byte(m[8] * r + m[9] * g + m[10] * b + 255 * m[11]);
    }
  } else if (type == "shadowsHighlights") {
    const double sh = std::max(0.0, num(e["shadows"], 0.25)), hi = std::max(0.0, num(e["highlights"], 0.1));
    for (int64_t i = 0; i < n; ++i) {
      uint8_t* p = px + 4 * i;
      // Lift fades quadratically away from the shadows and cut grows toward the highlights: a
      // black pixel with shadows 0.25 gets 255 × 0.25 = 63.75, rounded to 64.
      const double u = luma(p) / 255, lift = sh * (1 - u) * (1 - u), cut = hi * u * u;
      for (int k = 0; k < 3; ++k) p[k] = clamp_byte(p[k] + (255 - p[k]) * lift - p[k] * cut);
    }
  } else if (type == "vibrance") {
    const double amount = num(e["amount"], 0.3);
    for (int64_t i = 0; i < n; ++i) {
      uint8_t* p = px + 4 * i;
      const double mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
      // Less saturated pixels are pushed harder away from their luma: pure red (255, 0, 0) has
      // saturation 1 and stays as it is, while a grey-ish pixel is scaled by up to 1 + amount.
      const double sat = mx == 0 ? 0 : (mx - mn) / mx, f = 1 + amount * (1 - sat), y = luma(p);
      for (int k = 0; k < 3; ++k) p[k] = clamp_byte(y + (p[k] - y) * f);
    }
  }
}

void adjust_region(canvas::Image& image, IRect at, const Value& effects, double scale, double opacity) {
  // Clipped to the image first; an empty rectangle or an opacity of zero or less leaves the image
  // unchanged.
  at = intersect(at, {0, 0, image.width, image.height});
  if (at.empty() || opacity <= 0) return;
  const int64_t n = int64_t{at.w} * at.h;
  canvas::Image region;
  region.width = at.w;
  region.height = at.h;
  region.data.resize(static_cast<size_t>(n * 4));
  for (int32_t y = 0; y < at.h; ++y)
    std::copy_n(image.row(at.y + y) + int64_t{at.x} * 4, at.w * 4, region.row(y));
  // The untouched premultiplied copy that the opacity mix blends back in.
  const std::vector<uint8_t> before = region.data;
  // Pixel effects work on straight colour.
  std::vector<uint8_t> straight(region.data.size());
  bool any_pixel = false;
  std::vector<canvas::Filter> filters;
  for (const auto& e : effects.items()) {
    // Records that are not objects, and hidden ones, are skipped.
    if (!e.is_object() || e["hidden"].is_true()) continue;
    const std::string& type = e["type"].as_string();
    if (type == "adjust") {
      for (const auto& f : adjust_filters(e)) filters.push_back(f);
    } else if (type == "blur") {
      // Kernels are capped so one adjustment cannot stall a frame.
      const double r = std::min(num(e["radius"], 4) * scale, 250.0);
      if (r > 0) filters.push_back({canvas::Filter::Kind::Blur, r});
    } else {
      // Unpremultiplied once, at the first pixel effect, so the effects after it work on the same
      // straight copy; with no pixel effect there is no round trip.
      if (!any_pixel) canvas::unpremultiply(region.data.data(), straight.data(), n);
      any_pixel = true;
      apply_pixel_effect(e, straight.data(), n);
    }
  }
  if (any_pixel) canvas::premultiply(straight.data(), region.data.data(), n);
  for (const auto& f : filters) {
    if (f.kind == canvas::Filter::Kind::Blur) canvas::blur_image(region, f.amount);
    else canvas::apply_colour_filter(region, f);
  }
  // out = in × (1 − opacity) + adjusted × opacity
  const double o = std::clamp(opacity, 0.0, 1.0);
  for (int32_t y = 0; y < at.h; ++y) {
    uint8_t* d = image.row(at.y + y) + int64_t{at.x} * 4;
    const uint8_t* a = region.row(y);
    const uint8_t* b = before.data() + int64_t{y} * at.w * 4;
    // Mixed byte by byte on premultiplied values: a byte of 100 before and 200 after, at opacity
    // 0.25, gives 75 + 50 = 125.
    for (int32_t i = 0; i < at.w * 4; ++i) d[i] = clamp_byte(b[i] * (1 - o) + a[i] * o);
  }
}

}  // namespace zarv::render
