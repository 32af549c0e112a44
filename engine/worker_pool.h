#pragma once
// A small pool of threads for the point maths of a pass, standard library
// only. The caller owns the pool; the threads start at the first run() (not
// when the pool is made), and the destructor stops and joins them, so a
// library that owns a pool can be unloaded while nothing runs.
//
// Only pure computation runs on the workers: tasks must not call the host.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vask {

class worker_pool {
public:
    // threads: how many threads run tasks, the calling thread included (at
    // least 1; 1 runs everything on the caller and starts no thread).
    explicit worker_pool(int32_t threads);
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    int32_t threads() const { return threads_; }
    // Whether the worker threads have been started.
    bool started() const;

    // Runs task(i, lane) for every i in [0, count) and returns when all are
    // done; lane, in [0, threads()), tells which thread runs it (one lane
    // never runs two tasks at once), so that each can keep its own scratch.
    // The caller runs tasks too. The first exception a task throws is
    // thrown here once every task has ended. Not reentrant: one run at a
    // time, from one thread.
    void run(int32_t count, const std::function<void(int32_t, int32_t)>& task);

    // run() in two halves, so that the caller can do other work (the host's
    // reads and writes) while the workers start: begin() hands the tasks out
    // and returns at once; finish() runs what is left on the caller's lane,
    // waits for the rest and throws the first failure. task must live until
    // finish() returns, and every begin() needs its finish().
    void begin(int32_t count, const std::function<void(int32_t, int32_t)>& task);
    void finish();

private:
    void start();
    void work(int32_t lane);
    void take_tasks(int32_t lane);

    const int32_t threads_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stop_ = false;
    std::atomic<uint64_t> generation_{0};  // written under mutex_, read by spinning workers
    // Workers still in the current run: written under mutex_, read by the
    // caller while it watches for the end of a run.
    std::atomic<int32_t> busy_{0};
    // The current run: guarded by mutex_, except next_ which the lanes share.
    const std::function<void(int32_t, int32_t)>* task_ = nullptr;
    int32_t count_ = 0;
    int32_t next_ = 0;
    std::exception_ptr failure_;
    bool on_caller_only_ = false;  // the begun run has no use for the workers
};

// The thread count a setting asks for: a whole number from 1 to 256 as given,
// anything else (no setting, not a number, out of range) the given default.
int32_t thread_count_from(const char* setting, int32_t fallback);

}  // namespace vask
