/*
 * Finds a smart card with a supported CSP and reads certificates and private keys from its key
 * containers through CryptoAPI. Open walks from PC/SC readers to card names, from each name to a
 * CSP in the registry, and from there to an installed provider type; the outcome is one context
 * handle in m_hProvider. The listing and search methods ask that handle for the CSP's name, type
 * and containers, then open a separate context for each container they look into. So Open has to
 * succeed before certificates can be found, and Close or a failed OpenProvider puts the store back
 * to its closed state.
 */
#include <velcor/X509WinCardStore.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <velcor/CryptException.h>

#include "crypt_codes.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/cryptprov.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/smartcard/smartcard.h"
#include "store_keys.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

using tarnstd::TarnStringW;
using tarnwin::BYTE;
using tarnwin::DWORD;
using tarnwin::HCRYPTKEY;
using tarnwin::HCRYPTPROV;

const char16_t kCalaisCards[] = u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\";
// A registry value with this text is turned into kNimbrel by CspOfCard, because CheckCardProvider
// compares exactly and its list has just the longer name.
const char16_t kNimbrelRegistered[] = u"Tarn Nimbrel v1.0";
const char16_t kNimbrel[] = u"Tarn Nimbrel CSP v1.0";
const char16_t* const kSupportedCsps[] = {u"CardvellCSP", u"Brellin CSP", kNimbrel};

// Bounds on what a CSP or PC/SC hands back: installed providers and a
// card's containers are a handful; a certificate is a few kilobytes.
constexpr DWORD kMaxProviders = 1024;
constexpr int kMaxContainers = 4096;
constexpr DWORD kMaxCertificateBytes = 1 << 20;

[[noreturn]] void Throw(int code)
{
    CryptException::Throw(code, TarnStringW());
}

// One PC/SC context for one Open; 0 when it could not be established.
class WinCard
{
public:
    // A failure does not throw here; ListReaders sees the zero context and reports it as 126.
    WinCard()
    {
        if (tarnwin::SCardEstablishContext(tarnwin::SCARD_SCOPE_USER, nullptr, nullptr,
                                           &m_context) != 0)
            m_context = 0;
    }
    virtual ~WinCard()
    {
        if (m_context)
            tarnwin::SCardReleaseContext(m_context);
    }
    WinCard(const WinCard&) = delete;
    WinCard& operator=(const WinCard&) = delete;
    tarnwin::SCARDCONTEXT Context() const { return m_context; }

private:
    tarnwin::SCARDCONTEXT m_context = 0;
};

struct WinCardParam
{
    TarnStringW cardName;
    TarnStringW cspName;  // empty when none is registered
};

struct WinCardState
{
    TarnStringW readerName;
    std::vector<WinCardParam> cards;
    std::vector<unsigned char> atr;  // 36 bytes: the card's ATR, then zeros
    int cardPresent = 0;
};

// A multi-string the Smart Card layer allocated, freed however we leave.
class ScardList
{
public:
    // Borrows the context, which must outlive the list because the destructor frees the text
    // through it.
    explicit ScardList(tarnwin::SCARDCONTEXT context) : m_context(context) {}
    ~ScardList()
    {
        if (m_text)
            tarnwin::SCardFreeMemory(m_context, m_text);
    }
    ScardList(const ScardList&) = delete;
    ScardList& operator=(const ScardList&) = delete;
    // With SCARD_AUTOALLOCATE the layer stores the address of its own buffer here, so the address
    // of m_text is passed under the type of a text buffer.
    tarnwin::LPWSTR Out() { return reinterpret_cast<tarnwin::LPWSTR>(&m_text); }
    // Splits the zero-separated names and stops at an empty one or after `length` characters. For
    // A, 0, B, C, 0, 0 with length 6, p moves from 0 to 2 to 5 and finds the closing zero there:
    // the result is "A" and "BC". A null text gives an empty list.
    std::vector<TarnStringW> Names(DWORD length) const
    {
        std::vector<TarnStringW> names;
        const char16_t* end = m_text ? m_text + length : nullptr;
        for (const char16_t* p = m_text; p && p < end && *p;) {
            names.emplace_back(p);
            p += names.back().length() + 1;
        }
        return names;
    }

private:
    tarnwin::SCARDCONTEXT m_context;
    char16_t* m_text = nullptr;
};

// The "Crypto Provider" of a card in the Calais database; empty when the
// key or value is missing or longer than the 512-byte buffer.
TarnStringW CspOfCard(const TarnStringW& card)
{
    std::u16string path(kCalaisCards);
    path += card.c_str() ? card.c_str() : u"";
    tarnwin::HKEY key = nullptr;
    if (tarnwin::RegOpenKeyExW(tarnwin::HKEY_LOCAL_MACHINE, path.c_str(), 0,
                               tarnwin::KEY_QUERY_VALUE, &key) != 0)
        return TarnStringW(u"");
    char16_t buffer[256] = {};
    DWORD type = 0;
    // Counted in bytes, as the registry does: 256 characters of 2 bytes make 512.
    DWORD bytes = sizeof buffer;
    const auto rv = tarnwin::RegQueryValueExW(key, u"Crypto Provider", nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer), &bytes);
    tarnwin::RegCloseKey(key);
    if (rv != 0 || type != tarnwin::REG_SZ)
        return TarnStringW(u"");
    buffer[255] = u'\0';  // a value stored without its terminator
    // A full 512-byte value would be 256 characters; it is cut to 255 so that the zero just
    // written is not taken as text.
    TarnStringW csp(buffer, bytes / sizeof(char16_t) < 256 ? bytes / sizeof(char16_t) : 255);
    if (csp == kNimbrelRegistered)
        csp = kNimbrel;
    return csp;
}

// Readers in PC/SC's order; 126 when there is none.
std::vector<WinCardState> ListReaders(const WinCard& card)
{
    ScardList list(card.Context());
    DWORD length = tarnwin::SCARD_AUTOALLOCATE;
    if (!card.Context() ||
        tarnwin::SCardListReadersW(card.Context(), nullptr, list.Out(), &length) != 0)
        Throw(126);
    std::vector<WinCardState> readers;
    for (TarnStringW& name : list.Names(length)) {
        WinCardState state;
        state.readerName = name;
        readers.push_back(std::move(state));
    }
    if (readers.empty())
        Throw(126);
    return readers;
}

// Which readers hold a card, with the cards the system knows for its ATR;
// 127 when none does.
void ReadCardStates(const WinCard& card, std::vector<WinCardState>& readers)
{
    std::vector<tarnwin::SCARD_READERSTATEW> states(readers.size());
    for (size_t i = 0; i < readers.size(); ++i) {
        std::memset(&states[i], 0, sizeof states[i]);
        states[i].szReader = readers[i].readerName.c_str();
        // UNAWARE together with the zero timeout below makes the call report the present state at
        // once instead of waiting for a change.
        states[i].dwCurrentState = tarnwin::SCARD_STATE_UNAWARE;
    }
    if (tarnwin::SCardGetStatusChangeW(card.Context(), 0, states.data(),
                                       static_cast<DWORD>(states.size())) != 0)
        Throw(127);
    bool anyCard = false;
    for (size_t i = 0; i < readers.size(); ++i) {
        // The upper 16 bits carry pcsc-lite's event counter: test the bit.
        if ((states[i].dwEventState & tarnwin::SCARD_STATE_PRESENT) == 0)
            continue;
        // Set before the ATR is checked: a card with an unusable ATR or no known name still counts
        // as present, so Open returns 0 rather than throwing 127.
        anyCard = true;
        WinCardState& reader = readers[i];
        reader.cardPresent = 1;
        if (states[i].cbAtr < 1 || states[i].cbAtr > 36)
            continue;
        reader.atr.assign(states[i].rgbAtr, states[i].rgbAtr + states[i].cbAtr);
        // SCardListCardsW gets no length for the ATR and may read 36 bytes; an ATR of 20 bytes is
        // therefore followed by 16 zeros.
        reader.atr.resize(36, 0);
        ScardList names(card.Context());
        DWORD length = tarnwin::SCARD_AUTOALLOCATE;
        if (tarnwin::SCardListCardsW(card.Context(), reader.atr.data(), nullptr, 0, names.Out(),
                                     &length) != 0)
            continue;
        for (TarnStringW& name : names.Names(length))
            reader.cards.push_back(WinCardParam{name, CspOfCard(name)});
    }
    if (!anyCard)
        Throw(127);
}

// A provider or key handle released however we leave.
struct ProvRelease
{
    HCRYPTPROV h = 0;
    ~ProvRelease()
    {
        if (h)
            tarnwin::CryptReleaseContext(h, 0);
    }
};
struct KeyRelease
{
    HCRYPTKEY h = 0;
    ~KeyRelease()
    {
        if (h)
            tarnwin::CryptDestroyKey(h);
    }
};

// The certificate stored with a container key; false when there is none.
bool ReadKeyCertificate(HCRYPTKEY key, std::vector<unsigned char>& bytes)
{
    // 8192 bytes are tried first. A certificate of 9000 bytes makes the call fail with
    // ERROR_MORE_DATA and length 9000, and the second call gets a buffer of that size; other
    // errors, a zero length or more than kMaxCertificateBytes end in false.
    bytes.assign(8192, 0);
    DWORD length = static_cast<DWORD>(bytes.size());
    if (!tarnwin::CryptGetKeyParam(key, tarnwin::KP_CERTIFICATE, bytes.data(), &length, 0)) {
        if (tarnwin::GetLastError() != tarnwin::ERROR_MORE_DATA || length == 0 ||
            length > kMaxCertificateBytes)
            return false;
        bytes.assign(length, 0);
        if (!tarnwin::CryptGetKeyParam(key, tarnwin::KP_CERTIFICATE, bytes.data(), &length, 0))
            return false;
    }
    if (length > bytes.size())
        return false;
    bytes.resize(length);
    return true;
}

}  // namespace

X509WinCardStore::X509WinCardStore() : m_hProvider(0) {}

X509WinCardStore::X509WinCardStore(const X509WinCardStore& other) : X509Store(other), m_hProvider(0)
{
    if (other.m_hProvider)
        Open();
}

X509WinCardStore& X509WinCardStore::operator=(const X509WinCardStore& other)
{
    if (this == &other)
        return *this;
    if (!other.m_hProvider) {
        Close();
        return *this;
    }
    X509WinCardStore fresh;
    if (fresh.Open())
        std::swap(m_hProvider, fresh.m_hProvider);  // `fresh` releases the old one
    return *this;
}

X509WinCardStore::~X509WinCardStore()
{
    FreeCachedStore();
    Close();
}

void X509WinCardStore::FreeStore()
{
    FreeCachedStore();
    Close();
}

void X509WinCardStore::Close()
{
    if (m_hProvider)
        tarnwin::CryptReleaseContext(m_hProvider, 0);
    m_hProvider = 0;
}

// A provider from an earlier Open stays held until OpenProvider runs, so a scan that throws 126 or
// 127 leaves it in place. Cards are tried in reader order, then in the order PC/SC lists their
// names.
int X509WinCardStore::Open()
{
    WinCard card;
    std::vector<WinCardState> readers = ListReaders(card);
    ReadCardStates(card, readers);
    for (const WinCardState& reader : readers) {
        if (!reader.cardPresent)
            continue;
        for (const WinCardParam& param : reader.cards) {
            if (!CheckCardProvider(param.cspName))
                continue;
            // The first supported card decides; later cards are not looked at.
            unsigned long type = 0;
            if (!FindProviderType(param.cspName, type))
                return 0;
            return OpenProvider(param.cspName, type);
        }
    }
    return 0;
}

int X509WinCardStore::CheckCardProvider(const TarnStringW& csp)
{
    for (const char16_t* supported : kSupportedCsps)
        if (csp == supported)
            return 1;
    return 0;
}

// Walks the installed providers by index until the enumeration fails, which ends the list, and
// answers 1 for one with this name and type. A `type` of 0 accepts the name under whatever type it
// is installed.
int X509WinCardStore::CheckProviderType(const TarnStringW& csp, unsigned long type)
{
    for (DWORD i = 0; i < kMaxProviders; ++i) {
        DWORD provType = 0;
        DWORD bytes = 0;
        // The first call asks for the name's size in bytes, the second fetches the name. With 22
        // bytes the buffer gets 12 characters, one more than reported, so it stays terminated.
        if (!tarnwin::CryptEnumProvidersW(i, nullptr, 0, &provType, nullptr, &bytes))
            return 0;
        std::vector<char16_t> name(bytes / sizeof(char16_t) + 1, u'\0');
        if (!tarnwin::CryptEnumProvidersW(i, nullptr, 0, &provType, name.data(), &bytes))
            return 0;
        if ((type == 0 || provType == type) && csp == name.data())
            return 1;
    }
    return 0;
}

int X509WinCardStore::FindProviderType(const TarnStringW& csp, unsigned long& type)
{
    // Type 1 is tried before 24, so a CSP installed under both is opened as PROV_RSA_FULL.
    if (CheckProviderType(csp, tarnwin::PROV_RSA_FULL)) {
        type = tarnwin::PROV_RSA_FULL;
        return 1;
    }
    if (CheckProviderType(csp, tarnwin::PROV_RSA_AES)) {
        type = tarnwin::PROV_RSA_AES;
        return 1;
    }
    type = 0;
    return 0;
}

int X509WinCardStore::OpenProvider(const TarnStringW& csp, unsigned long type)
{
    // The old handle goes first, so when the new context cannot be had the store ends up closed.
    Close();
    if (csp.empty())
        return 0;
    HCRYPTPROV h = 0;
    // No container is named and CRYPT_VERIFYCONTEXT is set: this handle serves queries about the
    // CSP, while FindCertificate acquires its own context for a container's keys.
    if (!tarnwin::CryptAcquireContextW(&h, nullptr, csp.c_str(), static_cast<DWORD>(type),
                                       tarnwin::CRYPT_VERIFYCONTEXT))
        return 0;
    m_hProvider = h;
    return 1;
}

unsigned long X509WinCardStore::GetProviderType() const
{
    if (!m_hProvider)
        return 0;
    DWORD type = 0;
    DWORD length = sizeof type;
    if (!tarnwin::CryptGetProvParam(m_hProvider, tarnwin::PP_PROVTYPE,
                                    reinterpret_cast<BYTE*>(&type), &length, 0))
        Throw(101);
    return type;
}

TarnStringW X509WinCardStore::GetProviderName() const
{
    if (!m_hProvider)
        return TarnStringW(u"");
    char name[260] = {};
    DWORD length = sizeof name;
    if (!tarnwin::CryptGetProvParam(m_hProvider, tarnwin::PP_NAME, reinterpret_cast<BYTE*>(name),
                                    &length, 0))
        Throw(101);
    name[sizeof name - 1] = '\0';
    return TarnStringW(NarrowToWide(name, "char").c_str());
}

tarnstd::TarnVector<TarnStringW> X509WinCardStore::GetKeyContainers() const
{
    tarnstd::TarnVector<TarnStringW> out;
    if (!m_hProvider)
        return out;
    // CRYPT_FIRST starts the enumeration; it is cleared after the first name, since leaving it set
    // would return the first container again and again.
    DWORD flags = tarnwin::CRYPT_FIRST;
    for (int i = 0; i < kMaxContainers; ++i) {
        char name[261] = {};
        DWORD length = sizeof name;
        if (!tarnwin::CryptGetProvParam(m_hProvider, tarnwin::PP_ENUMCONTAINERS,
                                        reinterpret_cast<BYTE*>(name), &length, flags)) {
            if (tarnwin::GetLastError() != tarnwin::ERROR_NO_MORE_ITEMS)
                Throw(101);
            return out;
        }
        flags = 0;
        name[sizeof name - 1] = '\0';
        if (!name[0])
            Throw(101);  // an unnamed container cannot be opened again
        out.push_back(TarnStringW(NarrowToWide(name, "char").c_str()));
    }
    // Reached after 4096 names without an end mark. The end needs a pass of its own, so 4095
    // containers are the most that can be returned.
    Throw(101);  // a CSP that never ends its list
}

int X509WinCardStore::SupportsTwoKeysInKeyContainer() const
{
    if (!m_hProvider)
        return 0;
    const TarnStringW name = GetProviderName();
    if (name.empty())
        Throw(101);
    // GetProviderName gives the CSP's own name, which has not gone through CspOfCard, so both
    // Nimbrel spellings are tested. Of the supported CSPs that leaves "CardvellCSP" with 1.
    return name == kNimbrelRegistered || name == kNimbrel || name == u"Brellin CSP" ? 0 : 1;
}

int X509WinCardStore::FindCertificate(const TarnStringW& container, unsigned long keySpec,
                                      X509Certificate& cert, int withKey) const
{
    // On a closed store the name is empty and this throws 101, unlike the overload without a
    // container, which returns 0.
    const TarnStringW csp = GetProviderName();
    if (csp.empty())
        Throw(101);
    const unsigned long type = GetProviderType();
    ProvRelease prov;
    if (!tarnwin::CryptAcquireContextW(&prov.h, container.c_str(), csp.c_str(),
                                       static_cast<DWORD>(type), 0))
        return 0;
    // Declared after `prov` so that it is destroyed first: a key handle must be gone before its
    // context is released.
    KeyRelease key;
    if (!tarnwin::CryptGetUserKey(prov.h, static_cast<DWORD>(keySpec), &key.h))
        return 0;
    std::vector<unsigned char> bytes;
    if (!ReadKeyCertificate(key.h, bytes))
        return 0;
    // Built aside: a failure below leaves the caller's certificate as it was.
    X509Certificate found;
    found.Import(bytes.data(), static_cast<long>(bytes.size()));
    if (withKey) {
        EVP_PKEY* pkey = nullptr;
        FindPrivateKey(container, keySpec, &pkey);
        AttachEngineKey(found, pkey);
    }
    cert = found;
    return 1;
}

int X509WinCardStore::FindPrivateKey(const TarnStringW& container, unsigned long keySpec,
                                     EVP_PKEY** key) const
{
    if (!key)
        CryptException::Throw(102, tarnstd::TarnStringW(u"ppKey=NULL"));
    *key = LoadCapiKey(GetProviderName().c_str(), static_cast<uint32_t>(GetProviderType()),
                       static_cast<uint32_t>(keySpec), container.c_str());
    return 1;
}

// Keeps container order, with the key-exchange certificate before the signature one. Three
// containers give at most six certificates with CardvellCSP and at most three with Brellin CSP; a
// missing one is skipped.
tarnstd::TarnVector<X509Certificate> X509WinCardStore::GetCertificates() const
{
    tarnstd::TarnVector<X509Certificate> out;
    if (!m_hProvider)
        return out;
    const tarnstd::TarnVector<TarnStringW> containers = GetKeyContainers();
    const int two = SupportsTwoKeysInKeyContainer();
    for (size_t i = 0; i < containers.GetSize(); ++i) {
        X509Certificate cert;
        if (FindCertificate(containers.GetAt(i), tarnwin::AT_KEYEXCHANGE, cert, 0))
            out.push_back(cert);
        X509Certificate signing;
        if (two && FindCertificate(containers.GetAt(i), tarnwin::AT_SIGNATURE, signing, 0))
            out.push_back(signing);
    }
    return out;
}

int X509WinCardStore::FindCertificate(X509Certificate& cert, int withKey)
{
    if (!m_hProvider)
        return 0;
    const tarnstd::TarnVector<TarnStringW> containers = GetKeyContainers();
    const int two = SupportsTwoKeysInKeyContainer();
    for (size_t i = 0; i < containers.GetSize(); ++i) {
        const TarnStringW& container = containers.GetAt(i);
        unsigned long keySpec = tarnwin::AT_KEYEXCHANGE;
        X509Certificate found;
        // Looks without the key: private keys are loaded below for the matching container alone.
        bool equal = FindCertificate(container, keySpec, found, 0) && found.Equals(cert);
        if (!equal && two) {
            // Remembered past the comparison, because FindPrivateKey must get the key whose
            // certificate matched.
            keySpec = tarnwin::AT_SIGNATURE;
            equal = FindCertificate(container, keySpec, found, 0) && found.Equals(cert);
        }
        if (!equal)
            continue;
        if (withKey) {
            EVP_PKEY* pkey = nullptr;
            FindPrivateKey(container, keySpec, &pkey);
            AttachEngineKey(found, pkey);
            cert = found;
        }
        return 1;
    }
    return 0;
}

}  // namespace VelcorLib
