#pragma once
// Object interchange: the clipboard payload that carries a forest of nodes (with their
// stories, assets and shared resources) from one document to another, also embedded in
// design library files.
//
// A forest is {nodes (map id -> node), rootIds, stories (list), assets (list),
// resources? {swatches, brushes, characterStyles, paragraphStyles, objectStyles, fonts,
// components, componentSets, componentFolders, variables}}.
//
// Clipboard data is hostile until proven otherwise: it comes from any page or program that
// can write our clipboard type. Everything is checked before a single node reaches a
// document, and every size is bounded before the work that depends on it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace zarv::io {

inline constexpr std::string_view kInterchangeClipboardType = "application/x-zarv+json";
// The name the web view's clipboard uses for a custom type it writes itself.
inline constexpr std::string_view kInterchangeWebClipboardType = "web application/x-zarv+json";
bool is_interchange_clipboard_type(std::string_view type);

// What a reader of any of the io formats answers: the value, or the message to show. The
// detail says why more precisely where the message is deliberately general (a library
// whose artwork fails the interchange checks), and is empty elsewhere.
using IoResult = Result<Value, std::string>;

struct InterchangeLimits {
  int64_t source_bytes = 64LL * 1024 * 1024;  // UTF-8 bytes of the whole text
  int64_t clipboard_nodes = 50000;
  int64_t path_segments = 1000000;            // over all geometry, masks included
  int64_t asset_bytes = 134217728;            // a string's UTF-16 length x 2
  int64_t decoded_pixels = 160000000;         // an asset's w x h
  int max_depth = 256;                        // containers, the forest object being the first
};

// Reads clipboard text. On success the value is the checked and normalised forest; on
// failure the message says why ("Interchange limit exceeded: path-segments (12 > 10)", or
// "Interchange rejected: ..."), for logs and tests only: the paste then falls back to the
// clipboard's other types without telling the user.
IoResult parse_interchange(std::string_view text, const InterchangeLimits& limits = {});

// The checks and normalisation parse_interchange applies to the forest, for containers
// that carry a forest of their own (design libraries). The source-bytes limit is the
// container's business.
IoResult check_forest(const Value& forest, const InterchangeLimits& limits = {});

// Compact clipboard text for a forest.
std::string write_interchange(const Value& forest, std::string_view created_at);

// Loading's repairs for the resource lists a forest or a side file carries (swatches,
// brushes, character, paragraph and object styles): paints and effects are normalised as
// a document's are. Other keys pass through.
Value normalise_resources(const Value& resources);

// A string's length as the web view counts it (UTF-16 code units), which is what its
// size limits are written in. Malformed UTF-8 counts roughly one unit per byte.
int64_t utf16_length(std::string_view utf8);

}  // namespace zarv::io
