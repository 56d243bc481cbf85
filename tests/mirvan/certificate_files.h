#pragma once
// Where the certificate tests find their files, and what the openssl tool
// says about a certificate (the oracle every parsed field is held against).
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/printers.h"

namespace certtest {

// Files of the test PKI by role, of the edge fixture and of the real-world
// samples (read in place).
std::string Pki(const std::string& role);
std::string Edge(const std::string& file);
std::string Interop(const std::string& path);
// False when the build found no real-world samples.
bool HaveInterop();

// PEM files go through ImportPEM, the rest through Import.
MirvanLib::TspCertificate Load(const std::string& path);

struct ToolView
{
    unsigned long version = 0;
    std::string serialHex;  // upper case, as `openssl x509 -serial`
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    std::string signatureAlgorithm;
    std::string subjectKeyId;    // lower-case hex, "" when absent
    std::string authorityKeyId;  // lower-case hex of keyIdentifier, "" when absent
    std::string subject;         // display text as our printer writes it
    std::string issuer;
};
ToolView AskTool(const std::string& path);

// The number (and detail, null as "(null)") a call throws, or nullopt.
template <class F>
std::optional<int> NumberOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const MirvanLib::TspException& e) {
        if (detail)
            *detail = e.GetErrorMessage() ? tarntest::ToUtf8(e.GetErrorMessage()) : "(null)";
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

inline std::string Utf8(const MirvanLib::StlStringW& s)
{
    return tarntest::ToUtf8(s.c_str());
}

}  // namespace certtest
