#pragma once

#include <brasko/TarnArray.h>
#include <mirvan/TspTimeStamp.h>
#include <velcor/X509Attribute.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

class ValidationDataStore;
class VerifierCades;
class X509Chain;

// The unsigned attribute that carries an RFC 3161 time-stamp token: the
// signature time stamp (1.2.840.113549.1.9.16.2.14) or the archive time
// stamp (0.4.0.1733.2.4), with the token decoded by mirvan.
//
// Decode throws CryptException 102 for empty or null input, 109 for bytes
// that are no attribute (trailing bytes included), an attribute of another
// type or a first value that is not a SEQUENCE, and passes mirvan's
// TspException for a token it cannot read. A failed Decode leaves the
// object as it was. Copies own their attribute, time stamp and logger.
class VELCOR_API TimeStampAttribute : public X509Attribute
{
public:
    TimeStampAttribute();
    TimeStampAttribute(const TimeStampAttribute& other);
    explicit TimeStampAttribute(x509_attributes_st* attr);
    explicit TimeStampAttribute(const tarnstd::TarnArray<unsigned char>& der);
    TimeStampAttribute& operator=(const TimeStampAttribute& other);
    ~TimeStampAttribute() override;

    void Reset() override;
    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;
    int IsSigned() const override { return 0; }

    const MirvanLib::TspTimeStamp& GetTimeStamp() const { return m_timeStamp; }

    // -1, 0 or 1 by the tokens' times in whole seconds; 102 "pAttr1 is
    // null" / "pAttr2 is null".
    static int CompareByTime(const TimeStampAttribute* a, const TimeStampAttribute* b);

    // Verifies the token against `data` through VerifierTimeStamp (its
    // codes): `time` (may be null) receives the token's time, `chain` (may
    // be null) the authority's chain, which the caller deletes. 152
    // "TimeStampAttribute - GetValue().IsEmpty()" for an attribute without
    // value. The second form builds the chain over proof-of-existence data
    // and gives no time.
    void Verify(const tarnstd::TarnArray<unsigned char>& data, const VerifierCades& verifier,
                int64_t* time, X509Chain** chain) const;
    void Verify(const tarnstd::TarnArray<unsigned char>& data, const VerifierCades& verifier,
                const ValidationDataStore* store, X509Chain** chain) const;
    // A literal null for the third argument would name either form: it asks
    // for no time output, so it is the first form.
    void Verify(const tarnstd::TarnArray<unsigned char>& data, const VerifierCades& verifier,
                std::nullptr_t, X509Chain** chain) const
    {
        Verify(data, verifier, static_cast<int64_t*>(nullptr), chain);
    }

    // A signature time-stamp attribute whose one value holds `token`
    // verbatim; 108 when it cannot be built (an empty or null token among
    // them), and Decode's failures.
    static TimeStampAttribute CreateFromToken(const unsigned char* token, unsigned int length);
    static TimeStampAttribute CreateFromToken(const tarnstd::TarnArray<unsigned char>& token);
    // The same around the token exactly as the authority sent it
    // (attribute certificates included), with a copy of `timeStamp`; 102
    // "token is empty".
    static TimeStampAttribute CreateFromTimeStamp(const MirvanLib::TspTimeStamp& timeStamp);

protected:
    virtual void Decode(const x509_attributes_st* attr);

private:
    std::unique_ptr<Logger> m_pLogger;  // owned, named "TimeStampAttribute"
    MirvanLib::TspTimeStamp m_timeStamp;
};

}  // namespace VelcorLib
