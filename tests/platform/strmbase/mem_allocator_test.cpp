// CMemAllocator and CMediaSample: properties, commit, GetBuffer blocking until a sample comes back,
// Decommit releasing a blocked GetBuffer, the allocator's lifetime while samples are out.
#include <gtest/gtest.h>
#include <platform/comptr.h>
#include <strmbase/strmbase.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "StrmbaseTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Lets the test see when a GetBuffer call is parked in the allocator.
class CObservableAllocator final : public CMemAllocator {
public:
    explicit CObservableAllocator(HRESULT* phr) : CMemAllocator(WSTR("CObservableAllocator"), nullptr, phr) {}
    // Reads the counter under the allocator's own lock. This returns while other threads are
    // parked in GetBuffer, so a parked call must not be holding that lock.
    LONG Waiting() {
        CAutoLock lock(&m_cs);
        return m_lWaiting;
    }
    // Polls until at least count calls are parked, and gives up after ten seconds so that a test
    // fails instead of hanging. The lock is taken anew for each look, which leaves the other
    // threads room to reach the wait.
    bool WaitUntilWaiting(LONG count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (Waiting() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
};

qarn::com_ptr<CObservableAllocator> NewAllocator() {
    HRESULT hr = S_OK;
    qarn::com_ptr<CObservableAllocator> allocator(new CObservableAllocator(&hr));
    EXPECT_EQ(hr, S_OK);
    return allocator;
}

// Fills ALLOCATOR_PROPERTIES in its field order: count, size, alignment, prefix. The defaults ask
// for no alignment and no prefix. actualOut is written on failure as well, so callers go by the
// returned HRESULT.
HRESULT Configure(IMemAllocator* allocator, LONG count, LONG size, LONG align = 1, LONG prefix = 0,
                  ALLOCATOR_PROPERTIES* actualOut = nullptr) {
    ALLOCATOR_PROPERTIES request{count, size, align, prefix};
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&request, &actual);
    if (actualOut) *actualOut = actual;
    return hr;
}

// The rounding rule is that size plus prefix must be a multiple of the alignment, and the reported
// cbBuffer is that sum less the prefix.
TEST(CMemAllocatorTest, SetPropertiesRoundsAndRefuses) {
    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT expected;
        // Looked at for accepted requests only; refused rows carry 0.
        LONG actualBuffer;
    };
    // Without a prefix, 1000 at alignment 16 grows to 63 * 16 = 1008. With a prefix of 8, 1001 + 8
    // = 1009 grows to 1024, which leaves 1016 for the buffer. Alignments 0 and 3 are not powers of
    // two. The last two rows do not fit a LONG: one in the total over 1000 buffers, the other
    // already in size plus prefix.
    const Case cases[] = {
        {{2, 1000, 1, 0}, S_OK, 1000},
        {{2, 1000, 16, 0}, S_OK, 1008},
        {{2, 1000, 16, 8}, S_OK, 1000},  // 1008 with the prefix is a multiple of 16
        {{2, 1001, 16, 8}, S_OK, 1016},
        {{1, 100, 0, 0}, VFW_E_BADALIGN, 0},
        {{1, 100, 3, 0}, VFW_E_BADALIGN, 0},
        {{-1, 100, 1, 0}, E_INVALIDARG, 0},
        {{1, -100, 1, 0}, E_INVALIDARG, 0},
        {{1000, 0x7FFFFFF0, 1, 0}, E_OUTOFMEMORY, 0},
        {{1, 0x7FFFFFFF, 16, 16}, E_OUTOFMEMORY, 0},
    };
    for (const Case& c : cases) {
        // A new allocator for each row, so an accepted request cannot influence the next one.
        auto allocator = NewAllocator();
        ALLOCATOR_PROPERTIES request = c.request;
        ALLOCATOR_PROPERTIES actual{};
        EXPECT_EQ(allocator->SetProperties(&request, &actual), c.expected) << c.request.cbBuffer;
        if (c.expected == S_OK) {
            EXPECT_EQ(actual.cbBuffer, c.actualBuffer);
            EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
            ALLOCATOR_PROPERTIES got{};
            ASSERT_EQ(allocator->GetProperties(&got), S_OK);
            EXPECT_EQ(got.cbBuffer, c.actualBuffer);
        }
    }
}

TEST(CMemAllocatorTest, CommitHandsOutAlignedSamplesAfterThePrefix) {
    auto allocator = NewAllocator();
    qarn::com_ptr<IMediaSample> sample;
    // Commit needs sizes first. GetBuffer on an allocator that is not committed fails at once,
    // even without AM_GBF_NOWAIT, instead of waiting for a commit.
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    EXPECT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    ALLOCATOR_PROPERTIES actual{};
    // 1000 + 64 = 1064 rounds up to 17 * 64 = 1088, so each buffer has 1024 usable bytes behind
    // its 64-byte prefix.
    ASSERT_EQ(Configure(allocator.get(), 3, 1000, 64, 64, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    // The layout is frozen while committed; a change has to wait for Decommit.
    EXPECT_EQ(Configure(allocator.get(), 3, 1000), VFW_E_ALREADY_COMMITTED);

    qarn::com_ptr<IMediaSample> samples[3];
    for (auto& s : samples) {
        ASSERT_EQ(allocator->GetBuffer(s.put(), nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(s->GetPointer(&data), S_OK);
        // The alignment is a promise about the data pointer, which lies behind the prefix.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
        EXPECT_EQ(s->GetSize(), actual.cbBuffer);
        // A new sample reports its whole buffer as valid data until someone sets a shorter length.
        EXPECT_EQ(s->GetActualDataLength(), actual.cbBuffer);
        data[0] = 1;
        data[actual.cbBuffer - 1] = 2;  // the whole buffer is ours (ASan checks)
        data[-64] = 3;                  // and so is the prefix
    }
    LONG free = -1;
    ASSERT_EQ(allocator->GetFreeCount(&free), S_OK);
    EXPECT_EQ(free, 0);
    // All three samples are out. The flag turns the wait into a timeout; without it this thread
    // would block on samples it holds itself.
    EXPECT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    // Dropping the last reference puts the sample back on the free list, so the free count goes
    // from 0 to 1.
    samples[1] = nullptr;
    ASSERT_EQ(allocator->GetFreeCount(&free), S_OK);
    EXPECT_EQ(free, 1);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // Decommit succeeded with two samples still out, but their memory is in use, so new sizes are
    // refused until both are back.
    EXPECT_EQ(Configure(allocator.get(), 3, 1000), VFW_E_BUFFERS_OUTSTANDING);
    for (auto& s : samples) s = nullptr;
    EXPECT_EQ(Configure(allocator.get(), 4, 100), S_OK);
}

// With a single buffer, the second GetBuffer can finish only when the first sample is returned.
TEST(CMemAllocatorTest, GetBufferBlocksUntilASampleComesBack) {
    auto allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.get(), 1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    qarn::com_ptr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);
    // Kept to compare addresses after held has been cleared; it is never dereferenced.
    IMediaSample* first = held.get();

    // Runs the blocking call on its own thread and passes its HRESULT back through the future.
    // next is destroyed when the lambda returns, before the future becomes ready, so the sample is
    // already back when the test decommits.
    std::packaged_task<HRESULT()> task([&] {
        qarn::com_ptr<IMediaSample> next;
        const HRESULT hr = allocator->GetBuffer(next.put(), nullptr, nullptr, 0);
        EXPECT_EQ(next.get(), first);  // the one sample, back again
        return hr;
    });
    std::future<HRESULT> result = task.get_future();
    std::thread waiter(std::move(task));
    // Without this wait, the timeout checked next could merely mean that the thread had not
    // started yet.
    ASSERT_TRUE(allocator->WaitUntilWaiting(1));
    // A wait of zero only polls; timeout here means the call is still blocked.
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);

    held = nullptr;  // the last reference gives the sample back
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), S_OK);
    waiter.join();
    EXPECT_EQ(allocator->Decommit(), S_OK);
}

// The one sample stays held throughout, so nothing but Decommit can wake the three waiters.
TEST(CMemAllocatorTest, DecommitReleasesEveryBlockedGetBuffer) {
    auto allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.get(), 1, 64), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    qarn::com_ptr<IMediaSample> held;
    ASSERT_EQ(allocator->GetBuffer(held.put(), nullptr, nullptr, 0), S_OK);

    constexpr int kWaiters = 3;
    std::vector<std::future<HRESULT>> results;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        std::packaged_task<HRESULT()> task([&] {
            qarn::com_ptr<IMediaSample> next;
            return allocator->GetBuffer(next.put(), nullptr, nullptr, 0);
        });
        results.push_back(task.get_future());
        waiters.emplace_back(std::move(task));
    }
    // All three must be parked before Decommit. A thread arriving later would get
    // VFW_E_NOT_COMMITTED straight away, and the test would say nothing about waking blocked
    // calls.
    ASSERT_TRUE(allocator->WaitUntilWaiting(kWaiters));
    ASSERT_EQ(allocator->Decommit(), S_OK);
    for (auto& r : results) {
        // The time limit makes a waiter that was not woken show up as a failed assertion before
        // get() could block on it.
        ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(r.get(), VFW_E_NOT_COMMITTED);
    }
    for (auto& t : waiters) t.join();

    // A commit while the sample is still out carries on with it.
    ASSERT_EQ(allocator->Commit(), S_OK);
    // Returned after the second Commit, the sample must go to the free list and not be torn down
    // by the earlier Decommit. AM_GBF_NOWAIT below reports a lost sample as an error instead of
    // waiting for it.
    held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(held.put(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    held = nullptr;
    EXPECT_EQ(allocator->Decommit(), S_OK);
}

TEST(CMemAllocatorTest, OutstandingSamplesKeepTheAllocatorAlive) {
    // Counts are compared with this baseline, so objects that already exist do not matter.
    const LONG before = CBaseObject::ObjectsActive();
    qarn::com_ptr<IMemAllocator> allocator;
    ASSERT_EQ(CreateMemAllocatorInstance(nullptr, IID_IMemAllocator, allocator.put_void()), S_OK);
    ASSERT_EQ(Configure(allocator.get(), 2, 32), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    qarn::com_ptr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // Drops the test's own reference. The count stays one above the baseline, which is the
    // allocator held by its outstanding sample; the samples themselves add nothing to it.
    allocator = nullptr;
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1) << "gone while a sample is out";
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    // The last of the 32 bytes: the memory must outlive both Decommit and the last outside
    // reference to the allocator.
    data[31] = 1;
    // Returning the sample also lets go of the allocator, which can now be destroyed.
    sample = nullptr;
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);

    // Aggregation: only the inner unknown may be asked for.
    strmbase_test::CountingUnknown outer;
    void* out = nullptr;
    EXPECT_EQ(CreateMemAllocatorInstance(&outer, IID_IMemAllocator, &out), CLASS_E_NOAGGREGATION);
    qarn::com_ptr<IUnknown> inner;
    ASSERT_EQ(CreateMemAllocatorInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
    qarn::com_ptr<IMemAllocator> aggregated;
    // The interface obtained through the inner unknown counts on the outer object, which is why
    // outer shows the reference.
    ASSERT_EQ(inner->QueryInterface(IID_IMemAllocator, aggregated.put_void()), S_OK);
    EXPECT_EQ(outer.refs.load(), 1u);
    // Released before inner, because inner owns the object that aggregated points into.
    aggregated = nullptr;
    inner = nullptr;
    EXPECT_EQ(outer.refs.load(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// Callback that counts references and notifications. It lives on the stack, so Release only lowers
// the counter and deletes nothing.
class CountingNotify final : public IMemAllocatorNotifyCallbackTemp {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP NotifyRelease() override {
        ++releases;
        return S_OK;
    }
    std::atomic<ULONG> refs{0};
    std::atomic<int> releases{0};
};

TEST(CMemAllocatorTest, ReleaseCallbackAndFreeCount) {
    auto allocator = NewAllocator();
    qarn::com_ptr<IMemAllocatorCallbackTemp> callback;
    ASSERT_EQ(allocator->QueryInterface(IID_IMemAllocatorCallbackTemp, callback.put_void()), S_OK);
    CountingNotify notify;
    ASSERT_EQ(callback->SetNotify(&notify), S_OK);
    // The allocator holds a reference to the callback until another SetNotify replaces it.
    EXPECT_EQ(notify.refs.load(), 1u);
    ASSERT_EQ(Configure(allocator.get(), 2, 16), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    qarn::com_ptr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    LONG free = 0;
    ASSERT_EQ(callback->GetFreeCount(&free), S_OK);
    EXPECT_EQ(free, 1);
    // One sample returned must cause exactly one NotifyRelease.
    sample = nullptr;
    EXPECT_EQ(notify.releases.load(), 1);
    // notify is declared after the allocator and so is destroyed before it; withdrawing it here
    // keeps the allocator from being left with a dead pointer.
    ASSERT_EQ(callback->SetNotify(nullptr), S_OK);
    EXPECT_EQ(notify.refs.load(), 0u);
    EXPECT_EQ(allocator->Decommit(), S_OK);
}

// Takes one 100-byte sample through its setters, then reads and writes the same state through
// IMediaSample2.
TEST(CMediaSampleTest, TimesFlagsAndLengths) {
    auto allocator = NewAllocator();
    ASSERT_EQ(Configure(allocator.get(), 1, 100), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    qarn::com_ptr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t0 = 1000, t1 = 2000;
    ASSERT_EQ(sample->SetTime(&t0, nullptr), S_OK);
    // With no stop time the call still succeeds, under a different success code, and reports start
    // + 1: 1000 gives 1001.
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(stop, 1001);
    ASSERT_EQ(sample->SetTime(&t0, &t1), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, 2000);
    // A null start clears both times, so the sample is untimed from here on.
    ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG m0 = 5, m1 = 9, g0 = 0, g1 = 0;
    // Media times are kept apart from the stream times set above and start out unset.
    EXPECT_EQ(sample->GetMediaTime(&g0, &g1), VFW_E_MEDIA_TIME_NOT_SET);
    ASSERT_EQ(sample->SetMediaTime(&m0, &m1), S_OK);
    ASSERT_EQ(sample->GetMediaTime(&g0, &g1), S_OK);
    EXPECT_EQ(g1, 9);

    // Valid lengths run from 0 to the buffer size of 100, so 101 and -1 are both refused.
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(40), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 40);

    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(TRUE);
    sample->SetPreroll(TRUE);
    EXPECT_EQ(sample->IsSyncPoint(), S_OK);
    EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_OK);

    // A marker that is not null and is never dereferenced; it shows that GetMediaType writes null
    // when the sample has no type.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    CMediaType changed(&MEDIATYPE_Audio);
    BYTE block[18] = {1};
    changed.SetFormat(block, sizeof(block));
    ASSERT_EQ(sample->SetMediaType(&changed), S_OK);
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    ASSERT_NE(type, nullptr);
    // The caller gets a copy with a format block of its own and must delete it.
    EXPECT_NE(type->pbFormat, changed.pbFormat);
    EXPECT_EQ(type->cbFormat, 18u);
    DeleteMediaType(type);

    // IMediaSample2 reports the same state.
    qarn::com_ptr<IMediaSample2> sample2;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, sample2.put_void()), S_OK);
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(props.cbData, sizeof(props));
    EXPECT_EQ(props.lActual, 40);
    EXPECT_EQ(props.cbBuffer, 100);
    // No time bits, because the stream times were cleared earlier. The type-changed bit comes from
    // SetMediaType.
    const DWORD expected =
        AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED;
    EXPECT_EQ(props.dwSampleFlags, expected);
    ASSERT_NE(props.pMediaType, nullptr);

    // The flags replace the old ones as a whole. The sync, preroll and discontinuity bits are left
    // out and so cleared, and without the type-changed bit the sample loses its type although
    // pMediaType is still set.
    props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
    props.tStart = 7;
    props.tStop = 8;
    props.lActual = 10;
    ASSERT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 7);
    EXPECT_EQ(sample->GetActualDataLength(), 10);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    props.lActual = 1000;
    EXPECT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)),
              VFW_E_BUFFER_OVERFLOW);
    // The structure claims four bytes more than the size passed. lActual is still 1000, so
    // E_INVALIDARG also shows that the size is checked before the length.
    props.cbData = sizeof(props) + 4;
    EXPECT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)), E_INVALIDARG);

    // A sample comes back from the allocator clean.
    sample->SetSyncPoint(TRUE);
    // Both pointers refer to the one sample, so both must go; otherwise the GetBuffer below would
    // wait for a buffer this test still holds.
    sample2 = nullptr;
    sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    sample = nullptr;
    EXPECT_EQ(allocator->Decommit(), S_OK);
}

}  // namespace
