// Command kernel on a 10,600-node document: a one-field edit (inverse computed, then
// applied) must cost what the path to the node costs, never a walk over every node.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "base/json.h"
#include "commands/kernel.h"
#include "document/normalise.h"
#include "fixtures.h"

namespace {

using zarv::Value;

const std::string& kernel_text() {
  static const std::string text = zarv::bench::generated_document_text(53, 0);
  return text;
}

const Value& kernel_doc() {
  static const Value doc = zarv::document::normalise_document(zarv::parse_json(kernel_text()).value["doc"]);
  return doc;
}

std::vector<std::string> node_ids() {
  std::vector<std::string> ids;
  for (const auto& [id, node] : kernel_doc()["nodes"].fields()) ids.push_back(id);
  return ids;
}

void one_field(benchmark::State& state, const char* type, const char* field, Value value) {
  const auto ids = node_ids();
  Value doc = kernel_doc();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& id = ids[(i++ * 7919) % ids.size()];
    const Value cmd = Value::object({{"type", type}, {"nodeId", id}, {field, value}});
    auto inverse = zarv::commands::invert(doc, cmd);
    auto next = zarv::commands::apply(doc, cmd);
    benchmark::DoNotOptimize(inverse.value);
    doc = std::move(next.value);
  }
  state.counters["nodes"] = static_cast<double>(kernel_doc()["nodes"].size());
}

void BM_KernelSetOpacity(benchmark::State& state) { one_field(state, "setOpacity", "opacity", 0.5); }
BENCHMARK(BM_KernelSetOpacity)->Unit(benchmark::kMicrosecond);

void BM_KernelSetTransform(benchmark::State& state) {
  one_field(state, "setTransform", "transform", Value::array({1, 0, 0, 1, 12.5, 4}));
}
BENCHMARK(BM_KernelSetTransform)->Unit(benchmark::kMicrosecond);

void BM_KernelSetFill(benchmark::State& state) {
  one_field(state, "setFill", "fill",
            zarv::parse_json(R"({"type":"solid","color":{"space":"srgb","components":[1,2,3],"alpha":1}})").value);
}
BENCHMARK(BM_KernelSetFill)->Unit(benchmark::kMicrosecond);

// What any edit of one node costs at the very least: replacing one entry of the nodes map.
void BM_KernelFloorNodesMapWith(benchmark::State& state) {
  const auto ids = node_ids();
  Value nodes = kernel_doc()["nodes"];
  size_t i = 0;
  for (auto _ : state) {
    const std::string& id = ids[(i++ * 7919) % ids.size()];
    nodes = nodes.with(id, nodes[id].with("opacity", 0.5));
  }
}
BENCHMARK(BM_KernelFloorNodesMapWith)->Unit(benchmark::kMicrosecond);

// Moving a layer has to find its parent: one pass over the groups.
void BM_KernelMoveNode(benchmark::State& state) {
  Value doc = kernel_doc();
  const Value there = zarv::parse_json(R"({"type":"moveNode","nodeId":"p3_4_5","toParentId":"g9_1","toIndex":0})").value;
  const Value back = zarv::parse_json(R"({"type":"moveNode","nodeId":"p3_4_5","toParentId":"g3_4","toIndex":5})").value;
  bool out = true;
  for (auto _ : state) {
    const Value& cmd = out ? there : back;
    benchmark::DoNotOptimize(zarv::commands::invert(doc, cmd).value);
    doc = zarv::commands::apply(doc, cmd).value;
    out = !out;
  }
}
BENCHMARK(BM_KernelMoveNode)->Unit(benchmark::kMicrosecond);

// The same one-field edit in Node, as an immutable script update of the same document.
void BM_PeerNodeOneFieldEdit(benchmark::State& state) {
  const std::string path = "/tmp/zarv-bench-kernel.json";
  {
    std::ofstream out(path, std::ios::binary);
    out << kernel_text();
  }
  for (auto _ : state) {
    const std::string command = "node " ZARV_BENCH_DIR "/kernel_peer.mjs " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    double us = -1;
    if (pipe) {
      if (std::fscanf(pipe, "%lf", &us) != 1) us = -1;
      pclose(pipe);
    }
    if (us < 0) {
      state.SkipWithError("node is not available");
      break;
    }
    state.SetIterationTime(us / 1e6);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_PeerNodeOneFieldEdit)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace
