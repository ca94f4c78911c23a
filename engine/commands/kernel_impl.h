#pragma once
// What the command catalogue's groups share: the handler table, result shorthands and the
// record edits every command is built from. Internal to engine/commands.
//
// Key order is part of a document's bytes. Replacing a key keeps its place, deleting and
// adding it again would move it to the end, so an inverse that puts back a deleted key
// carries where it stood: `at` {key: index} for the keys of the record the command targets
// (or of the map it adds to), `nodesAt` {node id: index} for the document's `nodes` map.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/value.h"
#include "commands/kernel.h"

namespace zarv::commands::detail {

using Result = Outcome<Value>;
using ApplyFn = std::function<Result(const Value& doc, const Value& cmd)>;
using LabelFn = std::function<std::string(const Value& cmd)>;

struct Handler {
  ApplyFn apply;
  ApplyFn invert;
  LabelFn label;
  // The command changes nothing but the node its `nodeId` names, so listeners may refresh
  // that node alone (dirty_nodes). A row declares it by wrapping its handler in node_scoped().
  bool node_scoped = false;
};
using Table = std::unordered_map<std::string, Handler>;
// The handler, marked as touching only the node its command names.
Handler node_scoped(Handler handler);

// Each group of the catalogue adds its command types.
void register_surfaces(Table& t);
void register_nodes(Table& t);
void register_appearance(Table& t);
void register_groups(Table& t);
void register_assets(Table& t);
void register_styles(Table& t);
void register_text(Table& t);
void register_components(Table& t);
void register_document(Table& t);

inline Result ok(Value v) { return Result::success(std::move(v)); }
inline Result refuse(std::string message) { return Result::refused(std::move(message)); }
inline Result fail(std::string message) { return Result::failed(std::move(message)); }
LabelFn fixed(std::string text);
// "a" when the command's `key` holds something, else "b" (the by-value labels).
LabelFn by_value(std::string key, std::string set_label, std::string clear_label);

const std::string& str(const Value& cmd, std::string_view key);
Value empty_compound();
Value compound(std::vector<Value> commands, const std::string& label = "");

// --- Emptiness --------------------------------------------------------------------------
bool is_empty_container(const Value& v);  // [] or {}
bool null_or_empty(const Value& v);       // null, "", [] or {}

// --- Record edits with key placement -----------------------------------------------------
// The index of `key` among `record`'s keys, or null when absent.
Value key_index(const Value& record, std::string_view key);
// Sets `key`, or deletes it when `value` is null. A key that is new goes where `at[key]`
// says (an index into the record's keys), else at the end.
Value put(const Value& record, std::string_view key, Value value, const Value& at = Value());
// Moves the given keys of an object to the given indices (ascending), as placing them one
// by one into the list of the others.
Value place_keys(const Value& object, const Value& at);
// The `at` hint an inverse needs to put back the keys `keys` of `before` that `after` lacks.
Value placement(const Value& before, const Value& after, const std::vector<std::string>& keys);
// As placement(), for every key `after` lacks.
Value placement_all(const Value& before, const Value& after);
// A copy of `cmd` without the kernel's placement hints.
Value bare(const Value& cmd);

// --- Lists of records with ids -------------------------------------------------------------
int64_t index_by_id(const Value& list, std::string_view id, std::string_view id_key = "id");
// `index` clamped to 0..size; anything not a number appends.
size_t clamp_index(const Value& index, size_t size);
Value list_insert(const Value& list, size_t index, Value item);

// --- Nodes and surfaces ----------------------------------------------------------------------
const Value& node(const Value& doc, std::string_view id);
Value with_node(const Value& doc, const std::string& id, Value node);
int64_t surface_index(const Value& doc, std::string_view id);
Value with_surface(const Value& doc, size_t index, Value surface);
// Whether any node, surface, story, asset, style, swatch, flow, component, brush or font
// already carries `id`.
bool id_in_use(const Value& doc, std::string_view id);

// Inserts nodes into the nodes map: new keys at the end, or where `nodes_at` says.
Value add_nodes_to_map(const Value& nodes, const std::vector<std::pair<std::string, Value>>& added,
                       const Value& nodes_at);
// Removes the given keys from the nodes map in one pass.
Value remove_from_map(const Value& map, const std::vector<std::string>& keys);
// The `nodesAt` hint for putting the given ids back where they stand in `nodes`.
Value nodes_at(const Value& nodes, const std::vector<std::string>& ids);

// --- Generic single-field setters ---------------------------------------------------------------
// Where a set command lands: a record found from the command, and how to put it back.
struct Target {
  std::function<Value(const Value& doc, const Value& cmd)> get;  // null when missing
  std::function<Value(const Value& doc, const Value& cmd, const Value& record)> put;
  std::string what;  // for faults: "node", "surface", ...
  std::string id_key;
};
Target node_target(std::string id_key = "nodeId");
Target surface_target();
Target document_target();
Target list_item_target(std::string list_key, std::string id_key, std::string what);
Target asset_target();

struct FieldRule {
  std::string cmd_key;  // where the command carries the value
  std::string field;    // the record field it sets
  // Which records take it (a node kind, ...); others are left as they are.
  std::function<bool(const Value& record)> applies;
  // Turns the given value into what is stored (clamping, normalising), or refuses it.
  std::function<Result(const Value& value, const Value& record, const Value& doc)> convert;
  // Whether the converted value deletes the field (default: null).
  std::function<bool(const Value& value)> deletes;
  // The field holds null as a value (a path's fill and stroke): null stores null, and an
  // inverse that must delete the field says so with `absent`.
  bool keep_null = false;
  LabelFn label;
};
Handler field_setter(Target target, FieldRule rule);
// Common predicates.
std::function<bool(const Value&)> kind_is(std::initializer_list<std::string_view> kinds);
std::function<bool(const Value&)> kind_is_not(std::string_view kind);
std::function<bool(const Value&)> delete_if_null_or_empty();

// Compounds nest this deep at most: a hand-edited macro must not exhaust the stack.
inline constexpr int kMaxCompoundDepth = 64;

// Follows compounds: every plain command of `cmd`, in order.
void flatten(const Value& cmd, std::vector<Value>& out);

}  // namespace zarv::commands::detail

namespace zarv::commands::detail {

// Commands that patch several keys of one record: each key of `patch` the command may
// touch is set, or deleted when `deletes` says so. The inverse patches the same keys back.
struct PatchSpec {
  std::string patch_key = "patch";
  std::vector<std::string> keys;  // the keys a patch may carry
  std::function<bool(const Value& record)> applies;
  std::function<bool(const std::string& key, const Value& value)> deletes;  // default: null
  // Applied after the keys (surface patches drop `addedByFlow`).
  std::function<Value(const Value& before, const Value& after, const Value& patch)> finish;
  LabelFn label;
};
Handler patcher(Target target, PatchSpec rule);

// Commands that set or remove one entry of a map held by a record; the map goes away when
// it becomes empty (unless `keepEmptyMap`).
struct MapEntrySpec {
  std::string map_field, key_cmd, value_cmd;
  std::function<bool(const Value& record)> applies;
  LabelFn label;
};
Handler map_entry_setter(Target target, MapEntrySpec rule);

}  // namespace zarv::commands::detail

namespace zarv::commands::detail {

// Records kept in a document list, by id: add at an index, remove, replace.
struct ListSpec {
  std::function<std::string(const Value& cmd)> list_key;  // null Value when the command names no list
  std::string record_cmd;  // "flow", "swatch", "style"...
  std::string id_cmd;      // "flowId", "swatchId", "styleId"...
  std::string add_type, remove_type;
  std::vector<std::string> carried;  // command fields the inverse carries along ("kind")
  // Refuses a removal (a brush still in use).
  std::function<Result(const Value& doc, const Value& record)> check_remove;
};
Handler list_adder(ListSpec rule, LabelFn label);
Handler list_remover(ListSpec rule, LabelFn label);
Handler list_updater(ListSpec rule, LabelFn label);
std::function<std::string(const Value&)> fixed_list(std::string key);

}  // namespace zarv::commands::detail
