#pragma once
// Number text exactly as the web view writes it, so that a document serialised by the
// engine, natively or in WebAssembly, is byte-identical to what JSON.stringify would give.
#include <string>

namespace zarv {

// JavaScript's Number::toString(x): the shortest text that reads back as the same double,
// in decimal for 1e-7 <= |x| < 1e21 and with an exponent ("1e+21", "1.5e-7") outside.
// -0 gives "0"; NaN and the infinities give "NaN", "Infinity", "-Infinity".
std::string format_number(double value);

// As JSON.stringify writes a number: like format_number, but "null" for NaN and infinities.
void append_json_number(std::string& out, double value);

}  // namespace zarv
