// Committing, undoing and redoing one-field edits on a 10,000-node document. A commit
// should cost in proportion to the depth of the change, not to the size of the document.
// The peer in the same run is the whole-map commit: the nodes map rebuilt with every entry
// copied, which is what each commit cost before large maps were stored in shared chunks.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "base/json.h"
#include "journal/journal.h"

namespace {

using zarv::Value;

const Value& document() {
  static const Value doc = zarv::parse_json(zarv::bench::generated_document_text(50, 0)).value["doc"];
  return doc;
}

const std::vector<std::string>& node_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& [id, node] : document()["nodes"].fields()) out.push_back(id);
    return out;
  }();
  return ids;
}

Value set_opacity(const std::string& id, double opacity) {
  return Value::object({{"type", "setOpacity"}, {"nodeId", id}, {"opacity", opacity}});
}

void BM_CommitOneField(benchmark::State& state) {
  zarv::journal::Journal journal(document());
  const auto& ids = node_ids();
  size_t i = 0;
  for (auto _ : state) {
    const auto r = journal.do_command(set_opacity(ids[i % ids.size()], static_cast<double>(i % 100) / 100));
    benchmark::DoNotOptimize(r.status);
    ++i;
  }
  state.counters["nodes"] = static_cast<double>(document()["nodes"].size());
}
BENCHMARK(BM_CommitOneField)->Unit(benchmark::kMicrosecond);

void BM_Undo(benchmark::State& state) {
  zarv::journal::Journal journal(document());
  const auto& ids = node_ids();
  for (size_t i = 0; i < 200; ++i) journal.do_command(set_opacity(ids[i * 37 % ids.size()], 0.5));
  for (auto _ : state) {
    if (!journal.can_undo()) {
      state.PauseTiming();
      while (journal.can_redo()) journal.redo();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(journal.undo().status);
  }
}
BENCHMARK(BM_Undo)->Unit(benchmark::kMicrosecond);

void BM_Redo(benchmark::State& state) {
  zarv::journal::Journal journal(document());
  const auto& ids = node_ids();
  for (size_t i = 0; i < 200; ++i) journal.do_command(set_opacity(ids[i * 37 % ids.size()], 0.5));
  while (journal.can_undo()) journal.undo();
  for (auto _ : state) {
    if (!journal.can_redo()) {
      state.PauseTiming();
      while (journal.can_undo()) journal.undo();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(journal.redo().status);
  }
}
BENCHMARK(BM_Redo)->Unit(benchmark::kMicrosecond);

// The peer: the same edit with the nodes map rebuilt whole.
void BM_PeerWholeMapCommit(benchmark::State& state) {
  Value doc = document();
  const auto& ids = node_ids();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& id = ids[i % ids.size()];
    zarv::ObjectBuilder nodes(doc["nodes"]);
    nodes.set(id, doc["nodes"][id].with("opacity", static_cast<double>(i % 100) / 100));
    doc = doc.with("nodes", nodes.build());
    benchmark::DoNotOptimize(doc);
    ++i;
  }
}
BENCHMARK(BM_PeerWholeMapCommit)->Unit(benchmark::kMicrosecond);

// What one undo step keeps alive: heap in use with 200 one-field steps on the stack minus
// heap in use once the stacks are emptied (the document itself stays), per step.
void BM_UndoStepMemory(benchmark::State& state) {
  double per_step = 0;
  for (auto _ : state) {
    zarv::journal::Journal journal(document());
    const auto& ids = node_ids();
    for (size_t i = 1; i <= 200; ++i) journal.do_command(set_opacity(ids[i * 37 % ids.size()], 0.25));
    const size_t with_steps = mallinfo2().uordblks;
    journal.reset();
    const size_t without = mallinfo2().uordblks;
    per_step = (static_cast<double>(with_steps) - static_cast<double>(without)) / 200;
  }
  state.counters["bytes_per_undo_step"] = per_step;
}
BENCHMARK(BM_UndoStepMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
