#include "base/number_format.h"

#include <double-conversion/double-conversion.h>

#include <cmath>
#include <cstdint>

namespace zarv {
namespace {

// Shortest round-trip digits need Grisu/Ryu-class code; Emscripten's libc++ has no
// floating-point to_chars, so both builds use double-conversion, whose ECMAScript
// converter is the one JavaScript engines themselves were built on.
void append_shortest(std::string& out, double value) {
  char buffer[32];
  double_conversion::StringBuilder builder(buffer, sizeof buffer);
  double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToShortest(value, &builder);
  out.append(buffer, static_cast<size_t>(builder.position()));
}

// Most numbers in a document are whole, or have a few decimals (coordinates, opacities).
// Those are written without the general algorithm: a decimal with at most 15 significant
// digits that reads back as the same double is the only one of its length that does (its
// neighbours at that length lie further apart than the double's rounding interval is
// wide), so trying fraction lengths from the shortest up finds exactly JavaScript's text.
// Anything else (very small or large magnitudes, 16-17 digits) answers false.
bool append_short_decimal(std::string& out, double value) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  static constexpr uint64_t kPow10Int[] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL};
  const double a = std::fabs(value);
  if (!(a < 9007199254740992.0)) return false;  // also NaN
  char buffer[40];
  char* end = buffer + sizeof buffer;
  char* p = end;
  auto digits = [&](uint64_t n) {
    do {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n);
  };
  if (a == std::floor(a)) {  // whole numbers below 2^53 are written exactly; -0 as 0
    digits(static_cast<uint64_t>(a));
  } else {
    if (a < 1e-6) return false;  // JavaScript switches to an exponent below 1e-6
    int d = 1;
    uint64_t m = 0;
    for (;; ++d) {
      if (d > 15) return false;
      const double scaled = a * kPow10[d];
      if (scaled >= 1e15) return false;
      const double rounded = std::nearbyint(scaled);
      if (rounded / kPow10[d] == a) {
        m = static_cast<uint64_t>(rounded);
        break;
      }
    }
    uint64_t whole = m / kPow10Int[d], fraction = m % kPow10Int[d];
    int places = d;
    while (places > 0 && fraction % 10 == 0) {
      fraction /= 10;
      --places;
    }
    for (int i = 0; i < places; ++i) {
      *--p = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    if (places > 0) *--p = '.';
    digits(whole);
  }
  if (value < 0 && !(a == 0)) *--p = '-';
  out.append(p, static_cast<size_t>(end - p));
  return true;
}

}  // namespace

std::string format_number(double value) {
  std::string out;
  if (!append_short_decimal(out, value)) append_shortest(out, value);
  return out;
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (!append_short_decimal(out, value)) append_shortest(out, value);
}

}  // namespace zarv
