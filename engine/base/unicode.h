#pragma once
// Character classes and case folding that must answer the same natively and in
// WebAssembly (the C library's locale tables differ between the two).
#include <string>
#include <string_view>
#include <vector>

namespace zarv {

bool is_letter(char32_t c);
bool is_mark(char32_t c);
// Simple one-to-one lower-casing for the scripts words are typed in most (Latin, Greek,
// Cyrillic, Armenian); other characters are their own lower case.
char32_t fold_case(char32_t c);

// Code points of UTF-8 text; invalid bytes become U+FFFD.
std::vector<char32_t> code_points(std::string_view utf8);
std::string to_utf8(const std::vector<char32_t>& cps);

}  // namespace zarv
