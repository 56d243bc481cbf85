#include <pellam/CrlException.h>

#include "clientkit/revocation_texts.h"

namespace PellamLib {

namespace {

// Numbers 101-138 read as in the OCSP library; these are the CRL library's
// own. "attribut" is the text hosts have always matched.
const char16_t* OwnText(int code)
{
    switch (code) {
    case CrlException::kErrXmlElementMissing:
        return u"Required XML element is not found.";
    case CrlException::kErrXmlAttributeMissing:
        return u"Required element's attribute not found.";
    case CrlException::kErrXmlValueInvalid:
        return u"Value of XML element/attribut is invalid.";
    case CrlException::kErrXmlParse:
        return u"Error while parsing XML.";
    case CrlException::kErrCrlThisUpdate:
        return u"CRL has invalid thisUpdate time.";
    case CrlException::kErrNotImplemented:
        return u"Not yet implemented.";
    default:
        return nullptr;
    }
}

}  // namespace

CrlException::CrlException(int errorNumber, const char16_t* message)
    : TarnException(errorNumber, message)
{}

CrlException::CrlException(const CrlException& other) : TarnException(other) {}

// The key function: typeinfo and vtable are emitted here, once, and
// exported, so a handler in velcor or a host catches what pellam throws.
CrlException::~CrlException() {}

CrlException& CrlException::operator=(const CrlException& other)
{
    Copy(other);
    return *this;
}

tarnstd::TarnStringW CrlException::GetErrorDescription() const
{
    const char16_t* text = clientkit::RevocationErrorText(m_nErrorNumber);
    if (!text)
        text = OwnText(m_nErrorNumber);
    return tarnstd::TarnStringW(text ? text : u"Unspecified error");
}

CrlException* CrlException::Clone() const
{
    return new CrlException(*this);
}

void CrlException::ReThrow() const
{
    throw CrlException(*this);
}

void CrlException::Throw(int errorNumber, const char16_t* message)
{
    throw CrlException(errorNumber, message);
}

}  // namespace PellamLib
