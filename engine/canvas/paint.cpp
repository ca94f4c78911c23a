// Colours, gradients, patterns and image sampling.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "canvas/internal.h"

namespace zarv::canvas {

namespace {

struct NamedColour {
  const char* name;
  uint32_t rgb;
};
constexpr NamedColour kNamed[] = {
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32}
};

std::string lower_trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string s(text.substr(b, e - b));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Splits the inside of rgb()/hsl() on commas, or on spaces with an optional "/ alpha".
bool split_args(std::string_view inside, std::vector<std::string>& out) {
  std::string cur;
  bool commas = inside.find(',') != std::string_view::npos;
  auto push = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  for (char c : inside) {
    if (c == ',' ) {
      if (!commas) return false;
      if (cur.empty()) return false;
      push();
    } else if (c == '/') {
      if (commas) return false;
      push();
      out.push_back("/");
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (!commas) push();
    } else {
      cur += c;
    }
  }
  push();
  if (commas) return true;
  // Space form: a b c [/ alpha]
  if (out.size() == 5 && out[3] == "/") {
    out.erase(out.begin() + 3);
    return true;
  }
  return out.size() == 3;
}

bool parse_number(const std::string& s, double& v, bool& percent) {
  percent = !s.empty() && s.back() == '%';
  const std::string body = percent ? s.substr(0, s.size() - 1) : s;
  if (body.empty()) return false;
  char* end = nullptr;
  v = std::strtod(body.c_str(), &end);
  return end == body.c_str() + body.size() && std::isfinite(v);
}

bool parse_alpha(const std::string& s, float& a) {
  double v;
  bool pct;
  if (!parse_number(s, v, pct)) return false;
  if (pct) v /= 100;
  a = static_cast<float>(std::clamp(v, 0.0, 1.0));
  return true;
}

float hue_to_rgb(float m1, float m2, float h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
  if (h * 2 < 1) return m2;
  if (h * 3 < 2) return m1 + (m2 - m1) * (2.f / 3 - h) * 6;
  return m1;
}

}  // namespace

std::optional<Colour> parse_css_colour(std::string_view text) {
  const std::string s = lower_trim(text);
  if (s.empty()) return std::nullopt;
  if (s[0] == '#') {
    const std::string h = s.substr(1);
    for (char c : h)
      if (hex_digit(c) < 0) return std::nullopt;
    auto d = [&](size_t i) { return hex_digit(h[i]); };
    Colour c;
    if (h.size() == 3 || h.size() == 4) {
      c.r = d(0) * 17 / 255.f;
      c.g = d(1) * 17 / 255.f;
      c.b = d(2) * 17 / 255.f;
      c.a = h.size() == 4 ? d(3) * 17 / 255.f : 1.f;
      return c;
    }
    if (h.size() == 6 || h.size() == 8) {
      c.r = (d(0) * 16 + d(1)) / 255.f;
      c.g = (d(2) * 16 + d(3)) / 255.f;
      c.b = (d(4) * 16 + d(5)) / 255.f;
      c.a = h.size() == 8 ? (d(6) * 16 + d(7)) / 255.f : 1.f;
      return c;
    }
    return std::nullopt;
  }
  if (s == "transparent") return Colour{0, 0, 0, 0};
  const size_t open = s.find('(');
  if (open == std::string::npos) {
    const auto* it = std::lower_bound(std::begin(kNamed), std::end(kNamed), s,
                                      [](const NamedColour& n, const std::string& key) { return key.compare(n.name) > 0; });
    if (it == std::end(kNamed) || s != it->name) return std::nullopt;
    return Colour{((it->rgb >> 16) & 255) / 255.f, ((it->rgb >> 8) & 255) / 255.f, (it->rgb & 255) / 255.f, 1.f};
  }
  if (s.back() != ')') return std::nullopt;
  std::string fn = s.substr(0, open);
  while (!fn.empty() && std::isspace(static_cast<unsigned char>(fn.back()))) fn.pop_back();
  std::vector<std::string> args;
  if (!split_args(std::string_view(s).substr(open + 1, s.size() - open - 2), args)) return std::nullopt;
  if (args.size() != 3 && args.size() != 4) return std::nullopt;
  Colour c;
  c.a = 1;
  if (args.size() == 4 && !parse_alpha(args[3], c.a)) return std::nullopt;
  if (fn == "rgb" || fn == "rgba") {
    float* out[3] = {&c.r, &c.g, &c.b};
    for (int i = 0; i < 3; ++i) {
      double v;
      bool pct;
      if (!parse_number(args[i], v, pct)) return std::nullopt;
      // Channels are rounded to bytes, as the canvas stores them.
      v = pct ? v * 255 / 100 : v;
      *out[i] = static_cast<float>(std::round(std::clamp(v, 0.0, 255.0)) / 255.0);
    }
    return c;
  }
  if (fn == "hsl" || fn == "hsla") {
    double hue, sat, light;
    bool pct;
    std::string hs = args[0];
    double unit = 1;
    if (hs.size() > 3 && hs.compare(hs.size() - 3, 3, "deg") == 0) hs.resize(hs.size() - 3);
    else if (hs.size() > 4 && hs.compare(hs.size() - 4, 4, "turn") == 0) { hs.resize(hs.size() - 4); unit = 360; }
    else if (hs.size() > 3 && hs.compare(hs.size() - 3, 3, "rad") == 0) { hs.resize(hs.size() - 3); unit = 180 / 3.14159265358979323846; }
    if (!parse_number(hs, hue, pct) || pct) return std::nullopt;
    if (!parse_number(args[1], sat, pct) || !pct) return std::nullopt;
    if (!parse_number(args[2], light, pct) || !pct) return std::nullopt;
    hue = std::fmod(hue * unit, 360.0);
    if (hue < 0) hue += 360;
    const float h = static_cast<float>(hue / 360), sl = static_cast<float>(std::clamp(sat / 100, 0.0, 1.0));
    const float l = static_cast<float>(std::clamp(light / 100, 0.0, 1.0));
    const float m2 = l <= 0.5f ? l * (sl + 1) : l + sl - l * sl;
    const float m1 = l * 2 - m2;
    c.r = std::round(hue_to_rgb(m1, m2, h + 1.f / 3) * 255) / 255;
    c.g = std::round(hue_to_rgb(m1, m2, h) * 255) / 255;
    c.b = std::round(hue_to_rgb(m1, m2, h - 1.f / 3) * 255) / 255;
    return c;
  }
  return std::nullopt;
}

Paint Paint::solid(Colour c) {
  Paint p;
  p.colour = c;
  return p;
}

Paint Paint::linear(double x0, double y0, double x1, double y1) {
  Paint p;
  p.kind = Kind::Linear;
  p.coords = {x0, y0, x1, y1, 0, 0};
  return p;
}

Paint Paint::radial(double x0, double y0, double r0, double x1, double y1, double r1) {
  Paint p;
  p.kind = Kind::Radial;
  p.coords = {x0, y0, r0, x1, y1, r1};
  return p;
}

Paint Paint::pattern(std::shared_ptr<const Image> image, Repetition repetition) {
  Paint p;
  p.kind = Kind::Pattern;
  p.image = std::move(image);
  p.repetition = repetition;
  return p;
}

void Paint::add_stop(double offset, Colour c) {
  if (!(offset >= 0 && offset <= 1)) return;
  // Stop colours are kept as bytes, alpha too, as the canvas keeps them: a gradient from
  // alpha 0.9 starts at 230/255, not at 229.5/255.
  c.a = std::round(std::clamp(c.a, 0.f, 1.f) * 255.f) / 255.f;
  GradientStop s{offset, c};
  // After every stop at the same offset, so the later one takes over past it.
  auto it = std::upper_bound(stops.begin(), stops.end(), offset,
                             [](double o, const GradientStop& st) { return o < st.offset; });
  stops.insert(it, s);
}

namespace detail {

std::array<uint8_t, 4> premultiplied(const Colour& c, double alpha) {
  const float a = static_cast<float>(std::clamp(static_cast<double>(c.a) * alpha, 0.0, 1.0));
  return {to_byte(c.r * a), to_byte(c.g * a), to_byte(c.b * a), to_byte(a)};
}

namespace {

class SolidShader final : public Shader {
 public:
  explicit SolidShader(std::array<uint8_t, 4> c) {
    is_solid = true;
    solid = c;
  }
  void row(int32_t, int32_t, int32_t n, uint8_t* out) override {
    for (int32_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, solid.data(), 4);
  }
};

// Gradient colours are mixed unpremultiplied between stops, then premultiplied.
class GradientShader final : public Shader {
 public:
  GradientShader(const Paint& p, const Matrix& inv) : p_(p), inv_(inv) {
    const auto& k = p.coords;
    if (p.kind == Paint::Kind::Radial) {
      cdx_ = k[3] - k[0];
      cdy_ = k[4] - k[1];
      dr_ = k[5] - k[2];
      a_ = cdx_ * cdx_ + cdy_ * cdy_ - dr_ * dr_;
    }
    // Each span between stops as colour = bias + t × scale; a span of zero width (a hard
    // stop) takes its right-hand colour at its offset, as a span ending there gives it.
    const auto& st = p.stops;
    for (size_t i = 1; i < st.size(); ++i) {
      Span sp;
      sp.lo = st[i - 1].offset;
      sp.hi = st[i].offset;
      const float ca[4] = {st[i - 1].colour.r, st[i - 1].colour.g, st[i - 1].colour.b, st[i - 1].colour.a};
      const float cb[4] = {st[i].colour.r, st[i].colour.g, st[i].colour.b, st[i].colour.a};
      // In single precision, as the canvas holds its stops (stops closer than a float step
      // apart are a hard stop).
      const float lo = static_cast<float>(sp.lo), w = static_cast<float>(sp.hi) - lo;
      for (int c = 0; c < 4; ++c) {
        const float scale = w > 0 ? (cb[c] - ca[c]) / w : 0.f;
        const float shift = scale * lo;
        sp.scale[c] = scale;
        sp.bias[c] = w > 0 ? ca[c] - shift : cb[c];
      }
      spans_.push_back(sp);
    }
    if (p.kind == Paint::Kind::Linear) {
      // t = ((u − p0) · g) / |g|² in user space, then through the inverse transform, kept in
      // single precision as the canvas keeps its gradient matrix.
      const double gx = k[2] - k[0], gy = k[3] - k[1], len2 = gx * gx + gy * gy;
      const double ux = gx / len2, uy = gy / len2, uc = -(k[0] * gx + k[1] * gy) / len2;
      tx_ = static_cast<float>(ux * inv.a + uy * inv.b);
      ty_ = static_cast<float>(ux * inv.c + uy * inv.d);
      tc_ = static_cast<float>(ux * inv.e + uy * inv.f + uc);
    }
    const Colour& f = st.front().colour;
    const Colour& l = st.back().colour;
    first_ = {f.r, f.g, f.b, f.a};
    last_ = {l.r, l.g, l.b, l.a};
  }

  void row(int32_t x, int32_t y, int32_t n, uint8_t* out) override {
    float f[4 * 64];
    for (int32_t i = 0; i < n; i += 64) {
      const int32_t m = std::min<int32_t>(64, n - i);
      row_float(x + i, y, m, f);
      for (int32_t j = 0; j < m; ++j)
        for (int c = 0; c < 4; ++c) out[4 * (i + j) + c] = to_byte(f[(j & ~3) * 4 + c * 4 + (j & 3)]);
    }
  }

  // Colours are dithered by an 8 × 8 ordered pattern of less than half a byte step either
  // way, as Chromium's canvas dithers gradients: long soft ramps show no bands, and exact
  // colours (0, full alpha) stay exact.
  bool row_float(int32_t x, int32_t y, int32_t n, float* out) override {
    const bool linear = p_.kind == Paint::Kind::Linear;
    // Each product is exact in double, so one rounding to float per step is a fused
    // multiply-add, as the canvas evaluates its gradient position.
    const float row_c = static_cast<float>(static_cast<double>(static_cast<float>(y) + 0.5f) * ty_ + tc_);
    size_t span = 0;
    for (int32_t i = 0; i < n; ++i) {
      float* o = out + (i & ~3) * 4 + (i & 3);
      double t;
      bool ok = true;
      if (linear) t = static_cast<float>(static_cast<double>(static_cast<float>(x + i) + 0.5f) * tx_ + row_c);
      else ok = radial_t(inv_.apply({x + i + 0.5, y + 0.5}), t);
      if (!ok || !std::isfinite(t)) {
        o[0] = o[4] = o[8] = o[12] = 0.f;
        continue;
      }
      float c[4];
      if (spans_.empty() || t <= spans_.front().lo) {
        std::memcpy(c, first_.data(), sizeof c);
      } else if (t >= spans_.back().hi) {
        std::memcpy(c, last_.data(), sizeof c);
      } else {
        // The first span with lo < t ≤ hi; neighbouring pixels mostly stay in one.
        if (!(spans_[span].lo < t && t <= spans_[span].hi)) {
          span = 0;
          while (span + 1 < spans_.size() && !(t <= spans_[span].hi)) ++span;
        }
        const Span& sp = spans_[span];
        const double tf = static_cast<float>(t);
        for (int q = 0; q < 4; ++q) c[q] = static_cast<float>(tf * sp.scale[q] + sp.bias[q]);
      }
      const float a = std::clamp(c[3], 0.f, 1.f);
      const double d = dither(x + i, y);
      o[0] = std::clamp(static_cast<float>(d * kDitherRate + c[0] * a), 0.f, a);
      o[4] = std::clamp(static_cast<float>(d * kDitherRate + c[1] * a), 0.f, a);
      o[8] = std::clamp(static_cast<float>(d * kDitherRate + c[2] * a), 0.f, a);
      o[12] = a;
    }
    return true;
  }

 private:
  struct Span {
    double lo = 0, hi = 0;
    float bias[4]{}, scale[4]{};
  };

  // The pattern's entry for (x, y): the bits of x and x ^ y interleaved into 0-63, centred
  // on zero, in byte steps (kDitherRate scales it to colour).
  static float dither(int32_t x, int32_t y) {
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y) ^ ux;
    const uint32_t m = (uy & 1) << 5 | (ux & 1) << 4 | (uy & 2) << 2 | (ux & 2) << 1 | (uy & 4) >> 1 | (ux & 4) >> 2;
    return static_cast<float>(m) * (2.f / 128.f) - 63.f / 128.f;
  }
  static constexpr float kDitherRate = 1.f / 255.f;

  // The largest ω whose circle passes through the point with a radius not below zero.
  bool radial_t(Point u, double& t) const {
    const auto& k = p_.coords;
    const double pdx = u.x - k[0], pdy = u.y - k[1], r0 = k[2];
    const double b = pdx * cdx_ + pdy * cdy_ + r0 * dr_;
    const double c = pdx * pdx + pdy * pdy - r0 * r0;
    if (std::abs(a_) < 1e-12) {
      if (b == 0) return false;
      t = c / (2 * b);
      return r0 + t * dr_ >= 0;
    }
    const double disc = b * b - a_ * c;
    if (disc < 0) return false;
    const double sq = std::sqrt(disc);
    const double w1 = (b + sq) / a_, w2 = (b - sq) / a_;
    const double hi = std::max(w1, w2), lo = std::min(w1, w2);
    if (r0 + hi * dr_ >= 0) {
      t = hi;
      return true;
    }
    if (r0 + lo * dr_ >= 0) {
      t = lo;
      return true;
    }
    return false;
  }

  Paint p_;
  Matrix inv_;
  std::vector<Span> spans_;
  std::array<float, 4> first_{}, last_{};
  double cdx_ = 0, cdy_ = 0, dr_ = 0, a_ = 0;
  float tx_ = 0, ty_ = 0, tc_ = 0;
};

// Samples an image the way Chromium's canvas does for each smoothing setting:
//  - off: the nearest texel;
//  - "low": bilinear with weights in sixteenths, truncated, as its fast path for 8-bit images;
//  - "medium" (and "high" when shrinking either way): bilinear between the two nearest levels of
//    a chain of halved images, the level picked half a step sharper than the scale says;
//  - "high" when enlarging both ways: the Mitchell–Netravali cubic (B = C = ⅓).
// Filtering reads texels beyond a drawImage source rectangle where the image has them; the
// image's own edges clamp (or wrap, or fade for patterns that do not repeat).
class ImageShader final : public Shader {
 public:
  ImageShader(const Image& image, const ImageSampling& s) : s_(s) {
    levels_.push_back(&image);
    sources_.push_back(s.source);
    const Matrix& m = s.device_to_image;
    // Texels crossed by one device pixel along the image's most squeezed direction.
    const double footprint = m.max_scale();
    if (!s.smoothing || s.quality == Smoothing::Nearest) {
      mode_ = Mode::Nearest;
    } else if (s.quality == Smoothing::Low) {
      mode_ = m.b == 0 && m.c == 0 ? Mode::Sixteenths : Mode::Linear;
      // Upright, Chromium inverts its single-precision forward matrix itself; the rounding of
      // that inverse decides on which side of a texel boundary an exact hit falls.
      const auto fwd = m.inverse();
      if (mode_ == Mode::Sixteenths && fwd && fwd->a != 0 && fwd->d != 0 && std::abs(fwd->a) < 1e30 &&
          std::abs(fwd->d) < 1e30 && std::abs(fwd->e) < 1e30 && std::abs(fwd->f) < 1e30) {
        fm_[0] = 1.0f / static_cast<float>(fwd->a);
        fm_[3] = 1.0f / static_cast<float>(fwd->d);
        fm_[4] = -static_cast<float>(fwd->e) * fm_[0];
        fm_[5] = -static_cast<float>(fwd->f) * fm_[3];
      } else {
        fm_[0] = static_cast<float>(std::clamp(m.a, -1e30, 1e30));
        fm_[3] = static_cast<float>(std::clamp(m.d, -1e30, 1e30));
        fm_[4] = static_cast<float>(std::clamp(m.e, -1e30, 1e30));
        fm_[5] = static_cast<float>(std::clamp(m.f, -1e30, 1e30));
      }
    } else if (s.quality == Smoothing::High && footprint < 1 - 1e-9) {
      mode_ = Mode::Cubic;
    } else {
      mode_ = Mode::Linear;
      if (footprint > 0 && std::isfinite(footprint)) build_levels(image, std::log2(footprint) - 0.5);
    }
    // A whole-pixel offset samples texel centres exactly in every mode: layers composited back
    // where they were drawn take this path.
    shift_ = lod_ == 0 && m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && std::abs(m.e) < 1e9 && std::abs(m.f) < 1e9 &&
             m.e == std::floor(m.e) && m.f == std::floor(m.f);
  }

  void row(int32_t x, int32_t y, int32_t n, uint8_t* out) override {
    if (shift_) return shifted_row(x, y, n, out);
    const Matrix& m = s_.device_to_image;
    for (int32_t i = 0; i < n; ++i) {
      uint8_t* o = out + 4 * i;
      if (mode_ == Mode::Nearest) {
        nearest(m.apply({x + i + 0.5, y + 0.5}), o);
      } else if (mode_ == Mode::Sixteenths) {
        // Upright: Chromium maps the run's first pixel centre through a single-precision
        // matrix, then steps along the row in 32.32 fixed point.
        if (i == 0) {
          const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
          float ux = static_cast<float>(cx * fm_[0]) + fm_[4];
          float uy = static_cast<float>(cy * fm_[3]) + fm_[5];
          run_ok_ = std::abs(ux) < 1e6f && std::abs(uy) < 1e6f && std::abs(fm_[0]) < 1e6f;
          if (!run_ok_) ux = uy = 0;
          run_x_ = static_cast<int64_t>(static_cast<double>(ux) * 4294967296.0) - (int64_t{1} << 31);
          run_y_ = (static_cast<int64_t>(static_cast<double>(uy) * 4294967296.0) >> 16) - 32768;
          step_x_ = run_ok_ ? static_cast<int64_t>(static_cast<double>(fm_[0]) * 4294967296.0) : 0;
        }
        if (run_ok_) sixteenths_fixed(run_x_ >> 16, run_y_, o);
        else o[0] = o[1] = o[2] = o[3] = 0;
        // Wrapping like the fixed-point original, without signed overflow.
        run_x_ = static_cast<int64_t>(static_cast<uint64_t>(run_x_) + static_cast<uint64_t>(step_x_));
      } else {
        // A turned image takes Chromium's general path even at "low": exact bilinear.
        const Point u = m.apply({x + i + 0.5, y + 0.5});
        float px[4];
        if (mode_ == Mode::Cubic) {
          cubic(u, px);
        } else if (lod_ > 0) {
          bilinear(upper_, u, px);
          if (lower_weight_ > 0) {
            float b[4];
            bilinear(upper_ + 1, u, b);
            for (int c = 0; c < 4; ++c) px[c] += (b[c] - px[c]) * lower_weight_;
          }
        } else {
          bilinear(0, u, px);
        }
        const float a = std::clamp(px[3], 0.f, 255.f);
        for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::clamp(px[c], 0.f, a) + 0.5f);
        o[3] = static_cast<uint8_t>(a + 0.5f);
      }
      // Premultiplied colour never exceeds its alpha.
      for (int c = 0; c < 3; ++c) o[c] = std::min(o[c], o[3]);
    }
  }

 private:
  enum class Mode : uint8_t { Nearest, Sixteenths, Linear, Cubic };

  // Levels 1, 2, … halve the one before, rounding sizes down; each level texel is a box (even
  // sizes) or a 1-2-1 tent (odd sizes) of the level above, truncated, as Chromium builds them.
  void build_levels(const Image& image, double lod) {
    if (!(lod > 0)) return;
    const int upper = static_cast<int>(std::floor(lod));
    const Image* cur = &image;
    const bool whole = s_.source.x == 0 && s_.source.y == 0 && s_.source.w == image.width && s_.source.h == image.height;
    for (int l = 1; l <= upper + 1 && (cur->width > 1 || cur->height > 1); ++l) {
      owned_.push_back(std::make_unique<Image>(halve(*cur)));
      cur = owned_.back().get();
      levels_.push_back(cur);
      const IRect& p = sources_.back();
      IRect src = whole ? IRect{0, 0, cur->width, cur->height}
                        : IRect{p.x / 2, p.y / 2, std::max(1, (p.x + p.w + 1) / 2 - p.x / 2),
                                std::max(1, (p.y + p.h + 1) / 2 - p.y / 2)};
      sources_.push_back(src);
    }
    // Past the smallest level there is nothing finer to pick.
    const int last = static_cast<int>(levels_.size()) - 1;
    if (upper > last) {
      upper_ = last;
      lower_weight_ = 0;
    } else {
      upper_ = upper;
      lower_weight_ = upper + 1 <= last ? static_cast<float>(lod - upper) : 0.f;
    }
    lod_ = lod;
  }

  void shifted_row(int32_t x, int32_t y, int32_t n, uint8_t* out) const {
    const int64_t ix0 = int64_t{x} + static_cast<int64_t>(s_.device_to_image.e);
    const int64_t iy = int64_t{y} + static_cast<int64_t>(s_.device_to_image.f);
    const IRect& src = sources_[0];
    const Image* im = levels_[0];
    // The run that lies inside the source is copied as it is; only the ends go through the
    // wrap rules.
    int64_t lo = std::clamp<int64_t>(int64_t{src.x} - ix0, 0, n);
    int64_t hi = std::clamp<int64_t>(int64_t{src.x} + src.w - ix0, lo, n);
    const bool row_inside = iy >= src.y && iy < int64_t{src.y} + src.h && iy >= 0 && iy < im->height && src.x >= 0 &&
                            int64_t{src.x} + src.w <= im->width;
    if (!row_inside) lo = hi = 0;
    if (hi > lo) {
      std::memcpy(out + 4 * lo, im->row(static_cast<int32_t>(iy)) + (ix0 + lo) * 4, static_cast<size_t>(hi - lo) * 4);
    }
    for (int64_t i = 0; i < n; ++i) {
      uint8_t* o = out + 4 * i;
      if (i >= lo && i < hi) {
        i = hi - 1;
        continue;
      }
      const uint8_t* p = nullptr;
      if (texel(0, ix0 + i, iy, p)) std::memcpy(o, p, 4);
      else o[0] = o[1] = o[2] = o[3] = 0;
    }
    // Premultiplied colour never exceeds its alpha.
    for (int32_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) out[4 * i + c] = std::min(out[4 * i + c], out[4 * i + 3]);
  }

  static Image halve(const Image& im) {
    Image r;
    r.width = std::max(1, im.width / 2);
    r.height = std::max(1, im.height / 2);
    r.data.resize(static_cast<size_t>(int64_t{r.width} * r.height * 4));
    // Taps and weights along one axis: one texel (size 1), a pair (even), or 1-2-1 (odd).
    auto taps = [](int32_t size, int32_t& count, const uint32_t*& w) {
      static constexpr uint32_t kOne[] = {1}, kPair[] = {1, 1}, kTent[] = {1, 2, 1};
      if (size == 1) { count = 1; w = kOne; }
      else if (size % 2 == 0) { count = 2; w = kPair; }
      else { count = 3; w = kTent; }
    };
    int32_t nx = 0, ny = 0;
    const uint32_t *wx = nullptr, *wy = nullptr;
    taps(im.width, nx, wx);
    taps(im.height, ny, wy);
    uint32_t total = 0;
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) total += wx[i] * wy[j];
    const int shift = total == 1 ? 0 : total == 2 ? 1 : total == 4 ? 2 : total == 8 ? 3 : 4;
    for (int32_t y = 0; y < r.height; ++y) {
      for (int32_t x = 0; x < r.width; ++x) {
        uint32_t sum[4] = {0, 0, 0, 0};
        for (int32_t j = 0; j < ny; ++j) {
          const uint8_t* row = im.row(std::min(im.height - 1, 2 * y + j));
          for (int32_t i = 0; i < nx; ++i) {
            const uint8_t* p = row + 4 * std::min(im.width - 1, 2 * x + i);
            const uint32_t w = wx[i] * wy[j];
            for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
          }
        }
        for (int c = 0; c < 4; ++c) r.row(y)[4 * x + c] = static_cast<uint8_t>(sum[c] >> shift);
      }
    }
    return r;
  }

  // Texel (ix, iy) at `level` under the wrap rules; false when it is transparent.
  bool texel(int level, int64_t ix, int64_t iy, const uint8_t*& p) const {
    const IRect& src = sources_[static_cast<size_t>(level)];
    if (!wrap(ix, src.x, src.w, s_.wrap_x) || !wrap(iy, src.y, src.h, s_.wrap_y)) return false;
    const Image* im = levels_[static_cast<size_t>(level)];
    ix = std::clamp<int64_t>(ix, 0, im->width - 1);
    iy = std::clamp<int64_t>(iy, 0, im->height - 1);
    p = im->row(static_cast<int32_t>(iy)) + ix * 4;
    return true;
  }

  static bool wrap(int64_t& i, int32_t start, int32_t size, Wrap w) {
    const int64_t rel = i - start;
    switch (w) {
      case Wrap::Clamp: i = start + std::clamp<int64_t>(rel, 0, size - 1); return true;
      case Wrap::Repeat: {
        int64_t m = rel % size;
        if (m < 0) m += size;
        i = start + m;
        return true;
      }
      case Wrap::Decal: return rel >= 0 && rel < size;
    }
    return false;
  }

  void nearest(Point u, uint8_t* o) const {
    const uint8_t* p = nullptr;
    const double fx = std::floor(u.x), fy = std::floor(u.y);
    if (!(std::abs(fx) < 1e9 && std::abs(fy) < 1e9) ||
        !texel(0, static_cast<int64_t>(fx), static_cast<int64_t>(fy), p)) {
      o[0] = o[1] = o[2] = o[3] = 0;
      return;
    }
    std::memcpy(o, p, 4);
  }

  // Bilinear on 16.16 fixed-point positions (less half a texel) with 4-bit weights; the sum
  // of the four weighted texels (weights total 256) is truncated.
  void sixteenths_fixed(int64_t fx, int64_t fy, uint8_t* o) const {
    o[0] = o[1] = o[2] = o[3] = 0;
    const int64_t ix = fx >> 16, iy = fy >> 16;
    const uint32_t sx = static_cast<uint32_t>((fx >> 12) & 15), sy = static_cast<uint32_t>((fy >> 12) & 15);
    const uint32_t w[4] = {(16 - sx) * (16 - sy), sx * (16 - sy), (16 - sx) * sy, sx * sy};
    const int64_t xs[4] = {ix, ix + 1, ix, ix + 1}, ys[4] = {iy, iy, iy + 1, iy + 1};
    uint32_t sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const uint8_t* p = nullptr;
      if (w[k] == 0 || !texel(0, xs[k], ys[k], p)) continue;
      for (int c = 0; c < 4; ++c) sum[c] += p[c] * w[k];
    }
    for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>(sum[c] >> 8);
  }

  void bilinear(int level, Point u, float* px) const {
    const Image* im = levels_[static_cast<size_t>(level)];
    // A level's texels span the image in proportion to its (rounded down) size.
    const double kx = level == 0 ? 1.0 : static_cast<double>(im->width) / levels_[0]->width;
    const double ky = level == 0 ? 1.0 : static_cast<double>(im->height) / levels_[0]->height;
    const double sx = u.x * kx - 0.5, sy = u.y * ky - 0.5;
    const double fx = std::floor(sx), fy = std::floor(sy);
    px[0] = px[1] = px[2] = px[3] = 0;
    if (!(std::abs(fx) < 1e9 && std::abs(fy) < 1e9)) return;
    const float wx = static_cast<float>(sx - fx), wy = static_cast<float>(sy - fy);
    const int64_t ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
    const float w[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
    const int64_t xs[4] = {ix, ix + 1, ix, ix + 1}, ys[4] = {iy, iy, iy + 1, iy + 1};
    for (int k = 0; k < 4; ++k) {
      const uint8_t* p = nullptr;
      if (w[k] == 0 || !texel(level, xs[k], ys[k], p)) continue;
      for (int c = 0; c < 4; ++c) px[c] += p[c] * w[k];
    }
  }

  // Mitchell–Netravali weights for the four taps around a sample t ∈ [0, 1) past the second.
  static void mitchell(float t, float* w) {
    const float t2 = t * t, t3 = t2 * t;
    w[0] = (-7 * t3 + 15 * t2 - 9 * t + 1) / 18;
    w[1] = (21 * t3 - 36 * t2 + 16) / 18;
    w[2] = (-21 * t3 + 27 * t2 + 9 * t + 1) / 18;
    w[3] = (7 * t3 - 6 * t2) / 18;
  }

  void cubic(Point u, float* px) const {
    px[0] = px[1] = px[2] = px[3] = 0;
    const double sx = u.x - 0.5, sy = u.y - 0.5;
    const double fx = std::floor(sx), fy = std::floor(sy);
    if (!(std::abs(fx) < 1e9 && std::abs(fy) < 1e9)) return;
    float wx[4], wy[4];
    mitchell(static_cast<float>(sx - fx), wx);
    mitchell(static_cast<float>(sy - fy), wy);
    const int64_t ix = static_cast<int64_t>(fx) - 1, iy = static_cast<int64_t>(fy) - 1;
    for (int j = 0; j < 4; ++j) {
      float rowsum[4] = {0, 0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        const uint8_t* p = nullptr;
        if (!texel(0, ix + i, iy + j, p)) continue;
        for (int c = 0; c < 4; ++c) rowsum[c] += p[c] * wx[i];
      }
      for (int c = 0; c < 4; ++c) px[c] += rowsum[c] * wy[j];
    }
  }

  ImageSampling s_;
  Mode mode_ = Mode::Nearest;
  bool shift_ = false;
  std::vector<const Image*> levels_;
  std::vector<IRect> sources_;
  std::vector<std::unique_ptr<Image>> owned_;
  double lod_ = 0;
  int upper_ = 0;
  float lower_weight_ = 0;
  float fm_[6] = {};  // the single-precision inverse (a, b, c, d, e, f) for "low"
  int64_t run_x_ = 0, run_y_ = 0, step_x_ = 0;
  bool run_ok_ = false;
};
}  // namespace

std::unique_ptr<Shader> make_paint_shader(const Paint& paint, const Matrix& ctm, bool smoothing, Smoothing quality) {
  const auto inv = ctm.inverse();
  switch (paint.kind) {
    case Paint::Kind::Solid: return std::make_unique<SolidShader>(premultiplied(paint.colour));
    case Paint::Kind::Linear:
    case Paint::Kind::Radial: {
      const auto& k = paint.coords;
      const bool degenerate = paint.kind == Paint::Kind::Linear
                                  ? (k[0] == k[2] && k[1] == k[3])
                                  : (k[0] == k[3] && k[1] == k[4] && k[2] == k[5]);
      if (!inv || paint.stops.empty() || degenerate) return std::make_unique<SolidShader>(std::array<uint8_t, 4>{});
      return std::make_unique<GradientShader>(paint, *inv);
    }
    case Paint::Kind::Pattern: {
      if (!inv || !paint.image || paint.image->width <= 0 || paint.image->height <= 0)
        return std::make_unique<SolidShader>(std::array<uint8_t, 4>{});
      const auto unpattern = paint.pattern_transform.inverse();
      if (!unpattern) return std::make_unique<SolidShader>(std::array<uint8_t, 4>{});
      ImageSampling s;
      s.device_to_image = *unpattern * *inv;
      s.source = {0, 0, paint.image->width, paint.image->height};
      const bool rx = paint.repetition == Repetition::Repeat || paint.repetition == Repetition::RepeatX;
      const bool ry = paint.repetition == Repetition::Repeat || paint.repetition == Repetition::RepeatY;
      s.wrap_x = rx ? Wrap::Repeat : Wrap::Decal;
      s.wrap_y = ry ? Wrap::Repeat : Wrap::Decal;
      s.smoothing = smoothing;
      s.quality = quality;
      return std::make_unique<ImageShader>(*paint.image, s);
    }
  }
  return std::make_unique<SolidShader>(std::array<uint8_t, 4>{});
}

std::unique_ptr<Shader> make_image_shader(const Image& image, const ImageSampling& sampling) {
  return std::make_unique<ImageShader>(image, sampling);
}

}  // namespace detail
}  // namespace zarv::canvas
