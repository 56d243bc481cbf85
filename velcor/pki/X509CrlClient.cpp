#include <velcor/X509CrlClient.h>

namespace VelcorLib {

X509CrlClient::X509CrlClient() {}

X509CrlClient::X509CrlClient(const X509CrlClient&) {}

X509CrlClient& X509CrlClient::operator=(const X509CrlClient&)
{
    return *this;
}

X509CrlClient::~X509CrlClient() {}

}  // namespace VelcorLib
