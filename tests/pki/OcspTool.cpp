#include "pki/OcspTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "common/tools.h"

namespace tarntest {

namespace {

std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `command` through the shell; a failure fails the calling test with
// the tool's own words.
void RunQuoted(const std::string& command)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(nullptr, pipe) << command;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(0, status) << command << "\n" << out;
}

std::string TempPath(const std::string& name)
{
    static int counter = 0;
    return WriteTempFile(name + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter),
                         "");
}

}  // namespace

std::string MakeResponse(const TestPki& pki, const std::string& requestDer, const Responder& r)
{
    const std::string request = TempPath("ocsp-req");
    {
        std::ofstream out(request, std::ios::binary);
        out << requestDer;
    }
    const std::string response = request + ".resp";
    std::string command;
    if (!r.fakeTime.empty())
        command = Quote(TARN_FAKED_SCRIPT) + " " + Quote(r.fakeTime) + " ";
    const std::string index = r.index.empty() ? pki.Path("ocsp." + r.ca + ".index") : r.index;
    command += "openssl ocsp -index " + Quote(index) + " -CA " +
               Quote(pki.Path(r.ca + ".cert.pem")) + " -rsigner " +
               Quote(pki.Path(r.signer + ".cert.pem")) + " -rkey " +
               Quote(pki.Path(r.signer + ".key.pem")) + " -reqin " + Quote(request) + " -respout " +
               Quote(response);
    for (const std::string& a : r.args)
        command += " " + Quote(a);
    RunQuoted(command);
    const std::string der = ReadFile(response);
    std::remove(request.c_str());
    std::remove(response.c_str());
    return der;
}

std::string MakeRequest(const TestPki& pki, const std::string& cert, const std::string& issuer,
                        const std::vector<std::string>& args)
{
    const std::string out = TempPath("ocsp-ref");
    std::string command = "openssl ocsp -issuer " + Quote(pki.Path(issuer + ".cert.pem"));
    for (const std::string& a : args)
        command += " " + Quote(a);
    command += " -cert " + Quote(pki.Path(cert + ".cert.pem")) + " -reqout " + Quote(out);
    RunQuoted(command);
    const std::string der = ReadFile(out);
    std::remove(out.c_str());
    return der;
}

}  // namespace tarntest
