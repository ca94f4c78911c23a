#pragma once
// Colours as a document stores them: a colour space, its components, alpha, and for spot
// inks the ink's name and a tint. Everything that draws, exports or shows a hex value goes
// through to_srgb(), so the conversions live here and nowhere else.
//
// Stored form: {"space", "components", "alpha"} plus "ref" (spot only) and "tint" (only
// when below 1). Component ranges by space:
//   srgb, spot  three integers 0-255 (for spot: the ink's on-screen preview)
//   cmyk        four fractions 0-1
//   lab         L 0-100, a and b -128-127 (D50)
//   gray        one integer 0-255
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace zarv::document {

// What any colour that cannot be read becomes: missing data should look obviously neutral,
// never black or transparent, so the user notices and the document still renders.
inline constexpr std::string_view kFallbackHex = "#888888";

struct Colour {
  std::string space = "srgb";
  std::vector<double> components = {136, 136, 136};
  double alpha = 1;
  std::string ref;  // spot only: the ink's name
  double tint = 1;  // 0-1; 1 means full strength and is not stored
};

bool operator==(const Colour& a, const Colour& b);
inline bool operator!=(const Colour& a, const Colour& b) { return !(a == b); }

bool is_colour_space(std::string_view space);

// Brings a colour into its space's ranges: components missing or not finite become 0,
// surplus ones are dropped, integer spaces are rounded (half up, as Math.round), alpha
// and tint are clamped to 0-1, ref is kept only for spot. Non-finite alpha or tint reads
// as 1. An unknown space gives the fallback grey.
Colour clamped(Colour colour);

// Constructors; each clamps its arguments.
Colour srgb(double r, double g, double b, double alpha = 1);
Colour cmyk(double c, double m, double y, double k, double alpha = 1, double tint = 1);
Colour lab(double l, double a, double b, double alpha = 1, double tint = 1);
Colour gray(double level, double alpha = 1, double tint = 1);
Colour spot(std::string ref, double r, double g, double b, double tint = 1, double alpha = 1);

// A colour typed or pasted by the user or found in imported data: "#" (optional) and 3, 6
// or 8 hex digits of either case (the last two of 8 are alpha), or a CSS rgb()/rgba().
// Anything else is the opaque fallback grey.
Colour parse_hex(std::string_view text);

// A colour read from outside: a colour record (clamped), a hex/CSS string, or anything
// else, which gives the opaque fallback grey.
Colour parse_colour(const Value& value);

Value to_value(const Colour& colour);

// The colour as displayed: tint applied, converted to sRGB and rounded to bytes.
std::array<uint8_t, 3> to_srgb(const Colour& colour);

// "#rrggbb" in lower case when alpha is 1, else "rgba(r, g, b, a)" with alpha rounded to
// four decimals.
std::string to_hex(const Colour& colour);
// "#rrggbb" of the displayed colour, alpha ignored: the form of the plain hex colour
// strings a document stores (surface and group backgrounds, light and effect colours).
std::string to_hex6(const Colour& colour);

// The lower-cased string when `value` is exactly "#" and six hex digits, else nothing.
std::optional<std::string> normalise_hex6(const Value& value);

}  // namespace zarv::document
