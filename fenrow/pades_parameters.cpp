#include "pades_parameters.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge_codes.h"
#include "jni_edge.h"

namespace fenrow {

PadesBlock::PadesBlock()
{
    std::memset(&m_block, 0, sizeof(m_block));
}

PadesBlock::~PadesBlock()
{
    Clear();
}

void PadesBlock::Clear()
{
    std::free(m_block.location);
    std::free(m_block.signerName);
    std::free(m_block.reason);
    std::free(m_block.description);
    std::free(m_block.signatureImageB64);
    std::free(m_block.backgroundImageB64);
    std::memset(&m_block, 0, sizeof(m_block));
}

namespace {

constexpr int32_t kInvisibleType = 3;

// A failed lookup leaves NoSuchFieldError pending; it is cleared here so
// that no later JNI call runs with an exception pending.
bool Failed(JNIEnv* env)
{
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionClear();
    return true;
}

class FieldReader {
public:
    FieldReader(JNIEnv* env, jobject object, jclass cls) : m_env(env), m_object(object), m_class(cls) {}

    uint32_t Int(const char* name, int32_t& out)
    {
        jfieldID id = m_env->GetFieldID(m_class, name, "I");
        if (id == nullptr || Failed(m_env))
            return Fail();
        jint value = m_env->GetIntField(m_object, id);
        if (Failed(m_env))
            return BRIDGE_E_JAVA_FIELD;
        out = value;
        return 0;
    }

    uint32_t Float(const char* name, float& out)
    {
        jfieldID id = m_env->GetFieldID(m_class, name, "F");
        if (id == nullptr || Failed(m_env))
            return Fail();
        jfloat value = m_env->GetFloatField(m_object, id);
        if (Failed(m_env))
            return BRIDGE_E_JAVA_FIELD;
        out = value;
        return 0;
    }

    // A copy on the C heap when the value is not empty.
    uint32_t Wide(const char* name, char16_t*& out)
    {
        std::u16string text;
        uint32_t rc = ReadString(name, [&](jstring s) { return JavaToWide(m_env, s, text); });
        if (rc != 0 || text.empty())
            return rc;
        auto* copy = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
        if (copy == nullptr)
            return BRIDGE_E_JAVA_STRING;
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        out = copy;
        return 0;
    }

    uint32_t Narrow(const char* name, char*& out)
    {
        std::string text;
        uint32_t rc = ReadString(name, [&](jstring s) { return JavaToNarrow(m_env, s, text); });
        if (rc != 0 || text.empty())
            return rc;
        auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
        if (copy == nullptr)
            return BRIDGE_E_JAVA_STRING;
        std::memcpy(copy, text.c_str(), text.size() + 1);
        out = copy;
        return 0;
    }

private:
    uint32_t Fail()
    {
        m_env->ExceptionClear();
        return BRIDGE_E_JAVA_FIELD;
    }

    template <class Convert>
    uint32_t ReadString(const char* name, Convert convert)
    {
        jfieldID id = m_env->GetFieldID(m_class, name, "Ljava/lang/String;");
        if (id == nullptr || Failed(m_env))
            return Fail();
        jobject value = m_env->GetObjectField(m_object, id);
        if (Failed(m_env) || value == nullptr)
            return BRIDGE_E_JAVA_FIELD;
        uint32_t rc = convert(static_cast<jstring>(value));
        m_env->DeleteLocalRef(value);
        return rc;
    }

    JNIEnv* m_env;
    jobject m_object;
    jclass m_class;
};

uint32_t ReadFields(JNIEnv* env, jobject parameters, jclass cls, PadesSignatureParameters& block)
{
    FieldReader read(env, parameters, cls);
    int32_t type = kInvisibleType;
    uint32_t rc = read.Int("signatureType", type);
    if (rc != 0)
        type = kInvisibleType;
    if (rc == 0)
        rc = read.Wide("pdfSignLocation", block.location);
    if (rc == 0)
        rc = read.Wide("pdfSignerName", block.signerName);
    if (rc == 0)
        rc = read.Wide("pdfSignReason", block.reason);
    block.visible = type != kInvisibleType ? 1 : 0;
    if (type == kInvisibleType || rc != 0)
        return rc;
    if (rc == 0)
        rc = read.Int("signaturePage", block.page);
    if (rc == 0)
        rc = read.Float("posX", block.posX);
    if (rc == 0)
        rc = read.Float("posY", block.posY);
    if (rc == 0)
        rc = read.Float("width", block.width);
    if (rc == 0)
        rc = read.Float("height", block.height);
    if (rc == 0 && type != 1)
        rc = read.Wide("description", block.description);
    if (rc == 0 && type != 0)
        rc = read.Narrow("signatureImageB64", block.signatureImageB64);
    if (rc == 0)
        rc = read.Narrow("backgroundImageB64", block.backgroundImageB64);
    return rc;
}

} // namespace

uint32_t ReadPadesParameters(JNIEnv* env, jobject parameters, PadesSignatureParameters& block)
{
    if (parameters == nullptr)
        return BRIDGE_E_JAVA_FIELD;
    jclass cls = env->GetObjectClass(parameters);
    if (cls == nullptr || Failed(env))
        return BRIDGE_E_JAVA_FIELD;
    uint32_t rc = ReadFields(env, parameters, cls, block);
    env->DeleteLocalRef(cls);
    return rc;
}

} // namespace fenrow
