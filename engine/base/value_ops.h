#pragma once
// Rebuilding lists and records item by item. Each answers the input itself (same()) when
// no item changed, so untouched parts of a document keep their identity through repairs.
#include <functional>
#include <string>

#include "base/value.h"

namespace zarv {

Value map_items(const Value& list, const std::function<Value(const Value&)>& f);
Value filter_items(const Value& list, const std::function<bool(const Value&)>& keep);
Value map_fields(const Value& record, const std::function<Value(const std::string& key, const Value&)>& f);

}  // namespace zarv
