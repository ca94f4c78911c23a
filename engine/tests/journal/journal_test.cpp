/*
 * Exercises the undo journal and the EngineDocument that wraps it, using JSON commands against a
 * small sample document. Each test builds a fresh Journal or EngineDocument, then runs commands,
 * undo, redo, jumps, merges, runs and restores. Serialized documents from to_json are compared so
 * that every state must come back byte for byte. Revision numbers, stack sizes, notifications and
 * reporter calls are asserted alongside, which pins how much each operation raises the revision
 * and how listeners hear of it. The last tests cover the EngineDocument pipeline's refusals, the
 * JSON of its CommitResult, and record lookups by kind.
 */
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "journal/engine_document.h"

namespace {

using zarv::Value;
using zarv::parse_json;
using zarv::to_json;
using namespace zarv::journal;
namespace commands = zarv::commands;

// Shared starting document. c1 ties p2 to set1 with a variant key, values the paste refusal cases
// reuse, and br_1 is the brush those cases try to remove.
Value sample() {
  return parse_json(R"({"nodes":{"p1":{"id":"p1","kind":"path","name":"A"},
    "p2":{"id":"p2","kind":"path","name":"B","opacity":0.5}},
    "surfaces":[{"id":"s1","children":["p1","p2"]}],"brushes":[{"id":"br_1","name":"Ink"}],
    "components":[{"id":"c1","rootId":"p2","setId":"set1","variantKey":{"size":"L"}}]})").value;
}

// Takes the parsed value without checking whether parsing succeeded, so each literal passed here
// must be valid JSON.
Value cmd(const std::string& json) { return parse_json(json).value; }
// Most tests edit with setName because its inverse needs the node to exist, so an unknown id such
// as "nope" gives a command that fails at invert time.
Value rename(const std::string& id, const std::string& name) {
  return Value::object({{"type", "setName"}, {"nodeId", id}, {"name", name}});
}
// Reads from the journal's current document, so it shows the effect of any undo, redo or jump made
// before it.
std::string name_of(const Journal& j, const std::string& id) { return j.document()["nodes"][id]["name"].as_string(); }

// A kernel whose apply fails for one command type, to reach the apply phase.
class FailingApply : public commands::Kernel {
 public:
  // For "explode" the command is returned as its own inverse, so invert succeeds and the failure
  // is reached only in apply. Every other type uses the base Kernel.
  commands::Outcome<Value> invert(const Value& doc, const Value& command) const override {
    if (command["type"].as_string() == "explode") return commands::Outcome<Value>::success(command);
    return Kernel::invert(doc, command);
  }
  // Fails "explode" with "boom", letting the test check that a failure after a successful invert
  // also leaves the journal untouched.
  commands::Outcome<Value> apply(const Value& doc, const Value& command) const override {
    if (command["type"].as_string() == "explode") return commands::Outcome<Value>::failed("boom");
    return Kernel::apply(doc, command);
  }
};

TEST(Journal, ACommandThatFailsChangesNothing) {
  // Static, so one kernel instance serves every Journal built in the loop below.
  static const FailingApply failing;
  struct Case {
    const char* why;
    const char* command;
    const char* phase;
  };
  // The compound case shows that one bad part fails the whole compound while inverting, before any
  // part is applied. The phase is the string phase_name gives for the reported phase.
  const Case cases[] = {
      {"missing node: no inverse", R"({"type":"setName","nodeId":"nope","name":"x"})", "invert"},
      {"unknown type", R"({"type":"noSuchCommand"})", "invert"},
      {"a compound whose second part has no inverse",
       R"({"type":"compound","commands":[{"type":"setName","nodeId":"p1","name":"x"},{"type":"setName","nodeId":"nope","name":"y"}]})",
       "invert"},
      {"apply fails", R"({"type":"explode"})", "apply"},
  };
  for (const Case& c : cases) {
    // Two renames and an undo leave revision 3 (two commits plus one undo), one applied entry and
    // one redo entry. A failure that pushed an entry or cleared redo would change these counts.
    Journal j(sample(), failing);
    ASSERT_TRUE(j.do_command(rename("p1", "First")).ok());
    ASSERT_TRUE(j.do_command(rename("p1", "Second")).ok());
    ASSERT_TRUE(j.undo().ok());  // one entry on each stack
    const std::string before = to_json(j.document());
    std::vector<Result> reported;
    // The reporter and the subscriber are installed after the setup, so they count only what the
    // failing command causes: exactly one report and no notification.
    j.set_reporter([&](const Result& r) { reported.push_back(r); });
    int notified = 0;
    j.subscribe([&](const Notification&) { ++notified; });
    const Result r = j.do_command(cmd(c.command));
    EXPECT_EQ(r.status, Result::Status::Failed) << c.why;
    EXPECT_EQ(phase_name(r.phase), c.phase) << c.why;
    EXPECT_FALSE(r.message.empty()) << c.why;
    EXPECT_EQ(to_json(j.document()), before) << c.why;
    // The revision is still 3 from the setup, so a failed command does not raise it.
    EXPECT_EQ(j.revision(), 3u) << c.why;
    EXPECT_EQ(j.applied_count(), 1u) << c.why;
    // Redo survives the failure, whereas a successful do_command clears it.
    EXPECT_EQ(j.redo_count(), 1u) << c.why;
    EXPECT_EQ(notified, 0) << c.why;
    EXPECT_EQ(reported.size(), 1u) << c.why;
  }
}

// states[k] holds the document after k commands. Undoing from the top must retrace the states in
// reverse, and jump_to(k) must land on states[k].
TEST(Journal, UndoRedoAndJumpRestoreEveryState) {
  Journal j(sample());
  const std::string original = to_json(j.document());
  std::vector<std::string> states{original};
  for (const char* name : {"one", "two", "three"}) {
    ASSERT_TRUE(j.do_command(rename("p1", name)).ok());
    states.push_back(to_json(j.document()));
  }
  // An opacity of 7 is out of range. The state recorded is the clamped one, and undo must still
  // bring back p2's original 0.5.
  ASSERT_TRUE(j.do_command(cmd(R"({"type":"setOpacity","nodeId":"p2","opacity":7})")).ok());
  states.push_back(to_json(j.document()));
  EXPECT_EQ(j.document()["nodes"]["p2"]["opacity"].as_number(), 1);  // clamped by the kernel
  // Runs for i = 4 down to 1. After the fourth undo the document equals states[0], the original.
  for (size_t i = states.size() - 1; i > 0; --i) {
    ASSERT_TRUE(j.undo().ok());
    EXPECT_EQ(to_json(j.document()), states[i - 1]);
  }
  EXPECT_FALSE(j.can_undo());
  // Undo with an empty stack reports Nothing rather than Failed.
  EXPECT_EQ(j.undo().status, Result::Status::Nothing);
  // One redo from the bottom re-applies the rename to "one", which gives states[1].
  ASSERT_TRUE(j.redo().ok());
  EXPECT_EQ(to_json(j.document()), states[1]);
  // Jumps clamp to the history and land on the state with that many steps applied.
  for (int64_t target : {4, 0, 2, 99, -3}) {
    // For example, 99 clamps to 4 and applies all four commands, and -3 clamps to 0 and undoes
    // them all.
    j.jump_to(target);
    const size_t expect = static_cast<size_t>(std::clamp<int64_t>(target, 0, 4));
    EXPECT_EQ(j.applied_count(), expect);
    EXPECT_EQ(to_json(j.document()), states[expect]) << target;
  }
  // The last jump (to -3) leaves all four commands redoable, and the first of them, the rename to
  // "one", comes first.
  EXPECT_EQ(j.forward_commands().redoable.front()["name"].as_string(), "one");  // nearest first
  // A new edit clears redo.
  ASSERT_TRUE(j.do_command(rename("p2", "new")).ok());
  EXPECT_FALSE(j.can_redo());
}

// The third constructor argument caps the undo stack at 50 entries.
TEST(Journal, TheOldestEditDropsBeyondTheMaximumDepth) {
  Journal j(sample(), commands::plain_kernel(), 50);
  // 51 edits against a cap of 50, so the rename to v1 falls off the bottom.
  for (int i = 1; i <= 51; ++i) ASSERT_TRUE(j.do_command(rename("p1", "v" + std::to_string(i))).ok());
  EXPECT_EQ(j.applied_count(), 50u);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(j.undo().ok());
  EXPECT_FALSE(j.can_undo());
  // The dropped entry was the rename from "A" to "v1", so undo can get no further back than v1.
  EXPECT_EQ(name_of(j, "p1"), "v1");  // the state after the first edit
  // 51 commits plus 50 undos: each undo raises the revision by one, just as a commit does.
  EXPECT_EQ(j.revision(), 101u);
  // Lowering the depth trims at once; redo entries are not limited.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(j.redo().ok());
  // After 50 redos there are 50 applied entries. Setting the depth to 10 drops the 40 oldest
  // entries on the spot.
  j.set_max_depth(10);
  EXPECT_EQ(j.applied_count(), 10u);
}

// Keys merge into one undo entry only when the kind matches, the caret continues from the previous
// key, no more than 1000 ms have passed since the previous key, and nothing else changed in
// between.
TEST(Journal, TypingMergesWithinOneSecondOfTheLastKey) {
  struct Key {
    const char* name;
    double at;
    const char* kind;
    const char* caret_before;
  };
  struct Case {
    const char* why;
    std::vector<Key> keys;
    bool edit_between;  // another change between the 2nd and 3rd key
    // The number of applied entries expected once every key has been typed.
    size_t entries;
  };
  // In the first case the gaps are 400 and 999 ms, so all keys merge. In the second the last gap
  // is 1001 ms, which splits it. The third case has two gaps of exactly 1000 ms and still merges,
  // so the gap is measured from the last key and not from the first.
  const std::vector<Case> cases = {
      {"abc within a second", {{"a", 0, "insert", "0"}, {"ab", 400, "insert", "1"}, {"abc", 1399, "insert", "2"}}, false, 1},
      {"a pause over 1000 ms before c", {{"a", 0, "insert", "0"}, {"ab", 400, "insert", "1"}, {"abc", 1401, "insert", "2"}}, false, 2},
      {"exactly 1000 ms still merges", {{"a", 0, "insert", "0"}, {"ab", 1000, "insert", "1"}, {"abc", 2000, "insert", "2"}}, false, 1},
      {"another kind of edit", {{"a", 0, "insert", "0"}, {"ab", 100, "insert", "1"}, {"a", 200, "backspace", "2"}}, false, 2},
      {"the caret moved", {{"a", 0, "insert", "0"}, {"ab", 100, "insert", "1"}, {"abc", 200, "insert", "7"}}, false, 2},
      {"the document changed between keys", {{"a", 0, "insert", "0"}, {"ab", 100, "insert", "1"}, {"abc", 200, "insert", "2"}}, true, 2},
  };
  for (const Case& c : cases) {
    EngineDocument doc(sample(), 10);
    const std::string original = to_json(doc.doc());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      // The opacity edit and its undo leave the document as it was, but the intervening commit and
      // undo still break the merge.
      if (c.edit_between && i == 2) {
        ASSERT_TRUE(doc.layout_do(cmd(R"({"type":"setOpacity","nodeId":"p2","opacity":0.1})")).ok());
        ASSERT_TRUE(doc.undo().ok());
      }
      MergeRequest m;
      m.kind = MergeRequest::Kind::Typing;
      // The fourth Keystroke argument is i + 1, which equals the next key's caret_before in the
      // merging cases. The "caret moved" case breaks that chain with 7.
      m.keystroke = Keystroke{c.keys[i].kind, c.keys[i].at, c.keys[i].caret_before, std::to_string(i + 1), ""};
      ASSERT_TRUE(doc.layout_do(rename("p1", c.keys[i].name), {}, m).ok()) << c.why;
    }
    EXPECT_EQ(doc.journal().applied_count(), c.entries) << c.why;
    // Whether merged or not, the entries carry the Rename label.
    EXPECT_EQ(doc.history().applied.front(), "Rename") << c.why;
    while (doc.journal().can_undo()) ASSERT_TRUE(doc.undo().ok());
    EXPECT_EQ(to_json(doc.doc()), original) << c.why;
  }
}

// A concatenation merge folds every command into the top entry whatever its type, keeping one flat
// command list.
TEST(Journal, ConcatenationKeepsTheFirstLabelAndUndoesInOneStep) {
  Journal j(sample());
  const std::string original = to_json(j.document());
  // Built from the journal's own kernel. The same Merge is passed to each do_merging below.
  const Merge merge = Journal::concatenation(j.kernel());
  ASSERT_TRUE(j.do_merging(rename("p1", "x"), merge).ok());
  // A setOpacity between two renames still joins the same entry.
  ASSERT_TRUE(j.do_merging(cmd(R"({"type":"setOpacity","nodeId":"p1","opacity":0.2})"), merge).ok());
  ASSERT_TRUE(j.do_merging(rename("p1", "y"), merge).ok());
  ASSERT_EQ(j.applied_count(), 1u);
  const Value& top = j.top_entry()->forward;
  EXPECT_EQ(top["label"].as_string(), "Rename");
  EXPECT_EQ(top["commands"].size(), 3u);  // flat, not nested per merge
  // Merging does not save revisions: each of the three merged commits raises the revision by one.
  EXPECT_EQ(j.revision(), 3u);
  // A single undo reverts all three merged commands.
  ASSERT_TRUE(j.undo().ok());
  EXPECT_EQ(to_json(j.document()), original);
  ASSERT_TRUE(j.redo().ok());
  EXPECT_EQ(name_of(j, "p1"), "y");
  EXPECT_EQ(j.document()["nodes"]["p1"]["opacity"].as_number(), 0.2);
}

TEST(Journal, AfterCommitFollowUpsUndoWithTheEditUnderItsLabel) {
  Journal j(sample());
  const std::string original = to_json(j.document());
  int hook_calls = 0;
  // The hook runs after a commit. Commands appended through ctx are applied and recorded inside
  // the same undo entry.
  j.on_after_commit([&](HookContext& ctx) {
    ++hook_calls;
    if (ctx.command["type"].as_string() == "setName") {
      EXPECT_TRUE(ctx.append(cmd(R"({"type":"setOpacity","nodeId":"p1","opacity":0.3})")));
    }
    EXPECT_FALSE(ctx.append(rename("nope", "x")));  // a failed follow-up changes nothing
  });
  std::vector<Notification> heard;
  j.subscribe([&](const Notification& n) { heard.push_back(n); });
  ASSERT_TRUE(j.do_command(rename("p1", "Z")).ok());
  EXPECT_EQ(hook_calls, 1);  // not again for the appended command
  // Reports that the latest commit received a follow-up from the hook.
  EXPECT_TRUE(j.last_commit_appended());
  EXPECT_EQ(j.revision(), 2u);  // the edit and its follow-up
  EXPECT_EQ(j.applied_count(), 1u);
  // The follow-up does not change the entry's label.
  EXPECT_EQ(j.kernel().label(j.top_entry()->forward), "Rename");
  ASSERT_EQ(heard.size(), 1u);  // one notification for both
  // The single notification lists both the rename and its follow-up.
  EXPECT_EQ(heard[0].commands->size(), 2u);
  // One undo reverts the follow-up together with the edit.
  ASSERT_TRUE(j.undo().ok());
  EXPECT_EQ(to_json(j.document()), original);
}

// Restoring a snapshot raises the revision above both the current value and the snapshot's own
// value, so a revision number is not reused after a restore.
TEST(Journal, RestoringAnOlderHistoryStillRaisesTheRevision) {
  Journal j(sample());
  ASSERT_TRUE(j.do_command(rename("p1", "x")).ok());
  const Snapshot stored = j.snapshot();  // revision 1
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(j.do_command(rename("p1", "y" + std::to_string(i))).ok());
  int unclassified = 0;
  // Notifications without a command list are counted. A restore sends exactly one such
  // notification.
  j.subscribe([&](const Notification& n) { unclassified += n.commands ? 0 : 1; });
  j.restore(stored);
  EXPECT_EQ(j.revision(), 7u);  // max(6 + 1, 1 + 1)
  EXPECT_EQ(name_of(j, "p1"), "x");
  EXPECT_EQ(j.applied_count(), 1u);
  EXPECT_EQ(unclassified, 1);
  Snapshot later = j.snapshot();
  // Taking the snapshot's revision of 40 over the current 7 puts the revision at 41.
  later.revision = 40;
  j.restore(later);
  EXPECT_EQ(j.revision(), 41u);
  // Reset raises the revision by one more, to 42, and empties the undo stack.
  j.reset();
  EXPECT_EQ(j.revision(), 42u);
  EXPECT_FALSE(j.can_undo());
}

// A listener that commits on every delivery would recurse indefinitely. The journal caps the
// passes, logs once, and keeps the last change for a later delivery.
TEST(Journal, ANotificationLoopIsBoundedAndTheLastChangeIsStillNotified) {
  Journal j(sample());
  std::vector<std::string> logged;
  j.set_logger([&](std::string_view line) { logged.emplace_back(line); });
  int passes = 0;
  bool last_seen = false;
  int counter = 0;
  j.subscribe([&](const Notification& n) {
    ++passes;
    // True when the delivery covered the latest change: either it is unclassified, or its last
    // command set the name p1 has now.
    last_seen = !n.commands || (!n.commands->empty() && n.commands->back()["name"].as_string() == name_of(j, "p1"));
    // A listener that keeps committing while it is being notified.
    j.do_command(rename("p1", "loop" + std::to_string(++counter)));
  });
  ASSERT_TRUE(j.do_command(rename("p1", "start")).ok());
  // One delivery more than the pass limit reaches the listener.
  EXPECT_EQ(passes, Journal::kMaxNotificationPasses + 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "Journal: a listener kept dispatching commands during notification; stopped coalescing after 8 passes.");
  // The final pass told listeners about everything before it; the change its listener made
  // waits for the next delivery instead of being dropped.
  EXPECT_TRUE(last_seen);
  passes = 0;
  std::vector<Notification> later;
  // subscribe returns a callable that removes the listener, and it is called at the end.
  auto stop = j.subscribe([&](const Notification& n) { later.push_back(n); });
  // An empty batch still flushes delivery. The change the capped pass held back reaches the new
  // listener, so at least one notification arrives.
  j.batch([] {});
  EXPECT_GE(later.size(), 1u);
  stop();
}

TEST(Journal, RunsBecomeOneStepOrRollBack) {
  Journal j(sample());
  // These three steps leave "before" applied and "redo me" on the redo stack, so the tests below
  // can see what a run does to redo.
  ASSERT_TRUE(j.do_command(rename("p2", "before")).ok());
  ASSERT_TRUE(j.do_command(rename("p2", "redo me")).ok());
  ASSERT_TRUE(j.undo().ok());
  const std::string at_start = to_json(j.document());

  // Committed: one entry, depth limit suspended meanwhile.
  j.set_max_depth(2);
  // While a run is open the depth limit is suspended: one old entry plus four run commands gives 5
  // applied entries against a limit of 2.
  ASSERT_TRUE(j.begin_run());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(j.do_command(rename("p1", "r" + std::to_string(i))).ok());
  EXPECT_EQ(j.run_length(), 4u);
  EXPECT_EQ(j.applied_count(), 5u);
  EXPECT_FALSE(j.can_undo());  // refused while the run is open
  EXPECT_EQ(j.undo().status, Result::Status::Nothing);
  // Committing folds the four commands into one entry, giving 2 entries, which fits the limit
  // again.
  j.commit_run();
  EXPECT_EQ(j.applied_count(), 2u);
  // A single undo reverts all four renames from the run.
  ASSERT_TRUE(j.undo().ok());
  EXPECT_EQ(to_json(j.document()), at_start);

  // Rolled back: the document and the redo stack come back.
  ASSERT_TRUE(j.redo().ok());
  ASSERT_TRUE(j.undo().ok());
  const uint64_t revision = j.revision();
  ASSERT_TRUE(j.begin_run());
  ASSERT_TRUE(j.do_command(rename("p1", "gone")).ok());
  ASSERT_TRUE(j.do_command(cmd(R"({"type":"setOpacity","nodeId":"p1","opacity":0})")).ok());
  // Rolling back reverts the run's two commands and restores the redo stack as it was at
  // begin_run.
  EXPECT_TRUE(j.rollback_run());
  EXPECT_EQ(to_json(j.document()), at_start);
  EXPECT_EQ(j.revision(), revision + 3);  // two commits and one batched rollback
  EXPECT_TRUE(j.can_redo());
  EXPECT_FALSE(j.in_run());

  // An empty run gives the redo stack back.
  ASSERT_TRUE(j.begin_run());
  // Committing an empty run pushes no entry and hands the redo stack back.
  j.commit_run();
  EXPECT_TRUE(j.can_redo());
}

TEST(Journal, SplitAndDiscardTop) {
  Journal j(sample());
  const std::string original = to_json(j.document());
  ASSERT_TRUE(j.do_command(cmd(R"({"type":"compound","label":"Both","commands":[
    {"type":"setName","nodeId":"p1","name":"x"},{"type":"setName","nodeId":"p2","name":"y"}]})")).ok());
  // The splitter pairs each forward part with the inverse part that undoes it. The inverse list
  // runs in the opposite order, so f[0] goes with i[1]. Returning nullopt would presumably refuse
  // the split.
  ASSERT_TRUE(j.split_top([](const Entry& e) -> std::optional<std::vector<Entry>> {
    const auto& f = e.forward["commands"].items();
    const auto& i = e.inverse["commands"].items();
    return std::vector<Entry>{{f[0], i[1]}, {f[1], i[0]}};
  }));
  EXPECT_EQ(j.applied_count(), 2u);
  // Undoing only the second half of the split reverts p2 and leaves p1 renamed.
  ASSERT_TRUE(j.undo().ok());
  EXPECT_EQ(name_of(j, "p2"), "B");
  EXPECT_EQ(name_of(j, "p1"), "x");
  // Copies the current redo entries, which here is the single p2 entry.
  const std::vector<Entry> mark = j.redo_branch();
  // Reverts the remaining p1 entry and drops it. Afterwards the redo stack holds one entry, as
  // many as mark captured.
  ASSERT_TRUE(j.discard_top(mark).ok());
  EXPECT_EQ(to_json(j.document()), original);
  EXPECT_FALSE(j.can_undo());
  EXPECT_EQ(j.redo_count(), 1u);
  // Empties the redo stack without touching the document.
  j.discard_redo();
  EXPECT_FALSE(j.can_redo());
}

TEST(EngineDocument, PipelineRefusalsChangeNothing) {
  struct Case {
    const char* why;
    const char* doc_patch;  // replaces the brush uses
    const char* command;
    const char* message;
  };
  // The brush count comes from live nodes plus saved styles. The first case keeps only p1 because
  // styles are removed for it, giving 1. The second keeps p1 and the style, with p2 replaced by a
  // node without the brush, giving 2 and the plural wording. The paste cases put the command's
  // label into the message, or "That" when there is none, and refuse both the copy of c1's root
  // and the copy of a set1 variant.
  const Case cases[] = {
      {"one appearance uses the brush", R"({"p1":{"id":"p1","kind":"path","appliedBrush":{"brushId":"br_1"}}})",
       R"({"type":"removeBrush","brushId":"br_1"})",
       "Cannot delete brush: 1 live or saved appearance still uses it. Expand live paths or remove saved uses first."},
      {"two, one of them saved in a style",
       R"({"p1":{"id":"p1","kind":"path","appliedBrush":{"brushId":"br_1"}},"p2":{"id":"p2","kind":"path"}})",
       R"({"type":"compound","commands":[{"type":"removeBrush","brushId":"br_1"}]})",
       "Cannot delete brush: 2 live or saved appearances still use it. Expand live paths or remove saved uses first."},
      {"a copy of a main component, labelled", R"({})",
       R"({"type":"addComponent","label":"Paste","component":{"id":"c2","rootId":"p2"}})",
       "Paste can\u2019t copy a variant or main component \u2014 use Duplicate (Ctrl+D), Alt-drag or Paste to add one"},
      {"a copy of a variant, no label", R"({})",
       R"({"type":"compound","commands":[{"type":"addComponent","component":{"id":"c3","rootId":"p9","setId":"set1","variantKey":{"size":"L"}}}]})",
       "That can\u2019t copy a variant or main component \u2014 use Duplicate (Ctrl+D), Alt-drag or Paste to add one"},
  };
  for (const Case& c : cases) {
    Value base = sample();
    const Value patch = parse_json(c.doc_patch).value;
    Value nodes = base["nodes"];
    // Each patched entry replaces the whole node record under that id.
    for (const auto& [id, node] : patch.fields()) nodes = nodes.with(id, node);
    base = base.with("nodes", nodes).with("objectStyles", parse_json(R"([{"id":"os1","appliedBrush":{"brushId":"br_1"}}])").value);
    // Only the single-appearance case drops the saved style, so its count is 1.
    if (std::string(c.why).find("one appearance") != std::string::npos) base = base.without("objectStyles");
    EngineDocument doc(base, 5);
    const std::string before = to_json(doc.doc());
    const CommitResult r = doc.layout_do(cmd(c.command));
    EXPECT_EQ(r.status, CommitResult::Status::Refused) << c.why;
    EXPECT_EQ(r.message, c.message) << c.why;
    EXPECT_EQ(to_json(doc.doc()), before) << c.why;
    // A refusal happens before anything is committed, so the revision stays at 0.
    EXPECT_EQ(doc.journal().revision(), 0u) << c.why;
    // The refused JSON has only ok and refused, and the message is escaped exactly as to_json
    // escapes a string value.
    EXPECT_EQ(r.to_json(), "{\"ok\":false,\"refused\":" + to_json(Value(c.message)) + "}") << c.why;
  }
}

TEST(EngineDocument, ResultsCarryRevisionAndChangedNodes) {
  EngineDocument doc(sample(), 5);
  const CommitResult ok = doc.layout_do(rename("p1", "x"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.revision, 1u);
  const std::string json = ok.to_json();
  // rfind with position 0 only matches at the start, so this is a prefix check on the JSON.
  EXPECT_EQ(json.rfind("{\"ok\":true,\"revision\":1,\"changed\":", 0), 0u) << json;
  // The changed nodes must match what commands::dirty_nodes derives from the same command.
  const commands::DirtyNodes expected = commands::dirty_nodes({rename("p1", "x")});
  EXPECT_EQ(ok.changed.full, expected.full);
  EXPECT_EQ(ok.changed.ids, expected.ids);
  const CommitResult failed = doc.layout_do(rename("nope", "x"));
  EXPECT_EQ(failed.status, CommitResult::Status::Failed);
  EXPECT_EQ(parse_json(failed.to_json()).value["phase"].as_string(), "invert");
  // The failed command left the revision at 1, so the undo of the rename takes it to 2.
  EXPECT_EQ(doc.undo().revision, 2u);
  // The second undo has nothing to undo, and its JSON reports phase "none".
  EXPECT_EQ(parse_json(doc.undo().to_json()).value["phase"].as_string(), "none");
  // Extension stages extend the command; their follow-ups undo with it.
  doc.pipeline().auto_layout = [](const Value&, const Value& command) {
    return commands::Outcome<Value>::success(Value::object(
        {{"type", "compound"}, {"label", "Rename"},
         {"commands", Value::array({command, parse_json(R"({"type":"setOpacity","nodeId":"p2","opacity":1})").value})}}));
  };
  const std::string before = to_json(doc.doc());
  ASSERT_TRUE(doc.layout_do(rename("p1", "laid out")).ok());
  EXPECT_EQ(doc.doc()["nodes"]["p2"]["opacity"].as_number(), 1);
  EXPECT_EQ(doc.history().applied, std::vector<std::string>{"Rename"});
  ASSERT_TRUE(doc.undo().ok());
  EXPECT_EQ(to_json(doc.doc()), before);
  EXPECT_EQ(doc.history().redoable, std::vector<std::string>{"Rename"});
  // Lookups go by kind, "node" or "surface". An unknown id or an unknown kind gives a null Value.
  EXPECT_EQ(doc.record("node", "p2")["name"].as_string(), "B");
  EXPECT_EQ(doc.record("surface", "s1")["id"].as_string(), "s1");
  EXPECT_TRUE(doc.record("node", "zz").is_null());
  EXPECT_TRUE(doc.record("bogus", "p1").is_null());
}

}  // namespace
