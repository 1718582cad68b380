/*
 * Checks that RefCounted keeps one count for an object with several interfaces and destroys it
 * exactly once. A probe object reports its destruction through a pointer to a counter in the test,
 * which stays readable after the probe is gone. The tests release it from one thread, from inside
 * its own destructor, and from eight threads at once.
 */
#include <gtest/gtest.h>
#include <platform/ref_counted.h>

#include <array>
#include <thread>
#include <vector>

namespace qarn::test {
namespace {

// Both interfaces derive from IUnknown separately, so the probe holds two IUnknown bases whose
// calls must reach the same count.
struct IFirst : IUnknown {
    virtual int STDMETHODCALLTYPE First() = 0;
};
struct ISecond : IUnknown {
    virtual int STDMETHODCALLTYPE Second() = 0;
};

constexpr int kThreads = 8;

// Records its destruction; the destructor may take and drop references to itself.
class Probe final : public RefCounted<IFirst, ISecond> {
public:
    Probe(int* destroyed, bool touch_itself) : destroyed_(destroyed), touch_itself_(touch_itself) {}

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    int STDMETHODCALLTYPE First() override { return 1; }
    int STDMETHODCALLTYPE Second() override { return 2; }

    // Plain memory written by the threads before they release: the destructor must see every write.
    std::array<int, kThreads> marks{};
    // Null skips the summing in the destructor; otherwise it must point to an int that outlives
    // the probe.
    int* seen_sum = nullptr;

private:
    // Being private, it rules out stack probes and a direct delete in a test. The AddRef and
    // Release pair inside brings the count back down during destruction, which must not start a
    // second delete.
    ~Probe() override {
        if (touch_itself_) {
            static_cast<IFirst*>(this)->AddRef();
            static_cast<ISecond*>(this)->Release();
        }
        if (seen_sum)
            for (int m : marks) *seen_sum += m;
        ++*destroyed_;
    }

    int* destroyed_;
    bool touch_itself_;
};

TEST(RefCounted, CountsThroughEveryInterfaceAndDeletesAtTheLastRelease) {
    int destroyed = 0;
    auto* probe = new Probe(&destroyed, false);
    IFirst* first = probe;
    ISecond* second = probe;
    EXPECT_EQ(first->AddRef(), 2u);
    EXPECT_EQ(second->AddRef(), 3u);
    EXPECT_EQ(first->Release(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCounted, ADestructorThatReferencesItselfDeletesOnce) {
    int destroyed = 0;
    auto* probe = new Probe(&destroyed, true);
    EXPECT_EQ(static_cast<IFirst*>(probe)->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCounted, ThreadsReleasingTogetherDeleteOnceAfterAllTheirWrites) {
    int destroyed = 0;
    int seen_sum = 0;
    auto* probe = new Probe(&destroyed, false);
    probe->seen_sum = &seen_sum;
    // Eight references are added to the creator's one, making 9; dropping that one leaves 8, one
    // for each thread.
    for (int i = 0; i < kThreads; ++i) static_cast<IFirst*>(probe)->AddRef();
    static_cast<IFirst*>(probe)->Release();  // the creator's reference

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([probe, i] {
            // The pairs balance, and the thread's own reference keeps the count above zero
            // throughout the loop.
            for (int n = 0; n < 1000; ++n) {
                static_cast<ISecond*>(probe)->AddRef();
                static_cast<IFirst*>(probe)->Release();
            }
            // Each thread writes only its own slot and needs no lock. The release that follows
            // must make the write visible to whichever thread runs the destructor.
            probe->marks[static_cast<size_t>(i)] = i + 1;
            static_cast<ISecond*>(probe)->Release();
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(destroyed, 1);
    // The marks 1 to 8 add up to 8 * 9 / 2 = 36; a lost write would give less.
    EXPECT_EQ(seen_sum, kThreads * (kThreads + 1) / 2);
}

}  // namespace
}  // namespace qarn::test
