#include "jni_edge.h"

#include <string.h>

#include "SorvikDll.h"
#include "bridge_codes.h"
#include "fenrow_text.h"

static_assert(sizeof(jchar) == sizeof(char16_t), "jchar is one UTF-16 unit");

namespace fenrow {
namespace {

// The kind of message the bridge asks Sorvik for.
constexpr uint32_t kErrorMessageKind = 2;

const jchar* AsJchars(const char16_t* text) { return reinterpret_cast<const jchar*>(text); }

jsize ToJsize(size_t size)
{
    if (size > static_cast<size_t>(INT32_MAX))
        throw std::bad_alloc();
    return static_cast<jsize>(size);
}

} // namespace

uint32_t JavaToWide(JNIEnv* env, jstring text, std::u16string& out)
{
    out.clear();
    if (text == nullptr)
        return 0;
    // GetStringRegion copies the UTF-16 units as they are; GetStringChars
    // would not promise a terminator and GetStringUTFChars gives modified
    // UTF-8, which no standard decoder reads right.
    jsize length = env->GetStringLength(text);
    if (env->ExceptionCheck() || length < 0) {
        env->ExceptionClear();
        return BRIDGE_E_JAVA_STRING;
    }
    out.resize(static_cast<size_t>(length));
    if (length > 0)
        env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(out.data()));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        out.clear();
        return BRIDGE_E_JAVA_STRING;
    }
    return 0;
}

uint32_t JavaToNarrow(JNIEnv* env, jstring text, std::string& out)
{
    std::u16string wide;
    uint32_t rc = JavaToWide(env, text, wide);
    if (rc != 0)
        return rc;
    if (!Utf16ToUtf8Strict(wide.data(), wide.size(), out))
        return BRIDGE_E_JAVA_STRING;
    return 0;
}

jstring WideToJava(JNIEnv* env, const std::u16string& text)
{
    return env->NewString(AsJchars(text.data()), ToJsize(text.size()));
}

jstring NarrowToJava(JNIEnv* env, const std::string& text)
{
    return WideToJava(env, Utf8ToUtf16Lenient(text.data(), text.size()));
}

jobjectArray NarrowListToJava(JNIEnv* env, const std::vector<std::string>& texts)
{
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr)
        return nullptr;
    jstring empty = env->NewString(AsJchars(u""), 0);
    jobjectArray array =
        empty != nullptr ? env->NewObjectArray(ToJsize(texts.size()), stringClass, empty) : nullptr;
    env->DeleteLocalRef(stringClass);
    if (empty != nullptr)
        env->DeleteLocalRef(empty);
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < texts.size(); ++i) {
        jstring element = NarrowToJava(env, texts[i]);
        if (element == nullptr) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
        env->SetObjectArrayElement(array, static_cast<jsize>(i), element);
        env->DeleteLocalRef(element);
    }
    return array;
}

std::u16string DirectoryWithSeparator(std::u16string directory)
{
    if (!directory.empty() && directory.back() != u'/')
        directory += u'/';
    return directory;
}

void ThrowJavaError(JNIEnv* env, uint32_t code)
{
    // Raising an exception while another is pending is undefined.
    env->ExceptionClear();
    const char* className = "lumo/applet/JNIException";
    std::u16string message = u"jni error";
    if (code == BRIDGE_E_NOT_INITIALIZED) {
        className = "lumo/applet/JNINotInitialized";
        message = u"jni not initialized";
    } else if (!IsBridgeCode(code) && TheSorvikDll().IsLoaded() != 0) {
        std::u16string text;
        if (TheSorvikDll().GetErrorMessage(code, kErrorMessageKind, text) == 0)
            message = text;
    }
    jclass exceptionClass = env->FindClass(className);
    if (exceptionClass == nullptr)
        return;  // NoClassDefFoundError is pending and reaches Java instead
    jmethodID constructor = env->GetMethodID(exceptionClass, "<init>", "(JLjava/lang/String;)V");
    jstring text = constructor != nullptr ? WideToJava(env, message) : nullptr;
    jobject exception = text != nullptr
                            ? env->NewObject(exceptionClass, constructor, static_cast<jlong>(code), text)
                            : nullptr;
    if (exception != nullptr)
        env->Throw(static_cast<jthrowable>(exception));
    if (exception != nullptr)
        env->DeleteLocalRef(exception);
    if (text != nullptr)
        env->DeleteLocalRef(text);
    env->DeleteLocalRef(exceptionClass);
}

void Cleanse(std::u16string& text)
{
    if (!text.empty())
        explicit_bzero(text.data(), text.size() * sizeof(char16_t));
}

} // namespace fenrow
