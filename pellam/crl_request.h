#pragma once
// The request object of one CRL exchange: each concrete client makes one
// of its own kind on its stack for one exchange. Internal; never exported.
#include <brasko/TarnArray.h>
#include <pellam/CrlClient.h>

namespace PellamLib {

// Slots: destructor, CreateRequest, DecodeResponse.
class __attribute__((visibility("hidden"))) CrlClient::CrlRequest
{
public:
    CrlRequest() = default;
    CrlRequest(const CrlRequest&) = delete;
    CrlRequest& operator=(const CrlRequest&) = delete;
    virtual ~CrlRequest();

    // The request body for `client` into `body`.
    virtual void CreateRequest(CrlClient* client, tarnstd::TarnArray<unsigned char>& body) = 0;
    // Resets `response`, then fills it from the reply body.
    virtual void DecodeResponse(const tarnstd::TarnArray<unsigned char>& reply,
                                CrlResponse& response) = 0;
};

}  // namespace PellamLib
