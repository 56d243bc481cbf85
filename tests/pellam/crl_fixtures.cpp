#include "crl_fixtures.h"

#include <gtest/gtest.h>

#include <vector>

#include <openssl/bn.h>
#include <openssl/pem.h>

#include "pki/TestPki.h"

namespace pellamtest {

std::string Fixture(const std::string& name)
{
    return std::string(TARN_CRL_FIXTURE_DIR) + "/" + name;
}

namespace {

bool AddEntry(X509_CRL* crl, long index, ASN1_TIME* revoked)
{
    OsslPtr<X509_REVOKED, X509_REVOKED_free> entry(X509_REVOKED_new());
    OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> serial(ASN1_INTEGER_new());
    BignumPtr value(BN_new());
    // 0x40 in front keeps every serial 8 bytes long and positive.
    const bool made =
        entry && serial && value &&
        BN_set_word(value.get(), 0x4000000000000000UL | static_cast<BN_ULONG>(index)) &&
        BN_to_ASN1_INTEGER(value.get(), serial.get()) &&
        X509_REVOKED_set_serialNumber(entry.get(), serial.get()) &&
        X509_REVOKED_set_revocationDate(entry.get(), revoked) &&
        X509_CRL_add0_revoked(crl, entry.get());
    if (made)
        entry.release();  // the CRL holds it now
    return made;
}

}  // namespace

X509CrlPtr MakeIntCrl(int64_t thisUpdate, int64_t nextUpdate, long entries)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    BioPtr certBio(BIO_new_file(pki.Path("int.cert.pem").c_str(), "r"));
    X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    BioPtr keyBio(BIO_new_file((pki.Dir() + "/keys/int.key.pem").c_str(), "r"));
    EvpPkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
    EXPECT_TRUE(cert && key);
    X509CrlPtr crl(X509_CRL_new());
    Asn1TimePtr last(ASN1_TIME_set(nullptr, static_cast<time_t>(thisUpdate)));
    Asn1TimePtr next(nextUpdate >= 0 ? ASN1_TIME_set(nullptr, static_cast<time_t>(nextUpdate))
                                     : nullptr);
    bool made = crl && cert && key && last &&
                X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(cert.get())) &&
                X509_CRL_set1_lastUpdate(crl.get(), last.get()) &&
                (!next || X509_CRL_set1_nextUpdate(crl.get(), next.get()));
    for (long i = 0; made && i < entries; ++i)
        made = AddEntry(crl.get(), i, last.get());
    made = made && X509_CRL_sign(crl.get(), key.get(), EVP_sha256()) > 0;
    EXPECT_TRUE(made);
    return crl;
}

std::string DerOf(const X509_CRL* crl)
{
    const int length = i2d_X509_CRL(crl, nullptr);
    std::vector<unsigned char> der(length > 0 ? static_cast<size_t>(length) : 0);
    unsigned char* p = der.data();
    i2d_X509_CRL(crl, &p);
    return std::string(der.begin(), der.end());
}

}  // namespace pellamtest
