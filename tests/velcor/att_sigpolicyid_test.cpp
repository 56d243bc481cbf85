// The builder of a signature-policy identifier value (white-box: it is
// internal to libvelcor): the inputs no public path can hand it.
#include "att_sigpolicyid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/evp.h>

namespace {

struct IdentifierFree
{
    void operator()(ESI_SignaturePolicyIdentifier* p) const
    {
        ESI_SIGNATURE_POLICY_IDENTIFIER_free(p);
    }
};
using IdentifierPtr = std::unique_ptr<ESI_SignaturePolicyIdentifier, IdentifierFree>;

IdentifierPtr Build(const char* oid, size_t hashLength, const char* uri, const char* notice)
{
    const unsigned char hash[64] = {0};
    return IdentifierPtr(TARN_Attr_SignaturePolicyIdentifier_Create(oid, EVP_sha256(), hash,
                                                                    hashLength, uri, notice));
}

TEST(SignaturePolicyIdentifierBuilder, RefusesWhatTheValueCannotCarry)
{
    struct Row
    {
        const char* name;
        const char* oid;
        size_t hashLength;
        bool built;
    };
    const Row rows[] = {
        {"dotted OID, digest-sized hash", "1.2.3.4.5.6", 32, true},
        {"an OID given by its name", "sha256", 32, false},
        {"a hash shorter than the digest", "1.2.3.4.5.6", 11, false},
        {"a hash longer than the digest", "1.2.3.4.5.6", 48, false},
        {"no OID", nullptr, 32, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.built, Build(row.oid, row.hashLength, "http://x/", "notice") != nullptr);
    }

    IdentifierPtr bare = Build("1.2.3.4.5.6", 32, nullptr, nullptr);
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(nullptr, bare->value.signaturePolicyId->sigPolicyQualifiers);
    IdentifierPtr both = Build("1.2.3.4.5.6", 32, "http://x/", "notice");
    ASSERT_NE(nullptr, both);
    EXPECT_EQ(2, sk_ESI_SIG_POLICY_QUALIFIER_INFO_num(
                     both->value.signaturePolicyId->sigPolicyQualifiers));
}

}  // namespace
