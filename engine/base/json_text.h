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

// How many leading bytes of [p, p + n) need no escaping in JSON: none is '"', '\\' or a
// control character. Sets *non_ascii when one of them is 0x80 or above. Eight bytes at a
// time: documents carry megabytes of base64 image data in plain strings.
size_t plain_json_run(const char* p, size_t n, bool* non_ascii);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or truncation).
bool is_valid_utf8(std::string_view s);

}  // namespace zarv
