#include "heap_peak.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>

#include <openssl/crypto.h>

namespace {

std::atomic<int64_t> g_inUse{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_blocks{0};

// The block's size as the C library counts it, so that taking and giving
// back agree whatever was asked for.
void Took(void* p)
{
    if (!p)
        return;
    g_blocks.fetch_add(1, std::memory_order_relaxed);
    const int64_t now =
        g_inUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
}

void GaveBack(void* p)
{
    if (p)
        g_inUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

void* Take(size_t bytes)
{
    void* p = std::malloc(bytes ? bytes : 1);
    Took(p);
    return p;
}

void GiveBack(void* p)
{
    GaveBack(p);
    std::free(p);
}

void* OpenSslMalloc(size_t bytes, const char*, int)
{
    return Take(bytes);
}

void* OpenSslRealloc(void* p, size_t bytes, const char*, int)
{
    GaveBack(p);
    void* fresh = std::realloc(p, bytes);
    if (!fresh && bytes != 0) {
        Took(p);  // realloc failed: the old block is still there
        return nullptr;
    }
    Took(fresh);
    return fresh;
}

void OpenSslFree(void* p, const char*, int)
{
    GiveBack(p);
}

class PeakManager : public benchmark::MemoryManager
{
public:
    void Start() override
    {
        m_base = g_inUse.load();
        m_blocks = g_blocks.load();
        g_peak.store(m_base);
    }
    void Stop(Result& result) override
    {
        result.max_bytes_used = std::max<int64_t>(0, g_peak.load() - m_base);
        result.num_allocs = g_blocks.load() - m_blocks;
    }
    void Stop(Result* result) override { Stop(*result); }

private:
    int64_t m_base = 0;
    int64_t m_blocks = 0;
};

}  // namespace

// Not inlined: inlined into a caller, GCC would take the free() of
// operator delete for a mismatch with that caller's new.
[[gnu::noinline]] void* operator new(size_t bytes)
{
    if (void* p = Take(bytes))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new(size_t bytes, const std::nothrow_t&) noexcept
{
    return Take(bytes);
}

[[gnu::noinline]] void* operator new[](size_t bytes)
{
    return operator new(bytes);
}

[[gnu::noinline]] void* operator new[](size_t bytes, const std::nothrow_t&) noexcept
{
    return Take(bytes);
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    GiveBack(p);
}

[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
    GiveBack(p);
}

[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept
{
    GiveBack(p);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept
{
    GiveBack(p);
}

[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept
{
    GiveBack(p);
}

[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    GiveBack(p);
}

namespace bench {

bool CountOpenSslAllocations()
{
    return CRYPTO_set_mem_functions(OpenSslMalloc, OpenSslRealloc, OpenSslFree) == 1;
}

benchmark::MemoryManager* HeapPeak()
{
    static PeakManager manager;
    return &manager;
}

}  // namespace bench
