// How velcor takes an OpenSSL engine for the life of a start-up: found on
// OpenSSL's engine list, or loaded once through the "dynamic" engine and
// listed for the rest of the process. Internal to libvelcor.
#pragma once

#include <openssl/types.h>

#include <functional>
#include <string>

namespace VelcorLib {

// A structural reference to the listed engine `id`, or null. Walks the
// list: ENGINE_by_id would try to load "<id>.so" from OpenSSL's engine
// folder when the id is not listed, and leave four errors behind.
ENGINE* FindListedEngine(const char* id);

// Loads the engine file `soPath` under `id` through a fresh instance of the
// "dynamic" engine, listed for the rest of the process (LIST_ADD 1), and
// returns that instance, which is the loaded engine afterwards (a
// structural reference of the caller's), or null. Leaves the error queue
// empty.
ENGINE* LoadListedEngine(const char* id, const std::string& soPath);

// One engine with at most one functional reference of ours. The engine
// pointer, once found or loaded, is kept for the life of the process and
// never unloaded: keys loaded through it may outlive any shut-down.
class HeldEngine
{
public:
    // What runs between finding (or loading) the engine and ENGINE_init,
    // e.g. control commands; false fails Take.
    using BeforeInit = std::function<bool(ENGINE*)>;

    // Takes the functional reference: true when held afterwards (also when
    // it was held already, in which case nothing runs). The engine is the
    // one kept from an earlier Take, else the listed `id`, else `soPath`
    // loaded (an empty path loads nothing). Leaves the error queue empty.
    bool Take(const char* id, const std::string& soPath, const BeforeInit& beforeInit);
    // Gives the functional reference back (ENGINE_finish, once); false when
    // none was held. The engine stays listed and kept.
    bool Release();

    bool Held() const { return m_held; }
    // The engine while held, else null; borrowed.
    ENGINE* Get() const { return m_held ? m_pEngine : nullptr; }
    // The engine found or loaded by an earlier Take, held or not; borrowed.
    ENGINE* Kept() const { return m_pEngine; }

private:
    ENGINE* m_pEngine = nullptr;  // owned structural reference, never given back
    bool m_held = false;          // m_pEngine carries our functional reference
};

}  // namespace VelcorLib
