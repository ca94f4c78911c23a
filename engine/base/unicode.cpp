/*
 * Classifies code points by their Unicode general category through HarfBuzz's default functions
 * and lower-cases a few alphabets by fixed arithmetic rather than by locale. It converts UTF-8 to
 * code points by way of the UTF-16 converter and rejoins the surrogate pairs, so malformed input
 * is replaced the same way it is elsewhere.
 */
#include "base/unicode.h"

#include <hb.h>

#include "base/utf.h"

namespace zarv {
namespace {

hb_unicode_general_category_t category(char32_t c) {
  return hb_unicode_general_category(hb_unicode_funcs_get_default(), static_cast<hb_codepoint_t>(c));
}

}  // namespace

bool is_letter(char32_t c) {
  switch (category(c)) {
    case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
    case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
      return true;
    default:
      return false;
  }
}

bool is_mark(char32_t c) {
  switch (category(c)) {
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
      return true;
    default:
      return false;
  }
}

char32_t fold_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // Below 0xC0 only A..Z change, each by +32.
  if (c < 0xC0) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  // Latin Extended-A pairs upper/lower as even/odd, except where the ranges shift.
  if (c >= 0x100 && c <= 0x137) return c | 1;
  // Here the pairing is shifted: odd values are upper case and step up to the next even one, e.g.
  // 0x139 becomes 0x13A, while even ones are already lower and stay.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x460 && c <= 0x4FF && c != 0x482 && !(c >= 0x483 && c <= 0x489)) return (c >= 0x4C1 && c <= 0x4CE) ? ((c & 1) ? c + 1 : c) : (c | 1);
  if (c >= 0x531 && c <= 0x556) return c + 48;
  return c;
}

std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  const std::u16string u16 = utf8_to_utf16(utf8);
  for (size_t i = 0; i < u16.size(); ++i) {
    const char16_t u = u16[i];
    // A high surrogate followed by a low one is rejoined into one code point; any other unit
    // passes through alone.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (u16[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::string to_utf8(const std::vector<char32_t>& cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

}  // namespace zarv
