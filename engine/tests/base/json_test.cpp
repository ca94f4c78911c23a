/*
 * Parses each fixture case, serialises it, and compares the text with what the web view's own JSON
 * functions produced. It also checks the error text for refused input, the nesting limit, how
 * invalid UTF-8 is replaced, and that a leading byte order mark is skipped.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

nlohmann::json fixture() {
  // The fixture directory comes from the ZARV_FIXTURES macro set at build time.
  std::ifstream in(ZARV_FIXTURES "/json_roundtrip.json");
  return nlohmann::json::parse(in);
}

// Every expected text was produced by JSON.stringify(JSON.parse(input)) in the web view.
TEST(Json, ParseThenSerialiseMatchesTheWebView) {
  const auto f = fixture();
  for (const auto& c : f["cases"]) {
    const std::string input = c["input"], expected = c["expected"];
    const auto parsed = zarv::parse_json(input);
    // Asserting here ends the test at the first parse failure, rather than serialising an empty
    // value.
    ASSERT_TRUE(parsed.ok) << input << ": " << parsed.error;
    EXPECT_EQ(zarv::to_json(parsed.value), expected) << input;
    // And the output is a fixed point.
    EXPECT_EQ(zarv::to_json(zarv::parse_json(expected).value), expected);
  }
}

TEST(Json, RefusesWhatJsonParseRefuses) {
  const auto f = fixture();
  for (const auto& t : f["invalid"]) {
    const auto parsed = zarv::parse_json(t.get<std::string>());
    EXPECT_FALSE(parsed.ok) << t;
    // Every refusal must carry this common prefix, whatever the specific fault.
    EXPECT_NE(parsed.error.find("The text is not valid JSON: "), std::string::npos) << parsed.error;
  }
}

TEST(Json, BoundsNestingWhileParsing) {
  const std::string deep(100000, '[');  // would exhaust the stack if unbounded
  const auto parsed = zarv::parse_json(deep);
  EXPECT_FALSE(parsed.ok);
  EXPECT_NE(parsed.error.find("nesting is too deep"), std::string::npos);
  // These three calls pin the limit exactly: 512 nested arrays parse, and wrapping them once more,
  // to 513, is refused.
  const std::string ok = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(zarv::parse_json(ok).ok);
  EXPECT_FALSE(zarv::parse_json("[" + ok + "]").ok);
}

TEST(Json, MalformedUtf8InStringsBecomesReplacementCharacters) {
  // The stray byte in the key and the truncated two-byte sequence in the value each become one
  // U+FFFD, which is written as EF BF BD.
  const auto parsed = zarv::parse_json("{\"k\xff\":\"a\xc3\"}");
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(zarv::to_json(parsed.value), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\"}");
}

TEST(Json, SkipsByteOrderMark) {
  EXPECT_EQ(zarv::to_json(zarv::parse_json("\xEF\xBB\xBF[1]").value), "[1]");
}

}  // namespace
