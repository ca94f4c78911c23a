#include "base/utf.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// Replacement follows the "maximal subpart" rule that TextDecoder applies, so offsets agree
// with what the web view sees for the same bytes.
TEST(Utf, Utf8ToUtf16) {
  const Utf8Case cases[] = {
      {"ascii", "Zarv", u"Zarv"},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"astral is a surrogate pair", "a\xF0\x9F\x98\x80" "b", u"a\U0001F600b"},
      {"stray continuation", "a\x80" "b", u"a\uFFFDb"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ascii", "\xF0\x9F" "x", u"\uFFFDx"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarv::utf8_to_utf16(c.utf8), c.utf16) << c.name;
}

TEST(Utf, Utf16ToUtf8RoundTripsAndReplacesLoneSurrogates) {
  EXPECT_EQ(zarv::utf16_to_utf8(u"a\U0001F600\u00E9\u4E2D"), "a\xF0\x9F\x98\x80\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(zarv::utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

}  // namespace
