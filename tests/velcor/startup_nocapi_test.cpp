// Velcor_Initialize from a libvelcor.so that has no capi.so beside it: the
// start-up fails with 0, and an Error line names the place where capi.so
// was looked for (a host sees nothing else). The test loads a copy of the
// library from a folder of its own (the build's RUNPATH is absolute, so the
// copy still finds its neighbours) and does not link libvelcor itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <openssl/err.h>
#include <velcor/LogCallbacks.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The Error lines the copy writes, as ASCII (the texts here are ASCII).
std::vector<std::string> gErrors;

int gChannel;  // one handle serves every channel

int Open(const char16_t*, void** handle)
{
    *handle = &gChannel;
    return 1;
}
void Close(void*) {}
int On(void*)
{
    return 1;
}
int Off(void*)
{
    return 0;
}
void WriteError(void*, const char16_t* text)
{
    std::string line;
    for (; *text; ++text)
        line += *text < 0x80 ? static_cast<char>(*text) : '?';
    gErrors.push_back(line);
}
void Ignore(void*, const char16_t*) {}

const LogCallbacks kTable = {Open, Close,   nullptr,    On,     Off,    Off,
                             Off,  nullptr, WriteError, Ignore, Ignore, Ignore};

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
    using LoggingFn = int (*)(const LogCallbacks*, bool);
    auto logging = reinterpret_cast<LoggingFn>(dlsym(lib, "Velcor_InitializeLogging"));
    ASSERT_NE(nullptr, logging);
    ASSERT_EQ(1, logging(&kTable, false));
    EXPECT_EQ(0, start(0));
    const std::string expected = "the capi engine cannot be taken from " +
                                 fs::canonical(dir).string() +
                                 "/capi.so; capi.so must sit beside libvelcor";
    ASSERT_EQ(1u, gErrors.size()) << "one Error line says why the start-up failed";
    EXPECT_NE(std::string::npos, gErrors[0].find(expected)) << gErrors[0];
    EXPECT_EQ(0u, ERR_peek_error()) << "the failed start-up leaves the queue clean";
    EXPECT_EQ(0, start(0)) << "and fails the same way again";
    // Not unloaded: OpenSSL may still hold what the library registered.
    fs::remove_all(dir);
}

}  // namespace
