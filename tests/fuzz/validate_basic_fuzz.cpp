// A CAdES signature from outside through the basic signature validation
// process (ValidatorCades, process type 0) at an explicit validation time,
// under the built-in validation policy, for each of its first two signers: the test PKI's root as
// the trust anchor of signatures and time stamps, its TSA certificate in the store of trusted
// time-stamping units, no CRL or OCSP client; then the report printed. The PKI is the fuzz build's
// own (build-fuzz/testpki, next to the fuzz/ folder of the executable; TARN_FUZZ_PKI names
// another), read once at start-up, so the same input always takes the same path.
//
// Oracle: only CryptException 115, 102 and 163 leave Validate; a run always
// leaves a report; Print never throws, and every printed line is a block
// header ("> ...") or one of the reports' field lines, indented in steps of
// two spaces.
#include <velcor/CryptException.h>
#include <velcor/SignedCades.h>
#include <velcor/ValidationProcess.h>
#include <velcor/ValidationReport.h>
#include <velcor/ValidatorCades.h>
#include <velcor/Velcor.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <mirvan/TspException.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <unistd.h>

#include "fuzz_common.h"

using VelcorLib::CryptException;

namespace {

using Bytes = tarnstd::TarnArray<unsigned char>;

// 2030-01-01 00:00:00 UTC: inside the test PKI's validity, after every
// time stamp the seeds carry.
constexpr int64_t kValidationTime = 1893456000;
// The library's built-in signature validation policy.
constexpr char kValidationPolicyOID[] = "1.3.6.1.4.1.61094.20.2.0";

struct Trust
{
    VelcorLib::X509MemoryStore anchors;  // the root
    VelcorLib::X509MemoryStore tsu;      // the TSA's certificate
    VelcorLib::X509ChainPolicyTL policy;
};
Trust* g_trust = nullptr;

std::string PkiFolder()
{
    if (const char* given = std::getenv("TARN_FUZZ_PKI"))
        return given;
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    path = path.substr(0, path.rfind('/'));  // <build>/fuzz
    return path.substr(0, path.rfind('/')) + "/testpki/file/current";
}

VelcorLib::X509Certificate LoadCertificate(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    if (der.empty()) {
        std::fprintf(stderr, "validate_basic: cannot read %s (make the PKI with scripts/fuzz)\n",
                     path.c_str());
        std::abort();
    }
    return VelcorLib::X509Certificate(der.data(), static_cast<long>(der.size()));
}

// Collects what a report prints.
class TextBuffer : public std::basic_streambuf<char16_t>
{
public:
    const std::u16string& Text() const { return m_text; }

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            m_text.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char16_t* s, std::streamsize n) override
    {
        m_text.append(s, static_cast<size_t>(n));
        return n;
    }

private:
    std::u16string m_text;
};

bool StartsWith(const std::u16string& text, size_t at, const std::u16string& prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

// One printed line: indentation in steps of two, then a block header or a
// field line of the reports.
bool IsReportLine(const std::u16string& line)
{
    size_t indent = 0;
    while (indent < line.size() && line[indent] == u' ')
        ++indent;
    if (indent % 2 != 0 || indent == line.size())
        return false;
    if (StartsWith(line, indent, u"> "))
        return true;
    if (line.compare(indent, std::u16string::npos, u"No Time Stamp Report") == 0)
        return true;
    static const char16_t* const kFields[] = {
        u"Signature standard: ",
        u"ValidationTime: ",
        u"Indication: ",
        u"SubIndication: ",
        u"Issue: ",
        u"FailureReason: ",
        u"ValidationPolicyOID: ",
        u"Best Signature Time: ",
        u"TimeStamp time: ",
    };
    for (const char16_t* field : kFields) {
        if (StartsWith(line, indent, field))
            return true;
    }
    return false;
}

void CheckReport(const VelcorLib::ValidationReport& report)
{
    TextBuffer buffer;
    std::basic_ostream<char16_t> os(&buffer);
    try {
        report.Print(os);
    } catch (...) {
        FUZZ_CHECK(!"Print threw");
    }
    const std::u16string& text = buffer.Text();
    FUZZ_CHECK(!text.empty() && text.back() == u'\n');
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(u'\n', start);
        FUZZ_CHECK(IsReportLine(text.substr(start, end - start)));
        start = end + 1;
    }
}

void Validate(VelcorLib::SignedCades& cades, uint64_t index)
{
    VelcorLib::ValidatorCades validator;
    validator.SetSignedCades(&cades);
    validator.SetSignatureIndex(index);
    validator.SetValidationTime(kValidationTime);
    validator.SetValidationPolicyOID(kValidationPolicyOID);
    validator.SetValidationProcessType(VelcorLib::ValidationProcess::vptBasicSignatureValidation);
    validator.SetSignatureStandard(VelcorLib::ValidationProcess::vptEN319122_1);
    validator.SetChainPolicy(&g_trust->policy);
    try {
        validator.Validate();
    } catch (const CryptException& e) {
        const int code = e.GetErrorNumber();
        FUZZ_CHECK(code == 115 || code == 102 || code == 163);
        ERR_clear_error();
        return;
    }
    const VelcorLib::ValidationReport* report = validator.GetValidationReport();
    FUZZ_CHECK(report != nullptr);
    CheckReport(*report);
    ERR_clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "UTC", 1);
    tzset();
    Velcor_Initialize(0);
    Velcor_InitializeLogging(fuzzkit::ReadingLogTable(), false);
    const std::string pki = PkiFolder();
    g_trust = new Trust;
    g_trust->anchors.AddCertificate(LoadCertificate(pki + "/certs/root.cert.der"));
    g_trust->tsu.AddCertificate(LoadCertificate(pki + "/certs/tsa.cert.der"));
    g_trust->policy.SetTrustStoreSig(&g_trust->anchors);
    g_trust->policy.SetTrustStoreTS(&g_trust->anchors);
    g_trust->policy.SetTSUStore(&g_trust->tsu);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelcorLib::SignedCades cades;
    try {
        cades.Decode(Bytes(data, size));
    } catch (const CryptException&) {
        ERR_clear_error();
        return 0;
    } catch (const MirvanLib::TspException&) {
        ERR_clear_error();
        return 0;
    }
    for (uint64_t i = 0; i < cades.GetSignerInfoCount() && i < 2; ++i)
        Validate(cades, i);
    ERR_clear_error();
    return 0;
}
