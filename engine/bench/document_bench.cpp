// Opening and saving a large document: parse + normalise + serialise of a generated
// 10,000-node document carrying 20 MB of embedded image data. The peer is the web view's
// own engine: Node's JSON.parse + JSON.stringify of the same text, timed inside Node in the
// same run (json_peer.mjs) and reported as manual time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "fixtures.h"
#include "base/json.h"
#include "document/normalise.h"

namespace {

const std::string& document_text() {
  static const std::string text = zarv::bench::generated_document_text(50, 15);
  return text;
}

void BM_OpenAndSaveDocument(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto parsed = zarv::parse_json(text);
    const zarv::Value doc = zarv::document::normalise_document(parsed.value["doc"]);
    std::string out = zarv::to_json(parsed.value.with("doc", doc));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_OpenAndSaveDocument)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) benchmark::DoNotOptimize(zarv::parse_json(text).ok);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// Node's JSON.parse + JSON.stringify of the same text, timed inside Node (its start-up is
// not counted). Skipped when node is not on the PATH.
void BM_PeerNodeJsonParseStringify(benchmark::State& state) {
  const std::string path = "/tmp/zarv-bench-document.json";
  {
    std::ofstream out(path, std::ios::binary);
    out << document_text();
  }
  for (auto _ : state) {
    const double ms = zarv::bench::node_json_peer_ms(path);
    if (ms < 0) {
      state.SkipWithError("node is not available");
      break;
    }
    state.SetIterationTime(ms / 1000);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_PeerNodeJsonParseStringify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

void BM_NormaliseOnly(benchmark::State& state) {
  const auto parsed = zarv::parse_json(document_text());
  for (auto _ : state) benchmark::DoNotOptimize(zarv::document::normalise_document(parsed.value["doc"]).size());
}
BENCHMARK(BM_NormaliseOnly)->Unit(benchmark::kMillisecond);

void BM_SerialiseOnly(benchmark::State& state) {
  const auto parsed = zarv::parse_json(document_text());
  for (auto _ : state) benchmark::DoNotOptimize(zarv::to_json(parsed.value).size());
}
BENCHMARK(BM_SerialiseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
