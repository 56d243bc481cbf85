#pragma once
// What every native method does at the JNI edge: taking Java strings,
// making them, raising the bridge's exceptions.
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fenrow {

// A null string gives the empty text (tested before any JNI call on it).
// BRIDGE_E_JAVA_STRING when the characters cannot be read.
uint32_t JavaToWide(JNIEnv* env, jstring text, std::u16string& out);
// Strict UTF-8: BRIDGE_E_JAVA_STRING for an unpaired surrogate or U+0000.
uint32_t JavaToNarrow(JNIEnv* env, jstring text, std::string& out);
// UTF-8 from Sorvik, ill-formed bytes as U+FFFD. Null with an exception
// pending when the JVM cannot make the string.
jstring NarrowToJava(JNIEnv* env, const std::string& text);
jstring WideToJava(JNIEnv* env, const std::u16string& text);
// A String[] of the texts; every element's local reference is dropped once
// stored, so long lists stay within the frame's capacity.
jobjectArray NarrowListToJava(JNIEnv* env, const std::vector<std::string>& texts);

// A directory as Sorvik wants it: '/' appended unless it already ends in
// one; an empty directory stays empty.
std::u16string DirectoryWithSeparator(std::u16string directory);

// Clears any pending exception, then throws lumo/applet/JNINotInitialized
// (BRIDGE_E_NOT_INITIALIZED) or lumo/applet/JNIException with the code and
// its message. Codes outside the bridge's range are looked up with
// SvkGetErrorMessage while the library is bound.
void ThrowJavaError(JNIEnv* env, uint32_t code);

// Overwrites a text that held a secret.
void Cleanse(std::u16string& text);

} // namespace fenrow
