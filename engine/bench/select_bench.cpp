// Picking on a generated 10,000-node surface (8,000 paths, a fifth stroked, and 2,000 groups
// of one path each, scattered over 4000 × 4000 units): a click with the grid already built
// for the document value (what every pointer move after the first costs), the grid's build
// (the first pick after opening), its rebuild after a one-node edit, and a band select over
// a tenth of the page.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "document/records.h"
#include "select/select.h"

namespace {

using zarv::Value;

Value generated_surface() {
  uint32_t seed = 2024;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  zarv::ObjectBuilder nodes;
  std::vector<Value> children;
  const Value fill = Value::object({{"type", "solid"}, {"color", "#5b8cff"}});
  const Value stroke = Value::object({{"paint", fill}, {"width", 2}});
  for (int i = 0; i < 10000; ++i) {
    const double x = rnd() * 4000, y = rnd() * 4000, w = 5 + rnd() * 60, h = 5 + rnd() * 60;
    const Value geometry = rnd() < 0.4 ? zarv::document::ellipse_geometry(x + w / 2, y + h / 2, w / 2, h / 2)
                                       : zarv::document::rect_geometry(x, y, w, h);
    const std::string id = "p" + std::to_string(i);
    nodes.set(id, Value::object({{"id", id}, {"kind", "path"}, {"transform", Value::array({1, 0, 0, 1, 0, 0})},
                                 {"visible", true}, {"locked", false}, {"effects", Value::empty_array()},
                                 {"geometry", geometry}, {"fill", fill}, {"stroke", i % 5 == 0 ? stroke : Value()}}));
    if (i % 5 == 1) {
      // Every fifth path sits in a group of its own.
      const std::string gid = "g" + std::to_string(i);
      nodes.set(gid, Value::object({{"id", gid}, {"kind", "group"}, {"transform", Value::array({1, 0, 0, 1, 0, 0})},
                                    {"visible", true}, {"locked", false}, {"effects", Value::empty_array()},
                                    {"children", Value::array({Value(id)})}}));
      children.push_back(Value(gid));
    } else {
      children.push_back(Value(id));
    }
  }
  const Value surface = Value::object({{"id", "s1"}, {"name", "Page"},
                                       {"frame", Value::object({{"x", 0}, {"y", 0}, {"w", 4000}, {"h", 4000}})},
                                       {"children", Value::array(std::move(children))}});
  return zarv::document::empty_document().with("nodes", nodes.build()).with("surfaces", Value::array({surface}));
}

const Value& doc() {
  static const Value d = generated_surface();
  return d;
}

// Clicks walk a fixed pseudo-random sequence of points, so each lands somewhere new.
void BM_HitTest10kNodes(benchmark::State& state) {
  zarv::select::Picker picker;
  picker.hit_test(doc(), "s1", {0, 0});
  uint32_t seed = 7;
  int64_t found = 0;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    const double x = (seed >> 20) * (4000.0 / 4096), y = ((seed >> 8) & 0xfff) * (4000.0 / 4096);
    found += !picker.hit_test(doc(), "s1", {x, y}).empty();
  }
  state.counters["hit share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HitTest10kNodes)->Unit(benchmark::kMicrosecond);

void BM_HitTestIndexBuild10kNodes(benchmark::State& state) {
  for (auto _ : state) {
    zarv::select::Picker picker;
    benchmark::DoNotOptimize(picker.hit_test(doc(), "s1", {2000, 2000}));
  }
}
BENCHMARK(BM_HitTestIndexBuild10kNodes)->Unit(benchmark::kMillisecond);

// The first pick after an edit that moved one node: the grid is rebuilt, each untouched
// node's own box is taken from the last build.
void BM_HitTestAfterOneEdit10kNodes(benchmark::State& state) {
  zarv::select::Picker picker;
  const Value& before = doc();
  const Value moved = before["nodes"]["p0"].with("transform", Value::array({1, 0, 0, 1, 5, 5}));
  const Value after = before.with("nodes", before["nodes"].with("p0", moved));
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(picker.hit_test(flip ? after : before, "s1", {2000, 2000}));
  }
}
BENCHMARK(BM_HitTestAfterOneEdit10kNodes)->Unit(benchmark::kMillisecond);

void BM_HitBandSelect10kNodes(benchmark::State& state) {
  zarv::select::Picker picker;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        picker.band_select(doc(), "s1", {1000, 1000, 2265, 2265, true}, zarv::select::BandMode::Touch));
}
BENCHMARK(BM_HitBandSelect10kNodes)->Unit(benchmark::kMicrosecond);

}  // namespace
