#include <velcor/CryptException.h>

#include <utility>

namespace VelcorLib {

namespace {

// The code table. The spellings ("revocatiom", "is no supported",
// "mistmatch", no final point in 131) are texts hosts match; keep them.
const char16_t* TableText(int code)
{
    switch (code) {
    case 101:
        return u"An internal error.";
    case 102:
        return u"Invalid parameter value.";
    case 103:
        return u"Out of bounds.";
    case 104:
        return u"Out of memory.";
    case 105:
        return u"Signer's certificate is not set.";
    case 106:
        return u"Cannot use the signer's certificate private key.";
    case 107:
        return u"Unable to read private key.";
    case 108:
        return u"ASN.1 encoding error.";
    case 109:
        return u"ASN.1 decoding error.";
    case 110:
        return u"Base64 encoding error.";
    case 111:
        return u"Base64 decoding error.";
    case 112:
        return u"PKCS12 decoding error.";
    case 113:
        return u"Algorithm not supported.";
    case 114:
        return u"Invalid message format.";
    case 115:
        return u"No message is present.";
    case 116:
        return u"Hash generation error.";
    case 117:
        return u"Certificate chain verification error.";
    case 118:
        return u"Certificate or one of the certificates in the certificate chain is not time "
               u"valid.";
    case 119:
        return u"Certificate or one of the certificates in the certificate chain does not have a "
               u"valid signature.";
    case 120:
        return u"Add signer error.";
    case 121:
        return u"No content is present.";
    case 122:
        return u"Invalid signature.";
    case 123:
        return u"The signature attribute signing time not found.";
    case 124:
        return u"The signature attribute signing time occurs more than once.";
    case 125:
        return u"Signing error.";
    case 126:
        return u"Cannot find a smart card reader.";
    case 127:
        return u"The smart card is not inserted.";
    case 128:
        return u"User action aborted.";
    case 129:
        return u"The card cannot be accessed because the maximum number of PIN entry attempts has "
               u"been reached.";
    case 130:
        return u"The card cannot be accessed because the wrong PIN was presented.";
    case 131:
        return u"Password contains invalid characters";
    case 132:
        return u"Incorrect password.";
    case 133:
        return u"PKCS12 parsing error.";
    case 134:
        return u"The signature attribute signing certificate not found.";
    case 135:
        return u"The signature attribute signing certificate occurs more than once.";
    case 136:
        return u"The hash value is not correct.";
    case 137:
        return u"Add signature attribute error.";
    case 138:
        return u"No signer was present.";
    case 139:
        return u"Signer's certificate not found.";
    case 140:
        return u"Signature verification error.";
    case 141:
        return u"The signature attribute content type not found.";
    case 142:
        return u"The signature attribute content type occurs more than once.";
    case 143:
        return u"Corresponding signature attribute does not match the content type.";
    case 144:
        return u"Corresponding signature attribute does not match the signing certificate.";
    case 145:
        return u"Certificate or certificate chain is not valid for its proposed usage.";
    case 146:
        return u"The certificate chain is not complete.";
    case 147:
        return u"The revocation status of the certificate or one of the certificates in the "
               u"certificate chain is unknown.";
    case 148:
        return u"Certificate or certificate chain is based on an untrusted root.";
    case 149:
        return u"Trust for this certificate or one of the certificates in the certificate chain "
               u"has been revoked.";
    case 150:
        return u"Certificate or one of the certificates in the certificate chain was rejected.";
    case 151:
        return u"Applying a cautionary period for obtaining the revocation status of a "
               u"certificate.";
    case 152:
        return u"Method call is invalid for the object's current state.";
    case 153:
        return u"There is no sign policy.";
    case 154:
        return u"The signature attribute sign policy identifier not found.";
    case 155:
        return u"The signature attribute sign policy identifier occurs more than once.";
    case 156:
        return u"The signature unsigned attribute ats-hash-index-v3 not found.";
    case 157:
        return u"The signature unsigned attribute ats-hash-index-v3 occurs more than once.";
    case 158:
        return u"The timestamp time is higher than verify time.";
    case 159:
        return u"ATSHashIndex value of certificate field does not match.";
    case 160:
        return u"ATSHashIndex value of crl field does not match.";
    case 161:
        return u"ATSHashIndex value of unsigned attr field does not match.";
    case 162:
        return u"ATSHashIndex hash algorithm is from hash algorithm in archive time stamp.";
    case 163:
        return u"No validation process found.";
    case 164:
        return u"Certificate POE is higher than certificate's issuer revocatiom time.";
    case 165:
        return u"The signature attribute mime type not found.";
    case 166:
        return u"The signature attribute mime type occurs more than once.";
    case 167:
        return u"Certificate POE not found.";
    case 168:
        return u"Signature policy is not time valid.";
    case 169:
        return u"Signature type invalid.";
    case 170:
        return u"Signature's attribute info mismatch.";
    case 171:
        return u"Signature's certificate chain info mismatch.";
    case 172:
        return u"Signature or certificate algorithm mismatch.";
    case 173:
        return u"Signature policy rule is not supported yet.";
    case 174:
        return u"Signature policy revocation mode is no supported.";
    case 175:
        return u"Signature policy format mistmatch.";
    case 176:
        return u"OID of signature policy in CMS is not equal to used verifier signature policy.";
    case 180:
        return u"Not yet implemented.";
    case 500:
        return u"Error while communicating with the CRL service.";
    case 501:
        return u"CRL service unavailable.";
    case 502:
        return u"Invalid CRL service response.";
    case 503:
        return u"CRL service communication timeout expired.";
    case 504:
        return u"CRL or one of the CRLs in the certificate chain is not time valid.";
    case 505:
        return u"CRL or one of the CRLs in the certificate chain does not have a valid signature.";
    case 600:
        return u"Connection to get signature policy exceeded time out.";
    case 601:
        return u"User aborted signature policy download.";
    case 602:
        return u"SignaturePolicy download connect failed.";
    case 603:
        return u"Signature policy unavailable for download.";
    case 604:
        return u"Error in response to signature policy download request.";
    default:
        return u"Unspecified error";
    }
}

}  // namespace

// Inside a constructor the virtual call reaches this class's own table,
// which is what the public constructor promises.
CryptException::CryptException(int code, const char16_t* message)
    : TarnException(code, message), m_wszErrorDescription(TableText(code))
{}

CryptException::CryptException(int code, const char16_t* message, const char16_t* description)
    : TarnException(code, message), m_wszErrorDescription(description)
{}

CryptException::CryptException(const CryptException& other)
    : TarnException(other), m_wszErrorDescription(other.m_wszErrorDescription)
{}

// The key function: vtable and typeinfo are emitted here, once, exported.
CryptException::~CryptException() {}

CryptException& CryptException::operator=(const CryptException& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

void CryptException::Copy(const CryptException& other)
{
    // The description first: its copy may throw, and the object then keeps
    // its old number and message together with its old description.
    tarnstd::TarnStringW description(other.m_wszErrorDescription);
    TarnException::Copy(other);
    m_wszErrorDescription = description;
}

tarnstd::TarnStringW CryptException::GetErrorDescription() const
{
    return m_wszErrorDescription;
}

tarnstd::TarnStringW CryptException::GetInternalErrorDescription(int code) const
{
    return tarnstd::TarnStringW(TableText(code));
}

CryptException* CryptException::Clone() const
{
    return new CryptException(*this);
}

void CryptException::ReThrow() const
{
    throw CryptException(*this);
}

void CryptException::Throw(int code, tarnstd::TarnStringW message)
{
    throw CryptException(code, message.c_str());
}

}  // namespace VelcorLib
