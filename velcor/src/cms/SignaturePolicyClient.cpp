// The signature-policy clients: the interface, the online client and the stack.
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignaturePolicyClient.h>
#include <velcor/SignaturePolicyClientStack.h>

#include <memory>

#include "support/logger.h"

// The stack header declares this vector and X509ClientStack below as extern templates, so the two
// explicit instantiations here supply the members; without them code using the stack would not
// link.
template class tarnstd::TarnVector<VelcorLib::SignaturePolicyClient*>;

namespace VelcorLib {

template class X509ClientStack<SignaturePolicyClient*>;

SignaturePolicyClient::SignaturePolicyClient() = default;
SignaturePolicyClient::SignaturePolicyClient(const SignaturePolicyClient&) = default;
SignaturePolicyClient& SignaturePolicyClient::operator=(const SignaturePolicyClient&) = default;
SignaturePolicyClient::~SignaturePolicyClient() = default;

SignaturePolicyClientOnline::SignaturePolicyClientOnline()
    : m_pPolicy(nullptr), m_pLogger(new Logger(u"SignaturePolicyClientOnline"))
{}

// The policy pointer has to start as null, because Copy deletes whatever the target holds before
// it takes over the clone.
SignaturePolicyClientOnline::SignaturePolicyClientOnline(const SignaturePolicyClientOnline& other)
    : SignaturePolicyClient(other), m_pPolicy(nullptr),
      m_pLogger(new Logger(u"SignaturePolicyClientOnline"))
{
    Copy(other);
}

SignaturePolicyClientOnline&
SignaturePolicyClientOnline::operator=(const SignaturePolicyClientOnline& other)
{
    Copy(other);
    return *this;
}

SignaturePolicyClientOnline::~SignaturePolicyClientOnline()
{
    delete m_pPolicy;
}

void SignaturePolicyClientOnline::Copy(const SignaturePolicyClientOnline& other)
{
    if (this == &other)
        return;
    // The clone is made before anything in the target changes, so an exception while copying
    // leaves the old policy in place, and the unique_ptr frees the clone if the URL assignment
    // throws.
    std::unique_ptr<SignaturePolicy> policy(other.m_pPolicy ? new SignaturePolicy(*other.m_pPolicy)
                                                            : nullptr);
    m_wszUrl = other.m_wszUrl;
    delete m_pPolicy;
    m_pPolicy = policy.release();
}

void SignaturePolicyClientOnline::Reset()
{
    delete m_pPolicy;
    m_pPolicy = nullptr;
    m_wszUrl.clear();
}

const SignaturePolicy*
SignaturePolicyClientOnline::GetSignaturePolicy(const tarnstd::TarnString& oid)
{
    tarnstd::TarnArray<unsigned char> der;
    try {
        GetPolicyEncoded(m_wszUrl, der);
    } catch (const CryptException&) {
        // the transport logged the failure; a policy we cannot fetch is no
        // policy, and the one kept from an earlier call stays kept
        return nullptr;
    }
    // Reached only after a successful download; pointers handed out by earlier calls end here. The
    // member is nulled before decoding, so a throwing constructor cannot leave a stale pointer for
    // the destructor to delete again.
    delete m_pPolicy;
    m_pPolicy = nullptr;
    // An empty answer counts as no policy instead of a decoding error, and the earlier policy is
    // already gone.
    if (der.GetSize() == 0)
        return nullptr;
    std::unique_ptr<SignaturePolicy> policy(
        new SignaturePolicy(der));  // 109 and the like propagate
    if (policy->GetOID() != oid)
        return nullptr;  // a document for another policy is not kept
    m_pPolicy = policy.release();
    return m_pPolicy;
}

SignaturePolicyClientStack::SignaturePolicyClientStack()
    : m_pLogger(new Logger(u"SignaturePolicyClientStack"))
{}

SignaturePolicyClientStack::SignaturePolicyClientStack(const SignaturePolicyClientStack& other)
    : SignaturePolicyClient(other), X509ClientStack<SignaturePolicyClient*>(other),
      m_pLogger(new Logger(u"SignaturePolicyClientStack"))
{}

SignaturePolicyClientStack&
SignaturePolicyClientStack::operator=(const SignaturePolicyClientStack& other)
{
    // Only the client list is assigned; each stack keeps the logger it was built with.
    X509ClientStack<SignaturePolicyClient*>::operator=(other);
    return *this;
}

SignaturePolicyClientStack::~SignaturePolicyClientStack() = default;

const SignaturePolicy*
SignaturePolicyClientStack::GetSignaturePolicy(const tarnstd::TarnString& oid)
{
    // by index: a client that changes this stack cannot break the walk
    for (size_t i = 0; i < m_vClients.GetSize(); ++i) {
        // A null answer moves on to the next client, while the first policy found ends the walk.
        // The pointer stays owned by the client that gave it, so its lifetime rules apply to the
        // caller.
        if (const SignaturePolicy* policy = m_vClients[i]->GetSignaturePolicy(oid))
            return policy;
    }
    return nullptr;
}

}  // namespace VelcorLib
