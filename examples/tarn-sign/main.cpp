// Signs a document as a CAdES signature (CMS SignedData with the ESS
// signing-certificate attribute), as a host of libvelcor would: the
// signer's certificate and private key come from PEM files (the
// certificate may be DER) or from one PKCS#12 file, the content is read
// whole when it is embedded and hashed piece by piece when detached, and
// the signature is written as DER or PEM. Level B is CAdES-BES with the
// signing time, so baseline B; level T adds a signature time stamp from a
// time-stamp authority through libmirvan's client. See kHelp for the
// command line and the exit statuses.
//
// Builds against the installed headers and libraries only.
#include <brasko/TarnArray.h>
#include <brasko/TarnException.h>
#include <mirvan/CurlHttpClient.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>
#include <mirvan/TspVector.h>
#include <velcor/CryptHash.h>
#include <velcor/CryptKey.h>
#include <velcor/CryptUtils.h>
#include <velcor/SignedCades.h>
#include <velcor/SignerCades.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509MemoryStore.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/host_cli.h"
#include "common/host_inputs.h"
#include "common/host_io.h"
#include "common/host_log.h"
#include "common/host_text.h"

namespace {

using example::HostFailure;
using example::Printable;
using example::Stage;
using example::ToUtf16;
using example::ToUtf8;
using namespace VelcorLib;

constexpr int kExitError = example::kExitError;
constexpr int kExitUsage = example::kExitUsage;

const std::string kHelp =
    std::string(
        "usage: tarn-sign --in DOC --cert SIGNER.pem --key KEY.pem --out SIG.p7s [options]\n"
        "       tarn-sign --in DOC --p12 SIGNER.p12 [--pass-file FILE] --out SIG.p7s [options]\n"
        "\n"
        "Signs DOC as a CAdES signature (ETSI EN 319 122-1: CMS SignedData, RFC 5652)\n"
        "with the signer's certificate and key and writes it to SIG.p7s (DER). The\n"
        "signer certificate goes into the signature, with the --chain certificates.\n"
        "Level B (CAdES-BES, baseline B) signs the content type, the message digest,\n"
        "the signing time and the signing certificate (the signing-certificate-v2\n"
        "attribute, which binds the signer's certificate by its hash); level T adds a\n"
        "signature time stamp over the signature value from the time-stamp authority\n"
        "at --tsa.\n"
        "\n"
        "  --in FILE          the document to sign (required)\n"
        "  --cert FILE        signer certificate, PEM (the first one of the file) or\n"
        "                     DER (required without --p12)\n"
        "  --key FILE         PEM private key of the signer, RSA or EC (required\n"
        "                     without --p12)\n"
        "  --p12 FILE         PKCS#12 file with the signer's certificate and key, and\n"
        "                     the certificates of its chain (which go into the\n"
        "                     signature too); instead of --cert and --key\n"
        "  --pass-file FILE   the password of the key or of the PKCS#12 file: the\n"
        "                     first line of FILE\n"
        "  --chain FILE       certificates to put into the signature beside the\n"
        "                     signer's (its CA chain, say), PEM or DER\n"
        "  --hash NAME        sha256 (default), sha384 or sha512\n"
        "  --detached         leave the content out of the signature\n"
        "  --level B|T        B (default), or T: B with a signature time stamp\n"
        "  --tsa URL          the time-stamp authority for level T (http or https)\n"
        "  --tsa-ca FILE      root certificates (PEM or DER) an https TSA is trusted by,\n"
        "                     beside the system store; may be given several times\n"
        "  --out FILE         where the signature goes (required)\n"
        "  --outform DER|PEM  DER (default), or PEM: \"-----BEGIN CMS-----\" armour, as\n"
        "                     `openssl cms -outform PEM` writes it\n") +
    example::kNetworkOptionsHelp +
    "\n"
    "The time-stamp reply must answer its request: its imprint and nonce are\n"
    "checked. The token's own signature is not verified here; tarn-verify and\n"
    "`openssl ts -verify` do that.\n"
    "\n"
    "With --detached, DOC is hashed in pieces and may be of any size; without\n"
    "it, DOC is read whole, as every other file is, up to " +
    example::WholeFileBoundText() +
    " each.\n"
    "\n"
    "Exit status:\n"
    "  0  signed; the signature is in SIG.p7s\n"
    "  3  an error: a file could not be read or written, the key does not fit,\n"
    "     signing or the time stamp failed\n"
    "  4  bad command line\n" +
    example::kErrorLinesHelp;

struct Options
{
    std::string in;
    std::string cert;
    std::string key;
    std::string passFile;
    std::string chain;
    std::string hash = "sha256";
    bool detached = false;
    std::string level = "B";
    std::string tsa;
    std::vector<std::string> tsaCas;
    std::string p12;
    std::string out;
    std::string outform = "DER";
    std::string timeout;
    unsigned long timeoutSeconds = 0;  // 0: the library's default
    int verbosity = 0;
};

// -1 to go on, else the exit status (help printed, or a usage error).
int Parse(int argc, char** argv, Options& o)
{
    example::CommandLine line(argc, argv);
    while (line.Next()) {
        if (line.Value("--in", o.in) || line.Value("--cert", o.cert) ||
            line.Value("--key", o.key) || line.Value("--pass-file", o.passFile) ||
            line.Value("--chain", o.chain) || line.Value("--hash", o.hash) ||
            line.Switch("--detached", o.detached) || line.Value("--level", o.level) ||
            line.Value("--tsa", o.tsa) || line.Values("--tsa-ca", o.tsaCas) ||
            line.Value("--p12", o.p12) || line.Value("--out", o.out) ||
            line.Value("--outform", o.outform) || line.Value("--timeout", o.timeout) ||
            line.Verbose(o.verbosity) || line.Help())
            continue;
        line.Unknown();
    }
    line.Require(o.in, "--in");
    if (o.p12.empty()) {
        line.Require(o.cert, "--cert");
        line.Require(o.key, "--key");
    } else if (!o.cert.empty() || !o.key.empty()) {
        line.Fail("--p12 holds the certificate and the key: give no --cert or --key with it");
    }
    line.Require(o.out, "--out");
    if (o.outform != "DER" && o.outform != "PEM")
        line.Fail("--outform: '" + o.outform + "' is neither DER nor PEM");
    if (o.hash != "sha256" && o.hash != "sha384" && o.hash != "sha512")
        line.Fail("--hash: unknown algorithm '" + o.hash + "'");
    if (o.level != "B" && o.level != "T")
        line.Fail("--level: '" + o.level + "' is neither B nor T");
    else if (o.level == "T" && o.tsa.empty())
        line.Fail("--level T needs --tsa");
    else if (o.level == "B" && (!o.tsa.empty() || !o.tsaCas.empty()))
        line.Fail("--tsa and --tsa-ca are for --level T");
    line.Seconds(o.timeout, "--timeout", o.timeoutSeconds);
    return line.Finish(kHelp, kExitUsage);
}

// Text that must not outlive its use: wiped before it is freed.
struct Secret
{
    std::string text;
    ~Secret()
    {
        if (!text.empty())
            OPENSSL_cleanse(&text[0], text.size());
    }
};

void ReadWhole(const std::string& path, std::string& bytes)
{
    std::string why;
    if (!example::ReadFile(path, bytes, why))
        throw HostFailure{why};
}

void ReadBytes(const std::string& path, tarnstd::TarnArray<unsigned char>& bytes)
{
    std::string why;
    if (!example::ReadInto(path, bytes, why))
        throw HostFailure{why};
}

// The first line of the password file, without its line end.
void ReadPassword(const std::string& path, Secret& password)
{
    Secret whole;
    ReadWhole(path, whole.text);
    const size_t end = whole.text.find_first_of("\r\n");
    password.text.assign(whole.text, 0, end);
}

// The library's wrong-password code: read without --pass-file, it means
// that the key is encrypted, and the user is told what to give.
constexpr int kErrWrongPassword = 132;

// Runs `read`, which reads an encrypted key or PKCS#12 file with
// `password`, and turns a refusal of a password never given into advice.
template <class Read>
void ReadEncrypted(const Secret& password, bool passGiven, Read&& read)
{
    try {
        read(passGiven ? password.text.c_str() : nullptr);
    } catch (const CryptException& e) {
        if (e.GetErrorNumber() == kErrWrongPassword && !passGiven)
            throw HostFailure{"the key is encrypted: give --pass-file"};
        throw;
    }
}

// The private key of PEM text, RSA or EC. The key class is picked by the
// key itself: the RSA class refuses an EC key with 107 and the other way
// round; a wrong password fails in the first attempt already.
std::unique_ptr<CryptKey> ReadKeyOfEitherKind(const Secret& pem, const char* pass)
{
    auto rsa = std::make_unique<CryptKeyRSA>();
    try {
        rsa->ImportPEM(pem.text.c_str(), pass);
        return rsa;
    } catch (const CryptException& e) {
        if (e.GetErrorNumber() != 107)
            throw;
        auto ec = std::make_unique<CryptKeyEC>();
        try {
            ec->ImportPEM(pem.text.c_str(), pass);
        } catch (const CryptException& ecError) {
            if (ecError.GetErrorNumber() != 107)
                throw;
            throw e;  // neither class reads it: the RSA class's reason stands
        }
        return ec;
    }
}

// The private key of a PEM file.
std::unique_ptr<CryptKey> ReadKey(const std::string& path, const Secret& password, bool passGiven)
{
    Secret pem;
    ReadWhole(path, pem.text);
    std::unique_ptr<CryptKey> key;
    ReadEncrypted(password, passGiven,
                  [&](const char* pass) { key = ReadKeyOfEitherKind(pem, pass); });
    return key;
}

// The signer's certificate with its key, and the further certificates of
// the PKCS#12 file (its chain), through the library's store import.
void ReadPkcs12(const std::string& path, const Secret& password, bool passGiven,
                X509Certificate& certificate, tarnstd::TarnVector<X509Certificate>& chain)
{
    Secret der;
    ReadWhole(path, der.text);
    X509MemoryStore store;
    ReadEncrypted(password, passGiven, [&](const char* pass) {
        store.ImportPKCS12(reinterpret_cast<const unsigned char*>(der.text.data()),
                           static_cast<long>(der.text.size()), pass);
    });
    const tarnstd::TarnVector<X509Certificate> all = store.GetCertificates();
    if (all.GetSize() == 0 || !all.GetAt(0).HasPrivateKey())
        throw HostFailure{"holds no certificate with its private key"};
    certificate = all.GetAt(0);
    for (size_t i = 1; i < all.GetSize(); ++i)
        chain.Add(all.GetAt(i));
}

CryptHash::cptHashAlgorithm HashOf(const std::string& name)
{
    if (name == "sha384")
        return CryptHash::cptHashSHA384;
    if (name == "sha512")
        return CryptHash::cptHashSHA512;
    return CryptHash::cptHashSHA256;
}

// The signature as `openssl cms -outform PEM` writes it: the Base64 in
// lines of 64 characters between the CMS armour lines.
std::string PemOf(const tarnstd::TarnArray<unsigned char>& der)
{
    tarnstd::TarnString base64;
    CryptUtils::Base64Encode(der, base64, CryptUtils::cptLineBreakNone);
    const std::string text = base64.c_str();
    std::string pem = "-----BEGIN CMS-----\n";
    for (size_t at = 0; at < text.size(); at += 64)
        pem += text.substr(at, 64) + "\n";
    return pem + "-----END CMS-----\n";
}

int Run(const Options& o, Stage& stage)
{
    X509Certificate certificate;
    tarnstd::TarnVector<X509Certificate> chain;
    const bool passGiven = !o.passFile.empty();
    Secret password;
    if (!o.p12.empty()) {
        if (passGiven) {
            stage.At(o.passFile, kExitError);
            ReadPassword(o.passFile, password);
        }
        stage.At(o.p12, kExitError);
        ReadPkcs12(o.p12, password, passGiven, certificate, chain);
    } else {
        stage.At(o.cert, kExitError);
        example::ReadCertificateFile<X509Certificate>(o.cert, [&](const X509Certificate& c) {
            if (certificate.GetX509() == nullptr)
                certificate = c;
        });
        if (passGiven) {
            stage.At(o.passFile, kExitError);
            ReadPassword(o.passFile, password);
        }
        stage.At(o.key, kExitError);
        std::unique_ptr<CryptKey> key = ReadKey(o.key, password, passGiven);
        certificate.SetPrivateKey(key.get());
        if (!certificate.HasPrivateKey())
            throw HostFailure{"the key does not belong to the certificate " + o.cert};
    }

    if (!o.chain.empty()) {
        stage.At(o.chain, kExitError);
        example::ReadCertificateFile<X509Certificate>(
            o.chain, [&](const X509Certificate& c) { chain.Add(c); });
    }
    MirvanLib::TspVector<MirvanLib::TspCertificate> tsaRoots;
    for (const std::string& path : o.tsaCas) {
        stage.At(path, kExitError);
        example::ReadCertificateFile<MirvanLib::TspCertificate>(
            path, [&](const MirvanLib::TspCertificate& c) { tsaRoots.Add(c); });
    }

    // Attribute option 1: the signing time goes in beside the content type
    // and the message digest, which baseline B asks for.
    SignerCades signer(certificate);
    signer.SetCertificates(chain);
    signer.SetHashAlgorithm(HashOf(o.hash));
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);

    stage.At(o.in, kExitError);
    std::unique_ptr<SignedCades> signature;
    if (o.detached) {
        // Only the digest is signed: the document is hashed piece by piece
        // and never held.
        CryptHash hash(HashOf(o.hash));
        uint64_t size = 0;
        std::string why;
        if (!example::ReadPieces(
                o.in,
                [&](const char* data, size_t n) {
                    hash.Update(reinterpret_cast<const unsigned char*>(data), n);
                    size += n;
                },
                why))
            throw HostFailure{why};
        signature = std::make_unique<SignedCades>();
        stage.At("signing", kExitError);
        if (size == 0) {
            // Empty content is the library's to refuse (121), as it is for
            // an embedded signature.
            signature->Sign(signer, SignedCades::cptCadesBES, 1);
        } else {
            tarnstd::TarnArray<unsigned char> digest;
            hash.Finish(digest);
            signature->SignDigest(signer, SignedCades::cptCadesBES, digest);
        }
    } else {
        {
            // Read straight into the array the library takes; it keeps its
            // own copy, and this one goes before signing starts.
            tarnstd::TarnArray<unsigned char> content;
            ReadBytes(o.in, content);
            signature = std::make_unique<SignedCades>(content);
        }
        stage.At("signing", kExitError);
        signature->Sign(signer, SignedCades::cptCadesBES, 0);
    }
    SignedCades& cms = *signature;

    if (o.level == "T") {
        stage.At(o.tsa, kExitError);
        MirvanLib::CurlHttpClient http;
        if (o.timeoutSeconds != 0)
            http.SetTimeout(o.timeoutSeconds);
        if (!tsaRoots.IsEmpty())
            http.SetCACertificates(&tsaRoots);
        // The hash algorithm stays unset: the upgrade takes the signer's.
        MirvanLib::TspClient client;
        client.SetHttpClient(&http);
        client.SetTsaAddress(MirvanLib::StlStringW(ToUtf16(o.tsa).c_str()));
        client.SetUseNonce(1);
        cms.Upgrade(SignedCades::cptCadesT, &client);
    }

    stage.At(o.out, kExitError);
    const tarnstd::TarnArray<unsigned char> der = cms.Encode();
    // DER is written from the encoding itself: an embedded document is
    // already alive in the signature and its encoding, and a third copy
    // here would be the largest allocation of the run.
    const bool asPem = o.outform == "PEM";
    const std::string pem = asPem ? PemOf(der) : std::string();
    const void* written = asPem ? static_cast<const void*>(pem.data()) : der.GetData();
    const size_t writtenSize = asPem ? pem.size() : der.GetSize();
    std::string why;
    if (!example::WriteFile(o.out, written, writtenSize, why))
        throw HostFailure{"cannot write: " + why};
    std::printf("Signed: %s (%zu bytes, %s, level %s, %s)\n", Printable(o.out).c_str(), writtenSize,
                o.outform.c_str(), o.level.c_str(), o.detached ? "detached" : "content embedded");
    std::printf("Signer: %s\n", Printable(certificate.GetSubjectStringX500(0).c_str()).c_str());
    const SignedCades::SignerInfo* info = cms.GetSignerInfo(0);
    if (info) {
        std::printf("Hash:   %s\n", info->GetHashAlgorithmName().c_str());
        std::printf("Form:   %s\n", info->GetCadesType() == SignedCades::cptCadesT
                                        ? "CAdES-T (baseline T)"
                                        : "CAdES-BES (baseline B)");
        const auto& stamps = info->GetSignatureTimeStamps();
        for (size_t i = 0; i < stamps.GetSize(); ++i)
            std::printf("Time stamp: %s\n",
                        example::UtcText(stamps.GetAt(i).GetTimeStamp().GetTime()).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    example::gProgram = "tarn-sign";
    Options options;
    const int parsed = Parse(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    // Before any object is made: each copies the table when it is made.
    if (const LogCallbacks* table = example::LogTable(options.verbosity))
        Velcor_InitializeLogging(table, true);
    if (Velcor_Initialize(1) != 1) {
        example::ErrorLine("", "Velcor_Initialize failed");
        return kExitError;
    }
    Stage stage;
    // The time-stamp client's failures come as mirvan's own exception,
    // which is no TarnException: they become one line of the same form.
    const int status =
        example::ReportFailures<tarnstd::TarnException>(stage, options.verbosity, [&] {
            try {
                return Run(options, stage);
            } catch (const MirvanLib::TspException& e) {
                throw example::LibraryFailure(e, options.verbosity);
            }
        });
    Velcor_Uninitialize();
    return status;
}
