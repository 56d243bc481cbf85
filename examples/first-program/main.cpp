// Signs a file as CAdES-B with the key and certificates of a PKCS#12 file,
// verifies the signature it made, and validates it against a root
// certificate and CRLs, with nothing fetched from the network.
//
//   first-program DOC SIGNER.p12 PASSWORD-FILE ROOT.pem CRL.der...
//
// The signature goes to DOC.p7s. Exit status 0 when the validation says
// TOTAL-PASSED, 1 when it does not, 3 on an error.
#include <brasko/TarnException.h>
#include <velcor/SignedCades.h>
#include <velcor/SignerCades.h>
#include <velcor/ValidationProcess.h>
#include <velcor/ValidationReport.h>
#include <velcor/ValidatorCades.h>
#include <velcor/Velcor.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/X509MemoryStore.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace VelcorLib;
using Bytes = tarnstd::TarnArray<unsigned char>;

static std::string ReadText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

static Bytes ReadBytes(const char* path)
{
    const std::string text = ReadText(path);
    return Bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The libraries' texts are UTF-16.
static std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        const int n = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;  // bytes after the first
        const unsigned lead[] = {0x00, 0xC0, 0xE0, 0xF0};
        out += static_cast<char>(lead[n] | (c >> (6 * n)));
        for (int k = n - 1; k >= 0; --k)
            out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
    }
    return out;
}

static int Run(int argc, char** argv)
{
    // The PKCS#12 file: the signer's certificate with its key first, then
    // the CA certificates that go into the signature beside it.
    std::string password = ReadText(argv[3]);
    password.erase(password.find_last_not_of("\r\n") + 1);
    const Bytes p12 = ReadBytes(argv[2]);
    const X509MemoryStore keyStore(p12.GetData(), static_cast<long>(p12.GetSize()),
                                   password.c_str());
    const tarnstd::TarnVector<X509Certificate> certificates = keyStore.GetCertificates();
    tarnstd::TarnVector<X509Certificate> chain;
    for (size_t i = 1; i < certificates.GetSize(); ++i)
        chain.Add(certificates.GetAt(i));

    // CAdES-B: the signer's certificate and the signing time go in; a
    // SignerCades left as made includes neither.
    SignerCades signer(certificates.GetAt(0));
    signer.SetCertificates(chain);
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    SignedCades made(ReadBytes(argv[1]));
    made.Sign(signer, SignedCades::cptCadesBES, 0);  // 0: the content embedded
    const Bytes signature = made.Encode();
    std::ofstream(std::string(argv[1]) + ".p7s", std::ios::binary)
        .write(reinterpret_cast<const char*>(signature.GetData()),
               static_cast<std::streamsize>(signature.GetSize()));
    std::printf("Signed: %s.p7s (%zu bytes)\n", argv[1], signature.GetSize());

    // Verification: the signature value, the message digest, the content
    // type and the signing-certificate attribute; it throws when one fails.
    SignedCades cades;
    cades.Decode(signature);
    VerifierCades verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);  // no chain here
    cades.Verify(verifier, SignedCades::cptCadesBES);
    std::printf("Verified: every check holds\n");

    // Validation against the root and the CRLs only (chain build mode 4).
    X509MemoryStore trust, extra;
    trust.AddCertificate(X509Certificate(ReadText(argv[4]).c_str()));
    for (int i = 5; i < argc; ++i) {
        const Bytes der = ReadBytes(argv[i]);
        extra.AddCrl(X509Crl(der.GetData(), static_cast<long>(der.GetSize())));
    }
    X509ChainPolicyTL policy;
    policy.SetTrustStoreSig(&trust);
    policy.SetTrustStoreTS(&trust);
    policy.SetExtraStoreSig(&extra);
    policy.SetExtraStoreTS(&extra);
    policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
    policy.SetRevocationOption(X509ChainPolicy::revOptAllButSelfSigned);
    policy.SetRevocationMode(X509ChainPolicy::revOcspOrCrl);
    ValidatorCades validator;
    validator.SetSignedCades(&cades);
    validator.SetChainPolicy(&policy);
    validator.SetValidationProcessType(ValidationProcess::vptSignatureWithTimeValidation);
    validator.SetSignatureStandard(ValidationProcess::vptEN319122_1);
    validator.SetValidationPolicyOID(tarnstd::TarnString("1.3.6.1.4.1.61094.20.2.0"));
    validator.Validate();  // signer 0 at the present time
    const ValidationReport& report = *validator.GetValidationReport();
    const ValidationReport::cptReportTotalStatus status = report.GetTotalStatusIndication();
    if (status != ValidationReport::repTotalPassed) {
        std::basic_ostringstream<char16_t> text;
        report.Print(text);
        std::fputs(Utf8(text.str()).c_str(), stdout);
    }
    const char* const words[] = {"INDETERMINATE", "TOTAL-PASSED", "TOTAL-FAILED"};
    std::printf("Validated: %s\n", words[status]);
    return status == ValidationReport::repTotalPassed ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: first-program DOC SIGNER.p12 PASSWORD-FILE ROOT.pem CRL.der...\n");
        return 3;
    }
    if (Velcor_Initialize(0) != 1) {  // capi.so must sit beside libvelcor
        std::fprintf(stderr, "first-program: Velcor_Initialize failed\n");
        return 3;
    }
    int status = 3;
    try {
        status = Run(argc, argv);
    } catch (const tarnstd::TarnException& e) {  // CryptException among others
        std::fprintf(stderr, "first-program: error %d: %s %s\n", e.GetErrorNumber(),
                     Utf8(e.GetErrorDescription().c_str()).c_str(),
                     Utf8(e.GetErrorMessage().c_str()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "first-program: %s\n", e.what());
    }
    Velcor_Uninitialize();
    return status;
}
