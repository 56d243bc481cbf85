#pragma once
// Certificates in the forms users have them: PEM (one or several blocks,
// with text around them, as `openssl x509` and bundles write them) or one
// DER certificate (as Windows exports and `-outform DER` write it), told
// apart by the content, never by the file's name.
#include <string>

#include "common/host_cli.h"
#include "common/host_io.h"
#include "common/host_text.h"

namespace example {

// Whether `bytes` are DER (or BER): the certificates, CRLs and signatures
// the hosts read are each a SEQUENCE, whose tag 0x30 is the first byte.
// PEM text starts with its armour or with words before it, and a text
// that starts with the digit "0" is the one case read the other way.
inline bool IsDerSequence(const unsigned char* data, size_t size)
{
    return size > 0 && data[0] == 0x30;
}

// Calls add(Certificate) for the certificate of a DER file, or for every
// PEM certificate block of a text file, in order. `Certificate` is one of
// the libraries' certificate classes: each reads PEM through its text
// constructor and DER through its (bytes, size) one, and throws its own
// exception for a certificate it cannot decode, which passes through.
// Throws HostFailure when the file cannot be read or holds neither.
template <class Certificate, class Add>
void ReadCertificateFile(const std::string& path, Add&& add)
{
    std::string bytes, why;
    if (!ReadFile(path, bytes, why))
        throw HostFailure{why};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (IsDerSequence(data, bytes.size())) {
        add(Certificate(data, static_cast<long>(bytes.size())));
        return;
    }
    const std::vector<std::string> blocks = PemCertificates(bytes);
    if (blocks.empty())
        throw HostFailure{"holds no certificate, PEM or DER"};
    for (const std::string& block : blocks)
        add(Certificate(block.c_str()));
}

}  // namespace example
