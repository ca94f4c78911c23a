// Opening and saving a large document: parse + normalise + serialise of a generated
// 10,000-node document carrying 20 MB of embedded image data. The peer is the web view's
// own engine: Node's JSON.parse + JSON.stringify of the same text, timed inside Node in the
// same run (json_peer.mjs) and reported as manual time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "document/normalise.h"

namespace {

std::string make_document_text() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-2000, 2000);
  std::string nodes, surfaces, assets;
  int node_count = 0;
  for (int s = 0; s < 50; ++s) {
    std::string children;
    for (int g = 0; g < 10; ++g) {
      const std::string gid = "g" + std::to_string(s) + "_" + std::to_string(g);
      std::string kids;
      for (int p = 0; p < 19; ++p) {
        const std::string pid = "p" + std::to_string(s) + "_" + std::to_string(g) + "_" + std::to_string(p);
        char geometry[512];
        std::snprintf(geometry, sizeof geometry,
                      R"({"subpaths":[{"closed":true,"anchors":[{"point":{"x":%.17g,"y":%.17g},"inHandle":null,"outHandle":{"x":%.17g,"y":%.17g}},{"point":{"x":%.17g,"y":%.17g},"inHandle":null,"outHandle":null}]}]})",
                      coord(rng), coord(rng), coord(rng), coord(rng), coord(rng), coord(rng));
        nodes += (node_count++ ? "," : "") + std::string("\"") + pid + R"(":{"id":")" + pid +
                 R"(","kind":"path","name":"Path","transform":[1,0,0,1,)" + std::to_string(coord(rng)) + "," +
                 std::to_string(coord(rng)) +
                 R"(],"opacity":0.8,"visible":true,"locked":false,"blend":"multiply","effects":[{"type":"shadow","color":"#112233","blur":4}],"geometry":)" +
                 geometry + R"(,"fill":{"type":"linear","stops":[{"offset":0,"color":"#5b8cff"},{"offset":1,"color":{"space":"cmyk","components":[0.1,0.2,0.3,0.4],"alpha":1}}],"from":{"x":0,"y":0},"to":{"x":1,"y":0}},"stroke":null})";
        kids += (p ? ",\"" : "\"") + pid + "\"";
      }
      nodes += ",\"" + gid + R"(":{"id":")" + gid +
               R"(","kind":"group","name":"Group","transform":[1,0,0,1,0,0],"opacity":1,"visible":true,"locked":false,"blend":"normal","effects":[],"children":[)" +
               kids + "]}";
      ++node_count;
      children += (g ? ",\"" : "\"") + gid + "\"";
    }
    surfaces += (s ? "," : "") + std::string(R"({"id":"s)") + std::to_string(s) + R"(","name":"Page","frame":{"x":0,"y":0,"w":800,"h":600},"background":"#fbfbfd","children":[)" + children + R"(],"flowId":null})";
  }
  std::vector<uint8_t> pixels(1000 * 1000);
  for (int a = 0; a < 15; ++a) {
    for (auto& b : pixels) b = static_cast<uint8_t>(rng());
    assets += (a ? "," : "") + std::string("\"img") + std::to_string(a) + R"(":{"id":"img)" + std::to_string(a) +
              R"(","src":"data:image/png;base64,)" + zarv::base64_encode(pixels) + R"(","w":500,"h":500})";
  }
  return R"({"version":12,"idCounter":99999,"doc":{"nodes":{)" + nodes + R"(},"surfaces":[)" + surfaces +
         R"(],"assets":{)" + assets + "}}}";
}

const std::string& document_text() {
  static const std::string text = make_document_text();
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
    const std::string command = "node " ZARV_BENCH_DIR "/json_peer.mjs " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    double ms = -1;
    if (pipe) {
      if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
      pclose(pipe);
    }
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
