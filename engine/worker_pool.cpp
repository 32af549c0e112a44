#include "engine/worker_pool.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace vask {

namespace {
// How long an idle worker watches for the next batch before it sleeps.
constexpr int spin_micros = 300;
}  // namespace

worker_pool::worker_pool(int32_t threads) : threads_(threads < 1 ? 1 : threads) {}

worker_pool::~worker_pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

bool worker_pool::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !workers_.empty();
}

void worker_pool::start() {
    // Lanes 1.. are the workers; lane 0 is the caller.
    workers_.reserve(static_cast<size_t>(threads_ - 1));
    for (int32_t lane = 1; lane < threads_; ++lane) workers_.emplace_back([this, lane] { work(lane); });
}

void worker_pool::take_tasks(int32_t lane) {
    for (;;) {
        int32_t i;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= count_) return;
            i = next_++;
        }
        try {
            (*task_)(i, lane);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
}

void worker_pool::work(int32_t lane) {
    uint64_t seen = 0;
    for (;;) {
        // A pass hands out its batches a few hundred microseconds apart. A
        // worker that went to sleep between them is woken late on a loaded or
        // virtual machine, so it first watches for the next batch a little
        // while, giving up its time slice as it does.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_micros);
        while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
        }
        take_tasks(lane);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }
}

void worker_pool::run(int32_t count, const std::function<void(int32_t, int32_t)>& task) {
    begin(count, task);
    finish();
}

void worker_pool::begin(int32_t count, const std::function<void(int32_t, int32_t)>& task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count < 0 ? 0 : count;
        next_ = 0;
        failure_ = nullptr;
        on_caller_only_ = threads_ == 1 || count_ <= 1;
        if (on_caller_only_) return;
        if (workers_.empty()) start();
        busy_.store(static_cast<int32_t>(workers_.size()), std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
}

void worker_pool::finish() {
    take_tasks(0);
    // The workers are on their last tasks. A caller that slept here would be
    // woken late, as a sleeping worker is, and a pass ends a run per batch:
    // it watches for them a little while first.
    if (!on_caller_only_) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_micros);
        while (busy_.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!on_caller_only_) done_.wait(lock, [&] { return busy_ == 0; });
        task_ = nullptr;
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

int32_t thread_count_from(const char* setting, int32_t fallback) {
    if (!setting || !*setting) return fallback;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(setting, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1 || n > 256) return fallback;
    return static_cast<int32_t>(n);
}

}  // namespace vask
