#include "softhsm_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/tools.h"
#include "pki/TestPki.h"

namespace velcortest {

namespace fs = std::filesystem;

SoftHsmToken::SoftHsmToken(const std::string& label) : m_label(label)
{
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("softhsm-" + label + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tokens");
    m_dir = dir.string();
    const std::string conf = (dir / "softhsm2.conf").string();
    std::ofstream(conf) << "directories.tokendir = " << (dir / "tokens").string() << "\n"
                        << "objectstore.backend = file\n"
                        << "log.level = ERROR\n"
                        << "slots.removable = false\n";
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);

    const std::string util = "SOFTHSM2_CONF='" + conf + "' softhsm2-util ";
    const std::string init = tarntest::RunTool(util + "--init-token --free --label '" + label +
                                               "' --so-pin 4321 --pin " + kUserPin);
    std::smatch m;
    if (!std::regex_search(init, m, std::regex("reassigned to slot ([0-9]+)")))
        ADD_FAILURE() << "no slot id in: " << init;
    else
        m_slot = std::stoul(m[1]);
    const std::string key = tarntest::TestPki::ForThisRun().Path("leafA.key.pem");
    tarntest::RunTool(util + "--import '" + key + "' --token '" + label +
                      "' --label key --id 01 --pin " + kUserPin);
}

SoftHsmToken::~SoftHsmToken()
{
    std::error_code ignored;  // a folder left behind is only clutter
    fs::remove_all(m_dir, ignored);
}

std::string SoftHsmToken::KeyUri() const
{
    return "pkcs11:token=" + m_label + ";object=key;type=private";
}

std::string SoftHsmToken::SlotKeyId() const
{
    return "slot_" + std::to_string(m_slot) + "-id_01";
}

}  // namespace velcortest
