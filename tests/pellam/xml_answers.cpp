#include "xml_answers.h"

#include <pellam/CrlResponse.h>

#include <gtest/gtest.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pellam_test_util.h"

namespace pellamtest {

namespace {

// The parts of an answer document; each element can be left out.
struct Parts
{
    std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string tarn = "Tarn";  // the root's name
    std::string tarnAttributes;
    bool answer = true, header = true, type = true, version = true, body = true, status = true;
    std::string statusValue = "ok";
    bool ok = true, crl = true, certificate = true;
    bool error = true, code = true, message = true;
    std::string crlText, certificateText;
    std::string codeText = "17", messageText = "X";
    std::string extra;  // inserted first into Answer, OK and Error
};

std::string Element(bool present, const std::string& name, const std::string& content,
                    const std::string& attributes = "")
{
    if (!present)
        return "";
    return "<" + name + attributes + ">" + content + "</" + name + ">\n";
}

std::string Build(const Parts& p)
{
    const bool isOk = p.statusValue == "ok" || p.statusValue == "OK";
    std::string inner;
    if (isOk)
        inner = Element(p.ok, "OK",
                        p.extra + Element(p.crl, "CRL", p.crlText) +
                            Element(p.certificate, "IssuerCertificate", p.certificateText));
    else
        inner = Element(p.error, "Error",
                        p.extra + Element(p.code, "Code", p.codeText) +
                            Element(p.message, "Message", p.messageText));
    const std::string header = Element(
        p.header, "Header", Element(p.type, "Type", "pellam", p.version ? " version=\"1\"" : ""));
    const std::string body =
        Element(p.body, "Body", inner, p.status ? " status=\"" + p.statusValue + "\"" : "");
    return p.prolog + Element(true, p.tarn, Element(p.answer, "Answer", p.extra + header + body),
                              p.tarnAttributes);
}

std::string Utf16(const std::string& utf8, bool littleEndian)
{
    const std::u16string units = tarntest::ToUtf16(utf8);
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : units) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

}  // namespace

std::vector<XmlCase> XmlCases(const tarntest::TestPki& pki)
{
    Parts ok;
    ok.crlText = pki.Text("crl.int-b.pem");
    ok.certificateText = pki.Text("int.cert.pem");
    const std::string okText = Build(ok);
    auto with = [&](auto change) {
        Parts p = ok;
        change(p);
        return Build(p);
    };
    auto error = [&](const std::string& code, const std::string& message) {
        Parts p = ok;
        p.statusValue = "error";
        p.codeText = code;
        p.messageText = message;
        return Build(p);
    };
    auto missing = [&](const std::string& name, auto change) {
        return XmlCase{"missing-" + name, with(change), Failure{139, name}};
    };
    auto errorOf = [&](const std::string& name, const std::string& code, unsigned int value) {
        XmlCase c{name, error(code, "X"), std::nullopt};
        c.code = value;
        c.message = "X";
        return c;
    };
    const Failure format{102, "Format of CRL-PEM is invalid."};

    std::vector<XmlCase> cases = {
        {"ok", okText, std::nullopt, true, true},
        {"ok-no-declaration", with([](Parts& p) { p.prolog = ""; }), std::nullopt, true, true},
        {"ok-utf16le", Utf16(okText, true), std::nullopt, true, true},
        {"ok-utf16be", Utf16(okText, false), std::nullopt, true, true},
        {"ok-cdata", with([&](Parts& p) { p.crlText = "<![CDATA[" + ok.crlText + "]]>"; }),
         std::nullopt, true, true},
        {"ok-doctype-comment", with([](Parts& p) {
             p.prolog += "<!DOCTYPE Tarn>\n<!-- the service's answer -->\n<?note x?>\n";
         }),
         std::nullopt, true, true},
        // Other elements and attributes are ignored; the first of a name
        // counts.
        {"ok-extra-elements", with([&](Parts& p) {
             p.extra = "<Note lang=\"en\">ignored</Note>\n";
             p.crlText += "</CRL>\n<CRL>not a CRL";
         }),
         std::nullopt, true, true},
        errorOf("error", "17", 17),
        errorOf("error-minus-one", "-1", 4294967295u),
        errorOf("error-hex", "0x11", 17),
        errorOf("error-blanks", " 17 ", 17),
        errorOf("error-trailing-letters", "17abc", 17),
        errorOf("error-empty-code", "", 0),
        errorOf("error-letters", "abc", 0),
        errorOf("error-past-int", "99999999999", 2147483647u),  // saturated
        errorOf("error-below-int", "-99999999999", 2147483648u),
        {"error-message-text", error("17", "Z\xc3\xbcrich &amp; Co"), std::nullopt, false, false,
         17, "Z\xc3\xbcrich & Co"},
        missing("Answer", [](Parts& p) { p.answer = false; }),
        missing("Header", [](Parts& p) { p.header = false; }),
        missing("Type", [](Parts& p) { p.type = false; }),
        missing("Body", [](Parts& p) { p.body = false; }),
        missing("OK", [](Parts& p) { p.ok = false; }),
        // Nothing is imported before all three are found.
        missing("CRL", [](Parts& p) { p.crl = false; }),
        missing("IssuerCertificate", [](Parts& p) { p.certificate = false; }),
        missing("Error",
                [](Parts& p) {
                    p.statusValue = "error";
                    p.error = false;
                }),
        missing("Code",
                [](Parts& p) {
                    p.statusValue = "error";
                    p.code = false;
                }),
        missing("Message",
                [](Parts& p) {
                    p.statusValue = "error";
                    p.message = false;
                }),
        {"missing-Tarn", with([](Parts& p) { p.tarn = "Tarnish"; }), Failure{139, "Tarn"}},
        // No namespace handling: a prefixed root is another name.
        {"namespace-prefix", with([](Parts& p) {
             p.tarn = "t:Tarn";
             p.tarnAttributes = " xmlns:t=\"urn:x-tarn\"";
         }),
         Failure{139, "Tarn"}},
        {"type-without-version", with([](Parts& p) { p.version = false; }),
         Failure{140, "Type - version"}},
        {"body-without-status", with([](Parts& p) { p.status = false; }),
         Failure{140, "Body - status"}},
        {"status-upper-case", with([](Parts& p) { p.statusValue = "OK"; }),
         Failure{141, "Body - status"}},
        {"status-empty", with([](Parts& p) { p.statusValue = ""; }), Failure{141, "Body - status"}},
        {"crl-empty", with([](Parts& p) { p.crlText = ""; }), Failure{102, "crl is empty"}},
        {"crl-not-pem", with([](Parts& p) { p.crlText = "MIIBIjAN"; }), format},
        {"crl-der-bytes-as-text", with([&](Parts& p) { p.crlText = "0\x82\x01\x22"; }), format,
         false, false, 0, "", false},
        // The certificate fails after the CRL was read: the CRL stays.
        {"certificate-empty", with([](Parts& p) { p.certificateText = ""; }),
         Failure{102, "nCertPemSize=0"}, true, false},
        {"certificate-not-pem", with([](Parts& p) { p.certificateText = "not a certificate"; }),
         Failure{125, ""}, true, false},
        {"not-well-formed", okText.substr(0, okText.size() / 2), Failure{142, ""}, false, false, 0,
         "", false},
        {"empty-body-text", "\n", Failure{142, ""}, false, false, 0, "", false},
        {"no-bytes", "", Failure{142, ""}, false, false, 0, "", false},
        {"a-pem-crl", ok.crlText, Failure{142, ""}, false, false, 0, "", false},
        // No DTD is processed: the entity stays a reference, and the text
        // is no CRL.
        {"entity-expansion", with([](Parts& p) {
             p.prolog += "<!DOCTYPE Tarn [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                         "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n";
             p.crlText = "&b;";
         }),
         format, false, false, 0, "", false},
    };
    return cases;
}

void ExpectAnswerRead(const XmlCase& c, const PellamLib::CrlResponse& response,
                      const std::string& crlDer, const std::string& certificateDer)
{
    ASSERT_EQ(c.crl, response.GetCrl() != nullptr);
    if (c.crl) {
        EXPECT_EQ(crlDer, Text(response.GetCrl()->Export()));
    }
    ASSERT_EQ(c.certificate, response.GetIssuerCert() != nullptr);
    if (c.certificate) {
        EXPECT_EQ(certificateDer, Text(response.GetIssuerCert()->Export()));
    }
    EXPECT_EQ(c.code, response.GetErrorCode());
    EXPECT_EQ(c.message, tarntest::ToUtf8(response.GetErrorMessage().c_str()));
}

}  // namespace pellamtest
