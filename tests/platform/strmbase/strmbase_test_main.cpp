// COM for the whole run; on Linux the memory allocator class is served from our own base classes,
// so that these tests do not depend on the runtime library.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <strmbase/CMemAllocator.h>
#if !defined(_WIN32)
#include <platform/com_builtin.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
#if !defined(_WIN32)
    qarn::posix::RegisterBuiltinClass(CLSID_MemoryAllocator, CreateMemAllocatorInstance);
#endif
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
