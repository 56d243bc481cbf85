#pragma once
// The PAdES parameter block that SignPades builds from a Java object.
#include <jni.h>

#include <cstdint>

#include "sorvik_api.h"

namespace fenrow {

// Owns the text copies of a block and frees them, zeroing the block, when
// it goes.
class PadesBlock {
public:
    PadesBlock();
    ~PadesBlock();
    PadesBlock(const PadesBlock&) = delete;
    PadesBlock& operator=(const PadesBlock&) = delete;

    PadesSignatureParameters& Get() { return m_block; }
    void Clear();

private:
    PadesSignatureParameters m_block;
};

// Fills `block` from the fields of `parameters` (see the field list in the
// source). BRIDGE_E_JAVA_FIELD for a null object or a field that is missing,
// null or unreadable; BRIDGE_E_JAVA_STRING for a text that cannot be
// converted. Reading stops at the first failure; what was read stays, and no
// Java exception is left pending.
uint32_t ReadPadesParameters(JNIEnv* env, jobject parameters, PadesSignatureParameters& block);

} // namespace fenrow
