/*
 * Dispatches each command record by its `type` string to a handler in a table built on first use,
 * and routes apply, invert and label through it, failing on any type the table lacks. Compounds
 * are handled here: their sub-commands run in order, each on the document the earlier ones
 * produced, and a thread-local depth counter shared by apply and invert stops nesting past
 * kMaxCompoundDepth. dirty_nodes flattens compounds to decide whether listeners may refresh single
 * nodes, and Kernel forwards to these free functions, its prepare passing the command through.
 */
#include "commands/kernel.h"

#include <unordered_set>

#include "base/json.h"
#include "commands/kernel_impl.h"

namespace zarv::commands {
namespace {

using namespace detail;

// How deep the compounds being applied or inverted nest right now.
thread_local int compound_depth = 0;

// Counts one level for as long as it lives; apply and invert recurse through the free functions,
// so a compound inside a compound raises the count again. With 64 nested compounds the innermost
// sees 64 and proceeds, while a 65th fails.
struct Nesting {
  Nesting() { ++compound_depth; }
  ~Nesting() { --compound_depth; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool too_deep() const { return compound_depth > kMaxCompoundDepth; }
};

constexpr const char* kTooDeep = "compound: commands nest more than 64 compounds deep";

Result apply_compound(const Value& doc, const Value& cmd) {
  const Nesting nesting;
  if (nesting.too_deep()) return fail(kTooDeep);
  Value current = doc;
  for (const Value& sub : cmd["commands"].items()) {
    Result next = apply(current, sub);
    // The first failing sub-command's result is returned as it is, and the document passed in
    // stays untouched.
    if (!next.ok()) return next;
    current = std::move(next.value);
  }
  // An inverse that puts several nodes back restores their places in the nodes map last,
  // once every one of them is there again.
  if (cmd["nodesAt"].is_object()) current = current.with("nodes", place_keys(current["nodes"], cmd["nodesAt"]));
  return ok(current);
}

// Each sub-command's inverse is computed on the document as the earlier ones left it.
Result invert_compound(const Value& doc, const Value& cmd) {
  const Nesting nesting;
  if (nesting.too_deep()) return fail(kTooDeep);
  Value scratch = doc;
  std::vector<Value> inverses;
  for (const Value& sub : cmd["commands"].items()) {
    Result inv = invert(scratch, sub);
    if (!inv.ok()) return inv;
    // Advancing scratch is what gives the next sub-command the document it will really meet; if
    // this apply fails, the inversion fails with it.
    Result next = apply(scratch, sub);
    if (!next.ok()) return next;
    inverses.push_back(std::move(inv.value));
    scratch = std::move(next.value);
  }
  // Undo runs the inverses last-first: for [A, B] the inverse holds [inverse of B, inverse of A].
  std::vector<Value> reversed(inverses.rbegin(), inverses.rend());
  ObjectBuilder b(cmd);
  b.set("commands", Value::array(std::move(reversed)));
  // The copy keeps the label and any other fields; nodesAt is dropped, since the inverse of an
  // inverse carries no placement hints.
  b.remove("nodesAt");
  return ok(b.build());
}

const Table& handlers() {
  // Built once, on the first call, and never freed, so the pointers find_handler hands out stay
  // valid.
  static const Table* table = [] {
    auto* t = new Table();
    (*t)["compound"] = Handler{apply_compound, invert_compound, [](const Value& cmd) {
                                 return cmd["label"].is_string() ? cmd["label"].as_string() : std::string("Multiple changes");
                               }};
    register_surfaces(*t);
    register_nodes(*t);
    register_appearance(*t);
    register_groups(*t);
    register_assets(*t);
    register_styles(*t);
    register_text(*t);
    register_components(*t);
    register_document(*t);
    return t;
  }();
  return *table;
}

const Handler* find_handler(const Value& command) {
  if (!command.is_object() || !command["type"].is_string()) return nullptr;
  const auto& table = handlers();
  const auto it = table.find(command["type"].as_string());
  return it == table.end() ? nullptr : &it->second;
}

std::string unhandled(const Value& command) { return "Unhandled case in commandKernel.apply: " + to_json(command); }

}  // namespace

Outcome<Value> apply(const Value& doc, const Value& command) {
  const Handler* h = find_handler(command);
  // An unknown type is a fault, not a user message.
  if (!h) return Outcome<Value>::failed(unhandled(command));
  return h->apply(doc, command);
}

Outcome<Value> invert(const Value& doc, const Value& command) {
  const Handler* h = find_handler(command);
  if (!h) return Outcome<Value>::failed(unhandled(command));
  return h->invert(doc, command);
}

std::string label(const Value& command) {
  const Handler* h = find_handler(command);
  // A command without a handler gets an empty label rather than a failure.
  return h ? h->label(command) : std::string();
}

bool is_known_type(std::string_view type) { return handlers().count(std::string(type)) > 0; }

std::vector<std::string> known_types() {
  std::vector<std::string> out;
  for (const auto& [type, h] : handlers()) out.push_back(type);
  return out;
}

DirtyNodes dirty_nodes(const std::vector<Value>& commands) {
  if (commands.empty()) return DirtyNodes{};
  std::vector<Value> flat;
  for (const auto& c : commands) flatten(c, flat);
  DirtyNodes out;
  std::unordered_set<std::string> seen;
  for (const auto& c : flat) {
    const Handler* h = find_handler(c);
    // One command that is not node-scoped, or names no string nodeId, forces a full refresh; an
    // empty list does too, through the default full = true.
    if (!h || !h->node_scoped || !c["nodeId"].is_string()) return DirtyNodes{};
    // Ids are kept once, in first-seen order: commands on a, b, a give [a, b].
    if (seen.insert(c["nodeId"].as_string()).second) out.ids.push_back(c["nodeId"].as_string());
  }
  out.full = false;
  return out;
}

Outcome<Value> Kernel::prepare(const Value&, const Value& command) const { return Outcome<Value>::success(command); }
Outcome<Value> Kernel::invert(const Value& doc, const Value& command) const { return commands::invert(doc, command); }
Outcome<Value> Kernel::apply(const Value& doc, const Value& command) const { return commands::apply(doc, command); }
std::string Kernel::label(const Value& command) const { return commands::label(command); }

const Kernel& plain_kernel() {
  static const Kernel kernel;
  return kernel;
}

}  // namespace zarv::commands
