// The native methods of lumo.applet.jsorvik.JSorvikNative over the one
// SorvikDll.
#include "jsorvik_native.h"

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "SorvikDll.h"
#include "bridge_codes.h"
#include "jni_edge.h"
#include "pades_parameters.h"

using namespace fenrow;

namespace {

// Every method holds it for its whole run: the binding, the open store and
// Sorvik itself are process-wide, and two Java threads, one loading a store
// and one signing, would otherwise hand Sorvik a store just closed. The
// PIN-window thread never takes it.
std::mutex& BridgeMutex()
{
    static std::mutex* mutex = new std::mutex;  // never destroyed: see TheSorvikDll
    return *mutex;
}

// Leaves a Java exception pending for a failure that could not be raised
// the ordinary way. An exception already pending (the bridge's own, or one
// the JVM raised while the bridge was making it) is the one the caller sees.
void RaiseUnreported(JNIEnv* env, const char* className, const char* message) noexcept
{
    if (env->ExceptionCheck())
        return;
    jclass error = env->FindClass(className);
    if (error == nullptr)
        return;  // FindClass left NoClassDefFoundError or OutOfMemoryError pending
    env->ThrowNew(error, message);
    env->DeleteLocalRef(error);
}

// Runs `body` under the bridge's mutex. `body` sets `code` on failure and
// returns the Java result (a local reference or null). A non-zero code
// becomes the Java exception and the result null; no C++ exception leaves,
// and no failing path returns without a Java exception pending: a null
// result with nothing pending reads as a success to the caller.
template <class Body>
jobject RunNative(JNIEnv* env, Body&& body)
{
    try {
        std::lock_guard<std::mutex> lock(BridgeMutex());
        uint32_t code = 0;
        jobject result = nullptr;
        try {
            result = body(code);
        } catch (const std::bad_alloc&) {
            // Only the conversions of texts allocate.
            code = BRIDGE_E_JAVA_STRING;
        }
        if (code == 0)
            return result;
        if (result != nullptr)
            env->DeleteLocalRef(result);
        ThrowJavaError(env, code);
        return nullptr;
    } catch (const std::bad_alloc&) {
        // Raising the bridge's exception needs memory too (its message).
        RaiseUnreported(env, "java/lang/OutOfMemoryError", "jni error");
    } catch (...) {
        // Nothing may unwind into the JVM. Whatever failed here (the mutex,
        // a library that threw) is a failure of the bridge itself.
        RaiseUnreported(env, "java/lang/Error", "jni error");
    }
    return nullptr;
}

// The methods that need a bound library begin here.
bool NotBound(uint32_t& code)
{
    if (TheSorvikDll().IsLoaded() != 0)
        return false;
    code = BRIDGE_E_NOT_INITIALIZED;
    return true;
}

// Methods of two or three texts returning one.
template <class Call>
jobject SignTexts(JNIEnv* env, std::initializer_list<jstring> texts, Call call)
{
    return RunNative(env, [&](uint32_t& code) -> jobject {
        if (NotBound(code))
            return nullptr;
        std::vector<std::string> narrow(texts.size());
        size_t i = 0;
        for (jstring t : texts) {
            code = JavaToNarrow(env, t, narrow[i++]);
            if (code != 0)
                return nullptr;
        }
        std::string out;
        code = call(TheSorvikDll(), narrow, out);
        return code == 0 ? NarrowToJava(env, out) : nullptr;
    });
}

jobject Serials(JNIEnv* env, jstring text, bool cades)
{
    return RunNative(env, [&](uint32_t& code) -> jobject {
        if (NotBound(code))
            return nullptr;
        std::string narrow;
        code = JavaToNarrow(env, text, narrow);
        if (code != 0)
            return nullptr;
        std::vector<std::string> serials;
        code = cades ? TheSorvikDll().GetCadesTimeStampSerials(narrow, serials)
                     : TheSorvikDll().GetPadesTimeStampSerials(narrow, serials);
        return code == 0 ? NarrowListToJava(env, serials) : nullptr;
    });
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_lumo_applet_jsorvik_JSorvikNative_Initialize(JNIEnv* env, jobject, jstring directory)
{
    RunNative(env, [&](uint32_t& code) -> jobject {
        std::u16string dir;
        code = JavaToWide(env, directory, dir);
        if (code == 0)
            code = TheSorvikDll().Load(DirectoryWithSeparator(std::move(dir)));
        return nullptr;
    });
}

JNIEXPORT void JNICALL Java_lumo_applet_jsorvik_JSorvikNative_UnInitialize(JNIEnv* env, jobject)
{
    RunNative(env, [&](uint32_t&) -> jobject {
        SorvikDll& dll = TheSorvikDll();
        if (dll.IsLoaded() == 0)
            return nullptr;
        // Unloading a library that still holds its resources (threads, exit
        // handlers) crashes later: finalise it first when the caller did
        // not, after closing the store, which must not outlive the library's
        // state. The result is of no use to anyone here.
        dll.CloseStore();
        if (dll.LibraryInitialized())
            dll.FinalizeLibrary();
        dll.Unload();
        return nullptr;
    });
}

JNIEXPORT void JNICALL Java_lumo_applet_jsorvik_JSorvikNative_InitializeLibrary(JNIEnv* env, jobject,
                                                                                jstring directory)
{
    RunNative(env, [&](uint32_t& code) -> jobject {
        if (NotBound(code))
            return nullptr;
        std::u16string dir;
        code = JavaToWide(env, directory, dir);
        if (code == 0)
            code = TheSorvikDll().InitializeLibrary(DirectoryWithSeparator(std::move(dir)));
        return nullptr;
    });
}

JNIEXPORT void JNICALL Java_lumo_applet_jsorvik_JSorvikNative_FinalizeLibraryLibrary(JNIEnv* env, jobject)
{
    RunNative(env, [&](uint32_t&) -> jobject {
        if (TheSorvikDll().IsLoaded() != 0)
            TheSorvikDll().FinalizeLibrary();  // never throws: the result is dropped
        return nullptr;
    });
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_GetAbout(JNIEnv* env, jobject)
{
    return static_cast<jstring>(RunNative(env, [&](uint32_t& code) -> jobject {
        if (NotBound(code))
            return nullptr;
        std::u16string about;
        code = TheSorvikDll().GetVersion(about);
        if (code != 0)
            return nullptr;
        if (!about.empty())
            about += u", ";
        about += kFenrowVersionTag;
        return WideToJava(env, about);
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CertificateLoadWindowsStore(JNIEnv* env, jobject,
                                                                                            jboolean card)
{
    return static_cast<jstring>(RunNative(env, [&](uint32_t& code) -> jobject {
        if (NotBound(code))
            return nullptr;
        std::string pem;
        code = TheSorvikDll().LoadWindowsStore(card != JNI_FALSE ? 1 : 0, pem);
        return code == 0 ? NarrowToJava(env, pem) : nullptr;
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CertificateLoadPkcs11Store(JNIEnv* env, jobject)
{
    return static_cast<jstring>(RunNative(env, [&](uint32_t& code) -> jobject {
        if (NotBound(code))
            return nullptr;
        std::string pem;
        code = TheSorvikDll().LoadPkcs11Store(pem);
        return code == 0 ? NarrowToJava(env, pem) : nullptr;
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CertificateLoadPkcs12Store(JNIEnv* env, jobject,
                                                                                           jstring data,
                                                                                           jstring password)
{
    return static_cast<jstring>(RunNative(env, [&](uint32_t& code) -> jobject {
        if (NotBound(code))
            return nullptr;
        std::string pkcs12;
        code = JavaToNarrow(env, data, pkcs12);
        if (code != 0)
            return nullptr;
        // Our copy of the password is wiped after the call; the Java String
        // it came from is immutable and stays for the JVM to collect.
        std::u16string secret;
        struct Wipe {
            std::u16string& text;
            ~Wipe() { Cleanse(text); }
        } wipe{secret};
        code = JavaToWide(env, password, secret);
        if (code != 0)
            return nullptr;
        std::string pem;
        code = TheSorvikDll().LoadPkcs12Store(pkcs12, secret.empty() ? nullptr : secret.c_str(), pem);
        return code == 0 ? NarrowToJava(env, pem) : nullptr;
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignCms(JNIEnv* env, jobject, jstring t1,
                                                                       jstring t2)
{
    return static_cast<jstring>(SignTexts(env, {t1, t2}, [](SorvikDll& dll, auto& t, std::string& out) {
        return dll.SignCms(t[0], t[1], out);
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignCmsDetached(JNIEnv* env, jobject, jstring t1,
                                                                               jstring t2)
{
    return static_cast<jstring>(SignTexts(env, {t1, t2}, [](SorvikDll& dll, auto& t, std::string& out) {
        return dll.SignCmsDetached(t[0], t[1], out);
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CoSignCms(JNIEnv* env, jobject, jstring t1,
                                                                         jstring t2)
{
    return static_cast<jstring>(SignTexts(env, {t1, t2}, [](SorvikDll& dll, auto& t, std::string& out) {
        return dll.CoSignCms(t[0], t[1], out);
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CoSignCmsDetached(JNIEnv* env, jobject,
                                                                                 jstring t1, jstring t2,
                                                                                 jstring t3)
{
    return static_cast<jstring>(SignTexts(env, {t1, t2, t3}, [](SorvikDll& dll, auto& t, std::string& out) {
        return dll.CoSignCmsDetached(t[0], t[1], t[2], out);
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignCades(JNIEnv* env, jobject, jstring t1,
                                                                         jstring t2, jint number)
{
    return static_cast<jstring>(SignTexts(env, {t1, t2}, [number](SorvikDll& dll, auto& t, std::string& out) {
        return dll.SignCades(t[0], t[1], number, out);
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignCadesDetached(JNIEnv* env, jobject,
                                                                                 jstring t1, jstring t2,
                                                                                 jint number)
{
    return static_cast<jstring>(SignTexts(env, {t1, t2}, [number](SorvikDll& dll, auto& t, std::string& out) {
        return dll.SignCadesDetached(t[0], t[1], number, out);
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CoSignCades(JNIEnv* env, jobject, jstring t1,
                                                                           jstring t2, jint number)
{
    return static_cast<jstring>(SignTexts(env, {t1, t2}, [number](SorvikDll& dll, auto& t, std::string& out) {
        return dll.CoSignCades(t[0], t[1], number, out);
    }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CoSignCadesDetached(JNIEnv* env, jobject,
                                                                                   jstring t1, jstring t2,
                                                                                   jstring t3, jint number)
{
    return static_cast<jstring>(
        SignTexts(env, {t1, t2, t3}, [number](SorvikDll& dll, auto& t, std::string& out) {
            return dll.CoSignCadesDetached(t[0], t[1], t[2], number, out);
        }));
}

JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignPades(JNIEnv* env, jobject, jstring t1,
                                                                         jstring t2, jint option,
                                                                         jobject parameters)
{
    return static_cast<jstring>(RunNative(env, [&](uint32_t& code) -> jobject {
        std::string text1;
        std::string text2;
        if (!NotBound(code)) {
            code = JavaToNarrow(env, t1, text1);
            if (code == 0)
                code = JavaToNarrow(env, t2, text2);
        }
        PadesBlock block;
        // An option other than 0 is reported whatever else went wrong.
        if (option != 0) {
            code = BRIDGE_E_UNSUPPORTED_OPTION;
            return nullptr;
        }
        PadesSignatureParameters& p = block.Get();
        p.reserved0 = 0;
        p.constant32 = 0;
        p.constant36 = 1;
        p.constant40 = 0;
        if (code == 0)
            code = ReadPadesParameters(env, parameters, p);
        if (code != 0)
            return nullptr;
        std::string out;
        code = TheSorvikDll().SignPades(text1, text2, &p, out);
        return code == 0 ? NarrowToJava(env, out) : nullptr;
    }));
}

JNIEXPORT jobjectArray JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CAdESGetTimeStampSN(JNIEnv* env, jobject,
                                                                                        jstring text)
{
    return static_cast<jobjectArray>(Serials(env, text, true));
}

JNIEXPORT jobjectArray JNICALL Java_lumo_applet_jsorvik_JSorvikNative_PAdESGetTimeStampSN(JNIEnv* env, jobject,
                                                                                        jstring text)
{
    return static_cast<jobjectArray>(Serials(env, text, false));
}

} // extern "C"
