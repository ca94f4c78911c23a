// The drawing pool: a few threads that stay for the life of the process and take bands of an
// image from a shared counter, so a band that draws slowly does not hold up the others.
#include "render/tiles.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "render/bounds.h"

#ifndef __EMSCRIPTEN__
#include <thread>
#endif

namespace zarv::render {

namespace {

std::atomic<int> wanted_threads{0};

#ifndef __EMSCRIPTEN__
// One batch of jobs at a time: the caller posts it, the workers and the caller take job
// numbers from `next` until none are left, and the caller waits for the last to finish.
class Pool {
 public:
  explicit Pool(int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  int workers() const { return static_cast<int>(threads_.size()); }

  void run(int count, const std::function<void(int)>& job) {
    std::unique_lock<std::mutex> batch(run_mu_);  // one batch at a time
    {
      std::lock_guard<std::mutex> lock(mu_);
      job_ = &job;
      count_ = count;
      next_.store(0);
      left_ = count;
      ++generation_;
    }
    wake_.notify_all();
    take(job, count);
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return left_ == 0; });
    job_ = nullptr;
  }

 private:
  void take(const std::function<void(int)>& job, int count) {
    int finished = 0;
    for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) {
      job(i);
      ++finished;
    }
    if (finished == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    left_ -= finished;
    if (left_ == 0) done_.notify_all();
  }

  void work() {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(int)>* job = nullptr;
      int count = 0;
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return stop_ || (generation_ != seen && job_); });
        if (stop_) return;
        seen = generation_;
        job = job_;
        count = count_;
      }
      take(*job, count);
    }
  }

  std::vector<std::thread> threads_;
  std::mutex run_mu_, mu_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
  int left_ = 0;
  std::atomic<int> next_{0};
  uint64_t generation_ = 0;
  bool stop_ = false;
};

Pool* pool_for(int threads) {
  static std::mutex mu;
  static std::unique_ptr<Pool> pool;
  std::lock_guard<std::mutex> lock(mu);
  if (!pool || pool->workers() != threads - 1) {
    pool.reset();
    pool = std::make_unique<Pool>(threads - 1);
  }
  return pool.get();
}
#endif

}  // namespace

int render_threads() {
#ifdef __EMSCRIPTEN__
  return 1;
#else
  const int wanted = wanted_threads.load();
  if (wanted > 0) return std::min(wanted, 64);
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
#endif
}

void set_render_threads(int threads) { wanted_threads.store(std::max(0, threads)); }

std::vector<IRect> bands_of(const IRect& area, int32_t rows) {
  std::vector<IRect> out;
  if (area.empty()) return out;
  rows = std::max<int32_t>(1, rows);
  for (int32_t y = area.y; y < area.y + area.h; y += rows)
    out.push_back({area.x, y, area.w, std::min(rows, area.y + area.h - y)});
  return out;
}

void run_parallel(int count, const std::function<void(int)>& job) {
  if (count <= 0) return;
#ifndef __EMSCRIPTEN__
  if (const int threads = std::min(render_threads(), count); threads > 1) {
    // A batch posted from inside a job (a band that itself draws in bands) runs in turn.
    thread_local bool inside = false;
    if (!inside) {
      inside = true;
      pool_for(threads)->run(count, [&](int i) {
        const bool was = inside;
        inside = true;
        job(i);
        inside = was;
      });
      inside = false;
      return;
    }
  }
#endif
  for (int i = 0; i < count; ++i) job(i);
}

bool draws_in_bands(const Value& doc) {
  auto plain_nodes = [](const Value& nodes) {
    for (const auto& [id, n] : nodes.fields()) {
      if (!n.is_object()) continue;
      // Effects (blurs, shadows) read a layer beyond the band; adjustment layers read what
      // lies around them; feathered masks blur their plane.
      for (const auto& e : n["effects"].items())
        if (e.is_object() && !e["hidden"].is_true()) return false;
      if (is_adjustment_layer(n)) return false;
      if (n["mask"].is_object() && n["mask"]["feather"].as_number(0) != 0) return false;
      for (const auto& m : n["masks"].items())
        if (m.is_object() && m["feather"].as_number(0) != 0) return false;
    }
    return true;
  };
  if (!plain_nodes(doc["nodes"])) return false;
  for (const auto& c : doc["components"].items())
    if (!plain_nodes(c["published"]["nodes"])) return false;
  return true;
}

}  // namespace zarv::render
