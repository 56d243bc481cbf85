#pragma once

// One byte edit of a signed attribute that OpenSSL's reader lets through.

#include <gtest/gtest.h>

#include <string>

namespace tarntest {

// The content octets of id-messageDigest (1.2.840.113549.1.9.4).
inline const std::string kMessageDigestOid{"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 9};

// `der` with the values SET of the first attribute of type `oid` (the
// OID's content octets, under 128) tagged primitive: its 0x31 made 0x11.
// OpenSSL's reader takes such a SET and writes 0x31 back when it hashes
// the signed attributes, so its signature check passes over bytes the
// signature does not cover. An OID not followed by a SET fails the
// calling test.
inline std::string PrimitiveAttributeSet(std::string der, const std::string& oid)
{
    const std::string needle = std::string("\x06") + static_cast<char>(oid.size()) + oid;
    const size_t at = der.find(needle);
    const size_t set = at == std::string::npos ? der.size() : at + needle.size();
    if (set >= der.size() || der[set] != '\x31') {
        ADD_FAILURE() << "no attribute of the type followed by a SET";
        return der;
    }
    der[set] = '\x11';
    return der;
}

}  // namespace tarntest
