// The system reference clock: monotonic time in 100 ns units with one-shot and periodic advises.
#pragma once

#include <platform/dshow.h>
#include <platform/ref_counted.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qarn::posix::dshow {

class CSystemClock final : public RefCounted<IReferenceClock> {
public:
    // The COM creation entry: no aggregation.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    CSystemClock();
    CSystemClock(const CSystemClock&) = delete;
    CSystemClock& operator=(const CSystemClock&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                            DWORD_PTR* pdwAdviseCookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                DWORD_PTR* pdwAdviseCookie) override;
    STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0 for a one-shot advise (an event), else a semaphore is released
        HANDLE handle;
    };

    ~CSystemClock();
    static REFERENCE_TIME Now() noexcept;
    void EnsureThread();  // under lock_
    void ThreadMain();

    std::mutex lock_;
    std::condition_variable wake_;
    std::map<DWORD_PTR, Advise> advises_;  // guarded by lock_
    DWORD_PTR next_cookie_ = 1;            // guarded by lock_
    bool quit_ = false;                    // guarded by lock_
    REFERENCE_TIME last_time_ = 0;         // guarded by lock_
    std::thread thread_;                   // started on the first advise
};

}  // namespace qarn::posix::dshow
