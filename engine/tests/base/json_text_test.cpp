/*
 * Checks that string escaping matches JavaScript's JSON.stringify.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonText, EscapesAsJsonStringify) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8 \xC3\xA9", "\"\xE2\x80\xA8 \xC3\xA9\""},
      {"bad\xFFtail", "\"bad\xEF\xBF\xBDtail\""},
  };
  for (const auto& c : cases) {
    std::string out;
    zarv::append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
