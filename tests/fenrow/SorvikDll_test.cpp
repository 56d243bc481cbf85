#include "SorvikDll.h"

#include <gtest/gtest.h>

#include "bridge_codes.h"
#include "platform/com/com_layer.h"

using namespace fenrow;

namespace {

std::u16string Utf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

const std::u16string kStubDir = Utf16(FENROW_STUB_DIR);

TEST(SorvikDll, AFailedComStartLoadsNothingAndIsNotRemembered)
{
    SorvikDll dll;
    tarn::com::FailNextCoInitializeForTest();
    EXPECT_EQ(BRIDGE_E_NOT_INITIALIZED, dll.Load(kStubDir));
    EXPECT_FALSE(dll.IsModuleLoaded());
    EXPECT_EQ(0, dll.IsLoaded());
    EXPECT_EQ(0u, dll.Load(kStubDir));
    EXPECT_EQ(1, dll.IsLoaded());
    dll.Unload();
}

TEST(SorvikDll, LoadFailuresAndRepeats)
{
    struct Row {
        const char* name;
        std::u16string directory;
        uint32_t expected;
    };
    const Row rows[] = {
        {"a folder without the library", u"/nonexistent-folder/", BRIDGE_E_NOT_LOADED},
        {"a folder name that is no text", std::u16string(1, char16_t(0xD800)) + u"/", BRIDGE_E_NOT_LOADED},
        // No separator is inserted: "<dir>libSorvik.so" does not exist.
        {"a folder without its separator", kStubDir.substr(0, kStubDir.size() - 1), BRIDGE_E_NOT_LOADED},
        {"the stand-in's folder", kStubDir, 0},
        // Bound already: another folder is ignored.
        {"then another folder", u"/nonexistent-folder/", 0},
    };
    SorvikDll dll;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, dll.Load(row.directory));
    }
    EXPECT_EQ(1, dll.IsLoaded());
    EXPECT_EQ(0u, dll.Unload());
    EXPECT_EQ(0, dll.IsLoaded());
    EXPECT_FALSE(dll.IsModuleLoaded());
}

TEST(SorvikDll, UnboundOperationsCallNothing)
{
    SorvikDll dll;
    std::string text;
    std::u16string wide;
    std::vector<std::string> serials;
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.InitializeLibrary(u"/x/"));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.FinalizeLibrary());
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.GetVersion(wide));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.LoadWindowsStore(0, text));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.LoadPkcs11Store(text));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.LoadPkcs12Store("d", nullptr, text));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.SignCms("a", "b", text));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.CoSignCadesDetached("a", "b", "c", 1, text));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.SignPades("a", "b", nullptr, text));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.SetPadesFont(u"f"));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.GetCadesTimeStampSerials("c", serials));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.GetPadesTimeStampSerials("p", serials));
    EXPECT_EQ(BRIDGE_E_NOT_LOADED, dll.GetErrorMessage(1, 2, wide));
    EXPECT_EQ(0u, dll.Unload());
}

} // namespace
