#pragma once
// Where the time-stamp tests find their tokens and replies (the ts_tokens
// fixture, made by make-tokens.sh, and the real-world samples), and what
// the openssl tool says about them.
#include <mirvan/TspArray.h>

#include <string>
#include <vector>

namespace tstest {

// Path and bytes of a file of the ts_tokens fixture ("real.token.der").
std::string TokenPath(const std::string& name);
std::vector<unsigned char> TokenBytes(const std::string& name);
MirvanLib::TspArray<unsigned char> TokenArray(const std::string& name);
MirvanLib::TspArray<unsigned char> ArrayOf(const std::vector<unsigned char>& bytes);
// SHA-256 of the fixture's data file, the imprint of every fixture token.
std::vector<unsigned char> DataHash();
std::string DataHashHex();  // lower case

// Fields of a TSTInfo as `openssl ts -reply -in X -text` (or with
// -token_in) prints them.
struct ToolTstInfo
{
    std::string policy;      // as printed: OpenSSL's configured names map back
    std::string serialHex;   // upper case, without "0x"
    std::string nonceHex;    // "" when "unspecified"
    std::string genTime;     // "Dec 17 01:15:00.5 2026 GMT"
    std::string imprintHex;  // upper case
};
ToolTstInfo AskTool(const std::string& path, bool tokenOnly);

// Rows of the real-world samples' manifest with kind "tst": the path, the
// verdict of `openssl cms -verify -noverify`, and the notes' policy,
// serial (upper-case hex) and imprint (lower-case hex).
struct InteropToken
{
    std::string path;
    bool verifies = false;
    std::string policy;
    std::string serialHex;
    std::string imprintHex;
};
std::vector<InteropToken> InteropTokens();  // empty without the samples

// The time-stamp token a real-world signature carries in an unsigned
// attribute (`attributeOid`, numeric) of its `signer`-th SignerInfo, as
// carried: the attribute value's ContentInfo, or the content of an OCTET
// STRING some signers wrap it in. Empty when there is none.
std::vector<unsigned char> SignatureTokenBytes(const std::string& path, int signer,
                                               const char* attributeOid);

// Makes `array` claim `size` bytes while the object lives, by writing the
// size field in place (the layout velcor reads: vtable pointer, size,
// data), and puts the real size back at the end. For calls that refuse a
// size before they read a byte: a 4 GiB array needs no 4 GiB of memory.
class ClaimedSize
{
public:
    ClaimedSize(MirvanLib::TspArray<unsigned char>& array, size_t size);
    ~ClaimedSize();
    ClaimedSize(const ClaimedSize&) = delete;
    ClaimedSize& operator=(const ClaimedSize&) = delete;

private:
    void Write(size_t size);

    MirvanLib::TspArray<unsigned char>& m_array;
    size_t m_real;
};

// The bytes as lower-case hex.
std::string Hex(const unsigned char* data, size_t size);

}  // namespace tstest
