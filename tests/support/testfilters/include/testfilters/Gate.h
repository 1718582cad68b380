// A gate that streaming threads wait at until a test opens it, so that tests order events
// without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qarn::testfilters {

class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Open() {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = true;
        cv_.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = false;
    }
    bool IsOpen() const {
        std::lock_guard<std::mutex> lock(lock_);
        return open_;
    }
    // Waits until the gate opens, `abort` becomes true (after a Wake) or the timeout passes;
    // true when the gate is open.
    bool Wait(const std::atomic<bool>* abort = nullptr,
              std::chrono::milliseconds timeout = std::chrono::milliseconds::max()) const {
        std::unique_lock<std::mutex> lock(lock_);
        auto done = [&] { return open_ || (abort && abort->load()); };
        if (timeout == std::chrono::milliseconds::max()) {
            cv_.wait(lock, done);
        } else {
            cv_.wait_for(lock, timeout, done);
        }
        return open_;
    }
    // Makes waiters look at their abort flags again.
    void Wake() const {
        std::lock_guard<std::mutex> lock(lock_);
        cv_.notify_all();
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    bool open_ = false;  // guarded by lock_
};

// The order in which filters saw state changes: "<filter name>:Stop", ":Pause", ":Run".
class CallLog {
public:
    void Add(std::string entry) {
        std::lock_guard<std::mutex> lock(lock_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const {
        std::lock_guard<std::mutex> lock(lock_);
        return entries_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(lock_);
        entries_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> entries_;  // guarded by lock_
};

}  // namespace qarn::testfilters
