// One identifier of the signing-certificate attribute.
#include <velcor/SigningCertificate.h>

#include <utility>

namespace VelcorLib {

namespace {

// Big-endian content octets of a non-negative value, minimal as DER has it.
tarnstd::TarnArray<unsigned char> ContentOf(unsigned long value)
{
    // One octet more than the value needs, for a possible leading zero.
    unsigned char octets[sizeof(unsigned long) + 1];
    size_t n = 0;
    // Fills the buffer from its end, lowest octet first: 0x1234 leaves 12 34 with n = 2.
    for (unsigned long v = value; v != 0; v >>= 8)
        octets[sizeof octets - 1 - n++] = static_cast<unsigned char>(v & 0xFF);
    // n is at least 1 here, as SetSerial passes only non-zero values. For 128 the top octet is 80,
    // so the result becomes 00 80.
    if (octets[sizeof octets - n] & 0x80)
        octets[sizeof octets - 1 - n++] = 0;  // keeps the value positive
    return tarnstd::TarnArray<unsigned char>(octets + sizeof octets - n, n);
}

}  // namespace

SigningCertificate::SigningCertificate(unsigned long serial) : m_pSerial(nullptr)
{
    SetSerial(serial);
}

// Each copy gets its own allocated serial, since the destructor deletes it.
SigningCertificate::SigningCertificate(const SigningCertificate& other)
    : m_strHashAlgorithm(other.m_strHashAlgorithm), m_aHash(other.m_aHash),
      m_pSerial(other.m_pSerial ? new unsigned long(*other.m_pSerial) : nullptr),
      m_aSerialBytes(other.m_aSerialBytes)
{}

SigningCertificate& SigningCertificate::operator=(const SigningCertificate& other)
{
    if (this != &other) {
        SigningCertificate copy(other);
        m_strHashAlgorithm = copy.m_strHashAlgorithm;
        m_aHash = copy.m_aHash;
        m_aSerialBytes = copy.m_aSerialBytes;
        // The old serial moves into copy, whose destructor frees it.
        std::swap(m_pSerial, copy.m_pSerial);
    }
    return *this;
}

SigningCertificate::~SigningCertificate()
{
    delete m_pSerial;
}

int SigningCertificate::operator==(const SigningCertificate& other) const
{
    // Two identifiers without a serial compare unequal; the hashes play no part.
    return m_pSerial && other.m_pSerial && m_aSerialBytes == other.m_aSerialBytes ? 1 : 0;
}

void SigningCertificate::SetSerial(const unsigned long& serial)
{
    SetSerialBytes(serial ? ContentOf(serial) : tarnstd::TarnArray<unsigned char>(), serial);
}

void SigningCertificate::SetSerialBytes(const tarnstd::TarnArray<unsigned char>& content,
                                        unsigned long value)
{
    // Copy and allocation come before the delete: if either throws, the old serial survives, and
    // content may refer to this object's own array.
    tarnstd::TarnArray<unsigned char> bytes(content);
    unsigned long* serial = content.GetSize() ? new unsigned long(value) : nullptr;
    delete m_pSerial;
    m_pSerial = serial;
    m_aSerialBytes = bytes;
}

}  // namespace VelcorLib
