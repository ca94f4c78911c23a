#include "base/number_format.h"

#include <double-conversion/double-conversion.h>

#include <cmath>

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

}  // namespace

std::string format_number(double value) {
  std::string out;
  append_shortest(out, value);
  return out;
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_shortest(out, value);
}

}  // namespace zarv
