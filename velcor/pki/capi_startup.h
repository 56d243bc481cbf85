// Our "capi" engine inside velcor: taken at start-up from the file capi.so
// beside libvelcor (or as another part of the process listed it), given
// back at shut-down, and set up before each CryptoAPI key is loaded.
// Internal to libvelcor.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace VelcorLib {

// The folder of the file that holds libvelcor's code, without a trailing
// slash; empty when it cannot be found.
std::string LibraryFolder();

// Start-up: takes one functional reference on the listed "capi" engine, or
// on <LibraryFolder()>/capi.so loaded through "dynamic". False when neither
// works. Taking it again while held changes nothing.
bool CapiStartup();
// Shut-down: gives our functional reference back; false when none was held.
// The engine stays listed and loaded.
bool CapiShutdown();

// The engine while started (a new structural reference the caller frees
// with ENGINE_free), or null.
ENGINE* CapiEngine();

// Set-up for one key: provider type, provider name (UTF-16, converted to
// UTF-8; empty fails), key slot (1 or 2), lookup by container name and
// the current user's store, in that order. False at the first refused
// command, or when the engine is not started.
bool CapiSetUpForKey(const char16_t* cspName, uint32_t cspType, uint32_t keySpec);

// The engine's settings are process-wide: a set-up and the key load that
// follows it run under this lock, so no other thread's set-up comes between.
std::mutex& CapiKeyLoadMutex();

}  // namespace VelcorLib
