// One changed byte in a valid signature, verified by SignedCades2 at the
// signature's own level: the oracle is that no edit of a byte the signature
// covers verifies.
//
// The bases are B, T and LTA signatures of the test PKI, by an RSA and an
// ECDSA key, embedded and detached (make-seeds.sh writes them to
// <build>/seeds/covered_bytes.bases/, named <level>-<key>-<form>.p7m, with
// the content as content.txt; TARN_FUZZ_COVERED names another folder). They
// are read once at start-up. An input is one edit of one base:
//   byte 0      the base (modulo their number, in file-name order)
//   bytes 1-4   the offset, big-endian (modulo the base's size)
//   byte 5      XORed into the byte at that offset (0: no edit, skipped)
//   byte 6      bit 0: an embedded base also gets its content through
//               SetContent, as a host holding the document would give it
// The edited signature is decoded and verified (no chain, no revocation,
// at 2030-01-01 UTC; the content given for detached bases). It verifies
// when Verify returns and, at LTA, no archive time stamp record failed
// (an archive time stamp's failure is recorded, not thrown: 0x20 of the
// verify info says every one verified).
//
// The covered bytes of a base are mapped here from its DER, apart from the
// library: the eContent element and its type; the signer's signed
// attributes and signature value; for T and LTA the one signature time
// stamp's TSTInfo, signed attributes and signature value; for LTA each
// archive time stamp's TSTInfo, signed attributes, signature value and
// index value, and every item its ats-hash-index lists that has no twin of
// its kind (certificates, revocation choices, unsigned attribute values).
//
// Oracle: an edit that verifies lies outside every covered region. So that
// a wrong map cannot pass quietly, the start-up checks for each base that
// the base itself verifies and that one changed byte in each covered
// region (its last byte, low bit flipped) is refused, and that the map
// holds every region the base's level must have.
#include <velcor/CryptException.h>
#include <velcor/SignedCades2.h>
#include <velcor/Velcor.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509ChainPolicy.h>

#include <dostel/OcspException.h>
#include <mirvan/TspException.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "support/cms_certificate_set.h"

using VelcorLib::CryptException;
using VelcorLib::SignedCades2;

namespace {

using Buffer = std::vector<unsigned char>;
using Bytes = tarnstd::TarnArray<unsigned char>;

// 2030-01-01 00:00:00 UTC: after every time the bases carry.
constexpr int64_t kVerifyTime = 1893456000;
constexpr uint32_t kVerifiedArchiveTimeStamps = 0x20;
constexpr size_t kInputSize = 7;

const char kOidSignatureTimeStamp[] = "1.2.840.113549.1.9.16.2.14";
const char kOidArchiveTimeStampV3[] = "0.4.0.1733.2.4";
// The ats-hash-index of versions 1, 2 and 3.
const char* const kOidIndex[] = {"0.4.0.1733.2.5", "0.4.0.19122.1.4", "0.4.0.19122.1.5"};

struct Region
{
    std::string name;
    size_t offset, length;
};

struct Base
{
    std::string name;
    Buffer der;
    SignedCades2::cptCadesType level;
    bool detached;
    std::vector<Region> covered;
};

struct Bases
{
    std::vector<Base> list;
    Bytes content;
    VelcorLib::X509ChainPolicy policy;
};
Bases* g_bases = nullptr;

[[noreturn]] void MapFails(const std::string& base, const std::string& why)
{
    std::fprintf(stderr, "covered_bytes: %s: %s\n", base.c_str(), why.c_str());
    std::abort();
}

// ---- reading the bases ---------------------------------------------------------

std::string BaseFolder()
{
    if (const char* given = std::getenv("TARN_FUZZ_COVERED"))
        return given;
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));  // <build>/fuzz
    return path.substr(0, path.rfind('/')) + "/seeds/covered_bytes.bases";
}

Buffer ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Buffer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> BaseNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".p7m") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- the map ---------------------------------------------------------------------

bool OidIs(const Buffer& der, const CmsTlv& oid, const char* text)
{
    if (!oid.present || oid.identifier != 0x06)
        return false;
    const unsigned char* p = der.data() + oid.offset;
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.length));
    char buffer[128] = {};
    const int n = object ? OBJ_obj2txt(buffer, sizeof buffer, object, 1) : 0;
    ASN1_OBJECT_free(object);
    ERR_clear_error();
    return n > 0 && std::strcmp(buffer, text) == 0;
}

// A definite-length DER element: its content's start and end, past the
// header at `at`; false when it does not fit in [at, end).
struct Tlv
{
    unsigned char tag = 0;
    size_t start = 0, content = 0, end = 0;
};

bool ReadTlv(const Buffer& der, size_t at, size_t end, Tlv& out)
{
    if (at + 2 > end)
        return false;
    out.tag = der[at];
    size_t p = at + 1;
    size_t length = der[p++];
    if (length & 0x80) {
        const size_t k = length & 0x7f;
        if (k == 0 || k > 4 || p + k > end)
            return false;
        length = 0;
        for (size_t i = 0; i < k; ++i)
            length = (length << 8) | der[p++];
    }
    if (length > end - p)
        return false;
    out.start = at;
    out.content = p;
    out.end = p + length;
    return true;
}

std::vector<Tlv> Children(const Buffer& der, const Tlv& parent)
{
    std::vector<Tlv> kids;
    for (size_t at = parent.content; at < parent.end;) {
        Tlv t;
        if (!ReadTlv(der, at, parent.end, t))
            return {};
        kids.push_back(t);
        at = t.end;
    }
    return kids;
}

using Digest = Buffer;

Digest Hash(const EVP_MD* md, const unsigned char* data, size_t length)
{
    Digest out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(data, length, out.data(), &n, md, nullptr) != 1)
        std::abort();
    out.resize(n);
    return out;
}

// The lists of an ats-hash-index value (every version has this shape):
//   SEQUENCE { hashIndAlgorithm AlgorithmIdentifier DEFAULT sha256,
//              certificatesHashIndex SEQUENCE OF OCTET STRING,
//              crlsHashIndex SEQUENCE OF OCTET STRING,
//              unsignedAttr(Values)HashIndex SEQUENCE OF OCTET STRING }
struct IndexLists
{
    const EVP_MD* md = nullptr;
    std::vector<Digest> lists[3];
};

bool ReadIndex(const Buffer& der, const CmsTlv& value, IndexLists& out)
{
    Tlv top;
    if (!ReadTlv(der, value.offset, value.offset + value.length, top) || top.tag != 0x30)
        return false;
    std::vector<Tlv> kids = Children(der, top);
    out.md = EVP_sha256();
    if (kids.size() == 4) {
        const std::vector<Tlv> alg = Children(der, kids[0]);
        if (alg.empty() || alg[0].tag != 0x06)
            return false;
        CmsTlv oid{true, 0x06, alg[0].start, alg[0].end - alg[0].start};
        const unsigned char* p = der.data() + oid.offset;
        ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.length));
        out.md = object ? EVP_get_digestbynid(OBJ_obj2nid(object)) : nullptr;
        ASN1_OBJECT_free(object);
        ERR_clear_error();
        kids.erase(kids.begin());
    }
    if (kids.size() != 3 || !out.md)
        return false;
    for (int k = 0; k < 3; ++k)
        for (const Tlv& entry : Children(der, kids[k]))
            out.lists[k].emplace_back(der.begin() + static_cast<long>(entry.content),
                                      der.begin() + static_cast<long>(entry.end));
    return true;
}

void Add(Base& base, const std::string& name, const CmsTlv& tlv, size_t shift = 0)
{
    if (!tlv.present || tlv.length == 0)
        MapFails(base.name, "no " + name);
    base.covered.push_back({name, shift + tlv.offset, tlv.length});
}

// A time stamp token carried as an attribute value: its TSTInfo, signed
// attributes and signature value.
void AddToken(Base& base, const std::string& what, const CmsTlv& token, CmsDerView& view)
{
    if (!ReadCmsDerView(base.der.data() + token.offset, token.length, view) ||
        view.signers.size() != 1)
        MapFails(base.name, what + " does not read as one signer's SignedData");
    Add(base, what + " TSTInfo", view.eContentElement, token.offset);
    Add(base, what + " signed attributes", view.signers[0].signedAttrs, token.offset);
    Add(base, what + " signature value", view.signers[0].signature, token.offset);
}

// The items of one kind that an index lists and that no other item of the
// kind repeats: a listed item's twin would still match its entry.
void AddListed(Base& base, const std::string& kind, const std::vector<Digest>& list,
               const std::vector<Digest>& hashes, const std::vector<std::vector<CmsTlv>>& spans)
{
    size_t listed = 0;
    for (size_t i = 0; i < hashes.size(); ++i) {
        if (std::count(hashes.begin(), hashes.end(), hashes[i]) != 1 ||
            std::find(list.begin(), list.end(), hashes[i]) == list.end())
            continue;
        ++listed;
        for (const CmsTlv& span : spans[i])
            Add(base, "listed " + kind + " " + std::to_string(i), span);
    }
    if (listed == 0)
        MapFails(base.name, "its archive time stamp lists no " + kind);
}

void AddArchiveTimeStamp(Base& base, const CmsDerView& view, const CmsTlv& token)
{
    CmsDerView tokenView;
    AddToken(base, "archive time stamp", token, tokenView);
    const CmsAttributeView* index = nullptr;
    int version = 0;
    for (const CmsAttributeView& a : tokenView.signers[0].unsignedList)
        for (int v = 1; v <= 3; ++v) {
            CmsTlv type = a.type;
            type.offset += token.offset;
            if (OidIs(base.der, type, kOidIndex[v - 1]) && a.values.size() == 1) {
                index = &a;
                version = v;
            }
        }
    if (!index)
        MapFails(base.name, "its archive time stamp has no ats-hash-index");
    CmsTlv value = index->values[0];
    value.offset += token.offset;
    Add(base, "archive time stamp index", value);
    IndexLists lists;
    if (!ReadIndex(base.der, value, lists))
        MapFails(base.name, "its ats-hash-index does not read");

    std::vector<Digest> hashes;
    std::vector<std::vector<CmsTlv>> spans;
    for (const CmsTlv& c : view.certificates) {
        hashes.push_back(Hash(lists.md, base.der.data() + c.offset, c.length));
        spans.push_back({c});
    }
    AddListed(base, "certificate", lists.lists[0], hashes, spans);
    hashes.clear();
    spans.clear();
    for (const CmsRevocationChoiceView& c : view.crls) {
        hashes.push_back(Hash(lists.md, base.der.data() + c.element.offset, c.element.length));
        spans.push_back({c.element});
    }
    AddListed(base, "revocation choice", lists.lists[1], hashes, spans);
    hashes.clear();
    spans.clear();
    // Version 3 hashes attrType and one value; versions 1 and 2 the whole
    // attribute.
    for (const CmsAttributeView& a : view.signers[0].unsignedList) {
        if (version != 3) {
            hashes.push_back(Hash(lists.md, base.der.data() + a.element.offset, a.element.length));
            spans.push_back({a.element});
            continue;
        }
        for (const CmsTlv& v : a.values) {
            Buffer input(base.der.begin() + static_cast<long>(a.type.offset),
                         base.der.begin() + static_cast<long>(a.type.offset + a.type.length));
            input.insert(input.end(), base.der.begin() + static_cast<long>(v.offset),
                         base.der.begin() + static_cast<long>(v.offset + v.length));
            hashes.push_back(Hash(lists.md, input.data(), input.size()));
            spans.push_back({a.type, v});
        }
    }
    AddListed(base, "unsigned attribute value", lists.lists[2], hashes, spans);
}

void MapCovered(Base& base)
{
    CmsDerView view;
    if (!ReadCmsDerView(base.der.data(), base.der.size(), view) || view.signers.size() != 1)
        MapFails(base.name, "does not read as one signer's SignedData");
    const CmsSignerView& signer = view.signers[0];
    if (view.hasContent == base.detached)
        MapFails(base.name, "its name and its eContent disagree");
    Add(base, "eContentType", view.eContentType);
    if (!base.detached)
        Add(base, "eContent", view.eContentElement);
    Add(base, "signed attributes", signer.signedAttrs);
    Add(base, "signature value", signer.signature);
    if (base.level == SignedCades2::cptCadesB)
        return;

    std::vector<CmsTlv> stamps, archives;
    for (const CmsAttributeView& a : signer.unsignedList) {
        if (OidIs(base.der, a.type, kOidSignatureTimeStamp))
            stamps.insert(stamps.end(), a.values.begin(), a.values.end());
        if (OidIs(base.der, a.type, kOidArchiveTimeStampV3))
            archives.insert(archives.end(), a.values.begin(), a.values.end());
    }
    // With two, a broken one is passed over for the other: neither is
    // covered on its own.
    if (stamps.size() != 1)
        MapFails(base.name, "carries other than one signature time stamp");
    CmsDerView tokenView;
    AddToken(base, "signature time stamp", stamps[0], tokenView);
    if (base.level == SignedCades2::cptCadesT)
        return;
    if (archives.empty())
        MapFails(base.name, "carries no archive time stamp");
    for (const CmsTlv& token : archives)
        AddArchiveTimeStamp(base, view, token);
}

// ---- the verdict -------------------------------------------------------------------

// True when `der` verifies as `base` at its level; `read` (may be null)
// then receives what the library read of its signer: the level and the
// time stamps, for the report of a finding.
bool Verifies(const Base& base, const Buffer& der, bool giveContent, std::string* read = nullptr)
{
    SignedCades2 cades;
    try {
        cades.Decode(Bytes(der.data(), der.size()));
        if (base.detached || giveContent)
            cades.SetContent(g_bases->content);
        VelcorLib::VerifierCades verifier;
        verifier.SetVerifyOption(VelcorLib::VerifierCms::cptVerifyNone);
        verifier.SetVerifyTime(kVerifyTime);
        verifier.SetChainPolicy(&g_bases->policy);
        cades.Verify(verifier, nullptr, base.level);
    } catch (const CryptException&) {
        ERR_clear_error();
        return false;
    } catch (const MirvanLib::TspException&) {
        ERR_clear_error();
        return false;
    } catch (const DostelLib::OcspException&) {
        ERR_clear_error();
        return false;
    }
    ERR_clear_error();
    for (size_t i = 0; i < cades.GetSignerInfoCount(); ++i) {
        const SignedCades2::SignerInfo* signer = cades.GetSignerInfo(i);
        if (signer->GetArchiveTimeStampsV3VerificationData() &&
            !(signer->GetVerifyInfo() & kVerifiedArchiveTimeStamps))
            return false;
        if (read)
            *read +=
                "level " + std::to_string(signer->GetCadesType()) + ", " +
                std::to_string(signer->GetSignatureTimeStamps().GetSize()) + " signature and " +
                std::to_string(signer->GetArchiveTimeStampsV3().GetSize()) + " archive time stamps";
    }
    return true;
}

const Region* CoveredAt(const Base& base, size_t offset)
{
    for (const Region& r : base.covered)
        if (offset >= r.offset && offset - r.offset < r.length)
            return &r;
    return nullptr;
}

// The start-up check of one base and its map.
void SelfCheck(const Base& base)
{
    if (!Verifies(base, base.der, false))
        MapFails(base.name, "the base itself does not verify");
    if (!base.detached && !Verifies(base, base.der, true))
        MapFails(base.name, "the base with its content set does not verify");
    for (const Region& r : base.covered) {
        Buffer edited(base.der);
        edited[r.offset + r.length - 1] ^= 0x01;
        if (Verifies(base, edited, false))
            MapFails(base.name, "one changed byte in its " + r.name + " (offset " +
                                    std::to_string(r.offset + r.length - 1) + ") verifies");
    }
}

SignedCades2::cptCadesType LevelOf(const std::string& name)
{
    if (name.compare(0, 2, "b-") == 0)
        return SignedCades2::cptCadesB;
    if (name.compare(0, 2, "t-") == 0)
        return SignedCades2::cptCadesT;
    if (name.compare(0, 4, "lta-") == 0)
        return SignedCades2::cptCadesLTA;
    MapFails(name, "its name gives no level (b-, t-, lta-)");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velcor_Initialize(0);
    Velcor_InitializeLogging(fuzzkit::ReadingLogTable(), false);
    const std::string folder = BaseFolder();
    g_bases = new Bases;
    g_bases->policy.SetRevocationOption(VelcorLib::X509ChainPolicy::revOptNone);
    const Buffer content = ReadFile(folder + "/content.txt");
    g_bases->content = Bytes(content.data(), content.size());
    for (const std::string& name : BaseNames(folder)) {
        Base base;
        base.name = name;
        base.der = ReadFile(folder + "/" + name);
        base.level = LevelOf(name);
        base.detached = name.find("-detached") != std::string::npos;
        MapCovered(base);
        g_bases->list.push_back(base);
    }
    if (g_bases->list.empty() || content.empty())
        MapFails(folder, "no bases or no content.txt (make them with scripts/fuzz)");
    size_t regions = 0;
    for (const Base& base : g_bases->list) {
        SelfCheck(base);
        regions += base.covered.size();
    }
    std::fprintf(stderr, "covered_bytes: %zu signatures, %zu covered regions refused one edit\n",
                 g_bases->list.size(), regions);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kInputSize)
        return 0;
    const Base& base = g_bases->list[data[0] % g_bases->list.size()];
    const size_t offset =
        ((size_t{data[1]} << 24) | (size_t{data[2]} << 16) | (size_t{data[3]} << 8) | data[4]) %
        base.der.size();
    if (data[5] == 0)
        return 0;
    const bool giveContent = (data[6] & 1) != 0;
    Buffer edited(base.der);
    edited[offset] ^= data[5];
    std::string read;
    if (!Verifies(base, edited, giveContent, &read))
        return 0;
    const Region* r = CoveredAt(base, offset);
    if (r)
        std::fprintf(stderr,
                     "covered_bytes: %s with byte %zu (in its %s) XOR 0x%02x verifies%s; the "
                     "signer read: %s\n",
                     base.name.c_str(), offset, r->name.c_str(), data[5],
                     giveContent ? " (content set)" : "", read.c_str());
    FUZZ_CHECK(r == nullptr);
    return 0;
}
