#include "base/value_ops.h"

#include <vector>

namespace zarv {

Value map_items(const Value& list, const std::function<Value(const Value&)>& f) {
  if (!list.is_array()) return list;
  std::vector<Value> out;
  out.reserve(list.size());
  bool changed = false;
  for (const auto& item : list.items()) {
    out.push_back(f(item));
    changed |= !out.back().same(item);
  }
  return changed ? Value::array(std::move(out)) : list;
}

Value filter_items(const Value& list, const std::function<bool(const Value&)>& keep) {
  if (!list.is_array()) return list;
  std::vector<Value> out;
  for (const auto& item : list.items())
    if (keep(item)) out.push_back(item);
  return out.size() == list.size() ? list : Value::array(std::move(out));
}

Value map_fields(const Value& record, const std::function<Value(const std::string& key, const Value&)>& f) {
  if (!record.is_object()) return record;
  ObjectBuilder b;
  b.reserve(record.size());
  bool changed = false;
  for (const auto& [key, value] : record.fields()) {
    Value v = f(key, value);
    changed |= !v.same(value);
    b.set(key, std::move(v));
  }
  return changed ? b.build() : record;
}

}  // namespace zarv
