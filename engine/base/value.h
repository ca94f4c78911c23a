#pragma once
// The value tree everything in a document is made of: null, booleans, numbers, strings,
// arrays and objects, exactly the shapes JSON has.
//
// Values are immutable and structurally shared. Copying a Value copies one pointer; an
// "edit" (with, without, ...) returns a new Value that shares every untouched child with
// the old one, so a change copies only the path from the root to what changed, a snapshot
// is free, and caches can tell "unchanged" by identity (same()).
//
// Objects keep their keys in the order a JavaScript object would: array-index keys ("0",
// "17") first in ascending numeric order, then all other keys in insertion order. That is
// what makes serialising byte-identical to JSON.stringify in the web view.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarv {

class Value;
class ObjectBuilder;
class Fields;

struct ArrayData;
struct ObjectData;
struct ObjectChunk;

class Value {
 public:
  enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : type_(Type::Bool), bool_(b) {}
  Value(double n) : type_(Type::Number), number_(n) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T n) : type_(Type::Number), number_(static_cast<double>(n)) {}
  Value(std::string s);
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  // Shares one string buffer between values: large payloads (image data URLs) are never
  // copied by the tree, only referenced.
  explicit Value(std::shared_ptr<const std::string> s);

  static Value array(std::vector<Value> items);
  static Value array(std::initializer_list<Value> items);
  static Value object(std::initializer_list<std::pair<std::string, Value>> fields);
  static Value empty_array();
  static Value empty_object();
  // An object from fields whose keys are distinct and already in JavaScript property order
  // (the parser and map_fields know this, so they skip the builder's bookkeeping).
  static Value object_in_order(std::vector<std::pair<std::string, Value>> fields);
  // Wraps frozen data (used by builders and the parser).
  static Value from_data(std::shared_ptr<const ArrayData> data);
  static Value from_data(std::shared_ptr<const ObjectData> data);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_bool() const { return type_ == Type::Bool; }
  bool is_number() const { return type_ == Type::Number; }
  bool is_string() const { return type_ == Type::String; }
  bool is_array() const { return type_ == Type::Array; }
  bool is_object() const { return type_ == Type::Object; }
  bool is_true() const { return type_ == Type::Bool && bool_; }
  // A number that is finite (the only numbers a document may hold).
  bool is_finite() const;

  bool as_bool(bool fallback = false) const { return type_ == Type::Bool ? bool_ : fallback; }
  double as_number(double fallback = 0) const { return type_ == Type::Number ? number_ : fallback; }
  // The string, or an empty one for any other type.
  const std::string& as_string() const;
  std::shared_ptr<const std::string> shared_string() const;

  // Arrays: size() and at(); anything else behaves as an empty array.
  size_t size() const;
  const Value& at(size_t index) const;  // null when out of range
  const std::vector<Value>& items() const;

  // Objects: get() answers null when the key is absent or this is not an object.
  const Value& get(std::string_view key) const;
  const Value& operator[](std::string_view key) const { return get(key); }
  bool has(std::string_view key) const;
  // The fields in JavaScript property order (a view: valid while this value lives).
  Fields fields() const;

  // Persistent edits. On an object: set or replace a key (a new key goes where a
  // JavaScript object would put it); remove a key. On an array: replace, append, insert,
  // erase. Applied to the wrong type they return the value unchanged.
  Value with(std::string_view key, Value value) const;
  Value without(std::string_view key) const;
  Value with_item(size_t index, Value value) const;
  Value with_pushed(Value value) const;
  Value with_inserted(size_t index, Value value) const;
  Value without_item(size_t index) const;

  // Identity: both are the very same stored value (or equal scalars). Cheap.
  bool same(const Value& other) const;
  // Deep equality, as two JSON texts would compare after parsing (key order matters not).
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  double number_ = 0;
  std::shared_ptr<const void> ptr_;  // string, ArrayData or ObjectData by type_
};

// True for the keys a JavaScript object orders first: canonical decimal integers
// 0 .. 2^32 - 2 ("0", "7", "4294967294"; not "07", "-1", "1.0").
bool is_array_index_key(std::string_view key);

struct ArrayData {
  std::vector<Value> items;
};

using Field = std::pair<std::string, Value>;

// Large objects (the nodes and assets maps of a big document) are stored in chunks with a
// hash index split into groups, both shared between versions: changing one field copies
// one chunk and a list of chunk pointers instead of every entry, so a commit costs in
// proportion to the depth of the change rather than to the size of the document.
struct ObjectChunk {
  static constexpr size_t kCapacity = 64;
  std::vector<Field> entries;
  uint64_t live = 0;  // bit i: entries[i] is a field (else a removed one, skipped)
};

struct ObjectSlot {
  uint32_t hash;
  uint32_t where;  // chunk index * 64 + position in the chunk
};

struct ObjectGroup {
  std::vector<ObjectSlot> slots;
};

struct LargeObject {
  std::vector<std::shared_ptr<const ObjectChunk>> chunks;
  std::shared_ptr<const std::vector<std::shared_ptr<const ObjectGroup>>> groups;  // a power of two
  uint32_t count = 0;
  uint32_t dead = 0;  // removed entries still taking a place in a chunk
};

struct ObjectData {
  std::vector<Field> entries;  // small objects, in JavaScript property order
  // Built once for mid-sized small objects, never changed afterwards.
  std::unordered_map<std::string_view, uint32_t> index;
  std::unique_ptr<const LargeObject> large;  // set instead of entries for large objects
  size_t find(std::string_view key) const;   // small objects: entries.size() when absent
  const Field* lookup(std::string_view key) const;
  size_t size() const { return large ? large->count : entries.size(); }
};

// A forward range over an object's fields, with the few vector operations callers use.
class Fields {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    using pointer = const Field*;
    using reference = const Field&;

    iterator() = default;
    reference operator*() const { return *cur_; }
    pointer operator->() const { return cur_; }
    iterator& operator++() {
      ++cur_;
      settle();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.cur_ == b.cur_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return a.cur_ != b.cur_; }

   private:
    friend class Fields;
    using ChunkRef = std::shared_ptr<const ObjectChunk>;
    // Skips removed entries and moves on across chunks; the end is a null position.
    void settle();
    const Field* cur_ = nullptr;
    const Field* base_ = nullptr;
    const Field* stop_ = nullptr;
    uint64_t live_ = ~uint64_t{0};
    const ChunkRef* next_ = nullptr;
    const ChunkRef* last_ = nullptr;
  };
  using const_iterator = iterator;

  Fields() = default;
  explicit Fields(const ObjectData* data) : data_(data) {}
  iterator begin() const;
  iterator end() const { return iterator(); }
  size_t size() const { return data_ ? data_->size() : 0; }
  bool empty() const { return size() == 0; }
  const Field& front() const { return *begin(); }
  operator std::vector<Field>() const { return std::vector<Field>(begin(), end()); }

 private:
  const ObjectData* data_ = nullptr;
};

// Builds an object in place, then freezes it. Setting an existing key replaces its value
// and keeps its place, as assignment to a JavaScript object does.
class ObjectBuilder {
 public:
  ObjectBuilder() = default;
  explicit ObjectBuilder(const Value& start);  // copies start's fields (not its children)
  ObjectBuilder& set(std::string key, Value value);
  ObjectBuilder& remove(std::string_view key);
  bool has(std::string_view key) const;
  const Value& get(std::string_view key) const;
  size_t size() const { return entries_.size(); }
  void reserve(size_t n) { entries_.reserve(n); }
  Value build();

 private:
  size_t find(std::string_view key) const;
  void rebuild_lookup();
  std::vector<std::pair<std::string, Value>> entries_;
  size_t index_keys_ = 0;  // how many leading entries are array-index keys
  // Built once the object grows large (the nodes map of a big document has thousands).
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> lookup_;
};

}  // namespace zarv
