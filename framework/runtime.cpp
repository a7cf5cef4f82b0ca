#include "framework/runtime.h"

#include "framework/invoke.h"

namespace quvo::framework {
namespace {
thread_local bool worker_thread = false;
}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t max_blocking) {
  workers_.max_threads = workers == 0 ? 1 : workers;
  blocking_.max_threads = max_blocking == 0 ? 1 : max_blocking;
  for (std::size_t i = 0; i < workers_.max_threads; ++i) {
    workers_.threads.emplace_back([this] {
      worker_thread = true;
      run_pool(workers_);
    });
  }
}

AsyncRuntime::~AsyncRuntime() {
  for (Pool* pool : {&workers_, &blocking_}) {
    {
      std::lock_guard lock(pool->mutex);
      pool->stopping = true;
    }
    pool->ready.notify_all();
  }
  // Blocking tasks may still spawn onto the workers, so join them first.
  for (auto& thread : blocking_.threads)
    thread.join();
  for (auto& thread : workers_.threads)
    thread.join();
}

bool AsyncRuntime::on_worker_thread() {
  return worker_thread;
}

void AsyncRuntime::spawn(Task task) {
  submit(workers_, std::move(task), false);
}

void AsyncRuntime::spawn_blocking(Task task) {
  submit(blocking_, std::move(task), true);
}

void AsyncRuntime::submit(Pool& pool, Task task, bool grow) {
  {
    std::lock_guard lock(pool.mutex);
    pool.queue.push_back(std::move(task));
    // Blocking threads start on demand, up to the limit; extra work waits in the queue.
    if (grow && pool.idle == 0 && pool.threads.size() < pool.max_threads && !pool.stopping) {
      pool.threads.emplace_back([this, &pool] { run_pool(pool); });
    }
  }
  pool.ready.notify_one();
}

void AsyncRuntime::run_pool(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    pool.ready.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
    --pool.idle;
    if (pool.queue.empty())
      return;  // stopping and drained
    Task task = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    // A throwing task must not take its thread (and with it the process) down.
    contain("a background task", task);
    task = nullptr;  // its captures (responders among them) go before the lock is taken
    lock.lock();
  }
}

}  // namespace quvo::framework
