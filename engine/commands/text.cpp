// Stories and document-wide text resources.
#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/utf.h"
#include "commands/kernel_impl.h"

namespace zarv::commands::detail {
namespace {

// --- Stories -------------------------------------------------------------------------------------

Result apply_add_story(const Value& doc, const Value& cmd) {
  // The command's `story` must be a record with a string `id` that id_in_use does not report as
  // taken; it is stored in `stories` under that id, with the command's `at` passed to put for its
  // position.
  const Value& s = cmd["story"];
  if (!s.is_object() || !s["id"].is_string()) return fail("addStory: the story has no id");
  const std::string& id = s["id"].as_string();
  if (id_in_use(doc, id)) return fail("addStory: the id " + id + " is already in use");
  return ok(doc.with("stories", put(doc["stories"], id, s, cmd["at"])));
}

// The inverse is built only after a trial apply succeeds, so an addStory that apply would reject
// gets the same failure instead of an inverse; the inverse removes the story by the id the command
// carried.
Result invert_add_story(const Value& doc, const Value& cmd) {
  Result check = apply_add_story(doc, cmd);
  if (!check.ok()) return check;
  return ok(Value::object({{"type", "removeStory"}, {"storyId", cmd["story"]["id"]}}));
}

// Removing a story the document lacks is not an error: the document comes back unchanged.
Result apply_remove_story(const Value& doc, const Value& cmd) {
  if (!doc["stories"].has(str(cmd, "storyId"))) return ok(doc);
  return ok(doc.with("stories", doc["stories"].without(str(cmd, "storyId"))));
}

// Unlike apply, inverting a missing story fails. The inverse addStory carries the whole story
// record and an `at` mapping its id to its current key index, so undo puts it back in the same
// place among the stories.
Result invert_remove_story(const Value& doc, const Value& cmd) {
  const std::string& id = str(cmd, "storyId");
  if (!doc["stories"].has(id)) return fail("removeStory: no story " + id);
  return ok(Value::object({{"type", "addStory"},
                           {"story", doc["stories"][id]},
                           {"at", Value::object({{id, key_index(doc["stories"], id)}})}}));
}

// --- spliceText ----------------------------------------------------------------------------------

bool high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// A missing condition list reads as "[]", so it equals an explicit empty array when two runs are
// compared.
std::string json_or_empty(const Value& v, bool list) {
  if (v.is_null()) return list ? "[]" : "null";
  return to_json(v);
}

// Runs that look the same and carry nothing that must stay on its own are one run.
bool mergeable(const Value& a, const Value& b) {
  // A run holding a field, a note, a reference or an anchor never merges, even with an identical
  // neighbour.
  for (const char* k : {"field", "noteRef", "referenceRef", "anchorRef"})
    if (a.has(k) || b.has(k)) return false;
  for (const char* k : {"charStyleRef", "hyperlinkRef", "commentRef"})
    if (a[k] != b[k]) return false;
  return json_or_empty(a["conditionRefs"], true) == json_or_empty(b["conditionRefs"], true) &&
         json_or_empty(a["overrides"], false) == json_or_empty(b["overrides"], false);
}

// Run text is held as UTF-16, so every offset and length in a splice counts UTF-16 code units, not
// bytes or code points.
struct Piece {
  Value run;  // the record, text aside
  std::u16string text;
};

// Empty pieces are dropped before merging, so the pieces on either side of an empty one can join:
// "ab", "" and "cd" with matching looks give one run "abcd".
std::vector<Value> normalised_runs(const std::vector<Piece>& pieces) {
  std::vector<Piece> merged;
  for (const auto& p : pieces) {
    if (p.text.empty()) continue;
    // Merged text goes onto the earlier piece, whose record is kept; any field mergeable does not
    // compare comes from that first run.
    if (!merged.empty() && mergeable(merged.back().run, p.run)) merged.back().text += p.text;
    else merged.push_back(p);
  }
  std::vector<Value> out;
  // The result is empty when every piece had empty text; apply_splice_text handles that case.
  for (const auto& p : merged) out.push_back(p.run.with("text", utf16_to_utf8(p.text)));
  return out;
}

// The paragraph's text is split around [offset, offset + length) into three lists of run pieces; a
// run straddling a boundary appears in more than one list, each time with the matching part of its
// text.
struct Splice {
  bool found = false;
  Value story, para;
  size_t para_index = 0;
  size_t offset = 0, length = 0;
  std::vector<Piece> before, removed, after;
  Value splice_run;  // the run at the splice point
};

// Returns found false when `para` is not a finite index inside the story's paragraph list or names
// a non-record; a fractional index is truncated, so 1.7 reads paragraph 1.
Splice locate(const Value& doc, const Value& cmd) {
  Splice s;
  s.story = doc["stories"][str(cmd, "storyId")];
  const double para = cmd["para"].as_number(-1);
  if (!cmd["para"].is_finite() || para < 0 || para >= static_cast<double>(s.story["paragraphs"].size())) return s;
  s.para_index = static_cast<size_t>(para);
  s.para = s.story["paragraphs"].at(s.para_index);
  if (!s.para.is_object()) return s;
  s.found = true;
  std::vector<Piece> runs;
  std::u16string all;
  for (const auto& r : s.para["runs"].items()) {
    runs.push_back({r, utf8_to_utf16(r["text"].as_string())});
    all += runs.back().text;
  }
  // A missing or non-finite offset or length counts as 0.
  const double want_off = cmd["offset"].is_finite() ? cmd["offset"].as_number() : 0;
  const double want_len = cmd["length"].is_finite() ? cmd["length"].as_number() : 0;
  // The offset is clamped into the text and the end into [offset, text length]; a negative length
  // becomes 0. In a 5-unit paragraph, offset 3 with length 10 gives [3, 5), and offset -2 with
  // length 4 gives [0, 2), because the end is computed from the unclamped offset.
  size_t off = static_cast<size_t>(std::clamp(want_off, 0.0, static_cast<double>(all.size())));
  size_t end = static_cast<size_t>(std::clamp(want_off + std::max(0.0, want_len), static_cast<double>(off),
                                              static_cast<double>(all.size())));
  // Never split a character that takes two code units.
  if (off > 0 && off < all.size() && high_surrogate(all[off - 1])) --off;
  // An end that would fall between the two units of a pair moves forward past the low unit, as the
  // offset moved back above, so the span covers whole characters; with a pair at units 2 and 3,
  // offset 3 becomes 2.
  if (end > 0 && end < all.size() && high_surrogate(all[end - 1])) ++end;
  s.offset = off;
  // The stored length reflects clamping and widening, so it can differ from the one requested.
  s.length = end - off;
  size_t pos = 0;
  // Each run covers [a, b) of the paragraph text. With runs "abc" and "de" and the span [2, 4),
  // "ab" goes to before, "c" and "d" to removed, and "e" to after.
  for (const auto& r : runs) {
    const size_t a = pos, b = pos + r.text.size();
    // The splice run is the first run reaching past the offset; at a boundary that is a run after
    // it rather than the one ending there, and at the very end of the text it is the last run.
    if (s.splice_run.is_null() && (off < b || (off == b && &r == &runs.back()))) s.splice_run = r.run;
    if (a < off) s.before.push_back({r.run, r.text.substr(0, std::min(b, off) - a)});
    if (std::max(a, off) < std::min(b, end)) s.removed.push_back({r.run, r.text.substr(std::max(a, off) - a, std::min(b, end) - std::max(a, off))});
    if (b > end) s.after.push_back({r.run, r.text.substr(std::max(a, end) - a)});
    pos = b;
  }
  if (s.splice_run.is_null() && !runs.empty()) s.splice_run = runs.front().run;
  // An empty paragraph has nothing to remove, so its first run is recorded with empty text; the
  // inverse then inserts only that empty run, normalising drops it, and apply falls back to its
  // record for the emptied paragraph's look.
  if (all.empty() && !runs.empty()) s.removed.push_back({runs.front().run, u""});  // an empty paragraph's look
  return s;
}

// Entries that are not records are skipped.
std::vector<Piece> pieces_of(const Value& runs) {
  std::vector<Piece> out;
  for (const auto& r : runs.items())
    if (r.is_object()) out.push_back({r, utf8_to_utf16(r["text"].as_string())});
  return out;
}

// A paragraph that cannot be located leaves the document unchanged. Otherwise the text before the
// span, the command's runs and the text after the span are joined and normalised, so the removed
// text is simply left out.
Result apply_splice_text(const Value& doc, const Value& cmd) {
  const Splice s = locate(doc, cmd);
  if (!s.found) return ok(doc);
  std::vector<Piece> all = s.before;
  const std::vector<Piece> inserted = pieces_of(cmd["runs"]);
  all.insert(all.end(), inserted.begin(), inserted.end());
  all.insert(all.end(), s.after.begin(), s.after.end());
  std::vector<Value> runs = normalised_runs(all);
  // A paragraph always keeps at least one run: when nothing is left, an empty run takes the look
  // of the first inserted run, else of the run at the splice point, else an empty record.
  if (runs.empty()) {
    const Value& look = inserted.empty() ? s.splice_run : inserted.front().run;
    runs.push_back((look.is_object() ? look : Value::empty_object()).with("text", ""));
  }
  const Value para = s.para.with("runs", Value::array(std::move(runs)));
  const Value story = s.story.with("paragraphs", s.story["paragraphs"].with_item(s.para_index, para));
  return ok(doc.with("stories", doc["stories"].with(str(cmd, "storyId"), story)));
}

// Unlike apply, a paragraph that cannot be located fails here.
Result invert_splice_text(const Value& doc, const Value& cmd) {
  const Splice s = locate(doc, cmd);
  if (!s.found) return fail("spliceText: no paragraph " + to_json(cmd["para"]) + " in story " + str(cmd, "storyId"));
  // The inverse deletes exactly the UTF-16 units apply inserted, starting at the widened offset,
  // and puts back the removed pieces with their records: replacing "cd" at offset 2 with "XYZ"
  // inverts to offset 2, length 3 and the runs that held "c" and "d".
  size_t inserted = 0;
  for (const auto& p : pieces_of(cmd["runs"])) inserted += p.text.size();
  std::vector<Value> removed;
  for (const auto& p : s.removed) removed.push_back(p.run.with("text", utf16_to_utf8(p.text)));
  return ok(Value::object({{"type", "spliceText"},
                           {"storyId", str(cmd, "storyId")},
                           {"para", static_cast<int64_t>(s.para_index)},
                           {"offset", static_cast<int64_t>(s.offset)},
                           {"length", static_cast<int64_t>(inserted)},
                           {"runs", Value::array(std::move(removed))}}));
}

// --- spliceParagraphs --------------------------------------------------------------------------

struct ParaSplice {
  bool found = false;
  size_t index = 0, count = 0;
};

// A story that is not a record is not found. A negative or non-finite deleteCount becomes 0, and
// the count is capped at the paragraphs from the index to the end: with 4 paragraphs and the index
// resolving to 3, deleteCount 5 deletes only one.
ParaSplice locate_paragraphs(const Value& story, const Value& cmd) {
  ParaSplice p;
  if (!story.is_object()) return p;
  const size_t n = story["paragraphs"].size();
  p.index = clamp_index(cmd["index"].is_finite() ? cmd["index"] : Value(0), n);
  const double want = cmd["deleteCount"].is_finite() ? std::max(0.0, cmd["deleteCount"].as_number()) : 0;
  p.count = static_cast<size_t>(std::min(want, static_cast<double>(n - p.index)));
  p.found = true;
  return p;
}

// A missing story leaves the document unchanged. The new paragraphs are inserted as given, at the
// index where the deleted ones began.
Result apply_splice_paragraphs(const Value& doc, const Value& cmd) {
  const Value& story = doc["stories"][str(cmd, "storyId")];
  const ParaSplice p = locate_paragraphs(story, cmd);
  if (!p.found) return ok(doc);
  std::vector<Value> paras = story["paragraphs"].items();
  paras.erase(paras.begin() + static_cast<std::ptrdiff_t>(p.index),
              paras.begin() + static_cast<std::ptrdiff_t>(p.index + p.count));
  const auto& added = cmd["paragraphs"].items();
  paras.insert(paras.begin() + static_cast<std::ptrdiff_t>(p.index), added.begin(), added.end());
  // The check runs after the edit, so deleting every paragraph is allowed as long as the command
  // inserts at least one.
  if (paras.empty()) return fail("spliceParagraphs: a story keeps at least one paragraph");
  return ok(doc.with("stories", doc["stories"].with(str(cmd, "storyId"), story.with("paragraphs", Value::array(std::move(paras))))));
}

// The same at-least-one-paragraph rule is checked before anything else is built, so a command
// apply would reject gets no inverse.
Result invert_splice_paragraphs(const Value& doc, const Value& cmd) {
  const Value& story = doc["stories"][str(cmd, "storyId")];
  const ParaSplice p = locate_paragraphs(story, cmd);
  if (!p.found) return fail("spliceParagraphs: no story " + str(cmd, "storyId"));
  if (story["paragraphs"].size() - p.count + cmd["paragraphs"].size() == 0)
    return fail("spliceParagraphs: a story keeps at least one paragraph");
  const auto& paras = story["paragraphs"].items();
  std::vector<Value> removed(paras.begin() + static_cast<std::ptrdiff_t>(p.index),
                             paras.begin() + static_cast<std::ptrdiff_t>(p.index + p.count));
  // The inverse deletes as many paragraphs as were inserted at the same index and restores the
  // deleted ones: 5 paragraphs with index 1, deleteCount 2 and 3 new ones invert to index 1,
  // deleteCount 3 and the old paragraphs 1 and 2.
  return ok(Value::object({{"type", "spliceParagraphs"},
                           {"storyId", str(cmd, "storyId")},
                           {"index", static_cast<int64_t>(p.index)},
                           {"deleteCount", static_cast<int64_t>(cmd["paragraphs"].size())},
                           {"paragraphs", Value::array(std::move(removed))}}));
}

// --- setLongDocResources ---------------------------------------------------------------------

constexpr std::array<const char*, 6> kLongDocKeys = {"listStyles", "conditions", "hyperlinks", "bookmarks", "notes",
                                                     "references"};

// The command sets all six resources at once: a key present in `resources` is replaced, or removed
// when null, and a key it omits is reset to an empty record for notes or an empty list for the
// rest. The result and the command's `at` then go to place_keys.
Value long_doc(const Value& doc, const Value& cmd) {
  const Value& res = cmd["resources"];
  Value out = doc;
  for (const char* k : kLongDocKeys) {
    if (res.has(k)) out = res[k].is_null() ? out.without(k) : out.with(k, res[k]);
    else out = out.with(k, std::string_view(k) == "notes" ? Value::empty_object() : Value::empty_array());
  }
  return place_keys(out, cmd["at"]);
}

Handler long_doc_resources() {
  Handler h;
  h.apply = [](const Value& doc, const Value& cmd) {
    // A command without a `resources` record changes nothing.
    if (!cmd["resources"].is_object()) return ok(doc);
    return ok(long_doc(doc, cmd));
  };
  h.invert = [](const Value& doc, const Value& cmd) {
    if (!cmd["resources"].is_object()) return ok(bare(cmd));
    ObjectBuilder old;
    // Every one of the six keys is recorded with its current value, since apply rewrites all of
    // them even when the command names only some; a recorded null makes the inverse remove that
    // key.
    for (const char* k : kLongDocKeys) old.set(k, doc[k]);
    Value inv = bare(cmd).with("resources", old.build());
    // placement compares the current document with long_doc's output for bare(cmd) over the six
    // keys; the inverse carries an `at` only when that comparison yields a value.
    const Value at = placement(doc, long_doc(doc, bare(cmd)), {kLongDocKeys.begin(), kLongDocKeys.end()});
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = fixed("Import Document Resources");
  return h;
}

// Builds a FieldRule from the command key, the document field, the label and the optional convert,
// and hands it to field_setter with the document as target.
Handler doc_field(std::string cmd_key, std::string field, LabelFn label,
                  std::function<Result(const Value&, const Value&, const Value&)> convert = nullptr) {
  FieldRule rule;
  rule.cmd_key = std::move(cmd_key);
  rule.field = std::move(field);
  rule.label = std::move(label);
  rule.convert = std::move(convert);
  return field_setter(document_target(), rule);
}

LabelFn own_label(std::string fallback) {
  // The fallback is captured by value, so the label function does not depend on the string passed
  // in.
  return [fallback](const Value& cmd) { return cmd["label"].is_string() ? str(cmd, "label") : fallback; };
}

}  // namespace

void register_text(Table& t) {
  // Each command name maps to its apply, its inverse and its label; spliceText and
  // spliceParagraphs share one label.
  t["addStory"] = Handler{apply_add_story, invert_add_story, fixed("Add Text")};
  t["removeStory"] = Handler{apply_remove_story, invert_remove_story, fixed("Delete Text")};
  t["spliceText"] = Handler{apply_splice_text, invert_splice_text, fixed("Edit Text")};
  t["spliceParagraphs"] = Handler{apply_splice_paragraphs, invert_splice_paragraphs, fixed("Edit Text")};
  t["setLongDocResources"] = long_doc_resources();
  t["setProofingData"] = doc_field("data", "proofing", fixed("Update Document Proofing"));
  t["setTypography"] = doc_field("typography", "typography", fixed("Set Document Composer"));
  t["setLineBreaks"] = doc_field("lineBreaks", "lineBreaks", fixed("Line-Break Rules"), [](const Value& v, const Value&, const Value&) {
    // Any finite number of at least 2 is stored as 2, anything else as a null value: 3 becomes 2,
    // while 1 or a string becomes null.
    return ok(v.is_finite() && v.as_number() >= 2 ? Value(2) : Value());
  });
  t["setBookInfo"] = doc_field("info", "bookInfo", fixed("Edit Book Info"));
  t["setDocumentBook"] = doc_field("book", "book", own_label("Book Settings"));
  t["setComments"] = doc_field("comments", "comments", own_label(""));
}

}  // namespace zarv::commands::detail
