/*
 * Validates, converts and formats colours in five spaces: srgb, cmyk, lab, gray and spot. clamped
 * is the common gate that the constructors, parse_colour, to_value, to_srgb and to_hex all go
 * through: it sets the component count of the space, rounds integer spaces, clamps to the space's
 * ranges, defaults a non-finite alpha or tint to 1 and keeps `ref` only on spot colours. Strings
 * are read as hex or CSS rgb()/rgba(). Output is an 8-bit sRGB triple, a record, "#rrggbb" or an
 * rgba() string, with Lab going through a matrix derived at compile time.
 */
#include "document/colour.h"

#include <double-conversion/double-conversion.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/number_format.h"

namespace zarv::document {
namespace {

// Math.round: halves go up, including the values just under a half that floor(x + 0.5)
// would push over. Adding 0 turns -0 into 0 so a stored component never reads "-0".
double js_round(double x) {
  const double down = std::floor(x);
  return (x - down >= 0.5 ? down + 1 : down) + 0.0;
}

double finite_or(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

// A non-finite value becomes 0 before clamping, and adding 0 turns -0 into 0.
double clamp_to(double x, double lo, double hi) { return std::min(hi, std::max(lo, finite_or(x, 0))) + 0.0; }

// Rounds before clamping, so 255.4 becomes 255 and -3 becomes 0.
double byte_of(double x) { return clamp_to(js_round(finite_or(x, 0)), 0, 255); }

struct SpaceRange {
  std::string_view space;
  size_t count;
  bool integers;
  std::array<double, 4> lo, hi;
};

// Per space: the component count, whether components are rounded to whole numbers, and lower and
// upper bounds per component, with slots past the count unused. srgb and spot run 0 to 255, cmyk 0
// to 1, lab L 0 to 100 with a and b from -128 to 127, and gray is one level from 0 to 255.
constexpr std::array<SpaceRange, 5> kSpaces = {{
    {"srgb", 3, true, {0, 0, 0, 0}, {255, 255, 255, 0}},
    {"cmyk", 4, false, {0, 0, 0, 0}, {1, 1, 1, 1}},
    {"lab", 3, false, {0, -128, -128, 0}, {100, 127, 127, 0}},
    {"gray", 1, true, {0, 0, 0, 0}, {255, 0, 0, 0}},
    {"spot", 3, true, {0, 0, 0, 0}, {255, 255, 255, 0}},
}};

const SpaceRange* find_space(std::string_view space) {
  for (const SpaceRange& s : kSpaces)
    if (s.space == space) return &s;
  return nullptr;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_hex(std::string_view s) {
  for (char c : s)
    if (hex_digit(c) < 0) return false;
  return true;
}

// Expects two hex digits at `at`; callers check the whole string with all_hex first.
double hex_byte(std::string_view s, size_t at) { return hex_digit(s[at]) * 16 + hex_digit(s[at + 1]); }

bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_digit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One CSS number, optionally followed by "%". Hand-scanned so that only CSS's grammar gets
// through (no hex floats, "inf" or "nan", which a general string-to-double would accept).
bool read_css_number(std::string_view s, size_t& pos, double& out, bool& percent) {
  // The span is scanned by hand and only then converted; pos and percent are written only once the
  // scan has succeeded.
  const size_t start = pos;
  size_t i = pos;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false;
  while (is_digit(s, i)) ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    bool fraction = false;
    while (is_digit(s, i)) ++i, fraction = true;
    // A point needs digits after it: "1." is rejected while ".5" is accepted.
    if (!fraction) return false;
    digits = true;
  }
  // A lone sign or point is not a number.
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // An exponent is taken only with digits, so in "1e" the scan stops before the 'e', which the
    // caller then sees as a stray character.
    if (is_digit(s, j)) {
      while (is_digit(s, j)) ++j;
      i = j;
    }
  }
  static const double_conversion::StringToDoubleConverter converter(
      double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, std::nan(""), nullptr, nullptr);
  const size_t from = s[start] == '+' ? start + 1 : start;  // the converter takes no "+"
  int processed = 0;
  // Only the scanned span is converted, and the static converter is built once and reused.
  out = converter.StringToDouble(s.data() + from, static_cast<int>(i - from), &processed);
  percent = i < s.size() && s[i] == '%';
  pos = percent ? i + 1 : i;
  // Fails for any converted value that is not finite.
  return std::isfinite(out);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// rgb(1, 2, 3), rgb(1 2 3), rgb(1 2 3 / 0.5), rgba(1,2,3,50%): three channels and an
// optional alpha, separated by commas, white space or (before alpha) a slash.
std::optional<Colour> parse_css_rgb(std::string_view s) {
  // rgba( and rgb( both accept three or four values, and the prefix is matched without regard to
  // case.
  size_t pos;
  if (starts_with_ci(s, "rgba(")) {
    pos = 5;
  } else if (starts_with_ci(s, "rgb(")) {
    pos = 4;
  } else {
    return std::nullopt;
  }
  // The closing parenthesis must be the last character, so anything after it, even a space, is
  // rejected.
  if (s.back() != ')') return std::nullopt;
  const std::string_view body = s.substr(0, s.size() - 1);
  // Alpha stays 1 when only three values are given.
  std::array<double, 4> values = {0, 0, 0, 1};
  size_t count = 0;
  while (pos < body.size() && is_space_char(body[pos])) ++pos;
  while (true) {
    // A fifth value is rejected.
    if (count == 4) return std::nullopt;
    double v = 0;
    bool percent = false;
    if (!read_css_number(body, pos, v, percent)) return std::nullopt;
    if (count < 3) {
      // Percent channels scale to 0–255: 50% gives 127.5, which srgb's clamping rounds to 128.
      values[count] = percent ? v * 255 / 100 : v;
    } else {
      // A percent alpha becomes a fraction: 50% gives 0.5.
      values[count] = percent ? v / 100 : v;
    }
    ++count;
    const size_t before = pos;
    while (pos < body.size() && is_space_char(body[pos])) ++pos;
    // Reaching the end right after a value ends the list; a trailing comma instead sends the loop
    // on to read a number that is not there, which fails.
    if (pos == body.size()) break;
    if (body[pos] == ',' || body[pos] == '/') {
      // A slash may come only right before the alpha.
      if (body[pos] == '/' && count != 3) return std::nullopt;
      ++pos;
      while (pos < body.size() && is_space_char(body[pos])) ++pos;
    } else if (pos == before) {
      return std::nullopt;  // two numbers run together ("1-2") or stray characters
    }
  }
  // Fewer than three values is not a colour.
  if (count < 3) return std::nullopt;
  return srgb(values[0], values[1], values[2], values[3]);
}

void append_hex_byte(std::string& out, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 15]);
}

// --- Lab (D50) to sRGB -------------------------------------------------------------------
// The matrices are derived here from their definitions instead of typed in as tables, so
// the adaptation maps exactly the D50 white Lab is read against onto sRGB's white.

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr Vec3 mul(const Mat3& m, const Vec3& v) {
  Vec3 out{};
  for (size_t i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return out;
}

constexpr Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return out;
}

constexpr Mat3 inverse(const Mat3& m) {
  const double a = m[0][0], b = m[0][1], c = m[0][2];
  const double d = m[1][0], e = m[1][1], f = m[1][2];
  const double g = m[2][0], h = m[2][1], i = m[2][2];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
           {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
           {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// The XYZ of a chromaticity (x, y), scaled so that Y is 1.
constexpr Vec3 xyz_of_chromaticity(double x, double y) { return {x / y, 1, (1 - x - y) / y}; }

// The D50 white that Lab values are read against.
constexpr Vec3 kWhiteD50 = {0.9642, 1.0, 0.8249};

// XYZ (D50) -> linear sRGB: Bradford adaptation D50 -> D65, then the inverse of the matrix
// built from sRGB's primaries and white.
constexpr Mat3 xyz_d50_to_linear_srgb() {
  constexpr Mat3 kBradfordCone = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const Vec3 white_d65 = xyz_of_chromaticity(0.3127, 0.3290);
  const Vec3 cone_src = mul(kBradfordCone, kWhiteD50);
  const Vec3 cone_dst = mul(kBradfordCone, white_d65);
  // Each cone response is scaled by the ratio of the destination white to the source white, so
  // adapt maps the D50 white onto the D65 white.
  const Mat3 scale = {{{cone_dst[0] / cone_src[0], 0, 0}, {0, cone_dst[1] / cone_src[1], 0}, {0, 0, cone_dst[2] / cone_src[2]}}};
  const Mat3 adapt = mul(inverse(kBradfordCone), mul(scale, kBradfordCone));

  const Vec3 r = xyz_of_chromaticity(0.64, 0.33), g = xyz_of_chromaticity(0.30, 0.60), b = xyz_of_chromaticity(0.15, 0.06);
  const Mat3 primaries = {{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  // The gains weight each primary so that full red, green and blue together give the D65 white.
  const Vec3 gains = mul(inverse(primaries), white_d65);
  Mat3 rgb_to_xyz = primaries;
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) rgb_to_xyz[i][j] *= gains[j];
  // Applied to a vector, the adaptation acts first and the inverse sRGB matrix second.
  return mul(inverse(rgb_to_xyz), adapt);
}

// Because the variable is constexpr, the matrix is computed during compilation, not at run time.
constexpr Mat3 kXyzD50ToLinearSrgb = xyz_d50_to_linear_srgb();

Vec3 lab_to_linear_srgb(double l, double a, double b) {
  constexpr double kEpsilon = 216.0 / 24389.0;
  constexpr double kKappa = 24389.0 / 27.0;
  const double fy = (l + 16) / 116;
  const double fx = fy + a / 500;
  const double fz = fy - b / 200;
  const auto inverse_f = [&](double f) { return f * f * f > kEpsilon ? f * f * f : (116 * f - 16) / kKappa; };
  // kKappa times kEpsilon is 8, so L above 8 takes the cube of fy and lower L the linear segment.
  const double yr = l > kKappa * kEpsilon ? fy * fy * fy : l / kKappa;
  // The result can fall outside 0 to 1 for colours sRGB cannot show; srgb_encode clamps it.
  return mul(kXyzD50ToLinearSrgb, Vec3{inverse_f(fx) * kWhiteD50[0], yr * kWhiteD50[1], inverse_f(fz) * kWhiteD50[2]});
}

double srgb_encode(double linear) {
  const double v = std::min(1.0, std::max(0.0, linear));
  // The sRGB transfer curve: linear up to 0.0031308 and a 1/2.4 power above it.
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

uint8_t to_byte(double x) { return static_cast<uint8_t>(byte_of(x)); }

}  // namespace

// Components and alpha compare as exact doubles, so values that differ only by rounding are
// unequal.
bool operator==(const Colour& a, const Colour& b) {
  return a.space == b.space && a.alpha == b.alpha && a.ref == b.ref && a.tint == b.tint &&
         a.components == b.components;
}

bool is_colour_space(std::string_view space) { return find_space(space) != nullptr; }

Colour clamped(Colour colour) {
  const SpaceRange* range = find_space(colour.space);
  // An unknown space gives a default Colour rather than an error.
  if (!range) return Colour{};
  // The component list is cut, or padded with zeros, to the space's count.
  colour.components.resize(range->count, 0);
  for (size_t i = 0; i < range->count; ++i) {
    double& c = colour.components[i];
    c = finite_or(c, 0);
    // Integer spaces round before clamping, so 254.6 becomes 255.
    if (range->integers) c = js_round(c);
    c = clamp_to(c, range->lo[i], range->hi[i]);
  }
  // A record loaded without alpha or tint was written by something that did not know
  // about them: full opacity and full strength is what it meant.
  colour.alpha = clamp_to(finite_or(colour.alpha, 1), 0, 1);
  colour.tint = clamp_to(finite_or(colour.tint, 1), 0, 1);
  // Only spot colours keep a `ref`.
  if (colour.space != "spot") colour.ref.clear();
  return colour;
}

Colour srgb(double r, double g, double b, double alpha) { return clamped({"srgb", {r, g, b}, alpha, "", 1}); }

Colour cmyk(double c, double m, double y, double k, double alpha, double tint) {
  return clamped({"cmyk", {c, m, y, k}, alpha, "", tint});
}

Colour lab(double l, double a, double b, double alpha, double tint) {
  return clamped({"lab", {l, a, b}, alpha, "", tint});
}

Colour gray(double level, double alpha, double tint) { return clamped({"gray", {level}, alpha, "", tint}); }

// Unlike cmyk, lab and gray, this signature takes tint before alpha.
Colour spot(std::string ref, double r, double g, double b, double tint, double alpha) {
  return clamped({"spot", {r, g, b}, alpha, std::move(ref), tint});
}

Colour parse_hex(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (all_hex(digits)) {
    if (digits.size() == 3) {
      // Multiplying by 17 repeats each short-form digit: "f" gives 255 and "8" gives 136.
      return srgb(hex_digit(digits[0]) * 17, hex_digit(digits[1]) * 17, hex_digit(digits[2]) * 17);
    }
    if (digits.size() == 6 || digits.size() == 8) {
      // In the eight-digit form the fourth byte is alpha, so "80" gives 128/255.
      const double alpha = digits.size() == 8 ? hex_byte(digits, 6) / 255 : 1;
      return srgb(hex_byte(digits, 0), hex_byte(digits, 2), hex_byte(digits, 4), alpha);
    }
  }
  // All-hex text of any other length, and text that is not hex, falls through to CSS rgb(); text
  // matching neither gives a default Colour.
  if (!text.empty()) {
    if (std::optional<Colour> css = parse_css_rgb(text)) return *css;
  }
  return Colour{};
}

Colour parse_colour(const Value& value) {
  if (value.is_string()) return parse_hex(value.as_string());
  // A record needs a `components` list; anything else gives a default Colour.
  if (!value.is_object() || !value["components"].is_array()) return Colour{};
  Colour colour;
  colour.space = value["space"].as_string();
  colour.components.clear();
  // A component that is not a number reads as 0.
  for (const Value& c : value["components"].items()) colour.components.push_back(c.as_number(0));
  const Value& alpha = value["alpha"];
  colour.alpha = alpha.is_finite() ? alpha.as_number() : 1;
  const Value& tint = value["tint"];
  colour.tint = tint.is_finite() ? tint.as_number() : 1;
  colour.ref = value["ref"].as_string();
  return clamped(std::move(colour));
}

Value to_value(const Colour& colour) {
  const Colour c = clamped(colour);
  std::vector<Value> components;
  components.reserve(c.components.size());
  for (double x : c.components) components.emplace_back(x);
  ObjectBuilder out;
  out.set("space", c.space);
  out.set("components", Value::array(std::move(components)));
  out.set("alpha", c.alpha);
  if (c.space == "spot") out.set("ref", c.ref);
  // tint is written only below 1, so a full-strength colour records no tint.
  if (c.tint < 1) out.set("tint", c.tint);
  return out.build();
}

std::array<uint8_t, 3> to_srgb(const Colour& colour) {
  const Colour c = clamped(colour);
  const std::vector<double>& v = c.components;
  const double t = c.tint;
  // A tint mixes each channel toward white: channel 0 at tint 0.5 gives 127.5, stored as 128.
  const auto tinted = [t](double x) { return 255 - (255 - x) * t; };
  // Alpha plays no part in the returned triple.
  if (c.space == "srgb" || c.space == "spot") return {to_byte(tinted(v[0])), to_byte(tinted(v[1])), to_byte(tinted(v[2]))};
  if (c.space == "gray") {
    const uint8_t level = to_byte(tinted(v[0]));
    return {level, level, level};
  }
  if (c.space == "cmyk") {
    // Tint scales every ink, black included, before the simple ink-to-light conversion: cyan 1
    // with no other ink at full tint gives (0, 255, 255).
    const double not_black = 1 - v[3] * t;
    return {to_byte(255 * (1 - v[0] * t) * not_black), to_byte(255 * (1 - v[1] * t) * not_black),
            to_byte(255 * (1 - v[2] * t) * not_black)};
  }
  // lab: a tint fades toward paper white, which in Lab is L 100 with no chroma.
  const Vec3 linear = lab_to_linear_srgb(100 - (100 - v[0]) * t, v[1] * t, v[2] * t);
  return {to_byte(255 * srgb_encode(linear[0])), to_byte(255 * srgb_encode(linear[1])),
          to_byte(255 * srgb_encode(linear[2]))};
}

std::string to_hex6(const Colour& colour) {
  const std::array<uint8_t, 3> rgb = to_srgb(colour);
  std::string out = "#";
  for (uint8_t byte : rgb) append_hex_byte(out, byte);
  return out;
}

std::string to_hex(const Colour& colour) {
  const Colour c = clamped(colour);
  // An alpha of exactly 1 gives "#rrggbb"; any other alpha gives an rgba() string.
  if (c.alpha == 1) return to_hex6(c);
  const std::array<uint8_t, 3> rgb = to_srgb(c);
  std::string out = "rgba(";
  for (uint8_t byte : rgb) out += std::to_string(byte) + ", ";
  // Alpha is rounded to four decimals before formatting, so 0.123456 becomes 0.1235.
  out += format_number(js_round(c.alpha * 10000) / 10000);
  out += ')';
  return out;
}

std::optional<std::string> normalise_hex6(const Value& value) {
  const std::string& s = value.as_string();
  // Only '#' followed by exactly six hex digits is accepted; the three-digit form is not.
  if (s.size() != 7 || s[0] != '#' || !all_hex(std::string_view(s).substr(1))) return std::nullopt;
  std::string out = s;
  // Upper-case digits are lowered, so "#AbCdEf" gives "#abcdef".
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace zarv::document
