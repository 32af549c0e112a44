// The plug-in's worker pool: every task runs once, on a lane of its own,
// threads start only when there is work to share, a failing task reaches the
// caller after the others ended, and the thread-count setting.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/worker_pool.h"

namespace {

TEST(worker_pool, EveryTaskRunsOnceOnOneLaneAtATime) {
    for (int32_t threads : {1, 2, 3, 5}) {
        vask::worker_pool pool(threads);
        EXPECT_FALSE(pool.started());
        for (int32_t count : {0, 1, 2, 7, 200}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " tasks");
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            std::vector<std::atomic<int>> in_lane(static_cast<size_t>(threads));
            std::atomic<bool> overlap{false}, bad_lane{false};
            pool.run(count, [&](int32_t i, int32_t lane) {
                if (lane < 0 || lane >= threads) {
                    bad_lane = true;
                    return;
                }
                if (in_lane[static_cast<size_t>(lane)]++ != 0) overlap = true;
                ++runs[static_cast<size_t>(i)];
                std::this_thread::yield();
                --in_lane[static_cast<size_t>(lane)];
            });
            for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
            EXPECT_FALSE(overlap);
            EXPECT_FALSE(bad_lane);
        }
        // One thread, or a single task, never needs a worker.
        EXPECT_EQ(pool.started(), threads > 1);
    }
}

TEST(worker_pool, AFailingTaskReachesTheCallerAfterTheOthersEnded) {
    vask::worker_pool pool(3);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.run(50,
                          [&](int32_t i, int32_t) {
                              ++ran;
                              if (i == 7) throw std::runtime_error("task 7");
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
    // The pool is still whole.
    std::atomic<int> again{0};
    pool.run(10, [&](int32_t, int32_t) { ++again; });
    EXPECT_EQ(again.load(), 10);
}

// begin() returns before the tasks are done, so the caller can do other
// work meanwhile; finish() completes every task and throws a failure.
TEST(worker_pool, BeginLeavesTheCallerFreeUntilFinish) {
    for (int32_t threads : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        vask::worker_pool pool(threads);
        std::vector<std::atomic<int>> runs(64);
        const std::function<void(int32_t, int32_t)> task = [&](int32_t i, int32_t) {
            ++runs[static_cast<size_t>(i)];
        };
        pool.begin(64, task);
        int caller_work = 0;
        for (int i = 0; i < 1000; ++i) caller_work += i;  // the caller's own work
        pool.finish();
        EXPECT_EQ(caller_work, 499500);
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);

        const std::function<void(int32_t, int32_t)> failing = [](int32_t i, int32_t) {
            if (i == 3) throw std::runtime_error("task 3");
        };
        pool.begin(8, failing);
        EXPECT_THROW(pool.finish(), std::runtime_error);
        pool.run(4, task);  // the pool is usable after a failure
        EXPECT_EQ(runs[3].load(), 2);
    }
}

TEST(worker_pool, ThreadCountSetting) {
    const struct {
        const char* setting;
        int32_t want;
    } cases[] = {{nullptr, 4}, {"", 4},     {"1", 1},    {"2", 2},   {"256", 256},
                 {"0", 4},     {"-3", 4},   {"257", 4},  {"2x", 4},  {"two", 4},
                 {" 2", 2},    {"99999999999999999999", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(none)");
        EXPECT_EQ(vask::thread_count_from(c.setting, 4), c.want);
    }
}

}  // namespace
