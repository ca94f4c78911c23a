#pragma once
// String text exactly as JSON.stringify writes it, so engine output is byte-identical to
// what the web view would produce for the same value.
#include <string>
#include <string_view>

namespace zarv {

// Appends "..." with JSON.stringify's escaping: \" \\ \b \f \n \r \t, other controls as
// \u00xx in lower-case hex, everything else (including U+2028/2029 and non-ASCII) as is.
// The input is UTF-8; malformed sequences are written as U+FFFD.
void append_json_string(std::string& out, std::string_view utf8);

}  // namespace zarv
