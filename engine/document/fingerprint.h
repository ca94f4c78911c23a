#pragma once
// A component's content fingerprint: tells whether a smart object's contents changed,
// ignoring what does not change how it looks (ids, names, locks, labels, its position).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/value.h"

namespace zarv::document {

// 32-bit FNV-1a over the UTF-16 code units of the text (as the web view's strings hash).
uint32_t fnv1a_utf16(std::string_view utf8);

// The fingerprint in base 36; "missing" when the component does not exist.
std::string content_fingerprint(const Value& doc, std::string_view component_id);

}  // namespace zarv::document
