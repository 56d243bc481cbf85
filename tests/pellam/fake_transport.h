#pragma once
// An HttpClient of pellam's family that answers from a function and
// records what it was asked, for the CRL clients' tests without a network.
#include <pellam/CrlException.h>
#include <pellam/HttpClient.h>

#include <functional>
#include <string>
#include <vector>

#include "common/printers.h"

namespace pellamtest {

class FakeTransport : public PellamLib::HttpClient
{
public:
    struct Request
    {
        std::string method;  // "GET", "POST"
        std::string url;
        std::string body;
        std::string queryType;  // the content types set at the time
        std::string replyType;
    };
    // The reply body for a request; may throw CrlException as a transport
    // does.
    std::function<std::string(const Request&)> answer = [](const Request&) { return ""; };
    std::vector<Request> requests;

    tarnstd::TarnArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                           unsigned int length) override
    {
        return Take("POST", url, std::string(reinterpret_cast<const char*>(data), length));
    }
    tarnstd::TarnArray<unsigned char> Post(const tarnstd::TarnStringW& url,
                                           const tarnstd::TarnArray<unsigned char>& data) override
    {
        return Post(url.c_str(), data.GetData(), static_cast<unsigned int>(data.GetSize()));
    }
    tarnstd::TarnArray<unsigned char> Get(const char16_t* url) override
    {
        return Take("GET", url, "");
    }

private:
    tarnstd::TarnArray<unsigned char> Take(const char* method, const char16_t* url,
                                           const std::string& body)
    {
        requests.push_back({method, tarntest::ToUtf8(url), body,
                            tarntest::ToUtf8(GetContentTypeQuery().c_str()),
                            tarntest::ToUtf8(GetContentTypeReply().c_str())});
        m_nStatusCode = 200;
        const std::string reply = answer(requests.back());
        return tarnstd::TarnArray<unsigned char>(
            reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    }
};

}  // namespace pellamtest
