/*
 * Shared building blocks for command handlers. A Target reads the record a command addresses
 * (node, surface, list item, asset or whole document) and writes it back. field_setter, patcher
 * and map_entry_setter pair a Target with a rule into a Handler: apply returns the changed
 * document, and invert builds, from the document before the command, a command that restores it.
 * Inverses strip bookkeeping keys with bare and add their own: exact to skip conversion, absent to
 * delete instead of storing null, at or entryAt to return keys to their old positions through
 * place_keys. list_adder, list_remover and list_updater do the same for id-keyed records in
 * top-level lists.
 */
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/json.h"
#include "commands/kernel_impl.h"

namespace zarv::commands::detail {

Handler node_scoped(Handler handler) {
  handler.node_scoped = true;
  return handler;
}

LabelFn fixed(std::string text) {
  return [text](const Value&) { return text; };
}

// e.g. setClipChild with childId null gets "Release Clip"; with any other value, "Clip".
LabelFn by_value(std::string key, std::string set_label, std::string clear_label) {
  return [key, set_label, clear_label](const Value& cmd) { return cmd[key].is_null() ? clear_label : set_label; };
}

const std::string& str(const Value& cmd, std::string_view key) { return cmd[key].as_string(); }

Value empty_compound() { return Value::object({{"type", "compound"}, {"commands", Value::empty_array()}}); }

// The label field is written only when non-empty.
Value compound(std::vector<Value> commands, const std::string& label) {
  ObjectBuilder b;
  b.set("type", "compound");
  b.set("commands", Value::array(std::move(commands)));
  if (!label.empty()) b.set("label", label);
  return b.build();
}

// Only lists and records count; an empty string does not.
bool is_empty_container(const Value& v) { return (v.is_array() || v.is_object()) && v.size() == 0; }

// Adds the empty string to the empty cases.
bool null_or_empty(const Value& v) {
  return v.is_null() || is_empty_container(v) || (v.is_string() && v.as_string().empty());
}

// A key's position in the record's field order, or null when it is absent; e.g. "c" in {a, b, c}
// gives 2.
Value key_index(const Value& record, std::string_view key) {
  int64_t i = 0;
  for (const auto& field : record.fields()) {
    if (field.first == key) return Value(i);
    ++i;
  }
  return Value();
}

// Null removes the key. A newly added key is moved to at[key] when that is a number; an existing
// key keeps its place.
Value put(const Value& record, std::string_view key, Value value, const Value& at) {
  if (value.is_null()) return record.without(key);
  const bool fresh = !record.has(key);
  Value out = record.with(key, std::move(value));
  if (fresh && at[key].is_number()) out = place_keys(out, Value::object({{std::string(key), at[key]}}));
  return out;
}

// Moves the keys named in at to the given indices. Indices are clamped and sorted ascending, the
// moving keys are taken out, and each is reinserted in turn at min(index, current length).
// Example: {a, b, c} with at {c: 0, a: 2} leaves [b], then gives [c, b], then [c, b, a]. Keys in
// at that the object lacks are ignored.
Value place_keys(const Value& object, const Value& at) {
  if (!object.is_object() || !at.is_object() || at.size() == 0) return object;
  struct Placed {
    int64_t index;
    std::string key;
    Value value;
  };
  std::vector<Placed> placed;
  for (const auto& [key, index] : at.fields())
    if (index.is_number() && object.has(key))
      placed.push_back({static_cast<int64_t>(std::clamp(index.as_number(), 0.0, 1e15)), key, object[key]});
  if (placed.empty()) return object;
  // The stable sort keeps at's order among keys with the same index.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.index < b.index; });
  std::unordered_set<std::string_view> moving;
  for (const auto& p : placed) moving.insert(p.key);
  std::vector<std::pair<std::string, Value>> entries;
  entries.reserve(object.size());
  for (const auto& [key, value] : object.fields())
    if (!moving.count(key)) entries.emplace_back(key, value);
  for (auto& p : placed) {
    const size_t i = static_cast<size_t>(std::clamp<int64_t>(p.index, 0, static_cast<int64_t>(entries.size())));
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(i), {std::move(p.key), std::move(p.value)});
  }
  ObjectBuilder b;
  b.reserve(entries.size());
  for (auto& [key, value] : entries) b.set(std::move(key), std::move(value));
  return b.build();
}

// For each key the forward change removed, its index in before; null when nothing was removed.
// Inverses send this back as at.
Value placement(const Value& before, const Value& after, const std::vector<std::string>& keys) {
  ObjectBuilder at;
  for (const auto& key : keys)
    if (before.has(key) && !after.has(key)) at.set(key, key_index(before, key));
  return at.size() ? at.build() : Value();
}

// Same as placement, but for every field of before that after lacks.
Value placement_all(const Value& before, const Value& after) {
  ObjectBuilder at;
  int64_t i = 0;
  for (const auto& field : before.fields()) {
    if (!after.has(field.first)) at.set(field.first, i);
    ++i;
  }
  return at.size() ? at.build() : Value();
}

// Strips the keys that steer only one application, so an inverse does not inherit them from the
// command it undoes.
Value bare(const Value& cmd) {
  return cmd.without("at").without("nodesAt").without("absent").without("entryAt").without("dropEmpty").without("exact");
}

// First item whose id field equals id; items that are not records, or whose id is not a string,
// are skipped. Returns -1 when none matches.
int64_t index_by_id(const Value& list, std::string_view id, std::string_view id_key) {
  const auto& items = list.items();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].is_object() && items[i][id_key].is_string() && items[i][id_key].as_string() == id)
      return static_cast<int64_t>(i);
  return -1;
}

// Non-finite indices append. e.g. with size 5: 2.7 gives 2, -1 gives 0, 9 gives 5.
size_t clamp_index(const Value& index, size_t size) {
  if (!index.is_finite()) return size;
  const double i = index.as_number();
  if (i <= 0) return 0;
  if (i >= static_cast<double>(size)) return size;
  return static_cast<size_t>(i);
}

// A list that is not an array is treated as empty.
Value list_insert(const Value& list, size_t index, Value item) {
  const Value base = list.is_array() ? list : Value::empty_array();
  return base.with_inserted(std::min(index, base.size()), std::move(item));
}

const Value& node(const Value& doc, std::string_view id) { return doc["nodes"][id]; }

Value with_node(const Value& doc, const std::string& id, Value n) {
  return doc.with("nodes", doc["nodes"].with(id, std::move(n)));
}

int64_t surface_index(const Value& doc, std::string_view id) { return index_by_id(doc["surfaces"], id); }

Value with_surface(const Value& doc, size_t index, Value surface) {
  return doc.with("surfaces", doc["surfaces"].with_item(index, std::move(surface)));
}

// An empty id counts as taken, so no record can be added without one. Ids are unique across the
// node, asset and story maps and all the id-keyed lists below.
bool id_in_use(const Value& doc, std::string_view id) {
  if (id.empty()) return true;
  if (doc["nodes"].has(id) || doc["assets"].has(id) || doc["stories"].has(id)) return true;
  for (const char* list : {"surfaces", "flows", "swatches", "characterStyles", "paragraphStyles", "objectStyles",
                           "gridStyles", "components", "componentSets", "brushes", "fonts"})
    if (index_by_id(doc[list], id) >= 0) return true;
  return false;
}

// One node goes in through with; several go through a builder. The hint then positions the keys it
// names.
Value add_nodes_to_map(const Value& nodes, const std::vector<std::pair<std::string, Value>>& added,
                       const Value& hint) {
  Value out;
  if (added.size() == 1) {
    out = nodes.with(added[0].first, added[0].second);
  } else {
    ObjectBuilder b(nodes);
    for (const auto& [id, n] : added) b.set(id, n);
    out = b.build();
  }
  return place_keys(out, hint);
}

// A set is used for lookups when more than one key goes.
Value remove_from_map(const Value& map, const std::vector<std::string>& keys) {
  if (keys.empty()) return map;
  if (keys.size() == 1) return map.without(keys[0]);
  const std::unordered_set<std::string> doomed(keys.begin(), keys.end());
  ObjectBuilder b;
  b.reserve(map.size());
  for (const auto& [key, value] : map.fields())
    if (!doomed.count(key)) b.set(key, value);
  return b.build();
}

// Position of each wanted id in the nodes' field order; ids that are not present simply do not
// appear.
Value nodes_at(const Value& nodes, const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  ObjectBuilder at;
  int64_t i = 0;
  for (const auto& field : nodes.fields()) {
    if (wanted.count(field.first)) at.set(field.first, i);
    ++i;
  }
  return at.build();
}

// --- Targets -----------------------------------------------------------------------------

Target node_target(std::string id_key) {
  Target t;
  t.get = [id_key](const Value& doc, const Value& cmd) { return doc["nodes"][str(cmd, id_key)]; };
  t.put = [id_key](const Value& doc, const Value& cmd, const Value& rec) {
    return with_node(doc, str(cmd, id_key), rec);
  };
  t.what = "node";
  t.id_key = id_key;
  return t;
}

Target surface_target() {
  Target t;
  // An unknown surface id reads as null; put then leaves the document unchanged.
  t.get = [](const Value& doc, const Value& cmd) {
    const int64_t i = surface_index(doc, str(cmd, "surfaceId"));
    return i < 0 ? Value() : doc["surfaces"].at(static_cast<size_t>(i));
  };
  t.put = [](const Value& doc, const Value& cmd, const Value& rec) {
    const int64_t i = surface_index(doc, str(cmd, "surfaceId"));
    return i < 0 ? doc : with_surface(doc, static_cast<size_t>(i), rec);
  };
  t.what = "surface";
  t.id_key = "surfaceId";
  return t;
}

Target document_target() {
  Target t;
  // The record is the whole document, and writing it back replaces the document.
  t.get = [](const Value& doc, const Value&) { return doc; };
  t.put = [](const Value&, const Value&, const Value& rec) { return rec; };
  t.what = "document";
  return t;
}

Target list_item_target(std::string list_key, std::string id_key, std::string what) {
  Target t;
  // Same pattern as surface_target for any list of id-keyed records.
  t.get = [list_key, id_key](const Value& doc, const Value& cmd) {
    const int64_t i = index_by_id(doc[list_key], str(cmd, id_key));
    return i < 0 ? Value() : doc[list_key].at(static_cast<size_t>(i));
  };
  t.put = [list_key, id_key](const Value& doc, const Value& cmd, const Value& rec) {
    const int64_t i = index_by_id(doc[list_key], str(cmd, id_key));
    return i < 0 ? doc : doc.with(list_key, doc[list_key].with_item(static_cast<size_t>(i), rec));
  };
  t.what = std::move(what);
  t.id_key = std::move(id_key);
  return t;
}

Target asset_target() {
  Target t;
  t.get = [](const Value& doc, const Value& cmd) { return doc["assets"][str(cmd, "assetId")]; };
  t.put = [](const Value& doc, const Value& cmd, const Value& rec) {
    return doc.with("assets", doc["assets"].with(str(cmd, "assetId"), rec));
  };
  t.what = "asset";
  t.id_key = "assetId";
  return t;
}

// --- Field setters -------------------------------------------------------------------------

namespace {

// Order: convert (skipped for exact), then decide on deletion, then write, then apply the at
// positions. A refusal from convert stops here.
Result set_field(const FieldRule& rule, const Value& rec, const Value& cmd, const Value& doc) {
  Value v = cmd[rule.cmd_key];
  // An undo puts back exactly what was there, even a value a user could not set that way.
  const bool exact = cmd["exact"].is_true();
  if (rule.convert && !exact) {
    Result r = rule.convert(v, rec, doc);
    if (!r.ok()) return r;
    v = std::move(r.value);
  }
  // With exact, only null deletes, so an inverse that restores an empty list is not deleted by the
  // rule's deletes.
  const bool del = rule.deletes && !exact ? rule.deletes(v) : v.is_null();
  Value out;
  // keep_null fields store an explicit null instead of vanishing, unless absent says the field was
  // not there before.
  if (del && rule.keep_null && !cmd["absent"].is_true()) out = rec.with(rule.field, Value());
  else if (del) out = rec.without(rule.field);
  else out = rec.with(rule.field, std::move(v));
  return ok(place_keys(out, cmd["at"]));
}

// e.g. "setTable: no node n7".
std::string missing(const Value& cmd, const Target& t) {
  std::string text = str(cmd, "type") + ": no " + t.what;
  if (!t.id_key.empty()) text += " " + str(cmd, t.id_key);
  return text;
}

}  // namespace

Handler field_setter(Target target, FieldRule rule) {
  Handler h;
  // A missing record, or one the rule does not apply to, leaves the document unchanged without an
  // error.
  h.apply = [target, rule](const Value& doc, const Value& cmd) {
    const Value rec = target.get(doc, cmd);
    if (!rec.is_object()) return ok(doc);
    if (rule.applies && !rule.applies(rec)) return ok(doc);
    Result r = set_field(rule, rec, cmd, doc);
    if (!r.ok()) return r;
    return ok(target.put(doc, cmd, r.value));
  };
  h.invert = [target, rule](const Value& doc, const Value& cmd) {
    const Value rec = target.get(doc, cmd);
    if (!rec.is_object()) return fail(missing(cmd, target));
    Value inv = bare(cmd);
    if (rule.applies && !rule.applies(rec)) return ok(inv);  // does nothing either way
    // The forward change is run on the bare command to pass on convert's refusals and to learn
    // whether the field moves.
    Result after = set_field(rule, rec, bare(cmd), doc);
    if (!after.ok()) return after;
    const bool had = rec.has(rule.field);
    // e.g. childId "c2" over clipChildId "c1" gives an inverse with childId "c1" and exact true. A
    // field that was absent gets null.
    inv = inv.with(rule.cmd_key, had ? rec[rule.field] : Value()).with("exact", true);
    // Tells the inverse to remove the field again instead of storing null.
    if (!had && rule.keep_null) inv = inv.with("absent", true);
    const Value at = placement(rec, after.value, {rule.field});
    if (!at.is_null()) inv = inv.with("at", at);
    return ok(inv);
  };
  h.label = rule.label;
  return h;
}

std::function<bool(const Value&)> kind_is(std::initializer_list<std::string_view> kinds) {
  std::vector<std::string> list(kinds.begin(), kinds.end());
  return [list](const Value& rec) {
    // A record's kind must equal one of the listed kinds.
    return std::find(list.begin(), list.end(), rec["kind"].as_string()) != list.end();
  };
}

std::function<bool(const Value&)> kind_is_not(std::string_view kind) {
  std::string k(kind);
  return [k](const Value& rec) { return rec["kind"].as_string() != k; };
}

std::function<bool(const Value&)> delete_if_null_or_empty() {
  return [](const Value& v) { return v.is_null() || is_empty_container(v); };
}

namespace {
// Compounds expand recursively in order, and any other command is appended. A compound reached at
// depth kMaxCompoundDepth contributes nothing.
void flatten_into(const Value& cmd, std::vector<Value>& out, int depth) {
  if (cmd["type"].as_string() != "compound") {
    out.push_back(cmd);
  } else if (depth < kMaxCompoundDepth) {
    for (const auto& sub : cmd["commands"].items()) flatten_into(sub, out, depth + 1);
  }
}
}  // namespace

void flatten(const Value& cmd, std::vector<Value>& out) { flatten_into(cmd, out, 0); }

}  // namespace zarv::commands::detail

namespace zarv::commands::detail {

namespace {

// Only the rule's keys are taken from the patch; other fields are ignored. finish sees the
// original record, the patched one and the patch.
Value patched(const PatchSpec& rule, const Value& rec, const Value& patch, const Value& at) {
  Value out = rec;
  for (const auto& key : rule.keys) {
    if (!patch.has(key)) continue;
    const Value& v = patch[key];
    const bool del = rule.deletes ? rule.deletes(key, v) : v.is_null();
    out = del ? out.without(key) : out.with(key, v);
  }
  if (rule.finish) out = rule.finish(rec, out, patch);
  return place_keys(out, at);
}

}  // namespace

Handler patcher(Target target, PatchSpec rule) {
  Handler h;
  h.apply = [target, rule](const Value& doc, const Value& cmd) {
    const Value rec = target.get(doc, cmd);
    // An empty patch_key means the patched keys sit at the top level of the command itself.
    const Value& patch = rule.patch_key.empty() ? cmd : cmd[rule.patch_key];
    if (!rec.is_object() || !patch.is_object()) return ok(doc);
    if (rule.applies && !rule.applies(rec)) return ok(doc);
    return ok(target.put(doc, cmd, patched(rule, rec, patch, cmd["at"])));
  };
  h.invert = [target, rule](const Value& doc, const Value& cmd) {
    const Value rec = target.get(doc, cmd);
    if (!rec.is_object()) return fail(str(cmd, "type") + ": no " + target.what + " " + str(cmd, target.id_key));
    Value inv = bare(cmd);
    // bare keeps at and the other bookkeeping keys from being read as patch keys.
    const Value patch = rule.patch_key.empty() ? bare(cmd) : cmd[rule.patch_key];
    if (!patch.is_object() || (rule.applies && !rule.applies(rec))) return ok(inv);
    // No at, so the comparison below sees only values and presence, not order.
    const Value after = patched(rule, rec, patch, Value());
    ObjectBuilder old;
    std::vector<std::string> keys;
    for (const auto& key : rule.keys) {
      // Keys the patch names, and any it changed on its way (a surface's addedByFlow).
      if (!patch.has(key) && rec[key] == after[key] && rec.has(key) == after.has(key)) continue;
      old.set(key, rec[key]);
      keys.push_back(key);
    }
    if (rule.patch_key.empty()) {
      // Top-level patches put the old values straight onto the inverse command.
      const Value olds = old.build();
      for (const auto& [key, value] : olds.fields()) inv = inv.with(key, value);
    } else {
      inv = inv.with(rule.patch_key, old.build());
    }
    const Value at = placement(rec, after, keys);
    return ok(at.is_null() ? inv : inv.with("at", at));
  };
  h.label = rule.label;
  return h;
}

namespace {

Value entry_set(const MapEntrySpec& rule, const Value& rec, const Value& cmd) {
  // A map that is not a record is treated as empty. A null value removes the entry, and a new
  // entry is placed by entryAt. An emptied map removes the field unless keepEmptyMap is set.
  const Value map = rec[rule.map_field].is_object() ? rec[rule.map_field] : Value::empty_object();
  const std::string& key = str(cmd, rule.key_cmd);
  const Value& v = cmd[rule.value_cmd];
  const Value next = v.is_null() ? map.without(key) : put(map, key, v, cmd["entryAt"]);
  if (next.size() == 0 && !cmd["keepEmptyMap"].is_true()) return rec.without(rule.map_field);
  return place_keys(rec.with(rule.map_field, next), cmd["at"]);
}

}  // namespace

Handler map_entry_setter(Target target, MapEntrySpec rule) {
  Handler h;
  h.apply = [target, rule](const Value& doc, const Value& cmd) {
    const Value rec = target.get(doc, cmd);
    if (!rec.is_object() || !cmd[rule.key_cmd].is_string()) return ok(doc);
    if (rule.applies && !rule.applies(rec)) return ok(doc);
    return ok(target.put(doc, cmd, entry_set(rule, rec, cmd)));
  };
  h.invert = [target, rule](const Value& doc, const Value& cmd) {
    const Value rec = target.get(doc, cmd);
    if (!rec.is_object()) return fail(str(cmd, "type") + ": no " + target.what + " " + str(cmd, target.id_key));
    // keepEmptyMap is set only when the record already had the map. Undoing the first entry added
    // then removes the map, while undoing the removal of the last entry brings the map back.
    Value inv = bare(cmd).without("keepEmptyMap");
    if (!cmd[rule.key_cmd].is_string() || (rule.applies && !rule.applies(rec))) return ok(inv);
    const std::string& key = str(cmd, rule.key_cmd);
    const Value& map = rec[rule.map_field];
    inv = inv.with(rule.value_cmd, map[key]);
    if (rec.has(rule.map_field)) inv = inv.with("keepEmptyMap", true);
    const Value after = entry_set(rule, rec, bare(cmd));
    const Value at = placement(rec, after, {rule.map_field});
    if (!at.is_null()) inv = inv.with("at", at);
    // e.g. removing b from {a, b, c} gives entryAt {b: 1}.
    if (map.has(key) && !after[rule.map_field].has(key)) inv = inv.with("entryAt", Value::object({{key, key_index(map, key)}}));
    return ok(inv);
  };
  h.label = rule.label;
  return h;
}

}  // namespace zarv::commands::detail

namespace zarv::commands::detail {

std::function<std::string(const Value&)> fixed_list(std::string key) {
  // The list key is the same whatever the command holds.
  return [key](const Value&) { return key; };
}

namespace {

// Copies the rule's carried keys, when present, onto the inverse.
Value carry(const ListSpec& rule, const Value& cmd, Value out) {
  for (const auto& k : rule.carried)
    if (cmd.has(k)) out = out.with(k, cmd[k]);
  return out;
}

// On success the value is the list key as a string. Unknown kinds, records without an id, and ids
// already in use fail.
Result check_add(const ListSpec& rule, const Value& doc, const Value& cmd) {
  const std::string key = rule.list_key(cmd);
  if (key.empty()) return fail(str(cmd, "type") + ": unknown kind " + to_json(cmd["kind"]));
  const Value& rec = cmd[rule.record_cmd];
  if (!rec.is_object() || !rec["id"].is_string()) return fail(str(cmd, "type") + ": the record has no id");
  if (id_in_use(doc, rec["id"].as_string()))
    return fail(str(cmd, "type") + ": the id " + rec["id"].as_string() + " is already in use");
  return ok(Value(key));
}

}  // namespace

Handler list_adder(ListSpec rule, LabelFn label) {
  Handler h;
  h.apply = [rule](const Value& doc, const Value& cmd) {
    Result check = check_add(rule, doc, cmd);
    if (!check.ok()) return check;
    const std::string& key = check.value.as_string();
    const Value& list = doc[key];
    const size_t size = list.size();
    // Without an index the record is appended.
    const size_t index = cmd.has("index") ? clamp_index(cmd["index"], size) : size;
    // put positions the list key through at when the addition creates the list.
    return ok(put(doc, key, list_insert(list, index, cmd[rule.record_cmd]), cmd["at"]));
  };
  h.invert = [rule](const Value& doc, const Value& cmd) {
    Result check = check_add(rule, doc, cmd);
    if (!check.ok()) return check;
    Value inv = carry(rule, cmd,
                      Value::object({{"type", rule.remove_type}, {rule.id_cmd, cmd[rule.record_cmd]["id"]}}));
    // A list that the addition creates goes away again with it.
    if (!doc.has(check.value.as_string())) inv = inv.with("dropEmpty", true);
    return ok(inv);
  };
  h.label = std::move(label);
  return h;
}

Handler list_remover(ListSpec rule, LabelFn label) {
  Handler h;
  h.apply = [rule](const Value& doc, const Value& cmd) {
    const std::string key = rule.list_key(cmd);
    // An unknown list or id leaves the document unchanged.
    const int64_t i = key.empty() ? -1 : index_by_id(doc[key], str(cmd, rule.id_cmd));
    if (i < 0) return ok(doc);
    if (rule.check_remove) {
      Result r = rule.check_remove(doc, doc[key].at(static_cast<size_t>(i)));
      if (!r.ok()) return r;
    }
    const Value list = doc[key].without_item(static_cast<size_t>(i));
    // dropEmpty, set by an add's inverse, removes the list that add created.
    if (list.size() == 0 && cmd["dropEmpty"].is_true()) return ok(doc.without(key));
    return ok(doc.with(key, list));
  };
  h.invert = [rule](const Value& doc, const Value& cmd) {
    const std::string key = rule.list_key(cmd);
    const int64_t i = key.empty() ? -1 : index_by_id(doc[key], str(cmd, rule.id_cmd));
    if (i < 0) return fail(str(cmd, "type") + ": no record " + str(cmd, rule.id_cmd));
    const Value& rec = doc[key].at(static_cast<size_t>(i));
    if (rule.check_remove) {
      Result r = rule.check_remove(doc, rec);
      if (!r.ok()) return r;
    }
    // The inverse re-adds the record at its old index.
    Value inv = carry(rule, cmd, Value::object({{"type", rule.add_type}, {rule.record_cmd, rec}, {"index", i}}));
    // When this removal drops the list, at remembers the list's position in the document.
    if (doc[key].size() == 1 && cmd["dropEmpty"].is_true()) inv = inv.with("at", Value::object({{key, key_index(doc, key)}}));
    return ok(inv);
  };
  h.label = std::move(label);
  return h;
}

Handler list_updater(ListSpec rule, LabelFn label) {
  Handler h;
  h.apply = [rule](const Value& doc, const Value& cmd) {
    const std::string key = rule.list_key(cmd);
    const Value& rec = cmd[rule.record_cmd];
    // Replaces the whole record with the same id; an unknown id changes nothing. The inverse
    // carries the old record.
    const int64_t i = key.empty() || !rec.is_object() ? -1 : index_by_id(doc[key], rec["id"].as_string());
    if (i < 0) return ok(doc);
    return ok(doc.with(key, doc[key].with_item(static_cast<size_t>(i), rec)));
  };
  h.invert = [rule](const Value& doc, const Value& cmd) {
    const std::string key = rule.list_key(cmd);
    const Value& rec = cmd[rule.record_cmd];
    const int64_t i = key.empty() || !rec.is_object() ? -1 : index_by_id(doc[key], rec["id"].as_string());
    if (i < 0) return fail(str(cmd, "type") + ": no record " + rec["id"].as_string());
    return ok(bare(cmd).with(rule.record_cmd, doc[key].at(static_cast<size_t>(i))));
  };
  h.label = std::move(label);
  return h;
}

}  // namespace zarv::commands::detail
