/*
 * Turns JSON text into Value trees and back. parse_json first tries a fast path: simdjson
 * validates the text into a tape, and TapeReader walks that tape into values. TapeReader returns
 * false on anything it cannot match to the careful reading. In that case the byte-by-byte Parser
 * reads the caller's whole text again, so every error result comes from Parser, with its byte
 * offset. Parser keeps one cursor, pos_, and records only the first failure. Writing goes the
 * other way through append_json, with json_size_hint giving the size that to_json reserves first.
 */
#include "base/json.h"

#include <double-conversion/double-conversion.h>

// simdjson notes at compile time that 32-bit targets (WebAssembly) get its portable kernel.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-W#pragma-messages"
#endif
#include <simdjson.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/json_text.h"
#include "base/number_format.h"
#include "base/utf.h"

namespace zarv {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// parse_hex4 turns into a bad escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A recursive-descent reader over one text. Each parse_ method starts at pos_, moves it past what
// it consumed and returns true, or calls fail() and returns false; on failure, out is left holding
// whatever was set and callers discard it.
class Parser {
 public:
  Parser(std::string_view text, const JsonParseOptions& options) : s_(text), options_(options) {}

  JsonParseResult run() {
    // The byte-order mark is stepped over but still counted in pos_, so error offsets refer to the
    // bytes the caller passed.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_ws();
    Value v;
    if (parse_value(v, 0)) {
      skip_ws();
      // Only whitespace may follow the top value. For example, "1 2" parses 1, then stops at byte
      // 2 with "unexpected text after the end".
      if (pos_ == s_.size()) return JsonParseResult::success(std::move(v));
      fail("unexpected text after the end");
    }
    return JsonParseResult::failure(
        "The text is not valid JSON: " + error_ + " at byte " + std::to_string(error_pos_) + ".",
        JsonErrorPlace{error_pos_});
  }

 private:
  // Keeps only the first message and position, so the fail() calls made while the recursion
  // unwinds cannot move the reported byte. It returns false so that callers can write return
  // fail(...).
  bool fail(const char* what) {
    if (error_.empty()) {
      error_ = what;
      error_pos_ = pos_;
    }
    return false;
  }

  // Only these four bytes count as JSON whitespace. Any other byte, such as a form feed, is left
  // for the caller and fails there.
  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return fail("unexpected character");
    pos_ += word.size();
    return true;
  }

  // Depth counts only objects and arrays. Any first byte not matched here, including a stray ']'
  // after a trailing comma, falls to parse_number, which reports "unexpected character".
  bool parse_value(Value& out, int depth) {
    if (pos_ >= s_.size()) return fail("unexpected end of text");
    switch (s_[pos_]) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string str;
        if (!parse_string(str)) return false;
        out = Value(std::move(str));
        return true;
      }
      // The value is assigned before the word is checked. If literal() fails, the caller drops out
      // anyway.
      case 't': out = Value(true); return literal("true");
      case 'f': out = Value(false); return literal("false");
      case 'n': out = Value(); return literal("null");
      default: return parse_number(out);
    }
  }

  bool parse_object(Value& out, int depth) {
    // The check runs before '{' is consumed. With max_depth 512, the 513th nested container fails
    // at its own opening byte.
    if (depth > options_.max_depth) return fail("nesting is too deep");
    ++pos_;  // {
    ObjectBuilder b;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out = Value::empty_object();
      return true;
    }
    for (;;) {
      skip_ws();
      // Also reached right after a ',', so a trailing comma before '}' is refused.
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a property name");
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
      ++pos_;
      skip_ws();
      Value v;
      if (!parse_value(v, depth)) return false;
      // Keys go to the builder in text order. The builder produces the duplicate-key handling
      // described in the header: first place, last value.
      b.set(std::move(key), std::move(v));
      skip_ws();
      if (pos_ >= s_.size()) return fail("unexpected end of text");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        out = b.build();
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool parse_array(Value& out, int depth) {
    if (depth > options_.max_depth) return fail("nesting is too deep");
    ++pos_;  // [
    std::vector<Value> items;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out = Value::empty_array();
      return true;
    }
    for (;;) {
      skip_ws();
      Value v;
      if (!parse_value(v, depth)) return false;
      items.push_back(std::move(v));
      skip_ws();
      if (pos_ >= s_.size()) return fail("unexpected end of text");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        out = Value::array(std::move(items));
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  // Reads exactly four hex digits, most significant first, so "00e9" gives 0xE9. On a bad digit
  // pos_ has not moved yet, and the error points at the first digit.
  bool parse_hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) return fail("bad \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(s_[pos_ + static_cast<size_t>(i)]);
      if (d < 0) return fail("bad \\u escape");
      out = out * 16 + static_cast<uint32_t>(d);
    }
    pos_ += 4;
    return true;
  }

  // The opening quote is at pos_. run marks where the current unescaped stretch began. Each pass
  // appends that stretch in one call, decodes at most one escape, then sets run just past it.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    bool non_ascii = false;
    size_t run = pos_;
    for (;;) {
      // Copy plain runs in one go: most strings (ids, base64 image data) have no escapes.
      pos_ += plain_json_run(s_.data() + pos_, s_.size() - pos_, &non_ascii);
      out.append(s_.data() + run, pos_ - run);
      if (pos_ >= s_.size()) return fail("unterminated string");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        break;
      }
      // plain_json_run stops only at a quote, a backslash or a byte below 0x20. Anything else here
      // is a raw control character, which JSON does not allow inside strings.
      if (c != '\\') return fail("control character in string");
      ++pos_;
      if (pos_ >= s_.size()) return fail("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!parse_hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            const size_t save = pos_;
            pos_ += 2;
            uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // Rewinding lets the second escape be read again as its own character. Only the
              // unpaired high surrogate becomes U+FFFD.
              pos_ = save;  // the next escape stands on its own
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          append_utf8(out, cp);
          break;
        }
        // Stepping back makes the error name the escape letter itself, not the byte after it.
        default: --pos_; return fail("bad escape in string");
      }
      run = pos_;
    }
    // non_ascii is set only by raw bytes of 0x80 and above, so pure-ASCII strings skip validation.
    // Per the header, the UTF-16 round trip turns malformed sequences into U+FFFD.
    if (non_ascii && !is_valid_utf8(out)) out = utf16_to_utf8(utf8_to_utf16(out));
    return true;
  }

  // Follows the JSON number grammar: an optional '-', then either one '0' or a run of digits, an
  // optional fraction and an optional exponent. A leading '+' or '.' fails. For "01", only 0 is
  // read, and the '1' becomes trailing text for the caller to refuse.
  bool parse_number(Value& out) {
    const size_t start = pos_;
    auto digit = [&](size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (!digit(pos_)) return fail("unexpected character");
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit(pos_)) ++pos_;
    }
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digit(pos_)) return fail("bad number");
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit(pos_)) return fail("bad number");
      while (digit(pos_)) ++pos_;
    }
    const std::string_view text = s_.substr(start, pos_ - start);
    const bool negative = text[0] == '-';
    // Integers of at most 15 digits are summed exactly in int64 and converted to double without
    // rounding. "-0" keeps its sign as -0.0, and "-120" gives -120.0.
    if (integral && text.size() - (negative ? 1 : 0) <= 15) {
      int64_t n = 0;
      for (size_t i = negative ? 1 : 0; i < text.size(); ++i) n = n * 10 + (text[i] - '0');
      out = Value(negative ? (n == 0 ? -0.0 : -static_cast<double>(n)) : static_cast<double>(n));
      return true;
    }
    // Longer integers, fractions and exponents go through double-conversion. The converter is
    // built once and reused. The token already matches the grammar, so processed is not inspected.
    static const double_conversion::StringToDoubleConverter converter(
        double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, std::nan(""), nullptr, nullptr);
    int processed = 0;
    out = Value(converter.StringToDouble(text.data(), static_cast<int>(text.size()), &processed));
    return true;
  }

  std::string_view s_;
  const JsonParseOptions& options_;
  size_t pos_ = 0;
  std::string error_;
  size_t error_pos_ = 0;
};

// --- The fast path ----------------------------------------------------------------------
//
// simdjson validates the whole text and leaves a tape, which is turned into values here
// without another copy of the document. It refuses a few texts JSON.parse accepts (numbers
// beyond a double's range or with more digits than 64 bits hold, lone surrogate escapes,
// malformed UTF-8) and cannot tell the integer -0 from 0; for those, and for every refusal
// (so the message names the same byte), the careful parser above reads the text instead.

// True when the text may hold the integer token -0, which the tape stores as 0.
bool may_hold_integer_minus_zero(std::string_view s) {
  // Looks at every '-' and answers true when a '0' follows that is not followed by '.', 'e' or
  // 'E'. At the end of the text the next byte counts as a space. Hits inside strings such as "a-0"
  // also answer true; that only sends the text to the slower path. "-0.5" answers false.
  const char* p = s.data();
  const char* end = p + s.size();
  while ((p = static_cast<const char*>(std::memchr(p, '-', static_cast<size_t>(end - p)))) != nullptr) {
    ++p;
    if (p < end && *p == '0') {
      const char next = p + 1 < end ? p[1] : ' ';
      if (next != '.' && next != 'e' && next != 'E') return true;
    }
  }
  return false;
}

// Reading up to the padding past the end is harmless when it stays inside the same page;
// sanitizers would still call it out, so those builds always copy.
#if defined(__SANITIZE_ADDRESS__)
#define ZARV_JSON_COPY_ALWAYS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define ZARV_JSON_COPY_ALWAYS 1
#endif
#endif

// simdjson may read SIMDJSON_PADDING bytes past the end of the text. Reading in place is allowed
// only when that span stays in the last byte's 4096-byte page. For example, a last byte at page
// offset 4090 crosses into the next page for any padding of 6 or more, so the text is copied.
// Empty text is always copied.
bool needs_padded_copy(std::string_view s) {
#ifdef ZARV_JSON_COPY_ALWAYS
  (void)s;
  return true;
#else
  if (s.empty()) return true;
  const auto last = reinterpret_cast<uintptr_t>(s.data()) + s.size() - 1;
  return (last >> 12) != ((last + simdjson::SIMDJSON_PADDING) >> 12);
#endif
}

// Hashes of a large object's keys seen so far, to find a repeated key without a map of
// strings; a match by hash is confirmed by comparing the keys.
class KeyIndex {
 public:
  // The table size is the smallest power of two that is at least both 16 and 2n, so at most half
  // the slots are used. For n = 12 this gives 32 slots and mask 31.
  void reset(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap *= 2;
    slots_.assign(cap, kEmpty);
    mask_ = cap - 1;
  }
  // Where `key` already sits among `fields`, or fields.size() after recording it at `at`.
  size_t find_or_add(const std::vector<Field>& fields, std::string_view key, uint32_t at) {
    // Uses linear probing from the key's hash, wrapping through the mask. A hash collision is
    // settled by comparing the stored field's key.
    size_t i = std::hash<std::string_view>{}(key) & mask_;
    for (;; i = (i + 1) & mask_) {
      if (slots_[i] == kEmpty) {
        slots_[i] = at;
        return fields.size();
      }
      if (fields[slots_[i]].first == key) return slots_[i];
    }
  }

 private:
  // All ones marks an empty slot, since field indices are stored as uint32_t.
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
};

// Converts a simdjson element into a Value recursively. Any false return means parse_json must use
// the careful parser. Its KeyIndex and string cache are reused across all objects of one document.
class TapeReader {
 public:
  explicit TapeReader(int max_depth) : max_depth_(max_depth) {}

  // False when the careful parser must decide instead.
  bool read(simdjson::dom::element e, Value& out, int depth) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
      case T::OBJECT: return read_object(e.get_object().value_unsafe(), out, depth + 1);
      case T::ARRAY: {
        // The same depth rule as Parser. Rather than report the error here, it bails out so that
        // Parser writes the message and offset.
        if (depth + 1 > max_depth_) return false;
        const simdjson::dom::array a = e.get_array().value_unsafe();
        if (a.size() == 0) {
          out = Value::empty_array();
          return true;
        }
        std::vector<Value> items;
        items.reserve(a.size());
        for (simdjson::dom::element item : a) {
          items.emplace_back();
          if (!read(item, items.back(), depth + 1)) return false;
        }
        out = Value::array(std::move(items));
        return true;
      }
      case T::STRING: {
        const std::string_view s = e.get_string().value_unsafe();
        if (!well_formed(s)) return false;
        out = short_string(s);
        return true;
      }
      // Tape integers become doubles. The integer -0 never gets here, because parse_fast already
      // refused such texts.
      case T::INT64: out = Value(static_cast<double>(e.get_int64().value_unsafe())); return true;
      case T::UINT64: out = Value(static_cast<double>(e.get_uint64().value_unsafe())); return true;
      case T::DOUBLE: out = Value(e.get_double().value_unsafe()); return true;
      case T::BOOL: out = Value(e.get_bool().value_unsafe()); return true;
      case T::NULL_VALUE: out = Value(); return true;
    }
    // Reached only for an element type not listed above.
    return false;
  }

 private:
  // simdjson validated the text's UTF-8 and refuses lone surrogate escapes; should an
  // escape still have made one (encoded from 0xED), the careful parser decides.
  static bool well_formed(std::string_view s) {
    // 0xED is the only lead byte of a surrogate's UTF-8 encoding, so strings without it skip the
    // full check.
    return !std::memchr(s.data(), 0xED, s.size()) || is_valid_utf8(s);
  }

  bool read_object(simdjson::dom::object o, Value& out, int depth) {
    if (depth > max_depth_) return false;
    if (o.size() == 0) {
      out = Value::empty_object();
      return true;
    }
    std::vector<Field> fields;
    fields.reserve(o.size());
    bool reorder = false;  // an array-index key or a repeated key: the builder places them
    for (simdjson::dom::key_value_pair kv : o) {
      if (!well_formed(kv.key)) return false;
      const char c = kv.key.empty() ? 'x' : kv.key[0];
      // Array-index keys and repeated keys need the builder's placement. Otherwise the fields keep
      // text order and the object is made by object_in_order without a builder.
      if (c >= '0' && c <= '9' && is_array_index_key(kv.key)) reorder = true;
      fields.emplace_back(std::string(kv.key), Value());
      if (!read(kv.value, fields.back().second, depth)) return false;
    }
    if (!reorder) reorder = has_repeated_key(fields);
    if (reorder) {
      ObjectBuilder b;
      for (auto& [key, value] : fields) b.set(std::move(key), std::move(value));
      out = b.build();
    } else {
      out = Value::object_in_order(std::move(fields));
    }
    return true;
  }

  // Below 12 fields, a pairwise comparison is used, at most 55 comparisons for 11 fields. Larger
  // objects go through the hash index, where any result other than n means a repeat.
  bool has_repeated_key(const std::vector<Field>& fields) {
    const size_t n = fields.size();
    if (n < 12) {
      for (size_t i = 1; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
          if (fields[i].first == fields[j].first) return true;
      return false;
    }
    keys_.reset(n);
    for (size_t i = 0; i < n; ++i)
      if (keys_.find_or_add(fields, fields[i].first, static_cast<uint32_t>(i)) != n) return true;
    return false;
  }

  // Short strings repeat across records (kinds, blend modes, colours): equal ones share one
  // buffer, which values allow because they never change.
  Value short_string(std::string_view s) {
    // Strings over 24 bytes get their own copy. Shorter ones go through 256 slots chosen by hash,
    // and each slot keeps the last string that landed there. Two colliding strings simply replace
    // each other, so sharing only happens while a slot still holds an equal string.
    if (s.size() > 24) return Value(std::string(s));
    auto& slot = recent_[std::hash<std::string_view>{}(s) & (kRecent - 1)];
    if (!slot || *slot != s) slot = std::make_shared<const std::string>(s);
    return Value(slot);
  }

  static constexpr size_t kRecent = 256;
  int max_depth_;
  KeyIndex keys_;
  std::vector<std::shared_ptr<const std::string>> recent_ = std::vector<std::shared_ptr<const std::string>>(kRecent);
};

bool parse_fast(std::string_view text, const JsonParseOptions& options, Value& out) {
  // Texts that may hold the integer -0 go straight to the careful parser.
  if (may_hold_integer_minus_zero(text)) return false;
  // One parser per thread keeps its buffers between documents; after a very large one it
  // lets them go rather than hold the file's size in memory.
  thread_local std::unique_ptr<simdjson::dom::parser> parser;
  // Created on first use in each thread, and created again after a reset below.
  if (!parser) parser = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::element root;
  // The third argument asks simdjson to copy into a padded buffer. get() returns an error code,
  // which is zero on success. A fresh TapeReader per document starts with an empty string cache.
  const bool ok = !parser->parse(text.data(), text.size(), needs_padded_copy(text)).get(root) &&
                  TapeReader(options.max_depth).read(root, out, 0);
  // Once a document has grown the parser past 32 MiB, the parser is dropped, and the next call
  // makes a new one.
  constexpr size_t kKeptCapacity = size_t{32} << 20;
  if (parser->capacity() > kKeptCapacity) parser.reset();
  return ok;
}

}  // namespace

// The fast path gets the text without its byte-order mark. The fallback gets the full text, so its
// offsets match the caller's bytes.
JsonParseResult parse_json(std::string_view text, const JsonParseOptions& options) {
  std::string_view body = text;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  Value fast;
  if (parse_fast(body, options, fast)) return JsonParseResult::success(std::move(fast));
  return Parser(text, options).run();
}

JsonParseResult parse_json_careful(std::string_view text, const JsonParseOptions& options) {
  return Parser(text, options).run();
}

// Writes compact text with no whitespace. Object keys are escaped like strings. Non-finite numbers
// become null through append_json_number. The recursion goes as deep as the value is nested.
void append_json(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Value::Type::Number: append_json_number(out, value.as_number()); return;
    case Value::Type::String: append_json_string(out, value.as_string()); return;
    case Value::Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.fields()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json(out, item);
      }
      out.push_back('}');
      return;
    }
  }
}

// Reserving this first means writing a large document never regrows (and re-copies) a
// buffer of tens of megabytes.
size_t json_size_hint(const Value& value) {
  // Strings count 8 extra bytes, and containers count 2 for brackets. Each array item adds 1 for a
  // comma, and each key adds 4 for quotes, colon and comma. Scalars count 24. For example,
  // [1,"ab"] gives 2 + 25 + 11 = 38, while its text is 8 bytes.
  switch (value.type()) {
    case Value::Type::String: return value.as_string().size() + 8;
    case Value::Type::Array: {
      size_t n = 2;
      for (const auto& item : value.items()) n += json_size_hint(item) + 1;
      return n;
    }
    case Value::Type::Object: {
      size_t n = 2;
      for (const auto& [key, item] : value.fields()) n += key.size() + 4 + json_size_hint(item);
      return n;
    }
    default: return 24;
  }
}

std::string to_json(const Value& value) {
  std::string out;
  out.reserve(json_size_hint(value));
  append_json(out, value);
  return out;
}

}  // namespace zarv
