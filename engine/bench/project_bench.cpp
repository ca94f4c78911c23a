// Opening and saving a 100 MB project (about 19,000 nodes, 64 embedded images, three of
// them with 32-bit deep pixels): the loader with its migration and repairs, and the saver
// with its version scan. The peer is Node's JSON.parse of the same file, timed inside Node
// in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "fixtures.h"
#include "io/project.h"

namespace {

const std::string& project_text() {
  static const std::string text = zarv::bench::generated_document_text(100, 64, 3);
  return text;
}

void BM_LoadProject100MB(benchmark::State& state) {
  const std::string& text = project_text();
  for (auto _ : state) {
    auto file = zarv::io::parse_project(text);
    if (!file) state.SkipWithError("the generated project was refused");
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadProject100MB)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_SaveProject100MB(benchmark::State& state) {
  const auto file = zarv::io::parse_project(project_text());
  for (auto _ : state) {
    const std::string saved = zarv::io::serialise_project(file->doc, file->id_counter, 0);
    benchmark::DoNotOptimize(saved.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(project_text().size()));
}
BENCHMARK(BM_SaveProject100MB)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_PeerNodeJsonParse100MB(benchmark::State& state) {
  const std::string path = "/tmp/zarv-bench-project.zarv";
  {
    std::ofstream out(path, std::ios::binary);
    out << project_text();
  }
  for (auto _ : state) {
    const double ms = zarv::bench::node_json_peer_ms(path + " parse");
    if (ms < 0) {
      state.SkipWithError("node is not available");
      break;
    }
    state.SetIterationTime(ms / 1000);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(project_text().size()));
  std::remove(path.c_str());
}
BENCHMARK(BM_PeerNodeJsonParse100MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
