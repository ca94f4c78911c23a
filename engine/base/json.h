#pragma once
// JSON text <-> Value, byte-compatible with the web view's JSON.parse and JSON.stringify:
// parsing accepts exactly what JSON.parse accepts (a duplicate key keeps its first place and
// its last value); serialising writes compact text with keys in held order, numbers as
// JavaScript writes them (-0 as 0) and JSON.stringify's string escaping.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/value.h"

namespace zarv {

struct JsonParseResult {
  bool ok = false;
  Value value;
  std::string error;  // a sentence naming the problem and its byte offset, when !ok
  size_t error_offset = 0;
};

struct JsonParseOptions {
  // Nesting is bounded while parsing, so hostile input cannot exhaust the stack.
  int max_depth = 512;
};

// The text is UTF-8 (a leading byte-order mark is skipped). Malformed UTF-8 inside strings
// becomes U+FFFD, as decoding the file in the web view would make it; a \u escape of a lone
// surrogate also becomes U+FFFD, because a document's strings are well-formed Unicode.
JsonParseResult parse_json(std::string_view text, const JsonParseOptions& options = {});

std::string to_json(const Value& value);
// A close upper bound of the text's length, to reserve before appending a large value.
size_t json_size_hint(const Value& value);
void append_json(std::string& out, const Value& value);

}  // namespace zarv
