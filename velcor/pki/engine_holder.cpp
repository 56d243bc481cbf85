#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include "engine_holder.h"

#include <openssl/engine.h>
#include <openssl/err.h>

#include <cstring>

namespace VelcorLib {

ENGINE* FindListedEngine(const char* id)
{
    // ENGINE_get_next releases the reference it is given and returns one of
    // the next engine; breaking out keeps the reference of the match.
    for (ENGINE* e = ENGINE_get_first(); e; e = ENGINE_get_next(e)) {
        const char* eid = ENGINE_get_id(e);
        if (eid && std::strcmp(eid, id) == 0)
            return e;
    }
    return nullptr;
}

ENGINE* LoadListedEngine(const char* id, const std::string& soPath)
{
    ERR_clear_error();
    ENGINE* listed = FindListedEngine("dynamic");
    if (!listed)
        return nullptr;
    ENGINE_free(listed);
    // "dynamic" is listed, so ENGINE_by_id loads nothing; it gives a fresh
    // copy of it (the engine is marked to be copied on lookup), into which
    // the file is loaded. The listed "dynamic" engine stays as it was.
    ENGINE* e = ENGINE_by_id("dynamic");
    if (e && ENGINE_ctrl_cmd_string(e, "SO_PATH", soPath.c_str(), 0) &&
        ENGINE_ctrl_cmd_string(e, "ID", id, 0) && ENGINE_ctrl_cmd_string(e, "LIST_ADD", "1", 0) &&
        ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0)) {
        ERR_clear_error();
        return e;
    }
    ENGINE_free(e);
    ERR_clear_error();
    return nullptr;
}

bool HeldEngine::Take(const char* id, const std::string& soPath, const BeforeInit& beforeInit)
{
    if (m_held)
        return true;
    ERR_clear_error();
    if (!m_pEngine) {
        m_pEngine = FindListedEngine(id);
        if (!m_pEngine && !soPath.empty())
            m_pEngine = LoadListedEngine(id, soPath);
        if (!m_pEngine)
            return false;
    }
    m_held = (!beforeInit || beforeInit(m_pEngine)) && ENGINE_init(m_pEngine) == 1;
    ERR_clear_error();
    return m_held;
}

bool HeldEngine::Release()
{
    if (!m_held)
        return false;
    m_held = false;
    ENGINE_finish(m_pEngine);
    ERR_clear_error();
    return true;
}

}  // namespace VelcorLib
