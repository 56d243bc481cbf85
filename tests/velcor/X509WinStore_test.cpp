// X509WinStore over the platform library's system stores, filled through
// its control API, with keys in CSP containers loaded through our capi
// engine (capi.so beside the test). Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509MemoryStore.h>
#include <velcor/X509Name.h>
#include <velcor/X509WinStore.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include <tarnwin/CertQueryControl.h>
#include <tarnwin/CertStoreControl.h>
#include <tarnwin/CryptControl.h>

#include "common/tools.h"
#include "pki/TestPki.h"
#include "platform/certstore/certstore.h"
#include "platform/kernel/kernel.h"
#include "velcor/store_test_util.h"

namespace {

using namespace VelcorLib;
using tarntest::ReadPkiKey;
namespace control = tarnwin::control;

constexpr unsigned long kCurrentUser = 0x10000;
// Added to the location flag, this makes Open fail for a store that does not exist instead of
// creating it.
constexpr unsigned long kOpenExisting = 0x4000;

std::string Der(const std::string& role)
{
    return tarntest::ReadFile(tarntest::TestPki::ForThisRun().Path(role + ".cert.der"));
}

X509Certificate Certificate(const std::string& role)
{
    const std::string der = Der(role);
    return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                           static_cast<long>(der.size()));
}

// The certificate with its own key from the test PKI attached.
X509Certificate WithPkiKey(const std::string& role)
{
    X509Certificate cert = Certificate(role);
    EVP_PKEY* key = ReadPkiKey(role);
    // The key read from the PKI is released right after wrapping, and the wrapper is freed on
    // return. The returned certificate must therefore hold the key on its own, independent of
    // both.
    std::unique_ptr<CryptKey> wrapped(CryptKey::CreateKey(key));
    EVP_PKEY_free(key);
    cert.SetPrivateKey(wrapped.get());
    return cert;
}

// Without info the entry has no link to a container, so a lookup that asks for the key finds the
// certificate but has nothing to attach.
bool Add(const char16_t* store, const std::string& role,
         const control::KeyProviderInfo* info = nullptr)
{
    const std::string der = Der(role);
    return control::AddCertificateToStore(control::kCurrentUser, store,
                                          reinterpret_cast<const unsigned char*>(der.data()),
                                          der.size(), nullptr, info);
}

// Type 24 matches the provider that SetUp installs, and key type 2 is what the engine is later
// expected to receive.
control::KeyProviderInfo Info(const char16_t* container, const char16_t* provider)
{
    control::KeyProviderInfo info;
    info.container = container;
    info.provider = provider;
    info.providerType = 24;
    info.keySpec = 2;
    return info;
}

// Keeps the order of the list, so a comparison of the whole vector checks number, order and
// content together.
std::vector<std::string> Subjects(const tarnstd::TarnVector<X509Certificate>& certs)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < certs.GetSize(); ++i) {
        // With a null buffer OpenSSL allocates the text, which is copied into the vector and then
        // released with OPENSSL_free. A failed conversion gives null and is listed as an empty
        // string.
        char* line = X509_NAME_oneline(X509_get_subject_name(certs.GetAt(i).GetX509()), nullptr, 0);
        out.push_back(line ? line : "");
        OPENSSL_free(line);
    }
    return out;
}

// Uses the same conversion as Subjects, so the two results can be compared as text.
std::string SubjectOf(const std::string& role)
{
    X509Certificate cert = Certificate(role);
    char* line = X509_NAME_oneline(X509_get_subject_name(cert.GetX509()), nullptr, 0);
    std::string out = line ? line : "";
    OPENSSL_free(line);
    return out;
}

// The "MY" store of the current user: int-samedn (the same subject as int,
// another key) before int, root, leafR entered twice, and leafA whose key
// sits in container "cont1" of the type-24 provider "CardvellCSP".
class WinStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, Velcor_Initialize(0));
        control::ResetCertStores();
        control::ResetCrypt();
        ASSERT_TRUE(control::AddCryptProvider(u"CardvellCSP", 24));
        // The order matters: a search by subject returns the first match, so int-samedn has to
        // come before int. These five entries and leafA below make the 6 certificates the tests
        // count.
        for (const char* role : {"int-samedn", "int", "root", "leafR", "leafR"})
            ASSERT_TRUE(Add(u"MY", role)) << role;
        const std::string der = Der("leafA");
        EVP_PKEY* key = ReadPkiKey("leafA");
        // Enters the certificate together with its key and the container data that links them. The
        // local reference to the key is released afterwards.
        ASSERT_TRUE(control::AddCertificateWithContainer(
            control::kCurrentUser, u"MY", reinterpret_cast<const unsigned char*>(der.data()),
            der.size(), key, Info(u"cont1", u"CardvellCSP")));
        EVP_PKEY_free(key);
    }
    void TearDown() override
    {
        // The stores are locals of the test body and already destroyed here, so a handle or
        // context still counted below was leaked by the code under test.
        Velcor_Uninitialize();
        control::ResetCertStores();
        control::ResetCrypt();
        EXPECT_EQ(0u, control::LiveCertStoreHandles());
        EXPECT_EQ(0u, control::LiveCertificateContexts());
        ERR_clear_error();
    }

    // Looks up with the key requested. Without a throw it returns 0 whether or not the certificate
    // was found, and leaves the message as it was; a message without text is passed on as an empty
    // string.
    static int CodeOf(X509WinStore& store, X509Certificate& cert, std::u16string* message = nullptr)
    {
        try {
            store.FindCertificate(cert, 1);
        } catch (const CryptException& e) {
            if (message)
                *message = e.GetErrorMessage().c_str() ? e.GetErrorMessage().c_str() : u"";
            return e.GetErrorNumber();
        }
        return 0;
    }
};

TEST_F(WinStore, OpenTakesTheNamedStoreAtTheCallersLocation)
{
    ASSERT_TRUE(Add(u"CA", "int"));
    X509WinStore store;
    EXPECT_EQ(1, store.Open(u"my", kCurrentUser));  // names ignore case
    EXPECT_EQ(6u, store.GetCertificates().GetSize());

    // A second Open closes the first handle.
    EXPECT_EQ(1, store.Open(u"CA", kCurrentUser));
    // The count is 1 although two stores have been opened, so the handle of "my" was closed by the
    // second Open.
    EXPECT_EQ(1u, control::LiveCertStoreHandles());
    EXPECT_EQ(std::vector<std::string>{SubjectOf("int")}, Subjects(store.GetCertificates()));

    // The local machine has no "MY" with these entries.
    EXPECT_EQ(1, store.Open(u"MY", 0x20000));
    EXPECT_TRUE(store.GetCertificates().IsEmpty());

    // The same object held an open handle until now. The failed Open gives that up as well: no
    // handle is left below and the list is empty, so the store does not fall back to its former
    // content.
    EXPECT_EQ(0, store.Open(u"Nowhere", kCurrentUser | kOpenExisting));
    EXPECT_EQ(2u, tarnwin::GetLastError());
    EXPECT_EQ(0u, control::LiveCertStoreHandles());
    EXPECT_TRUE(store.GetCertificates().IsEmpty());
}

// An adopted handle is the store's: it lists the handle's certificates and
// closes it.
TEST_F(WinStore, AdoptedHandleIsClosedByTheStore)
{
    void* handle =
        tarnwin::CertOpenStore(tarnwin::CERT_STORE_PROV_SYSTEM_W, 0, 0, kCurrentUser, u"MY");
    ASSERT_NE(nullptr, handle);
    {
        // The test does not close the handle itself. The inner scope ends the store's life, and
        // the count after it shows that the destructor closed the handle.
        X509WinStore store(handle);
        EXPECT_EQ(6u, store.GetCertificates().GetSize());
    }
    EXPECT_EQ(0u, control::LiveCertStoreHandles());
}

TEST_F(WinStore, CopiesOutliveTheirSource)
{
    // Held by pointer so that the source can be destroyed in the middle of the test while its
    // copies live on.
    auto source = std::make_unique<X509WinStore>();
    ASSERT_EQ(1, source->Open(u"MY", kCurrentUser));
    X509WinStore copy(*source);
    X509WinStore assigned;
    ASSERT_EQ(1, assigned.Open(u"CA", kCurrentUser));
    assigned = *source;  // closes its own "CA" handle
    // Self-assignment must not close the handle before taking it over. If it did, assigned would
    // be empty in the loop below.
    assigned = assigned;
    // Duplicates are references to the one "MY" handle; "CA" is closed.
    EXPECT_EQ(1u, control::LiveCertStoreHandles());

    source->Close();
    source.reset();
    for (X509WinStore* s : {&copy, &assigned}) {
        EXPECT_EQ(6u, s->GetCertificates().GetSize());
        X509Certificate leaf = Certificate("leafR");
        EXPECT_EQ(1, s->FindCertificate(leaf, 0));
    }
    // Closing one duplicate must leave the other usable, so assigned still lists 6 certificates.
    copy.Close();
    EXPECT_EQ(6u, assigned.GetCertificates().GetSize());

    // A copy of a closed store is closed.
    X509WinStore closed;
    X509WinStore fromClosed(closed);
    assigned = closed;
    EXPECT_TRUE(assigned.GetCertificates().IsEmpty());
    // The zero covers several things at once: copy was closed above, assigned gave up its handle
    // to the assignment, and copying a closed store opened none.
    EXPECT_EQ(0u, control::LiveCertStoreHandles());
}

TEST_F(WinStore, FindWithoutKeyLeavesTheCertificateAlone)
{
    X509WinStore store;
    ASSERT_EQ(1, store.Open(u"MY", kCurrentUser));

    X509Certificate twice = Certificate("leafR");
    // The certificate is in the store twice, yet the result is 1: it says "found" and is not a
    // number of matches.
    EXPECT_EQ(1, store.FindCertificate(twice, 0));
    EXPECT_EQ(nullptr, twice.GetPrivateKey());

    // A certificate carrying a key keeps it, and gets no container key.
    X509Certificate carrying = WithPkiKey("leafA");
    // Comparing the pointers shows that the certificate holds the very same key object afterwards,
    // not an equal one loaded again.
    const EVP_PKEY* before = carrying.GetPrivateKey()->GetKeyEVP();
    EXPECT_EQ(1, store.FindCertificate(carrying, 0));
    ASSERT_NE(nullptr, carrying.GetPrivateKey());
    EXPECT_EQ(before, carrying.GetPrivateKey()->GetKeyEVP());
    // leafA does have a container key in this store, so zero loads shows that the argument 0 keeps
    // the engine out altogether.
    EXPECT_EQ(0u, control::LastCapiEngineSettings().keyLoads);

    X509Certificate absent = Certificate("leafH");
    EXPECT_EQ(0, store.FindCertificate(absent, 0));
    EXPECT_EQ(0, store.FindCertificate(absent, 1));
    X509Certificate empty;
    // A certificate without content is a miss and not an error.
    EXPECT_EQ(0, store.FindCertificate(empty, 0));
}

TEST_F(WinStore, ContainerKeyIsAttachedThroughTheCapiEngine)
{
    X509WinStore store;
    ASSERT_EQ(1, store.Open(u"MY", kCurrentUser));

    // No key-provider information: found, nothing attached.
    X509Certificate plain = Certificate("leafR");
    EXPECT_EQ(1, store.FindCertificate(plain, 1));
    // Asking for a key that the entry has no container data for is not a failure: the lookup still
    // answers 1.
    EXPECT_EQ(nullptr, plain.GetPrivateKey());

    X509Certificate cert = Certificate("leafA");
    ASSERT_EQ(1, store.FindCertificate(cert, 1));
    EXPECT_EQ(1, cert.HasPrivateKey());
    const control::CapiEngineSettings settings = control::LastCapiEngineSettings();
    // These values come from the entry's key-provider information, that is Info and the container
    // set up by the fixture; the caller passed in nothing but the certificate.
    EXPECT_EQ(24u, settings.cspType);
    EXPECT_EQ("CardvellCSP", settings.cspName);
    EXPECT_EQ(2u, settings.keyType);
    EXPECT_EQ(3u, settings.lookupMethod);
    EXPECT_EQ(0u, settings.storeFlags);
    // The vector is compared in order, so a change in the sequence of engine commands fails here
    // even if the same commands are sent.
    EXPECT_EQ((std::vector<int>{208, 207, 204, 211, 213}), settings.commandsOfLastLoad);
    // One load for the two lookups above, since the one for leafR had nothing to load.
    EXPECT_EQ(1u, settings.keyLoads);
    // Signs and verifies with the attached key, which shows that it works and belongs to this
    // certificate.
    tarntest::SignatureVerifies(cert, "signed with a container key", "winstore");
}

// A failed key load throws its code and leaves the caller's certificate
// with the key it had.
TEST_F(WinStore, FailedKeyLoadsCarryTheirCodes)
{
    // Installed so that the second row fails because of the container: cont1 exists in
    // CardvellCSP, while this provider has none.
    ASSERT_TRUE(control::AddCryptProvider(u"Brellin CSP", 24));
    const struct
    {
        const char* name;
        const char16_t* container;
        const char16_t* provider;
        int code;
        const char16_t* message;
    } rows[] = {
        {"container missing", u"nothere", u"CardvellCSP", 107, u""},
        {"container of another provider", u"cont1", u"Brellin CSP", 107, u""},
        {"empty provider name", u"cont1", u"", 101, u"Cannot set up engine."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the leafA entry with the working container data, which a lookup could otherwise
        // find first. The containers belong to the CSP side and stay, so cont1 still exists.
        control::ClearCertStore(control::kCurrentUser, u"MY");
        const control::KeyProviderInfo info = Info(row.container, row.provider);
        ASSERT_TRUE(Add(u"MY", "leafA", &info));
        X509WinStore store;
        ASSERT_EQ(1, store.Open(u"MY", kCurrentUser));
        // The certificate starts with a key of its own, so the checks after the failure can tell
        // whether that key was replaced or dropped.
        X509Certificate cert = WithPkiKey("leafA");
        const EVP_PKEY* before = cert.GetPrivateKey()->GetKeyEVP();
        std::u16string message;
        EXPECT_EQ(row.code, CodeOf(store, cert, &message));
        EXPECT_EQ(std::u16string(row.message), message);
        ASSERT_NE(nullptr, cert.GetPrivateKey());
        EXPECT_EQ(before, cert.GetPrivateKey()->GetKeyEVP());
        // The failure is reported through the exception, so nothing may remain in OpenSSL's queue,
        // where a later call could take it for its own error. Peeking leaves the queue as it is.
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// Without start-up the engine's set-up, which comes before any lookup,
// fails.
TEST_F(WinStore, EngineNotStartedFailsTheSetUp)
{
    Velcor_Uninitialize();
    X509WinStore store;
    // Opening the store does not depend on the library's start-up, so the failure below comes from
    // the key part of the lookup.
    ASSERT_EQ(1, store.Open(u"MY", kCurrentUser));
    X509Certificate cert = Certificate("leafA");
    std::u16string message;
    EXPECT_EQ(101, CodeOf(store, cert, &message));
    EXPECT_EQ(u"Cannot set up engine.", message);
    EXPECT_EQ(nullptr, cert.GetPrivateKey());
    // The set-up failed before a key was asked for, so no load was counted.
    EXPECT_EQ(0u, control::LastCapiEngineSettings().keyLoads);
}

TEST_F(WinStore, SubjectsAndIssuersAreComparedAsEncoded)
{
    X509WinStore store;
    ASSERT_EQ(1, store.Open(u"MY", kCurrentUser));

    // The first certificate of the subject: int-samedn, added before int.
    X509Certificate intCa = Certificate("int");
    // OpenSSL returns a pointer into the certificate here, so intCa has to stay alive while the
    // name is read.
    X509Name subject(X509_get_subject_name(intCa.GetX509()));
    X509Certificate out;
    ASSERT_EQ(1, store.FindCertificate(subject, out));
    EXPECT_TRUE(out.Equals(Certificate("int-samedn")));

    // The issuer's key identifier decides between the two.
    X509Certificate issuer;
    // The subject alone would lead to int-samedn, which comes first in the store, as the search
    // above shows. Getting int proves that more than the name was compared.
    ASSERT_EQ(1, store.FindIssuer(Certificate("leafA"), issuer));
    EXPECT_TRUE(issuer.Equals(intCa));
    ASSERT_EQ(1, store.FindIssuer(intCa, issuer));
    EXPECT_TRUE(issuer.Equals(Certificate("root")));

    // CryptoAPI gives no issuer for a self-signed certificate; the memory
    // store gives the certificate itself.
    X509Certificate none;
    EXPECT_EQ(0, store.FindIssuer(Certificate("root"), none));
    EXPECT_EQ(0, store.FindIssuer(Certificate("leafX"), none));  // int2 not here
    EXPECT_EQ(0, store.FindIssuer(X509Certificate(), none));
    X509MemoryStore memory;
    memory.AddCertificate(Certificate("root"));
    EXPECT_EQ(1, memory.FindIssuer(Certificate("root"), none));

    // The same name with its text re-encoded as PrintableString: equal to
    // OpenSSL, another name to CryptoAPI.
    X509_NAME* printable = X509_NAME_new();
    // Borrowed from intCa, so it is not freed here, unlike printable, which this test owns.
    const X509_NAME* name = X509_get_subject_name(intCa.GetX509());
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(e);
        // Each entry keeps its attribute type and bytes and gets a new string type. Location -1
        // appends it and set 0 starts a new name component, so the entries keep their order.
        ASSERT_EQ(1, X509_NAME_add_entry_by_OBJ(
                         printable, X509_NAME_ENTRY_get_object(e), V_ASN1_PRINTABLESTRING,
                         ASN1_STRING_get0_data(value), ASN1_STRING_length(value), -1, 0));
    }
    X509Name reencoded(printable);
    X509_NAME_free(printable);
    // X509_NAME_cmp works on a normalised form of the name, in which the string type does not
    // count. The result 0 therefore holds even where the encodings differ.
    ASSERT_EQ(0, X509_NAME_cmp(reencoded.GetX509Name(), name));
    const tarnstd::TarnArray<unsigned char> a = reencoded.Export();
    const tarnstd::TarnArray<unsigned char> b = subject.Export();
    // If both encodings are the same there is no difference for the two stores to disagree on, and
    // the checks below would mean nothing.
    if (a == b)
        GTEST_SKIP() << "the test PKI's names are PrintableString already";
    EXPECT_EQ(0, store.FindCertificate(reencoded, out));
    memory.AddCertificate(intCa);
    // The same name that the system store misses is found here, because the memory store compares
    // names in OpenSSL's way.
    EXPECT_EQ(1, memory.FindCertificate(reencoded, out));
}

TEST_F(WinStore, OpenSslStoreLeavesTheStoreOpen)
{
    X509WinStore store;
    ASSERT_EQ(1, store.Open(u"MY", kCurrentUser));
    X509_STORE* x509Store = store.GetX509Store();
    ASSERT_NE(nullptr, x509Store);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(x509Store);
    // Six entries less the second leafR. int and int-samedn both count, because they are different
    // certificates in spite of their common subject.
    EXPECT_EQ(5, sk_X509_OBJECT_num(objects));  // the duplicate is refused
    EXPECT_EQ(6u, store.GetCertificates().GetSize());
    // Filling the OpenSSL store goes through the open handle and must neither close it nor leave a
    // second one behind.
    EXPECT_EQ(1u, control::LiveCertStoreHandles());
}

TEST_F(WinStore, ClosedStoreFindsNothing)
{
    X509WinStore never;
    X509WinStore closed;
    ASSERT_EQ(1, closed.Open(u"MY", kCurrentUser));
    closed.Close();
    // Closing a store that is already closed must do no harm, so the call is repeated before the
    // checks.
    closed.Close();
    for (X509WinStore* store : {&never, &closed}) {
        EXPECT_TRUE(store->GetCertificates().IsEmpty());
        X509Certificate cert = Certificate("leafA");
        // The key is requested, but a closed store answers 0 before it has anything to load, and
        // the certificate stays without one.
        EXPECT_EQ(0, store->FindCertificate(cert, 1));
        EXPECT_EQ(nullptr, cert.GetPrivateKey());
        X509Certificate out;
        X509Name subject(X509_get_subject_name(cert.GetX509()));
        EXPECT_EQ(0, store->FindCertificate(subject, out));
        EXPECT_EQ(0, store->FindIssuer(cert, out));
        X509_STORE* x509Store = store->GetX509Store();
        // Callers get a valid OpenSSL store even from a closed one; it just holds no objects, so
        // they need no special case for null.
        ASSERT_NE(nullptr, x509Store);
        EXPECT_EQ(0, sk_X509_OBJECT_num(X509_STORE_get0_objects(x509Store)));
    }
}

}  // namespace
