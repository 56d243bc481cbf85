#pragma once
// Parameter records over memory for the HTTP client's tests.
#include <string>

#include "support/tarn_param.h"

// A memory input over `bytes` (which must outlive it).
inline TARN_Param MemIn(const std::string& bytes)
{
    return TARN_Param{const_cast<char*>(bytes.data()), bytes.size(), TARN_PARAM_MEM};
}

// A memory output, freed with the object.
struct MemOut
{
    TARN_Param param{nullptr, 0, TARN_PARAM_MEM};
    MemOut() = default;
    MemOut(const MemOut&) = delete;
    MemOut& operator=(const MemOut&) = delete;
    ~MemOut() { TARN_Param_MemFree(&param); }
    TARN_Param* get() { return &param; }
    std::string Text() const
    {
        return param.data ? std::string(static_cast<const char*>(param.data), param.length)
                          : std::string();
    }
};
