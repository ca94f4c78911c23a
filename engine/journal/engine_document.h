#pragma once
// One open document in the engine: its record, its id counter and its journal (reading and
// writing project files is the io module's; callers open the file and hand the record over). Every edit
// the editor makes goes through layout_do, which runs the command pipeline (guards that
// refuse, then stages that extend the command with the follow-ups it implies) and commits
// the result through the journal as one undo step.
//
// The extension stages belong to features built on top of the journal (auto layout, text
// that hugs its frame, path layouts, variable bindings, the component shelf, spray sets);
// they plug in as hooks and leave the command as it is until they do.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "commands/kernel.h"
#include "document/ids.h"
#include "journal/journal.h"

namespace zarv::journal {

// What crosses to the editor after an edit: ok with the new revision and the ids of the
// nodes that changed (or "full"), a refusal with its message, or a failure with its phase.
struct CommitResult {
  enum class Status { Ok, Refused, Failed, Nothing };
  Status status = Status::Nothing;
  uint64_t revision = 0;
  commands::DirtyNodes changed;
  Phase phase = Phase::None;  // Invert or Apply for a failure
  std::string message;

  bool ok() const { return status == Status::Ok; }
  // {"ok":true,"revision":n,"changed":[ids]|"full"} | {"ok":false,"refused":message}
  // | {"ok":false,"phase":phase_name(phase),"message":message}
  std::string to_json() const;
};

// A typing keystroke: consecutive ones of the same kind merge into one undo step when the
// caret did not move, the formatting is the same, nothing else changed the document and at
// most 1000 ms passed.
struct Keystroke {
  std::string kind;          // "insert", "backspace" or "delete"
  double at_ms = 0;          // the caller's clock
  std::string caret_before;  // where the caret and anchor were before this key
  std::string caret_after;   // and after it
  std::string format;        // the pending character formatting, as text
};

struct MergeRequest {
  enum class Kind { Concatenate, Typing };
  Kind kind = Kind::Concatenate;
  Keystroke keystroke;
};

struct LayoutOptions {
  // The command already carries its follow-ups (a replayed history step): no extension.
  bool skip_extensions = false;
  // The history layer keeps side effects with this step, so it is never merged.
  bool side_effects = false;
};

// A pipeline stage that may extend a command: it answers the command unchanged, a compound
// {command, follow-ups...} labelled like the command, or a refusal.
using Extension = std::function<commands::Outcome<Value>(const Value& doc, const Value& command)>;

struct Pipeline {
  std::function<void()> finish_spray;                 // 1: ends a live spray drag
  Extension component_shelf, spray_sets, linked_libraries;  // 4
  Extension component_sources, text_hug;              // 5
  Extension variable_bindings, path_layouts, auto_layout;   // 6
  std::function<void(const Value& command)> record;   // 7: the action recorder
};

class EngineDocument {
 public:
  EngineDocument(Value doc, uint64_t id_counter, const commands::Kernel& kernel = commands::plain_kernel());
  // A new empty document.
  static std::unique_ptr<EngineDocument> create(const commands::Kernel& kernel = commands::plain_kernel());

  const Value& doc() const { return journal_.document(); }
  document::IdGenerator& ids() { return ids_; }
  const document::IdGenerator& ids() const { return ids_; }
  Journal& journal() { return journal_; }
  const Journal& journal() const { return journal_; }
  Pipeline& pipeline() { return pipeline_; }

  CommitResult layout_do(const Value& command, const LayoutOptions& options = {},
                         const std::optional<MergeRequest>& merge = std::nullopt);
  CommitResult undo();
  CommitResult redo();
  CommitResult jump_to(int64_t index);

  // History labels: applied oldest first, redoable nearest first.
  struct History {
    std::vector<std::string> applied, redoable;
  };
  History history() const;

  // A record by kind ("node", "surface", "story", "asset", "swatch", "brush", "component",
  // "flow", ...) and id; null when there is none.
  Value record(std::string_view kind, std::string_view id) const;

 private:
  CommitResult finish(const Result& result);
  std::optional<std::string> refusal(const Value& command) const;
  commands::Outcome<Value> extend(const Value& command) const;

  const commands::Kernel& kernel_;
  Journal journal_;
  document::IdGenerator ids_;
  Pipeline pipeline_;
  Unsubscribe listening_;
  // Commands notified since the last result was built (null: not describable).
  std::optional<std::vector<Value>> heard_ = std::vector<Value>{};
  struct LastKey {
    Keystroke key;
    uint64_t revision = 0;
  };
  std::optional<LastKey> last_key_;
};

// The message refusing "removeBrush" while appearances use the brush.
std::string brush_in_use_message(int64_t uses);
// How many appearances (live on nodes or saved in styles and snapshots) use a brush.
int64_t brush_uses(const Value& doc, std::string_view brush_id);

}  // namespace zarv::journal
