#pragma once
// Text records that loading checks entry by entry: nested styles of paragraph styles and
// the document's hyphenation exceptions.
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

namespace zarv::document {

// A paragraph style's `nestedStyles` and `nestedLineStyles`: entries without a character
// style are dropped, counts made whole and at least 1, unknown `until`/`mode` removed (so
// the defaults apply); a list that is not a list is removed.
Value normalise_nested_styles(const Value& paragraph_style);

// One hyphenation exception as typed: letters and marks (apostrophes allowed), "~" (or a
// typed hyphen) where the word may break, repeated marks collapsed and marks at the ends
// dropped; at most 64 characters. Nothing when it is not such a word.
std::optional<std::string> hyphenation_exception(std::string_view typed);

// The exception list as stored: each entry normalised (invalid ones dropped), a later
// entry replacing an earlier one with the same letters in any case, sorted, at most 5000.
Value normalise_hyphenation_exceptions(const Value& list);

inline constexpr size_t kMaxHyphenationExceptions = 5000;
inline constexpr size_t kMaxExceptionLength = 64;

}  // namespace zarv::document
