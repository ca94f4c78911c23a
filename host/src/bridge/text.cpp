/*
 * Checks that bytes form well-formed UTF-8, and decodes percent escapes into bytes that must then
 * pass that check. The decoder collects the raw bytes first and validates the whole result once,
 * so one multi-byte character may be spelled across several %XX groups.
 */
#include "bridge/text.h"

#include <cstdint>

namespace zarv::bridge {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    // The lead byte sets how many continuation bytes follow and carries the top bits of the code
    // point; a stray continuation byte, or 0xf8 and above, is rejected.
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra and must be inside the string, so a sequence
    // cut off at the end fails.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Rejects overlong forms (C0 AF decodes to 0x2F, below 0x80), values above U+10FFFF and the
    // surrogate range.
    static constexpr std::uint32_t min_for[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

std::optional<std::string> percent_decode_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two more characters, so "%4" or a trailing "%" fails instead of being
    // copied.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2*16+15 = 47, '/'; a '+' is copied unchanged.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace zarv::bridge
