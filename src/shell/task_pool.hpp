// A pool of worker threads, created on first use, that runs background tasks to their end.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zuna::shell {

class TaskPool {
  public:
    explicit TaskPool(unsigned max_workers);
    // Workers are detached and the pool must outlive them: keep it for the process's life.
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    unsigned max_workers_;
    unsigned workers_ = 0;
    unsigned idle_ = 0;
};

}  // namespace zuna::shell
