#include "certificate_files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "common/tools.h"
#include "pki/TestPki.h"

namespace certtest {

std::string Pki(const std::string& role)
{
    return tarntest::TestPki::ForThisRun().Path(role);
}

std::string Edge(const std::string& file)
{
    return std::string(TARN_EDGE_DIR) + "/" + file;
}

bool HaveInterop()
{
    return TARN_INTEROP_DIR[0] != '\0';
}

std::string Interop(const std::string& path)
{
    return std::string(TARN_INTEROP_DIR) + "/" + path;
}

MirvanLib::TspCertificate Load(const std::string& path)
{
    const std::string bytes = tarntest::ReadFile(path);
    if (bytes.find("-----BEGIN") != std::string::npos)
        return MirvanLib::TspCertificate(bytes.c_str());
    return MirvanLib::TspCertificate(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<long>(bytes.size()));
}

namespace {

std::string After(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

// The line after a heading, trimmed, colons removed, lower case.
std::string HexAfter(const std::string& text, const std::string& heading)
{
    const size_t at = text.find(heading);
    if (at == std::string::npos)
        return std::string();
    const size_t start = text.find('\n', at) + 1;
    std::string line = text.substr(start, text.find('\n', start) - start);
    std::string hex;
    size_t i = line.find_first_not_of(' ');
    if (line.compare(i, 6, "keyid:") == 0)
        i += 6;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c != ':')
            return std::string();  // not a key identifier (DirName:, serial:)
    }
    return hex;
}

int64_t Iso(const std::string& text)  // "2020-01-01 00:00:00Z"
{
    std::tm tm{};
    EXPECT_EQ(6, std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon,
                             &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec))
        << text;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm));
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

}  // namespace

ToolView AskTool(const std::string& path)
{
    // One run: the text, then the lines the options ask for, in order.
    const std::string text = tarntest::RunTool(
        "openssl x509 -in '" + path +
        "' -noout -text -certopt no_pubkey,no_sigdump -serial -startdate -enddate"
        " -dateopt iso_8601 -subject -issuer -nameopt sep_comma_plus,dump_unknown,utf8,-esc_msb");
    ToolView view;
    unsigned long shown = 0;
    std::sscanf(After(text, "Version: ").c_str(), "%lu (0x%lx)", &shown, &view.version);
    view.signatureAlgorithm = Trimmed(After(text, "Signature Algorithm: "));
    view.subjectKeyId = HexAfter(text, "X509v3 Subject Key Identifier:");
    view.authorityKeyId = HexAfter(text, "X509v3 Authority Key Identifier:");
    view.serialHex = Trimmed(After(text, "\nserial="));
    view.notBefore = Iso(After(text, "\nnotBefore="));
    view.notAfter = Iso(After(text, "\nnotAfter="));
    view.subject = Trimmed(After(text, "\nsubject="));
    view.issuer = Trimmed(After(text, "\nissuer="));
    return view;
}

}  // namespace certtest
