#pragma once
// A signed document as the verifying hosts read it: a detached signature's
// document hashed in pieces, each signer's algorithm in the same one
// reading, so that a large document is never held; an embedded
// signature's content compared with a named document piece by piece.
#include <brasko/TarnArray.h>
#include <brasko/TarnException.h>
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/SignedCms.h>
#include <velcor/VerifierCms.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/host_cli.h"
#include "common/host_io.h"

namespace example {

// The digest of the document at `path` under each signer's algorithm of
// `cms` (a detached signature decoded from `der`), for the library's
// digest path. `algorithmHolds(i, algorithm)` says whether everything else
// signer i checks over the content (its archive time stamps) takes the
// digest under `algorithm`. False, with `digests` untouched, where the
// digest path would not say what the whole content says, and the caller
// reads the document whole:
// - a signer without signed attributes (its signature covers the content
//   itself) or with a digest algorithm outside the library's table, or
//   one `algorithmHolds` refuses;
// - an empty document, which the library refuses as no content;
// - a digest that does not match a signer's: the content path reports the
//   mismatch in its own words (error 122), and only a failure pays for
//   reading the document whole.
// Throws HostFailure when the file cannot be read.
template <class AlgorithmHolds>
bool DigestsOfDocument(const std::string& path, const tarnstd::TarnArray<unsigned char>& der,
                       const VelcorLib::SignedCms& cms, AlgorithmHolds&& algorithmHolds,
                       std::vector<tarnstd::TarnArray<unsigned char>>& digests);

// As DigestsOfDocument, over `count` signers that `signerAt(i)` gives: a
// host that reads one object through several of its classes' signer
// lists names the list, where the virtual getters would give the most
// derived class's.
template <class SignerAt, class AlgorithmHolds>
bool DigestsOfSigners(const std::string& path, const tarnstd::TarnArray<unsigned char>& der,
                      size_t count, SignerAt&& signerAt, AlgorithmHolds&& algorithmHolds,
                      std::vector<tarnstd::TarnArray<unsigned char>>& digests)
{
    using VelcorLib::CryptHash;
    std::vector<CryptHash::cptHashAlgorithm> wanted(count);
    std::vector<std::unique_ptr<CryptHash>> hashes;
    for (size_t i = 0; i < count; ++i) {
        const VelcorLib::SignedCms::SignerInfo& signer = signerAt(i);
        if (signer.GetHashValue().GetSize() == 0)
            return false;
        try {
            wanted[i] = CryptHash::GetHashAlgorithmByNID(signer.GetHashAlgorithmNID());
        } catch (const tarnstd::TarnException&) {
            return false;
        }
        if (!algorithmHolds(i, wanted[i]))
            return false;
        bool have = false;
        for (const auto& hash : hashes)
            have = have || hash->GetHashAlgorithm() == wanted[i];
        if (!have)
            hashes.push_back(std::make_unique<CryptHash>(wanted[i]));
    }
    uint64_t size = 0;
    std::string why;
    if (!ReadPieces(
            path,
            [&](const char* data, size_t n) {
                for (const auto& hash : hashes)
                    hash->Update(reinterpret_cast<const unsigned char*>(data), n);
                size += n;
            },
            why))
        throw HostFailure{why};
    if (size == 0)
        return false;
    std::vector<tarnstd::TarnArray<unsigned char>> finished(hashes.size());
    for (size_t h = 0; h < hashes.size(); ++h)
        hashes[h]->Finish(finished[h]);
    std::vector<tarnstd::TarnArray<unsigned char>> out(count);
    for (size_t i = 0; i < count; ++i)
        for (size_t h = 0; h < hashes.size(); ++h)
            if (hashes[h]->GetHashAlgorithm() == wanted[i])
                out[i] = finished[h];
    // Each signer's digest looked at quietly on an object of its own, so
    // that the host's checks run on untouched signers.
    VelcorLib::SignedCms probe;
    probe.Decode(der);
    VelcorLib::VerifierCms verifier;
    verifier.SetVerifyOption(VelcorLib::VerifierCms::cptVerifyNone);
    for (size_t i = 0; i < count && i < probe.GetSignerInfoCount(); ++i) {
        try {
            probe.GetSignerInfo(i)->VerifyDigest(verifier, out[i],
                                                 VelcorLib::SignedCms::cptCmsSigned);
        } catch (const VelcorLib::CryptException& e) {
            if (e.GetErrorNumber() == 122 || e.GetErrorNumber() == 136)
                return false;
        }
    }
    digests.swap(out);
    return true;
}

template <class AlgorithmHolds>
bool DigestsOfDocument(const std::string& path, const tarnstd::TarnArray<unsigned char>& der,
                       const VelcorLib::SignedCms& cms, AlgorithmHolds&& algorithmHolds,
                       std::vector<tarnstd::TarnArray<unsigned char>>& digests)
{
    return DigestsOfSigners(
        path, der, cms.GetSignerInfoCount(),
        [&cms](size_t i) -> const VelcorLib::SignedCms::SignerInfo& {
            return *cms.GetSignerInfo(i);
        },
        std::forward<AlgorithmHolds>(algorithmHolds), digests);
}

// Whether the document at `path` is byte for byte `carried` (an embedded
// signature's content), read piece by piece beside it. Throws HostFailure
// when the file cannot be read.
inline bool SameAsCarried(const std::string& path, const tarnstd::TarnArray<unsigned char>& carried)
{
    size_t at = 0;
    bool same = true;
    std::string why;
    if (!ReadPieces(
            path,
            [&](const char* data, size_t n) {
                same = same && n <= carried.GetSize() - at &&
                       std::memcmp(carried.GetData() + at, data, n) == 0;
                if (same)
                    at += n;
            },
            why))
        throw HostFailure{why};
    return same && at == carried.GetSize();
}

}  // namespace example
