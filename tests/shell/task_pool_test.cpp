// The task pool: every task runs, also while another task never returns.
#include "shell/task_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zuna::shell {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, RunsTasksFromManyThreadsBesideALongRunningOne) {
    // The pool lives for the process, as in the program (its workers are detached).
    static auto* pool = new TaskPool(4);
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        int done = 0;
        bool release = false;
    };
    auto shared = std::make_shared<Shared>();

    // Like the hot-plug watcher: a task that runs until told to stop.
    pool->spawn([shared] {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [&] { return shared->release; });
    });
    std::vector<std::thread> spawners;
    for (int t = 0; t < 4; ++t) {
        spawners.emplace_back([shared] {
            for (int i = 0; i < 50; ++i) {
                pool->spawn([shared] {
                    std::lock_guard lock(shared->mutex);
                    ++shared->done;
                    shared->changed.notify_all();
                });
            }
        });
    }
    for (auto& t : spawners) t.join();
    std::unique_lock lock(shared->mutex);
    EXPECT_TRUE(shared->changed.wait_for(lock, 10s, [&] { return shared->done == 200; }))
        << shared->done;
    shared->release = true;
    shared->changed.notify_all();
}

}  // namespace
}  // namespace zuna::shell
