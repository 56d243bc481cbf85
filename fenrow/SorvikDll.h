#pragma once
// The one process-wide binding of Sorvik: the loaded module, its 35 entry
// points and the certificate store currently open in it.
//
// Not thread-safe by itself: the native methods hold the bridge's mutex
// around every use. Narrow texts are UTF-8, wide texts UTF-16; results are
// 32-bit codes, 0 for success, Sorvik's own codes handed back unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "TForegroundPinDlg.h"
#include "TLoadLibrary.h"
#include "sorvik_api.h"

namespace fenrow {

// The file name the directory is joined to.
extern const char kSorvikFileName[];
// Appended to the library's directory for SvkSetPadesFont.
extern const char16_t kPadesFontFileName[];
// GetAbout's tag.
extern const char16_t kFenrowVersionTag[];

// Bind order.
#define FENROW_SORVIK_ENTRIES(X)                                                                       \
    X(SvkInitializeLibrary) X(SvkFinalizeLibrary) X(SvkInitializePkcs11) X(SvkFinalizePkcs11)           \
    X(SvkGetVersionLibrary) X(SvkFreeBuffer) X(SvkOpenMemCertStore) X(SvkOpenPkcs11CertStore)            \
    X(SvkOpenWinCertStore) X(SvkOpenWinCardCertStore) X(SvkCloseCertStore) X(SvkGetCountCertificates)   \
    X(SvkGetCertificatePem) X(SvkSignCms) X(SvkSignCmsDetached) X(SvkSignCades) X(SvkSignCadesDetached) \
    X(SvkCoSignCms) X(SvkCoSignCmsDetached) X(SvkCoSignCades) X(SvkCoSignCadesDetached) X(SvkSignPades) \
    X(SvkSetPadesFont) X(SvkOpenPades) X(SvkClosePades) X(SvkGetPadesCountSignatures)                   \
    X(SvkGetPadesSignatureTimeStamp) X(SvkOpenCades) X(SvkCloseCades) X(SvkGetCadesCountSignatures)     \
    X(SvkGetCadesSignatureCountTimeStamps) X(SvkGetCadesSignatureTimeStamp) X(SvkFreeTimeStamp)         \
    X(SvkGetTimeStampSerialNumHex) X(SvkGetErrorMessage)

class SorvikDll : public TLoadLibrary {
public:
    SorvikDll() = default;
    // Makes no Sorvik call and does not unload: at process exit the
    // module's own static destructors may already have run.
    ~SorvikDll() override;

    // Loads <directory>libSorvik.so (no separator inserted; an empty
    // directory loads by file name) and binds every entry point. Bound
    // already: 0 and nothing else. A partial bind keeps the module and
    // answers BRIDGE_E_ENTRY_MISSING again on every later try.
    virtual uint32_t Load(const std::u16string& directory);
    // Closes the open store and unloads; does not finalise.
    virtual uint32_t Unload();
    // Closes the open store, if any (its result is of no use).
    void CloseStore();
    virtual int32_t IsLoaded() const { return m_loaded; }

    virtual uint32_t InitializeLibrary(const std::u16string& directory);
    virtual uint32_t FinalizeLibrary();
    virtual uint32_t FreeBuffer(void* buffer);
    virtual uint32_t GetVersion(std::u16string& text);
    virtual uint32_t LoadWindowsStore(int32_t card, std::string& pem);
    virtual uint32_t LoadPkcs11Store(std::string& pem);
    // `password` null: no password.
    virtual uint32_t LoadPkcs12Store(const std::string& data, const char16_t* password, std::string& pem);
    virtual uint32_t SignCms(const std::string& t1, const std::string& t2, std::string& out);
    virtual uint32_t SignCmsDetached(const std::string& t1, const std::string& t2, std::string& out);
    virtual uint32_t CoSignCms(const std::string& t1, const std::string& t2, std::string& out);
    virtual uint32_t CoSignCmsDetached(const std::string& t1, const std::string& t2, const std::string& t3,
                                       std::string& out);
    virtual uint32_t SignCades(const std::string& t1, const std::string& t2, int32_t number, std::string& out);
    virtual uint32_t SignCadesDetached(const std::string& t1, const std::string& t2, int32_t number,
                                       std::string& out);
    virtual uint32_t CoSignCades(const std::string& t1, const std::string& t2, int32_t number, std::string& out);
    virtual uint32_t CoSignCadesDetached(const std::string& t1, const std::string& t2, const std::string& t3,
                                         int32_t number, std::string& out);
    virtual uint32_t SignPades(const std::string& t1, const std::string& t2,
                               const PadesSignatureParameters* parameters, std::string& out);
    virtual uint32_t SetPadesFont(const std::u16string& path);
    virtual uint32_t GetCadesTimeStampSerials(const std::string& text, std::vector<std::string>& serials);
    virtual uint32_t GetPadesTimeStampSerials(const std::string& text, std::vector<std::string>& serials);
    virtual uint32_t GetErrorMessage(uint32_t code, uint32_t kind, std::u16string& text);

    // Lists the store's certificates in PEM, joined by line feeds; an index
    // that cannot be read is skipped.
    uint32_t EnumCertificates(void* store, std::string& pem);

    // Whether InitializeLibrary succeeded and FinalizeLibrary has not run
    // since: what UnInitialize finalises before it unloads.
    bool LibraryInitialized() const { return m_libraryInitialized; }

    // The search options of the PIN-window thread of every signing call.
    void SetPinOptions(const ForegroundPinOptions& options) { m_pinOptions = options; }

private:
    struct Entries {
#define FENROW_ENTRY_FIELD(name) name##_t name = nullptr;
        FENROW_SORVIK_ENTRIES(FENROW_ENTRY_FIELD)
#undef FENROW_ENTRY_FIELD
    };

    void ClearBinding();
    template <class Call>
    uint32_t Sign(Call call, std::string& out);
    uint32_t TakeWide(uint32_t rc, char16_t* text, std::u16string& out);

    int32_t m_loaded = 0;
    int32_t m_com = 0;
    void* m_store = nullptr;
    Entries m_fn;
    bool m_libraryInitialized = false;
    ForegroundPinOptions m_pinOptions;
};

// The bridge's one object; never destroyed before process exit.
SorvikDll& TheSorvikDll();

} // namespace fenrow
