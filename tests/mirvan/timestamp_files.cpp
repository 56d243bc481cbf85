#include "timestamp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "certificate_files.h"
#include "common/tools.h"

namespace tstest {

namespace {

std::string Field(const std::string& text, const std::string& label)
{
    std::smatch m;
    std::regex line("(^|\n)" + label + ": ([^\n]*)");
    return std::regex_search(text, m, line) ? m[2].str() : "";
}

std::string NoteValue(const std::string& notes, const std::string& key)
{
    std::smatch m;
    std::regex value(key + "=([^ ;]+)");
    return std::regex_search(notes, m, value) ? m[1].str() : "";
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// "0x02" -> "02"
std::string NoPrefix(const std::string& s)
{
    return s.rfind("0x", 0) == 0 ? s.substr(2) : s;
}

}  // namespace

std::string TokenPath(const std::string& name)
{
    return std::string(TARN_TSTOKEN_DIR) + "/" + name;
}

std::vector<unsigned char> TokenBytes(const std::string& name)
{
    const std::string bytes = tarntest::ReadFile(TokenPath(name));
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

MirvanLib::TspArray<unsigned char> ArrayOf(const std::vector<unsigned char>& bytes)
{
    return MirvanLib::TspArray<unsigned char>(bytes.data(), bytes.size());
}

MirvanLib::TspArray<unsigned char> TokenArray(const std::string& name)
{
    return ArrayOf(TokenBytes(name));
}

std::string Hex(const unsigned char* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

std::string DataHashHex()
{
    std::string hex = tarntest::ReadFile(TokenPath("data.sha256"));
    return hex.substr(0, 64);
}

std::vector<unsigned char> DataHash()
{
    const std::string hex = DataHashHex();
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

ToolTstInfo AskTool(const std::string& path, bool tokenOnly)
{
    const std::string text = tarntest::RunTool("openssl ts -reply -in '" + path + "'" +
                                               (tokenOnly ? " -token_in" : "") + " -text");
    ToolTstInfo info;
    info.policy = Field(text, "Policy OID");
    info.serialHex = Upper(NoPrefix(Field(text, "Serial number")));
    info.nonceHex = Field(text, "Nonce");
    info.nonceHex = info.nonceHex == "unspecified" ? "" : Upper(NoPrefix(info.nonceHex));
    info.genTime = Field(text, "Time stamp");
    // "Message data:" is followed by hex dump lines "    0000 - 12 34 ...".
    std::smatch m;
    std::string rest = text.substr(text.find("Message data:"));
    std::regex dumpLine("\n    [0-9a-f]{4} - ([^\n]*)");
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), dumpLine);
         it != std::sregex_iterator(); ++it) {
        std::string bytes = (*it)[1].str().substr(0, 48);
        for (char c : bytes)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                info.imprintHex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return info;
}

std::vector<InteropToken> InteropTokens()
{
    std::vector<InteropToken> out;
    if (!certtest::HaveInterop())
        return out;
    std::ifstream manifest(certtest::Interop("MANIFEST.tsv"));
    std::string line;
    std::getline(manifest, line);  // header
    while (std::getline(manifest, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        std::string cell;
        while (std::getline(row, cell, '\t'))
            cells.push_back(cell);
        if (cells.size() < 13 || cells[1] != "tst")
            continue;
        InteropToken t;
        t.path = cells[0];
        t.verifies = cells[10] == "pass";
        t.policy = NoteValue(cells[12], "policy");
        t.serialHex = Upper(NoteValue(cells[12], "serial").substr(2));
        t.imprintHex = NoteValue(cells[12], "imprint");
        out.push_back(t);
    }
    return out;
}

ClaimedSize::ClaimedSize(MirvanLib::TspArray<unsigned char>& array, size_t size)
    : m_array(array), m_real(array.GetSize())
{
    Write(size);
    EXPECT_EQ(size, m_array.GetSize()) << "the size field is not where the layout puts it";
}

ClaimedSize::~ClaimedSize()
{
    Write(m_real);
}

void ClaimedSize::Write(size_t size)
{
    std::memcpy(reinterpret_cast<char*>(&m_array) + sizeof(void*), &size, sizeof size);
}

std::vector<unsigned char> SignatureTokenBytes(const std::string& path, int signer,
                                               const char* attributeOid)
{
    const std::string der = tarntest::ReadFile(path);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), &CMS_ContentInfo_free);
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj(attributeOid, 1),
                                                                  &ASN1_OBJECT_free);
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    CMS_SignerInfo* si = signers ? sk_CMS_SignerInfo_value(signers, signer) : nullptr;
    const int index = si && oid ? CMS_unsigned_get_attr_by_OBJ(si, oid.get(), -1) : -1;
    const ASN1_TYPE* value =
        index >= 0 ? X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, index), 0) : nullptr;
    if (!value || (value->type != V_ASN1_SEQUENCE && value->type != V_ASN1_OCTET_STRING))
        return {};
    const ASN1_STRING* bytes = value->value.asn1_string;
    const unsigned char* data = ASN1_STRING_get0_data(bytes);
    return std::vector<unsigned char>(data, data + ASN1_STRING_length(bytes));
}

}  // namespace tstest
