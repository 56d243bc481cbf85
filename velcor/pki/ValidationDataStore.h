#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>
#include <velcor/velcor_export.h>

#include <cstdint>

typedef struct x509_st X509;
typedef struct X509_crl_st X509_CRL;

namespace DostelLib {
class OcspResponse;
}
namespace MirvanLib {
class TspTimeStamp;
}

namespace VelcorLib {

class X509Certificate;
class X509Crl;
class ValidationDataStore;

// One entry of a ValidationDataStore: a proof-of-existence time, a value and
// its kind. The item does not own the value, the store does: copying an
// item shares the value, and destroying one leaves it alone.
class VELCOR_API ValidationDataPOEItem
{
public:
    enum ValidationDataPOEItemType : int32_t
    {
        poeTypeCertificate = 0,         // X509Certificate
        poeTypeCrl = 1,                 // X509Crl
        poeTypeOcsp = 2,                // DostelLib::OcspResponse
        poeTypeSignatureTimeStamp = 3,  // MirvanLib::TspTimeStamp
        poeTypeArchiveTimeStamp = 4,    // MirvanLib::TspTimeStamp
        poeTypeHash = 5,                // tarnstd::TarnArray<unsigned char>
        poeTypeNone = 6,                // no value
    };

    ValidationDataPOEItem(const ValidationDataPOEItem& other) = default;
    ValidationDataPOEItem& operator=(const ValidationDataPOEItem& other);
    ~ValidationDataPOEItem();

    // Seconds since 1970 UTC; 0 when no time is known.
    int64_t GetPOE() const;
    // The value when the item is of the matching kind, else null. Borrowed
    // from the store: valid until the next addition to the item's list or
    // the store's destruction.
    X509Certificate* GetCertificate() const;
    X509Crl* GetCrl() const;
    DostelLib::OcspResponse* GetOcsp() const;
    MirvanLib::TspTimeStamp* GetSignatureTimeStamp() const;
    MirvanLib::TspTimeStamp* GetArchiveTimeStamp() const;
    tarnstd::TarnArray<unsigned char>* GetHash() const;
    // The value when `type` is the item's kind and one of 0 to 5, else null.
    void* GetValue(const ValidationDataPOEItemType& type) const;

protected:
    friend class ValidationDataStore;

    ValidationDataPOEItem();
    // Frees the value by its kind; the item is then of kind poeTypeNone.
    void Deallocate();
    // With `earliestOnly` not 0 a known time (not 0) is only ever lowered:
    // a later time or 0 leaves it. Without the flag the time is replaced.
    void SetPOE(const int64_t& time, const int& earliestOnly);
    // Frees the held value, then holds a new copy of `value` made by its
    // class's copy constructor (null `value`: none). A failing copy leaves
    // the item without a value, of kind poeTypeNone.
    void SetValue(const ValidationDataPOEItemType& type, const void* value);

private:
    int64_t m_nPOE;
    void* m_pValue;  // owned by the store that holds the item
    ValidationDataPOEItemType m_eType;
};

}  // namespace VelcorLib

// libvelcor makes and exports the vector of items a store holds.
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::ValidationDataPOEItem>;

namespace VelcorLib {

// The validation data met while verifying one signature, each value with
// the earliest time at which it is proven to have existed. Values are held
// as deep copies the store owns; adding an equal value again only ever
// lowers its time, and a time of 0 ("unknown") never replaces a known one.
//
// Lists keep the order in which values were first added. The list
// references and the item values handed out are valid only until the next
// addition to that list or the store's destruction. Copies and assignments
// are deep: neither side shares a value with the other.
//
// The store throws nothing of its own: failures of the values' copy
// constructors and of the time-stamp encoding used to compare tokens pass
// through. A null value is not added and is never found. One thread.
class VELCOR_API ValidationDataStore
{
public:
    ValidationDataStore();
    ValidationDataStore(const ValidationDataStore& other);
    ValidationDataStore& operator=(const ValidationDataStore& other);
    virtual ~ValidationDataStore();

    void AddCertificate(const X509Certificate* cert, const int64_t& poe);
    void AddCrl(const X509Crl* crl, const int64_t& poe);
    void AddOcsp(const DostelLib::OcspResponse* response, const int64_t& poe);
    void AddSignatureTimeStamp(const MirvanLib::TspTimeStamp* token, const int64_t& poe);
    void AddArchiveTimeStamp(const MirvanLib::TspTimeStamp* token, const int64_t& poe);
    void AddHash(const tarnstd::TarnArray<unsigned char>* hash, const int64_t& poe);

    // 1 and the stored time in `*poe` when an equal value is stored; else 0
    // and `*poe` is left as it was.
    int GetPOECertificate(const X509Certificate* cert, int64_t* poe) const;
    int GetPOECertificate(const X509* cert, int64_t* poe) const;
    int GetPOECrl(const X509Crl* crl, int64_t* poe) const;
    int GetPOECrl(const X509_CRL* crl, int64_t* poe) const;
    int GetPOEOcsp(const DostelLib::OcspResponse* response, int64_t* poe) const;
    int GetPOESignatureTimeStamp(const MirvanLib::TspTimeStamp* token, int64_t* poe) const;
    int GetPOEArchiveTimeStamp(const MirvanLib::TspTimeStamp* token, int64_t* poe) const;
    int GetPOEHash(const tarnstd::TarnArray<unsigned char>* hash, int64_t* poe) const;

    const tarnstd::TarnVector<ValidationDataPOEItem>& GetCertificates() const;
    const tarnstd::TarnVector<ValidationDataPOEItem>& GetCrls() const;
    const tarnstd::TarnVector<ValidationDataPOEItem>& GetOcsps() const;
    // The signature time stamps (GetArchiveTimeStamps holds the others).
    const tarnstd::TarnVector<ValidationDataPOEItem>& GetTimeStamps() const;
    const tarnstd::TarnVector<ValidationDataPOEItem>& GetArchiveTimeStamps() const;
    const tarnstd::TarnVector<ValidationDataPOEItem>& GetHashes() const;

private:
    typedef ValidationDataPOEItem::ValidationDataPOEItemType ItemType;

    void AddNewItem(const ItemType& type, const void* value, const int64_t& poe);
    tarnstd::TarnVector<ValidationDataPOEItem>& ListOf(const ItemType& type);
    void FreeAll();
    void CopyFrom(const ValidationDataStore& other);

    const ValidationDataPOEItem* FindCertificate(const X509Certificate* cert) const;
    ValidationDataPOEItem* FindCertificate(const X509Certificate* cert);
    const ValidationDataPOEItem* FindCertificate(const X509* cert) const;
    const ValidationDataPOEItem* FindCrl(const X509Crl* crl) const;
    ValidationDataPOEItem* FindCrl(const X509Crl* crl);
    const ValidationDataPOEItem* FindCrl(const X509_CRL* crl) const;
    const ValidationDataPOEItem* FindOcsp(const DostelLib::OcspResponse* response) const;
    ValidationDataPOEItem* FindOcsp(const DostelLib::OcspResponse* response);
    const ValidationDataPOEItem* FindTimeStamp(const MirvanLib::TspTimeStamp* token,
                                               const ItemType& type) const;
    ValidationDataPOEItem* FindTimeStamp(const MirvanLib::TspTimeStamp* token,
                                         const ItemType& type);
    const ValidationDataPOEItem* FindHash(const tarnstd::TarnArray<unsigned char>* hash) const;
    ValidationDataPOEItem* FindHash(const tarnstd::TarnArray<unsigned char>* hash);

    tarnstd::TarnVector<ValidationDataPOEItem> m_vCertificates;
    tarnstd::TarnVector<ValidationDataPOEItem> m_vCrls;
    tarnstd::TarnVector<ValidationDataPOEItem> m_vOcsps;
    tarnstd::TarnVector<ValidationDataPOEItem> m_vSignatureTimeStamps;
    tarnstd::TarnVector<ValidationDataPOEItem> m_vArchiveTimeStamps;
    tarnstd::TarnVector<ValidationDataPOEItem> m_vHashes;
};

}  // namespace VelcorLib
