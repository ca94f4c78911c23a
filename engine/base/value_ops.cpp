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
  // Nothing is copied until the first field changes: a load pass over a large nodes map
  // usually changes none. The keys keep their order, so no builder is needed either.
  std::vector<Field> out;
  size_t done = 0;
  for (const auto& [key, value] : record.fields()) {
    Value v = f(key, value);
    if (out.empty() && v.same(value)) {
      ++done;
      continue;
    }
    if (out.empty()) {
      out.reserve(record.size());
      for (const auto& field : record.fields()) {
        if (out.size() == done) break;
        out.push_back(field);
      }
    }
    out.emplace_back(key, std::move(v));
  }
  return out.empty() ? record : Value::object_in_order(std::move(out));
}

}  // namespace zarv
