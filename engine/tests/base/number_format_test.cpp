#include "base/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <double-conversion/double-conversion.h>
#include <random>
#include <vector>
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

// Short decimals take a quicker path than the general algorithm; both must give the same
// text. Values of every kind a document holds: whole, few decimals, scaled, random bits.
TEST(NumberFormat, QuickDecimalsMatchTheGeneralAlgorithm) {
  const auto& converter = double_conversion::DoubleToStringConverter::EcmaScriptConverter();
  auto general = [&](double v) {
    char buffer[64];
    double_conversion::StringBuilder builder(buffer, sizeof buffer);
    converter.ToShortest(v, &builder);
    return std::string(buffer, static_cast<size_t>(builder.position()));
  };
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> coord(-5000, 5000);
  std::vector<double> values = {0.1, 0.2, 0.30000000000000004, 1e-6, 1.5e-6, 9.999999e-7, 123456789012345.6,
                                999999999999999.9, 9007199254740991, 9007199254740992, 0.8, -0.0, 1e15 + 0.5};
  for (int i = 0; i < 200000; ++i) {
    const double v = coord(rng);
    values.push_back(v);
    for (double scale : {1.0, 1e2, 1e4, 1e6})
      values.push_back(std::round(v * scale) / scale);  // few decimals, as documents hold
    values.push_back(std::ldexp(v, static_cast<int>(rng() % 100) - 50));
    uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (double v : values) {
    const std::string expected = std::isfinite(v) ? general(v) : "";
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(zarv::format_number(v), expected == "-0" ? "0" : expected) << std::hexfloat << v;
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
