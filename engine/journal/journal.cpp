/*
 * Keeps the document value with undo and redo stacks of forward/inverse command pairs and a
 * revision counter, running each command through the kernel's prepare, invert and apply. Every
 * operation that changes the document replaces doc_ only once the kernel has succeeded, then bumps
 * the revision and queues a change notice through changed. flush delivers the queued notices to
 * listeners once the outermost batch has ended. After-commit hooks may append further commands,
 * which are folded into the committed undo entry. A run (begin_run, then commit_run or
 * rollback_run) groups its commits into one entry or undoes them all, saving the redo stack for
 * restoring; trim keeps the undo stack within max_depth_ except while a run is open.
 */
#include "journal/journal.h"

#include <algorithm>

namespace zarv::journal {

// Phase::None, and any value outside the enum, gives "none".
std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Invert: return "invert";
    case Phase::Apply: return "apply";
    case Phase::None: break;
  }
  return "none";
}

// A problem with a user message becomes a refusal and any other problem a failure; both keep the
// phase and the problem's message.
Result Result::from_problem(Phase phase, const commands::Problem& problem) {
  Result r;
  r.status = problem.user_message ? Status::Refused : Status::Failed;
  r.phase = phase;
  r.message = problem.message;
  return r;
}

// A depth of 0 is taken as 1, so the undo stack can always hold the entry just committed.
Journal::Journal(Value doc, const commands::Kernel& kernel, size_t max_depth)
    : doc_(std::move(doc)), kernel_(kernel), max_depth_(max_depth == 0 ? 1 : max_depth) {}

// --- Commits ----------------------------------------------------------------------------

std::optional<Journal::Prepared> Journal::stage(const Value& command, Result& failure) const {
  // A fault while preparing counts as one of computing the inverse: nothing has happened.
  commands::Outcome<Value> prepared = kernel_.prepare(doc_, command);
  if (!prepared.ok()) {
    failure = Result::from_problem(Phase::Invert, *prepared.problem);
    return std::nullopt;
  }
  // The inverse is computed against doc_ before applying, so it leads from the applied state back
  // to the current one.
  commands::Outcome<Value> inverse = kernel_.invert(doc_, prepared.value);
  if (!inverse.ok()) {
    failure = Result::from_problem(Phase::Invert, *inverse.problem);
    return std::nullopt;
  }
  // stage is const and leaves doc_ alone; the caller publishes the new document. A failure here is
  // reported in the Apply phase.
  commands::Outcome<Value> next = kernel_.apply(doc_, prepared.value);
  if (!next.ok()) {
    failure = Result::from_problem(Phase::Apply, *next.problem);
    return std::nullopt;
  }
  // The prepared command, not the one passed in, is what enters the undo stack and the
  // notifications.
  return Prepared{std::move(prepared.value), std::move(inverse.value), std::move(next.value)};
}

Result Journal::fail(Result result) {
  // Only refusals and failures reach the reporter; done and Nothing results pass through silently.
  if (reporter_ && !result.ok() && result.status != Result::Status::Nothing) reporter_(result);
  return result;
}

Result Journal::commit(const Value& command) {
  Result failure;
  std::optional<Prepared> staged = stage(command, failure);
  if (!staged) return fail(std::move(failure));
  // Publish: one swap of the root.
  doc_ = std::move(staged->doc);
  undo_.push_back(Entry{staged->command, staged->inverse});
  // Inside a run nothing is trimmed, so run_start_ keeps pointing at the run's first entry.
  if (!in_run_) trim();
  // Any new commit drops the redo branch.
  redo_.clear();
  ++revision_;
  last_commit_appended_ = false;
  changed(staged->command);
  return Result::done();
}

Result Journal::do_command(const Value& command) {
  Result result;
  // One batch, so the notices from the commit and from every hook flush together once all the
  // hooks have run.
  batch([&] {
    result = commit(command);
    if (!result.ok() || undo_.empty()) return;
    // After-commit hooks. A snapshot of the list: hooks may unsubscribe while running.
    const std::vector<AfterCommit> hooks = *hooks_;
    std::vector<Value> appended_so_far;
    // Each hook is given the command as first committed, even after earlier hooks have folded
    // their additions into the top entry; those additions reach later hooks through
    // appended_so_far.
    const Value committed = undo_.back().forward;
    for (const AfterCommit& h : hooks) {
      std::vector<Entry> appended;
      HookContext ctx;
      ctx.doc = doc_;
      ctx.command = committed;
      ctx.appended = appended_so_far;
      // An appended command is published at once, bumping the revision and queuing a notice, but
      // it is not pushed onto the undo stack. On failure it is reported and the hook gets false.
      ctx.append = [this, &appended](const Value& extra) {
        Result failure;
        std::optional<Prepared> staged = stage(extra, failure);
        if (!staged) {
          fail(std::move(failure));
          return false;
        }
        doc_ = std::move(staged->doc);
        ++revision_;
        changed(staged->command);
        appended.push_back(Entry{staged->command, staged->inverse});
        return true;
      };
      h.hook(ctx);
      if (appended.empty() || undo_.empty()) continue;
      Entry& top = undo_.back();
      // Forwards keep their order while inverses are reversed, so undo removes appended work
      // before the command itself. For top C with appended A1, A2: forwards [C, A1, A2], inverses
      // [inv A2, inv A1, inv C]. A second hook folds the already folded entry again.
      std::vector<Value> forwards{top.forward};
      std::vector<Value> inverses;
      for (const Entry& e : appended) {
        forwards.push_back(e.forward);
        appended_so_far.push_back(e.forward);
      }
      for (auto it = appended.rbegin(); it != appended.rend(); ++it) inverses.push_back(it->inverse);
      inverses.push_back(top.inverse);
      // A hook's own combine shapes the entry; otherwise a compound is built that takes the first
      // forward's label.
      if (h.combine) {
        top = Entry{h.combine(forwards, "forward"), h.combine(inverses, "inverse")};
      } else {
        top = Entry{compound_of(kernel_, forwards), compound_of(kernel_, inverses)};
      }
      last_commit_appended_ = true;
    }
  });
  return result;
}

Result Journal::do_merging(const Value& command, const Merge& merge) {
  Result result;
  batch([&] {
    // The previous entry is copied before the commit, because the commit, its hooks and trimming
    // may all change the stack.
    const bool had_previous = !undo_.empty();
    const Entry previous = had_previous ? undo_.back() : Entry{};
    // The index the previous entry had (0 when there is none), which is used for the run boundary
    // check below.
    const size_t previous_index = undo_.size() - (had_previous ? 1 : 0);
    result = do_command(command);
    // Without a previous entry, a merge function or two entries on the stack, the new command
    // stays a step of its own.
    if (!result.ok() || !had_previous || !merge || undo_.size() < 2) return;
    const Entry& below = undo_[undo_.size() - 2];
    // The previous entry must still sit directly below the new one (the depth limit may
    // have dropped it), and inside a run it must belong to the run.
    if (!below.forward.same(previous.forward) || !below.inverse.same(previous.inverse)) return;
    // Inside a run, an entry from before run_start_ is outside the run, and merging into it would
    // pull the run's work across the boundary.
    if (in_run_ && (undo_.size() < 2 || undo_.size() - 2 < run_start_ || previous_index < run_start_)) return;
    // The merge may decline with nullopt, leaving both entries as they are.
    std::optional<Entry> merged = merge(below, undo_.back());
    if (!merged) return;
    undo_.pop_back();
    undo_.back() = std::move(*merged);
  });
  return result;
}

// Shared by undo and redo. The entry moves between stacks only after the kernel applies it, so a
// failure leaves the document and both stacks unchanged.
Result Journal::step(bool forward) {
  std::vector<Entry>& from = forward ? redo_ : undo_;
  std::vector<Entry>& to = forward ? undo_ : redo_;
  if (from.empty()) return Result::nothing(forward ? "Nothing to redo" : "Nothing to undo");
  // While a run is open, undo and redo do nothing and report Nothing.
  if (in_run_) return Result::nothing("An action is being played");
  const Entry entry = from.back();
  const Value& command = forward ? entry.forward : entry.inverse;
  commands::Outcome<Value> next = kernel_.apply(doc_, command);
  if (!next.ok()) return fail(Result::from_problem(Phase::Apply, *next.problem));
  doc_ = std::move(next.value);
  from.pop_back();
  to.push_back(entry);
  // Only redo grows the undo stack, so only it needs trimming.
  if (forward) trim();
  ++revision_;
  last_commit_appended_ = false;
  changed(command);
  // Outside a batch listeners hear at once; inside jump_to's batch the notices wait for the end.
  flush();
  return Result::done();
}

Result Journal::undo() { return step(false); }
Result Journal::redo() { return step(true); }

// redo_ keeps the next redo at its back, so reading it backwards gives the nearest redo first.
Journal::Forwards Journal::forward_commands() const {
  Forwards f;
  for (const Entry& e : undo_) f.applied.push_back(e.forward);
  for (auto it = redo_.rbegin(); it != redo_.rend(); ++it) f.redoable.push_back(it->forward);
  return f;
}

Result Journal::jump_to(int64_t index) {
  const int64_t total = static_cast<int64_t>(undo_.size() + redo_.size());
  // The index is the wanted size of the undo stack. With 3 entries to undo and 2 to redo, 10
  // clamps to 5 (two redos) and -1 clamps to 0 (three undos).
  const int64_t target = std::clamp<int64_t>(index, 0, total);
  // Already there: nothing to change, and nothing went wrong.
  Result result = Result::done();
  // Listeners hear once, after all the steps. On the first failure the walk stops; the steps
  // already taken stay and the failure is returned.
  batch([&] {
    while (static_cast<int64_t>(undo_.size()) > target) {
      Result r = undo();
      if (!r.ok()) {
        result = r;
        return;
      }
      result = r;
    }
    while (static_cast<int64_t>(undo_.size()) < target) {
      Result r = redo();
      if (!r.ok()) {
        result = r;
        return;
      }
      result = r;
    }
  });
  return result;
}

// Nested batches only count depth; flush does nothing until the outermost batch ends.
void Journal::batch(const std::function<void()>& fn) {
  ++batch_depth_;
  fn();
  --batch_depth_;
  flush();
}

// Drops the oldest entries: with a depth of 100 and 103 entries, the first 3 go.
void Journal::trim() {
  if (undo_.size() <= max_depth_) return;
  undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(undo_.size() - max_depth_));
}

void Journal::set_max_depth(size_t depth) {
  max_depth_ = depth == 0 ? 1 : depth;
  if (!in_run_) trim();
}

// --- Snapshots --------------------------------------------------------------------------

Snapshot Journal::snapshot() const { return Snapshot{undo_, redo_, revision_, doc_}; }

// The revision moves past both the current and the snapshot's revision, so it never repeats:
// current 7 and snapshot 4 give 8, current 3 and snapshot 9 give 10. Any open run is ended without
// restoring its saved redo, and listeners get an unclassified change.
void Journal::restore(const Snapshot& snapshot) {
  undo_ = snapshot.undo;
  redo_ = snapshot.redo;
  in_run_ = false;
  // A snapshot without a document restores only the stacks and keeps doc_.
  if (snapshot.doc) doc_ = *snapshot.doc;
  revision_ = std::max(revision_ + 1, snapshot.revision + 1);
  trim();
  last_commit_appended_ = false;
  changed(std::nullopt);
  flush();
}

// Empties both stacks and ends any run. Without a new document, the current one is kept.
void Journal::reset(std::optional<Value> doc) {
  undo_.clear();
  redo_.clear();
  in_run_ = false;
  if (doc) doc_ = std::move(*doc);
  ++revision_;
  last_commit_appended_ = false;
  changed(std::nullopt);
  flush();
}

// --- Runs -------------------------------------------------------------------------------

bool Journal::begin_run() {
  // Runs do not nest; a second begin_run returns false and leaves the open run as it is.
  if (in_run_) return false;
  in_run_ = true;
  run_start_ = undo_.size();
  // The redo stack is saved so that an empty or rolled-back run can put it back.
  run_saved_redo_ = redo_;
  return true;
}

void Journal::commit_run(const Combine& combine) {
  if (!in_run_) return;
  in_run_ = false;
  // A run that left nothing above its start gets its saved redo branch back, as if it never ran.
  if (undo_.size() <= run_start_) {
    redo_ = std::move(run_saved_redo_);
    run_saved_redo_.clear();
    trim();
    return;
  }
  std::vector<Value> forwards;
  std::vector<Value> inverses;
  for (size_t i = run_start_; i < undo_.size(); ++i) forwards.push_back(undo_[i].forward);
  // Inverses are collected newest first, so undoing the combined entry reverses the run's commits
  // in the opposite order.
  for (size_t i = undo_.size(); i-- > run_start_;) inverses.push_back(undo_[i].inverse);
  undo_.erase(undo_.begin() + static_cast<std::ptrdiff_t>(run_start_), undo_.end());
  if (combine) {
    undo_.push_back(Entry{combine(forwards, "forward"), combine(inverses, "inverse")});
  } else {
    undo_.push_back(Entry{compound_of(kernel_, forwards), compound_of(kernel_, inverses)});
  }
  // redo_ stays as the run's commits left it.
  run_saved_redo_.clear();
  trim();
}

// Works on a copy, so doc_ changes only if every command applies: the batch undo is all or
// nothing.
std::optional<Value> Journal::apply_all(const std::vector<const Value*>& commands, Result& failure) const {
  Value scratch = doc_;
  for (const Value* c : commands) {
    commands::Outcome<Value> next = kernel_.apply(scratch, *c);
    if (!next.ok()) {
      failure = Result::from_problem(Phase::Apply, *next.problem);
      return std::nullopt;
    }
    scratch = std::move(next.value);
  }
  return scratch;
}

// Undoes up to count of the newest entries, never below run_start_. The undone entries are
// dropped, not moved to redo.
Result Journal::undo_run_batch(size_t count) {
  if (!in_run_) return Result::nothing();
  count = std::min(count, run_length());
  if (count == 0) return Result::nothing();
  std::vector<const Value*> inverses;
  for (size_t i = 0; i < count; ++i) inverses.push_back(&undo_[undo_.size() - 1 - i].inverse);
  Result failure;
  std::optional<Value> next = apply_all(inverses, failure);
  if (!next) return fail(std::move(failure));
  // The commands are copied before the resize, since the pointers point into undo_.
  std::vector<Value> applied;
  for (const Value* c : inverses) applied.push_back(*c);
  doc_ = std::move(*next);
  undo_.resize(undo_.size() - count);
  ++revision_;
  // One batch, so all the undone commands reach listeners in a single notice.
  batch([&] {
    for (Value& c : applied) changed(std::move(c));
  });
  return Result::done();
}

Result Journal::undo_run_top() { return undo_run_batch(1); }

void Journal::finish_rollback() {
  if (!in_run_) return;
  in_run_ = false;
  redo_ = std::move(run_saved_redo_);
  run_saved_redo_.clear();
  trim();
  flush();
}

// Tries to undo the whole run at once first. If that fails, it undoes entry by entry, dropping
// each entry whose inverse fails. The result is false if any entry was dropped, and the saved redo
// comes back either way.
bool Journal::rollback_run() {
  if (!in_run_) return false;
  bool ok = true;
  batch([&] {
    if (run_length() > 0 && !undo_run_batch(run_length()).ok()) {
      while (run_length() > 0) {
        if (!undo_run_top().ok()) {
          ok = false;
          // The entry whose inverse fails cannot be undone; it is dropped so the run ends.
          undo_.pop_back();
        }
      }
    }
    finish_rollback();
  });
  return ok;
}

// --- Split and discard ------------------------------------------------------------------

bool Journal::split_top(const std::function<std::optional<std::vector<Entry>>(const Entry&)>& splitter) {
  if (undo_.empty()) return false;
  // The splitter replaces the top entry with its parts in order; nullopt or an empty list leaves
  // the stack untouched.
  std::optional<std::vector<Entry>> parts = splitter(undo_.back());
  if (!parts || parts->empty()) return false;
  undo_.pop_back();
  for (Entry& e : *parts) undo_.push_back(std::move(e));
  if (!in_run_) trim();
  return true;
}

// Undoes the top entry like undo, but it is discarded instead of going to redo, and the given
// branch becomes the redo stack.
Result Journal::discard_top(std::vector<Entry> branch) {
  if (undo_.empty()) return Result::nothing("Nothing to undo");
  const Value inverse = undo_.back().inverse;
  commands::Outcome<Value> next = kernel_.apply(doc_, inverse);
  if (!next.ok()) return fail(Result::from_problem(Phase::Apply, *next.problem));
  doc_ = std::move(next.value);
  undo_.pop_back();
  redo_ = std::move(branch);
  ++revision_;
  changed(inverse);
  flush();
  return Result::done();
}

// --- Notifications ----------------------------------------------------------------------

Unsubscribe Journal::subscribe(Listener listener) {
  // Listener and hook ids come from one counter. The returned function holds only a weak
  // reference, so calling it after the journal is gone does nothing.
  const uint64_t id = next_id_++;
  listeners_->push_back(Listen{id, std::move(listener)});
  std::weak_ptr<std::vector<Listen>> list = listeners_;
  return [list, id] {
    if (auto l = list.lock()) std::erase_if(*l, [id](const Listen& x) { return x.id == id; });
  };
}

Unsubscribe Journal::on_after_commit(Hook hook, Combine combine) {
  const uint64_t id = next_id_++;
  hooks_->push_back(AfterCommit{id, std::move(hook), std::move(combine)});
  std::weak_ptr<std::vector<AfterCommit>> list = hooks_;
  return [list, id] {
    if (auto l = list.lock()) std::erase_if(*l, [id](const AfterCommit& x) { return x.id == id; });
  };
}

// A change without a command marks the pending notice unclassified, which makes it go out with no
// command list.
void Journal::changed(std::optional<Value> command, bool document_changed) {
  pending_ = true;
  pending_document_ = pending_document_ || document_changed;
  if (command) {
    pending_commands_.push_back(std::move(*command));
  } else {
    pending_unclassified_ = true;
  }
}

void Journal::flush() {
  // Skipped inside a batch, inside a flush already running (a listener's own commits), or when
  // nothing is pending. Commits made by listeners set pending_ again, and the loop delivers them
  // as another pass.
  if (batch_depth_ > 0 || notifying_ || !pending_) return;
  notifying_ = true;
  int passes = 0;
  while (pending_) {
    // Once the pass limit is reached, this pass goes out unclassified and the loop then stops.
    // Anything committed during that last pass stays pending until the next flush.
    if (passes == kMaxNotificationPasses) {
      log("Journal: a listener kept dispatching commands during notification; stopped coalescing after 8 passes.");
      // The changes still queued are not dropped: listeners hear of them once more, as one
      // unclassified change, and whatever they commit meanwhile waits for the next commit.
      pending_unclassified_ = true;
    }
    Notification n;
    // Commands are handed on only when every queued change was classified; otherwise they are
    // cleared unsent.
    if (!pending_unclassified_) n.commands = std::move(pending_commands_);
    n.document_changed = pending_document_;
    pending_ = false;
    pending_unclassified_ = false;
    pending_document_ = false;
    pending_commands_.clear();
    // A copy of the list, so a listener may unsubscribe while the notice is being delivered.
    const std::vector<Listen> listeners = *listeners_;
    for (const Listen& l : listeners) l.fn(n);
    if (++passes > kMaxNotificationPasses) break;
  }
  notifying_ = false;
}

void Journal::log(std::string_view line) const {
  if (logger_) logger_(line);
}

// --- Merging ----------------------------------------------------------------------------

Value Journal::compound_of(const commands::Kernel& kernel, const std::vector<Value>& commands,
                           std::string default_label) {
  // The label comes from the first command through the kernel, else from default_label; when both
  // are empty the compound has no label.
  std::string label = commands.empty() ? default_label : kernel.label(commands.front());
  if (label.empty()) label = default_label;
  ObjectBuilder b;
  b.set("type", "compound");
  b.set("commands", Value::array(commands));
  if (!label.empty()) b.set("label", label);
  return b.build();
}

namespace {
// A compound that carries nothing but its commands and label is opened up when merged
// again, so a run of keystrokes keeps one flat list instead of nesting once per key.
bool plain_compound(const Value& command) {
  // Only type, commands and label may be present; any other field keeps the compound closed.
  if (command["type"].as_string() != "compound") return false;
  for (const auto& [key, value] : command.fields())
    if (key != "type" && key != "commands" && key != "label") return false;
  return true;
}

void append_parts(const Value& command, std::vector<Value>& out) {
  if (plain_compound(command)) {
    for (const Value& c : command["commands"].items()) out.push_back(c);
  } else {
    out.push_back(command);
  }
}

Value labelled_compound(std::vector<Value> commands, const std::string& label) {
  ObjectBuilder b;
  b.set("type", "compound");
  b.set("commands", Value::array(std::move(commands)));
  if (!label.empty()) b.set("label", label);
  return b.build();
}
}  // namespace

// The returned merge holds the kernel by reference, so the kernel must outlive it. Forwards are
// the previous parts then the next command; inverses are the next inverse then the previous
// inverse parts. A plain previous [a, b] with inverses [ib, ia] merged with c gives [a, b, c] and
// [ic, ib, ia].
Merge Journal::concatenation(const commands::Kernel& kernel, std::string default_label) {
  return [&kernel, default_label](const Entry& previous, const Entry& next) -> std::optional<Entry> {
    std::vector<Value> forwards;
    append_parts(previous.forward, forwards);
    forwards.push_back(next.forward);
    std::vector<Value> inverses{next.inverse};
    append_parts(previous.inverse, inverses);
    // The merged entry keeps the previous entry's label, falling back to default_label.
    std::string label = kernel.label(previous.forward);
    if (label.empty()) label = default_label;
    return Entry{labelled_compound(std::move(forwards), label), labelled_compound(std::move(inverses), label)};
  };
}

}  // namespace zarv::journal
