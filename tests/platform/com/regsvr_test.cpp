/*
 * Runs the registration tool as a child process and checks its exit status, its output and its
 * effect on the registry. Each run goes through the shell into an output file that is read back
 * once the command ends. The success test registers the test server, activates its class through
 * COM and unregisters it; the failure test walks through the tool's error exits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/registry.h>
#include <platform/wtext.h>

#include "test_server.h"

namespace qarn::test {
namespace {

struct ToolRun {
    int status;
    std::string output;
};

// Runs the tool through the shell, with its output (both streams) kept for the test.
ToolRun regsvr(const std::string& arguments, const std::string& environment = "") {
    // The environment text is a NAME=value prefix that applies to this one command. The
    // redirection of stream 2 must follow that of stream 1, or errors would miss the file.
    const std::string command = environment + " '" REGSVR "' " + arguments + " > '" OUTPUT_FILE "' 2>&1";
    int raw = std::system(command.c_str());
    std::ifstream in(OUTPUT_FILE);
    std::stringstream text;
    text << in.rdbuf();
    // The wait status holds the exit code in bits 8 to 15, so a raw 0x0300 yields 3.
    return {(raw >> 8) & 0xFF, text.str()};  // the exit status of a normally ended child
}

wstring server_key() {
    WCHAR text[40];
    StringFromGUID2(CLSID_QarnTestObject, text, 40);
    return WSTR("CLSID\\") + wstring(text) + WSTR("\\InprocServer32");
}

// An empty result stands for no registration: it is returned when the key cannot be opened or its
// default value cannot be read.
std::string registered_path() {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, server_key().c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
    WCHAR value[1024] = {};
    // One WCHAR is held back from the size, so the zeroed last element still ends the text if the
    // stored value has no terminator.
    DWORD bytes = sizeof value - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS)
        return {};
    return to_utf8(value);
}

TEST(Regsvr, RegistersAndUnregistersAServer) {
    ToolRun done = regsvr("'" TEST_SERVER_PATH "'");
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_NE(done.output.find("DllRegisterServer"), std::string::npos);
    EXPECT_NE(done.output.find("succeeded"), std::string::npos);
    EXPECT_EQ(registered_path(), TEST_SERVER_PATH);

    // The registration is what activation finds.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        // The inner scope releases the object before unused libraries are freed and COM is shut
        // down.
        com_ptr<IPersist> object;
        EXPECT_EQ(CoCreateInstance(CLSID_QarnTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                                   object.put_void()),
                  S_OK);
    }
    CoFreeUnusedLibraries();
    CoUninitialize();

    ToolRun undone = regsvr("-u '" TEST_SERVER_PATH "'");
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_NE(undone.output.find("DllUnregisterServer"), std::string::npos);
    EXPECT_EQ(registered_path(), "");

    // This registers the server once more; the next line removes it, so the following test starts
    // with no registration.
    EXPECT_EQ(regsvr("-s '" TEST_SERVER_PATH "'").output, "");  // silent
    EXPECT_EQ(regsvr("-u -s '" TEST_SERVER_PATH "'").status, 0);
}

// Status 1 covers bad arguments, 3 a module that does not load, 4 an absent entry point and 5 a
// failing one. The variable in the last case makes the server return E_ACCESSDENIED, which prints
// as 0x80070005.
TEST(Regsvr, FailuresSayWhatFailedAndExitAsRegsvr32) {
    struct Case {
        const char* name;
        std::string arguments;
        std::string environment;
        int status;
        std::string says;
    } cases[] = {
        {"no module", "", "", 1, "usage"},
        {"two modules", "a b", "", 1, "unexpected argument"},
        {"unknown option", "-x '" TEST_SERVER_PATH "'", "", 1, "unexpected argument"},
        {"missing module", "/no/such/module.so", "", 3, "failed to load"},
        {"not a server", "'" NO_ENTRY_MODULE "'", "", 4, "no entry point DllRegisterServer"},
        {"registration fails", "'" TEST_SERVER_PATH "'", "QARN_TEST_SERVER_REFUSE=1", 5, "0x80070005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = regsvr(c.arguments, c.environment);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // The refusing server returns before it creates a key, so nothing may be left behind.
    EXPECT_EQ(registered_path(), "");
}

}  // namespace
}  // namespace qarn::test
