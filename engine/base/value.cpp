/*
 * Implements the immutable value tree: scalars live inline, while strings, arrays and objects sit
 * behind one shared const pointer whose kind type_ decides. Objects frozen here take three forms:
 * under 16 fields are scanned linearly, 16 to 63 also get a string_view index built once, and 64
 * or more become a LargeObject of 64-entry chunks plus a hash index split into groups. Edits never
 * change stored data; they copy what changes and share the rest. Paths that must reorder go
 * through ObjectBuilder, which keeps array-index keys first and freezes with build().
 */
#include "base/value.h"

#include <algorithm>
#include <cmath>

namespace zarv {
namespace {

// Below this many keys a linear scan beats hashing.
constexpr size_t kIndexedObjectSize = 16;

// Misses return this shared null by reference, so get() and at() never hand back a temporary.
const Value& null_value() {
  static const Value kNull;
  return kNull;
}

// Assumes only digits, as is_array_index_key checks first; its ten-digit limit keeps this from
// overflowing.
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

// From this many fields on, an object is stored in chunks (see LargeObject).
constexpr size_t kLargeObjectSize = 64;
// A position is packed as chunk << 6 | slot, e.g. slot 5 of chunk 2 is 133.
constexpr uint32_t kChunkShift = 6;  // 64 entries per chunk
constexpr uint32_t kSlotMask = (1u << kChunkShift) - 1;
static_assert(ObjectChunk::kCapacity == (1u << kChunkShift));

// Truncated to 32 bits; the low bits pick a group, which needs the group count to stay a power of
// two.
uint32_t hash_key(std::string_view key) { return static_cast<uint32_t>(std::hash<std::string_view>{}(key)); }

// Bits for the first n entries, e.g. n = 3 gives 0b111; 64 is handled apart because shifting a
// 64-bit value by 64 is undefined.
uint64_t live_mask(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

using GroupList = std::vector<std::shared_ptr<const ObjectGroup>>;

// A power of two that keeps groups at about 16 slots.
size_t group_count_for(size_t count) {
  // E.g. 64 fields keep 8 groups, since 8 * 16 = 128 covers them, while 200 fields double to 16.
  size_t n = 8;
  while (n * 16 < count) n *= 2;
  return n;
}

std::shared_ptr<const GroupList> build_groups(const std::vector<std::shared_ptr<const ObjectChunk>>& chunks,
                                              size_t count) {
  const size_t n = group_count_for(count);
  std::vector<ObjectGroup> groups(n);
  for (size_t c = 0; c < chunks.size(); ++c) {
    const ObjectChunk& chunk = *chunks[c];
    for (size_t i = 0; i < chunk.entries.size(); ++i) {
      // Removed entries get no slot, so their keys can no longer be found.
      if (!((chunk.live >> i) & 1)) continue;
      const uint32_t h = hash_key(chunk.entries[i].first);
      groups[h & (n - 1)].slots.push_back(ObjectSlot{h, static_cast<uint32_t>((c << kChunkShift) | i)});
    }
  }
  auto list = std::make_shared<GroupList>();
  list->reserve(n);
  for (ObjectGroup& g : groups) list->push_back(std::make_shared<const ObjectGroup>(std::move(g)));
  return list;
}

Value wrap_large(std::unique_ptr<LargeObject> large) {
  auto data = std::make_shared<ObjectData>();
  data->large = std::move(large);
  return Value::from_data(std::shared_ptr<const ObjectData>(std::move(data)));
}

Value freeze_large(std::vector<Field> entries) {
  auto large = std::make_unique<LargeObject>();
  // Entries must already have distinct keys in property order; e.g. 150 of them become chunks of
  // 64, 64 and 22, each with every live bit set.
  large->count = static_cast<uint32_t>(entries.size());
  for (size_t at = 0; at < entries.size(); at += ObjectChunk::kCapacity) {
    auto chunk = std::make_shared<ObjectChunk>();
    const size_t end = std::min(entries.size(), at + ObjectChunk::kCapacity);
    chunk->entries.assign(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(at)),
                          std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(end)));
    chunk->live = live_mask(end - at);
    large->chunks.push_back(std::move(chunk));
  }
  large->groups = build_groups(large->chunks, large->count);
  return wrap_large(std::move(large));
}

Value freeze_object(std::vector<Field> entries) {
  // The chunked threshold is checked first, so the string_view index below is only built for 16 to
  // 63 fields.
  if (entries.size() >= kLargeObjectSize) return freeze_large(std::move(entries));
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

// Where a key sits in a large object: its group and its slot in the group.
struct Located {
  size_t group = 0;
  size_t slot = 0;
  uint32_t where = 0;
  bool found = false;
};

Located locate(const LargeObject& large, std::string_view key) {
  const uint32_t h = hash_key(key);
  Located at;
  // Only one group is searched, and a slot's stored hash is compared before its key, so most
  // non-matching slots cost one integer compare.
  at.group = h & (large.groups->size() - 1);
  const ObjectGroup& g = *(*large.groups)[at.group];
  for (size_t i = 0; i < g.slots.size(); ++i) {
    const ObjectSlot& s = g.slots[i];
    if (s.hash != h) continue;
    if (large.chunks[s.where >> kChunkShift]->entries[s.where & kSlotMask].first != key) continue;
    // slot is the position inside the group, which large_remove needs to erase it; where addresses
    // the entry itself.
    at.slot = i;
    at.where = s.where;
    at.found = true;
    break;
  }
  return at;
}

// A large object with one chunk replaced by `chunk`.
std::unique_ptr<LargeObject> with_chunk(const LargeObject& large, size_t index, std::shared_ptr<const ObjectChunk> chunk) {
  auto next = std::make_unique<LargeObject>();
  // Copies the pointer list only, so every chunk but the replaced one is shared with the old
  // version. The groups are shared too, so a caller that adds or removes keys must replace them.
  next->chunks = large.chunks;
  // An index one past the end appends a new chunk, which large_append uses when the last chunk is
  // full.
  if (index == next->chunks.size()) {
    next->chunks.push_back(std::move(chunk));
  } else {
    next->chunks[index] = std::move(chunk);
  }
  next->groups = large.groups;
  next->count = large.count;
  next->dead = large.dead;
  return next;
}

// The group list with one group replaced.
std::shared_ptr<const GroupList> with_group(const GroupList& groups, size_t index, ObjectGroup group) {
  auto next = std::make_shared<GroupList>(groups);
  (*next)[index] = std::make_shared<const ObjectGroup>(std::move(group));
  return next;
}

Value large_replace(const LargeObject& large, const Located& at, Value value) {
  const size_t c = at.where >> kChunkShift;
  // Replacing a value keeps the key and its position, so the groups are shared unchanged and only
  // this chunk is copied.
  auto chunk = std::make_shared<ObjectChunk>(*large.chunks[c]);
  chunk->entries[at.where & kSlotMask].second = std::move(value);
  return wrap_large(with_chunk(large, c, std::move(chunk)));
}

// Appends a new key (not an array index) at the end, where JavaScript puts it.
Value large_append(const LargeObject& large, std::string_view key, Value value) {
  const size_t last = large.chunks.size() - 1;
  // The last chunk is copied if it has room; otherwise a fresh chunk starts at index chunks.size()
  // and the new entry takes slot 0 there.
  const bool room = !large.chunks.empty() && large.chunks[last]->entries.size() < ObjectChunk::kCapacity;
  std::shared_ptr<ObjectChunk> chunk =
      room ? std::make_shared<ObjectChunk>(*large.chunks[last]) : std::make_shared<ObjectChunk>();
  const size_t c = room ? last : large.chunks.size();
  const size_t i = chunk->entries.size();
  chunk->entries.emplace_back(std::string(key), std::move(value));
  chunk->live |= uint64_t{1} << i;
  std::unique_ptr<LargeObject> next = with_chunk(large, c, std::move(chunk));
  ++next->count;
  // When the count outgrows the groups (a 129th field needs 16 groups instead of 8), the whole
  // index is rebuilt; otherwise only the one group receiving the slot is copied.
  if (group_count_for(next->count) > large.groups->size()) {
    next->groups = build_groups(next->chunks, next->count);
  } else {
    const uint32_t h = hash_key(key);
    const size_t g = h & (large.groups->size() - 1);
    ObjectGroup group = *(*large.groups)[g];
    group.slots.push_back(ObjectSlot{h, static_cast<uint32_t>((c << kChunkShift) | i)});
    next->groups = with_group(*large.groups, g, std::move(group));
  }
  return wrap_large(std::move(next));
}

Value large_remove(const LargeObject& large, const Located& at) {
  const size_t c = at.where >> kChunkShift;
  const size_t i = at.where & kSlotMask;
  // Rewrites from scratch when fewer than 32 fields would remain or when the holes, this one
  // included, would exceed the current count; freeze_object then picks the small or large form
  // again. E.g. removing from 32 fields leaves 31 and gives a small object.
  if (large.count - 1 < kLargeObjectSize / 2 || large.dead + 1 > large.count) {
    // Mostly holes, or small again: written afresh.
    std::vector<Field> entries;
    entries.reserve(large.count - 1);
    for (size_t ci = 0; ci < large.chunks.size(); ++ci) {
      const ObjectChunk& chunk = *large.chunks[ci];
      for (size_t k = 0; k < chunk.entries.size(); ++k)
        if (((chunk.live >> k) & 1) && !(ci == c && k == i)) entries.push_back(chunk.entries[k]);
    }
    return freeze_object(std::move(entries));
  }
  auto chunk = std::make_shared<ObjectChunk>(*large.chunks[c]);
  // Otherwise the entry becomes a hole: its live bit is cleared so iteration and build_groups skip
  // it, while its key string stays in the chunk and is counted in dead.
  chunk->live &= ~(uint64_t{1} << i);
  chunk->entries[i].second = Value();  // the removed value is not kept alive
  std::unique_ptr<LargeObject> next = with_chunk(large, c, std::move(chunk));
  --next->count;
  ++next->dead;
  ObjectGroup group = *(*large.groups)[at.group];
  // Only the slot in the key's own group is erased; all other groups stay shared.
  group.slots.erase(group.slots.begin() + static_cast<std::ptrdiff_t>(at.slot));
  next->groups = with_group(*large.groups, at.group, std::move(group));
  return wrap_large(std::move(next));
}

Value freeze_array(std::vector<Value> items) {
  auto data = std::make_shared<ArrayData>();
  data->items = std::move(items);
  return Value::from_data(std::shared_ptr<const ArrayData>(std::move(data)));
}

}  // namespace

bool is_array_index_key(std::string_view key) {
  // At most ten digits and no leading zero except in "0" itself, so the value check cannot
  // overflow and each index has one spelling.
  if (key.empty() || key.size() > 10) return false;
  if (key.size() > 1 && key[0] == '0') return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return index_key_value(key) <= 4294967294ULL;
}

const Field* ObjectData::lookup(std::string_view key) const {
  if (large) {
    const Located at = locate(*large, key);
    // Large objects are searched through the groups, small ones through find(), which answers
    // entries.size() when the key is absent.
    return at.found ? &large->chunks[at.where >> kChunkShift]->entries[at.where & kSlotMask] : nullptr;
  }
  const size_t i = find(key);
  return i < entries.size() ? &entries[i] : nullptr;
}

void Fields::iterator::settle() {
  // Advances cur_ to the next live entry: at the end of a span it loads the next chunk and its
  // live mask, and with no chunk left every pointer becomes null, which is the position end()
  // holds.
  for (;;) {
    if (cur_ == stop_) {
      if (next_ == last_) {
        cur_ = base_ = stop_ = nullptr;
        return;
      }
      const ObjectChunk& chunk = **next_++;
      base_ = cur_ = chunk.entries.data();
      stop_ = base_ + chunk.entries.size();
      live_ = chunk.live;
      continue;
    }
    // For small objects live_ keeps its all-ones default and next_ equals last_ (both null), so
    // reaching the end of the entries gives the end position.
    if ((live_ >> (cur_ - base_)) & 1) return;
    ++cur_;
  }
}

Fields::iterator Fields::begin() const {
  iterator it;
  if (!data_) return it;
  // A large object starts with cur_ equal to stop_ (both null), so settle() loads the first chunk
  // and skips any leading holes.
  if (data_->large) {
    const auto& chunks = data_->large->chunks;
    it.next_ = chunks.data();
    it.last_ = chunks.data() + chunks.size();
  } else {
    if (data_->entries.empty()) return it;
    it.base_ = it.cur_ = data_->entries.data();
    it.stop_ = it.base_ + data_->entries.size();
  }
  it.settle();
  return it;
}

size_t ObjectData::find(std::string_view key) const {
  // An index built by freeze_object is used when present; otherwise the entries are scanned in
  // order.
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

// Goes through the builder, so index keys are sorted to the front and a repeated key keeps its
// first place with its last value.
Value Value::object(std::initializer_list<std::pair<std::string, Value>> fields) {
  ObjectBuilder b;
  for (const auto& [k, v] : fields) b.set(k, v);
  return b.build();
}

Value Value::object_in_order(std::vector<Field> fields) { return freeze_object(std::move(fields)); }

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
  if (type_ == Type::Object) return object_of(ptr_)->size();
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
  const Field* f = object_of(ptr_)->lookup(key);
  return f ? f->second : null_value();
}

bool Value::has(std::string_view key) const {
  if (type_ != Type::Object) return false;
  return object_of(ptr_)->lookup(key) != nullptr;
}

Fields Value::fields() const { return type_ == Type::Object ? Fields(object_of(ptr_)) : Fields(); }

Value Value::with(std::string_view key, Value value) const {
  if (type_ != Type::Object) return *this;
  const auto* data = object_of(ptr_);
  if (data->large) {
    const Located at = locate(*data->large, key);
    if (at.found) {
      // An identical value returns this very object, so callers comparing with same() see no
      // change.
      if (data->large->chunks[at.where >> kChunkShift]->entries[at.where & kSlotMask].second.same(value)) return *this;
      return large_replace(*data->large, at, std::move(value));
    }
    // A new array-index key must go before the other keys, which appending cannot do, so it falls
    // through to the builder, which copies every field.
    if (!is_array_index_key(key)) return large_append(*data->large, key, std::move(value));
  } else if (const size_t i = data->find(key); i < data->entries.size()) {
    if (data->entries[i].second.same(value)) return *this;
    // Small objects copy the whole entries vector; freeze_object then builds a fresh index for the
    // new vector.
    auto entries = data->entries;
    entries[i].second = std::move(value);
    return freeze_object(std::move(entries));
  }
  // New keys in small objects also go through the builder, which places index keys in numeric
  // order.
  ObjectBuilder b(*this);
  b.set(std::string(key), std::move(value));
  return b.build();
}

Value Value::without(std::string_view key) const {
  if (type_ != Type::Object) return *this;
  const auto* data = object_of(ptr_);
  if (data->large) {
    const Located at = locate(*data->large, key);
    return at.found ? large_remove(*data->large, at) : *this;
  }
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
  // An index past the end is clamped to an append, which is how with_pushed() uses size().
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
    // Two NaNs count as the same here, so a NaN is not seen as changed; strings, arrays and
    // objects compare by pointer only.
    case Type::Number: return number_ == other.number_ || (std::isnan(number_) && std::isnan(other.number_));
    default: return ptr_ == other.ptr_;
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::Null: return true;
    case Value::Type::Bool: return a.bool_ == b.bool_;
    // Unlike same(), NaN never equals NaN here.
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
      // Keys are distinct, so equal sizes plus every key of a found in b with an equal value means
      // the key sets match, whatever their order.
      if (a.size() != b.size()) return false;
      const auto* data = object_of(b.ptr_);
      for (const auto& [key, value] : a.fields()) {
        const Field* f = data->lookup(key);
        if (!f || !(f->second == value)) return false;
      }
      return true;
    }
  }
  return false;
}

// --- ObjectBuilder ----------------------------------------------------------------------

ObjectBuilder::ObjectBuilder(const Value& start) {
  const Fields fields = start.fields();
  entries_.reserve(fields.size());
  // Then counts the leading array-index keys, which set() needs to place a new one.
  entries_.assign(fields.begin(), fields.end());
  while (index_keys_ < entries_.size() && is_array_index_key(entries_[index_keys_].first)) ++index_keys_;
  if (entries_.size() >= kIndexedObjectSize) rebuild_lookup();
}

void ObjectBuilder::rebuild_lookup() {
  // lookup_ owns copies of the keys, so reallocating entries_ leaves it valid; but it stores
  // positions, so an insert or erase before the end needs a rebuild.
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
  // An existing key keeps its place, even an index key, so index_keys_ is unchanged.
  if (i < entries_.size()) {
    entries_[i].second = std::move(value);
    return *this;
  }
  if (is_array_index_key(key)) {
    // Index keys stay first, in ascending numeric order, as in a JavaScript object.
    const uint64_t n = index_key_value(key);
    // Scans the leading index block numerically: with "2" and "10" present, "7" lands at 1,
    // between them.
    size_t at = 0;
    while (at < index_keys_ && index_key_value(entries_[at].first) < n) ++at;
    entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(at), std::move(key), std::move(value));
    ++index_keys_;
    // Entries after the insert moved, so the position map is rebuilt rather than extended.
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
  // Keys before index_keys_ form the index block, so removing one shrinks it.
  if (i < index_keys_) --index_keys_;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  if (!lookup_.empty()) rebuild_lookup();
  return *this;
}

Value ObjectBuilder::build() {
  // entries_ is moved out and the builder reset, so it can be reused for a new empty object.
  Value v = freeze_object(std::move(entries_));
  entries_.clear();
  lookup_.clear();
  index_keys_ = 0;
  return v;
}

}  // namespace zarv
