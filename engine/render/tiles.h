#pragma once
// Drawing a large image in horizontal bands on a small pool of threads. Each band is drawn
// by the same code as the whole image, its context only limited in where it writes (nothing
// about coverage, layers or clips changes), so the bands put together are the very pixels of
// drawing in one go. The WebAssembly build has no threads and draws the bands in turn.
#include <cstdint>
#include <functional>
#include <vector>

#include "base/rect.h"
#include "base/value.h"

namespace zarv::render {

// How many threads draw at once (the caller included): the machine's cores, at most 8, or
// what set_render_threads asked for. One means every band is drawn on the calling thread.
int render_threads();
// Fixes the number of drawing threads (0: as many as the machine has). Tests compare the
// pixels of one thread with those of several.
void set_render_threads(int threads);

// `area` cut into horizontal bands of about `rows` rows (at least one band, none empty).
std::vector<IRect> bands_of(const IRect& area, int32_t rows);

// Runs job(i) for every i in [0, count) on the pool, the calling thread taking its share;
// returns when all are done. Jobs must not share anything they write.
void run_parallel(int count, const std::function<void(int)>& job);

// Whether the nodes of `doc` draw in bands exactly as they draw whole: nothing that reads
// the pixels already drawn around it (background blurs, adjustment layers) and nothing that
// draws through a cache shared between threads.
bool draws_in_bands(const Value& doc);

}  // namespace zarv::render
