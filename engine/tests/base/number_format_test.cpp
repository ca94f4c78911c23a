#include "base/number_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

double from_hex_bits(const std::string& hex) {
  const uint64_t bits = std::stoull(hex, nullptr, 16);
  double value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The same table drives the WebAssembly test on the TypeScript side, where it is also
// checked against the web view's own String(x).
TEST(NumberFormat, MatchesJavaScriptText) {
  std::ifstream in(ZARV_FIXTURES "/numbers.json");
  ASSERT_TRUE(in) << "missing fixture numbers.json";
  const auto fixture = nlohmann::json::parse(in);
  ASSERT_FALSE(fixture["cases"].empty());
  for (const auto& c : fixture["cases"]) {
    const std::string hex = c[0], expected = c[1];
    EXPECT_EQ(zarv::format_number(from_hex_bits(hex)), expected) << "bits " << hex;
  }
}

TEST(NumberFormat, JsonWritesNullForNonFinite) {
  std::string out;
  zarv::append_json_number(out, std::numeric_limits<double>::quiet_NaN());
  out += ',';
  zarv::append_json_number(out, -std::numeric_limits<double>::infinity());
  out += ',';
  zarv::append_json_number(out, -0.0);
  out += ',';
  zarv::append_json_number(out, 2.5e-8);
  EXPECT_EQ(out, "null,null,0,2.5e-8");
}

}  // namespace
