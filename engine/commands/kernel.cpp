#include "commands/kernel.h"

#include <functional>
#include <unordered_map>

#include "base/json.h"

namespace zarv::commands {
namespace {

struct Handler {
  std::function<Outcome<Value>(const Value& doc, const Value& cmd)> apply;
  std::function<Outcome<Value>(const Value& doc, const Value& cmd)> invert;
  std::function<std::string(const Value& cmd)> label;
};

const std::string& type_of(const Value& command) { return command["type"].as_string(); }

Value node_of(const Value& doc, const Value& cmd) { return doc["nodes"][cmd["nodeId"].as_string()]; }

Value with_node(const Value& doc, const std::string& id, Value node) {
  return doc.with("nodes", doc["nodes"].with(id, std::move(node)));
}

// A set command on one node field: a missing node changes nothing; null deletes.
Handler node_field(std::string field, std::string history_label,
                   std::function<Value(const Value&)> clamp = nullptr) {
  Handler h;
  h.apply = [field, clamp](const Value& doc, const Value& cmd) {
    const Value node = node_of(doc, cmd);
    if (!node.is_object()) return Outcome<Value>::success(doc);
    Value v = cmd[field];
    if (clamp && !v.is_null()) v = clamp(v);
    const std::string& id = cmd["nodeId"].as_string();
    return Outcome<Value>::success(with_node(doc, id, v.is_null() ? node.without(field) : node.with(field, v)));
  };
  h.invert = [field](const Value& doc, const Value& cmd) {
    const Value node = node_of(doc, cmd);
    if (!node.is_object()) return Outcome<Value>::failed("No node " + cmd["nodeId"].as_string());
    return Outcome<Value>::success(cmd.with(field, node[field]));
  };
  h.label = [history_label](const Value&) { return history_label; };
  return h;
}

const std::unordered_map<std::string, Handler>& handlers();

Outcome<Value> apply_compound(const Value& doc, const Value& cmd) {
  Value current = doc;
  for (const Value& sub : cmd["commands"].items()) {
    Outcome<Value> next = apply(current, sub);
    if (!next.ok()) return next;
    current = std::move(next.value);
  }
  return Outcome<Value>::success(current);
}

// Each sub-command's inverse is computed on the document as the earlier ones left it.
Outcome<Value> invert_compound(const Value& doc, const Value& cmd) {
  Value scratch = doc;
  std::vector<Value> inverses;
  for (const Value& sub : cmd["commands"].items()) {
    Outcome<Value> inv = invert(scratch, sub);
    if (!inv.ok()) return inv;
    Outcome<Value> next = apply(scratch, sub);
    if (!next.ok()) return next;
    inverses.push_back(std::move(inv.value));
    scratch = std::move(next.value);
  }
  std::vector<Value> reversed(inverses.rbegin(), inverses.rend());
  ObjectBuilder b(cmd);
  b.set("commands", Value::array(std::move(reversed)));
  return Outcome<Value>::success(b.build());
}

const std::unordered_map<std::string, Handler>& handlers() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, Handler>();
    (*t)["compound"] = Handler{apply_compound, invert_compound, [](const Value& cmd) {
                                 return cmd["label"].is_string() ? cmd["label"].as_string() : std::string("Multiple changes");
                               }};
    (*t)["setName"] = node_field("name", "Rename");
    (*t)["setOpacity"] = node_field("opacity", "Opacity", [](const Value& v) {
      const double x = v.as_number(1);
      return Value(x < 0 ? 0.0 : x > 1 ? 1.0 : x);
    });
    return t;
  }();
  return *table;
}

const Handler* find_handler(const Value& command) {
  if (!command.is_object() || !command["type"].is_string()) return nullptr;
  const auto& table = handlers();
  const auto it = table.find(type_of(command));
  return it == table.end() ? nullptr : &it->second;
}

std::string unhandled(const Value& command) { return "Unhandled case in commandKernel.apply: " + to_json(command); }

}  // namespace

Outcome<Value> apply(const Value& doc, const Value& command) {
  const Handler* h = find_handler(command);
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
  return h ? h->label(command) : std::string();
}

bool is_known_type(std::string_view type) { return handlers().count(std::string(type)) > 0; }

DirtyNodes dirty_nodes(const std::vector<Value>&) { return DirtyNodes{}; }

Outcome<Value> Kernel::prepare(const Value&, const Value& command) const { return Outcome<Value>::success(command); }
Outcome<Value> Kernel::invert(const Value& doc, const Value& command) const { return commands::invert(doc, command); }
Outcome<Value> Kernel::apply(const Value& doc, const Value& command) const { return commands::apply(doc, command); }
std::string Kernel::label(const Value& command) const { return commands::label(command); }

const Kernel& plain_kernel() {
  static const Kernel kernel;
  return kernel;
}

}  // namespace zarv::commands
