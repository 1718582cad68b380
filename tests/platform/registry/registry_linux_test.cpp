// The Linux registry file: its text form, damaged files, and several processes sharing it.
// Linux only: Windows keeps its registry elsewhere. Uses fork/exec to start the other processes.
#include <gtest/gtest.h>
#include <platform/registry.h>
#include <platform/wtext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rewrites the file in place, so an existing file keeps its identity; tests that need a replaced
// file write another one and rename it. The stream closes on return, so the text is complete
// before the registry looks at it.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Points the registry at a file of the test's own for its duration.
class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the running test, so tests do not see one another's registry.
        // It is emptied first because an earlier run may have left files behind.
        dir_ = fs::path(QARN_TEST_BINARY_DIR) / "test-registry" / (std::string("linux_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The value is copied into a string before use() changes the variable, since setenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("QARN_REGISTRY_FILE")) saved_ = old;
        use(dir_ / "registry.reg");
    }
    // An empty saved value counts as not set, so the variable is removed in that case.
    void TearDown() override {
        if (saved_.empty())
            unsetenv("QARN_REGISTRY_FILE");
        else
            setenv("QARN_REGISTRY_FILE", saved_.c_str(), 1);
    }
    // Tests call this in mid-run to switch files, so the registry has to follow the variable as it
    // changes and not settle on the first path it saw.
    void use(const fs::path& file) {
        file_ = file;
        setenv("QARN_REGISTRY_FILE", file.c_str(), 1);
    }
    const fs::path& file() const { return file_; }
    const fs::path& dir() const { return dir_; }

    // A failure is recorded as a test failure but does not stop the caller. Callers that only want
    // the key to exist simply drop the returned owner.
    static qarn::unique_hkey create(const WCHAR* path) {
        qarn::unique_hkey k;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(),
                                  nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    // Opens the key, asks for the size, then fetches the data, and returns the first status that
    // is not ERROR_SUCCESS. If the key or value is missing, data keeps what it held before, so
    // callers check the status first.
    static LONG query(HKEY root, const WCHAR* path, const WCHAR* name, DWORD& type, Bytes& data) {
        qarn::unique_hkey k;
        LONG status = RegOpenKeyExW(root, path, 0, KEY_READ, k.put());
        if (status != ERROR_SUCCESS) return status;
        DWORD size = 0;
        // With a null data pointer the call only reports the type and the number of bytes needed.
        status = RegQueryValueExW(k.get(), name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) return status;
        data.resize(size);
        status = RegQueryValueExW(k.get(), name, nullptr, &type, data.data(), &size);
        // The second call reports how many bytes it really delivered, so the buffer is cut to
        // that.
        data.resize(size);
        return status;
    }

private:
    fs::path dir_, file_;
    std::string saved_;
};

// N counts the literal's terminating zero, so the bytes match a properly terminated string value:
// the literal "dflt" gives five units, or 10 bytes.
template <size_t N>
Bytes wide_bytes(const WCHAR (&s)[N]) {
    const auto* p = reinterpret_cast<const BYTE*>(s);
    return Bytes(p, p + N * sizeof(WCHAR));
}

TEST_F(RegistryFile, IsWrittenInTheRegTextFormat) {
    {
        // The key is held in an inner block, so its handle is closed before the file is read.
        auto k = create(WSTR("Software\\QarnTest\\Format"));
        const WCHAR text[] = WSTR("say \"hi\" C:\\dir");
        const WCHAR expand[] = WSTR("%HOME%");
        const DWORD number = 0x2A;
        const BYTE binary[] = {0xDE, 0xAD, 0x00, 0x01};
        // A null name addresses the default value, which the file writes as @. Ten bytes are four
        // letters and the terminator at two bytes each.
        RegSetValueExW(k.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(WSTR("dflt")), 10);
        RegSetValueExW(k.get(), WSTR("Text"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        // Expandable strings have no quoted form in the file. They appear as hex(2) with the
        // UTF-16 little-endian bytes, so % becomes 25,00 and the terminator is the final 00,00.
        RegSetValueExW(k.get(), WSTR("Path"), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                       sizeof expand);
        // 0x2A must come out as eight lower-case hex digits, 0000002a.
        RegSetValueExW(k.get(), WSTR("Number"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
        RegSetValueExW(k.get(), WSTR("Blob"), 0, REG_BINARY, binary, sizeof binary);
    }
    const std::string text = read_file(file());
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u) << text;
    // The newline on both sides of each expected text makes it match a whole line, not a piece of
    // a longer one.
    for (const char* line : {"\n[HKEY_CURRENT_USER\\Software\\QarnTest\\Format]\n", "\n@=\"dflt\"\n",
                             "\n\"Text\"=\"say \\\"hi\\\" C:\\\\dir\"\n",
                             "\n\"Path\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\n",
                             "\n\"Number\"=dword:0000002a\n", "\n\"Blob\"=hex:de,ad,00,01\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    // The temporary name contains the process id; finding that file would mean a write had left
    // its working copy behind.
    EXPECT_FALSE(fs::exists(file().string() + ".tmp." + std::to_string(getpid())));
}

// A file as regedit exports it: CRLF lines, comments, wrapped hex lists, UTF-16 with a byte order mark.
constexpr char kExported[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; written by hand\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Product]\r\n"
    "@=\"the default\"\r\n"
    "\"Quoted\"=\"a \\\"b\\\" \\\\c\"\r\n"
    "\"Count\"=dword:FFFFFFFE\r\n"
    "\"Multi\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,\\\r\n"
    "  6f,00,00,00,00,00\r\n"
    "\"Empty\"=hex:\r\n"
    "\"Odd type\"=hex(4000):01\r\n"
    "\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32]\r\n"
    "@=\"/opt/lib/module.so\"\r\n"
    "\"ThreadingModel\"=\"Both\"\r\n";

TEST_F(RegistryFile, ReadsWhatRegeditExports) {
    // FF FE is the byte order mark of little-endian UTF-16. The sample is plain ASCII, so adding a
    // zero byte after each character is enough to convert it.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string(kExported)) {
        utf16 += c;
        utf16 += '\0';
    }
    for (const std::string& contents : {std::string(kExported), utf16}) {
        SCOPED_TRACE(contents.size());
        // The two versions differ in length, which is how the file name is chosen. Separate names
        // also make the second pass read a file of its own.
        use(dir() / (contents.size() == utf16.size() ? "utf16.reg" : "utf8.reg"));
        write_file(file(), contents);
        DWORD type = 0;
        Bytes data;
        const WCHAR* product = WSTR("SOFTWARE\\Vendor\\Product");
        ASSERT_EQ(query(HKEY_LOCAL_MACHINE, product, nullptr, type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, wide_bytes(WSTR("the default")));
        // The file spells this name "Quoted"; asking in lower case checks that value names are
        // matched without regard to case.
        ASSERT_EQ(query(HKEY_LOCAL_MACHINE, product, WSTR("quoted"), type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, wide_bytes(WSTR("a \"b\" \\c")));
        ASSERT_EQ(query(HKEY_LOCAL_MACHINE, product, WSTR("Count"), type, data), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        // The text gives the number with its highest digits first, while the data is
        // little-endian: FFFFFFFE becomes FE, FF, FF, FF.
        EXPECT_EQ(data, (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
        ASSERT_EQ(query(HKEY_LOCAL_MACHINE, product, WSTR("Multi"), type, data), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
        // The list is wrapped after 12 bytes and continues with 6 more. Together they are 18
        // bytes, or nine units: two words, a zero after each, and the closing zero that the
        // literal adds by itself.
        EXPECT_EQ(data, wide_bytes(WSTR("one\0two\0")));
        ASSERT_EQ(query(HKEY_LOCAL_MACHINE, product, WSTR("Empty"), type, data), ERROR_SUCCESS);
        // A hex entry without a type number is binary. With no bytes after the colon it is an
        // existing value of size zero, not a missing one.
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        EXPECT_TRUE(data.empty());
        ASSERT_EQ(query(HKEY_LOCAL_MACHINE, product, WSTR("Odd type"), type, data), ERROR_SUCCESS);
        // The number in parentheses is read as hexadecimal, and a type with no predefined meaning
        // must be kept as it is.
        EXPECT_EQ(type, 0x4000u);
        ASSERT_EQ(
            query(HKEY_CLASSES_ROOT, WSTR("CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32"),
                  nullptr, type, data),
            ERROR_SUCCESS);
        EXPECT_EQ(data, wide_bytes(WSTR("/opt/lib/module.so")));
        // HKEY_CLASSES_ROOT is a tree of its own.
        EXPECT_EQ(query(HKEY_LOCAL_MACHINE, WSTR("SOFTWARE\\Classes\\CLSID"), nullptr, type, data),
                  ERROR_FILE_NOT_FOUND);
    }
}

// Writes values of many types and shapes, then reads them back from a copy of the file. Type and
// data are compared byte for byte, so a reader or writer that tidied the data would fail.
TEST_F(RegistryFile, EveryValueSurvivesBeingReadBackFromTheText) {
    struct Case {
        const WCHAR* name;
        DWORD type;
        Bytes data;
    };
    // Several string rows are not well-formed text: one lacks its terminator, one has three bytes,
    // one holds a lone surrogate. The short dword has two bytes instead of four. Their exact size
    // and bytes must survive even where the usual notation for the type cannot express them.
    const std::vector<Case> cases = {
        {WSTR("sz"), REG_SZ, wide_bytes(WSTR("x = \"y\" \\ z"))},
        {WSTR("sz with newline"), REG_SZ, wide_bytes(WSTR("a\nb"))},
        {WSTR("sz unterminated"), REG_SZ, Bytes{'a', 0}},
        {WSTR("sz odd size"), REG_SZ, Bytes{'a', 0, 0}},
        {WSTR("sz lone surrogate"), REG_SZ, Bytes{0x00, 0xD8, 0, 0}},
        {WSTR("expand"), REG_EXPAND_SZ, wide_bytes(WSTR("%PATH%"))},
        {WSTR("dword"), REG_DWORD, Bytes{1, 2, 3, 4}},
        {WSTR("dword short"), REG_DWORD, Bytes{1, 2}},
        {WSTR("binary long"), REG_BINARY, Bytes(300, 0xAB)},
        {WSTR("multi"), REG_MULTI_SZ, wide_bytes(WSTR("a\0b\0"))},
        {WSTR("qword"), REG_QWORD, Bytes{8, 7, 6, 5, 4, 3, 2, 1}},
        {WSTR("none"), REG_NONE, Bytes{}},
        {WSTR("@"), REG_SZ, wide_bytes(WSTR("a value named @, not the default"))},
        {WSTR("name \"with\" \\ marks"), REG_DWORD, Bytes{0, 0, 0, 0}},
        {WSTR("\x00e9t\x00e9 \x0416 \xd83d\xde00"), REG_SZ, wide_bytes(WSTR("\x00fcnicode \xd83d\xde00"))},
    };
    {
        // The key name starts with a capital letter outside ASCII, and the lookup below uses its
        // small form, so case matching has to cover more than A to Z.
        auto k = create(WSTR("Software\\QarnTest\\Trip\\\x00c4rger"));
        for (const auto& c : cases)
            ASSERT_EQ(
                RegSetValueExW(k.get(), c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                ERROR_SUCCESS);
    }
    // A copy of the file is a registry this process has never cached: everything comes from the text.
    fs::copy_file(file(), dir() / "copy.reg");
    use(dir() / "copy.reg");
    for (const auto& c : cases) {
        SCOPED_TRACE(qarn::to_utf8(c.name));
        DWORD type = 0;
        Bytes data;
        ASSERT_EQ(query(HKEY_CURRENT_USER, WSTR("software\\qarntest\\trip\\\x00e4rger"), c.name, type, data),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    DWORD type;
    Bytes data;
    // Only a value literally named @ was stored. If its name were written like the default value's
    // marker, this query would find it.
    EXPECT_EQ(query(HKEY_CURRENT_USER, WSTR("Software\\QarnTest\\Trip\\\x00c4rger"), nullptr, type, data),
              ERROR_FILE_NOT_FOUND);
}

// Gives the registry files it cannot parse and requires ERROR_BADDB from reading and writing calls
// alike. The file must keep its bytes, because saving over it would destroy what could still be
// repaired by hand.
TEST_F(RegistryFile, ADamagedFileGivesErrorsAndIsLeftAlone) {
    struct Case {
        const char* label;
        std::string text;
    };
    // Ends inside a valid section, so the one line a case appends is the only thing wrong with the
    // file.
    const std::string head =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\QarnTest]\n";
    // The junk row passes its length of 17 because the text contains zero bytes that would
    // otherwise end it. Its literal is split after \x7f, as the following E would be read as
    // another hex digit.
    const std::vector<Case> cases = {
        {"no header", "[HKEY_CURRENT_USER\\Software]\n\"a\"=dword:00000001\n"},
        {"binary junk", std::string("\x7f"
                                    "ELF\x02\x01\x01\0\0\0garbage",
                                    17)},
        {"bad hex", head + "\"a\"=hex:01,zz\n"},
        {"unterminated string", head + "\"a\"=\"no end\n"},
        {"dword too long", head + "\"a\"=dword:123456789\n"},
        {"value outside a key", "Windows Registry Editor Version 5.00\n\"a\"=dword:00000001\n"},
        {"unknown root", "Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\x]\n"},
        {"empty key name", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a\\\\b]\n"},
        {"deletion entry", head + "\"a\"=-\n"},
        {"cut in a continuation", head + "\"a\"=hex:01,02,\\\n"},
        {"invalid UTF-8", head + "\"\xC3\x28\"=dword:00000001\n"},
        {"unclosed section", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.label);
        // A fresh name per case keeps a result remembered for one damaged file from answering for
        // the next.
        use(dir() / ("damaged" + std::to_string(i) + ".reg"));
        write_file(file(), c.text);

        qarn::unique_hkey k;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software"), 0, KEY_READ, k.put()), ERROR_BADDB);
        // Creating a key must fail as well; starting from an empty registry here would replace the
        // damaged file.
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, WSTR("Software\\New"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, k.put(), nullptr),
                  ERROR_BADDB);
        const DWORD one = 1;
        // The predefined root serves as an open key, so this reaches the file without a successful
        // open beforehand.
        EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, WSTR("v"), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&one), 4),
                  ERROR_BADDB);
        EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, WSTR("v"), nullptr, nullptr, nullptr, nullptr),
                  ERROR_BADDB);
        // A null subkey means everything below the root. Even a request to delete it all has to
        // fail while the contents are unknown.
        EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, nullptr), ERROR_BADDB);
        WCHAR name[16];
        DWORD cch = 16;
        EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
                  ERROR_BADDB);
        EXPECT_EQ(read_file(file()), c.text);
    }

    // Mended by hand, the file is read again.
    write_file(file(), head + "\"a\"=dword:00000005\n");
    DWORD type;
    Bytes data;
    // The path is still that of the last damaged case, so the earlier failure must not be
    // remembered once the file has changed.
    ASSERT_EQ(query(HKEY_CURRENT_USER, WSTR("Software\\QarnTest"), WSTR("a"), type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, (Bytes{5, 0, 0, 0}));
}

TEST_F(RegistryFile, ChangesMadeByOthersAreSeen) {
    // Makes this process read and write the file first, so the changes below meet a registry that
    // is already in use.
    create(WSTR("Software\\QarnTest\\Seen"));
    DWORD type;
    Bytes data;
    // Replaced the way our writers do it, and rewritten in place as an editor might; same sizes, so only
    // the file's identity tells.
    const std::string base =
        "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\QarnTest\\Seen]\n";
    write_file(dir() / "next.reg", base + "\"v\"=dword:00000001\n");
    // Renaming within one folder swaps in a different file in a single step, so a reader sees
    // either the old file or the new one.
    fs::rename(dir() / "next.reg", file());
    ASSERT_EQ(query(HKEY_CURRENT_USER, WSTR("Software\\QarnTest\\Seen"), WSTR("v"), type, data),
              ERROR_SUCCESS);
    EXPECT_EQ(data, (Bytes{1, 0, 0, 0}));
    // Only one digit differs from the previous version, so the size gives no hint that the value
    // went from 1 to 2.
    write_file(dir() / "next.reg", base + "\"v\"=dword:00000002\n");
    fs::rename(dir() / "next.reg", file());
    ASSERT_EQ(query(HKEY_CURRENT_USER, WSTR("Software\\QarnTest\\Seen"), WSTR("v"), type, data),
              ERROR_SUCCESS);
    EXPECT_EQ(data, (Bytes{2, 0, 0, 0}));
    // This time the existing file is rewritten without a rename. The query asks for w, which no
    // earlier version contained, so an outdated copy cannot answer it.
    write_file(file(), base + "\"v\"=dword:00000003\n\"w\"=dword:00000004\n");
    ASSERT_EQ(query(HKEY_CURRENT_USER, WSTR("Software\\QarnTest\\Seen"), WSTR("w"), type, data),
              ERROR_SUCCESS);
    EXPECT_EQ(data, (Bytes{4, 0, 0, 0}));
    // A handle open on a key that another process removed.
    qarn::unique_hkey open_key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software\\QarnTest\\Seen"), 0, KEY_READ, open_key.put()),
              ERROR_SUCCESS);
    // The replacement still has the parent key but not Seen, on which a handle is open.
    write_file(dir() / "next.reg", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software]\n");
    fs::rename(dir() / "next.reg", file());
    // The handle itself is still valid, so the error says that its key is gone and not that the
    // handle is bad or the value missing.
    EXPECT_EQ(RegQueryValueExW(open_key.get(), WSTR("v"), nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    // A missing file counts as an empty registry: the lookup finds nothing, but it is no damage
    // and gives no ERROR_BADDB.
    fs::remove(file());
    EXPECT_EQ(query(HKEY_CURRENT_USER, WSTR("Software\\QarnTest\\Seen"), WSTR("v"), type, data),
              ERROR_FILE_NOT_FOUND);
}

// Removes the variable that SetUp has set, so the fallback path is used; TearDown puts the outer
// value back.
TEST_F(RegistryFile, WithoutTheVariableTheFileIsInTheUsersConfigFolder) {
    unsetenv("QARN_REGISTRY_FILE");
    // Copied into a string before the variable is overwritten, so it can be restored at the end.
    const std::string old_xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (dir() / "config").c_str(), 1);
    create(WSTR("Software\\QarnTest\\Default"));
    // Neither config nor qarn existed in the emptied test folder, so creating a key must also
    // create the folders that lead to the file.
    EXPECT_TRUE(fs::exists(dir() / "config" / "qarn" / "registry.reg"));
    if (old_xdg.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);
}

TEST_F(RegistryFile, AFileThatCannotBeWrittenGivesAnError) {
    // A plain file stands where the registry's folder should be. Unlike missing write permission,
    // this also stops a process running as root.
    write_file(dir() / "plain", "not a folder");
    use(dir() / "plain" / "registry.reg");
    qarn::unique_hkey k;
    // Reading treats the unreachable file like one that does not exist, so only the write below
    // reports an I/O error.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software"), 0, KEY_READ, k.put()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, WSTR("Software\\QarnTest"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, k.put(), nullptr),
              ERROR_REGISTRY_IO_FAILED);
    // The obstacle must survive; making room for the folder by replacing it would lose somebody's
    // file.
    EXPECT_EQ(read_file(dir() / "plain"), "not a folder");
}

// Starts the writer program as a child process and returns its id, or -1 if the fork failed. The
// caller has to collect the child with waitpid.
pid_t start_writer(const char* id, int count) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string n = std::to_string(count);
        execl(QARN_REGISTRY_WRITER, QARN_REGISTRY_WRITER, id, n.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output
        // inherited from the test process, and 127 then shows up as the writer's exit code.
        _exit(127);
    }
    return pid;
}

// Sets done only when this call has collected the child. The result is -1 while it is still
// running under WNOHANG, and also when it was ended by a signal, so done is needed to tell the two
// apart.
int exit_code(pid_t pid, int options, bool& done) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, options);
    done = r == pid;
    return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two writers fill the same key while this process keeps reading it. If a writer saved a state it
// had loaded before the other's change, that change would vanish, and the counts and the final
// lookup would show it.
TEST_F(RegistryFile, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kEach = 60;
    // The handle stays open throughout, so each query has to notice what the other processes have
    // written since.
    auto procs = create(WSTR("Software\\QarnTest\\Procs"));
    const DWORD seed = 4711;
    ASSERT_EQ(
        RegSetValueExW(procs.get(), WSTR("seed"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seed), 4),
        ERROR_SUCCESS);

    const pid_t a = start_writer("a", kEach);
    const pid_t b = start_writer("b", kEach);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);

    // Meanwhile this process reads: never a damaged or half-written file, and never fewer values than before.
    bool a_done = false, b_done = false;
    int a_code = -1, b_code = -1;
    DWORD last = 0;
    // Polls without blocking so that reading goes on while the writers work.
    while (!(a_done && b_done)) {
        DWORD values = 0;
        ASSERT_EQ(RegQueryInfoKeyW(procs.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                   nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        // The expected writes only add values, so a smaller count than before means that an update
        // was lost or a partial file was read.
        EXPECT_GE(values, last);
        last = values;
        // A child can be collected once. Another waitpid would fail and set its flag back to
        // false, so a finished writer is not asked again.
        if (!a_done) a_code = exit_code(a, WNOHANG, a_done);
        if (!b_done) b_code = exit_code(b, WNOHANG, b_done);
    }
    // Anything but 0 means the writer failed: 127 if it could not be started, -1 if a signal ended
    // it.
    EXPECT_EQ(a_code, 0);
    EXPECT_EQ(b_code, 0);

    DWORD values = 0, subkeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(procs.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The seed and 60 values from each writer make 121.
    EXPECT_EQ(values, static_cast<DWORD>(1 + 2 * kEach));
    // The writers' keys lie one level down, under pa and pb, so only those two count as direct
    // subkeys here.
    EXPECT_EQ(subkeys, 2u);
    for (const char* id : {"a", "b"}) {
        for (int i = 0; i < kEach; ++i) {
            // Names run from pa_0 to pa_59 and from pb_0 to pb_59, and each value holds its own
            // index. That shows a mix-up between entries which the total count would miss.
            const qarn::wstring name = qarn::from_utf8(std::string("p") + id + "_" + std::to_string(i));
            DWORD v = 0, size = 4;
            ASSERT_EQ(RegQueryValueExW(procs.get(), name.c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&v), &size),
                      ERROR_SUCCESS)
                << qarn::to_utf8(name);
            EXPECT_EQ(v, static_cast<DWORD>(i));
            // Each round also left a subkey, such as pa\k0, so lost keys are detected as well as
            // lost values.
            const qarn::wstring sub = qarn::from_utf8(std::string("p") + id + "\\k" + std::to_string(i));
            qarn::unique_hkey k;
            EXPECT_EQ(RegOpenKeyExW(procs.get(), sub.c_str(), 0, KEY_READ, k.put()), ERROR_SUCCESS);
        }
    }
}

}  // namespace
