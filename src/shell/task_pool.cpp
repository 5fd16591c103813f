// Worker threads are started lazily, one more whenever a task finds no idle worker.
#include "shell/task_pool.hpp"

#include <thread>

namespace zuna::shell {

TaskPool::TaskPool(unsigned max_workers) : max_workers_(max_workers ? max_workers : 1) {}

void TaskPool::spawn(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ == 0 && workers_ < max_workers_) {
        ++workers_;
        std::thread([this] { work(); }).detach();
    } else {
        ready_.notify_one();
    }
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace zuna::shell
