#pragma once
// The journal: the only way a document changes. Each edit is a command record; the journal
// prepares it, computes its inverse, applies it to the document value and publishes the
// result by swapping the root of the immutable value tree, so a commit is all-or-nothing
// and a failed one leaves the document, the revision and both stacks as they were.
//
// Nothing here throws. Failures come back as results that name the phase (computing the
// inverse, or applying) that failed; refusals carry the message the user sees.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "commands/kernel.h"

namespace zarv::journal {

// One undo step: applying `inverse` right after `forward` restores the document.
struct Entry {
  Value forward;
  Value inverse;
};

// Where a commit stopped: while computing the inverse (preparing and the guards count as
// part of it: nothing has happened yet) or while applying the command. Results that did
// not fail have no phase.
enum class Phase { None, Invert, Apply };
// The phase as the editor, the CLI and stored results spell it: "none", "invert", "apply".
std::string_view phase_name(Phase phase);

struct Result {
  enum class Status { Done, Nothing, Refused, Failed };
  Status status = Status::Nothing;
  Phase phase = Phase::None;  // Invert or Apply for a failure
  std::string message;        // what to show (a refusal) or to log (a failure)

  bool ok() const { return status == Status::Done; }
  static Result done() { return Result{Status::Done, Phase::None, {}}; }
  static Result nothing(std::string why = {}) { return Result{Status::Nothing, Phase::None, std::move(why)}; }
  static Result from_problem(Phase phase, const commands::Problem& problem);
};

// Delivered to listeners after committed changes: the commands applied since the last
// notification (forward commands for do and redo, inverses for undo), or nothing when the
// change cannot be described by commands (restore, reset).
struct Notification {
  std::optional<std::vector<Value>> commands;
  bool document_changed = true;
};

// What a tab keeps while it is not active. The document rides along (sharing costs nothing).
struct Snapshot {
  std::vector<Entry> undo;
  std::vector<Entry> redo;
  uint64_t revision = 0;
  std::optional<Value> doc;
};

// Folds a list of commands into one; `role` is "forward" or "inverse".
using Combine = std::function<Value(const std::vector<Value>& commands, std::string_view role)>;
// Merges the previous top entry with the new one, or answers nothing to keep both.
using Merge = std::function<std::optional<Entry>(const Entry& previous, const Entry& next)>;
using Listener = std::function<void(const Notification&)>;

// What an after-commit hook sees. `append` commits a follow-up atomically (prepared,
// inverted and applied like a do, without a new undo entry) and answers whether it did.
struct HookContext {
  Value doc;
  Value command;
  std::vector<Value> appended;  // follow-ups appended by earlier hooks of this commit
  std::function<bool(const Value& command)> append;
};
using Hook = std::function<void(HookContext&)>;

// Called once per removed registration.
using Unsubscribe = std::function<void()>;

class Journal {
 public:
  static constexpr size_t kDefaultMaxDepth = 200;
  static constexpr int kMaxNotificationPasses = 8;

  explicit Journal(Value doc, const commands::Kernel& kernel = commands::plain_kernel(),
                   size_t max_depth = kDefaultMaxDepth);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const Value& document() const { return doc_; }
  const commands::Kernel& kernel() const { return kernel_; }

  Result do_command(const Value& command);
  Result do_merging(const Value& command, const Merge& merge);
  Result undo();
  Result redo();
  bool can_undo() const { return !undo_.empty() && !in_run_; }
  bool can_redo() const { return !redo_.empty() && !in_run_; }
  size_t applied_count() const { return undo_.size(); }
  size_t redo_count() const { return redo_.size(); }
  uint64_t revision() const { return revision_; }
  const Entry* top_entry() const { return undo_.empty() ? nullptr : &undo_.back(); }
  // True when after-commit hooks folded follow-ups into the last commit.
  bool last_commit_appended() const { return last_commit_appended_; }

  struct Forwards {
    std::vector<Value> applied;   // oldest first
    std::vector<Value> redoable;  // nearest first
  };
  Forwards forward_commands() const;

  // Clamps `index` to 0 .. applied + redoable and undoes or redoes to it in one batch.
  Result jump_to(int64_t index);
  // Changes made inside `fn` are notified once, after it.
  void batch(const std::function<void()>& fn);
  void set_max_depth(size_t depth);
  size_t max_depth() const { return max_depth_; }

  Snapshot snapshot() const;
  // Puts a stored history back (and its document, when it carries one). The revision becomes
  // max(current + 1, saved + 1), so one number never names two documents.
  void restore(const Snapshot& snapshot);
  // Empties both stacks (and swaps in `doc` when given); the revision still grows.
  void reset(std::optional<Value> doc = std::nullopt);

  Unsubscribe subscribe(Listener listener);
  // `combine` folds the commit and its follow-ups into the top entry (a compound labelled
  // like the first command when not given).
  Unsubscribe on_after_commit(Hook hook, Combine combine = nullptr);

  // Runs: a sequence of commits that becomes one undo step.
  bool begin_run();
  bool in_run() const { return in_run_; }
  size_t run_length() const { return in_run_ ? undo_.size() - run_start_ : 0; }
  void commit_run(const Combine& combine = nullptr);
  // Undoes the run's entries (in one atomic step when every inverse applies, else one by one)
  // and brings the redo stack back; false when an inverse failed.
  bool rollback_run();
  // Steps of a rollback driven from outside (the history layer runs side effects between).
  Result undo_run_top();
  Result undo_run_batch(size_t count);
  void finish_rollback();

  // Replaces the top entry by the entries `splitter` gives (nothing keeps it whole).
  bool split_top(const std::function<std::optional<std::vector<Entry>>(const Entry&)>& splitter);
  // The redo stack as it stands, to hand back to discard_top.
  std::vector<Entry> redo_branch() const { return redo_; }
  // Undoes the top entry without keeping it for redo; the redo stack becomes `branch`.
  Result discard_top(std::vector<Entry> branch);
  void discard_redo() { redo_.clear(); }

  // Where failures and faults are reported besides the results (logging, toasts).
  void set_reporter(std::function<void(const Result&)> reporter) { reporter_ = std::move(reporter); }
  void set_logger(std::function<void(std::string_view)> logger) { logger_ = std::move(logger); }

  // The generic concatenation merge: forwards into one compound that keeps the first label,
  // inverses concatenated in reverse.
  static Merge concatenation(const commands::Kernel& kernel, std::string default_label = {});
  // A compound of `commands` labelled like the first of them.
  static Value compound_of(const commands::Kernel& kernel, const std::vector<Value>& commands,
                           std::string default_label = {});

 private:
  struct Prepared {
    Value command;
    Value inverse;
    Value doc;
  };
  // Prepare, invert and apply on the current document without publishing.
  std::optional<Prepared> stage(const Value& command, Result& failure) const;
  Result fail(Result result);
  Result commit(const Value& command);
  Result step(bool forward);
  void trim();
  void changed(std::optional<Value> command, bool document_changed = true);
  void flush();
  void log(std::string_view line) const;
  // Applies commands one after another on a scratch document; nothing when one fails.
  std::optional<Value> apply_all(const std::vector<const Value*>& commands, Result& failure) const;

  struct Listen {
    uint64_t id;
    Listener fn;
  };
  struct AfterCommit {
    uint64_t id;
    Hook hook;
    Combine combine;
  };

  Value doc_;
  const commands::Kernel& kernel_;
  size_t max_depth_;
  std::vector<Entry> undo_;
  std::vector<Entry> redo_;
  uint64_t revision_ = 0;
  bool last_commit_appended_ = false;

  bool in_run_ = false;
  size_t run_start_ = 0;
  std::vector<Entry> run_saved_redo_;

  int batch_depth_ = 0;
  bool notifying_ = false;
  bool pending_ = false;
  bool pending_unclassified_ = false;
  bool pending_document_ = false;
  std::vector<Value> pending_commands_;

  uint64_t next_id_ = 1;
  // Shared so a listener or hook that unsubscribes while being called stays valid.
  std::shared_ptr<std::vector<Listen>> listeners_ = std::make_shared<std::vector<Listen>>();
  std::shared_ptr<std::vector<AfterCommit>> hooks_ = std::make_shared<std::vector<AfterCommit>>();
  std::function<void(const Result&)> reporter_;
  std::function<void(std::string_view)> logger_;
};

}  // namespace zarv::journal
