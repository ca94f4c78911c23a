#pragma once
// JSON text <-> Value, byte-compatible with the web view's JSON.parse and JSON.stringify:
// parsing accepts exactly what JSON.parse accepts (a duplicate key keeps its first place and
// its last value); serialising writes compact text with keys in held order, numbers as
// JavaScript writes them (-0 as 0) and JSON.stringify's string escaping.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace zarv {

// Where parsing stopped; the error sentence names the same byte.
struct JsonErrorPlace {
  size_t offset = 0;  // bytes into the text
};
using JsonParseResult = Result<Value, JsonErrorPlace>;

struct JsonParseOptions {
  // Nesting is bounded while parsing, so hostile input cannot exhaust the stack.
  int max_depth = 512;
};

// The text is UTF-8 (a leading byte-order mark is skipped). Malformed UTF-8 inside strings
// becomes U+FFFD, as decoding the file in the web view would make it; a \u escape of a lone
// surrogate also becomes U+FFFD, because a document's strings are well-formed Unicode.
JsonParseResult parse_json(std::string_view text, const JsonParseOptions& options = {});

// The same reading without simdjson, byte by byte: what parse_json falls back to for the
// texts simdjson cannot read as JSON.parse does. Kept callable so the two can be compared.
JsonParseResult parse_json_careful(std::string_view text, const JsonParseOptions& options = {});

std::string to_json(const Value& value);
// A close upper bound of the text's length, to reserve before appending a large value.
size_t json_size_hint(const Value& value);
void append_json(std::string& out, const Value& value);

}  // namespace zarv
