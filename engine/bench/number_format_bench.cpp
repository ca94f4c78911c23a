// Serialising a document writes every coordinate through the number formatter, so its cost
// bounds save time. Peer: snprintf("%.17g"), which is not shortest but is the usual fallback.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/number_format.h"

namespace {

std::vector<double> sample_coordinates() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(-5000.0, 5000.0);
  std::vector<double> values(4096);
  for (auto& v : values) v = dist(rng);
  return values;
}

void BM_FormatNumberShortest(benchmark::State& state) {
  const auto values = sample_coordinates();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (double v : values) zarv::append_json_number(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_FormatNumberShortest);

void BM_PeerSnprintf17g(benchmark::State& state) {
  const auto values = sample_coordinates();
  std::string out;
  char buffer[32];
  for (auto _ : state) {
    out.clear();
    for (double v : values) out.append(buffer, static_cast<size_t>(std::snprintf(buffer, sizeof buffer, "%.17g", v)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_PeerSnprintf17g);

}  // namespace
