/*
 * Cleans text records as they are loaded. normalise_nested_styles runs checked_list once per key,
 * and a per-entry validator returns null for each entry to drop. Hyphenation exceptions are first
 * rewritten to one spelling with "~" as the only break mark. They are then deduplicated by their
 * case-folded letters in a std::map, which also fixes their order, and capped at the maximum
 * count.
 */
#include "document/text_records.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "base/unicode.h"
#include "base/value_ops.h"

namespace zarv::document {
namespace {

bool one_of(const Value& v, std::initializer_list<std::string_view> allowed) {
  if (!v.is_string()) return false;
  return std::find(allowed.begin(), allowed.end(), std::string_view(v.as_string())) != allowed.end();
}

// Rounds, then floors at 1: 2.6 becomes 3, and 0 or -4 becomes 1. Any value that is_finite rejects
// also becomes 1.
Value whole_count(const Value& v) {
  return Value(v.is_finite() ? std::max(1.0, std::round(v.as_number())) : 1.0);
}

// Returning a null Value marks the entry for checked_list to drop. Invalid optional fields are
// removed instead of rejecting the whole entry.
Value nested_style(const Value& entry) {
  if (!entry.is_object() || !entry["charStyleRef"].is_string()) return Value();
  Value e = entry.with("through", whole_count(entry["through"]));
  if (e.has("delimiter") && !e["delimiter"].is_string()) e = e.without("delimiter");
  if (e.has("until") && !one_of(e["until"], {"words", "sentences", "tabs", "lineBreaks", "characters", "digits", "letters", "custom"}))
    e = e.without("until");
  if (e.has("mode") && !one_of(e["mode"], {"through", "upTo"})) e = e.without("mode");
  return e;
}

Value nested_line_style(const Value& entry) {
  if (!entry.is_object() || !entry["charStyleRef"].is_string()) return Value();
  return entry.with("lines", whole_count(entry["lines"]));
}

Value checked_list(const Value& style, std::string_view key, Value (*entry)(const Value&)) {
  if (!style.has(key)) return style;
  if (!style[key].is_array()) return style.without(key);
  std::vector<Value> kept;
  for (const Value& e : style[key].items()) {
    Value v = entry(e);
    if (!v.is_null()) kept.push_back(std::move(v));
  }
  return style.with(key, Value::array(std::move(kept)));
}

// The right single quotation mark counts like the ASCII apostrophe.
bool is_word_char(char32_t c) { return is_letter(c) || is_mark(c) || c == '\'' || c == 0x2019; }
bool is_break_mark(char32_t c) { return c == '~' || c == '-' || c == 0x2010; }

// The letters of an exception in one case: what "the same word" means.
std::string letters_key(const std::string& word) {
  std::vector<char32_t> cps;
  for (char32_t c : code_points(word))
    if (c != '~') cps.push_back(fold_case(c));
  return to_utf8(cps);
}

}  // namespace

Value normalise_nested_styles(const Value& paragraph_style) {
  if (!paragraph_style.is_object()) return paragraph_style;
  return checked_list(checked_list(paragraph_style, "nestedStyles", nested_style), "nestedLineStyles", nested_line_style);
}

// Break marks collapse as they are seen. In "--foo--bar-" the leading hyphens leave nothing, the
// pair between the words leaves one "~", and the trailing one is trimmed, giving "foo~bar". Any
// other character, such as a space or a digit, rejects the whole word.
std::optional<std::string> hyphenation_exception(std::string_view typed) {
  std::vector<char32_t> out;
  for (char32_t c : code_points(typed)) {
    if (is_break_mark(c)) {
      if (!out.empty() && out.back() != '~') out.push_back('~');
    } else if (is_word_char(c)) {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  while (!out.empty() && out.back() == '~') out.pop_back();
  const size_t letters = static_cast<size_t>(std::count_if(out.begin(), out.end(), [](char32_t c) { return c != '~'; }));
  // The length limit counts code points after trimming, break marks included. A word made only of
  // break marks has no letters and is rejected.
  if (letters == 0 || out.size() > kMaxExceptionLength) return std::nullopt;
  return to_utf8(out);
}

Value normalise_hyphenation_exceptions(const Value& list) {
  if (!list.is_array()) return Value::empty_array();
  // Keys are the case-folded letters with break marks removed, so "Ex~am~ple" replaces an earlier
  // "exam~ple". The map also sorts by that key rather than by the stored spelling, and the cap
  // keeps the first entries in that order.
  std::map<std::string, std::string> by_letters;  // a later entry replaces an earlier one
  for (const Value& e : list.items()) {
    if (!e.is_string()) continue;
    auto word = hyphenation_exception(e.as_string());
    if (word) by_letters[letters_key(*word)] = std::move(*word);
  }
  std::vector<std::pair<std::string, std::string>> sorted(by_letters.begin(), by_letters.end());
  std::vector<Value> out;
  for (auto& entry : sorted) {
    if (out.size() == kMaxHyphenationExceptions) break;
    out.emplace_back(std::move(entry.second));
  }
  return Value::array(std::move(out));
}

}  // namespace zarv::document
