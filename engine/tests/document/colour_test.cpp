/*
 * Checks how colours are read, clamped, compared, converted and written. Strings go through both
 * parse_hex and parse_colour, which must agree, and anything unreadable becomes opaque grey
 * 136,136,136. JSON records are clamped per colour space by parse_colour, then written back by
 * to_value and must read back as the same colour. Further tests cover to_srgb byte conversion
 * including tint, hex and rgba output, and the strict six-digit normaliser.
 */
#include "document/colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

namespace {

using zarv::Value;
using namespace zarv::document;

// A parse failure is only a non-fatal expectation, so the returned value is meaningful only when
// it passed.
Value json(const char* text) {
  const zarv::JsonParseResult r = zarv::parse_json(text);
  EXPECT_TRUE(r.ok) << text;
  return r.value;
}

// Comparing through to_value's JSON shows the same fields and rounding that would be stored.
std::string show(const Colour& c) { return zarv::to_json(to_value(c)); }

TEST(Colour, ParsesHexAndCssStrings) {
  const Colour grey = srgb(136, 136, 136);
  const struct {
    const char* text;
    Colour expected;
  } cases[] = {
      {"#ABC", srgb(170, 187, 204)},
      {"abc", srgb(170, 187, 204)},
      {"#aabbccff", srgb(170, 187, 204)},
      {"AaBbCc", srgb(170, 187, 204)},
      {"#11223380", srgb(17, 34, 51, 128.0 / 255)},
      {"#00000000", srgb(0, 0, 0, 0)},
      {"rgb(1, 2, 3)", srgb(1, 2, 3)},
      {"rgb(1 2 3)", srgb(1, 2, 3)},
      {"rgb( 1 2 3 / 0.5 )", srgb(1, 2, 3, 0.5)},
      {"rgba(1,2,3,0.5)", srgb(1, 2, 3, 0.5)},
      {"rgba(1, 2, 3)", srgb(1, 2, 3)},
      {"RGB(100%, 0%, 50%)", srgb(255, 0, 128)},
      {"rgb(1 2 3 / 25%)", srgb(1, 2, 3, 0.25)},
      {"rgb(300, -5, 2.5e0)", srgb(255, 0, 3)},
      {"rgba(1, 2, 3, 7)", srgb(1, 2, 3, 1)},
      // Everything else is the fallback grey, opaque.
      {"red", grey},
      {"", grey},
      {"#", grey},
      {"#abcd", grey},
      {"#12345", grey},
      {"##abc", grey},
      {"#abg", grey},
      {" #abc", grey},
      {"rgb(1, 2)", grey},
      {"rgb(1, 2, 3, 4, 5)", grey},
      {"rgb(1 / 2 3)", grey},
      {"rgb(1, 2, 3,)", grey},
      {"rgb(1, 2, 3", grey},
      {"rgb(1 2 3) ", grey},
      {"rgb(1-2 3)", grey},
      {"rgb(nan, 2, 3)", grey},
      {"rgb(0x10, 2, 3)", grey},
      {"hsl(0, 100%, 50%)", grey},
  };
  for (const auto& c : cases) {
    // Both entry points are checked: parse_hex through serialised output and parse_colour through
    // equality on a string value.
    EXPECT_EQ(show(parse_hex(c.text)), show(c.expected)) << c.text;
    EXPECT_EQ(parse_colour(Value(c.text)), c.expected) << c.text;
  }
}

TEST(Colour, RecordsAreClampedPerSpace) {
  const struct {
    const char* record;
    const char* expected;
  } cases[] = {
      {R"({"space":"srgb","components":[12.5,300,-4],"alpha":2})",
       R"({"space":"srgb","components":[13,255,0],"alpha":1})"},
      {R"({"space":"cmyk","components":[0.5,2,-1],"alpha":0.25})",
       R"({"space":"cmyk","components":[0.5,1,0,0],"alpha":0.25})"},
      {R"({"space":"lab","components":[120.5,-200,200.5,9],"alpha":-1})",
       R"({"space":"lab","components":[100,-128,127],"alpha":0})"},
      {R"({"space":"lab","components":[50.25,-3.5,7.75],"alpha":1})",
       R"({"space":"lab","components":[50.25,-3.5,7.75],"alpha":1})"},
      {R"({"space":"gray","components":[127.5,"x"],"tint":0.25})",
       R"({"space":"gray","components":[128],"alpha":1,"tint":0.25})"},
      {R"({"space":"spot","components":[1,"2",null],"alpha":1,"ref":"Warm Red","tint":1})",
       R"({"space":"spot","components":[1,0,0],"alpha":1,"ref":"Warm Red"})"},
      {R"({"space":"spot","components":[1,2,3],"alpha":1,"tint":-3})",
       R"({"space":"spot","components":[1,2,3],"alpha":1,"ref":"","tint":0})"},
      {R"({"space":"srgb","components":[1,2,3],"alpha":1,"ref":"Ink","tint":1.5})",
       R"({"space":"srgb","components":[1,2,3],"alpha":1})"},
      // Unreadable records are the fallback grey.
      {R"({"space":"hsv","components":[1,2,3],"alpha":1})",
       R"({"space":"srgb","components":[136,136,136],"alpha":1})"},
      {R"({"space":"srgb","alpha":0.5})", R"({"space":"srgb","components":[136,136,136],"alpha":1})"},
      {"7", R"({"space":"srgb","components":[136,136,136],"alpha":1})"},
      {"null", R"({"space":"srgb","components":[136,136,136],"alpha":1})"},
  };
  for (const auto& c : cases) {
    const Value stored = to_value(parse_colour(json(c.record)));
    EXPECT_EQ(zarv::to_json(stored), c.expected) << c.record;
    // What was stored reads back as the same colour.
    EXPECT_EQ(parse_colour(stored), parse_colour(json(c.record))) << c.record;
  }
}

TEST(Colour, ConstructorsClampNonFiniteToZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Non-finite components become 0, but a NaN alpha comes out as 1 here.
  EXPECT_EQ(show(srgb(nan, inf, -inf, nan)), R"({"space":"srgb","components":[0,0,0],"alpha":1})");
  EXPECT_EQ(show(cmyk(inf, 0.5, nan, 2, 0.5, nan)), R"({"space":"cmyk","components":[0,0.5,0,1],"alpha":0.5})");
  // 0.49999999999999994 must round to 0. Adding 0.5 and flooring would give 1, because that sum is
  // exactly 1.0 in doubles.
  EXPECT_EQ(show(spot("Ink", 254.5, -0.4, 0.49999999999999994, 0.5)),
            R"({"space":"spot","components":[255,0,0],"alpha":1,"ref":"Ink","tint":0.5})");
}

TEST(Colour, EqualityComparesEveryField) {
  const Colour base = spot("Ink", 10, 20, 30, 0.5, 0.75);
  EXPECT_EQ(base, spot("Ink", 10, 20, 30, 0.5, 0.75));
  Colour other_space = base;
  other_space.space = "srgb";
  const Colour differing[] = {
      spot("Ink", 10, 20, 31, 0.5, 0.75), spot("Ink", 10, 20, 30, 0.6, 0.75),
      spot("Ink", 10, 20, 30, 0.5, 0.7),  spot("Ink 2", 10, 20, 30, 0.5, 0.75),
      other_space,
  };
  // Each entry changes one field: a component, alpha, tint, ref or space.
  for (const Colour& c : differing) EXPECT_NE(base, c) << show(c);
  Colour short_list = base;
  short_list.components.pop_back();
  // A shorter component list is also unequal, even though the shared entries match.
  EXPECT_NE(base, short_list);
}

TEST(Colour, ConvertsToSrgbBytes) {
  using Bytes = std::array<uint8_t, 3>;
  const struct {
    Colour colour;
    Bytes expected;
  } cases[] = {
      {srgb(0, 100, 200), {0, 100, 200}},
      {srgb(0, 100, 200, 0.2), {0, 100, 200}},  // alpha is not blended in
      {{"srgb", {0, 100, 200}, 1, "", 0.5}, {128, 178, 228}},
      {spot("Ink", 0, 0, 0, 0.25), {191, 191, 191}},
      {spot("Ink", 40, 80, 120, 0), {255, 255, 255}},
      {gray(51), {51, 51, 51}},
      {gray(0, 1, 0.5), {128, 128, 128}},
      {cmyk(0, 0, 0, 1, 1, 0.5), {128, 128, 128}},
      {cmyk(1, 0, 0, 0), {0, 255, 255}},
      {cmyk(0.2, 0.4, 0.6, 0.5), {102, 77, 51}},
      {cmyk(1, 1, 1, 1, 1, 0), {255, 255, 255}},
      // Lab (D50) through XYZ, Bradford to D65 and the sRGB curve; expected values
      // computed independently from the same definitions.
      {lab(100, 0, 0), {255, 255, 255}},
      {lab(0, 0, 0), {0, 0, 0}},
      {lab(50, 0, 0), {119, 119, 119}},
      {lab(54.29, 80.81, 69.89), {255, 0, 0}},
      {lab(50, 20, -30), {133, 108, 170}},
      {lab(70, -40, 60), {118, 189, 45}},
      {lab(25, 10, 10), {77, 53, 45}},
      {lab(30, 50, 0, 1, 0.5), {200, 141, 159}},
      {lab(0, 0, 0, 1, 0), {255, 255, 255}},
  };
  for (const auto& c : cases) {
    const Bytes got = to_srgb(c.colour);
    // The bytes are printed as int because uint8_t would stream as characters.
    EXPECT_EQ(got, c.expected) << show(c.colour) << " gave " << int(got[0]) << "," << int(got[1]) << ","
                               << int(got[2]);
  }
}

TEST(Colour, WritesHex) {
  const struct {
    Colour colour;
    const char* hex;
    const char* hex6;
  } cases[] = {
      {srgb(255, 136, 0), "#ff8800", "#ff8800"},
      {srgb(10, 171, 205, 0.5), "rgba(10, 171, 205, 0.5)", "#0aabcd"},
      {srgb(1, 2, 3, 128.0 / 255), "rgba(1, 2, 3, 0.502)", "#010203"},
      {srgb(1, 2, 3, 1.0 / 3), "rgba(1, 2, 3, 0.3333)", "#010203"},
      {srgb(1, 2, 3, 0.99999), "rgba(1, 2, 3, 1)", "#010203"},
      {srgb(1, 2, 3, 0), "rgba(1, 2, 3, 0)", "#010203"},
      {cmyk(0, 0, 0, 1, 1, 0.5), "#808080", "#808080"},
      {Colour{"hsv", {1, 2, 3}, 0.5, "", 1}, "#888888", "#888888"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(c.colour), c.hex);
    // to_hex6 always writes six digits and ignores alpha.
    EXPECT_EQ(to_hex6(c.colour), c.hex6);
  }
}

TEST(Colour, PlainHexStringsAreSixDigitsWithHash) {
  const struct {
    Value value;
    const char* expected;  // nullptr: not kept
  } cases[] = {
      {"#A1b2C3", "#a1b2c3"}, {"#000000", "#000000"}, {"a1b2c3", nullptr},  {"#abc", nullptr},
      {"#a1b2c3ff", nullptr}, {"#a1b2cg", nullptr},   {" #a1b2c3", nullptr}, {Value(7), nullptr},
  };
  for (const auto& c : cases) {
    // Only "#" followed by exactly six hex digits is kept, lowercased. A missing hash, other
    // lengths, a bad digit, a leading space or a non-string give no value.
    const std::optional<std::string> got = normalise_hex6(c.value);
    if (c.expected) {
      EXPECT_EQ(got.value_or("(none)"), c.expected) << zarv::to_json(c.value);
    } else {
      EXPECT_FALSE(got) << zarv::to_json(c.value);
    }
  }
}

}  // namespace
