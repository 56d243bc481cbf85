#pragma once
// The native methods of lumo.applet.jsorvik.JSorvikNative: the only symbols
// the bridge exports. Each holds the bridge's one mutex for its whole run,
// lets no C++ exception out, and turns every non-zero code into a Java
// exception (lumo/applet/JNINotInitialized for 0x87820001,
// lumo/applet/JNIException otherwise, the code as a positive long).
#include <jni.h>

extern "C" {

JNIEXPORT void JNICALL Java_lumo_applet_jsorvik_JSorvikNative_Initialize(JNIEnv*, jobject, jstring);
JNIEXPORT void JNICALL Java_lumo_applet_jsorvik_JSorvikNative_UnInitialize(JNIEnv*, jobject);
JNIEXPORT void JNICALL Java_lumo_applet_jsorvik_JSorvikNative_InitializeLibrary(JNIEnv*, jobject, jstring);
JNIEXPORT void JNICALL Java_lumo_applet_jsorvik_JSorvikNative_FinalizeLibraryLibrary(JNIEnv*, jobject);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_GetAbout(JNIEnv*, jobject);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CertificateLoadWindowsStore(JNIEnv*, jobject,
                                                                                            jboolean);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CertificateLoadPkcs11Store(JNIEnv*, jobject);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CertificateLoadPkcs12Store(JNIEnv*, jobject,
                                                                                           jstring, jstring);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignCms(JNIEnv*, jobject, jstring, jstring);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignCmsDetached(JNIEnv*, jobject, jstring,
                                                                               jstring);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CoSignCms(JNIEnv*, jobject, jstring, jstring);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CoSignCmsDetached(JNIEnv*, jobject, jstring,
                                                                                 jstring, jstring);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignCades(JNIEnv*, jobject, jstring, jstring,
                                                                         jint);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignCadesDetached(JNIEnv*, jobject, jstring,
                                                                                 jstring, jint);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CoSignCades(JNIEnv*, jobject, jstring, jstring,
                                                                           jint);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CoSignCadesDetached(JNIEnv*, jobject, jstring,
                                                                                   jstring, jstring, jint);
JNIEXPORT jstring JNICALL Java_lumo_applet_jsorvik_JSorvikNative_SignPades(JNIEnv*, jobject, jstring, jstring,
                                                                         jint, jobject);
JNIEXPORT jobjectArray JNICALL Java_lumo_applet_jsorvik_JSorvikNative_CAdESGetTimeStampSN(JNIEnv*, jobject,
                                                                                        jstring);
JNIEXPORT jobjectArray JNICALL Java_lumo_applet_jsorvik_JSorvikNative_PAdESGetTimeStampSN(JNIEnv*, jobject,
                                                                                        jstring);

} // extern "C"
