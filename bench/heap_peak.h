#pragma once
// Peak heap use of a benchmark, for the memory ratios: every block taken
// through operator new (the foundation's arrays and strings, the standard
// containers) or OpenSSL's allocator is counted while it lives, with the
// size the C library gave it. Linking heap_peak.cpp replaces operator new
// and delete for the whole program.
#include <benchmark/benchmark.h>

namespace bench {

// Counts OpenSSL's blocks too: call first in main, before anything has
// made OpenSSL allocate (it takes an allocator only before its first
// allocation). False when it came too late.
bool CountOpenSslAllocations();

// The memory manager to register: its max_bytes_used is the highest number
// of bytes in use between Start and Stop, above what was in use at Start.
benchmark::MemoryManager* HeapPeak();

}  // namespace bench
