// Path booleans: the engine's combine (flattening, the polygon engine, curve recovery and
// clean-up) against the polygon engine alone on the same flattened rings, and against GEOS on
// the same polygons, so the cost of giving curves back is seen beside its peers.
#include <benchmark/benchmark.h>
#include <clipper.hpp>
#include <geos_c.h>

#include <cmath>
#include <vector>

#include "vector/boolean.h"

namespace {

using namespace zarv::vector;

// Overlapping circles in a row: every neighbour crosses the next twice.
std::vector<Geometry> circles(int n) {
  std::vector<Geometry> out;
  for (int i = 0; i < n; ++i) out.push_back(ellipse(i * 30.0, (i % 3) * 20.0, 50, 50));
  return out;
}

std::vector<std::vector<zarv::Point>> flattened(const std::vector<Geometry>& in) {
  std::vector<std::vector<zarv::Point>> rings;
  for (const auto& g : in)
    for (const auto& s : g.subpaths) rings.push_back(flatten_adaptive(s, 0.05));
  return rings;
}

void BM_CombineUnion(benchmark::State& state) {
  const auto in = circles(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(combine(BooleanOp::Union, in, {}));
}
BENCHMARK(BM_CombineUnion)->Arg(2)->Arg(30)->Unit(benchmark::kMicrosecond);

// The same rings the engine hands the polygon engine, in one union call.
void BM_ClipperUnion(benchmark::State& state) {
  const auto rings = flattened(circles(int(state.range(0))));
  ClipperLib::Paths paths;
  for (const auto& r : rings) {
    ClipperLib::Path p;
    for (const auto& pt : r) p.push_back({ClipperLib::cInt(std::llround(pt.x * 16384)), ClipperLib::cInt(std::llround(pt.y * 16384))});
    paths.push_back(std::move(p));
  }
  for (auto _ : state) {
    ClipperLib::Clipper c;
    c.AddPaths(paths, ClipperLib::ptSubject, true);
    ClipperLib::Paths out;
    c.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ClipperUnion)->Arg(2)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_GeosUnion(benchmark::State& state) {
  const auto rings = flattened(circles(int(state.range(0))));
  GEOSContextHandle_t ctx = GEOS_init_r();
  for (auto _ : state) {
    std::vector<GEOSGeometry*> polys;
    for (const auto& r : rings) {
      GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, unsigned(r.size() + 1), 2);
      for (size_t i = 0; i <= r.size(); ++i) GEOSCoordSeq_setXY_r(ctx, seq, unsigned(i), r[i % r.size()].x, r[i % r.size()].y);
      polys.push_back(GEOSGeom_createPolygon_r(ctx, GEOSGeom_createLinearRing_r(ctx, seq), nullptr, 0));
    }
    GEOSGeometry* all = GEOSGeom_createCollection_r(ctx, GEOS_GEOMETRYCOLLECTION, polys.data(), unsigned(polys.size()));
    GEOSGeometry* u = GEOSUnaryUnion_r(ctx, all);
    benchmark::DoNotOptimize(u);
    GEOSGeom_destroy_r(ctx, u);
    GEOSGeom_destroy_r(ctx, all);
  }
  GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosUnion)->Arg(2)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_OffsetRound(benchmark::State& state) {
  const Geometry g = ellipse(0, 0, 100, 60);
  for (auto _ : state) benchmark::DoNotOptimize(offset(g, 5, Join::Round));
}
BENCHMARK(BM_OffsetRound)->Unit(benchmark::kMicrosecond);

}  // namespace
