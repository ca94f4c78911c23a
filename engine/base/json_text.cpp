#include "base/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf.h"

namespace zarv {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Bytes of v that are zero, as high bits (exact for the first hit, which is all we need).
constexpr uint64_t zero_bytes(uint64_t v) { return (v - kOnes) & ~v & kHighs; }

}  // namespace

size_t plain_json_run(const char* p, size_t n, bool* non_ascii) {
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    // Control characters (< 0x20), quote and backslash. Bytes >= 0x80 cannot give false
    // hits in the control test once masked out, so they are tracked separately.
    const uint64_t control = (v - kOnes * 0x20) & ~v & kHighs;
    const uint64_t special = zero_bytes(v ^ (kOnes * '"')) | zero_bytes(v ^ (kOnes * '\\')) | control;
    if (special) break;
    high |= v & kHighs;
  }
  if (high) *non_ascii = true;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) *non_ascii = true;
  }
  return i;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(need) >= n) return false;  // truncated at the end
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (int k = 2; k <= need; ++k)
      if (p[i + static_cast<size_t>(k)] < 0x80 || p[i + static_cast<size_t>(k)] > 0xBF) return false;
    i += static_cast<size_t>(need) + 1;
  }
  return true;
}

void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool non_ascii = false;
  size_t first = plain_json_run(utf8.data(), utf8.size(), &non_ascii);
  if (first == utf8.size() ? non_ascii && !is_valid_utf8(utf8) : !is_valid_utf8(utf8)) {
    append_json_string(out, utf16_to_utf8(utf8_to_utf16(utf8)));
    return;
  }
  // Grows geometrically: libc++'s reserve() also shrinks to the exact size asked for, so
  // reserving per string made writing a large document quadratic in WebAssembly.
  if (out.capacity() - out.size() < utf8.size() + 2) out.reserve(std::max(out.size() + utf8.size() + 2, out.capacity() * 2));
  if (first == utf8.size()) {  // nothing to escape: ids, names, image data
    out.push_back('"');
    out.append(utf8.data(), utf8.size());
    out.push_back('"');
    return;
  }
  out.push_back('"');
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t run = i == 0 ? first : plain_json_run(utf8.data() + i, utf8.size() - i, &non_ascii);
    out.append(utf8.data() + i, run);
    i += run;
    if (i >= utf8.size()) break;
    const auto c = static_cast<unsigned char>(utf8[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
}

}  // namespace zarv
