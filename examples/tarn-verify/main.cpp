// Checks a CMS or CAdES signature as a host of libvelcor would and prints
// what holds for each signer: the signature value, the message digest
// against the content (or a digest of it), the ESS signing-certificate
// attribute against the signer's certificate, for each signature time
// stamp its imprint against the signature value and the token verified as
// one, and for each archive time stamp its hash index, its imprint, its
// token and its verdict. Parts it does not judge (counter-signatures,
// content and CAdES-C time stamps, time stamps that do not decode) are
// named as such. See kHelp for the command line and the exit statuses.
//
// Builds against the installed headers and libraries only.
#include <brasko/TarnArray.h>
#include <brasko/TarnException.h>
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>
#include <mirvan/TspTimeStamp.h>
#include <velcor/ATSHashIndexAttribute.h>
#include <velcor/ATSHashIndexV2Attribute.h>
#include <velcor/ATSHashIndexV3Attribute.h>
#include <velcor/CryptException.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCades2.h>
#include <velcor/SignedCms.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/Velcor.h>
#include <velcor/VerificationData.h>
#include <velcor/VerifierCades.h>
#include <velcor/VerifierCms.h>
#include <velcor/VerifierTimeStamp.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509ChainPolicy.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/host_armour.h"
#include "common/host_cli.h"
#include "common/host_document.h"
#include "common/host_io.h"
#include "common/host_log.h"
#include "common/host_text.h"

namespace {

using example::HostFailure;
using example::Printable;
using example::Stage;
using example::ToUtf8;
using example::UtcText;
using namespace VelcorLib;

constexpr int kExitCheckFailed = 1;
constexpr int kExitError = example::kExitError;
constexpr int kExitUsage = example::kExitUsage;

const std::string kHelp =
    std::string("usage: tarn-verify --in SIG.p7s [--content DOC | --digest-file FILE\n"
                "                   --digest-alg NAME] [options]\n"
                "\n"
                "Checks the CMS or CAdES signature in SIG.p7s (DER or BER) and prints one\n"
                "block per signer: its signature value, its message digest against the\n"
                "content, its signing-certificate attribute (the first ESS identifier against\n"
                "the signer's certificate), the imprint and the token signature of each\n"
                "signature time stamp, and the hash index of each archive time stamp.\n"
                "\n"
                "  --in FILE          the signature (required): DER, BER, or PEM\n"
                "                     (\"-----BEGIN CMS-----\" or \"PKCS7\")\n"
                "  --content FILE     the signed document, for a detached signature; for an\n"
                "                     embedded signature (checked against the content it\n"
                "                     carries) it is compared with that content\n"
                "  --digest-file FILE the document's digest as raw bytes, instead of the\n"
                "                     document; needs --digest-alg\n"
                "  --digest-alg NAME  the digest's algorithm: sha1, sha224, sha256, sha384 or\n"
                "                     sha512; it must be the one each signer digests with\n"
                "  -v, --verbose      write the libraries' errors and warnings to standard\n"
                "                     error; -vv adds their info and debug lines\n"
                "  -h, --help         this text\n"
                "\n"
                "No certificate chain is checked: this program takes no trust anchor, so\n"
                "neither the signer's nor a TSA's chain is built, and only the signature\n"
                "itself is judged. A signer's digest algorithm MD5 or SHA-1 is marked\n"
                "\"(weak)\" on its Algorithms line; the mark leaves the exit status as the\n"
                "checks give it. A time stamp's imprint is compared with the hash of the\n"
                "signature value. Each token is verified as a time-stamp token: its time\n"
                "against the present, exactly one TSA signer whose certificate (carried in\n"
                "the token) has the timeStamping purpose alone, marked critical, and the\n"
                "token's CMS signature (signature value, content type, signing-certificate\n"
                "attribute). For an archive time stamp the hash index of its TSA signer is\n"
                "read (its version, algorithm and entries) and every entry must match a\n"
                "certificate, revocation value or unsigned attribute of the signer; its\n"
                "imprint is recomputed over the signature as carried; an archive time stamp\n"
                "is judged only when the signer's own checks let the library reach it, and\n"
                "is printed \"not checked (why)\" otherwise. Counter-signatures, content\n"
                "time stamps, CAdES-C time stamps and the older archive time stamps are\n"
                "named \"present, not checked by this host\", and a signature time stamp\n"
                "that does not decode \"skipped (error N)\". Lines that say \"not checked\"\n"
                "or \"skipped\" never change the exit status, except an archive time stamp\n"
                "left unchecked.\n"
                "\n"
                "SIG.p7s and --digest-file are read whole, up to ") +
    example::WholeFileBoundText() +
    " each. --content is read\n"
    "in pieces and may be of any size, except where the library must see it\n"
    "whole: for a signer without signed attributes, with a digest algorithm\n"
    "outside its table or with an archive time stamp that hashes with another,\n"
    "and to report a document that does not match; there the same bound holds.\n"
    "\n" +
    std::string("Exit status:\n"
                "  0  every check holds\n"
                "  1  a check fails (a broken signature value, a message digest, a\n"
                "     signing-certificate attribute or a time stamp's imprint that does not\n"
                "     match, a token that does not verify, an archive time stamp whose\n"
                "     hash index or imprint does not hold, that does not decode or that\n"
                "     was left unchecked, a --content that differs from the embedded\n"
                "     content)\n"
                "  3  an error: a file could not be read or decoded, a signer could not be\n"
                "     checked\n"
                "  4  bad command line\n") +
    example::kErrorLinesHelp;

struct Options
{
    std::string in;
    std::string content;
    std::string digestFile;
    std::string digestAlg;
    int verbosity = 0;
};

// The digest lengths of --digest-alg, with the libraries' algorithm names.
struct DigestAlgorithm
{
    const char* name;
    size_t size;
};
const DigestAlgorithm kDigestAlgorithms[] = {
    {"sha1", 20}, {"sha224", 28}, {"sha256", 32}, {"sha384", 48}, {"sha512", 64},
};

const DigestAlgorithm* FindDigestAlgorithm(const std::string& name)
{
    for (const DigestAlgorithm& a : kDigestAlgorithms)
        if (name == a.name)
            return &a;
    return nullptr;
}

// -1 to go on, else the exit status (help printed, or a usage error).
int Parse(int argc, char** argv, Options& o)
{
    example::CommandLine line(argc, argv);
    while (line.Next()) {
        if (line.Value("--in", o.in) || line.Value("--content", o.content) ||
            line.Value("--digest-file", o.digestFile) || line.Value("--digest-alg", o.digestAlg) ||
            line.Verbose(o.verbosity) || line.Help())
            continue;
        line.Unknown();
    }
    line.Require(o.in, "--in");
    if (!o.content.empty() && !o.digestFile.empty())
        line.Fail("give one of --content and --digest-file");
    else if (!o.digestFile.empty() && o.digestAlg.empty())
        line.Fail("--digest-file needs --digest-alg");
    else if (o.digestFile.empty() && !o.digestAlg.empty())
        line.Fail("--digest-alg goes with --digest-file");
    else if (!o.digestAlg.empty() && !FindDigestAlgorithm(o.digestAlg))
        line.Fail("--digest-alg: unknown algorithm '" + o.digestAlg + "'");
    return line.Finish(kHelp, kExitUsage);
}

tarnstd::TarnArray<unsigned char> ReadBytes(const std::string& path)
{
    tarnstd::TarnArray<unsigned char> bytes;
    std::string why;
    if (!example::ReadInto(path, bytes, why))
        throw HostFailure{why};
    return bytes;
}

// The worst outcome so far decides the exit status.
struct Outcome
{
    int status = 0;
    void Failed() { status = status == kExitError ? kExitError : kExitCheckFailed; }
    void Error() { status = kExitError; }
};

std::string LibraryText(const tarnstd::TarnException& e, int verbosity)
{
    return example::LibraryErrorText(e.GetErrorNumber(), ToUtf8(e.GetErrorDescription().c_str()),
                                     ToUtf8(e.GetErrorMessage().c_str()), verbosity);
}

// What OpenSSL's own view of the signer says about the parts the library
// does not verify: the older ES-A archive time stamps, counter-signatures,
// content and CAdES-C time stamps, and the signature time stamps that the
// library passes over because they do not decode. The signers of a
// SignedData keep their order in both views.
struct SignerAttributes
{
    bool known = false;
    int archiveTimeStampsV3 = 0;  // archive-time-stamp-v3 (EN 319 122-1)
    int archiveTimeStampsV1 = 0;  // id-aa-ets-archiveTimestamp (ES-A of TS 101 733 v1)
    int archiveTimeStampsV2 = 0;  // id-aa-ets-archiveTimestampV2 attributes
    int counterSignatures = 0;    // countersignature (RFC 5652 11.4), unsigned
    int contentTimeStamps = 0;    // id-aa-ets-contentTimestamp, signed
    int cadesCTimeStamps = 0;     // id-aa-ets-escTimeStamp and id-aa-ets-certCRLTimestamp
    std::vector<int> skippedStamps;  // the codes of time stamps that do not decode
};

int CountAttributes(CMS_SignerInfo* si, const char* oid, bool signedAttributes)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    int n = 0;
    for (int at = -1;
         obj && (at = signedAttributes ? CMS_signed_get_attr_by_OBJ(si, obj, at)
                                       : CMS_unsigned_get_attr_by_OBJ(si, obj, at)) >= 0;)
        ++n;
    ASN1_OBJECT_free(obj);
    return n;
}

// OpenSSL's copy of one attribute, kept past the structure it came from.
struct AttributeFree
{
    void operator()(X509_ATTRIBUTE* attribute) const { X509_ATTRIBUTE_free(attribute); }
};
using AttributeCopy = std::unique_ptr<X509_ATTRIBUTE, AttributeFree>;

// Each signature time-stamp attribute read as the library reads it: the
// code of every one it passes over.
std::vector<int> SkippedStamps(const std::vector<AttributeCopy>& stamps)
{
    std::vector<int> codes;
    for (const AttributeCopy& attribute : stamps) {
        try {
            const TimeStampAttribute stamp(attribute.get());
        } catch (const tarnstd::TarnException& e) {
            codes.push_back(e.GetErrorNumber());
        } catch (const MirvanLib::TspException& e) {
            codes.push_back(e.GetErrorNumber());
        }
    }
    return codes;
}

// OpenSSL's view of `der` holds the whole signature, embedded content and
// all, so it is read and freed before the library decodes: the two never
// hold a large content at once. Each signer's signature time-stamp
// attributes (small) are kept in `stamps` for SkippedStamps, which asks
// the library once it has decoded the signature; `detached` says whether
// OpenSSL reads a detached signature.
std::vector<SignerAttributes> ReadSignerAttributes(const tarnstd::TarnArray<unsigned char>& der,
                                                   std::vector<std::vector<AttributeCopy>>& stamps,
                                                   bool& detached)
{
    std::vector<SignerAttributes> out;
    stamps.clear();
    const unsigned char* p = der.GetData();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.GetSize()));
    detached = cms && CMS_is_detached(cms) == 1;
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms) : nullptr;
    for (int i = 0; signers && i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
        SignerAttributes a;
        a.known = true;
        a.archiveTimeStampsV3 = CountAttributes(si, "0.4.0.1733.2.4", false);
        a.archiveTimeStampsV1 = CountAttributes(si, "1.2.840.113549.1.9.16.2.27", false);
        a.archiveTimeStampsV2 = CountAttributes(si, "1.2.840.113549.1.9.16.2.48", false);
        a.counterSignatures = CountAttributes(si, "1.2.840.113549.1.9.6", false);
        a.contentTimeStamps = CountAttributes(si, "1.2.840.113549.1.9.16.2.20", true);
        a.cadesCTimeStamps = CountAttributes(si, "1.2.840.113549.1.9.16.2.25", false) +
                             CountAttributes(si, "1.2.840.113549.1.9.16.2.26", false);
        std::vector<AttributeCopy> own;
        for (int at = -1;
             (at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, at)) >= 0;) {
            AttributeCopy copy(X509_ATTRIBUTE_dup(CMS_unsigned_get_attr(si, at)));
            if (!copy)
                throw HostFailure{"out of memory"};
            own.push_back(std::move(copy));
        }
        stamps.push_back(std::move(own));
        out.push_back(a);
    }
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return out;
}

// The CAdES checks run with verify option 0 and no policy; a type above
// BES would also verify the signature time stamps, which is not asked
// here. Asking BES of a BES, EPES or T signer checks the signature, the
// content type and the ESS identifier, and nothing more.
VerifierCades EssVerifier()
{
    VerifierCades verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    verifier.SetCheckSignaturePolicy(0);
    return verifier;
}

SignedCades::cptCadesType EssType(const SignedCades::SignerInfo& signer)
{
    return signer.GetCadesType() > SignedCades::cptCadesBES ? SignedCades::cptCadesBES
                                                            : SignedCades::cptCadesNone;
}

// The flags a CAdES run sets as its checks pass.
constexpr uint32_t kSignatureHolds = 0x1;
constexpr uint32_t kContentTypeHolds = 0x4;
constexpr uint32_t kSigningCertificateHolds = 0x10;

std::string EssName(const SignedCades::SignerInfo& signer)
{
    const tarnstd::TarnString oid = signer.GetSigningCertificate().GetOID();
    const std::string text = oid.c_str() ? oid.c_str() : "";
    if (text == "1.2.840.113549.1.9.16.2.12")
        return "signing-certificate";
    if (text == "1.2.840.113549.1.9.16.2.47")
        return "signing-certificate-v2";
    return "the attribute";
}

// The ESS step's verdict once the signature value and the content type
// held: 134 is a signer without the attribute (a plain CMS signature),
// 113 a hash this build does not know; any other code is a failed check.
std::string EssVerdict(int code, const std::string& text, Outcome& outcome)
{
    switch (code) {
    case 134:
        return "no attribute";
    case 113:
        return "not checked (" + text + ")";
    case 144:
        outcome.Failed();
        return "DOES NOT MATCH (" + text + ")";
    default:
        outcome.Failed();
        return "INVALID (" + text + ")";
    }
}

// The signer's ESS identifier through the CAdES view of the signature: the
// library checks it right after the signature value and the content type,
// so a failure of either leaves it unchecked.
std::string SigningCertificateLine(SignedCades::SignerInfo& signer,
                                   const tarnstd::TarnArray<unsigned char>& digest, int verbosity,
                                   Outcome& outcome)
{
    const VerifierCades verifier = EssVerifier();
    int code = 0;
    std::string text;
    try {
        if (digest.GetSize() != 0)
            signer.VerifyDigest(verifier, digest, EssType(signer));
        else
            signer.Verify(verifier, EssType(signer));
    } catch (const tarnstd::TarnException& e) {
        code = e.GetErrorNumber();
        text = LibraryText(e, verbosity);
    }
    const uint32_t info = signer.GetVerifyInfo();
    if (info & kSigningCertificateHolds)
        return "matches (" + EssName(signer) + ", its first identifier)";
    if ((info & kSignatureHolds) == 0 || (info & kContentTypeHolds) == 0)
        return "not checked (the signature value or the content does not hold)";
    return EssVerdict(code, text, outcome);
}

// The verifier every token is checked with. No trust anchor is given to
// this program, so no chain is built (verify option 0); the time is the
// present.
struct TokenVerifier
{
    X509ChainPolicy policy;
    VerifierCades verifier;
    TokenVerifier()
    {
        verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
        verifier.SetCheckSignaturePolicy(0);
        verifier.SetChainPolicy(&policy);
    }
    TokenVerifier(const TokenVerifier&) = delete;
    TokenVerifier& operator=(const TokenVerifier&) = delete;
};

std::string TspText(const MirvanLib::TspException& e, int verbosity)
{
    return example::LibraryErrorText(e.GetErrorNumber(), ToUtf8(e.GetErrorDescription()),
                                     ToUtf8(e.GetErrorMessage()), verbosity);
}

// A time-stamp token verified as one: its time against the present,
// exactly one TSA signer, that signer's certificate with the timeStamping
// purpose alone and critical, and its CMS signature (signature value,
// content type, ESS identifier; RFC 3161 requires that attribute). The
// token is given its own imprint: what it stamps is compared on the
// imprint line.
std::string TokenSignatureLine(const MirvanLib::TspTimeStamp& token, int verbosity,
                               Outcome& outcome)
{
    const TokenVerifier check;
    const MirvanLib::TspMessageImprint& imprint = token.GetMessageImprint();
    try {
        VerifierTimeStamp verifier(&token);
        verifier.VerifyDigest(tarnstd::TarnArray<unsigned char>(imprint.hashedMessage.GetData(),
                                                                imprint.hashedMessage.GetSize()),
                              check.verifier, static_cast<int64_t*>(nullptr), nullptr);
        return "intact (one TSA signer, its timeStamping purpose, signature value, content "
               "type, signing certificate, time)";
    } catch (const tarnstd::TarnException& e) {
        const std::string text = LibraryText(e, verbosity);
        switch (e.GetErrorNumber()) {
        case 140:
        case 122:
        case 136:
            outcome.Failed();
            return "BROKEN (" + text + ")";
        case 143:
            outcome.Failed();
            return "BROKEN: content type (" + text + ")";
        case 134:
            outcome.Failed();
            return "intact; signing certificate MISSING (" + text + ")";
        case 144:
        case 135:
            return "intact; signing certificate " + EssVerdict(e.GetErrorNumber(), text, outcome);
        case 139:
            outcome.Failed();
            return "INVALID (no TSA signer: " + text + ")";
        case 114:
            outcome.Failed();
            return "INVALID (the TSA signer: " + text + ")";
        case 145:
            outcome.Failed();
            return "INVALID (the TSA certificate's purpose: " + text + ")";
        case 158:
            outcome.Failed();
            return "INVALID (later than the present: " + text + ")";
        default:
            outcome.Failed();
            return "INVALID (" + text + ")";
        }
    } catch (const MirvanLib::TspException& e) {
        outcome.Error();
        return "could not be checked (" + TspText(e, verbosity) + ")";
    }
}

// The time stamps' imprints against the hash of the signature value, and
// each token's own signature.
void PrintTimeStamps(const SignedCms::SignerInfo& signer, int verbosity, Outcome& outcome)
{
    const auto& stamps = signer.GetSignatureTimeStamps();
    for (size_t i = 0; i < stamps.GetSize(); ++i) {
        const MirvanLib::TspTimeStamp& token = stamps.GetAt(i).GetTimeStamp();
        const MirvanLib::TspMessageImprint& imprint = token.GetMessageImprint();
        std::printf("  Time stamp %zu:         %s\n", i + 1,
                    token.GetTime() ? UtcText(token.GetTime()).c_str() : "(no time)");
        if (imprint.hashAlgorithm == MirvanLib::TspHash::tspHashNone) {
            std::printf("    imprint:            not checked (a hash algorithm this program "
                        "does not know)\n");
        } else {
            MirvanLib::TspHash hash(imprint.hashAlgorithm);
            const tarnstd::TarnArray<unsigned char>& value = signer.GetSignatureValue();
            hash.Update(value.GetData(), value.GetSize());
            MirvanLib::TspArray<unsigned char> digest;
            hash.Finish(digest);
            const bool same = digest.GetSize() == imprint.hashedMessage.GetSize() &&
                              std::equal(digest.GetData(), digest.GetData() + digest.GetSize(),
                                         imprint.hashedMessage.GetData());
            std::printf("    imprint:            %s (%s of the signature value)\n",
                        same ? "matches" : "DOES NOT MATCH",
                        MirvanLib::TspHash::GetHashAlgorithmName(imprint.hashAlgorithm).c_str());
            if (!same)
                outcome.Failed();
        }
        std::printf("    token signature:    %s\n",
                    TokenSignatureLine(token, verbosity, outcome).c_str());
    }
}

// The index attribute of an archive time stamp's TSA signer, as its class
// (version 1 first, then 2, then 3, as the library reads it); null with
// `why` set when there is none, two of one version, or one that does not
// decode.
std::unique_ptr<ATSHashIndexAttributeBase> ReadIndex(const MirvanLib::TspTimeStamp& token,
                                                     int verbosity, std::string& why)
{
    struct Kind
    {
        const char* oid;
        int version;
    };
    const Kind kinds[] = {{"0.4.0.1733.2.5", 1}, {"0.4.0.19122.1.4", 2}, {"0.4.0.19122.1.5", 3}};
    const MirvanLib::TspArray<unsigned char> der = token.Encode(0);
    const unsigned char* p = der.GetData();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.GetSize()));
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms) : nullptr;
    std::unique_ptr<ATSHashIndexAttributeBase> index;
    why = "NONE (the token has no ats-hash-index attribute)";
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1)
        why = "NONE (the token has no single TSA signer)";
    for (const Kind& kind : kinds) {
        if (index || !signers || sk_CMS_SignerInfo_num(signers) != 1)
            break;
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
        ASN1_OBJECT* oid = OBJ_txt2obj(kind.oid, 1);
        const int at = oid ? CMS_unsigned_get_attr_by_OBJ(si, oid, -1) : -1;
        const int again = at >= 0 ? CMS_unsigned_get_attr_by_OBJ(si, oid, at) : -1;
        ASN1_OBJECT_free(oid);
        if (at < 0)
            continue;
        if (again >= 0) {
            why = "INVALID (two indexes of version " + std::to_string(kind.version) + ")";
            break;
        }
        unsigned char* bytes = nullptr;
        const int length = i2d_X509_ATTRIBUTE(CMS_unsigned_get_attr(si, at), &bytes);
        if (length <= 0) {
            why = "INVALID (the attribute does not encode)";
            break;
        }
        std::unique_ptr<ATSHashIndexAttributeBase> read;
        if (kind.version == 1)
            read.reset(new ATSHashIndexAttribute);
        else if (kind.version == 2)
            read.reset(new ATSHashIndexV2Attribute);
        else
            read.reset(new ATSHashIndexV3Attribute);
        try {
            read->Decode(tarnstd::TarnArray<unsigned char>(bytes, static_cast<size_t>(length)));
            index = std::move(read);
        } catch (const tarnstd::TarnException& e) {
            why = "INVALID (version " + std::to_string(kind.version) + ": " +
                  LibraryText(e, verbosity) + ")";
        }
        OPENSSL_free(bytes);
        break;
    }
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return index;
}

std::string Plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The codes of an archive time stamp's index step, in the order the
// library checks: no index, two of one version, a bad index, an unknown
// algorithm, entries not found, another algorithm than the imprint's.
bool IsIndexCode(int code)
{
    return code == 156 || code == 157 || code == 109 || code == 113 || code == 159 || code == 160 ||
           code == 161 || code == 162;
}

// One archive time stamp as the library's verification recorded it: the
// index the token carries and what its check found, the imprint over the
// signature as carried, the token itself, and the record's verdict. A
// record the verification never reached (`unchecked` names why) says so
// on every line that would otherwise claim a result.
void PrintArchiveTimeStamp(int number, const MirvanLib::TspTimeStamp& token,
                           const tarnstd::TarnException* failure, const std::string* unchecked,
                           int verbosity, Outcome& outcome)
{
    const int code = failure && !unchecked ? failure->GetErrorNumber() : 0;
    const std::string text = failure && !unchecked ? LibraryText(*failure, verbosity) : "";
    std::printf("  Archive time stamp %d: %s\n", number,
                token.GetTime() ? UtcText(token.GetTime()).c_str() : "(no time)");
    std::string why;
    const std::unique_ptr<ATSHashIndexAttributeBase> index = ReadIndex(token, verbosity, why);
    std::string indexLine;
    if (!index) {
        indexLine = why;
    } else {
        indexLine =
            "v" + std::to_string(index->GetVersion()) + ", " +
            CryptHash::GetHashAlgorithmName(index->GetHashAlgorithm()).c_str() + ": " +
            Plural(index->GetCertificatesHashIndex().GetSize(), "certificate", "certificates") +
            ", " + Plural(index->GetCrlsHashIndex().GetSize(), "crl", "crls") + ", " +
            Plural(index->GetUnsignedAttrValuesHashIndex().GetSize(), "unsigned value",
                   "unsigned values");
        if (unchecked)
            indexLine += "; not checked";
        else if (code == 159)
            indexLine += "; a certificate entry NOT FOUND (" + text + ")";
        else if (code == 160)
            indexLine += "; a crl entry NOT FOUND (" + text + ")";
        else if (code == 161)
            indexLine += "; an unsigned-value entry NOT FOUND (" + text + ")";
        else if (IsIndexCode(code))
            indexLine += "; INVALID (" + text + ")";
        else
            indexLine += "; every entry found";
    }
    std::printf("    hash index:         %s\n", indexLine.c_str());
    std::string imprintLine;
    if (unchecked)
        imprintLine = "not checked";
    else if (IsIndexCode(code) || !index)
        imprintLine = "not compared (the hash index fails first)";
    else if (code == 136)
        imprintLine = "DOES NOT MATCH (" + text + ")";
    else if (code == 121)
        imprintLine = "CANNOT BE COMPUTED (" + text + ")";
    else if (code == 158)
        imprintLine = "not compared (the token is later than the present)";
    else
        imprintLine =
            std::string("matches (") +
            MirvanLib::TspHash::GetHashAlgorithmName(token.GetMessageImprint().hashAlgorithm)
                .c_str() +
            " of the signature as carried)";
    std::printf("    imprint:            %s\n", imprintLine.c_str());
    Outcome tokenOutcome;
    std::printf("    token signature:    %s\n",
                TokenSignatureLine(token, verbosity, tokenOutcome).c_str());
    if (unchecked)
        std::printf("    verdict:            not checked (%s)\n", unchecked->c_str());
    else
        std::printf("    verdict:            %s\n",
                    failure ? ("NOT VALID (" + text + ")").c_str() : "valid");
    // An archive time stamp the signature carries and nobody judged is no
    // pass: the exit says a check is missing.
    if (unchecked || failure || tokenOutcome.status != 0)
        outcome.Failed();
}

// The signer's archive time stamps, verified by the library's CAdES
// baseline check at type LTA (newest first, each in its own record). The
// signer's other checks are reported above. A record the library did not
// judge (its verification stopped before the archive phase) is printed as
// not checked, with the failure that stopped it.
void PrintArchiveTimeStamps(SignedCades2::SignerInfo& signer,
                            const tarnstd::TarnArray<unsigned char>& digest, int verbosity,
                            Outcome& outcome)
{
    if (signer.GetArchiveTimeStampsV3().GetSize() == 0)
        return;
    const TokenVerifier check;
    std::string thrown;
    try {
        if (digest.GetSize() != 0)
            signer.VerifyDigest(digest, check.verifier, nullptr, SignedCades2::cptCadesLTA);
        else
            signer.Verify(check.verifier, nullptr, SignedCades2::cptCadesLTA);
    } catch (const tarnstd::TarnException& e) {
        thrown = LibraryText(e, verbosity);
    } catch (const MirvanLib::TspException& e) {
        thrown = TspText(e, verbosity);
    }
    const tarnstd::TarnVector<TimeStampVerificationData>* records =
        signer.GetArchiveTimeStampsV3VerificationData();
    if (!records || records->GetSize() != signer.GetArchiveTimeStampsV3().GetSize()) {
        std::printf("  Archive time stamps:  NOT VERIFIED (%s)\n",
                    thrown.empty() ? "no record" : thrown.c_str());
        outcome.Failed();
        return;
    }
    for (size_t i = 0; i < records->GetSize(); ++i) {
        const TimeStampVerificationData& record = records->GetAt(i);
        const MirvanLib::TspTimeStamp* token = record.GetTimeStamp();
        const tarnstd::TarnException* failure = record.GetVerificationException();
        std::string why;
        if (!record.IsChecked())
            why = failure           ? LibraryText(*failure, verbosity)
                  : !thrown.empty() ? thrown
                                    : "the verification did not reach it";
        PrintArchiveTimeStamp(static_cast<int>(i + 1),
                              token ? *token
                                    : signer.GetArchiveTimeStampsV3().GetAt(i).GetTimeStamp(),
                              failure, record.IsChecked() ? nullptr : &why, verbosity, outcome);
    }
}

// The library stops at a broken signature value; the message-digest
// attribute is then compared here with the content's digest (or the digest
// given), so that the line still says whether the content is the signed one.
std::string DigestByAttribute(const SignedCms::SignerInfo& signer,
                              const tarnstd::TarnArray<unsigned char>& content,
                              const tarnstd::TarnArray<unsigned char>& digest)
{
    const tarnstd::TarnArray<unsigned char>& stored = signer.GetHashValue();
    if (stored.GetSize() == 0)
        return "not checked (the signature value is broken)";
    unsigned char computed[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const unsigned char* own = digest.GetData();
    size_t ownSize = digest.GetSize();
    if (ownSize == 0) {
        const EVP_MD* md = EVP_get_digestbynid(signer.GetHashAlgorithmNID());
        if (!md ||
            EVP_Digest(content.GetData(), content.GetSize(), computed, &size, md, nullptr) != 1) {
            ERR_clear_error();
            return "not checked (a digest algorithm this program does not know)";
        }
        own = computed;
        ownSize = size;
    }
    const bool same =
        stored.GetSize() == ownSize && std::equal(own, own + ownSize, stored.GetData());
    return same ? "matches (the message-digest attribute; the signature over it is broken)"
                : "DOES NOT MATCH (the message-digest attribute)";
}

// Digests with known collisions: a signature over one may have been made
// for another document with the same digest. Said on the Algorithms line;
// whether to accept such a signature is the reader's decision, so the
// exit status stays what the checks give.
bool IsWeakDigest(int nid)
{
    return nid == NID_md2 || nid == NID_md4 || nid == NID_md5 || nid == NID_sha1;
}

// One signer's block. The library checks the signature value first and the
// message digest after it: a failure names which of the two broke.
void CheckSigner(SignedCms::SignerInfo& signer, size_t index, const SignerAttributes& attrs,
                 SignedCades::SignerInfo* cades, SignedCades2::SignerInfo* lta,
                 const std::string& cadesFailure, const std::string& baselineFailure,
                 const Options& o, const tarnstd::TarnArray<unsigned char>& content,
                 const tarnstd::TarnArray<unsigned char>& digest, Outcome& outcome)
{
    const X509Certificate& cert = signer.GetCertificate();
    std::printf("Signer %zu: %s\n", index + 1,
                cert.GetX509() ? Printable(cert.GetSubjectStringX500(0).c_str()).c_str()
                               : "(certificate not in the signature)");
    std::printf("  Algorithms:           %s%s, %s\n", signer.GetHashAlgorithmName().c_str(),
                IsWeakDigest(signer.GetHashAlgorithmNID()) ? " (weak)" : "",
                signer.GetSignatureAlgorithmName().c_str());
    if (signer.GetSigningTime() != 0)
        std::printf("  Signing time:         %s\n", UtcText(signer.GetSigningTime()).c_str());

    const bool withAttributes = signer.GetHashValue().GetSize() != 0;
    std::string signatureLine = "intact";
    std::string digestLine = withAttributes ? "matches" : "none (no signed attributes)";
    const DigestAlgorithm* given = FindDigestAlgorithm(o.digestAlg);
    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    try {
        if (given && signer.GetHashAlgorithmName() != given->name) {
            throw HostFailure{std::string("the signer digests with ") +
                              signer.GetHashAlgorithmName().c_str() + ", --digest-alg names " +
                              given->name};
        }
        if (digest.GetSize() != 0)
            signer.VerifyDigest(verifier, digest, SignedCms::cptCmsSigned);
        else
            signer.Verify(verifier, SignedCms::cptCmsSigned);
    } catch (const CryptException& e) {
        const std::string text = LibraryText(e, o.verbosity);
        switch (e.GetErrorNumber()) {
        case 140:  // the signature over the signed attributes
            signatureLine = "BROKEN (" + text + ")";
            digestLine = DigestByAttribute(signer, content, digest);
            outcome.Failed();
            break;
        case 122:  // content digested by the signature itself, or the digest
        case 136:
            if (withAttributes) {
                digestLine = "DOES NOT MATCH (" + text + ")";
            } else {
                signatureLine = "BROKEN, or the content differs (" + text + ")";
                digestLine = "none (no signed attributes: the signature covers the content)";
            }
            outcome.Failed();
            break;
        case 143:  // content type attribute against eContentType
            digestLine += "; content type DOES NOT MATCH (" + text + ")";
            outcome.Failed();
            break;
        default:
            signatureLine = "not checked (" + text + ")";
            digestLine = "not checked";
            outcome.Error();
            break;
        }
    } catch (const HostFailure& f) {
        signatureLine = "not checked";
        digestLine = "not checked (" + f.message + ")";
        outcome.Error();
    }
    std::printf("  Signature value:      %s\n", signatureLine.c_str());
    std::printf("  Message digest:       %s\n", digestLine.c_str());
    std::string essLine;
    if (!withAttributes)
        essLine = "none (no signed attributes)";
    else if (!cades)
        essLine = "not checked (" + cadesFailure + ")";
    else
        essLine = SigningCertificateLine(*cades, digest, o.verbosity, outcome);
    std::printf("  Signing certificate:  %s\n", essLine.c_str());
    PrintTimeStamps(signer, o.verbosity, outcome);
    // Passed over by the library with a Warning (real signatures wrap a
    // token in an OCTET STRING): named, so that it is not taken for none.
    size_t number = signer.GetSignatureTimeStamps().GetSize();
    for (int code : attrs.skippedStamps)
        std::printf("  Time stamp %zu:         does not decode: skipped (error %d)\n", ++number,
                    code);
    if (lta) {
        PrintArchiveTimeStamps(*lta, digest, o.verbosity, outcome);
        // The library passes over one that does not decode with a Warning;
        // an archive time stamp nobody could read is never taken for none.
        const int read = static_cast<int>(lta->GetArchiveTimeStampsV3().GetSize());
        if (attrs.archiveTimeStampsV3 > read) {
            std::printf("  Archive time stamps:  %d of %d do not decode, NOT VERIFIED\n",
                        attrs.archiveTimeStampsV3 - read, attrs.archiveTimeStampsV3);
            outcome.Failed();
        }
    } else if (attrs.archiveTimeStampsV3 > 0) {
        // Carried, and the baseline view that verifies them could not be
        // read: no archive time stamp may pass unseen.
        std::printf("  Archive time stamps:  %d present, NOT VERIFIED (%s)\n",
                    attrs.archiveTimeStampsV3, baselineFailure.c_str());
        outcome.Failed();
    }
    if (attrs.archiveTimeStampsV2 > 0) {
        // ES-A archive time stamps of ETSI TS 101 733 lie outside the
        // baseline levels this program verifies.
        std::printf("  ES-A time stamps:     %d of the older archive-time-stamp-v2 kind, outside "
                    "CAdES baseline; not part of this verdict\n",
                    attrs.archiveTimeStampsV2);
    }
    if (attrs.archiveTimeStampsV1 > 0)
        std::printf("  ES-A time stamps:     %d of the first archive-time-stamp kind, outside "
                    "CAdES baseline; not part of this verdict\n",
                    attrs.archiveTimeStampsV1);
    // Present, and no line above judges them: never read as checked.
    if (attrs.counterSignatures > 0)
        std::printf("  Counter-signatures:   %d present, not checked by this host\n",
                    attrs.counterSignatures);
    if (attrs.contentTimeStamps > 0)
        std::printf("  Content time stamps:  %d present, not checked by this host\n",
                    attrs.contentTimeStamps);
    if (attrs.cadesCTimeStamps > 0)
        std::printf("  CAdES-C time stamps:  %d present, not checked by this host\n",
                    attrs.cadesCTimeStamps);
}

// The signature decoded once for every view this program reads. The
// baseline class is a CAdES class is a CMS class: one object holds the
// structure, the bytes and the content once, with a signer list of each
// class's own over them, so the most derived class that decodes serves
// them all. The lists are reached directly, never through the virtual
// getters, which give the most derived class's list. A view the object
// cannot serve is null with its failure named, as a view of its own
// would have failed: the baseline class refuses whatever the CAdES class
// refuses, and the CAdES class whatever the CMS class refuses. The CAdES
// view (the ESS identifiers) takes only signers with signed attributes: a
// CMS signature with a signer without them is checked through the CMS
// view alone, and has no archive time stamp for the baseline view.
struct Views
{
    std::unique_ptr<SignedCms> held;
    tarnstd::TarnVector<SignedCms::SignerInfo>* cmsSigners = nullptr;
    tarnstd::TarnVector<SignedCades::SignerInfo>* cadesSigners = nullptr;
    tarnstd::TarnVector<SignedCades2::SignerInfo>* baselineSigners = nullptr;
    std::string cadesFailure;
    std::string baselineFailure;

    SignedCms& Cms() { return *held; }
    size_t CmsCount() const { return cmsSigners ? cmsSigners->GetSize() : 0; }
    // Null when the view was not read, sees other signers, or ends early.
    SignedCades::SignerInfo* Cades(size_t i)
    {
        return cadesSigners && cadesSigners->GetSize() == CmsCount() && i < CmsCount()
                   ? &cadesSigners->GetAt(i)
                   : nullptr;
    }
    SignedCades2::SignerInfo* Baseline(size_t i)
    {
        return baselineSigners && baselineSigners->GetSize() == CmsCount() && i < CmsCount()
                   ? &baselineSigners->GetAt(i)
                   : nullptr;
    }
};

// Throws what the CMS class's decode throws when no class decodes `der`.
Views DecodeViews(const tarnstd::TarnArray<unsigned char>& der, int verbosity)
{
    Views v;
    try {
        auto baseline = std::make_unique<SignedCades2>();
        baseline->Decode(der);
        v.baselineSigners = baseline->GetSignerInfos();
        v.cadesSigners = baseline->SignedCades::GetSignerInfos();
        v.held = std::move(baseline);
    } catch (const tarnstd::TarnException& e) {
        v.baselineFailure = "the baseline view: " + LibraryText(e, verbosity);
    }
    if (!v.held) {
        try {
            auto cades = std::make_unique<SignedCades>();
            cades->Decode(der);
            v.cadesSigners = cades->GetSignerInfos();
            v.held = std::move(cades);
        } catch (const tarnstd::TarnException& e) {
            v.cadesFailure = "the CAdES view: " + LibraryText(e, verbosity);
        }
    }
    if (!v.held) {
        v.held = std::make_unique<SignedCms>();
        v.held->Decode(der);
    }
    v.cmsSigners = v.held->GetSignerInfos();  // SignedCms's own list
    const size_t count = v.CmsCount();
    const auto size = [](const auto* list) { return list ? list->GetSize() : 0; };
    if (v.cadesFailure.empty() && size(v.cadesSigners) != count)
        v.cadesFailure = "the CAdES view sees other signers";
    if (v.baselineFailure.empty() && size(v.baselineSigners) != count)
        v.baselineFailure = "the baseline view sees other signers";
    return v;
}

int DetachedWithoutDocument(const Options& o)
{
    example::UsageError("the signature in " + o.in +
                        " is detached: give --content or --digest-file");
    return kExitUsage;
}

int Run(const Options& o, Stage& stage)
{
    stage.At(o.in, kExitError);
    // Dropped once the library holds the bytes, unless a detached
    // signature's document is still to be hashed against them.
    std::unique_ptr<tarnstd::TarnArray<unsigned char>> der(
        new tarnstd::TarnArray<unsigned char>(example::ReadDerOrPem(o.in, {"CMS", "PKCS7"})));
    tarnstd::TarnArray<unsigned char> digest;
    if (!o.content.empty()) {
        // Read once the signature says how; a missing file is named first.
        stage.At(o.content, kExitError);
        std::string why;
        if (!example::CanRead(o.content, why))
            throw HostFailure{why};
    }
    if (!o.digestFile.empty()) {
        stage.At(o.digestFile, kExitError);
        digest = ReadBytes(o.digestFile);
        const DigestAlgorithm* algorithm = FindDigestAlgorithm(o.digestAlg);
        if (digest.GetSize() != algorithm->size)
            throw HostFailure{"holds " + std::to_string(digest.GetSize()) + " bytes; a " +
                              algorithm->name + " digest has " + std::to_string(algorithm->size)};
    }

    stage.At(o.in, kExitError);
    std::vector<std::vector<AttributeCopy>> stampCopies;
    bool detached = false;
    std::vector<SignerAttributes> attributes = ReadSignerAttributes(*der, stampCopies, detached);
    // A detached signature without its document is a usage error once the
    // CMS class reads it: the CAdES classes are not asked (nor their log
    // lines written). It carries no content, so this decode costs little.
    if (detached && o.content.empty() && o.digestFile.empty()) {
        SignedCms probe;
        probe.Decode(*der);
        if (probe.IsDetached())
            return DetachedWithoutDocument(o);
    }
    Views views = DecodeViews(*der, o.verbosity);
    SignedCms& cms = views.Cms();
    if (cms.IsDetached() && o.content.empty() && o.digestFile.empty())
        return DetachedWithoutDocument(o);
    if (!cms.IsDetached() || o.content.empty())
        der.reset();
    const size_t count = views.CmsCount();
    std::printf("Signature: %s (%s, %s, %zu signer%s)\n", Printable(o.in).c_str(),
                cms.GetContentType().c_str(), cms.IsDetached() ? "detached" : "embedded", count,
                count == 1 ? "" : "s");
    Outcome outcome;
    // An embedded signature is checked over the content it carries; a
    // document the user named is compared with it, never passed over.
    if (!o.content.empty() && !cms.IsDetached()) {
        stage.At(o.content, kExitError);
        if (!example::SameAsCarried(o.content, cms.GetContent())) {
            std::printf("Content: DOES NOT MATCH the embedded content (%s)\n",
                        Printable(o.content).c_str());
            outcome.Failed();
        }
        stage.At(o.in, kExitError);
    }
    for (size_t i = 0; i < attributes.size() && i < stampCopies.size(); ++i)
        attributes[i].skippedStamps = SkippedStamps(stampCopies[i]);
    stampCopies.clear();
    // A detached signature's document: hashed in pieces where the digest
    // path says what the content says, else read whole and set once for
    // every view (a detached signature keeps the content set after its
    // decode).
    std::vector<tarnstd::TarnArray<unsigned char>> digests(count, digest);
    if (!o.content.empty() && cms.IsDetached()) {
        stage.At(o.content, kExitError);
        // An archive time stamp takes the signer's digest only when it
        // hashes with the signer's algorithm.
        const auto archiveTakesDigest = [&](size_t i, CryptHash::cptHashAlgorithm algorithm) {
            const SignedCades2::SignerInfo* signer = views.Baseline(i);
            const size_t stamps = signer ? signer->GetArchiveTimeStampsV3().GetSize() : 0;
            for (size_t k = 0; k < stamps; ++k)
                if (static_cast<int>(signer->GetArchiveTimeStampsV3()
                                         .GetAt(k)
                                         .GetTimeStamp()
                                         .GetMessageImprint()
                                         .hashAlgorithm) != static_cast<int>(algorithm))
                    return false;
            return true;
        };
        if (!example::DigestsOfSigners(
                o.content, *der, count,
                [&](size_t i) -> const SignedCms::SignerInfo& {
                    return views.cmsSigners->GetAt(i);
                },
                archiveTakesDigest, digests))
            cms.SetContent(ReadBytes(o.content));
    }
    stage.At("", kExitError);
    for (size_t i = 0; i < count; ++i) {
        CheckSigner(views.cmsSigners->GetAt(i), i,
                    i < attributes.size() ? attributes[i] : SignerAttributes{}, views.Cades(i),
                    views.Baseline(i), views.cadesFailure, views.baselineFailure, o,
                    cms.GetContent(), digests[i], outcome);
    }
    if (count == 0) {
        std::printf("No signer.\n");
        outcome.Error();
    }
    std::printf("Result: %s\n", outcome.status == 0                  ? "every check holds"
                                : outcome.status == kExitCheckFailed ? "a check FAILED"
                                                                     : "not every signer could "
                                                                       "be checked");
    return outcome.status;
}

}  // namespace

int main(int argc, char** argv)
{
    example::gProgram = "tarn-verify";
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
