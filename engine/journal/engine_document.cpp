/*
 * Wraps a Journal for one open document and turns each editor command into one committed step with
 * a result the editor can read. layout_do clears the list of heard commands and ends any live
 * spray. It then rejects malformed commands, runs the refusal guards (a brush still in use,
 * copying a main component or variant) and passes the command through the extension stages in a
 * fixed order. Finally it hands the command to the recorder and commits it through the journal:
 * plainly, by concatenation, or as a typing merge. A journal subscription collects every notified
 * command into heard_, so finish can report which nodes changed; undo, redo and jump_to end
 * through the same finish.
 */
#include "journal/engine_document.h"

#include "base/json.h"
#include "base/json_text.h"
#include "document/records.h"

namespace zarv::journal {
namespace {

// Keystrokes further apart than this on the caller's clock start a new undo step: a previous key
// at 5000 ms and a next one at 6000 ms merge, one at 6001 ms does not.
constexpr double kTypingWindowMs = 1000;

// Visits a command and, through compounds, every command inside it.
void each_command(const Value& command, const std::function<void(const Value&)>& fn) {
  // The compound itself is visited before its children, depth first, so a visitor sees the outer
  // command and then each nested one in order.
  fn(command);
  if (command["type"].as_string() == "compound")
    for (const Value& c : command["commands"].items()) each_command(c, fn);
}

// Searches every array and object recursively, so a use counts wherever it sits (nodes, styles,
// snapshots). Each object under the key "appliedBrush" whose brushId matches adds one, and that
// object is still searched, so a matching appliedBrush nested inside it counts as well.
void count_brush_uses(const Value& v, std::string_view brush_id, int64_t& uses) {
  if (v.is_array()) {
    for (const Value& item : v.items()) count_brush_uses(item, brush_id, uses);
  } else if (v.is_object()) {
    for (const auto& [key, value] : v.fields()) {
      if (key == "appliedBrush" && value.is_object() && value["brushId"].as_string() == brush_id) ++uses;
      count_brush_uses(value, brush_id, uses);
    }
  }
}

// A command that adds a component which is a copy of a main component (its source root is
// already some component's root) or of a variant (same set, same variant key).
bool copies_main_or_variant(const Value& doc, const Value& command) {
  // Once a match is found this latches true and every later command the visitor reaches returns at
  // once.
  bool copies = false;
  each_command(command, [&](const Value& c) {
    if (copies || c["type"].as_string() != "addComponent") return;
    const Value& added = c["component"];
    if (!added.is_object()) return;
    for (const Value& existing : doc["components"].items()) {
      // The added component is not compared with a component that has its own id.
      if (existing["id"].as_string() == added["id"].as_string()) continue;
      // Requires the added rootId to be a string, so an added component without one never matches
      // on root.
      const bool same_root = added["rootId"].is_string() && existing["rootId"].as_string() == added["rootId"].as_string();
      // A variant match needs a string setId on the added component, an equal setId on the
      // existing one, and a variantKey on the added component equal to the existing one's.
      const bool same_variant = added["setId"].is_string() && existing["setId"].as_string() == added["setId"].as_string() &&
                                added.has("variantKey") && existing["variantKey"] == added["variantKey"];
      if (same_root || same_variant) {
        copies = true;
        return;
      }
    }
  });
  return copies;
}

// Maps a singular kind to its collection field by a linear scan. An unknown kind gives nullptr,
// which makes record answer null.
const char* collection_of(std::string_view kind) {
  static const std::pair<const char*, const char*> kKinds[] = {
      {"node", "nodes"},
      {"surface", "surfaces"},
      {"flow", "flows"},
      {"swatch", "swatches"},
      {"asset", "assets"},
      {"brush", "brushes"},
      {"story", "stories"},
      {"characterStyle", "characterStyles"},
      {"paragraphStyle", "paragraphStyles"},
      {"objectStyle", "objectStyles"},
      {"font", "fonts"},
      {"component", "components"},
      {"componentSet", "componentSets"},
      {"note", "notes"},
  };
  // Comparison is exact, so "Node" or "nodes" finds nothing.
  for (const auto& [k, collection] : kKinds)
    if (kind == k) return collection;
  return nullptr;
}

}  // namespace

// The wording follows the count: 1 gives "1 live or saved appearance still uses it.", 2 gives "2
// live or saved appearances still use it."
std::string brush_in_use_message(int64_t uses) {
  return "Cannot delete brush: " + std::to_string(uses) +
         (uses == 1 ? " live or saved appearance still uses it." : " live or saved appearances still use it.") +
         " Expand live paths or remove saved uses first.";
}

int64_t brush_uses(const Value& doc, std::string_view brush_id) {
  int64_t uses = 0;
  count_brush_uses(doc, brush_id, uses);
  return uses;
}

// Builds the JSON by hand; every string goes through append_json_string, so ids and messages are
// escaped. Nothing is serialised like a failure, carrying its phase name.
std::string CommitResult::to_json() const {
  std::string out;
  switch (status) {
    case Status::Ok: {
      out = "{\"ok\":true,\"revision\":" + std::to_string(revision) + ",\"changed\":";
      // With full set, the changes could not be narrowed to node ids and the editor gets "full"
      // instead of a list.
      if (changed.full) {
        out += "\"full\"";
      } else {
        out += '[';
        for (size_t i = 0; i < changed.ids.size(); ++i) {
          if (i) out += ',';
          append_json_string(out, changed.ids[i]);
        }
        out += ']';
      }
      out += '}';
      return out;
    }
    case Status::Refused:
      out = "{\"ok\":false,\"refused\":";
      append_json_string(out, message);
      out += '}';
      return out;
    case Status::Failed:
    case Status::Nothing:
      out = "{\"ok\":false,\"phase\":";
      append_json_string(out, phase_name(phase));
      out += ",\"message\":";
      append_json_string(out, message);
      out += '}';
      return out;
  }
  // Reached only if status holds a value outside the enum; the result is then an empty string.
  return out;
}

// The listener feeds heard_ for as long as it holds a list. A notification without a command list
// (an unclassified change) sets heard_ to null, and every later notification is ignored until the
// next command or finish sets it back to an empty list.
EngineDocument::EngineDocument(Value doc, uint64_t id_counter, const commands::Kernel& kernel)
    : kernel_(kernel), journal_(std::move(doc), kernel), ids_(id_counter) {
  listening_ = journal_.subscribe([this](const Notification& n) {
    if (!heard_) return;
    if (!n.commands) {
      heard_.reset();
      return;
    }
    for (const Value& c : *n.commands) heard_->push_back(c);
  });
}

std::unique_ptr<EngineDocument> EngineDocument::create(const commands::Kernel& kernel) {
  // A fresh document starts its id counter at 1.
  return std::make_unique<EngineDocument>(document::empty_document(), 1, kernel);
}

// Guards run before any extension, against the document as it stands. Every removeBrush inside a
// compound is checked, and the first one whose brush is still used gives the message.
std::optional<std::string> EngineDocument::refusal(const Value& command) const {
  const Value& doc = journal_.document();
  // Stage 2: a brush an appearance still uses stays.
  std::optional<std::string> message;
  each_command(command, [&](const Value& c) {
    if (message || c["type"].as_string() != "removeBrush") return;
    const int64_t uses = brush_uses(doc, c["brushId"].as_string());
    if (uses > 0) message = brush_in_use_message(uses);
  });
  if (message) return message;
  // Stage 3: variants and main components are added by Duplicate, Alt-drag or Paste.
  if (copies_main_or_variant(doc, command)) {
    // A command without a non-empty string label is named "That" in the message.
    const std::string label = command["label"].is_string() && !command["label"].as_string().empty()
                                  ? command["label"].as_string()
                                  : std::string("That");
    return label + " can\u2019t copy a variant or main component \u2014 use Duplicate (Ctrl+D), Alt-drag or Paste to add one";
  }
  return std::nullopt;
}

// Stages run in the fixed order listed, and each one sees the unchanged document plus the command
// as extended so far. A stage with no hook is skipped. The first stage that fails returns its
// outcome, and the stages after it never run.
commands::Outcome<Value> EngineDocument::extend(const Value& command) const {
  Value current = command;
  const Extension* stages[] = {&pipeline_.component_shelf, &pipeline_.spray_sets, &pipeline_.linked_libraries,
                               &pipeline_.component_sources, &pipeline_.text_hug,  &pipeline_.variable_bindings,
                               &pipeline_.path_layouts,     &pipeline_.auto_layout};
  for (const Extension* stage : stages) {
    if (!*stage) continue;
    commands::Outcome<Value> next = (*stage)(journal_.document(), current);
    if (!next.ok()) return next;
    current = std::move(next.value);
  }
  return commands::Outcome<Value>::success(current);
}

// The revision is read after the journal call, so a successful commit reports the new revision.
// heard_ is reset on every path, so the next call starts with an empty list.
CommitResult EngineDocument::finish(const Result& result) {
  CommitResult out;
  out.revision = journal_.revision();
  switch (result.status) {
    case Result::Status::Done: {
      out.status = CommitResult::Status::Ok;
      // When heard_ became null during the commit, a default DirtyNodes is reported.
      out.changed = heard_ ? commands::dirty_nodes(*heard_) : commands::DirtyNodes{};
      break;
    }
    case Result::Status::Refused:
      out.status = CommitResult::Status::Refused;
      out.message = result.message;
      break;
    case Result::Status::Failed:
      out.status = CommitResult::Status::Failed;
      out.phase = result.phase;
      out.message = result.message;
      break;
    case Result::Status::Nothing:
      out.status = CommitResult::Status::Nothing;
      out.phase = Phase::None;
      out.message = result.message;
      break;
  }
  heard_ = std::vector<Value>{};
  return out;
}

CommitResult EngineDocument::layout_do(const Value& command, const LayoutOptions& options,
                                       const std::optional<MergeRequest>& merge) {
  // Only notifications raised from here on belong to this command's result.
  heard_ = std::vector<Value>{};
  if (pipeline_.finish_spray) pipeline_.finish_spray();
  // A command that is not an object with a string type fails in the Invert phase, so nothing has
  // been applied.
  if (!command.is_object() || !command["type"].is_string()) {
    Result r;
    r.status = Result::Status::Failed;
    r.phase = Phase::Invert;
    r.message = "A command is a record with a type.";
    return finish(r);
  }
  if (std::optional<std::string> message = refusal(command)) {
    Result r;
    r.status = Result::Status::Refused;
    r.message = std::move(*message);
    return finish(r);
  }
  Value extended = command;
  // A replayed history step already carries its follow-ups and skips the stages; its refusal
  // guards still run.
  if (!options.skip_extensions) {
    commands::Outcome<Value> next = extend(command);
    if (!next.ok()) return finish(Result::from_problem(Phase::Invert, *next.problem));
    extended = std::move(next.value);
  }
  // The recorder sees the extended command before the commit, so it also gets commands the journal
  // then fails or refuses.
  if (pipeline_.record) pipeline_.record(extended);

  // A side-effect step is never merged. Any plain commit breaks the typing chain, so the next
  // keystroke starts its own step.
  if (!merge || options.side_effects) {
    last_key_.reset();
    return finish(journal_.do_command(extended));
  }
  // Concatenation merges the new entry with the one below it under the journal's rules.
  if (merge->kind == MergeRequest::Kind::Concatenate) {
    last_key_.reset();
    return finish(journal_.do_merging(extended, Journal::concatenation(kernel_)));
  }
  // Typing: only a keystroke that continues the previous one merges with it.
  const Keystroke& key = merge->keystroke;
  // A keystroke continues the previous one only when: no other change moved the revision since;
  // kind and format match; the previous caret_after equals this caret_before; and the clock did
  // not go back and advanced at most 1000 ms. For example, an insert at 2000 ms with caret_after
  // "5" continues into an insert at 2400 ms with caret_before "5".
  const bool continues = last_key_ && last_key_->revision == journal_.revision() &&
                         last_key_->key.kind == key.kind && last_key_->key.format == key.format &&
                         last_key_->key.caret_after == key.caret_before && key.at_ms >= last_key_->key.at_ms &&
                         key.at_ms - last_key_->key.at_ms <= kTypingWindowMs;
  // Merged keystrokes fall back to the label "Edit Text" when the first command has none.
  const Result r = continues ? journal_.do_merging(extended, Journal::concatenation(kernel_, "Edit Text"))
                             : journal_.do_command(extended);
  // The key is kept with the revision after this commit, which the next keystroke compares
  // against. A failure clears it.
  if (r.ok()) {
    last_key_ = LastKey{key, journal_.revision()};
  } else {
    last_key_.reset();
  }
  return finish(r);
}

// undo, redo and jump_to clear the typing chain, so the next keystroke cannot merge across them.
CommitResult EngineDocument::undo() {
  heard_ = std::vector<Value>{};
  last_key_.reset();
  return finish(journal_.undo());
}

CommitResult EngineDocument::redo() {
  heard_ = std::vector<Value>{};
  last_key_.reset();
  return finish(journal_.redo());
}

CommitResult EngineDocument::jump_to(int64_t index) {
  heard_ = std::vector<Value>{};
  last_key_.reset();
  return finish(journal_.jump_to(index));
}

// Labels come from the kernel for each forward command.
EngineDocument::History EngineDocument::history() const {
  History h;
  const Journal::Forwards f = journal_.forward_commands();
  for (const Value& c : f.applied) h.applied.push_back(kernel_.label(c));
  for (const Value& c : f.redoable) h.redoable.push_back(kernel_.label(c));
  return h;
}

// A collection is either an object keyed by id, read directly, or an array searched for the first
// record whose "id" matches. Anything else gives null.
Value EngineDocument::record(std::string_view kind, std::string_view id) const {
  const char* collection = collection_of(kind);
  if (!collection) return Value();
  const Value& records = journal_.document()[collection];
  if (records.is_object()) return records[id];
  for (const Value& r : records.items())
    if (r["id"].as_string() == id) return r;
  return Value();
}

}  // namespace zarv::journal
