// The shared asynchronous runtime: worker threads for short tasks, a pool for blocking work,
// and a blocking wait for plain threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quvo::framework {

class AsyncRuntime {
 public:
  using Task = std::function<void()>;

  // `workers` threads run spawned tasks; up to `max_blocking` threads run blocking tasks.
  AsyncRuntime(std::size_t workers, std::size_t max_blocking);
  ~AsyncRuntime();  // finishes queued tasks, then joins every thread
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Short, non-blocking work (command bodies, reply building).
  void spawn(Task task);
  // Work that may block (network, joins, disk); never starves the workers.
  void spawn_blocking(Task task);

  // Runs `f` on a worker and waits for its result. Called from a worker thread it runs inline,
  // so a task waiting for another task cannot deadlock the pool.
  template <class F>
  std::invoke_result_t<F> block_on(F&& f) {
    using R = std::invoke_result_t<F>;
    if (on_worker_thread())
      return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto result = task->get_future();
    spawn([task] { (*task)(); });
    return result.get();
  }

  static bool on_worker_thread();

 private:
  struct Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    std::size_t max_threads = 0;
    bool stopping = false;
  };
  void run_pool(Pool& pool);
  void submit(Pool& pool, Task task, bool grow);

  Pool workers_;
  Pool blocking_;
};

}  // namespace quvo::framework
