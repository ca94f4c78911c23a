#pragma once
// Text crosses the engine boundary as UTF-8, while every length and offset in a document
// counts UTF-16 code units (as the web view's strings do). These convert between the two.
#include <string>
#include <string_view>

namespace zarv {

// Malformed UTF-8 (stray continuation bytes, overlong forms, surrogates, truncated
// sequences) becomes U+FFFD per maximal ill-formed subpart, as TextDecoder does.
std::u16string utf8_to_utf16(std::string_view text);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Lone surrogates become U+FFFD, as TextEncoder does.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace zarv
