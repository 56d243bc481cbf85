#include <velcor/ValidationDataStore.h>

#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <dostel/OcspResponse.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspTimeStamp.h>

#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace VelcorLib {

namespace {

using Item = ValidationDataPOEItem;
using Hash = tarnstd::TarnArray<unsigned char>;

template <class Match>
const Item* FirstMatch(const tarnstd::TarnVector<Item>& list, Match match)
{
    for (size_t i = 0; i < list.GetSize(); ++i) {
        if (match(list[i]))
            return &list[i];
    }
    return nullptr;
}

// Tokens are compared by their DER exactly as decoded.
bool SameToken(const MirvanLib::TspTimeStamp& a, const MirvanLib::TspTimeStamp& b)
{
    if (&a == &b)
        return true;
    const MirvanLib::TspArray<unsigned char> da = a.Encode(0);
    const MirvanLib::TspArray<unsigned char> db = b.Encode(0);
    return da == db;
}

bool SameHash(const Hash& a, const Hash& b)
{
    if (&a == &b)
        return true;
    if (a.GetSize() != b.GetSize())
        return false;
    return a.GetSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0;
}

int Report(const Item* item, int64_t* poe)
{
    if (!item)
        return 0;
    if (poe)
        *poe = item->GetPOE();
    return 1;
}

}  // namespace

// ---- ValidationDataPOEItem --------------------------------------------------

ValidationDataPOEItem::ValidationDataPOEItem() : m_nPOE(0), m_pValue(nullptr), m_eType(poeTypeNone)
{}

ValidationDataPOEItem& ValidationDataPOEItem::operator=(const ValidationDataPOEItem& other)
{
    m_nPOE = other.m_nPOE;
    m_pValue = other.m_pValue;
    m_eType = other.m_eType;
    return *this;
}

ValidationDataPOEItem::~ValidationDataPOEItem() {}

void ValidationDataPOEItem::Deallocate()
{
    switch (m_eType) {
    case poeTypeCertificate:
        delete static_cast<X509Certificate*>(m_pValue);
        break;
    case poeTypeCrl:
        delete static_cast<X509Crl*>(m_pValue);
        break;
    case poeTypeOcsp:
        delete static_cast<DostelLib::OcspResponse*>(m_pValue);
        break;
    case poeTypeSignatureTimeStamp:
    case poeTypeArchiveTimeStamp:
        delete static_cast<MirvanLib::TspTimeStamp*>(m_pValue);
        break;
    case poeTypeHash:
        delete static_cast<Hash*>(m_pValue);
        break;
    default:
        break;
    }
    m_pValue = nullptr;
    m_eType = poeTypeNone;
}

void ValidationDataPOEItem::SetPOE(const int64_t& time, const int& earliestOnly)
{
    // 0 means "no time known": it never replaces a known time, since proof
    // of existence only ever moves earlier.
    if (earliestOnly != 0 && m_nPOE != 0 && (time == 0 || time >= m_nPOE))
        return;
    m_nPOE = time;
}

void ValidationDataPOEItem::SetValue(const ValidationDataPOEItemType& type, const void* value)
{
    Deallocate();
    if (!value)
        return;
    void* copy = nullptr;
    switch (type) {
    case poeTypeCertificate:
        copy = new X509Certificate(*static_cast<const X509Certificate*>(value));
        break;
    case poeTypeCrl:
        copy = new X509Crl(*static_cast<const X509Crl*>(value));
        break;
    case poeTypeOcsp:
        copy = new DostelLib::OcspResponse(*static_cast<const DostelLib::OcspResponse*>(value));
        break;
    case poeTypeSignatureTimeStamp:
    case poeTypeArchiveTimeStamp:
        copy = new MirvanLib::TspTimeStamp(*static_cast<const MirvanLib::TspTimeStamp*>(value));
        break;
    case poeTypeHash:
        copy = new Hash(*static_cast<const Hash*>(value));
        break;
    default:
        return;
    }
    m_pValue = copy;
    m_eType = type;
}

int64_t ValidationDataPOEItem::GetPOE() const
{
    return m_nPOE;
}

X509Certificate* ValidationDataPOEItem::GetCertificate() const
{
    return static_cast<X509Certificate*>(GetValue(poeTypeCertificate));
}

X509Crl* ValidationDataPOEItem::GetCrl() const
{
    return static_cast<X509Crl*>(GetValue(poeTypeCrl));
}

DostelLib::OcspResponse* ValidationDataPOEItem::GetOcsp() const
{
    return static_cast<DostelLib::OcspResponse*>(GetValue(poeTypeOcsp));
}

MirvanLib::TspTimeStamp* ValidationDataPOEItem::GetSignatureTimeStamp() const
{
    return static_cast<MirvanLib::TspTimeStamp*>(GetValue(poeTypeSignatureTimeStamp));
}

MirvanLib::TspTimeStamp* ValidationDataPOEItem::GetArchiveTimeStamp() const
{
    return static_cast<MirvanLib::TspTimeStamp*>(GetValue(poeTypeArchiveTimeStamp));
}

tarnstd::TarnArray<unsigned char>* ValidationDataPOEItem::GetHash() const
{
    return static_cast<Hash*>(GetValue(poeTypeHash));
}

void* ValidationDataPOEItem::GetValue(const ValidationDataPOEItemType& type) const
{
    if (type != m_eType || type < poeTypeCertificate || type > poeTypeHash)
        return nullptr;
    return m_pValue;
}

// ---- ValidationDataStore ----------------------------------------------------

ValidationDataStore::ValidationDataStore() {}

ValidationDataStore::ValidationDataStore(const ValidationDataStore& other)
{
    try {
        CopyFrom(other);
    } catch (...) {
        FreeAll();
        throw;
    }
}

ValidationDataStore& ValidationDataStore::operator=(const ValidationDataStore& other)
{
    if (this == &other)
        return *this;
    // Copy first: a failing copy leaves this store as it was.
    ValidationDataStore copy(other);
    FreeAll();
    for (int t = Item::poeTypeCertificate; t <= Item::poeTypeHash; ++t) {
        const ItemType type = static_cast<ItemType>(t);
        tarnstd::TarnVector<Item>& mine = ListOf(type);
        tarnstd::TarnVector<Item>& theirs = copy.ListOf(type);
        mine = theirs;       // shares the copy's values ...
        theirs.RemoveAll();  // ... which the copy no longer frees
    }
    return *this;
}

ValidationDataStore::~ValidationDataStore()
{
    FreeAll();
}

void ValidationDataStore::FreeAll()
{
    for (int t = Item::poeTypeCertificate; t <= Item::poeTypeHash; ++t) {
        tarnstd::TarnVector<Item>& list = ListOf(static_cast<ItemType>(t));
        for (size_t i = 0; i < list.GetSize(); ++i)
            list[i].Deallocate();
        list.RemoveAll();
    }
}

void ValidationDataStore::CopyFrom(const ValidationDataStore& other)
{
    for (int t = Item::poeTypeCertificate; t <= Item::poeTypeHash; ++t) {
        const ItemType type = static_cast<ItemType>(t);
        const tarnstd::TarnVector<Item>& from =
            const_cast<ValidationDataStore&>(other).ListOf(type);
        for (size_t i = 0; i < from.GetSize(); ++i) {
            const void* value = from[i].GetValue(type);
            if (value)
                AddNewItem(type, value, from[i].GetPOE());
        }
    }
}

tarnstd::TarnVector<ValidationDataPOEItem>& ValidationDataStore::ListOf(const ItemType& type)
{
    switch (type) {
    case Item::poeTypeCertificate:
        return m_vCertificates;
    case Item::poeTypeCrl:
        return m_vCrls;
    case Item::poeTypeOcsp:
        return m_vOcsps;
    case Item::poeTypeSignatureTimeStamp:
        return m_vSignatureTimeStamps;
    case Item::poeTypeArchiveTimeStamp:
        return m_vArchiveTimeStamps;
    default:
        return m_vHashes;
    }
}

void ValidationDataStore::AddNewItem(const ItemType& type, const void* value, const int64_t& poe)
{
    Item item;
    item.SetValue(type, value);
    if (!item.GetValue(type))
        return;
    item.SetPOE(poe, 0);
    try {
        ListOf(type).push_back(item);
    } catch (...) {
        item.Deallocate();
        throw;
    }
}

void ValidationDataStore::AddCertificate(const X509Certificate* cert, const int64_t& poe)
{
    if (!cert)
        return;
    if (Item* found = FindCertificate(cert))
        found->SetPOE(poe, 1);
    else
        AddNewItem(Item::poeTypeCertificate, cert, poe);
}

void ValidationDataStore::AddCrl(const X509Crl* crl, const int64_t& poe)
{
    if (!crl)
        return;
    if (Item* found = FindCrl(crl))
        found->SetPOE(poe, 1);
    else
        AddNewItem(Item::poeTypeCrl, crl, poe);
}

void ValidationDataStore::AddOcsp(const DostelLib::OcspResponse* response, const int64_t& poe)
{
    if (!response)
        return;
    if (Item* found = FindOcsp(response))
        found->SetPOE(poe, 1);
    else
        AddNewItem(Item::poeTypeOcsp, response, poe);
}

void ValidationDataStore::AddSignatureTimeStamp(const MirvanLib::TspTimeStamp* token,
                                                const int64_t& poe)
{
    if (!token)
        return;
    if (Item* found = FindTimeStamp(token, Item::poeTypeSignatureTimeStamp))
        found->SetPOE(poe, 1);
    else
        AddNewItem(Item::poeTypeSignatureTimeStamp, token, poe);
}

void ValidationDataStore::AddArchiveTimeStamp(const MirvanLib::TspTimeStamp* token,
                                              const int64_t& poe)
{
    if (!token)
        return;
    if (Item* found = FindTimeStamp(token, Item::poeTypeArchiveTimeStamp))
        found->SetPOE(poe, 1);
    else
        AddNewItem(Item::poeTypeArchiveTimeStamp, token, poe);
}

void ValidationDataStore::AddHash(const tarnstd::TarnArray<unsigned char>* hash, const int64_t& poe)
{
    if (!hash)
        return;
    if (Item* found = FindHash(hash))
        found->SetPOE(poe, 1);
    else
        AddNewItem(Item::poeTypeHash, hash, poe);
}

int ValidationDataStore::GetPOECertificate(const X509Certificate* cert, int64_t* poe) const
{
    return Report(FindCertificate(cert), poe);
}

int ValidationDataStore::GetPOECertificate(const X509* cert, int64_t* poe) const
{
    return Report(FindCertificate(cert), poe);
}

int ValidationDataStore::GetPOECrl(const X509Crl* crl, int64_t* poe) const
{
    return Report(FindCrl(crl), poe);
}

int ValidationDataStore::GetPOECrl(const X509_CRL* crl, int64_t* poe) const
{
    return Report(FindCrl(crl), poe);
}

int ValidationDataStore::GetPOEOcsp(const DostelLib::OcspResponse* response, int64_t* poe) const
{
    return Report(FindOcsp(response), poe);
}

int ValidationDataStore::GetPOESignatureTimeStamp(const MirvanLib::TspTimeStamp* token,
                                                  int64_t* poe) const
{
    return Report(FindTimeStamp(token, Item::poeTypeSignatureTimeStamp), poe);
}

int ValidationDataStore::GetPOEArchiveTimeStamp(const MirvanLib::TspTimeStamp* token,
                                                int64_t* poe) const
{
    return Report(FindTimeStamp(token, Item::poeTypeArchiveTimeStamp), poe);
}

int ValidationDataStore::GetPOEHash(const tarnstd::TarnArray<unsigned char>* hash,
                                    int64_t* poe) const
{
    return Report(FindHash(hash), poe);
}

const tarnstd::TarnVector<ValidationDataPOEItem>& ValidationDataStore::GetCertificates() const
{
    return m_vCertificates;
}
const tarnstd::TarnVector<ValidationDataPOEItem>& ValidationDataStore::GetCrls() const
{
    return m_vCrls;
}
const tarnstd::TarnVector<ValidationDataPOEItem>& ValidationDataStore::GetOcsps() const
{
    return m_vOcsps;
}
const tarnstd::TarnVector<ValidationDataPOEItem>& ValidationDataStore::GetTimeStamps() const
{
    return m_vSignatureTimeStamps;
}
const tarnstd::TarnVector<ValidationDataPOEItem>& ValidationDataStore::GetArchiveTimeStamps() const
{
    return m_vArchiveTimeStamps;
}
const tarnstd::TarnVector<ValidationDataPOEItem>& ValidationDataStore::GetHashes() const
{
    return m_vHashes;
}

// ---- lookups: the first equal item in list order ----------------------------

const ValidationDataPOEItem* ValidationDataStore::FindCertificate(const X509Certificate* cert) const
{
    if (!cert)
        return nullptr;
    return FirstMatch(m_vCertificates, [cert](const Item& item) {
        const X509Certificate* held = item.GetCertificate();
        return held && held->Equals(*cert) == 1;
    });
}

ValidationDataPOEItem* ValidationDataStore::FindCertificate(const X509Certificate* cert)
{
    return const_cast<Item*>(static_cast<const ValidationDataStore*>(this)->FindCertificate(cert));
}

const ValidationDataPOEItem* ValidationDataStore::FindCertificate(const X509* cert) const
{
    if (!cert)
        return nullptr;
    return FirstMatch(m_vCertificates, [cert](const Item& item) {
        const X509Certificate* held = item.GetCertificate();
        return held && held->GetX509() && X509_cmp(held->GetX509(), cert) == 0;
    });
}

const ValidationDataPOEItem* ValidationDataStore::FindCrl(const X509Crl* crl) const
{
    if (!crl)
        return nullptr;
    return FirstMatch(m_vCrls, [crl](const Item& item) {
        const X509Crl* held = item.GetCrl();
        return held && held->Equals(*crl) == 1;
    });
}

ValidationDataPOEItem* ValidationDataStore::FindCrl(const X509Crl* crl)
{
    return const_cast<Item*>(static_cast<const ValidationDataStore*>(this)->FindCrl(crl));
}

const ValidationDataPOEItem* ValidationDataStore::FindCrl(const X509_CRL* crl) const
{
    if (!crl)
        return nullptr;
    return FirstMatch(m_vCrls, [crl](const Item& item) {
        const X509Crl* held = item.GetCrl();
        // Equal cached digests: decoded CRLs and their copies carry one.
        return held && held->GetX509Crl() && X509_CRL_match(held->GetX509Crl(), crl) == 0;
    });
}

const ValidationDataPOEItem*
ValidationDataStore::FindOcsp(const DostelLib::OcspResponse* response) const
{
    if (!response)
        return nullptr;
    return FirstMatch(m_vOcsps, [response](const Item& item) {
        const DostelLib::OcspResponse* held = item.GetOcsp();
        return held && held->Equals(*response) != 0;
    });
}

ValidationDataPOEItem* ValidationDataStore::FindOcsp(const DostelLib::OcspResponse* response)
{
    return const_cast<Item*>(static_cast<const ValidationDataStore*>(this)->FindOcsp(response));
}

const ValidationDataPOEItem*
ValidationDataStore::FindTimeStamp(const MirvanLib::TspTimeStamp* token, const ItemType& type) const
{
    if (!token)
        return nullptr;
    const tarnstd::TarnVector<Item>* list = nullptr;
    if (type == Item::poeTypeSignatureTimeStamp)
        list = &m_vSignatureTimeStamps;
    else if (type == Item::poeTypeArchiveTimeStamp)
        list = &m_vArchiveTimeStamps;
    else
        return nullptr;
    return FirstMatch(*list, [token, type](const Item& item) {
        const auto* held = static_cast<const MirvanLib::TspTimeStamp*>(item.GetValue(type));
        return held && SameToken(*held, *token);
    });
}

ValidationDataPOEItem* ValidationDataStore::FindTimeStamp(const MirvanLib::TspTimeStamp* token,
                                                          const ItemType& type)
{
    return const_cast<Item*>(
        static_cast<const ValidationDataStore*>(this)->FindTimeStamp(token, type));
}

const ValidationDataPOEItem* ValidationDataStore::FindHash(const Hash* hash) const
{
    if (!hash)
        return nullptr;
    return FirstMatch(m_vHashes, [hash](const Item& item) {
        const Hash* held = item.GetHash();
        return held && SameHash(*held, *hash);
    });
}

ValidationDataPOEItem* ValidationDataStore::FindHash(const Hash* hash)
{
    return const_cast<Item*>(static_cast<const ValidationDataStore*>(this)->FindHash(hash));
}

}  // namespace VelcorLib

namespace tarnstd {
template class TarnVector<VelcorLib::ValidationDataPOEItem>;
}
