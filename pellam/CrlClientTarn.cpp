#include <pellam/CrlClientTarn.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/HttpClient.h>
#include <pellam/X509Crl.h>
#include <pellam/X509CrlCertificate.h>

#include <cstring>
#include <sstream>
#include <string>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <pugixml.hpp>

#include "pellam/crl_load.h"
#include "pellam/crl_request.h"
#include "pellam/crl_throw.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace PellamLib {

namespace {

const char16_t kXmlType[] = u"text/xml";

// Whether `text` is well-formed UTF-8: the conversion is all or nothing
// and refuses overlong forms and surrogates.
bool IsUtf8(const std::string& text)
{
    return text.empty() || !NarrowToWide(text.c_str(), text.size(), "UTF-8").empty();
}

}  // namespace

// The request of one exchange with the XML CRL service (logs as the client
// does, "CrlClientTarn").
class __attribute__((visibility("hidden"))) CrlClientTarn::CrlRequestTarn
    : public CrlClient::CrlRequest
{
public:
    CrlRequestTarn() : m_pLogger(new Logger(u"CrlClientTarn")) {}
    ~CrlRequestTarn() override
    {
        m_pLogger->Close();
        delete m_pLogger;
    }

    void CreateRequest(CrlClient* client, tarnstd::TarnArray<unsigned char>& body) override;
    void DecodeResponse(const tarnstd::TarnArray<unsigned char>& reply,
                        CrlResponse& response) override;
    // DecodeResponse over a reply it may overwrite: the document is parsed
    // where the reply lies, so a reply of tens of MiB is not copied first.
    void DecodeResponseInPlace(tarnstd::TarnArray<unsigned char>& reply, CrlResponse& response);

private:
    // The child `name` of `parent`, or 139 with the name.
    pugi::xml_node Child(const pugi::xml_node& parent, const char* name) const;
    // The attribute `name` of `element` (named `elementName`), or 140
    // "<element> - <attribute>".
    pugi::xml_attribute Attribute(const pugi::xml_node& element, const char* elementName,
                                  const char* name) const;
    // The certificate a service sent beside its CRL is handed out as it
    // came; say so when it is not the CRL's signer.
    void NoteIssuerMismatch(const X509Crl& crl, const X509CrlCertificate& certificate) const;

    Logger* m_pLogger;  // owned
};

void CrlClientTarn::CrlRequestTarn::CreateRequest(CrlClient* client,
                                                  tarnstd::TarnArray<unsigned char>& body)
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->Debug(u"CreateRequest");
    if (!client)
        ThrowCrl(m_pLogger, u"CreateRequest: bad client", CrlException::kErrBadParameter,
                 u"bad client");
    body.RemoveAll();

    const tarnstd::TarnString dnText = client->GetIssuerDN();
    std::string dn(dnText.c_str(), dnText.length());
    if (!IsUtf8(dn)) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->Error(u"CreateRequest: the issuer DN is not UTF-8; sent empty.");
        dn.clear();
    }
    tarnstd::TarnStringW timeText;
    client->GetIssueTime(timeText);
    const std::string issueTime = WideToString(timeText.c_str(), false);

    pugi::xml_document document;
    pugi::xml_node request = document.append_child("Tarn").append_child("Request");
    pugi::xml_node type = request.append_child("Header").append_child("Type");
    type.append_attribute("version") = "1";
    type.text() = "pellam";
    pugi::xml_node requestBody = request.append_child("Body");
    // A text node is always set, so an empty DN is "<Issuer></Issuer>".
    requestBody.append_child("Issuer").text() = dn.c_str();
    requestBody.append_child("IssueTime").text() = issueTime.c_str();

    std::ostringstream saved;
    document.save(saved, "\t", pugi::format_indent, pugi::encoding_auto);
    const std::string bytes = saved.str();
    body.Append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

pugi::xml_node CrlClientTarn::CrlRequestTarn::Child(const pugi::xml_node& parent,
                                                    const char* name) const
{
    pugi::xml_node child = parent.child(name);
    if (!child) {
        const std::u16string element = NarrowToWide(name, "char");
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->ErrorF(u"DecodeResponse: Required XML element is not found: %ls",
                              element.c_str());
        ThrowCrl(nullptr, nullptr, CrlException::kErrXmlElementMissing, element.c_str());
    }
    return child;
}

pugi::xml_attribute CrlClientTarn::CrlRequestTarn::Attribute(const pugi::xml_node& element,
                                                             const char* elementName,
                                                             const char* name) const
{
    pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute) {
        const std::u16string what =
            NarrowToWide((std::string(elementName) + " - " + name).c_str(), "char");
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->ErrorF(u"DecodeResponse: Required attribute is not found: %ls",
                              what.c_str());
        ThrowCrl(nullptr, nullptr, CrlException::kErrXmlAttributeMissing, what.c_str());
    }
    return attribute;
}

void CrlClientTarn::CrlRequestTarn::NoteIssuerMismatch(const X509Crl& crl,
                                                       const X509CrlCertificate& certificate) const
{
    if (!m_pLogger->IsDebugEnabled() || !crl.GetX509Crl() || !certificate.GetX509())
        return;
    ERR_set_mark();
    const bool sameName = X509_NAME_cmp(X509_CRL_get_issuer(crl.GetX509Crl()),
                                        X509_get_subject_name(certificate.GetX509())) == 0;
    EvpPkeyPtr key(X509_get_pubkey(certificate.GetX509()));
    const bool signs = key && X509_CRL_verify(crl.GetX509Crl(), key.get()) == 1;
    ERR_pop_to_mark();
    if (!sameName)
        m_pLogger->Debug(u"DecodeResponse: the IssuerCertificate's subject is not the CRL's "
                         u"issuer.");
    if (!signs)
        m_pLogger->Debug(u"DecodeResponse: the CRL's signature does not verify with the "
                         u"IssuerCertificate's key.");
}

void CrlClientTarn::CrlRequestTarn::DecodeResponse(const tarnstd::TarnArray<unsigned char>& reply,
                                                   CrlResponse& response)
{
    tarnstd::TarnArray<unsigned char> copy(reply);
    DecodeResponseInPlace(copy, response);
}

void CrlClientTarn::CrlRequestTarn::DecodeResponseInPlace(tarnstd::TarnArray<unsigned char>& reply,
                                                          CrlResponse& response)
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->Debug(u"DecodeResponse");
    response.Reset();

    // parse_default: CDATA read as text, references decoded, line ends
    // normalised, whitespace-only text dropped; no DTD is processed.
    // encoding_auto reads UTF-8, and UTF-16 and UTF-32 by their byte-order
    // mark (those two are converted into a buffer of the document's own).
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(
        reply.GetData(), reply.GetSize(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
        if (m_pLogger->IsErrorEnabled()) {
            const std::u16string why = NarrowToWide(parsed.description(), "char");
            m_pLogger->ErrorF(u"DecodeResponse: XML parse error at offset %lld: %ls",
                              static_cast<long long>(parsed.offset), why.c_str());
        }
        ThrowCrl(nullptr, nullptr, CrlException::kErrXmlParse, u"");
    }

    const pugi::xml_node answer = Child(Child(document, "Tarn"), "Answer");
    Attribute(Child(Child(answer, "Header"), "Type"), "Type", "version");
    const pugi::xml_node body = Child(answer, "Body");
    const std::string status = Attribute(body, "Body", "status").value();

    if (status == "ok") {
        const pugi::xml_node ok = Child(body, "OK");
        const pugi::xml_node crlText = Child(ok, "CRL");
        const pugi::xml_node certificateText = Child(ok, "IssuerCertificate");
        const char* crlPem = crlText.text().get();
        LoadCrl(response, [&](X509Crl& crl) { ImportCrlPem(crl, crlPem, std::strlen(crlPem)); });
        LoadIssuerCert(response, [&](X509CrlCertificate& certificate) {
            certificate.ImportPEM(certificateText.text().get());
        });
        NoteIssuerMismatch(*response.GetCrl(), *response.GetIssuerCert());
        return;
    }
    if (status == "error") {
        const pugi::xml_node error = Child(body, "Error");
        const pugi::xml_node code = Child(error, "Code");
        const pugi::xml_node message = Child(error, "Message");
        // as_int: optional blanks and sign, decimal or 0x hexadecimal, up to
        // the first other character, 0 for none; kept as 32 unsigned bits.
        response.SetErrorCode(static_cast<unsigned int>(code.text().as_int(0)));
        response.SetErrorMessage(
            tarnstd::TarnStringW(NarrowToWide(message.text().get(), "char").c_str()));
        return;
    }
    if (m_pLogger->IsErrorEnabled())
        m_pLogger->Error(u"DecodeResponse: Body - status is neither \"ok\" nor \"error\".");
    ThrowCrl(nullptr, nullptr, CrlException::kErrXmlValueInvalid, u"Body - status");
}

CrlClientTarn::CrlClientTarn() : CrlClient(), m_pTarnLogger(new Logger(u"CrlClientTarn"))
{
    Reset();
}

CrlClientTarn::CrlClientTarn(const CrlClientTarn& other)
    : CrlClient(other), m_pTarnLogger(new Logger(u"CrlClientTarn"))
{}

CrlClientTarn& CrlClientTarn::operator=(const CrlClientTarn& other)
{
    CrlClient::operator=(other);
    return *this;
}

CrlClientTarn::~CrlClientTarn()
{
    m_pTarnLogger->Close();
    delete m_pTarnLogger;
    m_pTarnLogger = nullptr;
}

void CrlClientTarn::Reset()
{
    CrlClient::Reset();
    m_szIssuerDN.clear();
}

void CrlClientTarn::SendRequest(CrlResponse& response)
{
    if (m_pTarnLogger->IsDebugEnabled())
        m_pTarnLogger->Debug(u"SendRequest");
    CrlClient::SendRequestCheck();
    CrlRequestTarn request;
    m_pClient->SetContentTypeQuery(tarnstd::TarnStringW(kXmlType));
    m_pClient->SetContentTypeReply(tarnstd::TarnStringW(kXmlType));
    tarnstd::TarnArray<unsigned char> body;
    request.CreateRequest(this, body);
    tarnstd::TarnArray<unsigned char> reply = m_pClient->Post(m_wszUrl, body);
    request.DecodeResponseInPlace(reply, response);
}

}  // namespace PellamLib
