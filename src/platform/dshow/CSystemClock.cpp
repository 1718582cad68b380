/*
 * Provides a monotonic reference clock and signals handles when requested times are reached. The
 * advise methods put entries in a map keyed by cookie and wake a single worker thread, which
 * signals what is due and sleeps until the earliest remaining time. That thread is started by the
 * first advise and joined by the destructor. One mutex guards the map, the quit flag and the last
 * reported time, and the worker releases it only while waiting.
 */
#include "CSystemClock.h"

#include <platform/kernel.h>
#include <platform/result.h>

#include <chrono>

namespace qarn::posix::dshow {

HRESULT CSystemClock::Create(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
        auto* clock = new CSystemClock();
        const HRESULT hr = clock->QueryInterface(riid, ppv);
        clock->Release();
        return hr;
    }
    CATCH_RETURN()
}

CSystemClock::CSystemClock() = default;

CSystemClock::~CSystemClock() {
    {
        // The flag is set under the lock so that the worker cannot check it, miss the change and
        // then sleep through the notification. The join must finish before the members the worker
        // uses are destroyed.
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

STDMETHODIMP CSystemClock::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
        *ppv = static_cast<IReferenceClock*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Converts the steady clock to 100 ns units, so one second is 10000000. Changes to the wall clock
// do not affect it, and its values are not dates.
REFERENCE_TIME CSystemClock::Now() noexcept {
    using hundred_ns = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<hundred_ns>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

STDMETHODIMP CSystemClock::GetTime(REFERENCE_TIME* pTime) {
    if (!pTime) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    REFERENCE_TIME now = Now();
    // The documented contract: S_FALSE when the time has not moved since the last call.
    const HRESULT hr = now > last_time_ ? S_OK : S_FALSE;
    // Clamping keeps the reported time from going backwards.
    if (now < last_time_) now = last_time_;
    last_time_ = now;
    *pTime = now;
    return hr;
}

// Must be called with lock_ held, or two first advises could both start a thread. The new thread
// blocks on that lock until the caller has stored its advise.
void CSystemClock::EnsureThread() {
    if (!thread_.joinable()) thread_ = std::thread([this] { ThreadMain(); });
}

STDMETHODIMP CSystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                      DWORD_PTR* pdwAdviseCookie) {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    // Due times must be positive because ThreadMain uses a negative value to mean that nothing is
    // pending.
    if (!hEvent || baseTime + streamTime <= 0) return E_INVALIDARG;
    try {
        std::lock_guard<std::mutex> lock(lock_);
        EnsureThread();
        // Cookies count up from 1, which leaves the 0 written above to mean that no advise was
        // made.
        const DWORD_PTR cookie = next_cookie_++;
        advises_[cookie] = Advise{baseTime + streamTime, 0, reinterpret_cast<HANDLE>(hEvent)};
        *pdwAdviseCookie = cookie;
        wake_.notify_all();
        return S_OK;
    }
    CATCH_RETURN()
}

STDMETHODIMP CSystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                          HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hSemaphore || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
    try {
        std::lock_guard<std::mutex> lock(lock_);
        EnsureThread();
        const DWORD_PTR cookie = next_cookie_++;
        advises_[cookie] = Advise{startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore)};
        *pdwAdviseCookie = cookie;
        // The new entry may be due before the one the worker is sleeping for, so it has to wake
        // and work out its wait again.
        wake_.notify_all();
        return S_OK;
    }
    CATCH_RETURN()
}

// The worker is not woken: at worst it wakes at the removed entry's time, finds nothing due and
// waits again. S_FALSE covers an unknown cookie and a one-shot advise that has already fired.
STDMETHODIMP CSystemClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    std::lock_guard<std::mutex> lock(lock_);
    return advises_.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

void CSystemClock::ThreadMain() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!quit_) {
        const REFERENCE_TIME now = Now();
        REFERENCE_TIME next = -1;
        for (auto it = advises_.begin(); it != advises_.end();) {
            Advise& advise = it->second;
            if (advise.due <= now) {
                if (advise.period == 0) {
                    ::SetEvent(advise.handle);
                    it = advises_.erase(it);
                    continue;
                }
                // The Linux kernel layer has no semaphores yet: a periodic advise signals an
                // (auto-reset) event in its place.
                ::SetEvent(advise.handle);
                // A late clock thread fires once, not once per missed period.
                while (advise.due <= now) advise.due += advise.period;
            }
            // Periodic entries have been moved past now by this point: due 100 with period 30 at
            // time 175 becomes 190, keeping the original phase.
            if (next < 0 || advise.due < next) next = advise.due;
            ++it;
        }
        if (next < 0) {
            wake_.wait(lock);
        } else {
            // Rounds up to whole microseconds, so 15 units wait 2 us. Rounding down would turn a
            // remainder below 10 units into a zero wait and make the loop spin. An early wake does
            // no harm, since the due times are checked afresh.
            wake_.wait_for(lock, std::chrono::microseconds((next - now + 9) / 10));
        }
    }
}

}  // namespace qarn::posix::dshow
