#include "base/value.h"

#include <cmath>

namespace zarv {
namespace {

// Below this many keys a linear scan beats hashing.
constexpr size_t kIndexedObjectSize = 16;

const Value& null_value() {
  static const Value kNull;
  return kNull;
}

uint64_t index_key_value(std::string_view key) {
  uint64_t n = 0;
  for (char c : key) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

const ArrayData* array_of(const std::shared_ptr<const void>& p) {
  return static_cast<const ArrayData*>(p.get());
}
const ObjectData* object_of(const std::shared_ptr<const void>& p) {
  return static_cast<const ObjectData*>(p.get());
}

Value freeze_object(std::vector<std::pair<std::string, Value>> entries) {
  auto data = std::make_shared<ObjectData>();
  data->entries = std::move(entries);
  // The index points into the entries' own strings, so it is built only once they sit in
  // their final place.
  if (data->entries.size() >= kIndexedObjectSize) {
    data->index.reserve(data->entries.size());
    for (size_t i = 0; i < data->entries.size(); ++i)
      data->index.emplace(data->entries[i].first, static_cast<uint32_t>(i));
  }
  return Value::from_data(std::shared_ptr<const ObjectData>(std::move(data)));
}

Value freeze_array(std::vector<Value> items) {
  auto data = std::make_shared<ArrayData>();
  data->items = std::move(items);
  return Value::from_data(std::shared_ptr<const ArrayData>(std::move(data)));
}

}  // namespace

bool is_array_index_key(std::string_view key) {
  if (key.empty() || key.size() > 10) return false;
  if (key.size() > 1 && key[0] == '0') return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return index_key_value(key) <= 4294967294ULL;
}

size_t ObjectData::find(std::string_view key) const {
  if (!index.empty()) {
    const auto it = index.find(key);
    return it == index.end() ? entries.size() : it->second;
  }
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].first == key) return i;
  return entries.size();
}

// --- Value ------------------------------------------------------------------------------

Value::Value(std::string s)
    : type_(Type::String), ptr_(std::make_shared<const std::string>(std::move(s))) {}

Value::Value(std::shared_ptr<const std::string> s) : type_(Type::String), ptr_(std::move(s)) {
  if (!ptr_) ptr_ = std::make_shared<const std::string>();
}

Value Value::from_data(std::shared_ptr<const ArrayData> data) {
  Value v;
  v.type_ = Type::Array;
  v.ptr_ = std::move(data);
  return v;
}

Value Value::from_data(std::shared_ptr<const ObjectData> data) {
  Value v;
  v.type_ = Type::Object;
  v.ptr_ = std::move(data);
  return v;
}

Value Value::array(std::vector<Value> items) { return freeze_array(std::move(items)); }
Value Value::array(std::initializer_list<Value> items) { return freeze_array(items); }

Value Value::object(std::initializer_list<std::pair<std::string, Value>> fields) {
  ObjectBuilder b;
  for (const auto& [k, v] : fields) b.set(k, v);
  return b.build();
}

Value Value::empty_array() {
  static const Value kEmpty = freeze_array({});
  return kEmpty;
}

Value Value::empty_object() {
  static const Value kEmpty = freeze_object({});
  return kEmpty;
}

bool Value::is_finite() const { return type_ == Type::Number && std::isfinite(number_); }

const std::string& Value::as_string() const {
  static const std::string kEmpty;
  return type_ == Type::String ? *static_cast<const std::string*>(ptr_.get()) : kEmpty;
}

std::shared_ptr<const std::string> Value::shared_string() const {
  if (type_ != Type::String) return nullptr;
  return std::static_pointer_cast<const std::string>(ptr_);
}

size_t Value::size() const {
  if (type_ == Type::Array) return array_of(ptr_)->items.size();
  if (type_ == Type::Object) return object_of(ptr_)->entries.size();
  return 0;
}

const Value& Value::at(size_t index) const {
  if (type_ != Type::Array) return null_value();
  const auto& items = array_of(ptr_)->items;
  return index < items.size() ? items[index] : null_value();
}

const std::vector<Value>& Value::items() const {
  static const std::vector<Value> kEmpty;
  return type_ == Type::Array ? array_of(ptr_)->items : kEmpty;
}

const Value& Value::get(std::string_view key) const {
  if (type_ != Type::Object) return null_value();
  const auto* data = object_of(ptr_);
  const size_t i = data->find(key);
  return i < data->entries.size() ? data->entries[i].second : null_value();
}

bool Value::has(std::string_view key) const {
  if (type_ != Type::Object) return false;
  const auto* data = object_of(ptr_);
  return data->find(key) < data->entries.size();
}

const std::vector<std::pair<std::string, Value>>& Value::fields() const {
  static const std::vector<std::pair<std::string, Value>> kEmpty;
  return type_ == Type::Object ? object_of(ptr_)->entries : kEmpty;
}

Value Value::with(std::string_view key, Value value) const {
  if (type_ != Type::Object) return *this;
  const auto* data = object_of(ptr_);
  const size_t i = data->find(key);
  if (i < data->entries.size()) {
    if (data->entries[i].second.same(value)) return *this;
    auto entries = data->entries;
    entries[i].second = std::move(value);
    return freeze_object(std::move(entries));
  }
  ObjectBuilder b(*this);
  b.set(std::string(key), std::move(value));
  return b.build();
}

Value Value::without(std::string_view key) const {
  if (type_ != Type::Object) return *this;
  const auto* data = object_of(ptr_);
  const size_t i = data->find(key);
  if (i >= data->entries.size()) return *this;
  auto entries = data->entries;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
  return freeze_object(std::move(entries));
}

Value Value::with_item(size_t index, Value value) const {
  if (type_ != Type::Array || index >= size()) return *this;
  auto items = array_of(ptr_)->items;
  items[index] = std::move(value);
  return freeze_array(std::move(items));
}

Value Value::with_pushed(Value value) const { return with_inserted(size(), std::move(value)); }

Value Value::with_inserted(size_t index, Value value) const {
  if (type_ != Type::Array) return *this;
  auto items = array_of(ptr_)->items;
  if (index > items.size()) index = items.size();
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
  return freeze_array(std::move(items));
}

Value Value::without_item(size_t index) const {
  if (type_ != Type::Array || index >= size()) return *this;
  auto items = array_of(ptr_)->items;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  return freeze_array(std::move(items));
}

bool Value::same(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::Null: return true;
    case Type::Bool: return bool_ == other.bool_;
    case Type::Number: return number_ == other.number_ || (std::isnan(number_) && std::isnan(other.number_));
    default: return ptr_ == other.ptr_;
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::Null: return true;
    case Value::Type::Bool: return a.bool_ == b.bool_;
    case Value::Type::Number: return a.number_ == b.number_;
    case Value::Type::String: return a.ptr_ == b.ptr_ || a.as_string() == b.as_string();
    case Value::Type::Array: {
      if (a.ptr_ == b.ptr_) return true;
      const auto& x = a.items();
      const auto& y = b.items();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!(x[i] == y[i])) return false;
      return true;
    }
    case Value::Type::Object: {
      if (a.ptr_ == b.ptr_) return true;
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.fields()) {
        const auto* data = object_of(b.ptr_);
        const size_t i = data->find(key);
        if (i >= data->entries.size() || !(data->entries[i].second == value)) return false;
      }
      return true;
    }
  }
  return false;
}

// --- ObjectBuilder ----------------------------------------------------------------------

ObjectBuilder::ObjectBuilder(const Value& start) {
  entries_ = start.fields();
  while (index_keys_ < entries_.size() && is_array_index_key(entries_[index_keys_].first)) ++index_keys_;
  if (entries_.size() >= kIndexedObjectSize) rebuild_lookup();
}

void ObjectBuilder::rebuild_lookup() {
  lookup_.clear();
  lookup_.reserve(entries_.size() * 2);
  for (size_t i = 0; i < entries_.size(); ++i) lookup_.emplace(entries_[i].first, i);
}

size_t ObjectBuilder::find(std::string_view key) const {
  if (!lookup_.empty()) {
    const auto it = lookup_.find(key);
    return it == lookup_.end() ? entries_.size() : it->second;
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return i;
  return entries_.size();
}

bool ObjectBuilder::has(std::string_view key) const { return find(key) < entries_.size(); }

const Value& ObjectBuilder::get(std::string_view key) const {
  const size_t i = find(key);
  return i < entries_.size() ? entries_[i].second : null_value();
}

ObjectBuilder& ObjectBuilder::set(std::string key, Value value) {
  const size_t i = find(key);
  if (i < entries_.size()) {
    entries_[i].second = std::move(value);
    return *this;
  }
  if (is_array_index_key(key)) {
    // Index keys stay first, in ascending numeric order, as in a JavaScript object.
    const uint64_t n = index_key_value(key);
    size_t at = 0;
    while (at < index_keys_ && index_key_value(entries_[at].first) < n) ++at;
    entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(at), std::move(key), std::move(value));
    ++index_keys_;
    if (!lookup_.empty() || entries_.size() >= kIndexedObjectSize) rebuild_lookup();
    return *this;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (!lookup_.empty()) {
    lookup_.emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() >= kIndexedObjectSize) {
    rebuild_lookup();
  }
  return *this;
}

ObjectBuilder& ObjectBuilder::remove(std::string_view key) {
  const size_t i = find(key);
  if (i >= entries_.size()) return *this;
  if (i < index_keys_) --index_keys_;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  if (!lookup_.empty()) rebuild_lookup();
  return *this;
}

Value ObjectBuilder::build() {
  Value v = freeze_object(std::move(entries_));
  entries_.clear();
  lookup_.clear();
  index_keys_ = 0;
  return v;
}

}  // namespace zarv
