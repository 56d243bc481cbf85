#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <velcor/velcor_export.h>

#include <memory>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

class SignaturePolicy;

// A source of signature-policy documents by policy OID.
class VELCOR_API SignaturePolicyClient
{
public:
    SignaturePolicyClient();
    SignaturePolicyClient(const SignaturePolicyClient& other);
    SignaturePolicyClient& operator=(const SignaturePolicyClient& other);
    virtual ~SignaturePolicyClient();

    // The policy for `oid`, owned by the client, or null.
    virtual const SignaturePolicy* GetSignaturePolicy(const tarnstd::TarnString& oid) = 0;
};

// Fetches the one document at its URL on every call (no cache) through the
// transport a subclass supplies, and answers only for the OID that document
// carries. A download failure gives null; a document that downloads but
// cannot be decoded throws its CryptException. The returned policy stays
// owned by the client and is valid until its next call, Reset or
// destruction.
class VELCOR_API SignaturePolicyClientOnline : public SignaturePolicyClient
{
public:
    SignaturePolicyClientOnline();
    SignaturePolicyClientOnline(const SignaturePolicyClientOnline& other);
    SignaturePolicyClientOnline& operator=(const SignaturePolicyClientOnline& other);
    ~SignaturePolicyClientOnline() override;

    void SetUrl(const tarnstd::TarnStringW& url) { m_wszUrl = url; }
    const tarnstd::TarnStringW& GetUrl() const { return m_wszUrl; }

    const SignaturePolicy* GetSignaturePolicy(const tarnstd::TarnString& oid) override;
    // Deletes the kept policy and clears the URL.
    virtual void Reset();

protected:
    // Fetches the bytes at `url` into `der` or throws a CryptException.
    virtual void GetPolicyEncoded(const tarnstd::TarnStringW& url,
                                  tarnstd::TarnArray<unsigned char>& der) const = 0;
    void Copy(const SignaturePolicyClientOnline& other);

private:
    SignaturePolicy* m_pPolicy;  // owned; the last document fetched for its OID
    tarnstd::TarnStringW m_wszUrl;
    std::unique_ptr<Logger> m_pLogger;  // owned, named "SignaturePolicyClientOnline"
};

}  // namespace VelcorLib
