#pragma once

#include <velcor/SignaturePolicyClient.h>
#include <velcor/X509ClientStack.h>

// The instances the stack derives from live once, in libvelcor.
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::SignaturePolicyClient*>;
extern template class VELCOR_API VelcorLib::X509ClientStack<VelcorLib::SignaturePolicyClient*>;

namespace VelcorLib {

// Asks its borrowed clients in the order added and answers with the first
// policy one of them gives; null when none does or the list is empty. An
// exception of a client ends the walk and reaches the caller.
class VELCOR_API SignaturePolicyClientStack : public SignaturePolicyClient,
                                              public X509ClientStack<SignaturePolicyClient*>
{
public:
    SignaturePolicyClientStack();
    SignaturePolicyClientStack(const SignaturePolicyClientStack& other);
    SignaturePolicyClientStack& operator=(const SignaturePolicyClientStack& other);
    ~SignaturePolicyClientStack() override;

    const SignaturePolicy* GetSignaturePolicy(const tarnstd::TarnString& oid) override;

private:
    std::unique_ptr<Logger> m_pLogger;  // owned, named "SignaturePolicyClientStack"
};

}  // namespace VelcorLib
