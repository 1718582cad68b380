// CPersistStream: the "%011d " UTF-16 version framing, round trips, damaged framing, the dirty flag.
#include <gtest/gtest.h>
#include <platform/comptr.h>
#include <platform/wtext.h>
#include <strmbase/strmbase.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An object that persists one DWORD after the framing.
class CPersistedValue final : public CPersistStream {
public:
    CPersistedValue() : CPersistStream(nullptr, nullptr) {}

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Objects of this class live on the stack, so the count is a constant and Release never
    // deletes.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        *pClassID = GUID_NULL;
        return S_OK;
    }

    // Writes the value in memory order, so 0x11223344 is stored as the bytes 44 33 22 11.
    HRESULT WriteToStream(IStream* stream) override { return stream->Write(&value, sizeof(value), nullptr); }
    // Counts the call before anything can fail, so a test can tell that Load stopped at the
    // framing. The version is copied from the base class, which must have parsed it before calling
    // this.
    HRESULT ReadFromStream(IStream* stream) override {
        ++reads;
        loadedVersion = mPS_dwFileVersion;
        ULONG got = 0;
        RETURN_IF_FAILED(stream->Read(&value, sizeof(value), &got));
        // A short read need not be a failure code, so the byte count decides.
        return got == sizeof(value) ? S_OK : E_FAIL;
    }
    // Covers the payload only; GetSizeMax adds the 24 bytes of framing.
    int SizeMax() override { return sizeof(DWORD); }
    DWORD GetSoftwareVersion() override { return version; }

    DWORD value = 0;
    DWORD version = 0;
    // Differs from the versions used in the round trips, so a match there proves that Load
    // supplied the value.
    DWORD loadedVersion = 0xFFFFFFFF;
    int reads = 0;
};

// TRUE ties the memory to the stream, so releasing the last stream reference frees it.
qarn::com_ptr<IStream> NewStream() {
    qarn::com_ptr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
    return stream;
}

// Returns void because ASSERT_EQ needs that; a failure leaves this function but not the calling
// test.
void Rewind(IStream* stream) {
    LARGE_INTEGER zero{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
}

// Reads at most 256 bytes from the start, well above the 28 written here. The position is left
// behind the data, so a caller has to rewind before loading.
std::vector<BYTE> Contents(IStream* stream) {
    Rewind(stream);
    std::vector<BYTE> bytes(256);
    ULONG got = 0;
    EXPECT_TRUE(SUCCEEDED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got)));
    bytes.resize(got);
    return bytes;
}

// The text as UTF-16LE bytes, the way the framing is stored.
std::vector<BYTE> Utf16(const std::string& text) {
    // Works for ASCII text only, since the high byte of each unit is set to zero.
    std::vector<BYTE> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<BYTE>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// Eleven digits and a space are 12 UTF-16 units, or 24 bytes; the DWORD follows in little-endian
// order, for 28 bytes in all.
TEST(CPersistStreamTest, VersionZeroIsTwentyFourBytesOfText) {
    qarn::com_ptr<IStream> stream = NewStream();
    CPersistedValue object;
    object.value = 0x11223344;
    ASSERT_EQ(object.Save(stream.get(), TRUE), S_OK);
    std::vector<BYTE> expected = Utf16("00000000000 ");
    ASSERT_EQ(expected.size(), 24u);
    for (BYTE b : {BYTE(0x44), BYTE(0x33), BYTE(0x22), BYTE(0x11)}) expected.push_back(b);
    EXPECT_EQ(Contents(stream.get()), expected);

    ULARGE_INTEGER size{};
    ASSERT_EQ(object.GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 24u + sizeof(DWORD));
}

TEST(CPersistStreamTest, RoundTripsCarryTheVersion) {
    struct Case {
        DWORD version;
        const char* text;
    };
    // The version is printed as a signed number and the sign takes one of the eleven places:
    // 0xFFFFFFFB is written as -0000000005 and must load as the same DWORD.
    const Case cases[] = {{0, "00000000000 "},
                          {7, "00000000007 "},
                          {2147483647u, "02147483647 "},
                          {static_cast<DWORD>(-5), "-0000000005 "}};
    for (const Case& c : cases) {
        qarn::com_ptr<IStream> stream = NewStream();
        CPersistedValue saved;
        saved.version = c.version;
        // Gives each row its own payload. For -5 the unsigned sum wraps to 0xCAFDFFFB.
        saved.value = 0xCAFE0000u + c.version;
        ASSERT_EQ(saved.Save(stream.get(), TRUE), S_OK);
        const std::vector<BYTE> bytes = Contents(stream.get());
        const std::vector<BYTE> framing = Utf16(c.text);
        // std::equal takes its length from framing alone, so a shorter stream must be ruled out
        // first.
        ASSERT_GE(bytes.size(), framing.size());
        EXPECT_TRUE(std::equal(framing.begin(), framing.end(), bytes.begin())) << c.text;

        Rewind(stream.get());
        CPersistedValue loaded;
        ASSERT_EQ(loaded.Load(stream.get()), S_OK) << c.text;
        EXPECT_EQ(loaded.loadedVersion, c.version);
        EXPECT_EQ(loaded.value, saved.value);
    }
}

TEST(CPersistStreamTest, DamagedFramingIsRefusedBeforeTheData) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        HRESULT expected;
    };
    // Has the right length of 24 bytes, so the length check passes; but two '0' bytes make the
    // unit 0x3030, which is no digit.
    std::vector<BYTE> narrow(24, '0');  // 8-bit text instead of UTF-16
    narrow[11] = ' ';
    // Fewer than 24 bytes count as too short: ten characters give 20. Rows of full length must
    // fail on content: a digit where the space belongs, a sign without digits or in the wrong
    // place, or 99999999999, which does not fit 32 bits.
    const Case cases[] = {
        {"empty", {}, VFW_E_FILE_TOO_SHORT},
        {"cut short", Utf16("0000000000"), VFW_E_FILE_TOO_SHORT},
        {"letter", Utf16("00000000x00 "), VFW_E_INVALID_FILE_FORMAT},
        {"no space", Utf16("000000000000"), VFW_E_INVALID_FILE_FORMAT},
        {"sign only", Utf16("-           "), VFW_E_INVALID_FILE_FORMAT},
        {"too large", Utf16("99999999999 "), VFW_E_INVALID_FILE_FORMAT},
        {"inner minus", Utf16("000-0000000 "), VFW_E_INVALID_FILE_FORMAT},
        {"narrow text", narrow, VFW_E_INVALID_FILE_FORMAT},
    };
    for (const Case& c : cases) {
        qarn::com_ptr<IStream> stream = NewStream();
        if (!c.bytes.empty()) {
            ASSERT_EQ(stream->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), nullptr), S_OK);
        }
        Rewind(stream.get());
        CPersistedValue object;
        EXPECT_EQ(object.Load(stream.get()), c.expected) << c.what;
        // Framing that is refused must never reach ReadFromStream, or an object would take its
        // data from the wrong position.
        EXPECT_EQ(object.reads, 0) << c.what;
    }
}

TEST(CPersistStreamTest, DirtyFlag) {
    qarn::com_ptr<IStream> stream = NewStream();
    CPersistedValue object;
    EXPECT_EQ(object.IsDirty(), S_FALSE);
    object.SetDirty(TRUE);
    EXPECT_EQ(object.IsDirty(), S_OK);
    // The second argument decides whether saving clears the flag: FALSE leaves the object dirty,
    // TRUE marks it unchanged.
    ASSERT_EQ(object.Save(stream.get(), FALSE), S_OK);
    EXPECT_EQ(object.IsDirty(), S_OK) << "a save that keeps the flag";
    ASSERT_EQ(object.Save(stream.get(), TRUE), S_OK);
    EXPECT_EQ(object.IsDirty(), S_FALSE);
    EXPECT_EQ(object.Save(nullptr, TRUE), E_POINTER);
    EXPECT_EQ(object.Load(nullptr), E_POINTER);
}

}  // namespace
