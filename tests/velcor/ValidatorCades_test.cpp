// The CAdES validator, the basic and the with-time validation processes and
// the time-stamp validation block, white-box over libvelcor's objects: on
// signatures `openssl cms` makes with the test PKI, on the crafted tokens of
// the ts_tokens fixture, and with signature time stamps from the peers'
// TSA at chosen times.
#include <mirvan/CurlHttpClient.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>
#include <velcor/BasicSignatureValidationProcessReport.h>
#include <velcor/CadesBasicSignatureValidationProcess.h>
#include <velcor/CadesSignatureWithTimeValidationProcess.h>
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/CryptographicVerificationReport.h>
#include <velcor/SignatureAcceptanceValidationReport.h>
#include <velcor/SignatureWithTimeValidationProcessReport.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCms.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/TimeStampValidationReport.h>
#include <velcor/ValidatorCades.h>
#include <velcor/Velcor.h>
#include <velcor/X509CertificateValidationReport.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/X509MemoryStore.h>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TimeStampValidationBlock.h"
#include "common/printers.h"
#include "common/tools.h"
#include "peers/Peers.h"
#include "pki/TestPki.h"

namespace {

using tarntest::TestPki;
using namespace VelcorLib;
using Bytes = tarnstd::TarnArray<unsigned char>;
using Block = ValidationBlockReport;
using Total = ValidationReport;

// The frozen-clock golden test asserts that the process clock equals this value, and its stamp of
// 09:59:59 is 1709546399, one second less. Changing the constant means new golden texts as well as
// a new fake clock setting.
constexpr int64_t kTen = 1709546400;  // Mon Mar  4 10:00:00 2024 UTC
const char kPolicyOid[] = "1.3.6.1.4.1.61094.20.2.0";
const char kContent[] = "content the validator looks at";

// The length comes from the string's size, not from a terminator, so DER with zero octets inside
// passes through whole.
Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// A null pointer gives an empty string. Each UTF-16 unit is cut to its low octet, which is
// lossless for ASCII alone: U+0141 would come out as 0x41, the letter A.
std::string Narrow(const char16_t* p)
{
    std::string out;
    for (; p && *p; ++p)
        out += static_cast<char>(*p);
    return out;
}

// Print as UTF-8; every report text is ASCII.
template <class Report>
std::string Printed(const Report& report)
{
    // Reports print to a UTF-16 stream, so the text is collected there and narrowed afterwards.
    // The check on the stream state catches a Print that leaves it failed, which a comparison of
    // partial text might not explain.
    std::basic_ostringstream<char16_t> os;
    report.Print(os);
    EXPECT_TRUE(os.good());
    return Narrow(os.str().c_str());
}

// Turns a thrown CryptException into its error number so that tables can compare plain integers,
// with 0 standing for a call that returned normally. Another exception type is not caught here and
// fails the test that made the call.
int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

X509Certificate Cert(const TestPki& pki, const std::string& role)
{
    return X509Certificate(pki.Text(role + ".cert.pem").c_str());
}

// The name is the middle part of the file name: "int-now" loads crl.int-now.der. An issuer's CRLs
// for different periods therefore differ only in the suffix the test chooses.
X509Crl Crl(const TestPki& pki, const std::string& name)
{
    std::vector<unsigned char> der = pki.Bytes("crl." + name + ".der");
    return X509Crl(der.data(), static_cast<long>(der.size()));
}

// The host's policy as the review recipe sets it: root and Int trusted for
// signatures and time stamps, the given CRLs in both extra stores, `tsa`
// on the TSU list, revocation of every certificate but the anchors from
// the supplied data only.
struct HostPolicy
{
    // The stores are declared before the policy, so they are constructed first and destroyed last.
    // The policy is handed their addresses, which makes this object something to keep in place for
    // as long as a validator or block works with its policy.
    X509MemoryStore trust, extra, tsu;
    X509ChainPolicyTL policy;

    // With withTsu false the tsu store is still filled but never given to the policy. That single
    // difference produces the "Trusted TSU list not set." row of the time-stamp block table, with
    // trust and revocation data unchanged.
    HostPolicy(const TestPki& pki, const std::vector<std::string>& crls, bool withTsu = true)
    {
        trust.AddCertificate(Cert(pki, "root"));
        trust.AddCertificate(Cert(pki, "int"));
        extra.AddCertificate(Cert(pki, "int"));
        for (const std::string& name : crls)
            extra.AddCrl(Crl(pki, name));
        tsu.AddCertificate(Cert(pki, "tsa"));
        policy.SetTrustStoreSig(&trust);
        policy.SetTrustStoreTS(&trust);
        policy.SetExtraStoreSig(&extra);
        policy.SetExtraStoreTS(&extra);
        if (withTsu)
            policy.SetTSUStore(&tsu);
        policy.SetRevocationOption(X509ChainPolicy::revOptAllButSelfSigned);
        policy.SetRevocationMode(X509ChainPolicy::revOcspOrCrl);
        policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
    }
};

// `openssl cms -sign -cades` by `role` with Int in the certificate set.
Bytes Sign(const TestPki& pki, const std::string& role, const std::string& extra = "")
{
    // The content file is written once per process and shared by later calls. The output name
    // depends on the role alone, so signing twice as leafQ overwrites the same .p7s file; that
    // does no harm because the result is read into memory before the function returns.
    static const std::string content = tarntest::WriteTempFile("validator-content.txt", kContent);
    std::string out = content + "." + role + ".p7s";
    // The content is embedded with -nodetach because the tests decode one blob and supply no
    // detached data, and -binary keeps openssl from converting line ends before hashing. The extra
    // text goes in front of -out, which is how the re-run test passes -nocerts.
    tarntest::RunTool("openssl cms -sign -cades -binary -nodetach -md sha256 -outform DER -in '" +
                      content + "' -signer '" + pki.Path(role + ".cert.pem") + "' -inkey '" +
                      pki.Path(role + ".key.pem") + "' -certfile '" + pki.Path("int.cert.pem") +
                      "' " + extra + " -out '" + out + "'");
    return ToBytes(tarntest::ReadFile(out));
}

// Encodes one DER element with a single-octet tag. Bodies up to 127 octets get a one-octet length;
// longer ones get a count octet followed by the big-endian length. A body of 200 gives 81 C8, and
// a body of 300 gives 82 01 2C.
std::string Tlv(unsigned char tag, const std::string& body)
{
    std::string out(1, static_cast<char>(tag));
    if (body.size() < 0x80) {
        out += static_cast<char>(body.size());
    } else {
        std::string length;
        // Each round puts the next higher octet in front, so the length ends up big-endian without
        // leading zeros. For 300 the string is first 2C and then 01 2C. The size is at least 128
        // in this branch, so the loop runs at least once.
        for (size_t n = body.size(); n; n >>= 8)
            length.insert(length.begin(), static_cast<char>(n & 0xff));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + body;
}

// Hashes the complete DER certificate, as the ESS certificate identifiers require, and returns raw
// octets, 20 for SHA-1 and 32 for SHA-256. The count n is used to build the string because the
// digest may contain zeros.
std::string CertHash(const TestPki& pki, const std::string& role, const EVP_MD* md)
{
    const std::vector<unsigned char> der = pki.Bytes(role + ".cert.der");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(der.data(), der.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

// A signature by `role` (SHA-256, Int in the certificate set) carrying
// both ESS signing-certificate attributes: version 1 naming `v1Role`'s
// certificate, version 2 naming `v2Role`'s (RFC 2634, RFC 5035: hashes
// only).
Bytes SignWithBothEss(const TestPki& pki, const std::string& role, const std::string& v1Role,
                      const std::string& v2Role)
{
    // One reader serves certificates and keys, hence the void pointer that callers cast back to
    // the type they asked for. A file that cannot be opened yields null, and BIO_free accepts
    // null, so failure shows up in the combined check after the three reads.
    auto readPem = [&](const std::string& file, bool key) -> void* {
        BIO* in = BIO_new_file(pki.Path(file).c_str(), "r");
        void* out = !in ? nullptr
                    : key
                        ? static_cast<void*>(PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr))
                        : static_cast<void*>(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
        BIO_free(in);
        return out;
    };
    X509* cert = static_cast<X509*>(readPem(role + ".cert.pem", false));
    X509* intermediate = static_cast<X509*>(readPem("int.cert.pem", false));
    EVP_PKEY* key = static_cast<EVP_PKEY*>(readPem(role + ".key.pem", true));
    EXPECT_TRUE(cert && intermediate && key);
    // The stack takes over the intermediate when it is pushed, so sk_X509_pop_free at the end
    // releases both and the intermediate must not be freed by itself. CMS_sign takes its own
    // references to the certificates in the stack.
    STACK_OF(X509)* extra = sk_X509_new_null();
    sk_X509_push(extra, intermediate);
    // CMS_PARTIAL keeps CMS_sign from finalising, which leaves room to add a signer and its signed
    // attributes. CMS_final then computes the digest and signs. An attribute added after that call
    // would not be covered by the signature.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL;
    // The array includes its terminating zero, so one is subtracted: 30 octets of text are signed
    // out of an array of 31, the same content that the openssl command line signs.
    BIO* data = BIO_new_mem_buf(kContent, static_cast<int>(sizeof kContent - 1));
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, extra, data, flags);
    // The signer's certificate is added to the set as well, because CMS_NOCERTS is not given. The
    // call takes its own references to the certificate and key, so both are still freed below.
    CMS_SignerInfo* si = CMS_add1_signer(cms, cert, key, EVP_sha256(), CMS_BINARY);
    EXPECT_NE(nullptr, si);
    // Three nested sequences wrap the hash: the attribute value, its list of certificate
    // identifiers and one identifier. With a 20-octet hash the sizes grow from 22 for the octet
    // string to 24, 26 and finally 28 octets, each inside the short length form.
    const std::string v1 =
        Tlv(0x30, Tlv(0x30, Tlv(0x30, Tlv(0x04, CertHash(pki, v1Role, EVP_sha1())))));
    // The same nesting with a 32-octet hash, 40 octets in total. No hash algorithm is written
    // because SHA-256 is the default in the version 2 identifier, and DER leaves default values
    // out.
    const std::string v2 =
        Tlv(0x30, Tlv(0x30, Tlv(0x30, Tlv(0x04, CertHash(pki, v2Role, EVP_sha256())))));
    // For V_ASN1_SEQUENCE OpenSSL expects the full encoding, tag and length included, which is why
    // the outermost Tlv is part of the value passed in.
    EXPECT_EQ(1, CMS_signed_add1_attr_by_txt(si, "1.2.840.113549.1.9.16.2.12", V_ASN1_SEQUENCE,
                                             reinterpret_cast<const unsigned char*>(v1.data()),
                                             static_cast<int>(v1.size())));
    EXPECT_EQ(1, CMS_signed_add1_attr_by_txt(si, "1.2.840.113549.1.9.16.2.47", V_ASN1_SEQUENCE,
                                             reinterpret_cast<const unsigned char*>(v2.data()),
                                             static_cast<int>(v2.size())));
    EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));
    unsigned char* der = nullptr;
    // Passing a null pointer makes OpenSSL allocate the buffer, which has to be released with
    // OPENSSL_free. A negative result from a failed encoding is turned into a length of zero
    // before it is cast to size_t, where it would otherwise become a huge value.
    const int n = i2d_CMS_ContentInfo(cms, &der);
    EXPECT_GT(n, 0);
    Bytes out(der, static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    BIO_free(data);
    CMS_ContentInfo_free(cms);
    sk_X509_pop_free(extra, X509_free);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// The object lives on the heap, so its address stays the same when the owner is moved. Validators
// and signer pointers in the tests refer to it by that address, so the returned owner has to
// outlive them.
std::unique_ptr<SignedCades> Decode(const Bytes& der)
{
    auto cades = std::make_unique<SignedCades>();
    cades->Decode(der);
    return cades;
}

void Start()
{
    // The local static runs the initialisation once per process, whichever test comes first. Later
    // calls only look at the stored result, so a failed start is reported in each test that calls
    // this function.
    static const bool started = [] { return Velcor_Initialize(0) == 1; }();
    ASSERT_TRUE(started);
}

// A validator over `cades` with the built-in policy and EN 319 122-1.
void Fill(ValidatorCades& v, SignedCades* cades, X509ChainPolicyTL* policy,
          ValidationProcess::cptValidationProcessType type, int64_t time)
{
    // Both pointers refer to objects of the caller, which must still exist when Validate runs; the
    // tests declare them ahead of the validator. The signature index is not set here, so runs use
    // the validator's default, which the one-signer messages satisfy.
    v.SetSignedCades(cades);
    v.SetChainPolicy(policy);
    v.SetValidationProcessType(type);
    v.SetValidationTime(time);
    v.SetValidationPolicyOID(kPolicyOid);
    v.SetSignatureStandard(ValidationProcess::vptEN319122_1);
}

// The result is null when no run has left a report or when the report has another type, so one
// assertion covers both. A re-run releases the old process with its report, so fetch the pointer
// again after each Validate instead of keeping it.
const BasicSignatureValidationProcessReport* Basic(const ValidatorCades& v)
{
    return dynamic_cast<const BasicSignatureValidationProcessReport*>(v.GetValidationReport());
}

const SignatureWithTimeValidationProcessReport* WithTime(const ValidatorCades& v)
{
    return dynamic_cast<const SignatureWithTimeValidationProcessReport*>(v.GetValidationReport());
}

std::string TokenPath(const std::string& name)
{
    return std::string(TARN_TSTOKEN_DIR) + "/" + name;
}

// The decoder takes an unsigned int length, hence the narrowing cast, which is harmless for the
// small fixture tokens. The tables keep raw pointers to the token, so the returned owner must stay
// in scope while they are used.
std::unique_ptr<MirvanLib::TspTimeStamp> TokenFrom(const std::string& der)
{
    auto token = std::make_unique<MirvanLib::TspTimeStamp>();
    token->Decode(reinterpret_cast<const unsigned char*>(der.data()),
                  static_cast<unsigned int>(der.size()));
    return token;
}

// ---- settings ----------------------------------------------------------------

// The only errors that leave a run: 115, 102 and 163.
TEST(ValidatorCades, SettingsTable)
{
    Start();
    const TestPki& pki = TestPki::ForThisRun();
    auto cades = Decode(Sign(pki, "leafQ"));
    HostPolicy host(pki, {"int-now", "root-now"});

    // Each edit spoils one setting of an otherwise complete validator. It runs outside CodeOf, so
    // a setter that threw would fail the test; the expected number has to come from the run
    // itself. That pins down that process type 2 is accepted by its setter and refused later.
    struct Row
    {
        const char* name;
        std::function<void(ValidatorCades&)> edit;
        int expected;
    };
    // The signature has one signer, so 0 is the only valid index and 1 is the first one past the
    // end. The largest 64-bit value is there as well because adding one to it wraps to 0, which
    // would slip through a bounds check written as index + 1.
    const Row rows[] = {
        {"no signed data", [](ValidatorCades& v) { v.SetSignedCades(nullptr); }, 115},
        {"standard not set",
         [](ValidatorCades& v) {
             // The standard's setter refuses unsupported values with 102, so an unset standard can
             // only be reached by replacing the validator with a new one. The signed data is
             // carried over; without it the missing signature could be what the run reports.
             ValidatorCades fresh;
             fresh.SetSignedCades(v.GetSignedCades());
             v = fresh;
         },
         102},
        {"index = number of signers", [](ValidatorCades& v) { v.SetSignatureIndex(1); }, 163},
        {"index far past the end", [](ValidatorCades& v) { v.SetSignatureIndex(~0ull); }, 163},
        {"process type 2",
         [](ValidatorCades& v) {
             v.SetValidationProcessType(
                 static_cast<ValidationProcess::cptValidationProcessType>(2));
         },
         102},
        {"basic process", [](ValidatorCades&) {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new validator for each row keeps a setting or report of one row from reaching the
        // next. The report check below relies on it: after an error both calls must have left no
        // report at all.
        ValidatorCades v;
        Fill(v, cades.get(), &host.policy, ValidationProcess::vptBasicSignatureValidation,
             pki.GeneratedAt());
        row.edit(v);
        EXPECT_EQ(row.expected, CodeOf([&] { v.Validate(); }));
        // The empty digest cannot match the content, yet the basic row still expects 0. A verdict
        // on the signature belongs in the report, while exceptions are kept for settings that make
        // a run impossible.
        EXPECT_EQ(row.expected, CodeOf([&] { v.ValidateDigest(Bytes()); }));
        EXPECT_EQ(row.expected == 0, v.GetValidationReport() != nullptr);
    }

    // The standards each class accepts.
    ValidatorCades v;
    CadesBasicSignatureValidationProcess basic;
    CadesSignatureWithTimeValidationProcess withTime;
    // The sweep covers values on both sides of the accepted ones. Two standards suit the validator
    // and both processes; the basic process takes RFC 3161 in addition, because the time-stamp
    // block runs that same process on a token's own signature.
    for (int s = 0; s <= 8; ++s) {
        SCOPED_TRACE(s);
        auto standard = static_cast<ValidationProcess::cptSignatureStandard>(s);
        bool cades_ = s == ValidationProcess::vptTS103173 || s == ValidationProcess::vptEN319122_1;
        EXPECT_EQ(cades_ ? 0 : 102, CodeOf([&] { v.SetSignatureStandard(standard); }));
        EXPECT_EQ(cades_ ? 0 : 102, CodeOf([&] { withTime.SetSignatureStandard(standard); }));
        EXPECT_EQ(cades_ || s == ValidationProcess::vptRFC3161 ? 0 : 102,
                  CodeOf([&] { basic.SetSignatureStandard(standard); }));
    }
    EXPECT_EQ(ValidationProcess::vptBasicSignatureValidation, basic.GetType());
    EXPECT_EQ(ValidationProcess::vptSignatureWithTimeValidation, withTime.GetType());

    // A process without a standard or without a signature.
    CadesBasicSignatureValidationProcess noStandard;
    // This object lacks the signature as well as the standard, so 102 also shows that the standard
    // is checked first. The two objects after it have a standard and get 115 for the missing
    // signature.
    EXPECT_EQ(102, CodeOf([&] { noStandard.Execute(); }));
    CadesBasicSignatureValidationProcess noSignature;
    noSignature.SetSignatureStandard(ValidationProcess::vptRFC3161);
    EXPECT_EQ(115, CodeOf([&] { noSignature.Execute(); }));
    CadesSignatureWithTimeValidationProcess noSignatureWithTime;
    noSignatureWithTime.SetSignatureStandard(ValidationProcess::vptEN319122_1);
    EXPECT_EQ(115, CodeOf([&] { noSignatureWithTime.Execute(); }));
}

// ---- full basic runs -----------------------------------------------------------

// The basic process at an explicit time, printed.
TEST(ValidatorCades, BasicProcessAtExplicitTimeGolden)
{
    Start();
    // The golden text contains times, and fixing the zone keeps a conversion to local time from
    // depending on the machine. tzset makes the C library take up the changed variable at once.
    setenv("TZ", "UTC", 1);
    tzset();
    const TestPki& pki = TestPki::ForThisRun();
    auto cades = Decode(Sign(pki, "leafQ"));
    // The explicit time is in March 2024, so the CRLs of that month are supplied instead of the
    // "now" ones. Time, CRLs and golden file belong together and have to be changed together.
    HostPolicy host(pki, {"int-2024-03", "root-2024-03"});
    ValidatorCades v;
    Fill(v, cades.get(), &host.policy, ValidationProcess::vptBasicSignatureValidation, kTen);
    v.Validate();
    ASSERT_NE(nullptr, Basic(v));
    EXPECT_EQ(std::string(tarntest::ReadFile(std::string(TARN_REPORT_GOLDEN_DIR) +
                                             "/validator_basic_leafQ.txt")),
              Printed(*Basic(v)));
    ASSERT_NE(nullptr, v.GetSigningCertificate());
    EXPECT_EQ(0, X509_cmp(Cert(pki, "leafQ").GetX509(), v.GetSigningCertificate()->GetX509()));
    // The chain in the report outlives the policy copy it was built under.
    const X509CertificateValidationReport* x509 = Basic(v)->GetX509CertificateValidationReport();
    ASSERT_NE(nullptr, x509);
    ASSERT_NE(nullptr, x509->GetCertificateChain());
    EXPECT_EQ(nullptr, x509->GetCertificateChain()->GetPolicy());
    // The host's policy carries no validation callbacks afterwards.
    EXPECT_EQ(nullptr, host.policy.GetVerifyCertCrlCallback());
    EXPECT_EQ(nullptr, host.policy.GetVerifyCertOcspResponseCallback());
}

// Outcomes of the basic process on signatures of the test PKI at the time
// the PKI was made, with its "now" CRLs.
TEST(ValidatorCades, BasicProcessOutcomes)
{
    Start();
    const TestPki& pki = TestPki::ForThisRun();
    HostPolicy host(pki, {"int-now", "root-now"});
    Bytes good = Sign(pki, "leafQ");
    Bytes broken = good;
    // No unsigned attributes follow in this signature, so the final octet belongs to the signature
    // value. Flipping one bit there changes no DER length, which lets the message still decode and
    // moves the failure to the cryptographic check.
    broken.GetData()[broken.GetSize() - 1] ^= 0x01;  // the signature value's last octet

    struct Row
    {
        const char* name;
        Bytes der;
        Total::cptReportTotalStatus status;
        Block::cptReportSubStatus sub;
        bool acceptance;
    };
    // A changed signature value is a definite failure, while chain and revocation problems stay
    // indeterminate because further evidence could settle them. A certificate on hold yields
    // repTryLater instead of the revoked result, since a suspension can be lifted.
    const Row rows[] = {
        {"qualified leaf", good, Total::repTotalPassed, Block::repNoSubStatusIndication, true},
        {"leaf without QC statements", Sign(pki, "leafA"), Total::repIndeterminate,
         Block::repChainConstraintsFailure, false},
        {"signature value changed", broken, Total::repTotalFailed, Block::repSigCryptoFailure,
         false},
        {"revoked leaf", Sign(pki, "leafR"), Total::repIndeterminate, Block::repRevokedNoPOE,
         false},
        {"leaf on hold", Sign(pki, "leafH"), Total::repIndeterminate, Block::repTryLater, false},
        // Two signed statements of the signing certificate that name two
        // certificates: none is identified.
        {"ESS v1 names the signer, v2 another certificate",
         SignWithBothEss(pki, "leafQ", "leafQ", "leafA"), Total::repIndeterminate,
         Block::repNoSigningCertificateFound, false},
        {"ESS v1 and v2 both name the signer", SignWithBothEss(pki, "leafQ", "leafQ", "leafQ"),
         Total::repTotalPassed, Block::repNoSubStatusIndication, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cades = Decode(row.der);
        ValidatorCades v;
        Fill(v, cades.get(), &host.policy, ValidationProcess::vptBasicSignatureValidation,
             pki.GeneratedAt());
        v.Validate();
        const BasicSignatureValidationProcessReport* r = Basic(v);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(row.status, r->GetTotalStatusIndication());
        EXPECT_EQ(row.sub, r->GetSubStatusIndication());
        EXPECT_EQ(pki.GeneratedAt(), r->GetValidationTime());
        // The acceptance report exists just in the rows that pass. The revoked and on-hold rows
        // have none, yet they do have a cryptographic report, so an indeterminate X.509 result
        // does not stop the process from verifying the signature value.
        EXPECT_EQ(row.acceptance, r->GetSignatureAcceptanceValidationReport() != nullptr);
        // A signing certificate that is not identified ends the process
        // before the cryptographic verification.
        EXPECT_EQ(row.sub != Block::repNoSigningCertificateFound,
                  r->GetCryptographicVerificationReport() != nullptr);
    }
}

// A re-run takes the certificate the previous run identified (copied
// before that run's process goes), a host candidate set in between is
// used, and a copied validator never points into the source's process.
TEST(ValidatorCades, RerunAndCopies)
{
    Start();
    const TestPki& pki = TestPki::ForThisRun();
    HostPolicy host(pki, {"int-now", "root-now"});
    // Without certificates: only a candidate identifies the signer.
    auto cades = Decode(Sign(pki, "leafQ", "-nocerts"));
    X509Certificate leafQ = Cert(pki, "leafQ");
    X509Certificate leafA = Cert(pki, "leafA");

    ValidatorCades v;
    Fill(v, cades.get(), &host.policy, ValidationProcess::vptBasicSignatureValidation,
         pki.GeneratedAt());
    v.Validate();
    EXPECT_EQ(Block::repNoSigningCertificateFound, Basic(v)->GetSubStatusIndication());
    EXPECT_EQ(nullptr, v.GetSigningCertificate());

    // The candidate is passed by address and remains the host's object. After the run the getter
    // returns the process's copy instead, so the pointer changes although the certificate is the
    // same.
    v.SetSigningCertificate(&leafQ);
    v.Validate();
    EXPECT_EQ(Total::repTotalPassed, Basic(v)->GetTotalStatusIndication());
    X509Certificate* identified = v.GetSigningCertificate();
    ASSERT_NE(nullptr, identified);
    EXPECT_NE(&leafQ, identified);  // the process's own copy

    for (int run = 0; run < 2; ++run) {  // the identified certificate serves again
        v.Validate();
        EXPECT_EQ(Total::repTotalPassed, Basic(v)->GetTotalStatusIndication());
    }
    // The signed attribute names leafQ, so leafA is rejected. The result also shows that a
    // candidate set by the host replaces the certificate remembered from the previous run; a
    // fallback to that one would have passed.
    v.SetSigningCertificate(&leafA);  // a wrong candidate set between runs is used
    v.Validate();
    EXPECT_EQ(Block::repNoSigningCertificateFound, Basic(v)->GetSubStatusIndication());

    v.SetSigningCertificate(&leafQ);
    v.Validate();
    // The source's signing certificate now belongs to its process, so the copy starts without it
    // and without a report. Compare hostCandidate below, which has never run: its pointer is still
    // the host's own and is therefore copied.
    ValidatorCades copy(v);
    EXPECT_EQ(nullptr, copy.GetSigningCertificate());
    EXPECT_EQ(nullptr, copy.GetValidationReport());
    v.Validate();  // the source re-runs: the copy holds nothing of it
    // The message does not contain the signer's certificate, so the copy needs a candidate of its
    // own before it can pass.
    copy.SetSigningCertificate(&leafQ);
    copy.Validate();
    EXPECT_EQ(Total::repTotalPassed, Basic(copy)->GetTotalStatusIndication());

    ValidatorCades assigned;
    assigned = v;
    EXPECT_EQ(nullptr, assigned.GetSigningCertificate());
    EXPECT_EQ(nullptr, assigned.GetValidationReport());
    assigned = assigned;
    ValidatorCades hostCandidate;
    hostCandidate.SetSigningCertificate(&leafA);
    ValidatorCades keeps(hostCandidate);
    EXPECT_EQ(&leafA, keeps.GetSigningCertificate());

    // A process copies and assigns its report as a clone.
    CadesBasicSignatureValidationProcess p;
    // Here the process is driven directly, without the validator, so signature, standard, policy,
    // policy OID and certificate are set by hand. The certificate is passed as an object, not as a
    // pointer as with the validator.
    p.SetSignature(cades->GetSignerInfo(0));
    p.SetSignatureStandard(ValidationProcess::vptEN319122_1);
    p.SetChainPolicy(&host.policy);
    p.SetValidationPolicyOID(kPolicyOid);
    p.SetSigningCertificate(leafQ);
    p.Execute();
    CadesBasicSignatureValidationProcess q(p);
    ASSERT_NE(nullptr, q.GetValidationReport());
    EXPECT_NE(p.GetValidationReport(), q.GetValidationReport());
    p.Execute();  // releases the first report; the time stays the one it filled
    // q already holds a cloned report that the assignment has to replace. p is then released, so
    // reading the status through q afterwards works only if q received a clone and not p's
    // pointer.
    q = p;
    p.Release();
    EXPECT_EQ(nullptr, p.GetValidationReport());
    EXPECT_EQ(Total::repTotalPassed, q.GetValidationReport()->GetTotalStatusIndication());
}

// ---- the time-stamp validation block -------------------------------------------

TEST(ValidatorCades, TimeStampBlockTable)
{
    Start();
    const TestPki& pki = TestPki::ForThisRun();
    HostPolicy host(pki, {"int-now", "root-now"});
    HostPolicy noTsu(pki, {"int-now", "root-now"}, false);
    const std::string real = tarntest::ReadFile(TokenPath("real.token.der"));
    std::string flipped = real;
    flipped.back() = static_cast<char>(flipped.back() ^ 0x01);  // the signature value's end
    auto valid = TokenFrom(real);
    auto changed = TokenFrom(flipped);
    auto twoSigners = TokenFrom(tarntest::ReadFile(TokenPath("two-signers.token.der")));
    MirvanLib::TspTimeStamp undecoded;  // Encode has no bytes to give
    auto noCerts = TokenFrom(tarntest::ReadFile(TokenPath("signed-nocerts.der")));
    X509Certificate tsa = Cert(pki, "tsa");

    // The candidate comes last and has a default, so rows without a ninth value get a null
    // pointer. Keep it at the end when adding columns, or those rows will no longer initialise as
    // intended.
    struct Row
    {
        const char* name;
        const MirvanLib::TspTimeStamp* token;
        X509ChainPolicyTL* policy;
        Block::cptReportStatus status;
        Block::cptReportSubStatus sub;
        const char* issue;
        bool basic;
        X509Certificate* candidate = nullptr;
    };
    // Three kinds of result show here. A malformed token fails with an issue text and no inner
    // report, a missing token or policy is indeterminate with repGeneric, and otherwise an inner
    // basic report exists and the block's own issue stays empty because the detail is in that
    // report.
    const Row rows[] = {
        {"valid token", valid.get(), &host.policy, Block::repPassed,
         Block::repNoSubStatusIndication, "", true},
        {"no certificates, no candidate", noCerts.get(), &host.policy, Block::repIndeterminate,
         Block::repNoSigningCertificateFound, "", true},
        {"no certificates, TSA certificate as candidate", noCerts.get(), &host.policy,
         Block::repPassed, Block::repNoSubStatusIndication, "", true, &tsa},
        {"token without bytes", &undecoded, &host.policy, Block::repFailed, Block::repFormatFailure,
         "Decode TimeStamp structure failed", false},
        {"two signers", twoSigners.get(), &host.policy, Block::repFailed, Block::repFormatFailure,
         "More than one tsa signer found.", false},
        {"TSU store unset", valid.get(), &noTsu.policy, Block::repIndeterminate,
         Block::repChainConstraintsFailure, "", true},
        {"signature value changed", changed.get(), &host.policy, Block::repFailed,
         Block::repSigCryptoFailure, "", true},
        {"no token", nullptr, &host.policy, Block::repIndeterminate, Block::repGeneric,
         "TimeStamp is not set", false},
        {"no chain policy", valid.get(), nullptr, Block::repIndeterminate, Block::repGeneric,
         "Chain policy is not set.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TimeStampValidationBlock block;
        block.SetTimeStamp(row.token);
        block.SetChainPolicy(row.policy);
        block.SetTimeStampCertificate(row.candidate);
        block.SetValidationPolicyOID(kPolicyOid);
        block.Process();
        const TimeStampValidationReport& r = block.GetTimeStampValidationReport();
        EXPECT_EQ(row.status, r.GetStatusIndication());
        EXPECT_EQ(row.sub, r.GetSubStatusIndication());
        EXPECT_EQ(row.issue, Narrow(r.GetIssue().c_str()));
        ASSERT_EQ(row.basic, r.GetBasicSignatureValidationProcessReport() != nullptr);
        std::string text = Printed(r);
        // The time line is printed just for a passed token. For the row without a token the search
        // text shrinks to the label alone, which is the stricter test, since the label must then
        // not appear with any time.
        EXPECT_EQ(row.status == Block::repPassed,
                  text.find("  TimeStamp time: " +
                            std::string(row.token ? row.token->GetGeneralizedTime().c_str()
                                                  : "")) != std::string::npos);
        if (row.basic) {
            const BasicSignatureValidationProcessReport* inner =
                r.GetBasicSignatureValidationProcessReport();
            EXPECT_EQ(ValidationProcess::vptRFC3161, inner->GetSignatureStandard());
            const X509CertificateValidationReport* x509 =
                inner->GetX509CertificateValidationReport();
            if (!x509) {  // the inner process stopped before the X.509 block
                EXPECT_EQ(Block::repNoSigningCertificateFound, row.sub);
                continue;
            }
            if (x509->GetCertificateChain()) {  // built under the purpose-9 copy, detached
                EXPECT_EQ(nullptr, x509->GetCertificateChain()->GetPolicy());
            }
            // The block reports a plain chain constraint failure with an empty issue; the reason
            // is found one level down, in the X.509 part of the inner report. The same token
            // passes with the other policy, so the missing list is what makes the difference.
            if (row.policy == &noTsu.policy) {
                EXPECT_EQ("Trusted TSU list not set.", Narrow(x509->GetIssue().c_str()));
            }
        }
        if (row.policy) {
            EXPECT_EQ(nullptr, row.policy->GetVerifyCertCrlCallback());
        }
    }

    // A second run replaces the first run's result, issue included; the
    // copy holds the report but no inner process.
    TimeStampValidationBlock block;
    // Policy and policy OID are set once and serve the three runs; between them only the token
    // changes. The first run leaves "More than one tsa signer found." behind, so the empty issue
    // after the second shows that the result was reset.
    block.SetChainPolicy(&host.policy);
    block.SetValidationPolicyOID(kPolicyOid);
    block.SetTimeStamp(twoSigners.get());
    block.Process();
    block.SetTimeStamp(valid.get());
    block.Process();
    EXPECT_EQ(Block::repPassed, block.GetTimeStampValidationReport().GetStatusIndication());
    EXPECT_EQ("", Narrow(block.GetTimeStampValidationReport().GetIssue().c_str()));
    TimeStampValidationBlock copy(block);
    EXPECT_NE(nullptr,
              copy.GetTimeStampValidationReport().GetBasicSignatureValidationProcessReport());
    block.SetTimeStamp(changed.get());
    block.Process();
    EXPECT_EQ(Block::repSigCryptoFailure,
              block.GetTimeStampValidationReport().GetSubStatusIndication());
    // The copy held the passed report of the earlier token. Assignment must replace it with the
    // failed one, so a copy that kept its first report would be noticed.
    copy = block;
    EXPECT_EQ(Block::repFailed, copy.GetTimeStampValidationReport().GetStatusIndication());
}

// ---- the imprint step ----------------------------------------------------------

// The steps of the process with time, reached from a derived class.
struct StepProbe : CadesSignatureWithTimeValidationProcess
{
    SignatureWithTimeValidationProcessReport* Report()
    {
        // The cast is not checked at run time. It holds because Prepare puts a report of exactly
        // this type in place, so Prepare has to come before any use of the result.
        return static_cast<SignatureWithTimeValidationProcessReport*>(GetValidationReport());
    }
    // Builds by hand the state the time-stamp step works on, so the step can run without Execute
    // and its basic validation. Call it first and once per probe: it allocates the report that the
    // step fills.
    void Prepare(SignedCades::SignerInfo* signer, X509ChainPolicyTL* policy)
    {
        SetSignature(signer);
        SetChainPolicy(policy);
        SetValidationPolicyOID(kPolicyOid);
        SetSignatureStandard(vptEN319122_1);
        m_pReport = new SignatureWithTimeValidationProcessReport();
        // The largest value stands for no proven time yet. Any passed token has a smaller time and
        // lowers it, so the first one always takes effect and later ones count only if they are
        // earlier.
        m_nBestSignatureTime = INT64_MAX;
        m_pReport->SetBestSignatureTime(m_nBestSignatureTime);
    }
    // The list holds plain pointers, so the tokens must outlive the probe. The step itself takes
    // tokens with a bad imprint out of this list, which is why it is cleared and refilled here
    // before a run.
    void Tokens(const std::vector<const MirvanLib::TspTimeStamp*>& tokens)
    {
        m_vTimeStamps.RemoveAll();
        for (const MirvanLib::TspTimeStamp* t : tokens)
            m_vTimeStamps.Add(t);
    }
    using CadesSignatureWithTimeValidationProcess::ExecuteSignatureTimeStampValidation;
};

// A token whose imprint does not match the signature value, or whose hash
// algorithm is outside SHA-1/SHA-2, is recorded as failed / 2 and dropped;
// nothing is thrown.
TEST(ValidatorCades, ImprintStep)
{
    Start();
    const TestPki& pki = TestPki::ForThisRun();
    HostPolicy host(pki, {"int-now", "root-now"});
    auto cades = Decode(Sign(pki, "leafQ"));
    SignedCades::SignerInfo* signer = cades->GetSignerInfo(0);
    // A real token over other data, and copies whose imprint is made to
    // name the signature's value or an algorithm no table knows.
    auto other = TokenFrom(tarntest::ReadFile(TokenPath("real.token.der")));
    auto matching = TokenFrom(tarntest::ReadFile(TokenPath("real.token.der")));
    auto unknown = TokenFrom(tarntest::ReadFile(TokenPath("real.token.der")));
    {
        // Only the decoded field is changed, through the const_cast; the encoded bytes that the
        // TSA signed stay as they were. The imprint check therefore sees the new value while the
        // later signature check still verifies the original token.
        auto& imprint = const_cast<MirvanLib::TspMessageImprint&>(matching->GetMessageImprint());
        ASSERT_EQ(MirvanLib::TspHash::tspHashSHA256, imprint.hashAlgorithm);
        CryptHash hash(CryptHash::cptHashSHA256);
        // A signature time stamp covers the signature value, not the content, so that value is
        // what gets hashed. The sizes are compared before copying because std::copy writes as many
        // octets as the digest has, 32 here, into the existing array.
        hash.Update(signer->GetSignatureValue());
        Bytes digest;
        hash.Finish(digest);
        ASSERT_EQ(digest.GetSize(), imprint.hashedMessage.GetSize());
        std::copy(digest.GetData(), digest.GetData() + digest.GetSize(),
                  imprint.hashedMessage.GetData());
        auto& odd = const_cast<MirvanLib::TspMessageImprint&>(unknown->GetMessageImprint());
        // The number 9 is used as an algorithm outside the supported set. The step must treat it
        // like a mismatch, with the same status and issue text, and must not let a hashing error
        // escape.
        odd.hashAlgorithm = static_cast<MirvanLib::TspHash::tspHashAlgorithm>(9);
    }

    StepProbe probe;
    probe.Prepare(signer, &host.policy);
    // The two bad tokens stand before the good one, so dropping an entry while walking the list
    // must not make the step miss its successor. Reports keep the input order and count, 3 for 3
    // tokens, while the token list shrinks to 1.
    probe.Tokens({other.get(), unknown.get(), matching.get()});
    // The return value does not count passed stamps. It is 1 here with two of three tokens failed,
    // and also 1 in the sample test where the single stamp fails its imprint; results have to be
    // read from the reports.
    EXPECT_EQ(1, probe.ExecuteSignatureTimeStampValidation());
    const auto& reports = probe.Report()->GetSignatureTimeStampReports();
    ASSERT_EQ(3u, reports.GetSize());
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Block::repFailed, reports[i]->GetStatusIndication());
        EXPECT_EQ(Block::repHashFailure, reports[i]->GetSubStatusIndication());
        EXPECT_EQ("Incorrect message imprint value.", Narrow(reports[i]->GetIssue().c_str()));
        EXPECT_EQ(nullptr, reports[i]->GetBasicSignatureValidationProcessReport());
    }
    EXPECT_EQ(other.get(), reports[0]->GetTimeStamp());
    // The matching token is validated on (its held bytes are intact) and,
    // passed, lowers the best signature time to its own.
    EXPECT_NE(nullptr, reports[2]->GetBasicSignatureValidationProcessReport());
    EXPECT_EQ(Block::repPassed, reports[2]->GetStatusIndication());
    ASSERT_EQ(1u, probe.GetTimeStamps().GetSize());
    EXPECT_EQ(matching.get(), probe.GetTimeStamps()[0]);
    EXPECT_EQ(matching->GetTime(), probe.Report()->GetBestSignatureTime());

    // The printed mismatch, inside a with-time report.
    std::string text = Printed(*probe.Report());
    // The search text includes the exact indentation, so it also fixes the depth at which a
    // stamp's block is nested inside the with-time report.
    EXPECT_NE(std::string::npos, text.find("    > TimeStamp validation\n"
                                           "      Indication: repFailed\n"
                                           "      SubIndication: repHashFailure\n"
                                           "      Issue: Incorrect message imprint value.\n"));
}

// The imprint step on real signatures whose basic validation cannot
// reach their stamps (no anchor of theirs is trusted here): a stamp whose
// imprint was changed fails with repHashFailure and is not validated on;
// two identical intact stamps are both validated as signatures.
TEST(ValidatorCades, ImprintStepOnSamples)
{
    Start();
    // The macro is an empty string when the samples are unavailable. The test is then skipped, so
    // a build without them does not fail.
    if (std::string(TARN_INTEROP_DIR).empty())
        GTEST_SKIP() << "the interop samples were not found";
    const TestPki& pki = TestPki::ForThisRun();
    HostPolicy host(pki, {"int-now", "root-now"});
    struct Row
    {
        const char* sample;
        size_t stamps;
        bool imprintIntact;
    };
    const Row rows[] = {
        {"cades/validation/dss-1220/CAdES-BpT_modified_ts_hash.p7m", 1, false},
        {"cades/validation/cades-t-duplicated-sigtst.p7m", 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sample);
        auto cades =
            Decode(ToBytes(tarntest::ReadFile(std::string(TARN_INTEROP_DIR) + "/" + row.sample)));
        SignedCades::SignerInfo* signer = cades->GetSignerInfo(0);
        ASSERT_NE(nullptr, signer);
        const tarnstd::TarnVector<TimeStampAttribute>& attributes =
            signer->GetSignatureTimeStamps();
        ASSERT_EQ(row.stamps, attributes.GetSize());
        std::vector<const MirvanLib::TspTimeStamp*> tokens;
        for (size_t i = 0; i < attributes.GetSize(); ++i)
            tokens.push_back(&attributes[i].GetTimeStamp());
        StepProbe probe;
        probe.Prepare(signer, &host.policy);
        probe.Tokens(tokens);
        EXPECT_EQ(1, probe.ExecuteSignatureTimeStampValidation());
        const auto& reports = probe.Report()->GetSignatureTimeStampReports();
        ASSERT_EQ(row.stamps, reports.GetSize());
        for (size_t i = 0; i < reports.GetSize(); ++i) {
            // An intact stamp is not expected to pass, since its issuer is not trusted here. It is
            // enough that the imprint is not the reason for the result and that an inner report
            // shows its signature was looked at.
            EXPECT_EQ(row.imprintIntact,
                      reports[i]->GetSubStatusIndication() != Block::repHashFailure);
            EXPECT_EQ(row.imprintIntact,
                      reports[i]->GetBasicSignatureValidationProcessReport() != nullptr);
        }
    }
}

// ---- the process with time -------------------------------------------------------

// Adds one signature time stamp from the peers' TSA per `at`
// (YYYYMMDDhhmmss, the TSA's frozen clock) to the first signer.
Bytes WithStamps(const Bytes& der, const std::vector<std::string>& ats)
{
    // Each round upgrades the signer, encodes the message and decodes it again, so the next stamp
    // is added to what was really written. Stamps end up in the order of the list, and callers
    // match report i with entry i. An empty list just re-encodes the message.
    auto cades = Decode(der);
    for (const std::string& at : ats) {
        // The HTTP client is declared before the time-stamp client that is given its address, so
        // it is destroyed after it.
        MirvanLib::CurlHttpClient http;
        http.SetTimeout(30);
        MirvanLib::TspClient client;
        client.SetHttpClient(&http);
        client.SetTsaAddress(
            MirvanLib::StlStringW(tarntest::ToUtf16(tarntest::Peers::ForThisRun().Url(
                                                        "front.http", "/tsa/tsa_default?at=" + at))
                                      .c_str()));
        cades->GetSignerInfo(0)->Upgrade(SignedCades::cptCadesT, &client);
        cades = Decode(cades->Encode());
    }
    return cades->Encode();
}

int64_t Utc(const char* at)
{
    // The structure is zeroed because strptime fills in only the fields named in the format.
    // timegm reads them as UTC whatever TZ says: "20240304095959" gives 1709546399.
    struct tm t = {};
    strptime(at, "%Y%m%d%H%M%S", &t);
    return static_cast<int64_t>(timegm(&t));
}

// The rows of the process with time at the current time, with the "now"
// CRLs: time stamps lower the best signature time and so decide revoked,
// suspended and expired signers.
TEST(ValidatorCades, WithTimeRows)
{
    Start();
    // The PKI is taken from the peers because their TSA makes the stamps. The roots and the TSU
    // certificate in the policy then belong to the same PKI as the tokens.
    const TestPki& pki = tarntest::Peers::ForThisRun().Pki();
    HostPolicy host(pki, {"int-now", "root-now"});

    struct Row
    {
        const char* name;
        const char* role;
        std::vector<std::string> ats;
        Total::cptReportTotalStatus status;
        Block::cptReportSubStatus sub;
        size_t passedStamps;
    };
    // Pairs of rows enclose one event. leafR passes with a stamp of May 2022 and fails with one of
    // July, so its revocation lies between; leafH does the same between August and October 2022.
    // For leafExpired, a stamp from before its validity is a definite failure, while one inside it
    // leaves the result indeterminate.
    const Row rows[] = {
        {"no time stamp", "leafQ", {}, Total::repTotalPassed, Block::repNoSubStatusIndication, 0},
        {"two stamps, the earlier wins",
         "leafQ",
         {"20240304095959", "20230101000000"},
         Total::repTotalPassed,
         Block::repNoSubStatusIndication,
         2},
        {"revoked after the stamp",
         "leafR",
         {"20220501000000"},
         Total::repTotalPassed,
         Block::repNoSubStatusIndication,
         1},
        {"revoked before the stamp",
         "leafR",
         {"20220701000000"},
         Total::repIndeterminate,
         Block::repRevokedNoPOE,
         1},
        {"revoked, no stamp", "leafR", {}, Total::repIndeterminate, Block::repRevokedNoPOE, 0},
        {"on hold, no stamp", "leafH", {}, Total::repIndeterminate, Block::repTryLater, 0},
        {"on hold after the stamp",
         "leafH",
         {"20220801000000"},
         Total::repTotalPassed,
         Block::repNoSubStatusIndication,
         1},
        {"on hold before the stamp",
         "leafH",
         {"20221001000000"},
         Total::repIndeterminate,
         Block::repTryLater,
         1},
        {"expired, stamp before notBefore",
         "leafExpired",
         {"20150601000000"},
         Total::repTotalFailed,
         Block::repNotYetValid,
         1},
        {"expired, stamp inside the validity",
         "leafExpired",
         {"20170601000000"},
         Total::repIndeterminate,
         Block::repOutOfBoundsNoPOE,
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cades = Decode(WithStamps(Sign(pki, row.role), row.ats));
        ValidatorCades v;
        Fill(v, cades.get(), &host.policy, ValidationProcess::vptSignatureWithTimeValidation, 0);
        // The process reads the clock at some moment during Validate, so an exact value cannot be
        // expected. The two readings enclose it, and the best signature time must fall between
        // them when no stamp passed.
        int64_t before = static_cast<int64_t>(std::time(nullptr));
        v.Validate();
        int64_t after = static_cast<int64_t>(std::time(nullptr));
        const SignatureWithTimeValidationProcessReport* r = WithTime(v);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(row.status, r->GetTotalStatusIndication()) << Printed(*r);
        EXPECT_EQ(row.sub, r->GetSubStatusIndication());
        EXPECT_EQ(ValidationProcess::vptSignatureWithTimeValidation, r->GetValidationProcessType());
        EXPECT_EQ(row.ats.size(), r->GetSignatureTimeStampReports().GetSize());
        size_t passed = 0;
        // The expected time is worked out from the row's own dates and not from the token. For the
        // row with two stamps it goes from INT64_MAX to 1709546399 and then to 1672531200, the
        // start of 2023; the earlier stamp comes second, so position cannot decide.
        int64_t best = INT64_MAX;
        for (size_t i = 0; i < r->GetSignatureTimeStampReports().GetSize(); ++i) {
            const TimeStampValidationReport* ts = r->GetSignatureTimeStampReports()[i];
            if (ts->GetStatusIndication() == Block::repPassed) {
                ++passed;
                best = std::min(best, Utc(row.ats[i].c_str()));
            }
        }
        EXPECT_EQ(row.passedStamps, passed);
        if (passed) {
            EXPECT_EQ(best, r->GetBestSignatureTime());
        } else {
            // No proof of existence: the best signature time is the
            // current time, never the host's setting.
            EXPECT_LE(before, r->GetBestSignatureTime());
            EXPECT_GE(after, r->GetBestSignatureTime());
        }
        if (row.ats.empty()) {
            EXPECT_NE(std::string::npos, Printed(*r).find("      No Time Stamp Report\n"));
        }
        EXPECT_EQ(nullptr, host.policy.GetVerifyCertCrlCallback());
    }

    // A host's validation time in the past is printed, and is no proof of
    // existence: leafR stays revoked without POE.
    auto revoked = Decode(Sign(pki, "leafR"));
    ValidatorCades v;
    // The start of 2022 lies before the revocation of leafR. Had the host's time been taken as the
    // best signature time, this run would have passed, just as the row with the May 2022 stamp
    // does.
    Fill(v, revoked.get(), &host.policy, ValidationProcess::vptSignatureWithTimeValidation,
         Utc("20220101000000"));
    v.Validate();
    EXPECT_EQ(Block::repRevokedNoPOE, WithTime(v)->GetSubStatusIndication());
    EXPECT_EQ(Utc("20220101000000"), WithTime(v)->GetValidationTime());
}

// The golden run of the process with time. It runs only as its own CTest
// entry, under a clock frozen at 2024-03-04 10:00:00 UTC (every clock read
// gives the same second), with the March 2024 CRLs and a time stamp from
// 09:59:59.
TEST(ValidatorCades, WithTimeGoldenUnderFrozenClock)
{
    if (!std::getenv("TARN_FROZEN_GOLDEN"))
        GTEST_SKIP() << "runs as velcor_validator_tests.with_time_golden under tests/peers/faked";
    // Stops at once if the clock is not really frozen. Without this guard a missing fake clock
    // would show up as a confusing difference in the times of the golden text.
    ASSERT_EQ(kTen, static_cast<int64_t>(std::time(nullptr)));
    Start();
    const TestPki& pki = tarntest::Peers::ForThisRun().Pki();
    HostPolicy host(pki, {"int-2024-03", "root-2024-03"});
    // The stamp is one second older than the frozen clock, so the best signature time and the
    // current time differ in the printed report and a mix-up of the two would change the text.
    auto cades = Decode(WithStamps(Sign(pki, "leafQ"), {"20240304095959"}));
    ValidatorCades v;
    Fill(v, cades.get(), &host.policy, ValidationProcess::vptSignatureWithTimeValidation, 0);
    v.Validate();
    ASSERT_NE(nullptr, WithTime(v));
    EXPECT_EQ(
        tarntest::ReadFile(std::string(TARN_REPORT_GOLDEN_DIR) + "/validator_with_time_leafQ.txt"),
        Printed(*WithTime(v)));
}

}  // namespace
