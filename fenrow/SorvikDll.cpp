#include "SorvikDll.h"

#include <cstring>

#include "bridge_codes.h"
#include "fenrow_text.h"
#include "platform/com/com_layer.h"

namespace fenrow {

const char kSorvikFileName[] = "libSorvik.so";
const char16_t kPadesFontFileName[] = u"FreeSans.ttf";
const char16_t kFenrowVersionTag[] = u"Fenrow $Name: V1800 $";

namespace {

// Frees a buffer Sorvik handed out when it leaves scope, whatever the
// result of the call that handed it out.
class SorvikBuffer {
public:
    explicit SorvikBuffer(SvkFreeBuffer_t freeBuffer) : m_free(freeBuffer) {}
    ~SorvikBuffer()
    {
        if (m_buffer != nullptr && m_free != nullptr)
            m_free(m_buffer);
    }
    SorvikBuffer(const SorvikBuffer&) = delete;
    SorvikBuffer& operator=(const SorvikBuffer&) = delete;
    void* m_buffer = nullptr;

private:
    SvkFreeBuffer_t m_free;
};

class TimeStamp {
public:
    explicit TimeStamp(SvkFreeTimeStamp_t freeStamp) : m_free(freeStamp) {}
    ~TimeStamp()
    {
        if (m_stamp != nullptr && m_free != nullptr)
            m_free(m_stamp);
    }
    TimeStamp(const TimeStamp&) = delete;
    TimeStamp& operator=(const TimeStamp&) = delete;
    void* m_stamp = nullptr;

private:
    SvkFreeTimeStamp_t m_free;
};

} // namespace

SorvikDll::~SorvikDll()
{
    if (m_com != 0)
        tarn::com::CoUninitialize();
}

SorvikDll& TheSorvikDll()
{
    // Never destroyed: see the destructor.
    static SorvikDll* dll = new SorvikDll;
    return *dll;
}

void SorvikDll::ClearBinding()
{
    m_loaded = 0;
    m_store = nullptr;
    m_fn = Entries{};
}

void SorvikDll::CloseStore()
{
    if (m_store != nullptr && m_fn.SvkCloseCertStore != nullptr)
        m_fn.SvkCloseCertStore(m_store);
    m_store = nullptr;
}

uint32_t SorvikDll::Load(const std::u16string& directory)
{
    if (m_loaded != 0)
        return 0;
    ClearBinding();
    if (m_com == 0) {
        if (!tarn::com::Succeeded(tarn::com::CoInitializeEx(nullptr, tarn::com::COINIT_APARTMENTTHREADED)))
            return BRIDGE_E_NOT_INITIALIZED;
        m_com = 1;
    }
    if (!IsModuleLoaded()) {
        // No change of the current directory around the load: it is
        // process-wide and would race with the host's other threads, and
        // dlopen never looks there for the library's own dependencies.
        std::string path;
        if (!Utf16ToUtf8Strict(directory.data(), directory.size(), path))
            return BRIDGE_E_NOT_LOADED;
        path += kSorvikFileName;
        if (!LoadModule(path))
            return BRIDGE_E_NOT_LOADED;
    }
#define FENROW_BIND(name)                                                 \
    m_fn.name = reinterpret_cast<name##_t>(Symbol(#name));                \
    if (m_fn.name == nullptr)                                             \
        return BRIDGE_E_ENTRY_MISSING;
    FENROW_SORVIK_ENTRIES(FENROW_BIND)
#undef FENROW_BIND
    m_loaded = 1;
    return 0;
}

uint32_t SorvikDll::Unload()
{
    if (!IsModuleLoaded())
        return 0;
    CloseStore();
    FreeModule();
    ClearBinding();
    m_libraryInitialized = false;
    return 0;
}

uint32_t SorvikDll::InitializeLibrary(const std::u16string& directory)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    uint32_t rc = m_fn.SvkInitializeLibrary(directory.c_str());
    if (rc == 0) {
        m_libraryInitialized = true;
        rc = SetPadesFont(directory + kPadesFontFileName);
    }
    return rc;
}

uint32_t SorvikDll::FinalizeLibrary()
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    // The caller's finalising counts whatever its result: UnInitialize does
    // not repeat it.
    m_libraryInitialized = false;
    uint32_t rc = m_fn.SvkFinalizePkcs11();
    if (rc == 0)
        rc = m_fn.SvkFinalizeLibrary();
    return rc;
}

uint32_t SorvikDll::FreeBuffer(void* buffer)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    if (buffer != nullptr)
        m_fn.SvkFreeBuffer(buffer);
    return 0;
}

uint32_t SorvikDll::TakeWide(uint32_t rc, char16_t* text, std::u16string& out)
{
    SorvikBuffer held(m_fn.SvkFreeBuffer);
    held.m_buffer = text;
    if (rc == 0 && text != nullptr)
        out.assign(text);
    return rc;
}

uint32_t SorvikDll::GetVersion(std::u16string& text)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    char16_t* version = nullptr;
    uint32_t rc = m_fn.SvkGetVersionLibrary(&version);
    return TakeWide(rc, version, text);
}

uint32_t SorvikDll::GetErrorMessage(uint32_t code, uint32_t kind, std::u16string& text)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    char16_t* message = nullptr;
    uint32_t rc = m_fn.SvkGetErrorMessage(code, kind, &message);
    return TakeWide(rc, message, text);
}

uint32_t SorvikDll::EnumCertificates(void* store, std::string& pem)
{
    uint32_t count = 0;
    uint32_t rc = m_fn.SvkGetCountCertificates(store, &count);
    if (rc != 0)
        return rc;
    for (uint32_t i = 0; i < count; ++i) {
        SorvikBuffer text(m_fn.SvkFreeBuffer);
        char* out = nullptr;
        uint32_t rcPem = m_fn.SvkGetCertificatePem(store, i, &out);
        // Freed whatever the result: a failing call may still hand one out.
        text.m_buffer = out;
        if (rcPem != 0 || out == nullptr)
            continue;
        if (!pem.empty())
            pem += '\n';
        pem += out;
    }
    return 0;
}

uint32_t SorvikDll::LoadWindowsStore(int32_t card, std::string& pem)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    CloseStore();
    uint32_t rc = card != 0 ? m_fn.SvkOpenWinCardCertStore(&m_store) : m_fn.SvkOpenWinCertStore(u"MY", 0, &m_store);
    return rc != 0 ? rc : EnumCertificates(m_store, pem);
}

uint32_t SorvikDll::LoadPkcs11Store(std::string& pem)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    CloseStore();
    uint32_t rc = m_fn.SvkInitializePkcs11();
    if (rc == 0)
        rc = m_fn.SvkOpenPkcs11CertStore(&m_store);
    return rc != 0 ? rc : EnumCertificates(m_store, pem);
}

uint32_t SorvikDll::LoadPkcs12Store(const std::string& data, const char16_t* password, std::string& pem)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    CloseStore();
    if (password != nullptr && *password == 0)
        password = nullptr;
    uint32_t rc = m_fn.SvkOpenMemCertStore(data.c_str(), password, &m_store);
    return rc != 0 ? rc : EnumCertificates(m_store, pem);
}

template <class Call>
uint32_t SorvikDll::Sign(Call call, std::string& out)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    // Started before the call and stopped (its destructor) after it.
    std::unique_ptr<TForegroundPinDlg> pin = CreateForegroundPinDlg(m_pinOptions);
    SorvikBuffer result(m_fn.SvkFreeBuffer);
    char* buffer = nullptr;
    uint32_t rc = call(&buffer);
    result.m_buffer = buffer;
    if (rc == 0 && buffer != nullptr)
        out.assign(buffer);
    return rc;
}

uint32_t SorvikDll::SignCms(const std::string& t1, const std::string& t2, std::string& out)
{
    return Sign([&](char** o) { return m_fn.SvkSignCms(m_store, t1.c_str(), t2.c_str(), o); }, out);
}

uint32_t SorvikDll::SignCmsDetached(const std::string& t1, const std::string& t2, std::string& out)
{
    return Sign([&](char** o) { return m_fn.SvkSignCmsDetached(m_store, t1.c_str(), t2.c_str(), o); }, out);
}

uint32_t SorvikDll::CoSignCms(const std::string& t1, const std::string& t2, std::string& out)
{
    return Sign([&](char** o) { return m_fn.SvkCoSignCms(m_store, t1.c_str(), t2.c_str(), o); }, out);
}

uint32_t SorvikDll::CoSignCmsDetached(const std::string& t1, const std::string& t2, const std::string& t3,
                                      std::string& out)
{
    return Sign(
        [&](char** o) { return m_fn.SvkCoSignCmsDetached(m_store, t1.c_str(), t2.c_str(), t3.c_str(), o); }, out);
}

uint32_t SorvikDll::SignCades(const std::string& t1, const std::string& t2, int32_t number, std::string& out)
{
    return Sign([&](char** o) { return m_fn.SvkSignCades(number, m_store, t1.c_str(), t2.c_str(), o); }, out);
}

uint32_t SorvikDll::SignCadesDetached(const std::string& t1, const std::string& t2, int32_t number,
                                      std::string& out)
{
    return Sign([&](char** o) { return m_fn.SvkSignCadesDetached(number, m_store, t1.c_str(), t2.c_str(), o); },
                out);
}

uint32_t SorvikDll::CoSignCades(const std::string& t1, const std::string& t2, int32_t number, std::string& out)
{
    return Sign([&](char** o) { return m_fn.SvkCoSignCades(number, m_store, t1.c_str(), t2.c_str(), o); }, out);
}

uint32_t SorvikDll::CoSignCadesDetached(const std::string& t1, const std::string& t2, const std::string& t3,
                                        int32_t number, std::string& out)
{
    return Sign(
        [&](char** o) {
            return m_fn.SvkCoSignCadesDetached(number, m_store, t1.c_str(), t2.c_str(), t3.c_str(), o);
        },
        out);
}

uint32_t SorvikDll::SignPades(const std::string& t1, const std::string& t2,
                              const PadesSignatureParameters* parameters, std::string& out)
{
    return Sign([&](char** o) { return m_fn.SvkSignPades(parameters, m_store, t1.c_str(), t2.c_str(), o); },
                out);
}

uint32_t SorvikDll::SetPadesFont(const std::u16string& path)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    return m_fn.SvkSetPadesFont(path.c_str());
}

namespace {

// Appends a stamp's serial; a stamp without one is skipped.
void TakeSerial(SvkGetTimeStampSerialNumHex_t getHex, SvkFreeBuffer_t freeBuffer, void* stamp,
                std::vector<std::string>& serials)
{
    SorvikBuffer hex(freeBuffer);
    char* text = nullptr;
    uint32_t rc = getHex(stamp, &text);
    hex.m_buffer = text;
    if (rc == 0 && text != nullptr)
        serials.emplace_back(text);
}

} // namespace

uint32_t SorvikDll::GetCadesTimeStampSerials(const std::string& text, std::vector<std::string>& serials)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    void* document = nullptr;
    uint32_t rc = m_fn.SvkOpenCades(text.c_str(), &document);
    if (rc != 0)
        return rc;
    struct Close {
        SvkCloseCades_t close;
        void* document;
        ~Close()
        {
            if (document != nullptr)
                close(document);
        }
    } closer{m_fn.SvkCloseCades, document};
    uint32_t count = 0;
    rc = m_fn.SvkGetCadesCountSignatures(document, &count);
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
        uint32_t stamps = 0;
        rc = m_fn.SvkGetCadesSignatureCountTimeStamps(document, i, &stamps);
        for (uint32_t j = 0; rc == 0 && j < stamps; ++j) {
            TimeStamp stamp(m_fn.SvkFreeTimeStamp);
            rc = m_fn.SvkGetCadesSignatureTimeStamp(document, i, j, &stamp.m_stamp);
            if (rc == 0 && stamp.m_stamp != nullptr)
                TakeSerial(m_fn.SvkGetTimeStampSerialNumHex, m_fn.SvkFreeBuffer, stamp.m_stamp, serials);
        }
    }
    return rc;
}

uint32_t SorvikDll::GetPadesTimeStampSerials(const std::string& text, std::vector<std::string>& serials)
{
    if (m_loaded == 0)
        return BRIDGE_E_NOT_LOADED;
    void* document = nullptr;
    uint32_t rc = m_fn.SvkOpenPades(text.c_str(), &document);
    if (rc != 0)
        return rc;
    struct Close {
        SvkClosePades_t close;
        void* document;
        ~Close()
        {
            if (document != nullptr)
                close(document);
        }
    } closer{m_fn.SvkClosePades, document};
    uint32_t count = 0;
    rc = m_fn.SvkGetPadesCountSignatures(document, &count);
    for (uint32_t i = 0; rc == 0 && i < count; ++i) {
        TimeStamp stamp(m_fn.SvkFreeTimeStamp);
        rc = m_fn.SvkGetPadesSignatureTimeStamp(document, i, &stamp.m_stamp);
        if (rc == 0 && stamp.m_stamp != nullptr)
            TakeSerial(m_fn.SvkGetTimeStampSerialNumHex, m_fn.SvkFreeBuffer, stamp.m_stamp, serials);
    }
    return rc;
}

} // namespace fenrow
