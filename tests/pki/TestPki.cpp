#include "pki/TestPki.h"

#include "pki/MiniJson.h"

#include <climits>
#include <cstdlib>
#include <stdexcept>

#ifndef TARN_TESTPKI_MANIFEST
#error "TARN_TESTPKI_MANIFEST names the manifest of the test_pki fixture"
#endif

namespace tarntest {

namespace {

template <class Map>
const typename Map::mapped_type& Lookup(const Map& map, std::string_view key, const char* what)
{
    auto it = map.find(key);
    if (it == map.end())
        throw std::out_of_range("test PKI: no " + std::string(what) + " \"" + std::string(key) +
                                "\" in the manifest (see tests/pki/README.md)");
    return it->second;
}

std::string RealDir(const std::string& manifestPath)
{
    // The fixture's folder is a symbolic link that a later generation may
    // repoint; resolving it once keeps every path of this process in one
    // generation.
    char buf[PATH_MAX];
    if (!realpath(manifestPath.c_str(), buf))
        throw std::runtime_error("test PKI: no manifest at " + manifestPath +
                                 "; run the tests through ctest (fixture test_pki) or run "
                                 "`ctest -R testpki.generate` first");
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

}  // namespace

TestPki TestPki::Load(const std::string& manifestPath)
{
    TestPki pki;
    pki.m_dir = RealDir(manifestPath);
    JsonValue doc = JsonValue::Parse(ReadTextFile(pki.m_dir + "/manifest.json"));
    if (doc.At("version").AsInt() != 1)
        throw std::runtime_error("test PKI: unknown manifest version in " + manifestPath);
    pki.m_front = doc.At("front").AsString();
    pki.m_generated = doc.At("generated").AsInt();
    for (const auto& [k, v] : doc.At("files").AsObject())
        pki.m_files[k] = pki.m_dir + "/" + v.AsString();
    for (const auto& [k, v] : doc.At("passwords").AsObject())
        pki.m_passwords[k] = v.AsString();
    for (const auto& [k, v] : doc.At("times").AsObject())
        pki.m_times[k] = v.AsInt();
    for (const auto& [k, v] : doc.At("urls").AsObject())
        pki.m_urls[k] = v.AsString();
    for (const auto& [k, v] : doc.At("certs").AsObject()) {
        TestCert c;
        c.serialHex = v.At("serial").AsString();
        c.subject = v.At("subject").AsString();
        c.notBefore = v.At("not_before").AsInt();
        c.notAfter = v.At("not_after").AsInt();
        c.issuer = v.At("issuer").AsString();
        pki.m_certs[k] = c;
    }
    return pki;
}

const TestPki& TestPki::ForThisRun()
{
    static const TestPki pki = Load(TARN_TESTPKI_MANIFEST);
    return pki;
}

bool TestPki::Has(std::string_view role) const
{
    return m_files.find(role) != m_files.end();
}

std::string TestPki::Path(std::string_view role) const
{
    return Lookup(m_files, role, "file role");
}

std::vector<unsigned char> TestPki::Bytes(std::string_view role) const
{
    std::string t = ReadTextFile(Path(role));
    return std::vector<unsigned char>(t.begin(), t.end());
}

std::string TestPki::Text(std::string_view role) const
{
    return ReadTextFile(Path(role));
}

std::string TestPki::Password(std::string_view role) const
{
    return Lookup(m_passwords, role, "password for role");
}

const TestCert& TestPki::Cert(std::string_view name) const
{
    return Lookup(m_certs, name, "certificate");
}

int64_t TestPki::Time(std::string_view name) const
{
    return Lookup(m_times, name, "time");
}

std::string TestPki::Url(std::string_view name) const
{
    return Lookup(m_urls, name, "URL");
}

std::vector<std::string> TestPki::Roles() const
{
    std::vector<std::string> r;
    for (const auto& [k, v] : m_files)
        r.push_back(k);
    return r;
}

}  // namespace tarntest
