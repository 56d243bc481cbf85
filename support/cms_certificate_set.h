#pragma once
// A DER walker over the certificate set of a CMS SignedData. OpenSSL 3.0
// has no public API that lists or removes the non-X.509 choices of that
// set (attribute certificates), so they are found and cut out of the DER.
//
// RFC 5652 §3 and §5.1
//   ContentInfo ::= SEQUENCE {
//      contentType  ContentType,                 -- id-signedData here
//      content      [0] EXPLICIT ANY DEFINED BY contentType }
//   SignedData ::= SEQUENCE {
//      version           CMSVersion,
//      digestAlgorithms  DigestAlgorithmIdentifiers,
//      encapContentInfo  EncapsulatedContentInfo,
//      certificates      [0] IMPLICIT CertificateSet OPTIONAL,
//      crls              [1] IMPLICIT RevocationInfoChoices OPTIONAL,
//      signerInfos       SignerInfos }
// RFC 5652 §10.2.2
//   CertificateChoices ::= CHOICE {
//      certificate           Certificate,
//      extendedCertificate   [0] IMPLICIT ExtendedCertificate,  -- obsolete
//      v1AttrCert            [1] IMPLICIT AttributeCertificateV1,
//      v2AttrCert            [2] IMPLICIT AttributeCertificateV2,
//      other                 [3] IMPLICIT OtherCertificateFormat }
//
// Contract: the input must be DER (definite lengths only; re-encode BER
// with i2d_CMS_ContentInfo first) and exactly one ContentInfo of type
// id-signedData. Anything else - a truncated or overlong element, an
// indefinite length, trailing bytes, another content type - makes the
// functions return false with their outputs unchanged. Nothing is put on
// OpenSSL's error queue. The signature stays valid after a removal:
// certificates lie outside what a SignerInfo signs.
#include <cstddef>
#include <vector>

enum class CmsCertificateKind
{
    Certificate,          // a SEQUENCE: an X.509 certificate
    ExtendedCertificate,  // [0]
    AttributeV1,          // [1]
    AttributeV2,          // [2]
    Other,                // [3]
};

// Bit of each kind in a kind mask.
constexpr unsigned CmsKindBit(CmsCertificateKind kind)
{
    return 1u << static_cast<unsigned>(kind);
}
constexpr unsigned kCmsAttributeCertificates =
    CmsKindBit(CmsCertificateKind::AttributeV1) | CmsKindBit(CmsCertificateKind::AttributeV2);

struct CmsCertificateChoice
{
    CmsCertificateKind kind;
    size_t offset;  // of the whole element (tag and length included) in the input
    size_t length;  // of the whole element
};

// The elements of the certificate set in their order; an empty list when
// the SignedData has no certificate set (or an empty one).
bool ListCmsCertificateChoices(const unsigned char* der, size_t length,
                               std::vector<CmsCertificateChoice>& choices);

// The ContentInfo without the set elements whose kind bit is in `kinds`:
// the other bytes are kept as they are and the lengths of the set, the
// SignedData, the [0] and the ContentInfo are rewritten. An emptied set
// stays as an empty [0]. `removed` (may be null) receives the number of
// elements left out.
bool RemoveCmsCertificateChoices(const unsigned char* der, size_t length, unsigned kinds,
                                 std::vector<unsigned char>& out, size_t* removed);

// ---- The read-only view of a whole SignedData, BER allowed ----------------
//
// The functions above read DER only. The view below reads what a signer
// really sent - indefinite lengths, long-form lengths that are not minimal,
// constructed OCTET STRINGs - because a signature's holder must hand back
// exactly the bytes it received (EN 319 122-1: existing attributes keep
// their encoding). Offsets are into the caller's buffer.
//
// RFC 5652 §5.3
//   SignerInfo ::= SEQUENCE {
//      version                  CMSVersion,
//      sid                      SignerIdentifier,
//      digestAlgorithm          DigestAlgorithmIdentifier,
//      signedAttrs          [0] IMPLICIT SignedAttributes OPTIONAL,
//      signatureAlgorithm       SignatureAlgorithmIdentifier,
//      signature                SignatureValue,
//      unsignedAttrs        [1] IMPLICIT UnsignedAttributes OPTIONAL }
// RFC 5652 §10.2.1
//   RevocationInfoChoice ::= CHOICE {
//      crl                      CertificateList,
//      other                [1] IMPLICIT OtherRevocationInfoFormat }
//   OtherRevocationInfoFormat ::= SEQUENCE {
//      otherRevInfoFormat       OBJECT IDENTIFIER,
//      otherRevInfo             ANY DEFINED BY otherRevInfoFormat }

// One element as stored: the identifier octet and the whole element
// (header, content and, for an indefinite length, the end-of-contents).
struct CmsTlv
{
    bool present = false;
    unsigned char identifier = 0;
    size_t offset = 0;
    size_t length = 0;
};

struct CmsRevocationChoiceView
{
    CmsTlv element;  // 0x30: a CertificateList; [1]: other
    CmsTlv format;   // other only: the otherRevInfoFormat OID element
    CmsTlv value;    // other only: the otherRevInfo element
};

struct CmsAttributeView
{
    CmsTlv element;
    CmsTlv type;                 // the attrType OID element
    std::vector<CmsTlv> values;  // each AttributeValue, in stored order
};

struct CmsSignerView
{
    CmsTlv element;
    long version = 0;
    CmsTlv versionField;
    CmsTlv sid;
    CmsTlv digestAlgorithm;
    CmsTlv signedAttrs;  // [0], absent when the signer has none
    CmsTlv signatureAlgorithm;
    CmsTlv signature;
    CmsTlv unsignedAttrs;  // [1], absent when the signer has none
    std::vector<CmsAttributeView> unsignedList;
};

struct CmsDerView
{
    size_t contentInfoLength = 0;  // the ContentInfo; zero padding may follow
    long version = 0;              // SignedData version
    CmsTlv encapContentInfo;
    CmsTlv eContentType;
    CmsTlv eContentElement;               // the [0] around eContent, when present
    bool hasContent = false;              // an [0] eContent is present
    std::vector<unsigned char> eContent;  // its octets, segments joined (when asked for)
    // Where those octets lie in the bytes read, segment by segment in order
    // (offset and length of each primitive segment's contents): a reader
    // that only hashes or copies the content needs no joined copy.
    std::vector<CmsTlv> eContentParts;
    std::vector<CmsTlv> certificates;  // CertificateChoices in order
    std::vector<CmsRevocationChoiceView> crls;
    std::vector<CmsSignerView> signers;  // SignerInfos in stored order
};

// Reads one ContentInfo of type id-signedData at the start of `der`. Only
// zero bytes may follow it: signatures cut from a reserved field keep the
// field's zero padding (dss-1188/Test.bin.sig), and OpenSSL's d2i reads
// them too. False, with `view` unchanged, for anything else: a truncated or
// overlong element, a missing end-of-contents, nesting deeper than the
// walker's bound, a field of the wrong type, other trailing bytes. Nothing
// is put on OpenSSL's error queue.
// `joinContent` false leaves eContent empty (eContentParts says where the
// octets are): a large embedded content is then not copied for a view.
bool ReadCmsDerView(const unsigned char* der, size_t length, CmsDerView& view,
                    bool joinContent = true);

// The input with the `removeLength` bytes at `offset` replaced by `insert`
// (either may be empty) inside the content of the constructed element that
// starts at `container`; the lengths of that element and of every element
// around it are rewritten: definite ones in minimal form, indefinite ones
// kept indefinite. The range must start and end on the container's child
// boundaries. Zero padding after the ContentInfo is kept. False, with `out`
// unchanged, when the input is not one BER element (plus padding), no
// element starts at `container`, or the range is off its child boundaries.
bool SpliceCms(const unsigned char* der, size_t length, size_t container, size_t offset,
               size_t removeLength, const unsigned char* insert, size_t insertLength,
               std::vector<unsigned char>& out);
