/*
 * Pins down the results of COM initialisation in various orders, and that activation fails without
 * an apartment. The apartment belongs to a thread, so every case runs on a new one through
 * run_on_new_thread, and the results are checked back on the test's own thread. Longer orders of
 * calls come from a table of steps, while the remaining tests write theirs out.
 */
#include <gtest/gtest.h>

#include <vector>

#include "com_test_support.h"
#include "test_server.h"

namespace qarn::test {
namespace {

// One call of a sequence on a fresh thread and the result it must give.
enum class Call { Init, Uninit };
// For Uninit the flags and the expected result are unused, since CoUninitialize returns nothing.
struct Step {
    Call call;
    DWORD flags;
    HRESULT expected;
};
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

constexpr DWORD STA = COINIT_APARTMENTTHREADED;
constexpr DWORD MTA = COINIT_MULTITHREADED;

Step init(DWORD flags, HRESULT expected) { return {Call::Init, flags, expected}; }
Step uninit() { return {Call::Uninit, 0, S_OK}; }

class CoInitializeSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(CoInitializeSequences, GiveTheDocumentedResults) {
    const SequenceCase& c = GetParam();
    // Each step's result goes back through a vector; the thread leaves COM as it found it.
    std::vector<HRESULT> got(c.steps.size(), S_OK);
    run_on_new_thread([&] {
        int balance = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].call == Call::Init) {
                got[i] = CoInitializeEx(nullptr, c.steps[i].flags);
                // S_FALSE is a success too and needs its own uninitialise; a refused change does
                // not. CountsMustAllBeUndone goes 1, 2, 1 and stays at 1 when refused, so one
                // closing call is left.
                if (SUCCEEDED(got[i])) ++balance;
            } else {
                CoUninitialize();
                --balance;
            }
        }
        for (; balance > 0; --balance) CoUninitialize();
        return DWORD{0};
    });
    for (size_t i = 0; i < c.steps.size(); ++i) {
        if (c.steps[i].call == Call::Init) {
            EXPECT_EQ(hr_text(got[i]), hr_text(c.steps[i].expected)) << "step " << i;
        }
    }
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Apartments, CoInitializeSequences,
    ::testing::Values(
        SequenceCase{"FirstStaThenAgain", {init(STA, S_OK), init(STA, S_FALSE), init(STA, S_FALSE)}},
        SequenceCase{"FirstMtaThenAgain", {init(MTA, S_OK), init(MTA | COINIT_DISABLE_OLE1DDE, S_FALSE)}},
        SequenceCase{"StaThenMta", {init(STA, S_OK), init(MTA, RPC_E_CHANGED_MODE)}},
        SequenceCase{"MtaThenSta", {init(MTA, S_OK), init(STA, RPC_E_CHANGED_MODE)}},
        // A refused change adds no count: one uninitialise ends the apartment.
        SequenceCase{"ChangedModeNeedsNoUninit", {init(STA, S_OK), init(MTA, RPC_E_CHANGED_MODE), uninit(), init(MTA, S_OK)}},
        SequenceCase{"CountsMustAllBeUndone", {init(STA, S_OK), init(STA, S_FALSE), uninit(), init(MTA, RPC_E_CHANGED_MODE)}},
        SequenceCase{"OptionFlagsAloneAreMultithreaded",
                     {init(COINIT_DISABLE_OLE1DDE, S_OK), init(COINIT_SPEED_OVER_MEMORY, S_FALSE), init(STA, RPC_E_CHANGED_MODE)}},
        SequenceCase{"StaWithOptions", {init(STA | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY, S_OK), init(STA, S_FALSE)}},
#if !defined(_WIN32)
        // Windows refuses flags it does not define (the worker's probe relies on it); Wine takes them.
        SequenceCase{"UndefinedFlagsAreRejected", {init(101, E_INVALIDARG), init(0x10 | STA, E_INVALIDARG), init(STA, S_OK)}},
#endif
        SequenceCase{"UninitWithoutInitIsHarmless", {uninit(), uninit(), init(MTA, S_OK)}}),
    [](const ::testing::TestParamInfo<SequenceCase>& c) { return std::string(c.param.name); });

// CoInitialize takes no flags; that it chose the apartment-threaded model shows in the refusal of
// the multithreaded one after it.
TEST(CoInitialize, IsApartmentThreadedAndRejectsReserved) {
    std::vector<HRESULT> got(3);
    run_on_new_thread([&] {
        got[0] = CoInitialize(nullptr);
        got[1] = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        int reserved = 0;
        // Asks for the model already in force, so a refusal can only be due to the reserved
        // pointer.
        got[2] = CoInitializeEx(&reserved, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(got[0])) CoUninitialize();
        // Needed where the reserved pointer is ignored and the call has added a count.
        if (SUCCEEDED(got[2])) CoUninitialize();
        return DWORD{0};
    });
    EXPECT_EQ(hr_text(got[0]), hr_text(S_OK));
    EXPECT_EQ(hr_text(got[1]), hr_text(RPC_E_CHANGED_MODE));
#if !defined(_WIN32)
    // The reserved pointer must be null on Windows; Wine ignores it.
    EXPECT_EQ(hr_text(got[2]), hr_text(E_INVALIDARG));
#endif
}

// The worker thread's probe: the first model that succeeds, undone again.
TEST(CoInitialize, ProbeOrderFindsApartmentThreadedFirst) {
    DWORD mode = run_on_new_thread([] {
        for (DWORD candidate : {DWORD{COINIT_APARTMENTTHREADED}, DWORD{COINIT_MULTITHREADED},
                                DWORD{COINIT_DISABLE_OLE1DDE}, DWORD{COINIT_SPEED_OVER_MEMORY}}) {
            if (SUCCEEDED(CoInitializeEx(nullptr, candidate))) {
                // Undone at once, so the probe leaves no apartment behind on the thread.
                CoUninitialize();
                return candidate;
            }
        }
        // Equals none of the candidates, so the check fails if no model succeeded.
        return DWORD{101};
    });
    EXPECT_EQ(mode, static_cast<DWORD>(COINIT_APARTMENTTHREADED));
}

// Relies on no other thread holding the multithreaded apartment at that moment, as the new thread
// would then belong to it and activation could succeed.
TEST(CoInitialize, ActivationNeedsAnApartment) {
    const auto got = static_cast<HRESULT>(run_on_new_thread([] {
        void* object = reinterpret_cast<void*>(1);
        HRESULT hr = CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
        // A pointer that was not cleared turns the result into E_UNEXPECTED, so the one comparison
        // below checks both.
        return static_cast<DWORD>(object == nullptr ? hr : E_UNEXPECTED);
    }));
    EXPECT_EQ(hr_text(got), hr_text(CO_E_NOTINITIALIZED));
}

}  // namespace
}  // namespace qarn::test
