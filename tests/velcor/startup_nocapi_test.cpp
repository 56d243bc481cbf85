// Velcor_Initialize from a libvelcor.so that has no capi.so beside it: the
// start-up fails with 0. The test loads a copy of the library from a
// folder of its own (the build's RUNPATH is absolute, so the copy still
// finds its neighbours) and does not link libvelcor itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/err.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(VelcorStartupWithoutCapi, InitializeGivesZero)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("nocapi-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / fs::path(TARN_VELCOR_SO).filename();
    fs::copy_file(TARN_VELCOR_SO, copy, fs::copy_options::overwrite_existing);
    ASSERT_FALSE(fs::exists(dir / "capi.so"));

    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    using StartFn = int (*)(int);
    auto start = reinterpret_cast<StartFn>(dlsym(lib, "Velcor_Initialize"));
    ASSERT_NE(nullptr, start);
    EXPECT_EQ(0, start(0));
    EXPECT_EQ(0u, ERR_peek_error()) << "the failed start-up leaves the queue clean";
    EXPECT_EQ(0, start(0)) << "and fails the same way again";
    // Not unloaded: OpenSSL may still hold what the library registered.
    fs::remove_all(dir);
}

}  // namespace
