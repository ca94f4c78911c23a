/*
 * Routes calls to handlers by name. Entries are kept sorted, shorter names first and then
 * alphabetically, so add and find_entry can binary-search. dispatch rejects unknown names and
 * calls that fail check_call at once through the caller's reply. It runs Inline handlers on the
 * calling thread and posts Background ones to the pool, whose answer returns through post_back. A
 * shared ReplyState makes sure the reply is delivered once, even when every copy of a call is
 * dropped unanswered.
 */
#include "bridge/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace zarv::bridge {
namespace {

// Any strict order works for the binary searches as long as add and find_entry share it; e.g.
// "native_list" (11 characters) sorts before "ai_submit_job" (13).
bool shorter_or_before(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Shared by every copy of a pending call's reply. The first answer wins; if the last copy
// goes away unanswered (a dropped task), the call is answered with its family's failure.
class ReplyState {
 public:
  ReplyState(ReplyFn fn, Poster post, Family family)
      : fn_(std::move(fn)), post_(std::move(post)), family_(family) {}
  // If send already ran, nothing happens. Otherwise the reply function is moved out and the
  // failure is posted through the Poster, not called on whichever thread drops the last reference.
  ~ReplyState() {
    if (done_.exchange(true)) return;
    auto fn = std::move(fn_);
    Answer lost = Answer::reject(unexpected_failure(family_, "The command ended without an answer."));
    post_([fn = std::move(fn), lost = std::move(lost)]() mutable { fn(std::move(lost)); });
  }
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  // The atomic exchange lets send and the destructor race without a double answer; clearing fn_
  // releases the reply's captures once it has run.
  void send(Answer answer) {
    if (done_.exchange(true)) return;
    fn_(std::move(answer));
    fn_ = nullptr;
  }
  Family family() const { return family_; }

 private:
  ReplyFn fn_;
  Poster post_;
  Family family_;
  std::atomic<bool> done_{false};
};

// A throwing handler still yields an answer, shaped by its command's family, instead of letting
// the exception escape the dispatcher or the pool.
Answer run_guarded(const Handler& handler, const Call& call, Family family) {
  try {
    return handler(call);
  } catch (const std::exception& e) {
    return Answer::reject(unexpected_failure(family, e.what()));
  } catch (...) {
    return Answer::reject(unexpected_failure(family, "The command failed unexpectedly."));
  }
}

}  // namespace

Dispatcher::Dispatcher(TaskPool& pool, Poster post_back)
    : pool_(pool), post_back_(std::move(post_back)) {}

// An existing name is replaced in place, so the vector stays sorted with no duplicate names.
void Dispatcher::add(CommandSpec entry, Handler handler) {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), entry.name,
                             [](const Entry& e, const std::string& n) { return shorter_or_before(e.entry.name, n); });
  if (at != entries_.end() && at->entry.name == entry.name) {
    *at = Entry{std::move(entry), std::move(handler)};
  } else {
    entries_.insert(at, Entry{std::move(entry), std::move(handler)});
  }
}

const Dispatcher::Entry* Dispatcher::find_entry(std::string_view name) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return shorter_or_before(e.entry.name, n); });
  if (at == entries_.end() || at->entry.name != name) return nullptr;
  return &*at;
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  const Entry* entry = find_entry(name);
  return entry ? &entry->entry : nullptr;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.entry.name);
  return out;
}

// Unknown and refused calls are answered straight through reply, before any ReplyState exists, on
// the calling thread.
void Dispatcher::dispatch(Call call, ReplyFn reply) {
  const Entry* entry = find_entry(call.command);
  if (!entry) {
    reply(Answer::reject(plain_error("The command \"" + call.command + "\" is not known.")));
    return;
  }
  if (auto refusal = check_call(entry->entry, call)) {
    reply(Answer::reject(std::move(*refusal)));
    return;
  }
  const Family family = entry->entry.family;
  auto state = std::make_shared<ReplyState>(std::move(reply), post_back_, family);
  if (entry->entry.execution == Execution::Inline) {
    // The answer is sent before the return drops the last reference, so the destructor finds the
    // call done and posts nothing.
    state->send(run_guarded(entry->handler, call, family));
    return;
  }
  // The handler is copied into the task: the table may be changed while the task runs.
  pool_.post([state, handler = entry->handler, call = std::move(call), post = post_back_]() mutable {
    // This runs on a pool thread; the answer is then posted back, so the reply is delivered
    // through post_back. If the pool drops this task, the last copy of the state posts the
    // family's failure instead.
    Answer answer = run_guarded(handler, call, state->family());
    post([state, answer = std::move(answer)]() mutable { state->send(std::move(answer)); });
  });
}

}  // namespace zarv::bridge
