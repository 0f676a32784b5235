// Runs independent jobs on every core: each job on a thread of its own
// sim::Machine (the module's host build reaches the machine of the thread it
// runs on).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tool {

inline unsigned worker_count(std::size_t jobs) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(cores, std::max<std::size_t>(jobs, 1)));
}

// Calls job(i) for every i below n, spread over the cores; done(k) is called
// (under a lock) after each job with the number finished so far. The first
// exception a job throws is rethrown once all threads have stopped.
inline void parallel_for(std::size_t n, const std::function<void(std::size_t)>& job,
                         const std::function<void(std::size_t)>& done = {}) {
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;
  std::mutex lock;
  std::exception_ptr error;
  auto worker = [&] {
    for (std::size_t i = next++; i < n; i = next++) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard g(lock);
        if (!error) error = std::current_exception();
        next = n;
      }
      std::lock_guard g(lock);
      ++finished;
      if (done) done(finished);
    }
  };
  std::vector<std::thread> threads;
  const unsigned count = worker_count(n);
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace tool
