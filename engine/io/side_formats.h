#pragma once
// The small files that travel beside documents: design libraries, style sets, action
// sets, brand kits and brushes. Each has a writer that gives the file's exact text and a
// reader that checks what it is given and answers the records to merge, or the message
// to show. Nothing here touches a document: merging what was read is the caller's.
#include <string>
#include <string_view>

#include "base/value.h"
#include "document/ids.h"
#include "io/interchange.h"

namespace zarv::io {

// JSON.stringify(value, null, indent), byte for byte: an indent below 1 gives compact
// text, one above 10 counts as 10.
std::string to_json_indented(const Value& value, int indent = 2);

// --- Design library (.zarv-library) -------------------------------------------------------

inline constexpr std::string_view kDefaultLibraryName = "Design Library";
inline constexpr int64_t kMaxLibraryNameLength = 250;  // UTF-16 code units

// An empty name becomes the default and a longer one is cut to the limit. Assets lose
// their file links: a library carries the pixels, never a path on the author's disk.
// `required_fonts` is written when it is a list.
std::string write_library_file(std::string_view name, std::string_view created_at, const Value& forest,
                               const Value& required_fonts = Value());

// {name, createdAt, forest (checked and normalised), requiredFonts?}. The forest passes
// the same checks as pasted objects; when it does not, `detail` holds the reason.
IoResult import_library_file(std::string_view text, const InterchangeLimits& limits = {});

// --- Styles (styles.zarvstyles) ----------------------------------------------------------

std::string write_styles_file(const Value& character, const Value& paragraph, const Value& object);

// {character, paragraph, object}: every style with a fresh id from `ids` ("cs", "ps",
// "os") and references among the file's own styles following them. References to styles
// the file does not hold are left as they are.
IoResult import_styles_file(std::string_view text, document::IdGenerator& ids);

// --- Actions (.zarvactions.json) ---------------------------------------------------------

inline constexpr int64_t kMaxActionsFileLength = 5000000;  // UTF-16 code units
inline constexpr size_t kMaxImportedActions = 500;
inline constexpr size_t kMaxImportedSteps = 5000;

// `bundle` is {name?, author?, setVersion?, changelog?, sets, actions}. Version 2 only when
// something needs it (inputs, "rows" steps, bound commands), so older readers keep
// reading simple sets. Shortcuts, triggers and origins are personal and stay behind.
std::string write_actions_file(const Value& bundle);
// Whether the actions need version 2 of the file.
bool actions_need_version_2(const Value& actions);

// {sets (only the ones to create), actions}: sets match `existing_sets` ([{id, name}]) by
// name ignoring ASCII case; actions and steps get fresh ids from `ids` ("act", "step",
// "set"); a step that runs an action the file does not hold names "missing:<old id>".
IoResult import_actions_file(std::string_view text, const Value& existing_sets, document::IdGenerator& ids);

// --- Brand kit (.zarv-brand) -------------------------------------------------------------

std::string write_brand_kit_file(const Value& kit);
// The kit record.
IoResult import_brand_kit_file(std::string_view text);

// --- Brushes (.zarvbrush) ----------------------------------------------------------------

std::string write_brush_file(const Value& brushes);
// The list of brushes, repaired as loading repairs a document's.
IoResult import_brush_file(std::string_view text);

}  // namespace zarv::io
