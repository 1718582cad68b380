// The module loaded and unloaded while the process goes on using the DirectShow runtime. This
// program links neither the runtime nor the test filters: the runtime comes in with the module,
// as it does for a graph tool that loads the module through COM.
#include <gtest/gtest.h>

#include "ModuleUnderTest.h"

namespace qarn::aviwritertest {
namespace {

bool ModuleMapped() {
    return GetModuleHandleW(ModulePath().c_str()) != nullptr;
}

HRESULT CreateMapper() {
    com_ptr<IFilterMapper2> mapper;
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            mapper.put_void());
}

class ModuleUnload : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(com_.result())); }
    ComScope com_;
};

TEST_F(ModuleUnload, RuntimeClassesOutliveTheModuleThatBroughtThem) {
    HMODULE module = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(S_OK, CreateMapper());
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(ModuleMapped()) << "the module must really go for this test to mean anything";
    EXPECT_EQ(S_OK, CreateMapper());
}

TEST_F(ModuleUnload, GraphMadeWhileTheFilterLivedOutlivesTheModule) {
    ASSERT_EQ(0, Regsvr(false));
    com_ptr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QARNAviWriterMS, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     filter.put_void()));
    com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     graph.put_void()));
    filter = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleMapped()) << "no object of the module is left, so it goes";
    com_ptr<IMediaControl> control;
    EXPECT_EQ(S_OK, graph.query(IID_IMediaControl, control));
    control = nullptr;
    graph = nullptr;
    EXPECT_EQ(0, Regsvr(true));
}

// Registration frees the servers nobody uses any more, the module itself among them when COM
// had loaded it: once its caller lets go, it is gone.
TEST_F(ModuleUnload, RegistrationFreesUnusedServers) {
    ASSERT_EQ(0, Regsvr(false));
    {
        com_ptr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QARNAviWriterMS, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, filter.put_void()));
    }
    HMODULE module = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    const auto registerServer = ProcAs<DllSimpleFn>(module, "DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(S_OK, registerServer());
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(ModuleMapped()) << "COM still holds the module it loaded for the filter";
    EXPECT_EQ(0, Regsvr(true));
}

}  // namespace
}  // namespace qarn::aviwritertest
