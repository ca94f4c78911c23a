#include "base/json_text.h"

#include "base/utf.h"

namespace zarv {
namespace {

bool is_well_formed_utf8(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return utf16_to_utf8(utf8_to_utf16(s)) == s;
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!is_well_formed_utf8(utf8)) {
    const std::string repaired = utf16_to_utf8(utf8_to_utf16(utf8));
    append_json_string(out, repaired);
    return;
  }
  out.reserve(out.size() + utf8.size() + 2);
  out.push_back('"');
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace zarv
