/*
 * Tests the samples that CreateSampleFromMediaSample and CreateSampleFromBuffer make: their bytes
 * and capacity, times, flags, interfaces and failure codes. The MuxerSample fixture counts live
 * objects before and after each test, so a leaked sample fails the test that leaked it, and the
 * parameterised fixtures inherit this check. FakeMediaSample supplies the input and can be told to
 * fail in chosen ways. Samples are held in com_ptr, except where a test needs to see what a
 * factory does with a raw out pointer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <muxer/CEMBaseMuxerInputSample.h>
#include <platform/comptr.h>
#include <strmbase/CBaseObject.h>
#include <testfakes/FakeMediaSample.h>

#include <numeric>

using qarn::com_ptr;
using testfakes::FakeMediaSample;

namespace {

// Counts up from 7 and wraps from 255 to 0, so neighbouring bytes differ and a copy shifted by one
// byte does not compare equal.
std::vector<BYTE> Ramp(size_t n) {
    std::vector<BYTE> v(n);
    std::iota(v.begin(), v.end(), BYTE(7));
    return v;
}

// Returns a copy that stays valid after the sample is released. The sample must not be null.
std::vector<BYTE> BytesOf(IEMBaseMuxerSample* s) {
    return std::vector<BYTE>(s->GetPointer(), s->GetPointer() + s->GetActualDataLength());
}

class MuxerSample : public ::testing::Test {
protected:
    // Every sample a test makes is gone when it ends.
    void SetUp() override { objectsBefore_ = CBaseObject::ObjectsActive(); }
    // Locals of the test body are destroyed before TearDown runs, so a com_ptr needs no reset by
    // hand, while a raw pointer must be released in the test.
    void TearDown() override { EXPECT_EQ(objectsBefore_, CBaseObject::ObjectsActive()); }
    LONG objectsBefore_ = 0;
};

struct CapacityCase {
    LONG length;
    LONG capacity;
};

// MuxerSample already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class MuxerSampleCapacity : public MuxerSample, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(MuxerSampleCapacity, CopiesTheBytesIntoWholeMultiplesOf128WithSpareRoom) {
    const auto [length, capacity] = GetParam();
    FakeMediaSample media(Ramp(static_cast<size_t>(length)));
    com_ptr<IEMBaseMuxerSample> sample;
    ASSERT_EQ(S_OK, CreateSampleFromMediaSample(&media, sample.put(), 3, &MEDIATYPE_Video, false));
    EXPECT_EQ(capacity, sample->GetSize());
    EXPECT_EQ(length, sample->GetActualDataLength());
    // Holds for length 0 too: a sample made from an empty media sample still gets a 128-byte
    // buffer.
    EXPECT_TRUE(sample->HasData());
    EXPECT_EQ(media.data, BytesOf(sample.get()));
    EXPECT_NE(media.data.data(), sample->GetPointer());

    com_ptr<IEMBaseMuxerSample> fromBuffer;
    // Length 0 is left out because CreateSampleFromBuffer then gives a sample without a buffer, or
    // fails if a pointer comes with it.
    if (length > 0) {
        ASSERT_EQ(S_OK, CreateSampleFromBuffer(length, media.data.data(), fromBuffer.put(), 0, 1, 3,
                                               &MEDIATYPE_Audio));
        EXPECT_EQ(capacity, fromBuffer->GetSize());
        EXPECT_EQ(media.data, BytesOf(fromBuffer.get()));
    }
}

// The capacity is (length / 128 + 1) * 128 in whole numbers, so at least one byte is spare: 127
// gives 128, while 128 gives 256.
INSTANTIATE_TEST_SUITE_P(Lengths, MuxerSampleCapacity,
                         ::testing::Values(CapacityCase{0, 128}, CapacityCase{1, 128}, CapacityCase{100, 128},
                                           CapacityCase{127, 128}, CapacityCase{128, 256},
                                           CapacityCase{129, 256}, CapacityCase{1 << 20, (1 << 20) + 128}));

struct TimeCase {
    const char* name;
    HRESULT status;
    REFERENCE_TIME start, stop;
    REFERENCE_TIME expectedStart, expectedStop;
};

class MuxerSampleTimes : public MuxerSample, public ::testing::WithParamInterface<TimeCase> {};

// Creating the sample succeeds for each status, even when no time is set; the status is kept for
// the caller to ask.
TEST_P(MuxerSampleTimes, TimeStatusIsWhatGetTimeReturned) {
    const TimeCase& c = GetParam();
    FakeMediaSample media(Ramp(10));
    media.timeStatus = c.status;
    media.start = c.start;
    media.stop = c.stop;
    com_ptr<IEMBaseMuxerSample> sample;
    ASSERT_EQ(S_OK, CreateSampleFromMediaSample(&media, sample.put(), 0, &MEDIATYPE_Audio, false));
    EXPECT_EQ(c.status, sample->GetTimeStatus());
    EXPECT_EQ(c.expectedStart, sample->GetStartTime());
    EXPECT_EQ(c.expectedStop, sample->GetStopTime());
}

// Without a stop time the stop becomes start + 1, here 5001. Without any time both read 0, and the
// 123 and 456 left in the media sample are ignored.
INSTANTIATE_TEST_SUITE_P(Statuses, MuxerSampleTimes,
                         ::testing::Values(TimeCase{"Both", S_OK, 1000, 2000, 1000, 2000},
                                           TimeCase{"NoStop", VFW_S_NO_STOP_TIME, 5000, 0, 5000, 5001},
                                           TimeCase{"NotSet", VFW_E_SAMPLE_TIME_NOT_SET, 123, 456, 0, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(MuxerSample, FlagsStreamAndMajorTypeComeFromTheMediaSampleAndInput) {
    FakeMediaSample media(Ramp(4));
    media.sync = true;
    media.preroll = true;
    media.discontinuity = true;
    com_ptr<IEMBaseMuxerSample> sample;
    ASSERT_EQ(S_OK, CreateSampleFromMediaSample(&media, sample.put(), 42, &MEDIATYPE_Audio, true));
    EXPECT_TRUE(sample->IsSyncPoint());
    EXPECT_TRUE(sample->IsPreroll());
    EXPECT_TRUE(sample->IsDiscontinuity());
    EXPECT_EQ(42, sample->GetStreamId());
    EXPECT_TRUE(sample->IsAudio());
    EXPECT_FALSE(sample->IsVideo());
    EXPECT_EQ(sample->IsAudio(), sample->IsMajorType(MEDIATYPE_Audio));
    EXPECT_FALSE(sample->IsMajorType(MEDIATYPE_Video));

    // The same media sample with its flags cleared gives a sample with none set, so each flag is
    // read anew for every sample.
    media.sync = media.preroll = media.discontinuity = false;
    ASSERT_EQ(S_OK, CreateSampleFromMediaSample(&media, sample.put(), 1, &MEDIATYPE_Video, false));
    EXPECT_FALSE(sample->IsSyncPoint());
    EXPECT_FALSE(sample->IsPreroll());
    EXPECT_FALSE(sample->IsDiscontinuity());
    EXPECT_TRUE(sample->IsVideo());
    // The media sample's reference count is untouched: the muxer never keeps it.
    EXPECT_EQ(1u, media.refs.load());
}

TEST_F(MuxerSample, ExtendedInterfaceIsRefusedBecauseNothingSetsItsValues) {
    FakeMediaSample media(Ramp(4));
    com_ptr<IEMBaseMuxerSample> sample;
    ASSERT_EQ(S_OK, CreateSampleFromMediaSample(&media, sample.put(), 0, &MEDIATYPE_Audio, false));
    // Starts non-null, so the null seen afterwards shows that the refused query cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, sample->QueryInterface(IID_IEMBaseMuxerSample2, &p));
    EXPECT_EQ(nullptr, p);
    com_ptr<IUnknown> unknown;
    ASSERT_EQ(S_OK, sample->QueryInterface(IID_IUnknown, unknown.put_void()));
    com_ptr<IEMBaseMuxerSample> again;
    ASSERT_EQ(S_OK, sample->QueryInterface(IID_IEMBaseMuxerSample, again.put_void()));
    EXPECT_EQ(sample.get(), again.get());

    com_ptr<IEMBaseMuxerSample> fromBuffer;
    // The buffer factory takes a null major type, which CreateSampleFromMediaSample refuses with
    // E_INVALIDARG.
    ASSERT_EQ(S_OK, CreateSampleFromBuffer(0, nullptr, fromBuffer.put(), 0, 0, 0, nullptr));
    EXPECT_EQ(E_NOINTERFACE, fromBuffer->QueryInterface(IID_IEMBaseMuxerSample2, &p));
}

TEST_F(MuxerSample, FromMediaSampleFailures) {
    FakeMediaSample media(Ramp(4));
    com_ptr<IEMBaseMuxerSample> sample;
    EXPECT_EQ(E_FAIL, CreateSampleFromMediaSample(nullptr, sample.put(), 0, &MEDIATYPE_Audio, false));
    EXPECT_EQ(E_INVALIDARG, CreateSampleFromMediaSample(&media, sample.put(), 0, nullptr, false));
    // An error from the media sample's GetPointer comes back unchanged, while a success that
    // yields a null pointer turns into E_POINTER.
    media.pointerResult = E_UNEXPECTED;
    EXPECT_EQ(E_UNEXPECTED, CreateSampleFromMediaSample(&media, sample.put(), 0, &MEDIATYPE_Audio, false));
    media.pointerResult = S_OK;
    media.nullPointer = true;
    EXPECT_EQ(E_POINTER, CreateSampleFromMediaSample(&media, sample.put(), 0, &MEDIATYPE_Audio, false));
    EXPECT_EQ(nullptr, sample.get());
}

TEST_F(MuxerSample, FromMediaSampleReleasesWhatTheOutPointerHeld) {
    FakeMediaSample media(Ramp(4));
    // A raw pointer keeps com_ptr out of the test, so the factory alone can release the first
    // sample.
    IEMBaseMuxerSample* raw = nullptr;
    ASSERT_EQ(S_OK, CreateSampleFromMediaSample(&media, &raw, 0, &MEDIATYPE_Audio, false));
    const LONG live = CBaseObject::ObjectsActive();
    // One sample goes and one comes, so the live count stays the same. The out pointer must
    // therefore be null or own a reference on entry; an uninitialised one would be released.
    ASSERT_EQ(S_OK, CreateSampleFromMediaSample(&media, &raw, 1, &MEDIATYPE_Audio, false));
    EXPECT_EQ(live, CBaseObject::ObjectsActive());
    EXPECT_EQ(1, raw->GetStreamId());
    // Gives back the last reference, without which the count in TearDown would not match.
    raw->Release();
}

TEST_F(MuxerSample, FromBufferIsASyncPointWithTimesCheckedForOrder) {
    const auto bytes = Ramp(50);
    com_ptr<IEMBaseMuxerSample> sample;
    ASSERT_EQ(S_OK, CreateSampleFromBuffer(50, bytes.data(), sample.put(), 100, 200, 9, &MEDIATYPE_Audio));
    EXPECT_TRUE(sample->IsSyncPoint());
    EXPECT_FALSE(sample->IsPreroll());
    EXPECT_FALSE(sample->IsDiscontinuity());
    EXPECT_EQ(S_OK, sample->GetTimeStatus());
    EXPECT_EQ(100, sample->GetStartTime());
    EXPECT_EQ(200, sample->GetStopTime());
    EXPECT_EQ(bytes, BytesOf(sample.get()));

    // Start after stop does not fail the call; it shows in the time status alone. Equal times, as
    // in the next call, count as ordered.
    ASSERT_EQ(S_OK, CreateSampleFromBuffer(50, bytes.data(), sample.put(), 200, 100, 9, &MEDIATYPE_Audio));
    EXPECT_EQ(E_NOTIMPL, sample->GetTimeStatus());
    ASSERT_EQ(S_OK, CreateSampleFromBuffer(50, bytes.data(), sample.put(), 100, 100, 9, nullptr));
    EXPECT_EQ(S_OK, sample->GetTimeStatus());
    // A null major type is stored as GUID_NULL.
    EXPECT_TRUE(sample->IsMajorType(GUID_NULL));
}

TEST_F(MuxerSample, FromBufferWithoutDataHasNoBufferAndMismatchesFail) {
    const BYTE one = 1;
    com_ptr<IEMBaseMuxerSample> sample;
    ASSERT_EQ(S_OK, CreateSampleFromBuffer(0, nullptr, sample.put(), 0, 10, 0, &MEDIATYPE_Audio));
    EXPECT_FALSE(sample->HasData());
    EXPECT_EQ(nullptr, sample->GetPointer());
    EXPECT_EQ(0, sample->GetSize());
    // The times 0 and 10 are in order, yet a sample without data reports no valid time status.
    EXPECT_EQ(E_NOTIMPL, sample->GetTimeStatus());

    com_ptr<IEMBaseMuxerSample> failed;
    // Length and pointer must agree: a length without a pointer fails, and so does a pointer with
    // length 0. The out pointer stays null in both cases.
    EXPECT_EQ(E_FAIL, CreateSampleFromBuffer(5, nullptr, failed.put(), 0, 10, 0, &MEDIATYPE_Audio));
    EXPECT_EQ(E_FAIL, CreateSampleFromBuffer(0, &one, failed.put(), 0, 10, 0, &MEDIATYPE_Audio));
    EXPECT_EQ(nullptr, failed.get());
}

}  // namespace
