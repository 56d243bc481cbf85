#pragma once
// Running BouncyCastle's CMS verifier (tests/java/CmsCheck.java, the second
// verifier beside `openssl cms -verify`) from a C++ test.
//
// CMake: include(${PROJECT_SOURCE_DIR}/tests/java/bc_check.cmake) once, then
// tarn_bc_check(<test target>) gives the target the program's path and the
// class path of Debian's BouncyCastle jars (scripts/deps installs
// libbcpkix-java and the JDK).
//
// Every run starts a JVM that compiles the program (a few seconds): batch
// many signatures into one BcVerifyBatch call.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef TARN_BC_CHECK_SOURCE
#error "tarn_bc_check(<target>) defines TARN_BC_CHECK_SOURCE and TARN_BC_CLASSPATH"
#endif

namespace tarntest {

struct BcRun
{
    int status = -1;     // 0 every signer verifies, 1 one does not, 2 bad input
    std::string output;  // one line per signer: "signer <i> <subject>: OK" or "...: FAIL ..."
};

// Whether java and the three jars are there.
inline bool BcCheckAvailable()
{
    const std::string cp = TARN_BC_CLASSPATH;
    size_t start = 0;
    while (start <= cp.size()) {
        size_t end = cp.find(':', start);
        if (end == std::string::npos)
            end = cp.size();
        if (access(cp.substr(start, end - start).c_str(), R_OK) != 0)
            return false;
        start = end + 1;
    }
    return std::system("command -v java >/dev/null 2>&1") == 0;
}

// `java CmsCheck.java <arguments>` (arguments are passed to the shell as
// they are: quote paths with blanks), its exit status and its output.
inline BcRun BcCheck(const std::string& arguments)
{
    BcRun run;
    const std::string command = std::string("java -cp '") + TARN_BC_CLASSPATH + "' '" +
                                TARN_BC_CHECK_SOURCE + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Every signer of the DER signature at `sig`; `content` names the detached
// content, `certsPem` certificates to find signers by when the signature
// leaves them out (either may be empty).
inline BcRun BcVerify(const std::string& sig, const std::string& content = "",
                      const std::string& certsPem = "")
{
    std::string args = "verify ";
    if (!certsPem.empty())
        args += "--certs '" + certsPem + "' ";
    args += "'" + sig + "'";
    if (!content.empty())
        args += " '" + content + "'";
    return BcCheck(args);
}

// The same for each line of the file `list` ("SIG" or "SIG<TAB>CONTENT");
// each output line starts with its SIG.
inline BcRun BcVerifyBatch(const std::string& list, const std::string& certsPem = "")
{
    std::string args = "verify-batch ";
    if (!certsPem.empty())
        args += "--certs '" + certsPem + "' ";
    return BcCheck(args + "'" + list + "'");
}

}  // namespace tarntest
