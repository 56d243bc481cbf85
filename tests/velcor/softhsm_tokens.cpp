#include "softhsm_tokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/tools.h"
#include "pki/TestPki.h"

#ifndef TARN_SOFTHSM2_MODULE
#error "TARN_SOFTHSM2_MODULE must name SoftHSM2's module"
#endif

namespace velcortest {

namespace fs = std::filesystem;

SoftHsmTokens::SoftHsmTokens(const std::string& name)
{
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("softhsm-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tokens");
    m_dir = dir.string();
    m_conf = (dir / "softhsm2.conf").string();
    std::ofstream(m_conf) << "directories.tokendir = " << (dir / "tokens").string() << "\n"
                          << "objectstore.backend = file\n"
                          << "log.level = ERROR\n"
                          << "slots.removable = false\n";
    setenv("SOFTHSM2_CONF", m_conf.c_str(), 1);
}

SoftHsmTokens::~SoftHsmTokens()
{
    std::error_code ignored;  // a folder left behind is only clutter
    fs::remove_all(m_dir, ignored);
}

std::string SoftHsmTokens::Tool(const std::string& command) const
{
    return tarntest::RunTool("SOFTHSM2_CONF='" + m_conf + "' " + command + " 2>&1");
}

unsigned long SoftHsmTokens::AddToken(const std::string& label)
{
    const std::string out = Tool("softhsm2-util --init-token --free --label '" + label +
                                 "' --so-pin " + kSoPin + " --pin " + kUserPin);
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("reassigned to slot ([0-9]+)"))) {
        ADD_FAILURE() << "no slot id in: " << out;
        return 0;
    }
    return std::stoul(m[1]);
}

void SoftHsmTokens::ImportKey(unsigned long slot, const std::string& keyRole,
                              const std::string& idHex)
{
    const std::string key = tarntest::TestPki::ForThisRun().Path(keyRole + ".key.pem");
    Tool("softhsm2-util --import '" + key + "' --slot " + std::to_string(slot) + " --label k" +
         idHex + " --id " + idHex + " --pin " + kUserPin);
}

void SoftHsmTokens::WriteCertificate(unsigned long slot, const std::string& derPath,
                                     const std::string& idHex, const std::string& label)
{
    Tool(std::string("pkcs11-tool --module '") + TARN_SOFTHSM2_MODULE + "' --slot " +
         std::to_string(slot) + " --write-object '" + derPath + "' --type cert --id " + idHex +
         " --label '" + label + "' --login --pin " + kUserPin);
}

std::vector<std::string> SoftHsmTokens::ListCertificates(unsigned long slot)
{
    // pkcs11-tool names each certificate object's label; the values are
    // read back one by one by label.
    const std::string list = Tool(std::string("pkcs11-tool --module '") + TARN_SOFTHSM2_MODULE +
                                  "' --slot " + std::to_string(slot) +
                                  " --list-objects --type cert");
    std::vector<std::string> out;
    std::istringstream lines(list);
    std::string line;
    const std::regex labelLine("^\\s*label:\\s*(.*?)\\s*$");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, labelLine))
            continue;
        const std::string der = m_dir + "/read-" + std::to_string(out.size()) + ".der";
        Tool(std::string("pkcs11-tool --module '") + TARN_SOFTHSM2_MODULE + "' --slot " +
             std::to_string(slot) + " --read-object --type cert --label '" + m[1].str() +
             "' -o '" + der + "'");
        const std::string bytes = tarntest::ReadFile(der);
        std::string hex;
        static const char digits[] = "0123456789abcdef";
        for (unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        out.push_back(hex);
    }
    return out;
}

std::string CertificateDer(const std::string& role)
{
    return tarntest::TestPki::ForThisRun().Path(role + ".cert.der");
}

}  // namespace velcortest
