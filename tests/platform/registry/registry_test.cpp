// Registry behaviour as Windows documents it. The same program runs under Wine, where the real
// registry answers, so every expectation here is checked against it; the few places where Wine
// itself differs from Windows are marked.
#include <gtest/gtest.h>
#include <platform/windows.h>
#include <platform/wtext.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Relative to HKEY_CURRENT_USER. Tests remove only their own key below this one, so this key
// itself stays behind after a run.
constexpr const WCHAR* kTestRoot = WSTR("Software\\QarnTest");

// N comes from the array type and counts the literal's terminator, so nulls inside the text do not
// cut it short: "first\0second\0" gives 5+1+6+1 characters plus the implicit terminator, 14 in
// all, which ends the list with the double null a REG_MULTI_SZ needs.
template <size_t N>
Bytes wide_bytes(const WCHAR (&s)[N]) {
    const auto* p = reinterpret_cast<const BYTE*>(s);
    return Bytes(p, p + N * sizeof(WCHAR));
}

// Lowest byte first, the order in which a REG_DWORD is stored: 0xDEADBEEF becomes EF BE AD DE.
Bytes dword_bytes(DWORD v) {
    return Bytes{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
}

// Stops at the first null, so it suits names and terminated text, not raw value data. The UTF-8
// result can be compared with plain literals and printed in failure messages.
std::string narrow(const WCHAR* s) {
    return qarn::to_utf8(qarn::wstring_view(s, qarn::wlen(s)));
}

// Each test works below its own key, HKCU\Software\QarnTest\<test>, removed before and after.
class Registry : public ::testing::Test {
protected:
    // An interrupted run may have left the key behind, so it is deleted first; the result is
    // ignored because the key is normally absent. The disposition check then proves that the test
    // starts from an empty key. If the ASSERT fails, gtest skips the test body but still calls
    // TearDown.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = qarn::wstring(kTestRoot) + WSTR("\\") + qarn::from_utf8(info->name());
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key_.put(), &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    }
    void TearDown() override {
        // The fixture's handle goes first, so that the tree is not deleted while the fixture still
        // holds its root open.
        key_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }

    HKEY key() const { return key_.get(); }
    const WCHAR* path() const { return path_.c_str(); }

    // Checks the status against the expected one and returns the holder either way, so a caller
    // expecting an error simply ignores the result. It uses EXPECT because a fatal ASSERT can only
    // be used in a function returning void.
    qarn::unique_hkey open(const WCHAR* sub, REGSAM sam, LONG expected = ERROR_SUCCESS) {
        qarn::unique_hkey k;
        EXPECT_EQ(RegOpenKeyExW(key(), sub, 0, sam, k.put()), expected) << narrow(sub);
        return k;
    }
    // A null parent means the fixture's own key. Missing keys along a path such as "a\\b\\c" are
    // made as well, and callers that only need the key to exist drop the returned handle.
    qarn::unique_hkey create(const WCHAR* sub, HKEY parent = nullptr) {
        qarn::unique_hkey k;
        EXPECT_EQ(RegCreateKeyExW(parent ? parent : key(), sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  k.put(), nullptr),
                  ERROR_SUCCESS)
            << narrow(sub);
        return k;
    }
    // A fatal failure here returns from this helper only; the calling test carries on and fails at
    // its next check. An empty vector may pass a null pointer with size 0, which the API accepts.
    static void set(HKEY k, const WCHAR* name, DWORD type, const Bytes& data) {
        ASSERT_EQ(RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    // Asks for the size first, then fetches the data into a buffer of exactly that size. When the
    // first call fails, data is left untouched and the status is returned as it is. For an empty
    // value the second call may get a null buffer too, and so is just another size query that
    // yields 0.
    static LONG query(HKEY k, const WCHAR* name, DWORD& type, Bytes& data) {
        DWORD size = 0;
        LONG status = RegQueryValueExW(k, name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) return status;
        // The filler makes bytes that the second call reports but does not write show up as 0xCC
        // instead of plausible zeros.
        data.assign(size, 0xCC);
        status = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
        // Trust the length the second call reports, so that a comparison with the expected bytes
        // checks the length too.
        data.resize(size);
        return status;
    }

private:
    qarn::wstring path_;
    qarn::unique_hkey key_;
};

// The label serves both as the value's name in the registry and as the trace text on failure, so
// labels must differ: two equal ones would write to the same value.
struct TypedValue {
    const char* label;
    DWORD type;
    Bytes data;
};

// The odd entries matter most: a REG_SZ of four bytes with no terminator, empty data, and a
// REG_NONE of three bytes must all come back byte for byte, with nothing added, trimmed or checked
// against the type.
std::vector<TypedValue> every_type() {
    return {
        {"REG_SZ", REG_SZ, wide_bytes(WSTR("C:\\Program Files\\\"quoted\" = text"))},
        {"REG_SZ empty", REG_SZ, wide_bytes(WSTR(""))},
        {"REG_SZ without terminator", REG_SZ, Bytes{'a', 0, 'b', 0}},
        {"REG_SZ with line break", REG_SZ, wide_bytes(WSTR("one\r\ntwo"))},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, wide_bytes(WSTR("%SystemRoot%\\system32"))},
        {"REG_DWORD", REG_DWORD, dword_bytes(0xDEADBEEF)},
        {"REG_DWORD zero", REG_DWORD, dword_bytes(0)},
        {"REG_BINARY", REG_BINARY,
         Bytes{0x00, 0xFF, 0x10, 0x7F, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
               0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13,
               0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}},
        {"REG_BINARY empty", REG_BINARY, Bytes{}},
        {"REG_MULTI_SZ", REG_MULTI_SZ, wide_bytes(WSTR("first\0second\0"))},
        {"REG_QWORD", REG_QWORD, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
        {"REG_NONE", REG_NONE, Bytes{9, 8, 7}},
    };
}

TEST_F(Registry, EveryValueTypeSurvivesReopening) {
    const auto cases = every_type();
    {
        // The inner scope ends the writing handle's life before the key is opened again, so the
        // values are read back through a fresh, read-only handle.
        auto k = create(WSTR("types"));
        for (size_t i = 0; i < cases.size(); ++i)
            set(k.get(), qarn::from_utf8(cases[i].label).c_str(), cases[i].type, cases[i].data);
    }
    auto k = open(WSTR("types"), KEY_READ);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts as a type that is not in the table, so a call that leaves it unset cannot pass.
        DWORD type = 0xFFFF;
        Bytes data;
        ASSERT_EQ(query(k.get(), qarn::from_utf8(c.label).c_str(), type, data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
}

// A null name and an empty name must reach the same value, so the test writes through one and
// reads through the other, in both directions.
TEST_F(Registry, DefaultValueIsTheUnnamedOne) {
    DWORD type;
    Bytes data;
    EXPECT_EQ(query(key(), nullptr, type, data), ERROR_FILE_NOT_FOUND);
    set(key(), nullptr, REG_SZ, wide_bytes(WSTR("default")));
    ASSERT_EQ(query(key(), WSTR(""), type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, wide_bytes(WSTR("default")));
    set(key(), WSTR(""), REG_DWORD, dword_bytes(7));
    // The second write replaced the type along with the data: the REG_SZ is now a REG_DWORD.
    ASSERT_EQ(query(key(), nullptr, type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(RegDeleteValueW(key(), nullptr), ERROR_SUCCESS);
    EXPECT_EQ(query(key(), nullptr, type, data), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, QueryReportsTheSizeItNeeds) {
    // 12 characters and a terminator make 26 bytes, the size that each query below has to report.
    const Bytes text = wide_bytes(WSTR("twelve chars"));
    set(key(), WSTR("s"), REG_SZ, text);

    DWORD type = 0, size = 0;
    // With no buffer, asking for the size is a success, not ERROR_MORE_DATA; the query helper
    // relies on this.
    EXPECT_EQ(RegQueryValueExW(key(), WSTR("s"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, text.size());

    BYTE small[4];
    size = sizeof small;
    // Cleared so that the REG_SZ seen below must come from the failing call: even with too small a
    // buffer, both the type and the needed size are reported.
    type = 0;
    EXPECT_EQ(RegQueryValueExW(key(), WSTR("s"), nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, text.size());
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // A buffer of exactly 26 bytes is enough; no spare room is required.
    Bytes exact(text.size());
    size = static_cast<DWORD>(exact.size());
    EXPECT_EQ(RegQueryValueExW(key(), WSTR("s"), nullptr, nullptr, exact.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(exact, text);

    // Only the type, or only whether it exists.
    EXPECT_EQ(RegQueryValueExW(key(), WSTR("s"), nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    // A data buffer without a size pointer is refused, since its capacity would be unknown. The
    // reserved argument in the call after it must be null.
    EXPECT_EQ(RegQueryValueExW(key(), WSTR("s"), nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExW(key(), WSTR("s"), &reserved, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, MissingKeysAndValuesAreFileNotFound) {
    DWORD type;
    Bytes data;
    EXPECT_EQ(query(key(), WSTR("absent"), type, data), ERROR_FILE_NOT_FOUND);
    // Any non-null value will do here; it is what lets the null check below prove that the failed
    // open wrote to the handle.
    HKEY k = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(1));
    EXPECT_EQ(RegOpenKeyExW(key(), WSTR("absent\\deeper"), 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, nullptr);  // the out handle is cleared on failure
    EXPECT_EQ(RegDeleteValueW(key(), WSTR("absent")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(key(), WSTR("absent")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(key(), WSTR("absent")), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
    create(WSTR("Mixed\\Case"));
    // Both parts of the path are spelled differently from the creation, so the lookup must ignore
    // case at every level.
    auto k = open(WSTR("MIXED\\case"), KEY_ALL_ACCESS);
    set(k.get(), WSTR("Value"), REG_DWORD, dword_bytes(1));
    set(k.get(), WSTR("VALUE"), REG_DWORD, dword_bytes(2));  // the same value

    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);
    DWORD type;
    Bytes data;
    ASSERT_EQ(query(k.get(), WSTR("vAlUe"), type, data), ERROR_SUCCESS);
    // The second write wins the data, while the name keeps the spelling of the first, as the
    // enumeration below shows.
    EXPECT_EQ(data, dword_bytes(2));

    WCHAR name[32];
    DWORD cch = 32;
    // Enumeration gives the direct subkeys by their last name only, so index 0 is "Mixed" and not
    // "Mixed\\Case".
    ASSERT_EQ(RegEnumKeyExW(key(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(narrow(name), "Mixed");
    cch = 32;
    ASSERT_EQ(RegEnumValueW(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(narrow(name), "Value");
}

TEST_F(Registry, CreateReportsWhetherTheKeyIsNew) {
    DWORD disposition = 0;
    qarn::unique_hkey k;
    ASSERT_EQ(RegCreateKeyExW(key(), WSTR("a\\b\\c"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(),
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The same path in other case must be found, not made again, even when only KEY_READ is asked
    // for.
    ASSERT_EQ(
        RegCreateKeyExW(key(), WSTR("A\\B\\C"), 0, nullptr, 0, KEY_READ, nullptr, k.put(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    open(WSTR("a\\b"), KEY_READ);    // the keys between were made too
    open(WSTR("a\\b\\"), KEY_READ);  // a trailing backslash names the same key
    open(WSTR("\\a"), KEY_READ, ERROR_BAD_PATHNAME);
}

TEST_F(Registry, SubkeysEnumerateInNameOrderIgnoringCase) {
    // Made out of order on purpose. A plain comparison of character codes would put "Bravo" and
    // "Charlie" before "alpha", and "alpha" must precede "alpha2" as its prefix.
    for (const WCHAR* n : {WSTR("delta"), WSTR("Bravo"), WSTR("alpha"), WSTR("Charlie"), WSTR("alpha2")})
        create(n);
    std::vector<std::string> seen;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        // The count goes in as the buffer's capacity and comes out as the name's length, so it
        // must be set again for each call.
        DWORD cch = 64;
        const LONG status = RegEnumKeyExW(key(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // Any status other than success or the end of the list leaves the test here, which keeps
        // the loop from running on forever.
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(cch, qarn::wlen(name));
        seen.push_back(narrow(name));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "alpha2", "Bravo", "Charlie", "delta"}));

    // A buffer that cannot hold the name and its terminator.
    WCHAR name[8];
    DWORD cch = 5;  // "alpha" needs 6
    EXPECT_EQ(RegEnumKeyExW(key(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 6;
    EXPECT_EQ(RegEnumKeyExW(key(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Capacity includes the terminator and the returned length does not: 6 in, 5 out.
    EXPECT_EQ(cch, 5u);
}

TEST_F(Registry, ValuesEnumerateEachOnceWithTheirData) {
    const WCHAR* names[] = {WSTR("zulu"), WSTR("alpha"), WSTR("Mike"), WSTR("")};
    // Each value's data is its own index in names, so "Mike" holds 2. That lets the loop below
    // pair a name with its data whatever order the values arrive in.
    for (DWORD i = 0; i < 4; ++i) set(key(), names[i], REG_DWORD, dword_bytes(i));

    std::vector<std::string> order;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        DWORD cch = 64, type = 0, value = 0, size = sizeof value;
        const LONG status =
            RegEnumValueW(key(), i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(size, 4u);
        // The data read selects the name it was stored under; a mix-up between one entry's name
        // and another's data shows here.
        EXPECT_EQ(narrow(names[value]), narrow(name));
        order.push_back(narrow(name));
    }
    // The set comparison below would hide a duplicate, so the count is checked first. Four entries
    // and four distinct names together mean each came once.
    ASSERT_EQ(order.size(), 4u);
#if !defined(_WIN32)
    // Windows lists values in the order they were made (Wine sorts them by name).
    EXPECT_EQ(order, (std::vector<std::string>{"zulu", "alpha", "Mike", ""}));
#endif
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
              (std::set<std::string>{"zulu", "alpha", "Mike", ""}));

    // Too small for the data: the size it needs, and the name is given.
    WCHAR name[64];
    DWORD cch = 64, size = 2;
    BYTE small[2];
    EXPECT_EQ(RegEnumValueW(key(), 0, name, &cch, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    // Too small for the name (one that is not the default's empty name).
    const auto named = static_cast<DWORD>(std::find(order.begin(), order.end(), "alpha") - order.begin());
    cch = 5;
    EXPECT_EQ(RegEnumValueW(key(), named, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 6;
    EXPECT_EQ(RegEnumValueW(key(), named, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(cch, 5u);
}

TEST_F(Registry, QueryInfoCountsAndLongestNames) {
    create(WSTR("short"));
    create(WSTR("a longer subkey"));
    set(key(), WSTR("v"), REG_BINARY, Bytes(40, 1));
    set(key(), WSTR("longest name"), REG_DWORD, dword_bytes(1));
    // Name lengths are in characters without the terminator, and data in bytes: "a longer subkey"
    // has 15, "longest name" has 12, and the 40-byte binary outweighs the 4-byte number.
    DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key(), nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &values,
                               &max_name, &max_data, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 2u);
    EXPECT_EQ(max_subkey, 15u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(max_name, 12u);
    EXPECT_EQ(max_data, 40u);
}

TEST_F(Registry, DeleteKeyRefusesAKeyWithSubkeysAndDeleteTreeDoesNot) {
    auto leaf = create(WSTR("parent\\child\\leaf"));
    set(leaf.get(), WSTR("v"), REG_DWORD, dword_bytes(1));
    // Closed before the key is deleted, so that this test deals only with keys nobody holds open;
    // the next test covers a held one.
    leaf.reset();

    // "parent" still has "child" below it, so it is refused and nothing is removed.
    EXPECT_EQ(RegDeleteKeyW(key(), WSTR("parent")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(key(), WSTR("parent\\child\\leaf")), ERROR_SUCCESS);  // values do not hinder
    open(WSTR("parent\\child\\leaf"), KEY_READ, ERROR_FILE_NOT_FOUND);

    // Deleting the leaf left "parent\\child" in place, so this builds a tree with two branches and
    // two levels for the recursive delete.
    create(WSTR("parent\\child\\again"));
    create(WSTR("parent\\sibling"));
    EXPECT_EQ(RegDeleteTreeW(key(), WSTR("PARENT")), ERROR_SUCCESS);
    open(WSTR("parent"), KEY_READ, ERROR_FILE_NOT_FOUND);

    // Without a subkey name the key itself stays and loses its contents.
    create(WSTR("x\\y"));
    set(key(), WSTR("v"), REG_SZ, wide_bytes(WSTR("gone")));
    EXPECT_EQ(RegDeleteTreeW(key(), nullptr), ERROR_SUCCESS);
    // Start at a wrong count, so that the zeros below must have been written by the call.
    DWORD subkeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(key(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 0u);
    set(key(), WSTR("still usable"), REG_DWORD, dword_bytes(1));
}

TEST_F(Registry, AHandleToADeletedKeyReportsIt) {
    auto doomed = create(WSTR("doomed"));
    // An open handle does not block the deletion; it stays open but refers to a key that is gone.
    ASSERT_EQ(RegDeleteKeyW(key(), WSTR("doomed")), ERROR_SUCCESS);
    const BYTE one[4] = {1};
    EXPECT_EQ(RegSetValueExW(doomed.get(), WSTR("v"), 0, REG_DWORD, one, 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(doomed.get(), WSTR("v"), nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    // release() gives up ownership, so the holder does not close the handle a second time. Closing
    // still succeeds although the key was deleted.
    EXPECT_EQ(RegCloseKey(doomed.release()), ERROR_SUCCESS);
}

TEST_F(Registry, HandlesThatAreNotOpen) {
    // A raw handle, because this test closes it twice on purpose. Nothing may open another key
    // before the last use of k, since a handle value can be reused and k would then be valid
    // again.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path(), 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(k, WSTR("v"), nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);  // the roots stay open
    qarn::unique_hkey again;
    // Goes through HKEY_CURRENT_USER once more to show that closing it above had no effect.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path(), 0, KEY_READ, again.put()), ERROR_SUCCESS);
}

TEST_F(Registry, NullDataWithASizeIsRefused) {
    // Null with a nonzero size is an unreadable buffer, while null with size 0 stores an empty
    // value.
    EXPECT_EQ(RegSetValueExW(key(), WSTR("v"), 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegSetValueExW(key(), WSTR("v"), 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
}

// What a handle may do is what it was opened for.
TEST_F(Registry, AccessMasksAreEnforcedOnTheHandle) {
    create(WSTR("sub"));
    set(key(), WSTR("v"), REG_DWORD, dword_bytes(1));
    // For each access mask, whether a handle opened with it may read a value, write one and list
    // subkeys.
    struct Case {
        const char* label;
        REGSAM sam;
        bool query, set, enumerate;
    };
    const Case cases[] = {
        {"KEY_READ", KEY_READ, true, false, true},
        {"KEY_WRITE", KEY_WRITE, false, true, false},
        {"KEY_QUERY_VALUE", KEY_QUERY_VALUE, true, false, false},
        {"KEY_SET_VALUE", KEY_SET_VALUE, false, true, false},
        {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS, false, false, true},
        {"KEY_ALL_ACCESS", KEY_ALL_ACCESS, true, true, true},
        {"MAXIMUM_ALLOWED", MAXIMUM_ALLOWED, true, true, true},
        {"GENERIC_READ", GENERIC_READ, true, false, true},
    };
    auto expected = [](bool allowed) { return allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qarn::unique_hkey k;
        // Opened afresh by path, so the rights under test are those of this handle and not those
        // of the fixture's key, which has full access.
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path(), 0, c.sam, k.put()), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(k.get(), WSTR("v"), nullptr, nullptr, nullptr, &size), expected(c.query));
        const BYTE two[4] = {2};
        EXPECT_EQ(RegSetValueExW(k.get(), WSTR("w"), 0, REG_DWORD, two, 4), expected(c.set));
        WCHAR name[16];
        DWORD cch = 16;
        // "sub" was made above, so index 0 exists and only missing rights can make this fail.
        EXPECT_EQ(RegEnumKeyExW(k.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
                  expected(c.enumerate));
        // Removes "w" again, so each case starts without it. For a handle that may not write, "w"
        // does not exist, and the answer must still be ERROR_ACCESS_DENIED rather than
        // ERROR_FILE_NOT_FOUND: rights are checked before the name is looked up.
        EXPECT_EQ(RegDeleteValueW(k.get(), WSTR("w")), c.set ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    }

    // A read-only handle cannot be emptied.
    auto ro = open(nullptr, KEY_READ);
    EXPECT_EQ(RegDeleteTreeW(ro.get(), nullptr), ERROR_ACCESS_DENIED);
#if !defined(_WIN32)
    // Windows also wants KEY_CREATE_SUB_KEY on the parent to make a new subkey (Wine does not check).
    qarn::unique_hkey child;
    EXPECT_EQ(
        RegCreateKeyExW(ro.get(), WSTR("new"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(), nullptr),
        ERROR_ACCESS_DENIED);
#endif
    // Opening an existing subkey through it is fine.
    qarn::unique_hkey existing;
    EXPECT_EQ(
        RegCreateKeyExW(ro.get(), WSTR("sub"), 0, nullptr, 0, KEY_READ, nullptr, existing.put(), nullptr),
        ERROR_SUCCESS);
}

TEST_F(Registry, AnsiFunctionsConvertStrings) {
    const std::string sub = narrow(path()) + "\\ansi";
    qarn::unique_hkey k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(),
                              nullptr),
              ERROR_SUCCESS);
    const char text[] = "plain text";
    // sizeof counts the terminator, so 11 narrow bytes go in, and the wide query below must find
    // 12 - 1 = 11 wide characters, 22 bytes.
    ASSERT_EQ(RegSetValueExA(k.get(), "a", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    DWORD type;
    Bytes data;
    ASSERT_EQ(query(k.get(), WSTR("a"), type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, wide_bytes(WSTR("plain text")));

    set(k.get(), WSTR("w"), REG_SZ, wide_bytes(WSTR("wide")));
    char buffer[16];
    DWORD size = 2;
    EXPECT_EQ(RegQueryValueExA(k.get(), "w", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    // The needed size is given in narrow bytes: "wide" is stored as 10 bytes but takes 5 here,
    // terminator included.
    EXPECT_EQ(size, 5u);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(k.get(), "W", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(buffer, "wide");

    DWORD cch = sizeof buffer;
    // "a" was made first and also sorts first, so index 0 is the same whichever order the platform
    // uses.
    ASSERT_EQ(RegEnumValueA(k.get(), 0, buffer, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "a");
    // Enumerated string data comes narrow as well; a name buffer one short is refused.
    char value[16];
    size = sizeof value;
    cch = sizeof buffer;
    ASSERT_EQ(RegEnumValueA(k.get(), 0, buffer, &cch, nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, sizeof text);
    EXPECT_STREQ(value, text);
    // "a" and its terminator need 2.
    cch = 1;
    EXPECT_EQ(RegEnumValueA(k.get(), 0, buffer, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    k.reset();
    qarn::unique_hkey parent;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, narrow(path()).c_str(), 0, KEY_READ, parent.put()),
              ERROR_SUCCESS);
    cch = sizeof buffer;
    ASSERT_EQ(RegEnumKeyExA(parent.get(), 0, buffer, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(buffer, "ansi");
    // The key still holds two values but no subkeys, so the plain delete is enough.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, sub.c_str()), ERROR_SUCCESS);
}

TEST_F(Registry, GetValueFiltersTypesAndCompletesStrings) {
    set(key(), WSTR("unterminated"), REG_SZ, Bytes{'a', 0, 'b', 0, 'c', 0});
    set(key(), WSTR("number"), REG_DWORD, dword_bytes(42));
    WCHAR text[16];
    // Filled with a visible character so that the terminator must come from the call. Were it not
    // added, the text would read on as "abcxxx" and the comparison below would fail.
    std::fill(std::begin(text), std::end(text), WCHAR('x'));
    DWORD size = sizeof text, type = 0;
    ASSERT_EQ(RegGetValueW(key(), nullptr, WSTR("unterminated"), RRF_RT_REG_SZ, &type, text, &size),
              ERROR_SUCCESS);
#if !defined(_WIN32)
    // Three stored characters are 6 bytes, and the added terminator makes 8.
    EXPECT_EQ(size, 8u);  // the terminator added is counted (Wine counts it for some value names only)
#endif
    EXPECT_EQ(narrow(text), "abc");

    DWORD number = 0;
    size = sizeof number;
    // The value exists but is a REG_SZ, which the filter does not admit.
    EXPECT_EQ(RegGetValueW(key(), nullptr, WSTR("unterminated"), RRF_RT_DWORD, &type, &number, &size),
              ERROR_UNSUPPORTED_TYPE);
    size = sizeof number;
    EXPECT_EQ(RegGetValueW(key(), nullptr, WSTR("number"), RRF_RT_DWORD, &type, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    // The flags themselves are refused, whatever the value holds: RRF_RT_REG_EXPAND_SZ is only
    // valid together with RRF_NOEXPAND.
    EXPECT_EQ(RegGetValueW(key(), nullptr, WSTR("number"), RRF_RT_REG_EXPAND_SZ, &type, &number, &size),
              ERROR_INVALID_PARAMETER);

    create(WSTR("sub"));
    // "sub" exists, so the error is about the value. With all outputs null, this is a pure
    // existence check.
    EXPECT_EQ(RegGetValueW(key(), WSTR("sub"), WSTR("absent"), RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
}

// Each thread writes every number twice: into a subkey of its own and, through the one handle they
// all share, into the fixture's key. Lost updates in either place show up in the counts at the
// end.
TEST_F(Registry, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            qarn::unique_hkey k;
            const qarn::wstring sub = WSTR("t") + qarn::from_utf8(std::to_string(t));
            // Any nonzero status is an error. The thread just stops, and the missing subkey and
            // values then fail the counts after the join.
            if (RegCreateKeyExW(key(), sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr))
                return;
            for (int i = 0; i < kEach; ++i) {
                const DWORD v = static_cast<DWORD>(t * 1000 + i);
                const qarn::wstring name = WSTR("v") + qarn::from_utf8(std::to_string(i));
                RegSetValueExW(k.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
                // The thread's name is put in front, as in "t2v7", so no two threads write the
                // same value in the shared key.
                RegSetValueExW(key(), (sub + name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                               4);
            }
        });
    }
    // The threads use the fixture through this, and the counts are only final once all of them
    // have ended.
    for (auto& t : threads) t.join();
    DWORD subkeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, static_cast<DWORD>(kThreads));
    // 4 threads with 25 values each make 100 in the shared key; the values in the subkeys are not
    // part of this count and are checked below.
    EXPECT_EQ(values, static_cast<DWORD>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        const qarn::wstring sub = WSTR("t") + qarn::from_utf8(std::to_string(t));
        auto k = open(sub.c_str(), KEY_READ);
        DWORD count = 0;
        RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                         nullptr, nullptr, nullptr);
        EXPECT_EQ(count, static_cast<DWORD>(kEach));
    }
}

}  // namespace
