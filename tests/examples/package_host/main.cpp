// A host of one file, built against an install only: through
// find_package(Tarn) (CMakeLists.txt here) and through pkg-config
// (install_test.sh). It reaches every library and a header that brings
// OpenSSL's types, so a missing include folder or a missing dependency
// fails its build; it prints "hosted" when every call worked.
#include <brasko/Brasko.h>
#include <dostel/Dostel.h>
#include <mirvan/Mirvan.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspHash.h>
#include <pellam/Pellam.h>
#include <tarnwin/CertStoreControl.h>
#include <velcor/Velcor.h>

#include <cstdio>

int main()
{
    int (*const versions[])(tarnstd::TarnStringW&) = {
        Brasko_GetVersionString, Mirvan_GetVersionString, Dostel_GetVersionString,
        Pellam_GetVersionString, Velcor_GetVersionString};
    for (auto getVersion : versions) {
        tarnstd::TarnStringW text;
        if (getVersion(text) != 1)
            return 1;
    }
    if (Mirvan_Initialize(0) != 1)
        return 2;
    // SHA-256 of "abc" starts with ba 78 16 bf.
    MirvanLib::TspHash hash(MirvanLib::TspHash::tspHashSHA256);
    hash.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    MirvanLib::TspArray<unsigned char> digest;
    hash.Finish(digest);
    const bool hashed = digest.GetSize() == 32 && digest[0] == 0xba && digest[3] == 0xbf;
    Mirvan_Uninitialize();
    if (!hashed)
        return 3;
    if (!tarnwin::control::CreateCertStore(tarnwin::control::kCurrentUser, u"MY"))
        return 4;
    std::puts("hosted");
    return 0;
}
