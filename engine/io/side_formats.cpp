/*
 * Reads and writes the side files that travel outside a project: design libraries, style sets,
 * Actions bundles, brand kits and brushes. Each writer wraps its data in a JSON envelope with a
 * kind or format marker and a version, and the writers for styles, Actions and brushes
 * pretty-print it through to_json_indented. Each importer parses the text, checks the marker and
 * the version, and validates the shape. It returns an IoResult whose failure carries the message
 * the user sees. Styles and Actions get fresh ids from the caller's IdGenerator, and the
 * references inside the file are remapped to those ids so that imports never clash with ids
 * already in use.
 */
#include "io/side_formats.h"

#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/json_text.h"
#include "base/number_format.h"
#include "base/utf.h"

namespace zarv::io {
namespace {

IoResult failure(std::string message, std::string detail = {}) {
  return IoResult::failure(std::move(message), std::move(detail));
}
IoResult success(Value value) { return IoResult::success(std::move(value)); }

// Recursive pretty-printer. `pad` grows by one `unit` on entering a non-empty array or object and
// shrinks back before the closing bracket, so it is unchanged when a call returns. Empty
// containers and scalars go to append_json and print compactly. With a two-space unit, {"a":[1]}
// prints as {, then   "a": [, then     1, then   ], then }, each on its own line.
void write_indented(std::string& out, const Value& v, const std::string& unit, std::string& pad) {
  if (v.is_array() && v.size() > 0) {
    out += '[';
    pad += unit;
    bool first = true;
    for (const auto& item : v.items()) {
      out += first ? "\n" : ",\n";
      first = false;
      out += pad;
      write_indented(out, item, unit, pad);
    }
    // Trimming before the newline puts the closing bracket at the parent's indentation, not the
    // children's.
    pad.resize(pad.size() - unit.size());
    out += '\n';
    out += pad;
    out += ']';
  } else if (v.is_object() && !v.fields().empty()) {
    out += '{';
    pad += unit;
    bool first = true;
    for (const auto& [key, value] : v.fields()) {
      out += first ? "\n" : ",\n";
      first = false;
      out += pad;
      append_json_string(out, key);
      out += ": ";
      write_indented(out, value, unit, pad);
    }
    pad.resize(pad.size() - unit.size());
    out += '\n';
    out += pad;
    out += '}';
  } else {
    append_json(out, v);
  }
}

// A field as a JavaScript template literal would show it, for messages that quote what a
// file said.
std::string template_text(const Value& v) {
  // Renders a value the way a JavaScript template literal does: arrays join their elements with
  // commas and show null elements as nothing, and objects become "[object Object]". For example,
  // [1,null,"x"] gives "1,,x".
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.as_bool() ? "true" : "false";
    case Value::Type::Number: return format_number(v.as_number());
    case Value::Type::String: return v.as_string();
    case Value::Type::Array: {
      std::string out;
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        if (!v.at(i).is_null()) out += template_text(v.at(i));
      }
      return out;
    }
    case Value::Type::Object: return "[object Object]";
  }
  return {};
}

std::string field_text(const Value& record, std::string_view key) {
  // A missing key reads as "undefined", as JavaScript would show it. A library file with no
  // version therefore reports "Unsupported library version: undefined."
  return record.has(key) ? template_text(record[key]) : "undefined";
}

// A list field, or an empty list when the field is anything else.
Value list_or_empty(const Value& v) { return v.is_array() ? v : Value::empty_array(); }

// Only A–Z are folded, so names that differ only in the case of non-ASCII letters stay distinct.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Cuts to at most `limit` UTF-16 code units without splitting a surrogate pair.
std::string cut_utf16(std::string_view s, int64_t limit) {
  // Fast path: text that is already short enough is returned without converting to UTF-16.
  if (utf16_length(s) <= limit) return std::string(s);
  std::u16string units = utf8_to_utf16(s);
  auto cut = static_cast<size_t>(limit);
  // If the last kept unit is a high surrogate, it is dropped as well, so the result can be one
  // unit shorter than `limit`. For example, "ab😀" with limit 3 gives the units a, b, high, low;
  // the cut falls after the high surrogate, so it moves back to 2 and the result is "ab".
  if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
  units.resize(cut);
  return utf16_to_utf8(units);
}

// --- Styles ------------------------------------------------------------------------------

using IdMap = std::unordered_map<std::string, std::string>;

// Old id -> new id for one kind of style; the first style holding an id owns it.
std::vector<Value> fresh_ids(const Value& list, std::string_view prefix, document::IdGenerator& ids, IdMap& map) {
  // Entries that are not objects are dropped. Every kept style draws a new id, even when it had no
  // old id to map. Because emplace keeps the first mapping, a duplicated old id resolves to the
  // earliest style's new id.
  std::vector<Value> out;
  for (const auto& style : list.items()) {
    if (!style.is_object()) continue;
    std::string id = ids.next(prefix);
    if (style["id"].is_string()) map.emplace(style["id"].as_string(), id);
    out.push_back(style.with("id", std::move(id)));
  }
  return out;
}

Value remap(const Value& record, std::string_view key, const IdMap& map) {
  // A reference that is not a string, or that names no style in the map, is left as it was.
  // References to styles outside the file survive unchanged.
  if (!record[key].is_string()) return record;
  const auto it = map.find(record[key].as_string());
  return it == map.end() ? record : record.with(key, it->second);
}

Value remap_entries(const Value& record, std::string_view list_key, std::string_view key, const IdMap& map) {
  // Applies remap to `key` in each entry of the list at `list_key`. A record without such a list
  // comes back untouched.
  if (!record[list_key].is_array()) return record;
  std::vector<Value> items;
  for (const auto& item : record[list_key].items()) items.push_back(remap(item, key, map));
  return record.with(list_key, Value::array(std::move(items)));
}

// --- Actions -----------------------------------------------------------------------------

bool is_valid_action(const Value& a) {
  // Actions failing this check are skipped silently on import rather than failing the whole file.
  return a.is_object() && a["id"].is_string() && a["name"].is_string() && a["steps"].is_array();
}

// True for an array or object with at least one entry. Scalars and empty containers give false.
bool has_entries(const Value& v) { return (v.is_array() || v.is_object()) && (v.size() > 0 || !v.fields().empty()); }

// Used on both export and import, so shortcuts, triggers and origin never leave or enter through
// an Actions file.
Value without_personal_fields(const Value& action) {
  return action.without("shortcut").without("triggers").without("origin");
}

}  // namespace

std::string to_json_indented(const Value& value, int indent) {
  // An indent below 1 gives compact JSON. Indents above 10 are capped, so an indent of 20 uses 10
  // spaces.
  if (indent < 1) return to_json(value);
  const std::string unit(static_cast<size_t>(indent > 10 ? 10 : indent), ' ');
  std::string out, pad;
  write_indented(out, value, unit, pad);
  return out;
}

// --- Design library ------------------------------------------------------------------------

std::string write_library_file(std::string_view name, std::string_view created_at, const Value& forest,
                               const Value& required_fonts) {
  Value f = forest;
  if (forest["assets"].is_array()) {
    std::vector<Value> assets;
    // Only each asset's "link" field is removed; the rest of the forest is written as given.
    for (const auto& a : forest["assets"].items()) assets.push_back(a.without("link"));
    f = f.with("assets", Value::array(std::move(assets)));
  }
  ObjectBuilder b;
  b.set("kind", "zarv-library");
  b.set("version", 1);
  // An empty name becomes the default name. A long name is cut in UTF-16 units, not in bytes.
  b.set("name", name.empty() ? std::string(kDefaultLibraryName) : cut_utf16(name, kMaxLibraryNameLength));
  b.set("createdAt", created_at);
  b.set("forest", f);
  if (required_fonts.is_array()) b.set("requiredFonts", required_fonts);
  return to_json(b.build());
}

IoResult import_library_file(std::string_view text, const InterchangeLimits& limits) {
  static constexpr const char* kArtwork = "The library contains malformed or oversized artwork.";
  // The byte limit is checked before parsing, so oversized text is never parsed.
  const auto bytes = static_cast<int64_t>(text.size());
  if (bytes > limits.source_bytes)
    return failure(kArtwork, "Interchange limit exceeded: source-bytes (" + std::to_string(bytes) + " > " +
                                 std::to_string(limits.source_bytes) + ")");
  JsonParseOptions options;
  options.max_depth = limits.max_depth + 2;  // the envelope and the forest
  const auto parsed = parse_json(text, options);
  if (!parsed.ok || !parsed.value.is_object()) return failure("This is not a valid Zarv library file.");
  const Value& v = parsed.value;
  if (!v["kind"].is_string() || v["kind"].as_string() != "zarv-library") return failure("Choose a .zarv-library file.");
  // Only exactly 1 is accepted. A file with version 2 reports "Unsupported library version: 2."
  if (!(v["version"].is_number() && v["version"].as_number() == 1))
    return failure("Unsupported library version: " + field_text(v, "version") + ".");
  // An absent name falls back to the default, but a name that is present and not a string fails
  // the metadata check.
  const Value name = v.has("name") ? v["name"] : Value(kDefaultLibraryName);
  const int64_t name_length = utf16_length(name.as_string());
  // The name must be 1 to kMaxLibraryNameLength UTF-16 units long, and createdAt must be a string.
  if (!name.is_string() || name_length < 1 || name_length > kMaxLibraryNameLength || !v["createdAt"].is_string())
    return failure("Invalid library metadata.");
  const IoResult forest = check_forest(v["forest"], limits);
  // The user sees the generic artwork message, and check_forest's own error goes into the detail.
  if (!forest.ok) return failure(kArtwork, forest.error);
  ObjectBuilder out;
  out.set("name", name);
  out.set("createdAt", v["createdAt"]);
  out.set("forest", forest.value);
  if (v["requiredFonts"].is_array()) out.set("requiredFonts", v["requiredFonts"]);
  return success(out.build());
}

// --- Styles ----------------------------------------------------------------------------------

std::string write_styles_file(const Value& character, const Value& paragraph, const Value& object) {
  // Inputs that are not lists become empty lists, so the file always carries all three arrays.
  return to_json_indented(Value::object({{"version", 1},
                                         {"character", list_or_empty(character)},
                                         {"paragraph", list_or_empty(paragraph)},
                                         {"object", list_or_empty(object)}}));
}

IoResult import_styles_file(std::string_view text, document::IdGenerator& ids) {
  static constexpr const char* kNotStyles = "That file isn’t a Zarv styles file";
  const auto parsed = parse_json(text);
  const Value& v = parsed.value;
  // A version that is missing, not a number or below 1 is treated as a file of the wrong kind. A
  // version above 1 is reported as coming from a newer app.
  if (!parsed.ok || !v.is_object() || !v["version"].is_number() || v["version"].as_number() < 1) return failure(kNotStyles);
  if (v["version"].as_number() > 1)
    return failure("That file was made by a newer Zarv (styles version " + format_number(v["version"].as_number()) + ")");
  // A kind may be absent, but a kind that is present and not a list rejects the whole file.
  for (const char* key : {"character", "paragraph", "object"})
    if (v.has(key) && !v[key].is_array()) return failure(kNotStyles);

  // Each kind keeps its own map because ids are drawn per kind, with the prefixes cs, ps and os.
  IdMap cs, ps, os;
  std::vector<Value> character = fresh_ids(v["character"], "cs", ids, cs);
  std::vector<Value> paragraph = fresh_ids(v["paragraph"], "ps", ids, ps);
  std::vector<Value> object = fresh_ids(v["object"], "os", ids, os);
  // The emptiness check runs after non-object entries are dropped, so a file of only malformed
  // entries counts as having no styles.
  if (character.empty() && paragraph.empty() && object.empty()) return failure("That file has no styles");
  // Remapping starts only after every kind has fresh ids, so a style based on one listed later
  // still resolves. Paragraph styles point at character styles through the cs map.
  for (auto& s : character) s = remap(s, "basedOn", cs);
  for (auto& s : paragraph) {
    s = remap(remap(s, "basedOn", ps), "next", ps);
    s = remap_entries(s, "nestedStyles", "charStyleRef", cs);
    s = remap_entries(s, "grepStyles", "charStyleRef", cs);
  }
  for (auto& s : object) s = remap(s, "basedOn", os);

  // normalise_resources expects the document's resource field names. The styles are packed under
  // those names and then unpacked back into character, paragraph and object.
  const Value repaired = normalise_resources(Value::object({{"characterStyles", Value::array(std::move(character))},
                                                            {"paragraphStyles", Value::array(std::move(paragraph))},
                                                            {"objectStyles", Value::array(std::move(object))}}));
  return success(Value::object({{"character", repaired["characterStyles"]},
                                {"paragraph", repaired["paragraphStyles"]},
                                {"object", repaired["objectStyles"]}}));
}

// --- Actions ---------------------------------------------------------------------------------

bool actions_need_version_2(const Value& actions) {
  // Version 2 is needed when any action has non-empty inputs, or any step is "rows", or any step
  // is a "command" with non-empty bindings. Otherwise the file is written as version 1.
  for (const auto& action : actions.items()) {
    if (action["inputs"].is_array() && action["inputs"].size() > 0) return true;
    for (const auto& step : action["steps"].items()) {
      const std::string& kind = step["kind"].as_string();
      if (kind == "rows" || (kind == "command" && has_entries(step["bindings"]))) return true;
    }
  }
  return false;
}

std::string write_actions_file(const Value& bundle) {
  const Value actions = list_or_empty(bundle["actions"]);
  ObjectBuilder b;
  b.set("format", "zarv-actions");
  b.set("version", actions_need_version_2(actions) ? 2 : 1);
  b.set("app", "Zarv");
  // Optional metadata is copied only when present and not null.
  for (const char* key : {"name", "author", "setVersion", "changelog"})
    if (bundle.has(key) && !bundle[key].is_null()) b.set(key, bundle[key]);
  std::vector<Value> sets;
  // Sets are reduced to their id and name, and entries that are not objects are dropped.
  for (const auto& s : bundle["sets"].items())
    if (s.is_object()) sets.push_back(Value::object({{"id", s["id"]}, {"name", s["name"]}}));
  b.set("sets", Value::array(std::move(sets)));
  std::vector<Value> out;
  for (const auto& a : actions.items()) out.push_back(without_personal_fields(a));
  b.set("actions", Value::array(std::move(out)));
  // The written text ends with a newline.
  return to_json_indented(b.build()) + "\n";
}

IoResult import_actions_file(std::string_view text, const Value& existing_sets, document::IdGenerator& ids) {
  // Bytes bound code units from above, so the exact count is needed only for large files.
  if (static_cast<int64_t>(text.size()) > kMaxActionsFileLength && utf16_length(text) > kMaxActionsFileLength)
    return failure("That file is too big for an Actions file (over 5 MB)");
  const auto parsed = parse_json(text);
  if (!parsed.ok) return failure("That file isn’t readable Actions JSON");
  const Value& v = parsed.value;
  if (!v["format"].is_string() || v["format"].as_string() != "zarv-actions" || !v["version"].is_number() ||
      v["version"].as_number() < 1)
    return failure("That file isn’t a Zarv Actions file");
  // Versions 1 and 2 are both read.
  if (v["version"].as_number() > 2)
    return failure("That file was made by a newer Zarv (Actions version " + format_number(v["version"].as_number()) + ")");
  const Value& listed = v["actions"];
  // The action limit applies to the whole list before invalid actions are filtered out. The step
  // limit counts only the steps of valid actions.
  if (listed.size() > kMaxImportedActions) return failure("That file has more than 500 actions");
  std::vector<Value> valid;
  size_t steps = 0;
  for (const auto& a : listed.items())
    if (is_valid_action(a)) {
      valid.push_back(a);
      steps += a["steps"].size();
    }
  if (valid.empty()) return failure("That file has no actions");
  if (steps > kMaxImportedSteps) return failure("That file has more than 5,000 steps");

  // Sets: the file's set ids lead to an existing set of the same name, else to a new one.
  std::unordered_map<std::string, std::string> set_by_name, set_ids;
  // Existing sets are indexed by lowercased name, and the first set with a given name wins.
  for (const auto& s : existing_sets.items())
    if (s["id"].is_string() && s["name"].is_string()) set_by_name.emplace(ascii_lower(s["name"].as_string()), s["id"].as_string());
  std::vector<Value> new_sets;
  // File sets match existing sets by name, ignoring ASCII case. An unmatched name creates one new
  // set and registers it, so "Export" and "export" in the same file share that set. set_ids maps
  // each file set id to its target.
  for (const auto& s : v["sets"].items()) {
    if (!s["id"].is_string() || !s["name"].is_string()) continue;
    const std::string key = ascii_lower(s["name"].as_string());
    auto found = set_by_name.find(key);
    if (found == set_by_name.end()) {
      found = set_by_name.emplace(key, ids.next("set")).first;
      new_sets.push_back(Value::object({{"id", found->second}, {"name", s["name"]}}));
    }
    set_ids.emplace(s["id"].as_string(), found->second);
  }

  // All new action ids are drawn before any step is rewritten, so a step that calls an action
  // listed later still resolves.
  IdMap action_ids;
  std::vector<std::string> fresh;
  for (const auto& a : valid) {
    fresh.push_back(ids.next("act"));
    action_ids.emplace(a["id"].as_string(), fresh.back());
  }
  std::vector<Value> actions;
  for (size_t i = 0; i < valid.size(); ++i) {
    // Shortcuts and triggers fire on their own: a file may not install them.
    Value action = without_personal_fields(valid[i]).with("id", fresh[i]);
    // A setId that is not a string, or that names no set in the file, is removed.
    if (action.has("setId")) {
      const auto set = set_ids.find(action["setId"].as_string());
      action = set == set_ids.end() || !action["setId"].is_string() ? action.without("setId")
                                                                     : action.with("setId", set->second);
    }
    std::vector<Value> out_steps;
    for (const auto& step : action["steps"].items()) {
      // Steps that are not objects or have no string kind are dropped. Every kept step gets a new
      // id.
      if (!step.is_object() || !step["kind"].is_string()) continue;
      Value s = step.with("id", ids.next("step"));
      // A call to an action imported from this file is retargeted to its new id. Any other target
      // is marked with the "missing:" prefix once: "a7" becomes "missing:a7", and "missing:a7"
      // stays as it is.
      if (step["kind"].as_string() == "action" && step["actionId"].is_string()) {
        const std::string& old = step["actionId"].as_string();
        const auto target = action_ids.find(old);
        if (target != action_ids.end()) s = s.with("actionId", target->second);
        else if (old.rfind("missing:", 0) != 0) s = s.with("actionId", "missing:" + old);
      }
      out_steps.push_back(std::move(s));
    }
    actions.push_back(action.with("steps", Value::array(std::move(out_steps))));
  }
  // Only newly created sets are returned; matched sets are referenced by their existing ids.
  return success(Value::object({{"sets", Value::array(std::move(new_sets))}, {"actions", Value::array(std::move(actions))}}));
}

// --- Brand kit -------------------------------------------------------------------------------

std::string write_brand_kit_file(const Value& kit) {
  ObjectBuilder k;
  // Id and name are copied as given. The three lists are forced to arrays, and styles are written
  // only when present and not null.
  k.set("id", kit["id"]);
  k.set("name", kit["name"]);
  for (const char* key : {"colors", "fonts", "logos"}) k.set(key, list_or_empty(kit[key]));
  if (kit.has("styles") && !kit["styles"].is_null()) k.set("styles", kit["styles"]);
  return to_json(Value::object({{"format", "zarv-brand"}, {"version", 1}, {"kit", k.build()}}));
}

// The version is not checked. Once the required fields hold, the kit is returned exactly as the
// file has it.
IoResult import_brand_kit_file(std::string_view text) {
  const auto parsed = parse_json(text);
  const Value& v = parsed.value;
  if (!parsed.ok || !v["format"].is_string() || v["format"].as_string() != "zarv-brand")
    return failure("This file is not a Zarv Brand Kit.");
  const Value& kit = v["kit"];
  if (!kit["id"].is_string() || !kit["name"].is_string() || !kit["colors"].is_array() || !kit["fonts"].is_array() ||
      !kit["logos"].is_array())
    return failure("This Brand Kit file is damaged: its colors, fonts or logos are missing.");
  return success(kit);
}

// --- Brushes ---------------------------------------------------------------------------------

std::string write_brush_file(const Value& brushes) {
  // The zarvBrush field serves as both the marker and the version.
  return to_json_indented(Value::object({{"zarvBrush", 2}, {"brushes", list_or_empty(brushes)}}));
}

IoResult import_brush_file(std::string_view text) {
  const auto parsed = parse_json(text);
  if (!parsed.ok) return failure("Not a valid .zarvbrush file (couldn’t read the JSON).");
  const Value& v = parsed.value;
  if (!v.is_object()) return failure("Not a valid .zarvbrush file.");
  // The marker only has to be a number; its value is not checked.
  if (!v["zarvBrush"].is_number()) return failure("Not a .zarvbrush file (missing the zarvBrush marker).");
  if (!v["brushes"].is_array()) return failure("Not a valid .zarvbrush file.");
  std::vector<Value> brushes;
  for (const auto& b : v["brushes"].items())
    if (b.is_object()) brushes.push_back(b);
  if (brushes.empty()) return failure("This .zarvbrush file contains no brushes.");
  // Object entries are normalised as a "brushes" resource list, and just that list is returned.
  return success(normalise_resources(Value::object({{"brushes", Value::array(std::move(brushes))}}))["brushes"]);
}

}  // namespace zarv::io
