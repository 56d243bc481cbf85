/*
 * Turns test text into the library's arrays and strings and back, and loads certificates from the
 * PKI's PEM files. MemoryTransport builds on these: its array form of Post hands over to the
 * pointer form. That one records the request, then wraps in Bytes whatever the test's callable
 * answers.
 */
#include "dostel_test_util.h"

#include <gtest/gtest.h>

#include "common/tools.h"

namespace dosteltest {

OcspArray<unsigned char> Bytes(const std::string& text)
{
    return OcspArray<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                    text.size());
}

std::string Text(const OcspArray<unsigned char>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

StlStringW W(const std::string& utf8)
{
    return StlStringW(tarntest::ToUtf16(utf8).c_str());
}

std::string Hex(const unsigned char* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // High half first, two digits a byte: 0x0a gives "0a".
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

OcspCertificate Cert(const tarntest::TestPki& pki, const std::string& name)
{
    return OcspCertificate(tarntest::ReadFile(pki.Path(name + ".cert.pem")).c_str());
}

OcspVector<OcspCertificate> Certs(const tarntest::TestPki& pki,
                                  const std::vector<std::string>& names)
{
    OcspVector<OcspCertificate> out;
    // An empty name puts a default-made certificate in its place, so {"root", ""} gives two
    // entries.
    for (const std::string& name : names)
        out.Add(name.empty() ? OcspCertificate() : Cert(pki, name));
    return out;
}

OcspArray<unsigned char> MemoryTransport::Post(const char16_t* url, const unsigned char* data,
                                               unsigned int length)
{
    const std::string request(reinterpret_cast<const char*>(data), length);
    // Recorded before the answer is made, so a callable that throws still leaves its request and
    // URL.
    requests.push_back(request);
    urls.push_back(url ? url : u"");
    return Bytes(m_answer(request));
}

OcspArray<unsigned char> MemoryTransport::Post(const StlStringW& url,
                                               const OcspArray<unsigned char>& data)
{
    return Post(url.c_str(), data.GetData(), static_cast<unsigned int>(data.GetSize()));
}

}  // namespace dosteltest
